/*
 * Runs the tool's main window: it looks for a printer once a second, identifies the first one
 * found and opens the dialogs that work on it. Finding a printer stops the polling, and a dialog
 * result that says the connection must be renewed starts it again. Clicks on the picture are
 * posted as menu commands, so they pass the same checks as the menu. The connected flag, firmware
 * text and error window live in the shared application state, while printer id, variant, serial
 * number and print count stay in the window.
 */
#include "tunebench/frame.h"

#include <cstdio>

#include "linkwarden/linkwarden.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/paint.h"
#include "qel/ui/print_window.h"
#include "tunebench/app_state.h"
#include "tunebench/diagnosis.h"
#include "tunebench/dialogs.h"

namespace tunebench {

namespace {

constexpr const char* kProgramName = "tunebench";
constexpr const char* kPleasePowerOn = "Please power on a printer";

// The ids are the ones OnCommand and OnUpdateCommand switch on, so a new entry needs a case in the
// first, and in the second if it can be disabled or checked.
std::vector<qel::ui::Menu> frameMenus() {
    return {
        {"&Menu",
         {{kCmdDensity, "Density Correction"},
          {kCmdTrimming, "Trimming Adjustment"},
          {kCmdPosition, "Image Positioning"},
          {kCmdSingleTest, "Single test"},
          {kCmdPrintMode, "Print mode"}}},
        {"Service Tool",
         {{kCmdMcData, "Adjust"}, {kCmdDiagnosis, "Diagnosis"}, {0, ""}, {kCmdExit, "E&xit"}}},
        {"&View", {{kCmdStatusBar, "&Status Bar", true, true}, {kCmdError, "&Error", true, true}}},
        {"&Help", {{kCmdAbout, "&About Adjustment tool..."}}},
    };
}

qel::ui::DialogTemplate frameTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 128;
    t.caption = "Adjustment tool";
    return t;
}

}  // namespace

// The order matters: HitRegion returns an index into this table, and hover() treats index 3, the
// single test, specially. Positions are relative to the picture; painting shifts them down by
// clientTop(). A command of 0 posts nothing.
const std::array<ViewRegion, 6>& ViewRegions() {
    static const std::array<ViewRegion, 6> kRegions{{
        {1, {105, 105, 520, 140}, kCmdDensity},
        {2, {120, 175, 500, 210}, kCmdPosition},
        {3, {90, 235, 545, 275}, kCmdTrimming},
        {4, {175, 310, 410, 360}, kCmdSingleTest},
        {5, {50, 45, 180, 85}, 0},
        {0, {0, 0, 0, 0}, 0},
    }};
    return kRegions;
}

// Gives the index of the first region that contains the point, not its group or command, and -1
// when none does.
int HitRegion(int x, int y) {
    const auto& regions = ViewRegions();
    for (size_t i = 0; i < regions.size(); ++i)
        if (regions[i].rect.contains(x, y)) return static_cast<int>(i);
    return -1;
}

// A window larger than the screen is first pulled back by the excess and then pushed forward until
// its corner is at 0, so the title and menu stay reachable. Width 700 on a 640 wide screen goes to
// -60, back to 0, and then to screen.left.
qel::ui::Rect PlaceFrame(int width, int height, const qel::ui::Rect& screen) {
    qel::ui::Rect r{0, 0, width, height};
    if (screen.width() < width) r = r.moved(-(width - screen.width()), 0);
    if (screen.height() < height) r = r.moved(0, -(height - screen.height()));
    if (r.left < 0) r = r.moved(-r.left, 0);
    if (r.top < 0) r = r.moved(0, -r.top);
    return r.moved(screen.left, screen.top);
}

CTunebenchFrame::CTunebenchFrame()
    : FrameWindow(frameTemplate(), frameMenus(), {200, 40, 40, 40}, 1) {}

// Destroying the window here, before the base destructor runs, means that virtual calls still
// reach this class and its members still exist.
CTunebenchFrame::~CTunebenchFrame() {
    if (exists()) DestroyWindow();
}

