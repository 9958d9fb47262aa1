// A build without the message layer has no windows to post to.
#include "qel/base/types.h"

namespace qel::krv {

void postWindowMessage(HWND, UINT, WPARAM, LPARAM) {}

}  // namespace qel::krv
