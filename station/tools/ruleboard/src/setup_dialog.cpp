// The condition set-up dialog, its wait notice and the hand-over to the print manager.
#include "ruleboard/setup_dialog.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"
#include "qel/ui/paint.h"
#include "qel/ui/string_table.h"
#include "qelsettings/printer_api_client.h"
#include "qelsettings/program.h"
#include "qelsettings/registry_values.h"
#include "qelsettings/startup.h"
#include "ruleboard/strings.h"

namespace ruleboard {

namespace names = pressdeck::names;

namespace {

// The innermost living notice, or null. Each notice keeps the one before it in m_outer, so
// together they form a stack.
CBusyNotice* g_notice = nullptr;

// Brings a typed folder to the form in which ValidatePages compares it: blanks go from both ends,
// then leading backslashes, then trailing slashes of both kinds. A leading '/' stays, so an
// absolute path remains absolute: " /x/a/b/ " becomes "/x/a/b". Each step runs once, in this
// order, so a blank in front of a trailing slash is kept. Case and inner characters are untouched,
// and "/" alone becomes empty.
std::string trimmedFolder(const std::string& s) {
    size_t a = 0, b = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    while (a < b && s[a] == '\\') ++a;
    while (b > a && (s[b - 1] == '\\' || s[b - 1] == '/')) --b;
    return s.substr(a, b - a);
}

}  // namespace

// The string ID serves as the error code as well: with withCode set, the printer-ID refusal, for
// instance, ends in "Error code[114]".
void ShowMessage(unsigned id, const qel::ui::Dialog* owner, bool withCode) {
    std::string text = LoadResString(id);
    if (withCode) text = qelsettings::WithErrorCode(text, LoadResString(kStrErrorCode), int(id));
    qel::ui::MessageBox(owner, text, LoadResString(kStrCaption), MB_OK);
}

void ShowText(const std::string& text, const qel::ui::Dialog* owner) {
    qel::ui::MessageBox(owner, text, LoadResString(kStrCaption), MB_OK);
}

// The format must hold exactly one int conversion such as %d. Text beyond 1023 characters is cut
// off, as the buffer also holds the closing null.
void ShowFormattedMessage(const std::string& format, int number) {
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), number);
    qel::ui::MessageBox(nullptr, text, LoadResString(kStrCaption), MB_OK);
}

// Tells OnOK which codes a page has already shown in its own Validate, so that the user sees one
// message and not two. The codes that ValidatePages itself finds, no folder at all and a folder
// used twice, are not in the list and are left for OnOK to show. A new page check that shows its
// own message has to be added here.
bool IsPageReportedError(int code) {
    return code == kStrNoPrinter || code == kStrNoPrintSize || code == kStrTooManyPrinters ||
           code == kStrFolderNotSet || code == kStrFolderMissing;
}

// --- The wait notice. ---

CUpdateWaitDlg::CUpdateWaitDlg() : Dialog(UpdateWaitTemplate()) {}

void CUpdateWaitDlg::SetText(const std::string& text) {
    if (exists()) SetDlgItemText(ids::kNoticeText, text);
}

void CUpdateWaitDlg::SetTitle(const std::string& title) {
    SetWindowText(title);
}

// The notice registers itself even if its window can't be created, so that the destructor can
// unwind in the same way. Text and title are set after Create, because SetText does nothing
// without a window.
CBusyNotice::CBusyNotice(const std::string& text, const std::string& title) : m_outer(g_notice) {
    g_notice = this;
    if (m_dialog.Create()) {
        m_dialog.ShowWindow(SW_SHOW);
        m_dialog.CenterWindow();
        m_dialog.BringWindowToTop();
        m_dialog.SetText(text);
        m_dialog.SetTitle(title);
        // Paints the notice at once. The start-up work that follows does not return to the message
        // loop until the pages are filled, so a paint left in the queue would come too late.
        m_dialog.Invalidate();
        m_dialog.UpdateWindow();
    }
}

// Puts the outer notice back as the current one. This holds only if notices end in the reverse
// order of their creation, which local variables in nested scopes ensure.
CBusyNotice::~CBusyNotice() {
    if (m_dialog.exists()) {
        m_dialog.ShowWindow(SW_HIDE);
        m_dialog.DestroyWindow();
    }
    g_notice = m_outer;
}

CBusyNotice* CBusyNotice::current() {
    return g_notice;
}

// --- The main dialog. ---

