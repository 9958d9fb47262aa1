// The maintenance-data dialog.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "linkwarden/linkwarden.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/message_box.h"
#include "tunebench/dialogs.h"
#include "tunebench/templates.h"

namespace tunebench {

namespace {
constexpr const char* kMcFilter = "Save file (*.dat)|*.dat|All Files (*.*)|*.*||";
}

CReadMCData::CReadMCData(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : Dialog(ReadMcDataTemplate(), owner),
      m_variant(variant),
      m_id(printerId),
      m_valueSpin(*this, kValueSpin, kValue),
      m_idSpin(*this, kIdSpin, kNewId) {}

void CReadMCData::showError(const char* text) {
    qel::ui::MessageBox(this, text, "Adjustment tool", MB_OK | MB_ICONERROR);
}

// Fills the members from the printer and then the controls from the members. A count that cannot
// be read keeps its initial value.
BOOL CReadMCData::OnInitDialog() {
    m_valueSpin.SetRange(-9999, 9999);
    m_idSpin.SetRange(0, 7);
    m_newId = m_id;
    m_serial = ReadSerialNumber(m_id).value_or("?????????");
    int v = 0;
    if (mKRV_GetHeadCount(m_id, &v) == GOOD) m_head = static_cast<unsigned>(v);
    if (mKRV_GetCutterCount(m_id, &v) == GOOD) m_cutter = static_cast<unsigned>(v);
    if (mKRV_GetPrintCounter(m_id, &v) == GOOD) m_counter = static_cast<unsigned>(v);
    // Variants with two resistances keep a switch in item !CNT9, where a value other than 0 means
    // on; for the others the box is hidden.
    if (HasTwoResistances(m_variant)) {
        KrvMcValue hq;
        m_hq = ReadMcValue(m_id, "!CNT9", hq) == GOOD && hq.value != 0;
    } else {
        GetDlgItem(kHq)->ShowWindow(SW_HIDE);
    }
    UpdateData(false);
    m_reset = false;
    // Done after the controls are filled, because a change of the key field goes through
    // OnKeyChanged, which switches this button as well.
    GetDlgItem(kSetMc)->EnableWindow(false);
    return TRUE;
}

// Copies controls to members when take is true and members to controls when it is false. Handlers
// take first, change members and then write back, so typed text in other fields is not lost.
void CReadMCData::UpdateData(bool take) {
    // Text without a leading number gives 0.
    auto number = [&](int id) { return std::strtol(GetDlgItemText(id).c_str(), nullptr, 10); };
    if (take) {
        m_key = GetDlgItemText(kKey).substr(0, 5);
        m_value = static_cast<int>(number(kValue));
        // Same limits as the spin control, needed because the field can also be typed into: 9
        // becomes 7.
        m_newId = static_cast<int>(std::clamp(number(kNewId), 0L, 7L));
        m_serial = GetDlgItemText(kSerial);
        m_head = static_cast<unsigned>(number(kHead));
        m_cutter = static_cast<unsigned>(number(kCutter));
        m_counter = static_cast<unsigned>(number(kCounter));
        m_hq = IsDlgButtonChecked(kHq) == BST_CHECKED;
        return;
    }
    SetDlgItemText(kKey, m_key);
    SetDlgItemText(kValue, std::to_string(m_value));
    SetDlgItemText(kNewId, std::to_string(m_newId));
    SetDlgItemText(kSerial, m_serial);
    SetDlgItemText(kHead, std::to_string(m_head));
    SetDlgItemText(kCutter, std::to_string(m_cutter));
    SetDlgItemText(kCounter, std::to_string(m_counter));
    CheckDlgButton(kHq, m_hq ? BST_CHECKED : BST_UNCHECKED);
}

// Follows the typing: below five characters nothing can be set, and from the fifth on the item is
// read so that its value and form are known before a write.
void CReadMCData::OnKeyChanged() {
    const std::string key = GetDlgItemText(kKey);
    if (key.size() < 5) {
        GetDlgItem(kSetMc)->EnableWindow(false);
        return;
    }
    GetDlgItem(kSetMc)->EnableWindow(true);
    m_key = key.substr(0, 5);
    m_read = {};  // a key that cannot be read is not written in the form of the previous one
    const bool read = ReadMcValue(m_id, m_key.c_str(), m_read) == GOOD;
    // A failed read or a value beyond 99998 either way is shown as 0.
    const int shown = read && m_read.value <= 99998 && m_read.value >= -99998 ? m_read.value : 0;
    SetDlgItemText(kValue, std::to_string(shown));
}

// Relies on m_read from the last key change for the sign and digit count. The value is checked
// before anything is sent, and the save follows only a successful write.
void CReadMCData::setItem() {
    UpdateData(true);
    std::string text;
    // Keys are cut to five characters, so a typed "@RESET" arrives as "@RESE" and is completed
    // here. It carries no value, so the fit check is skipped.
    if (m_key == "@RESE") {
        text = "@RESET";
        m_reset = true;
    } else {
        if (!ItemValueFits(m_value, m_read, true)) {
            showError(ItemRefusalText(m_key, m_value, m_read).c_str());
            return;
        }
        text = ItemText(m_key, m_read, m_value, true);
    }
    if (mKRV_WriteMCdata(m_id, text.c_str()) == GOOD) SaveWithRetry(m_id, SavesAllItems(m_variant));
    UpdateData(false);
}

// Needs at least nine characters; SerialNumberItems ignores those after the ninth.
void CReadMCData::setSerial() {
    UpdateData(true);
    const auto items = SerialNumberItems(m_serial);
    if (!items) {
        showError("Bad serial no!!");
        return;
    }
    for (const std::string& item : *items) GetMCdataV(m_id, item.c_str(), nullptr, 0);
    // Reading the number back shows what the printer now holds, not what was typed.
    m_serial = ReadSerialNumber(m_id).value_or("?????????");
    // Makes OK return 2, so that the main window connects again and picks up the new number.
    m_reset = true;
    UpdateData(false);
}

void CReadMCData::saveFile() {
    const auto path = qel::ui::GetSaveFileName(this, "Save MC data file name", kMcFilter, true);
    if (!path) return;
    // Binary mode keeps the "\r\n" written below exactly as it is on any platform.
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // Must have room for as many values as McDataFileKeys() has keys, since the loop indexes both
    // together.
    std::array<int, 14> values{};
    const auto& keys = McDataFileKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        // An item that cannot be read is saved as 0.
        KrvMcValue v;
        ReadMcValue(m_id, keys[i], v);
        values[i] = v.value;
    }
    for (const std::string& line : McDataFileLines(values)) out << line << "\r\n";
}

// The loader is given three callbacks: one writes an item to the printer, the other two report a
// failed write and a file of the wrong kind.
void CReadMCData::loadFile() {
    const auto path = qel::ui::GetOpenFileName(this, "Load MC data file name", kMcFilter);
    if (!path) return;
    const McLoadResult r = LoadMcDataFile(
        *path, [&](const std::string& item) { return int(mKRV_WriteMCdata(m_id, item.c_str())); },
        [&] { showError("The writing of MC went wrong."); },
        [&] { showError("This file is not MC data."); });
    // With no file opened the dialog stays as it was. Otherwise it closes with 2, and the main
    // window searches for the printer again.
    if (!r.opened) return;
    m_reset = true;
    if (r.lastWrite == GOOD) SaveWithRetry(m_id, false);
    EndDialog(2);
}

// Handles the key field first, since it reports edits, not clicks. The first switch holds commands
// that finish on their own; the second holds the counter buttons, which share taking the fields
// before and refreshing them after.
void CReadMCData::OnCommand(int id, UINT code) {
    if (id == kKey) {
        if (code == qel::ui::EN_CHANGE) OnKeyChanged();
        return;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
        case kSetMc:
            return setItem();
        case kSave:
            return saveFile();
        case kLoad:
            return loadFile();
        case kSetId:
            UpdateData(true);
            if (mKRV_SetPrinterID(m_id, m_newId) != GOOD) {
                qel::ui::MessageBox(this, "Invalid printer id", "Adjustment tool", MB_OK);
                return;
            }
            // The printer now answers to another id, so the dialog, which still holds the old one,
            // closes and the main window looks it up afresh.
            return EndDialog(2);
        case kSetSerial:
            return setSerial();
        case kHq:
            UpdateData(true);
            // The box takes effect at once, without the Set button. The text is key, sign and
            // seven digits.
            mKRV_WriteMCdata(m_id, m_hq ? "!CNT9+0000001" : "!CNT9+0000000");
            return;
        case IDOK:
            // 1 lets the main window keep its connection, 2 makes it search again.
            return EndDialog(m_reset ? 2 : 1);
        default:
            break;
    }
    UpdateData(true);
    switch (id) {
        // The set buttons send the number just taken from the field; the reset buttons also zero
        // the member, so the refresh shows 0.
        case kSetHead:
            mKRV_SetHeadCount(m_id, static_cast<int>(m_head));
            break;
        case kResetHead:
            mKRV_ResetHeadCount(m_id);
            m_head = 0;
            break;
        case kSetCutter:
            mKRV_SetCutterCount(m_id, static_cast<int>(m_cutter));
            break;
        case kResetCutter:
            mKRV_ResetCutterCount(m_id);
            m_cutter = 0;
            break;
        case kSetCounter:
            mKRV_SetPrintCounter(m_id, static_cast<int>(m_counter));
            break;
        case kResetCounter:
            mKRV_ResetPrintCounter(m_id);
            m_counter = 0;
            break;
        default:
            return Dialog::OnCommand(id, code);
    }
    UpdateData(false);
}

// Closing by the window frame returns 2 whether or not something was changed.
void CReadMCData::OnClose() {
    EndDialog(2);
}

}  // namespace tunebench