BOOL CTunebenchFrame::OnInitDialog() {
    // The same string gives the same message number in each process, which lets a second start
    // address this window; WindowProc compares against it.
    m_activateMessage = RegisterWindowMessage(kProgramName);
    const int width = kViewWidth + 2 * (kEdge + kBorder);
    const int height = kViewHeight + 2 * (kEdge + kBorder) + kMenuBarHeight + kStatusBarHeight;
    MoveWindow(PlaceFrame(width, height, screenRect()));
    // The largest size equals the initial one, so the window cannot be dragged bigger than its
    // picture.
    setMaxTrackSize(width, height);
    SetWindowText("Adjustment tool");
    progress().SetRange(0, 20);
    progress().SetStep(1);
    // The window starts invisible and the fade timer raises the opacity.
    SetLayeredWindowAttributes(0);
    SetTimer(kFadeTimer, 100);
    startPolling();
    loadPictures();
    return TRUE;
}

void CTunebenchFrame::loadPictures() {
    const auto& folder = TheApp().resourceFolder;
    m_picture = qel::ui::Bitmap24::load(folder / "bmp131.bmp");
    m_highlight = qel::ui::Bitmap24::load(folder / "bmp130.bmp");
}

// Serves both timers of the window: the fade at start and the search for a printer.
void CTunebenchFrame::OnTimer(UINT_PTR id) {
    if (id == kFadeTimer) {
        // From 0 in steps of 20, the twelfth tick gives 240 and the thirteenth 260, which is
        // capped at 255 and ends the timer after about 1.3 seconds.
        const int alpha = opacity() + 20;
        SetLayeredWindowAttributes(alpha >= 255 ? 255 : alpha);
        if (alpha >= 255) KillTimer(kFadeTimer);
    } else if (id == kPollTimer) {
        Poll();
    }
    TunebenchState& app = TheApp();
    // A parked error window is freed on the next tick, whichever timer it came from; with none
    // parked this does nothing.
    app.retiredErrorWindow.reset();
}

// SetTimer returns 0 on failure, so m_polling tells whether the timer really runs.
void CTunebenchFrame::startPolling() {
    m_polling = SetTimer(kPollTimer, 1000) != 0;
}

// Clears what belongs to the lost printer. The id, variant and print count keep their old values,
// but painting tests the connected flag before it shows them. The caller sets m_state, because
// searching and refused both end here.
void CTunebenchFrame::disconnected() {
    TunebenchState& app = TheApp();
    m_serial.clear();
    app.firmware.clear();
    SetPaneText(0, kPleasePowerOn);
    app.connected = 0;
    Invalidate();
}

// One search step. With no printer the timer keeps running and the next tick tries again; with one
// found the search ends, whether its kind is served or not.
void CTunebenchFrame::Poll() {
    m_printerCount = 0;
    mKRV_Init(&m_printerCount);
    if (m_printerCount < 1) {
        m_state = ViewState::Searching;
        disconnected();
        return;
    }
    // The timer stops before connect(), which may open the modal paper question: a tick arriving
    // during that question would otherwise start a second Poll inside the first.
    KillTimer(kPollTimer);
    m_polling = false;
    int ids[8];
    mKRV_GetPrinterID(ids);
    // Just the first id is used, even if several printers are attached.
    m_printerId = ids[0];
    int kind = -1;
    mKRV_GetPrinterKind(m_printerId, &kind);
    // The timer is already stopped, so a refused printer is not asked again a second later.
    if (!IsServedKind(kind)) {
        m_printerCount = 0;
        m_state = ViewState::Refused;
        disconnected();
        return;
    }
    connect(kind);
}

// Reuses a window that is still open and points it at the current printer; otherwise a new one
// replaces the closed object. It takes the id from errorWindowId, so connect() sets that first.
void CTunebenchFrame::showErrorWindow() {
    TunebenchState& app = TheApp();
    if (app.errorWindow && app.errorWindow->exists()) {
        app.errorWindow->setPrinterId(app.errorWindowId);
        app.errorWindow->ShowWindow(SW_SHOW);
        return;
    }
    app.errorWindow = std::make_unique<CErrorMsgDlg>(app.errorWindowId);
    app.errorWindow->Create();
}