CConditionSetupDlg::CConditionSetupDlg()
    : Dialog(ConditionSetupTemplate()),
      m_msgUpdateSetting(RegisterWindowMessage(names::kUpdateSetting)),
      m_msgUpdateSettingSuccess(RegisterWindowMessage(names::kUpdateSettingSuccess)),
      m_msgOptFinished(RegisterWindowMessage(names::kOptFinished)) {
    // A manual-reset event that starts unsignalled: once the answer has set it, it stays set until
    // ThreadNotifyUpdate resets it for the next request.
    m_updateEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// The window is destroyed here, while the object is still a complete CConditionSetupDlg, so that
// OnDestroy of this class can still release the model and the logo. The event is closed after
// that.
CConditionSetupDlg::~CConditionSetupDlg() {
    if (exists()) DestroyWindow();
    if (m_updateEvent) CloseHandle(m_updateEvent);
}

// The order matters: the pages get their controls, the printers are collected, the settings are
// read, the names are joined to the slots, and only then does each page receive its data. The
// window is shown last, when everything is filled in.
BOOL CConditionSetupDlg::OnInitDialog() {
    qel::ui::CWaitCursor wait;
    const qel::ui::Rect screen = screenRect();
    // Centres 800 by 600 pixels: a 1024 by 768 screen gives x 112 and y 84. On a smaller screen
    // the difference is negative, and max keeps the corner at 0.
    const int x = std::max(0, (screen.width() - 800) / 2);
    const int y = std::max(0, (screen.height() - 600) / 2);
    MoveWindow(qel::ui::rectXYWH(x, y, 800, 600));
    auto* tabs = GetDlgItem(ids::kTab);
    for (int t = 1; t <= 2; ++t) tabs->AddString(std::to_string(t));
    tabs->SetCurSel(0);
    // Folders 1 to 5 and 6 to 10 share the same five places, 100 pixels apart: folder 1 and folder
    // 6 both start at y 25, folder 5 and folder 10 at y 425. OnTabChanged shows one group at a
    // time.
    for (int i = 0; i < kFolderCount; ++i)
        m_pages[size_t(i)].Attach(this, i + 1, 15, 25 + 100 * (i % 5));

    // Lives until the function returns, so it is also taken down on the early exit when no
    // printers are found.
    CBusyNotice notice(LoadResString(kStrStarting), LoadResString(kStrCaption));
    if (!ConnectPrinters()) {
        EndDialog(0);
        return TRUE;
    }
    m_model = CreateConditionSettings();
    m_model->SetJapanese(qel::ui::programStrings().language() == qel::ui::Language::Japanese);
    m_model->ReadAll();
    // Copied after the registry is read and before the first-run defaults are applied, so
    // RestoreFolders puts back what was stored and not the defaults.
    snapshot = m_model->folders;
    // Needs the slots from ConnectPrinters and the model table from ReadAll, and must come before
    // SetData, which hands the named slots to the pages.
    FillSlotNames();
    m_model->ApplyFirstRunDefaults(connected);
    for (auto& page : m_pages)
        page.SetData(m_model->folders[size_t(page.folderNumber() - 1)], connected, m_model);
    SetupLogo();
    GetDlgItem(ids::kImageProcessing)->ShowWindow(SW_SHOW);
    GetDlgItem(ids::kImageProcessingNote)->ShowWindow(SW_SHOW);
    // One folder with a ColorType other than 0 ticks the box for the whole dialog, and saving then
    // writes the same value to all ten folders.
    for (const auto& f : m_model->folders)
        if (f.ColorType != 0) imageProcessing = 1;
    CheckDlgButton(ids::kImageProcessing, imageProcessing ? BST_CHECKED : BST_UNCHECKED);
    CenterWindow();
    KeepTopLeftOnScreen();
    ShowWindow(SW_SHOW);
    BringWindowToTop();
    return TRUE;
}

// Collects the printers into connected. With the print manager's shared memory present, the
// printer library is not initialized; without it, it is loaded under the SDK mutex, which is given
// up before the result is checked so that a failure does not keep it. Finish is called on every
// way out. InstallPrinterErr becomes 0 or 1 by the result of the collection; a failed load returns
// before it is written.
BOOL CConditionSetupDlg::ConnectPrinters() {
    qelsettings::CPrinterApiClient client(qelsettings::CPrinterApiClient::Form::Ruleboard);
    if (!qelsettings::IsSharedMemoryPresent()) {
        pressdeck::LockNamedMutex(names::kPrinterSdkMutex);
        const BOOL ok = client.Initialize();
        pressdeck::UnlockNamedMutex(names::kPrinterSdkMutex);
        if (!ok) {
            client.Finish();
            ShowText(LoadResString(kStrSdkLoadFailed), this);
            return FALSE;
        }
    }
    int count = 0;
    const BOOL collected = client.CollectPrinters(&count, &connected);
    client.Finish();
    if (collected) {
        qelsettings::WriteInstallPrinterErr(0);
        return TRUE;
    }
    ShowText(LoadResString(kStrPrinterNotReady), this);
    qelsettings::WriteInstallPrinterErr(1);
    return FALSE;
}

// Gives each present slot the name of the configured model with the same product ID. A slot
// without a match keeps the name it has, and with two entries for one product the later one wins.
// The count is limited to kIdCount.
void CConditionSetupDlg::FillSlotNames() {
    const PrinterSlotTable& configured = m_model->configured;
    const int models = std::min(configured.count, kIdCount);
    for (int i = 0; i < models; ++i)
        for (int j = 0; j < kIdCount; ++j)
            if (connected.present[size_t(j)] &&
                connected.productId[size_t(j)] == configured.productId[size_t(i)])
                connected.name[size_t(j)] = configured.name[size_t(i)];
}

void CConditionSetupDlg::OnTabChanged() {
    const int t = GetDlgItem(ids::kTab)->GetCurSel();
    // Integer division maps folders 1 to 5 to tab 0 and folders 6 to 10 to tab 1.
    for (auto& page : m_pages) page.Show((page.folderNumber() - 1) / 5 == t);
}

// Returns 0 when all is well, else the string ID of the first problem, and stops there. Pages that
// are not ticked are skipped. It also reads the image-processing box into imageProcessing, which
// SaveAll writes, so it has to run before SaveAll.
int CConditionSetupDlg::ValidatePages() {
    imageProcessing = IsDlgButtonChecked(ids::kImageProcessing) == BST_CHECKED ? 1 : 0;
    std::vector<std::string> seen;
    bool anyEnabled = false;
    for (auto& page : m_pages) {
        if (!page.IsEnabledChecked()) continue;
        anyEnabled = true;
        if (const int code = page.Validate()) return code;
        const std::string folder = trimmedFolder(page.GetFolderText());
        bool used = false;
        // The comparison is exact after trimming: names that differ only by case count as two
        // folders.
        for (const auto& s : seen) used = used || s == folder;
        if (!used) seen.push_back(folder);
        if (used || !m_model->IsFolderFree(folder)) {
            // The page is shown first, so that the field with the focus can be seen.
            GetDlgItem(ids::kTab)->SetCurSel((page.folderNumber() - 1) / 5);
            OnTabChanged();
            page.FocusFolder();
            return kStrFolderUsed;
        }
    }
    return anyEnabled ? 0 : int(kStrNoFolder);
}

// Moves all ten pages into their records, ticked or not, then writes them together. If a Commit
// fails, WriteFolders is not reached.
BOOL CConditionSetupDlg::SaveAll() {
    for (auto& page : m_pages) {
        if (!page.Commit()) return FALSE;
        auto& record = m_model->folders[size_t(page.folderNumber() - 1)];
        record.CheckEnable = page.IsEnabledChecked() ? 1 : 0;
        record.ColorType = imageProcessing;
    }
    return m_model->WriteFolders();
}

// The error_code form of exists returns false instead of throwing when a path can't be examined,
// so a file-system error does not end the program here. Without a start-up folder nothing is done.
void CConditionSetupDlg::UpdateStartupShortcuts() {
    const std::filesystem::path startup = qelsettings::StartupFolder();
    if (startup.empty()) return;
    const std::string manager = LoadResString(kStrManagerShortcut);
    const std::string setup = LoadResString(kStrSetupShortcut);
    const std::string legacy = LoadResString(kStrLegacyShortcut);
    const std::filesystem::path target = qel::programFolder() / "pressdeck";
    std::error_code ec;
    const auto managerLink = qelsettings::StartupShortcutPath(startup, manager);
    if (std::filesystem::exists(target, ec) && !std::filesystem::exists(managerLink, ec) &&
        !std::filesystem::exists(qelsettings::StartupShortcutPath(startup, legacy), ec))
        qelsettings::CreateShortcut(target, managerLink, manager);
    qelsettings::RemoveShortcut(qelsettings::StartupShortcutPath(startup, setup));
}

void CConditionSetupDlg::OnOK() {
    // The hand-over pumps messages while it waits, so a second OK could arrive in the middle of
    // it; OnCancel has the same guard.
    if (m_handOver) return;
    const int code = ValidatePages();
    if (code != 0) {
        if (!IsPageReportedError(code)) ShowMessage(unsigned(code), this, false);
        return;
    }
    if (!SaveAll()) {
        ShowMessage(kStrSaveFailed, this, true);
        return;
    }
    UpdateStartupShortcuts();
    m_model->SetInstallState(0);
    // The mutex shows that the print manager runs. By now the registry is written, which has to
    // come before the request to take it over. ThreadNotifyUpdate ends the program itself, so
    // EndDialog is called only when no manager is there.
    if (pressdeck::IsNamedMutexPresent(names::kInstanceMutex)) {
        ThreadNotifyUpdate();
        return;
    }
    EndDialog(IDOK);
}

// Writes nothing. A running print manager is told that the settings program has finished, with the
// same parameter 3 as after a refused hand-over.
void CConditionSetupDlg::OnCancel() {
    if (m_handOver) return;
    if (pressdeck::IsNamedMutexPresent(names::kInstanceMutex))
        ::PostMessage(HWND_BROADCAST, m_msgOptFinished, 0, 3);
    EndDialog(IDCANCEL);
}

BOOL CConditionSetupDlg::RestoreFolders() {
    m_model->folders = snapshot;
    return m_model->WriteFolders();
}

// Runs on the dialog's own thread in spite of its name. The event is reset before the request is
// posted, so an earlier answer can't count as this one. State 0 ends silently, 1 keeps the new
// settings in the registry, and 2 writes the old ones back; without an answer the new ones also
// stay. Each outcome ends in PostQuitMessage, so m_handOver is not cleared and the window stays
// disabled.
void CConditionSetupDlg::ThreadNotifyUpdate() {
    m_handOver = true;
    ++m_handOverCount;
    EnableWindow(false);
    ResetEvent(m_updateEvent);
    {
        CBusyNotice notice(LoadResString(kStrTransmitting), LoadResString(kStrCaption));
        ::PostMessage(HWND_BROADCAST, m_msgUpdateSetting, 0, 0);
        HANDLE event = m_updateEvent;
        const bool answered =
            qel::pumpUntil([event] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; },
                           DWORD(m_model->waitUpdateTimeout), 10);
        if (!answered) {
            ShowText(LoadResString(kStrNoAnswer), nullptr);
        } else if (updateState == 1) {
            ShowText(LoadResString(kStrManagerPrinting), nullptr);
            ::PostMessage(HWND_BROADCAST, m_msgOptFinished, 0, 3);
        } else if (updateState == 2) {
            RestoreFolders();
            ShowText(LoadResString(kStrManagerUpdating), nullptr);
            ::PostMessage(HWND_BROADCAST, m_msgOptFinished, 0, 3);
        }
        PostQuitMessage(0);
    }
}

