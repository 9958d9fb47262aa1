// Test helper of the installation library's tests:
//   --hold NAME         creates the named mutex and keeps it until killed (prints "held")
//   --exists NAME       exit code 1 when the named mutex exists (another process has it), else 0
//   --record FILE ARGS  writes its arguments to FILE, one a line, and ends with 0
#include <cstdio>
#include <cstring>
#include <fstream>

#include "qel/base/errors.h"
#include "qel/sync/sync.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--hold") == 0) {
        HANDLE h = CreateMutex(nullptr, TRUE, argv[2]);
        if (!h) return 2;
        std::puts("held");
        std::fflush(stdout);
        for (;;) WaitForSingleObject(CreateEvent(nullptr, TRUE, FALSE, nullptr), INFINITE);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--exists") == 0) {
        HANDLE h = CreateMutex(nullptr, FALSE, argv[2]);
        const bool existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
        if (h) CloseHandle(h);
        return existed ? 1 : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--record") == 0) {
        std::ofstream out(argv[2]);
        for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
        return 0;
    }
    // Started under another name (a copy of this program): record how, beside the program.
    std::ofstream out(std::string(argv[0]) + ".ran");
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    return 0;
}
