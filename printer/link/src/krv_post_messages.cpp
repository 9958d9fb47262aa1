/*
 * Queues a window message through PostMessage without waiting for its handler.
 */
#include "qel/base/types.h"
#include "qel/messages/messages.h"

namespace qel::krv {

void postWindowMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PostMessage(hWnd, msg, wParam, lParam);
}

}  // namespace qel::krv
