// The media control's event window: a hidden top-level window on the thread that started the
// insertion watch, which turns the polling thread's posted messages into the media control's
// error record and events.
#pragma once

#include "qel/messages/messages.h"

namespace cardbay {

class CZOPMediaControl;

class CEventWnd {
  public:
    explicit CEventWnd(CZOPMediaControl* owner) : m_owner(owner) {}
    ~CEventWnd() { DestroyEventWnd(); }
    CEventWnd(const CEventWnd&) = delete;
    CEventWnd& operator=(const CEventWnd&) = delete;

    HWND Handle() const { return m_hwnd; }
    // Creates the window when there is none; false when it cannot be made.
    bool CreateEventWnd();
    void DestroyEventWnd();

  private:
    static void Unregister();
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    CZOPMediaControl* m_owner;
    HWND m_hwnd = nullptr;
};

}  // namespace cardbay