void CTunebenchFrame::connect(int kind) {
    TunebenchState& app = TheApp();
    app.errorWindowId = m_printerId;
    if (app.errorDisplay == 1) showErrorWindow();
    char version[40] = {};
    // The text is cut to 32 characters. If the call fails, firmware keeps what it held before.
    if (mKRV_GetVersion(m_printerId, version) == GOOD)
        app.firmware = std::string(version).substr(0, 32);
    m_serial = ReadSerialNumber(m_printerId).value_or("");
    loadPictures();
    // Kinds that need no question count as answer 1, the value the first button of the paper
    // question returns.
    int answer = 1;
    if (AsksPaperSize(kind)) {
        ++m_paperQuestions;
        answer = AskPaperSize(kind);
    }
    m_variant = VariantFor(kind, answer);
    const VariantInfo* info = FindVariant(m_variant);
    // An unknown variant leaves the model empty, and the status then reads "Ready[(0)]" for
    // printer id 0.
    m_model = info ? info->model : "";
    int count = 0;
    if (mKRV_GetPrintCount(m_printerId, &count) == GOOD) m_printCount = count;
    char text[80];
    std::snprintf(text, sizeof text, "Ready[%s(%d)]", m_model.c_str(), m_printerId);
    SetPaneText(0, text);
    // Set once id, variant and model are in place, because the menu, the mouse handling and the
    // painting rely on them as soon as the flag is 1.
    app.connected = 1;
    m_state = ViewState::Connected;
    Invalidate();
}

int CTunebenchFrame::AskPaperSize(int kind) {
    CSizeSelect question(kind, this);
    return static_cast<int>(question.DoModal());
}

// Builds the dialog for the command with the current variant and printer id and returns its modal
// result, which runCommand interprets. An unknown command gives 0.
INT_PTR CTunebenchFrame::RunDialog(int command) {
    switch (command) {
        case kCmdDensity:
            return CHeadVoltage(m_variant, m_printerId, this).DoModal();
        case kCmdTrimming:
            return CSlugLength(m_variant, m_printerId, this).DoModal();
        case kCmdPosition:
            return CPrintPosition(m_variant, m_printerId, this).DoModal();
        case kCmdSingleTest:
            return CSingleTest(m_variant, m_printerId, this).DoModal();
        case kCmdPrintMode:
            return CDataTransfer(m_variant, m_printerId, this).DoModal();
        case kCmdMcData:
            return CReadMCData(m_variant, m_printerId, this).DoModal();
        default:
            return 0;
    }
}

std::optional<std::filesystem::path> CTunebenchFrame::AskDiagnosisFile() {
    auto file = qel::ui::GetSaveFileName(this, "Save Diagnosis file name",
                                         "txt file(*.txt)|*.txt|All Files (*.*)|*.*||", true);
    if (!file) return std::nullopt;
    return std::filesystem::path(*file);
}

// Runs with or without a connected printer, since neither OnCommand nor OnUpdateCommand tests the
// flag for this command. A cancelled file question writes nothing.
void CTunebenchFrame::diagnosis() {
    const auto file = AskDiagnosisFile();
    if (!file) return;
    WriteDiagnosisReport(*file, m_printerId, ReadSystemFacts(), &progress());
    Invalidate();
}

