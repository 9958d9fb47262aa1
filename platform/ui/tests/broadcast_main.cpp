// A second station process for the dialog tests: broadcasts one registered message.
//
//   qel_ui_broadcast NAME WPARAM    posts NAME (registered) with WPARAM to every top-level window
//                                   of every station process, then ends
#include <cstdio>
#include <cstdlib>

#include "qel/messages/messages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qel_ui_broadcast NAME WPARAM\n");
        return 1;
    }
    const UINT id = RegisterWindowMessage(argv[1]);
    if (id == 0) return 2;
    const WPARAM w = static_cast<WPARAM>(std::strtoull(argv[2], nullptr, 10));
    return PostMessage(HWND_BROADCAST, id, w, 0) ? 0 : 3;
}
