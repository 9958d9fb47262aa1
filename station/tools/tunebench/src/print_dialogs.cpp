// The paper question, the About box, the Print mode dialog and the three adjustments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "linkwarden/linkwarden.h"
#include "qel/ui/message_box.h"
#include "qel/ui/paint.h"
#include "tunebench/app_state.h"
#include "tunebench/dialogs.h"
#include "tunebench/templates.h"

namespace tunebench {

namespace {
constexpr UINT_PTR kAnimationTimer = 7;
constexpr int kAnimationFrames = 8;
}  // namespace

// ---- Paper question ----

CSizeSelect::CSizeSelect(int kind, qel::ui::Dialog* owner)
    : Dialog(SizeSelectTemplate(), owner), m_kind(kind) {}

// Kind 4 is offered the 8 inch papers, other kinds the small ones. The button ids are the same in
// both cases, so the answer is 1 or 2 either way.
BOOL CSizeSelect::OnInitDialog() {
    if (m_kind == 4) {
        SetDlgItemText(1001, "8\"x12\"");
        SetDlgItemText(1002, "8\"x10\"");
    } else {
        SetDlgItemText(1001, "6\"x4\"\n(KG size)");
        SetDlgItemText(1002, "5\"x3.5\"\n(L size)");
    }
    const qel::ui::Rect r = GetWindowRect();
    // moved() takes a distance, so the target 200 is reached by the difference: a dialog at 350
    // moves by -150.
    MoveWindow(r.moved(200 - r.left, 200 - r.top));
    return TRUE;
}

// The result is the answer that the main window passes to VariantFor, with 1 for the first size
// and 2 for the second.
void CSizeSelect::OnCommand(int id, UINT code) {
    if (id == 1001) return EndDialog(1);
    if (id == 1002) return EndDialog(2);
    Dialog::OnCommand(id, code);
}

CAboutDlg::CAboutDlg(qel::ui::Dialog* owner) : Dialog(AboutTemplate(), owner) {}

// ---- Print mode ----

CDataTransfer::CDataTransfer(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : CTestPrintDialog(DataTransferTemplate(), variant, printerId, owner),
      m_animate(*this, kAnimationTimer) {}

// Destroying the window here keeps m_animate and this class's OnDestroy available while it goes.
CDataTransfer::~CDataTransfer() {
    if (exists()) DestroyWindow();
}

BOOL CDataTransfer::OnInitDialog() {
    CTestPrintDialog::OnInitDialog();
    SetWindowText("Print mode");
    SetDlgItemText(kStatus, "Please select a print mode");
    // Large format is tested first, so it wins if a variant has both properties. A large one loads
    // avi158.bmp.
    m_avi = IsLargeFormat(m_variant) ? 158 : HasTwoResistances(m_variant) ? 162 : 149;
    m_animate.Open(TheApp().resourceFolder / ("avi" + std::to_string(m_avi) + ".bmp"),
                   kAnimationFrames);
    // With a single mode the high-speed button becomes a plain "Print" and the other is hidden.
    if (!HasTwoPrintModes(m_variant)) {
        SetDlgItemText(kHighSpeed, "Print");
        GetDlgItem(kHighQuality)->ShowWindow(SW_HIDE);
    }
    BYTE status[14];
    // The status itself is not used; the call just proves that the printer answers. Result 5 makes
    // the main window search again.
    if (mKRV_Get_StatusEx(m_id, status) != GOOD) {
        m_animate.Close();
        EndDialog(5);
    }
    return TRUE;
}

// Mode 0 is high speed and 1 high quality. The mode is set before the image is sent, so that this
// print uses it.
void CDataTransfer::print(int mode) {
    m_animate.Play(0, -1, -1);
    UpdateData(true);
    const auto file = ChooseTestImageFile();
    KRV_SetPrintMode(m_id, 0, mode);
    SetDlgItemText(kStatus, "Printing...");
    SendTestImage(file, TestImageSentMessage);
}

void CDataTransfer::OnCommand(int id, UINT code) {
    if (id == kHighSpeed) return print(0);
    if (id == kHighQuality) return print(1);
    CTestPrintDialog::OnCommand(id, code);
}

void CDataTransfer::OnTimer(UINT_PTR id) {
    m_animate.onTimer(id);
}

// Returns the animation to its first frame in either case. The prompt comes back only after a
// successful print, so other status text stays readable.
void CDataTransfer::OnPrintStopped(bool printed) {
    m_animate.Seek(0);
    if (printed) SetDlgItemText(kStatus, "Please select a print mode");
}

std::vector<int> CDataTransfer::PrintControls() const {
    std::vector<int> ids{1008, 1007, kHighSpeed};
    // Listed just for the variants where OnInitDialog leaves this button visible.
    if (HasTwoPrintModes(m_variant)) ids.push_back(kHighQuality);
    ids.push_back(IDOK);
    return ids;
}

void CDataTransfer::OnDestroy() {
    m_animate.Close();
    // The printer is always left in the high-speed mode.
    KRV_SetPrintMode(m_id, 0, 0);
}

// The control kAnimation serves as a placeholder: its top left corner says where the current frame
// goes.
void CDataTransfer::OnPaint(qel::ui::PaintContext& surface) {
    if (const auto* place = GetDlgItem(kAnimation))
        m_animate.paint(surface, place->GetRect().left, place->GetRect().top);
}

// ---- The adjustments ----

BOOL CAdjustDialog::OnInitDialog() {
    CTestPrintDialog::OnInitDialog();
    // The derived class reads its own items here. Without them there is nothing to adjust, so
    // result 5 sends the main window back to searching.
    if (!ReadItems()) {
        EndDialog(5);
        return TRUE;
    }
    m_unsaved = false;
    UpdateData(false);
    return TRUE;
}

// Text that is not a number gives 0; the callers clamp the result to the range of their item.
int CAdjustDialog::EditInt(int id) const {
    return std::atoi(GetDlgItemText(id).c_str());
}

void CAdjustDialog::SetEditInt(int id, int value) {
    SetDlgItemText(id, std::to_string(value));
}

// Reports the refusal to the user itself, so a caller just has to stop on false.
bool CAdjustDialog::CheckFits(const char* key, const KrvMcValue& read, int value) {
    if (ItemValueFits(value, read)) return true;
    ShowError(ItemRefusalText(key, value, read));
    return false;
}

// Derived dialogs supply ReadItems, WriteItems and Step, and this handler ties them together.
void CAdjustDialog::OnCommand(int id, UINT code) {
    if (id == 1004) {
        UpdateData(true);
        // The items go to the printer before the test image, so the print shows the new values. A
        // refused value stops here, with the changes still marked as unsaved.
        if (!WriteItems()) return;
        m_unsaved = false;
        SendTestImage(ChooseTestImageFile(), TestImageSentMessage);
        return;
    }
    // Step returns false for ids that are not its arrows, which lets them fall through to the
    // handling below.
    if (code == BN_CLICKED && Step(id)) return;
    if (id == IDOK) return finish();
    CTestPrintDialog::OnCommand(id, code);
}

// Asks only when something is unsaved; choosing Cancel there keeps the dialog open.
bool CAdjustDialog::mayLeave() {
    return !m_unsaved ||
           qel::ui::MessageBox(this, "Changed data has not been saved.\nAre you sure to quit?",
                               "Adjustment tool", MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

void CAdjustDialog::finish() {
    if (mayLeave()) EndDialog(IDOK);
}

void CAdjustDialog::OnClose() {
    // During a transfer the close request is ignored, and no question appears because the first
    // test already fails.
    if (!m_transferPending && mayLeave()) EndDialog(IDCANCEL);
}

// Head voltage.

CHeadVoltage::CHeadVoltage(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : CAdjustDialog(HeadVoltageTemplate(), variant, printerId, owner) {}

bool CHeadVoltage::ReadItems() {
    // The controls for the second resistance are shown just for variants that use it.
    if (HasTwoResistances(m_variant))
        for (int id : {kR2, kOld, kNew}) GetDlgItem(id)->ShowWindow(SW_SHOW);
    if (ReadMcValue(m_id, "HDVLT", m_read) != GOOD) return false;
    m_value = m_read.value;
    return true;
}

void CHeadVoltage::UpdateData(bool take) {
    if (take) {
        m_value = std::clamp(EditInt(kValue), 0, 1024);
        m_r1 = static_cast<unsigned>(std::strtoul(GetDlgItemText(kR1).c_str(), nullptr, 10));
        m_r2 = static_cast<unsigned>(std::strtoul(GetDlgItemText(kR2).c_str(), nullptr, 10));
    } else {
        SetEditInt(kValue, m_value);
        // A resistance of 0 means not entered and leaves the field empty.
        SetDlgItemText(kR1, m_r1 ? std::to_string(m_r1) : "");
        SetDlgItemText(kR2, m_r2 ? std::to_string(m_r2) : "");
    }
    CTestPrintDialog::UpdateData(take);
}

// Takes the typed text first, so that an arrow steps from the number on display and not from an
// older one.
bool CHeadVoltage::Step(int id) {
    if (id != kUp && id != kDown) return false;
    UpdateData(true);
    if (id == kUp && m_value < 1023) ++m_value;
    if (id == kDown && m_value > 0) --m_value;
    m_unsaved = true;
    UpdateData(false);
    return true;
}

// Resistances must be above 4000 before a voltage can be computed, and the second counts only for
// variants that have two.
bool CHeadVoltage::SetAllowed() const {
    return m_r1 > 4000 && (!HasTwoResistances(m_variant) || m_r2 > 4000);
}

// With two resistances the voltage scales with the root of the new one: r2 5000 gives 35.186, so
// hdvc 1000 yields 352. If hdvc is 0, the present voltage h is scaled by new over old: h 500 and
// r1 4500 yield 527. Adding 0.5 before trunc rounds positive results to the nearest number.
int CHeadVoltage::ComputeVoltage(unsigned r1, unsigned r2, unsigned h, int hdvc) const {
    if (HasTwoResistances(m_variant)) {
        const double newHead = std::sqrt(r2 * 0.2441) + 0.25;
        if (hdvc != 0) return static_cast<int>(std::trunc(newHead * hdvc / 100 + 0.5));
        return static_cast<int>(std::trunc(h * newHead / (std::sqrt(r1 * 0.2441) + 0.25) + 0.5));
    }
    const PrintTestSettings settings(TheApp().programFolder, TheApp().settingsPath);
    // The setting is kept in hundredths, so 250 means 2.5; W below is kept in billionths.
    const double s = settings.V1sen() / 100.0;
    const double w = settings.W(m_variant) / 1e9;
    return static_cast<int>(std::trunc(std::sqrt(w * r1) * 1300 * 1023 / (s * 13300) + 0.5));
}

void CHeadVoltage::set() {
    UpdateData(true);
    if (HasTwoResistances(m_variant)) {
        KrvMcValue hdvc;
        // A failed read counts as 0, which selects the ratio of the two resistances in
        // ComputeVoltage.
        if (ReadMcValue(m_id, "!HDVC", hdvc) != GOOD) hdvc.value = 0;
        m_value = ComputeVoltage(m_r1, m_r2, static_cast<unsigned>(m_value), hdvc.value);
        mKRV_SaveMCdata(m_id);
        // The value reaches the printer only with the next Print: it stays unsaved until then.
        m_unsaved = true;
    } else {
        m_value = ComputeVoltage(m_r1, m_r2, static_cast<unsigned>(m_value), 0);
        m_unsaved = true;
    }
    UpdateData(false);
}

// Edits are handled first and go no further. Typing a voltage marks it unsaved, while typing a
// resistance just decides about the Set button.
void CHeadVoltage::OnCommand(int id, UINT code) {
    if (code == qel::ui::EN_CHANGE) {
        if (id == kValue) m_unsaved = true;
        if (id == kR1 || id == kR2) {
            UpdateData(true);
            // Here the button is only switched on; EnablePrintControls sets it either way after a
            // print.
            if (SetAllowed()) GetDlgItem(kSet)->EnableWindow(true);
        }
        return;
    }
    if (id == kSet) return set();
    CAdjustDialog::OnCommand(id, code);
}

// The check comes first, because an oversized number would be formatted as zeros.
bool CHeadVoltage::WriteItems() {
    if (!CheckFits("HDVLT", m_read, m_value)) return false;
    WriteAdjustItem(m_id, ItemText("HDVLT", m_read, m_value));
    return true;
}

std::vector<int> CHeadVoltage::PrintControls() const {
    return {kUp, kDown, 1008, 1007, kPrint, IDOK, kSet};
}

void CHeadVoltage::EnablePrintControls(bool enable) {
    CTestPrintDialog::EnablePrintControls(enable);
    // The base has just enabled the listed controls, kSet among them, so this must follow it to
    // hold the button back until the resistances are valid.
    if (enable) GetDlgItem(kSet)->EnableWindow(SetAllowed());
}

// Print position.

CPrintPosition::CPrintPosition(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : CAdjustDialog(PrintPositionTemplate(), variant, printerId, owner) {}

// PA1QJ is optional: if it cannot be read it shows as 0 and is not written later. CENTR is
// required, and its failure closes the dialog.
bool CPrintPosition::ReadItems() {
    m_paRead = ReadMcValue(m_id, "PA1QJ", m_readPa) == GOOD;
    if (!m_paRead) m_readPa = {};
    m_pa = m_readPa.value;
    if (ReadMcValue(m_id, "CENTR", m_readCe) != GOOD) return false;
    m_ce = m_readCe.value;
    return true;
}

void CPrintPosition::UpdateData(bool take) {
    if (take) {
        // The limits match those in Step, so typing and the arrows reach the same range.
        m_pa = std::clamp(EditInt(kPa1qj), -999, 999);
        m_ce = std::clamp(EditInt(kCentr), -99, 99);
    } else {
        SetEditInt(kPa1qj, m_pa);
        SetEditInt(kCentr, m_ce);
    }
    CTestPrintDialog::UpdateData(take);
}

bool CPrintPosition::Step(int id) {
    if (id != kPaDown && id != kPaUp && id != kCeUp && id != kCeDown) return false;
    UpdateData(true);
    if (id == kPaDown) m_pa = std::max(m_pa - 1, -999);
    if (id == kPaUp) m_pa = std::min(m_pa + 1, 999);
    if (id == kCeUp) m_ce = std::min(m_ce + 1, 99);
    if (id == kCeDown) m_ce = std::max(m_ce - 1, -99);
    m_unsaved = true;
    UpdateData(false);
    return true;
}

bool CPrintPosition::WriteItems() {
    // An unread PA1QJ is left as the printer has it.
    if (m_paRead && !CheckFits("PA1QJ", m_readPa, m_pa)) return false;
    // Both values are checked before either is written, so a refusal leaves the printer with its
    // old pair.
    if (!CheckFits("CENTR", m_readCe, m_ce)) return false;
    // Written without a save of its own; the save after the CENTR write takes no item name and
    // follows both.
    if (m_paRead) mKRV_WriteMCdata(m_id, ItemText("PA1QJ", m_readPa, m_pa).c_str());
    WriteAdjustItem(m_id, ItemText("CENTR", m_readCe, m_ce));
    return true;
}

std::vector<int> CPrintPosition::PrintControls() const {
    return {kPaDown, kPaUp, 1008, 1007, kPrint, IDOK, kCeUp, kCeDown};
}

// Trimming length.

CSlugLength::CSlugLength(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : CAdjustDialog(SlugLengthTemplate(), variant, printerId, owner) {}

// The form of the item is kept in m_read, since WriteItems needs its sign and digit count.
bool CSlugLength::ReadItems() {
    if (ReadMcValue(m_id, "PASNS", m_read) != GOOD) return false;
    m_value = m_read.value;
    return true;
}

void CSlugLength::UpdateData(bool take) {
    if (take)
        m_value = std::clamp(EditInt(kValue), -1999, 1999);
    else
        SetEditInt(kValue, m_value);
    CTestPrintDialog::UpdateData(take);
}

// Changes the value by one and stops at 1999 either way, the range UpdateData applies to typed
// numbers. From 1999, kUp leaves it at 1999 but still marks the dialog as unsaved.
bool CSlugLength::Step(int id) {
    if (id != kUp && id != kDown) return false;
    UpdateData(true);
    m_value = id == kUp ? std::min(m_value + 1, 1999) : std::max(m_value - 1, -1999);
    m_unsaved = true;
    UpdateData(false);
    return true;
}

// False means refused before writing, and the print handler then sends no test image.
bool CSlugLength::WriteItems() {
    if (!CheckFits("PASNS", m_read, m_value)) return false;
    WriteAdjustItem(m_id, ItemText("PASNS", m_read, m_value));
    return true;
}

std::vector<int> CSlugLength::PrintControls() const {
    return {kUp, kDown, 1008, 1007, kPrint, IDOK};
}

}  // namespace tunebench
