// The adjustment tool's main frame and its view: a picture of the printer with clickable regions,
// the menu commands that open the service dialogs, and the printer search.
//
// States of the view: searching (timer 2 polls the link library every 1000 ms, connected flag
// 0), connected (timer stopped, flag 1) and refused (a kind the tool does not serve: timer
// stopped, flag 0, shown as no printer until the program starts again). A dialog result 5
// restarts the search; the maintenance-data dialog restarts it for every result but Finish.
//
// The dialogs, the paper question and the file choice of the report go through virtual seams so
// that tests can answer them; everything else is the frame's own logic.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "qel/ui/bitmap.h"
#include "qel/ui/frame_window.h"
#include "tunebench/variant.h"

namespace tunebench {

// Command ids of the menu.
enum Command : int {
    kCmdDensity = 32773,
    kCmdTrimming = 32774,
    kCmdPosition = 32775,
    kCmdSingleTest = 32784,
    kCmdPrintMode = 32771,
    kCmdMcData = 32778,
    kCmdDiagnosis = 32779,
    kCmdExit = 57665,
    kCmdStatusBar = 59393,
    kCmdError = 32781,
    kCmdAbout = 57664,
};

struct ViewRegion {
    int group;
    qel::ui::Rect rect;  // left and top inside, right and bottom outside
    int command;         // 0: none
};
const std::array<ViewRegion, 6>& ViewRegions();
// The first region holding the point, or -1.
int HitRegion(int x, int y);

// The window's place: the full size at the given left and top, moved left and up so that its
// right and bottom edges stay on the screen, never past the screen's top-left corner.
qel::ui::Rect PlaceFrame(int width, int height, const qel::ui::Rect& screen);

class CTunebenchFrame : public qel::ui::FrameWindow {
  public:
    enum class ViewState { Searching, Connected, Refused };
    static constexpr UINT_PTR kFadeTimer = 1;
    static constexpr UINT_PTR kPollTimer = 2;
    static constexpr int kViewWidth = 600;
    static constexpr int kViewHeight = 425;
    // Edge and border of the design's frame, in pixels.
    static constexpr int kEdge = 2;
    static constexpr int kBorder = 1;

    CTunebenchFrame();
    ~CTunebenchFrame() override;

    ViewState state() const { return m_state; }
    int printerId() const { return m_printerId; }
    PrinterVariant variant() const { return m_variant; }
    const std::string& serial() const { return m_serial; }
    int printCount() const { return m_printCount; }
    int hoverRegion() const { return m_hover; }
    int paperQuestions() const { return m_paperQuestions; }
    bool polling() const { return m_polling; }

    // One tick of the printer search (timer 2).
    void Poll();

  protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnCommand(int id, UINT code) override;
    void OnClose() override;
    void OnDestroy() override;
    void OnUpdateCommand(qel::ui::MenuItem& item) override;
    void OnMouseMove(int x, int y) override;
    void OnLButtonDown(int x, int y) override;
    void OnPaintClient(qel::ui::PaintContext& surface) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Ctrl+P prints the view as it is drawn.
    BOOL PreTranslateMessage(MSG& msg) override;

    // Seams: the paper question's result, a service dialog's result, the report's file.
    virtual int AskPaperSize(int kind);
    virtual INT_PTR RunDialog(int command);
    virtual std::optional<std::filesystem::path> AskDiagnosisFile();

  private:
    void runCommand(int command);
    void startPolling();
    void connect(int kind);
    void disconnected();
    void showErrorWindow();
    void toggleErrorWindow();
    void diagnosis();
    void loadPictures();
    void hover(int x, int y);

    ViewState m_state = ViewState::Searching;
    int m_printerCount = 0;
    int m_printerId = 0;
    PrinterVariant m_variant = 0;
    std::string m_serial;
    std::string m_model;
    int m_printCount = 0;
    int m_hover = -1;
    int m_paperQuestions = 0;
    bool m_polling = false;
    UINT m_activateMessage = 0;
    std::optional<qel::ui::Bitmap24> m_picture, m_highlight;
};

}  // namespace tunebench
