/*
 * Plays a strip of equally wide frames, laid side by side in one bitmap, inside an owner dialog.
 * Open loads the strip, Play starts a timer on the owner, onTimer steps the frame on each tick and
 * asks for a repaint, and paint draws the current frame.
 */
#include "qel/ui/animation.h"

#include "qel/ui/dialog.h"
#include "qel/ui/paint.h"

namespace qel::ui {

AnimateCtrl::~AnimateCtrl() {
    if (m_playing && m_owner.exists()) m_owner.KillTimer(m_timer);
}

bool AnimateCtrl::Open(const std::filesystem::path& strip, int frames) {
    Close();
    if (frames < 1) return false;
    auto bitmap = Bitmap24::load(strip);
    if (!bitmap || bitmap->width() < frames) return false;
    m_strip = std::move(bitmap);
    m_path = strip;
    m_frames = frames;
    m_frame = 0;
    m_owner.Invalidate();
    return true;
}

void AnimateCtrl::Close() {
    Stop();
    m_strip.reset();
    m_path.clear();
    m_frames = 0;
    m_frame = 0;
}

bool AnimateCtrl::Play(int from, int to, int repeat) {
    if (!isOpen()) return false;
    // A last frame outside the strip, such as -1, means the strip's own last frame.
    if (to < 0 || to >= m_frames) to = m_frames - 1;
    if (from < 0 || from > to) return false;
    m_from = from;
    m_to = to;
    m_repeat = repeat;
    m_frame = from;
    m_playing = m_owner.SetTimer(m_timer, m_period) != 0;
    m_owner.Invalidate();
    return m_playing;
}

void AnimateCtrl::Stop() {
    if (m_playing && m_owner.exists()) m_owner.KillTimer(m_timer);
    m_playing = false;
}

bool AnimateCtrl::Seek(int frame) {
    if (!isOpen() || frame < 0 || frame >= m_frames) return false;
    Stop();
    m_frame = frame;
    m_owner.Invalidate();
    return true;
}

bool AnimateCtrl::onTimer(UINT_PTR id) {
    if (id != m_timer) return false;
    if (!m_playing) return true;
    // A negative repeat loops until stopped. Otherwise the count drops at the end of each pass, so
    // repeat 2 shows the range twice and rests on m_to.
    if (m_frame < m_to) {
        ++m_frame;
    } else if (m_repeat < 0 || --m_repeat > 0) {
        m_frame = m_from;
    } else {
        Stop();
    }
    m_owner.Invalidate();
    return true;
}

void AnimateCtrl::paint(PaintContext& surface, int x, int y) const {
    if (!m_strip) return;
    const int width = m_strip->width() / m_frames;
    const Region place{{rectXYWH(x, y, width, m_strip->height())}};
    // The strip is shifted left and clipped to one frame: frame 2 of width 50 starts it at x -
    // 100.
    surface.drawBitmap(*m_strip, x - m_frame * width, y, &place);
}

}  // namespace qel::ui
