// A second station process for the link library's tests.
//   hold <lock name>          takes the named lock event, prints "held", then waits until
//                             its input closes (or it is killed)
//   log <folder> <count> <id> writes count trace lines through the shared library's log
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linkwarden/linkwarden.h"
#include "qel/sync/sync.h"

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
    return 1;
}
