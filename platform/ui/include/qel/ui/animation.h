// The animation control: a picture strip played frame by frame in a place of a dialog.
//
// A strip is a 24-bit bitmap file whose frames stand side by side, each as wide as the strip is
// high divided into the given frame count. Open takes the strip (false when it cannot be read);
// Play runs the frames from..to (-1: the last) at the given period, repeat times (-1: for ever),
// on a window timer of the owning dialog, which passes its WM_TIMER on to onTimer; Stop holds the
// current frame; Seek shows one frame; Close drops the strip. The dialog draws the current frame
// from its OnPaint with paint().
#pragma once

#include <filesystem>
#include <optional>

#include "qel/base/types.h"
#include "qel/ui/bitmap.h"
#include "qel/ui/types.h"

namespace qel::ui {

class Dialog;
class PaintContext;

class AnimateCtrl {
  public:
    // timerId: the owner's timer that drives the frames.
    AnimateCtrl(Dialog& owner, UINT_PTR timerId, UINT periodMs = 100)
        : m_owner(owner), m_timer(timerId), m_period(periodMs) {}
    ~AnimateCtrl();
    AnimateCtrl(const AnimateCtrl&) = delete;
    AnimateCtrl& operator=(const AnimateCtrl&) = delete;

    bool Open(const std::filesystem::path& strip, int frames);
    void Close();
    bool Play(int from, int to, int repeat);
    void Stop();
    bool Seek(int frame);

    bool isOpen() const { return m_strip.has_value(); }
    bool isPlaying() const { return m_playing; }
    int frame() const { return m_frame; }
    int frameCount() const { return m_frames; }
    const std::filesystem::path& strip() const { return m_path; }

    // The owner's WM_TIMER; true when it was this control's timer.
    bool onTimer(UINT_PTR id);
    // Draws the current frame with its top-left corner at (x, y).
    void paint(PaintContext& surface, int x, int y) const;

  private:
    Dialog& m_owner;
    UINT_PTR m_timer;
    UINT m_period;
    std::optional<Bitmap24> m_strip;
    std::filesystem::path m_path;
    int m_frames = 0;
    int m_frame = 0;
    int m_from = 0, m_to = 0, m_repeat = 0;
    bool m_playing = false;
};

}  // namespace qel::ui
