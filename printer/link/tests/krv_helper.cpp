// A second station process for the link library's tests.
//   hold <lock name>          takes the named lock event, prints "held", then waits until
//                             its input closes (or it is killed)
//   log <folder> <count> <id> writes count trace lines through the shared library's log
//   stall <device path>       opens both channels of the printer, sends it status queries and
//                             never reads their replies, prints "stalled" (or "refused <error>"),
//                             then waits until its input closes
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linkwarden/linkwarden.h"
#include "qel/sync/sync.h"
#include "qel/usb/usb.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, argv[2]);
        if (!lock || WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "log") == 0) {
        KRV_SetDebugMode(3, argv[2]);
        const int count = std::atoi(argv[3]);
        const int id = std::atoi(argv[4]);
        char text[128];
        for (int i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, "line %04d of process %d with some padding text", i,
                          id);
            DebugMessage(3, id, text);
        }
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "stall") == 0) {
        const std::string path = argv[2];
        HANDLE rep = CreateFileA((path + "\\01").c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE cmd = rep == INVALID_HANDLE_VALUE
                         ? rep
                         : CreateFileA((path + "\\00").c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (cmd == INVALID_HANDLE_VALUE) {
            std::printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
            return 0;
        }
        const BYTE status[7] = {0x1B, 0xE0, 0, 0, 0, 0x0E, 0};
        DWORD n = 0;
        for (int i = 0; i < 5; ++i) WriteFile(cmd, status, 7, &n, nullptr);
        std::printf("stalled\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        CloseHandle(cmd);
        CloseHandle(rep);
        return 0;
    }
    return 1;
}