// Turns the dialog's result into the next state: stay connected, or search for the printer again.
void CTunebenchFrame::runCommand(int command) {
    const INT_PTR result = RunDialog(command);
    TunebenchState& app = TheApp();
    if (command == kCmdMcData) {
        // The maintenance dialog returns 1 when it was left by OK with nothing done that calls for
        // a new connection. Other results drop the connection, since id, serial number or items
        // may have changed.
        if (result != 1) {
            app.connected = 0;
            m_state = ViewState::Searching;
            startPolling();
        }
    } else if (result == 5) {
        // The print mode and adjustment dialogs end with 5 when their first read from the printer
        // fails. The connected flag is left alone here; the next Poll settles it.
        m_state = ViewState::Searching;
        startPolling();
    } else {
        // A test print may have raised the count, so it is read again; a failed read keeps the old
        // number.
        int count = 0;
        if (mKRV_GetPrintCount(m_printerId, &count) == GOOD) m_printCount = count;
    }
    Invalidate();
}

// errorDisplay remembers the choice even with no window open, and connect() reads it to decide
// whether to open one.
void CTunebenchFrame::toggleErrorWindow() {
    TunebenchState& app = TheApp();
    if (app.errorDisplay == 1) {
        app.errorDisplay = 0;
        if (app.errorWindow) {
            app.errorWindow->DestroyWindow();
            app.errorWindow.reset();
        }
        return;
    }
    app.errorDisplay = 1;
    showErrorWindow();
}

// Keep the disabled commands in step with the check in OnCommand. The single test is in neither
// list, so it can be started without a connected printer.
void CTunebenchFrame::OnUpdateCommand(qel::ui::MenuItem& item) {
    const TunebenchState& app = TheApp();
    switch (item.id) {
        case kCmdDensity:
        case kCmdTrimming:
        case kCmdPosition:
        case kCmdPrintMode:
        case kCmdMcData:
            item.enabled = app.connected == 1;
            break;
        case kCmdError:
            item.checked = app.errorDisplay == 1;
            break;
        case kCmdStatusBar:
            item.checked = statusBarVisible();
            break;
        default:
            break;
    }
}

void CTunebenchFrame::OnCommand(int id, UINT code) {
    switch (id) {
        case kCmdDensity:
        case kCmdTrimming:
        case kCmdPosition:
        case kCmdPrintMode:
        case kCmdMcData:
            if (TheApp().connected != 1) return;  // a posted command of a region, as disabled
            return runCommand(id);
        case kCmdSingleTest:
            return runCommand(id);
        case kCmdDiagnosis:
            return diagnosis();
        case kCmdExit:
            return OnClose();
        case kCmdStatusBar:
            return ShowStatusBar(!statusBarVisible());
        case kCmdError:
            return toggleErrorWindow();
        case kCmdAbout:
            CAboutDlg(this).DoModal();
            return;
        default:
            FrameWindow::OnCommand(id, code);
    }
}

// Works only while connected and returns early when the region is unchanged, so moving inside one
// region causes no repaint. The cursor stays an arrow outside the regions and over region 3.
void CTunebenchFrame::hover(int x, int y) {
    const int region = HitRegion(x, y);
    if (TheApp().connected == 0 || region == m_hover) return;
    SetCursor(region < 0 || region == 3 ? qel::ui::Cursor::Arrow : qel::ui::Cursor::Hand);
    m_hover = region;
    Invalidate();
}

void CTunebenchFrame::OnMouseMove(int x, int y) {
    hover(x, y);
}

void CTunebenchFrame::OnLButtonDown(int x, int y) {
    // Updates the highlight first, for a click that arrives without a preceding move.
    hover(x, y);
    if (TheApp().connected == 0) return;
    const int region = HitRegion(x, y);
    if (region < 0) return;
    const ViewRegion& r = ViewRegions()[static_cast<size_t>(region)];
    // Group 5 has no command: a click there shows the counters in the status bar, replacing the
    // "Ready" text.
    if (r.group == 5) {
        WORD t[2] = {};
        if (mKRV_GetTemperature(m_printerId, t) != GOOD) t[0] = t[1] = 0;
        int count = 0;
        if (mKRV_GetPrintCount(m_printerId, &count) != GOOD) count = 0;
        m_printCount = count;
        char text[120];
        // Temperatures come in tenths of a degree, so 365 is shown as 36.5. A failed read shows
        // 0.0.
        std::snprintf(text, sizeof text, "Print Count=%d Head temp=%.1f Room temp=%.1f", count,
                      t[0] / 10.0, t[1] / 10.0);
        SetPaneText(0, text);
        return;
    }
    // Posted, not called, so this mouse handler returns before a modal dialog opens.
    if (r.command) PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(r.command), 0));
}

