// A print-folder page: the enable switch, folder, print size, printer IDs, resize and fine mode.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qel/base/station_root.h"
#include "qel/base/strings.h"
#include "qel/ui/folder_browser.h"
#include "qel/ui/string_table.h"
#include "ruleboard/setup_dialog.h"
#include "ruleboard/strings.h"

namespace ruleboard {

namespace {

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Whether name is one of the "/"-separated names of list (case-insensitive).
bool listHasName(const std::string& list, const std::string& name) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find('/', start), list.size());
        if (qel::equalsNoCase(list.substr(start, end - start), name)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void CPrintFolderPage::Attach(CConditionSetupDlg* dialog, int folderNumber, int x, int y) {
    m_dialog = dialog;
    m_folderNumber = folderNumber;
    m_x = x;
    m_y = y;
    // The caption still holds its format pattern here. SetData replaces it with the numbered text,
    // so the pattern has to be saved first.
    if (auto* e = item(ids::kEnable)) m_enableFormat = e->GetWindowText();
    OnCreate();
}

qel::ui::Control* CPrintFolderPage::item(int control) const {
    return m_dialog ? m_dialog->GetDlgItem(id(control)) : nullptr;
}

void CPrintFolderPage::OnCreate() {
    // The page's controls keep their size and move to the page's place.
    for (const auto& c : m_dialog->controls()) {
        // FolderOf takes the page back out of the id: control 1094 of folder 3 has id 4094, and
        // 4094 / 1000 - 1 is 3. Ids of the main dialog give 0 and are left where they are.
        const int cid = c->GetDlgCtrlID();
        if (FolderOf(cid) == m_folderNumber) c->MoveWindow(c->GetRect().moved(m_x, m_y));
    }
}

void CPrintFolderPage::Show(bool show) {
    for (const auto& c : m_dialog->controls()) {
        const int cid = c->GetDlgCtrlID();
        if (FolderOf(cid) != m_folderNumber) continue;
        // FINE MODE follows its own rule; the page only hides it with the rest.
        if (cid == id(ids::kFineMode) && show) continue;
        c->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
    // Has to come after the loop, because the rule asks whether the page's enable switch is
    // visible.
    if (show) UpdateFineModeVisibility();
}

// With save the controls are copied to the members, without it the members to the controls. The
// folder text is cut to 260 bytes either way.
void CPrintFolderPage::UpdateData(bool save) {
    auto* edit = item(ids::kFolder);
    auto* resize = item(ids::kAutoResize);
    auto* fine = item(ids::kFineMode);
    if (save) {
        folderText = edit->GetWindowText().substr(0, 260);
        autoResize = resize->GetCheck();
        fineMode = fine->GetCheck();
    } else {
        edit->SetWindowText(folderText.substr(0, 260));
        resize->SetCheck(autoResize ? BST_CHECKED : BST_UNCHECKED);
        fine->SetCheck(fineMode ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CPrintFolderPage::SetData(PrintFolderSetting record, PrinterSlotTable connected,
                               CConditionSettings* model) {
    m_record = std::move(record);
    m_connected = std::move(connected);
    m_model = model;
    // The record, the slots and the model are kept even when there is no window yet; only the
    // filling of the controls is left out.
    if (!m_dialog || !m_dialog->exists() || !m_model) return;
    auto* sizes = item(ids::kPrintSize);
    sizes->ResetContent();
    for (const auto& c : m_model->paperChoices) sizes->AddString(c.paper);
    int selected = -1;
    if (m_record.CurrentPaperSize.empty()) {
        selected = sizes->GetCount() > 0 ? 0 : -1;
    } else {
        for (int i = 0; i < sizes->GetCount(); ++i)
            if (sizes->GetLBText(i) == m_record.CurrentPaperSize) {
                selected = i;
                break;
            }
    }
    // The size has to be selected before SetFolderEnabled, which decides from it which printer
    // boxes can be used. A saved size that is not in the list leaves -1 here, and an enabled page
    // then falls back to the first entry.
    sizes->SetCurSel(selected);
    autoResize = m_record.EnableResize;
    fineMode = m_record.PrinterPrintMode;
    folderText = m_record.Folder;
    SetFolderEnabled(m_record.CheckEnable != 0);
    for (int j = 0; j < kIdCount; ++j) {
        // A saved ID is checked only if its box was enabled above, that is, if its printer is
        // connected and offers the selected size.
        auto* box = item(ids::kFirstPrinterId + j);
        if (box->IsWindowEnabled() && m_record.UsePrinterID[size_t(j)] == 1)
            box->SetCheck(BST_CHECKED);
    }
    char caption[128];
    std::snprintf(caption, sizeof caption, m_enableFormat.c_str(), m_folderNumber);
    item(ids::kEnable)->SetWindowText(caption);
    UpdateData(false);
    // The boxes were set directly and not through OnPrinterIdClicked, so the two counts have to be
    // rebuilt from them.
    RecountFineMode();
}

// Disabling leaves the check marks in place, so they return when the page is enabled again, except
// for printers that no longer offer the size. Callers follow with RecountFineMode, because
// disabled boxes do not count.
void CPrintFolderPage::SetFolderEnabled(bool enabled) {
    item(ids::kEnable)->SetCheck(enabled ? BST_CHECKED : BST_UNCHECKED);
    for (int c : {ids::kFolder, ids::kReference, ids::kPrintSize, ids::kFineMode, ids::kAutoResize})
        item(c)->EnableWindow(enabled);
    if (enabled) {
        UpdatePrinterIdBoxes();
    } else {
        for (int j = 0; j < kIdCount; ++j) item(ids::kFirstPrinterId + j)->EnableWindow(false);
    }
}

std::string CPrintFolderPage::SelectedPaper() const {
    auto* sizes = item(ids::kPrintSize);
    const int sel = sizes->GetCurSel();
    return sel < 0 ? "" : sizes->GetLBText(sel);
}

// Enables a box when its printer is present and listed for the selected paper. Runs whenever the
// page is enabled or the print size changes.
void CPrintFolderPage::UpdatePrinterIdBoxes() {
    auto* sizes = item(ids::kPrintSize);
    if (sizes->GetCurSel() < 0 && sizes->GetCount() > 0) sizes->SetCurSel(0);
    const std::string paper = SelectedPaper();
    for (int j = 0; j < kIdCount; ++j) {
        auto* box = item(ids::kFirstPrinterId + j);
        bool offered = false;
        if (m_connected.present[size_t(j)] && m_model)
            for (const auto& c : m_model->paperChoices)
                if (qel::equalsNoCase(c.paper, paper) &&
                    m_model->PrinterOffersPaper(c.printers, m_connected.name[size_t(j)]))
                    offered = true;
        box->EnableWindow(offered);
        // A box that is no longer offered loses its mark, and the click handler is called by hand
        // to take it off the fine-mode counts. The mark has to go first, since the handler reads
        // the new state.
        if (!offered && box->GetCheck() == BST_CHECKED) {
            box->SetCheck(BST_UNCHECKED);
            OnPrinterIdClicked(box->GetDlgCtrlID());
        }
    }
}

// A slot whose printer has no settings record counts as not capable, so checking it hides FINE
// MODE.
bool CPrintFolderPage::IsFineModeCapable(int j) const {
    if (!m_model) return false;
    const PrinterSetting* p = m_model->FindPrinterSetting(m_connected.name[size_t(j)]);
    return p && p->HighQuality != 0;
}

// FINE MODE needs at least one checked printer, all of them capable: two capable ones show it, two
// capable and one other hide it.
void CPrintFolderPage::UpdateFineModeVisibility() {
    auto* fine = item(ids::kFineMode);
    // Shown by the rule; a page of the other tab keeps it hidden until its tab is chosen.
    fineModeShown = otherChecked == 0 && hqChecked > 0;
    // The enable switch is shown and hidden with its page, so its visibility tells whether the
    // page is on screen.
    const bool pageShown = item(ids::kEnable)->IsWindowVisible();
    fine->ShowWindow(pageShown && fineModeShown ? SW_SHOW : SW_HIDE);
}

// Counts from scratch, taking only boxes that are both checked and enabled.
void CPrintFolderPage::RecountFineMode() {
    hqChecked = 0;
    otherChecked = 0;
    for (int j = 0; j < kIdCount; ++j) {
        auto* box = item(ids::kFirstPrinterId + j);
        if (box->GetCheck() != BST_CHECKED || !box->IsWindowEnabled()) continue;
        ++(IsFineModeCapable(j) ? hqChecked : otherChecked);
    }
    UpdateFineModeVisibility();
    // Restores the mark from the member, so a caller that wants to keep the user's latest choice
    // must run UpdateData(true) first, as OnEnableClicked does.
    item(ids::kFineMode)->SetCheck(fineMode ? BST_CHECKED : BST_UNCHECKED);
}

// Expects the box to have changed already and adjusts one count by 1, so it must run exactly once
// per change. In folder 2 the first box has id 3099, so id 3101 is printer ID 2.
void CPrintFolderPage::OnPrinterIdClicked(int controlId) {
    const int j = controlId - id(ids::kFirstPrinterId);
    if (j < 0 || j >= kIdCount) return;
    const int delta = item(ids::kFirstPrinterId + j)->GetCheck() == BST_CHECKED ? 1 : -1;
    (IsFineModeCapable(j) ? hqChecked : otherChecked) += delta;
    UpdateFineModeVisibility();
}

void CPrintFolderPage::OnEnableClicked() {
    UpdateData(true);
    SetFolderEnabled(item(ids::kEnable)->GetCheck() == BST_CHECKED);
    RecountFineMode();
}

void CPrintFolderPage::OnPrintSizeChanged() {
    UpdatePrinterIdBoxes();
}

void CPrintFolderPage::OnReference() {
    const std::string text = item(ids::kFolder)->GetWindowText();
    const std::string start = trimRight(text);
    // The dialog starts at the path without trailing blanks. If nothing is chosen, the folder
    // field keeps its text.
    const auto chosen = qel::ui::BrowseForFolder(
        m_dialog, text, start.empty() ? std::string() : qel::nativePath(start).string());
    if (chosen && !chosen->empty()) item(ids::kFolder)->SetWindowText(*chosen);
}

// Returns true for every control of this page, also when nothing is done for it, so the result
// tells whose control it is and not whether something changed. The print-size list reacts only to
// a changed selection.
bool CPrintFolderPage::OnCommand(int controlId, UINT code) {
    if (FolderOf(controlId) != m_folderNumber) return false;
    const int c = controlId - 1000 * m_folderNumber;
    if (c == ids::kEnable)
        OnEnableClicked();
    else if (c == ids::kReference)
        OnReference();
    else if (c == ids::kPrintSize && code == qel::ui::CBN_SELCHANGE)
        OnPrintSizeChanged();
    else if (c >= ids::kFirstPrinterId && c < ids::kFirstPrinterId + kIdCount)
        OnPrinterIdClicked(controlId);
    return true;
}

BOOL CPrintFolderPage::IsEnabledChecked() const {
    auto* e = item(ids::kEnable);
    return e && e->GetCheck() == BST_CHECKED;
}

std::string CPrintFolderPage::GetFolderText() const {
    return item(ids::kFolder)->GetWindowText();
}

void CPrintFolderPage::FocusFolder() {
    m_dialog->GotoDlgCtrl(id(ids::kFolder));
    item(ids::kFolder)->SetSel(0, -1);
}

// Checks the folder, the print size and then the printers, shows a message for the first failure
// and returns its code, or 0 when all is well. It is meant for enabled pages: on a disabled one no
// printer box counts, so the result can never be 0.
int CPrintFolderPage::Validate() {
    UpdateData(true);
    const std::string text = item(ids::kFolder)->GetWindowText();
    if (text.empty()) {
        ShowFormattedMessage(LoadResString(kStrFolderNotSet), m_folderNumber);
        return kStrFolderNotSet;
    }
    // Blanks around a path are not part of it, as the file system of the design took them.
    std::error_code ec;
    if (!std::filesystem::exists(qel::nativePath(qel::trimmed(text)), ec)) {
        ShowFormattedMessage(LoadResString(kStrFolderMissing), m_folderNumber);
        return kStrFolderMissing;
    }
    if (item(ids::kPrintSize)->GetCurSel() < 0) {
        ShowFormattedMessage(LoadResString(kStrNoPrintSize), m_folderNumber);
        return kStrNoPrintSize;
    }
    const int maximum = m_model ? m_model->maxPrintersPerFolder : 0;
    int count = 0;
    for (int j = 0; j < kIdCount; ++j) {
        auto* box = item(ids::kFirstPrinterId + j);
        if (!box->IsWindowEnabled() || box->GetCheck() != BST_CHECKED) continue;
        // With a maximum of 2 the third checked box ends the check. The message carries the
        // maximum, where the others carry the folder number. Without a model the maximum is 0 and
        // the first checked box fails.
        if (++count > maximum) {
            ShowFormattedMessage(LoadResString(kStrTooManyPrinters), maximum);
            return kStrTooManyPrinters;
        }
    }
    if (count == 0) {
        ShowFormattedMessage(LoadResString(kStrNoPrinter), m_folderNumber);
        return kStrNoPrinter;
    }
    return 0;
}

// Joins the names of the checked, connected printers with slashes, each name once even if several
// slots have it. A new name is compared with the whole text so far and goes to its front or its
// end: "B" then "A" gives "A/B", and "C" after that gives "A/B/C".
std::string CPrintFolderPage::BuildPrinterNameList() const {
    std::string result;
    for (int j = 0; j < kIdCount; ++j) {
        if (!m_connected.present[size_t(j)]) continue;
        if (item(ids::kFirstPrinterId + j)->GetCheck() != BST_CHECKED) continue;
        const std::string& name = m_connected.name[size_t(j)];
        if (result.empty())
            result = name;
        else if (!listHasName(result, name))
            result =
                qel::compareNoCase(result, name) < 0 ? result + "/" + name : name + "/" + result;
    }
    return result;
}

// Copies the page into its record in the model, in memory only; WriteFolders takes it to the
// registry. An enabled page without a checked, connected printer gives FALSE, while a disabled
// page is stored with an empty printer list.
BOOL CPrintFolderPage::Commit() {
    if (!m_model) return FALSE;
    UpdateData(true);
    PrintFolderSetting& r = m_model->folders[size_t(m_folderNumber - 1)];
    r.CurrentPaperSize = SelectedPaper();
    if (IsEnabledChecked()) {
        const std::string names = BuildPrinterNameList();
        if (names.empty()) return FALSE;
        r.CurrentPrinter = names;
    } else {
        r.CurrentPrinter.clear();
    }
    r.EnableResize = autoResize;
    // Uses the result of the rule and not the control's visibility, because a page on the other
    // tab is hidden while its fine mode still applies. When the rule hides FINE MODE, 0 is stored
    // whatever the box says.
    r.PrinterPrintMode = fineModeShown ? fineMode : 0;
    for (int j = 0; j < kIdCount; ++j)
        r.UsePrinterID[size_t(j)] =
            item(ids::kFirstPrinterId + j)->GetCheck() == BST_CHECKED ? 1 : 0;
    r.Folder = trimRight(item(ids::kFolder)->GetWindowText());
    return TRUE;
}

}  // namespace ruleboard