LRESULT CConditionSetupDlg::OnUpdateSettingSuccess(WPARAM state, LPARAM) {
    // The state is stored before the event is set, so the waiting code finds it in place as soon
    // as the wait succeeds.
    updateState = int(state);
    SetEvent(m_updateEvent);
    return 0;
}

LRESULT CConditionSetupDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Registered messages get their numbers at run time, so they are compared with the stored
    // values and can't be case labels.
    if (message == m_msgUpdateSettingSuccess) return OnUpdateSettingSuccess(wParam, lParam);
    return Dialog::WindowProc(message, wParam, lParam);
}

void CConditionSetupDlg::OnCommand(int id, UINT code) {
    // Lower IDs belong to the dialog itself, such as OK, Cancel and the tab. The others are
    // offered to the pages in turn until one takes the command.
    if (id >= 1000 * 1 + ids::kEnable)
        for (auto& page : m_pages)
            if (page.OnCommand(id, code)) return;
    Dialog::OnCommand(id, code);
}

void CConditionSetupDlg::OnNotify(int id, UINT code, int) {
    if (id == ids::kTab && code == qel::ui::TCN_SELCHANGE) OnTabChanged();
}

void CConditionSetupDlg::SetupLogo() {
    // The hidden frame of the template only marks the place of the logo. Without logo.bmp, m_logo
    // stays empty and OnPaint draws nothing. The region is made in the bitmap's own coordinates,
    // so it is moved to the frame to fit the drawing position.
    m_logoRect = GetDlgItem(ids::kLogo)->GetRect();
    m_logo = qel::ui::Bitmap24::load(qel::programDir("Ruleboard") / "logo.bmp");
    if (!m_logo) return;
    m_region =
        qel::ui::regionFromBitmap(*m_logo, {0, 128, 128}).moved(m_logoRect.left, m_logoRect.top);
}

void CConditionSetupDlg::OnPaint(qel::ui::PaintContext& surface) {
    if (m_logo) surface.drawBitmap(*m_logo, m_logoRect.left, m_logoRect.top, &m_region);
}

void CConditionSetupDlg::OnDestroy() {
    DeleteConditionSettings();
    m_model = nullptr;
    m_logo.reset();
    m_region = {};
}

}  // namespace ruleboard