// Draws from back to front: picture, texts, then the highlight. Pictures that are not loaded are
// skipped.
void CTunebenchFrame::OnPaintClient(qel::ui::PaintContext& s) {
    const int top = clientTop();
    const qel::ui::Rect view{0, top, kViewWidth + 2 * (kEdge + kBorder),
                             top + kViewHeight + 2 * (kEdge + kBorder)};
    s.clipTo(&view);
    if (m_picture) s.drawBitmap(*m_picture, 0, top, nullptr);
    const qel::ui::Font font{"Arial", 16, 700};
    char text[80];
    if (TheApp().connected) {
        if (const VariantInfo* info = FindVariant(m_variant)) {
            // pictureLine is itself the format string and receives one int, the printer id, so a
            // table entry may hold at most one %d.
            std::snprintf(text, sizeof text, info->pictureLine, m_printerId);
            s.drawText(410, top + 20, text, font, {0, 255, 255});
        }
        std::snprintf(text, sizeof text, " Print Count:%d ", m_printCount);
        s.drawText(20, top + 400, text, font, {240, 240, 0});
        if (!m_serial.empty()) {
            std::snprintf(text, sizeof text, " Serial No  :%s ", m_serial.c_str());
            s.drawText(20, top + 380, text, font, {255, 255, 0});
        }
        if (!TheApp().firmware.empty())
            s.drawText(350, top + 380, TheApp().firmware, font, {0, 255, 255});
    }
    if (m_hover >= 0 && m_highlight) {
        const int group = ViewRegions()[static_cast<size_t>(m_hover)].group;
        // The highlight is a second full picture drawn through a region made of the hovered
        // group's rectangles, so just those parts change. Hovering over Density lights rows 105 to
        // 140, moved down by top.
        qel::ui::Region lit;
        for (const ViewRegion& r : ViewRegions())
            if (r.group == group && !r.rect.empty()) lit.rects.push_back(r.rect.moved(0, top));
        s.drawBitmap(*m_highlight, 0, top, &lit);
    }
    s.clipTo(nullptr);
}

LRESULT CTunebenchFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Registration gives 0 on failure, and 0 is also a valid message number, so an unregistered
    // message must not match.
    if (m_activateMessage != 0 && message == m_activateMessage) {
        // A second start asks the running program to come to the front.
        if (IsIconic()) ShowWindow(SW_RESTORE);
        BringWindowToTop();
        return 1;
    }
    return FrameWindow::WindowProc(message, wParam, lParam);
}

BOOL CTunebenchFrame::PreTranslateMessage(MSG& msg) {
    // The high bit of the key state means that Ctrl is held down now. TRUE swallows the key, FALSE
    // lets it go on to normal handling.
    if (msg.message != WM_KEYDOWN || !(qel::ui::GetKeyState(VK_CONTROL) & 0x8000)) return FALSE;
    // The document holds nothing: of its keys only printing does something.
    switch (msg.wParam) {
        case 'P':
            qel::ui::PrintWindow(*this, "Adjustment tool");
            return TRUE;
        case 'N':
        case 'O':
        case 'S':
            return TRUE;
        default:
            return FALSE;
    }
}

// Also reached from the Exit command. The quit message ends the message loop in main.
void CTunebenchFrame::OnClose() {
    DestroyWindow();
    PostQuitMessage(0);
}

// The error window belongs to the application state, not to this frame, so it has to be closed
// here or it would outlast the main window.
void CTunebenchFrame::OnDestroy() {
    TunebenchState& app = TheApp();
    if (app.errorWindow) {
        app.errorWindow->DestroyWindow();
        app.errorWindow.reset();
    }
}

}  // namespace tunebench
