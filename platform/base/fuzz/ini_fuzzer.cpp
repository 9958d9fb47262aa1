// Feeds arbitrary bytes to the INI reader and writer (as a file's content), and to the UTF and
// wildcard helpers: nothing may crash, a written value must read back, and every result must
// respect its buffer.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "qel/base/find.h"
#include "qel/base/ini.h"
#include "qel/base/strings.h"

namespace {

// A folder of its own for the file, on tmpfs where there is one (the writer syncs each file,
// which is free there); removed when the fuzzer ends.
struct FuzzFolder {
    std::string dir;
    FuzzFolder() {
        char shm[] = "/dev/shm/qel-ini-fuzz-XXXXXX", tmp[] = "/tmp/qel-ini-fuzz-XXXXXX";
        if (::mkdtemp(shm))
            dir = shm;
        else if (::mkdtemp(tmp))
            dir = tmp;
        else
            std::abort();
    }
    ~FuzzFolder() { std::filesystem::remove_all(dir); }
};

const std::string& iniPath() {
    static FuzzFolder folder;
    static const std::string path = folder.dir + "/fuzz.ini";
    return path;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string& file = iniPath();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), long(bytes.size()));

    char buffer[64];
    for (DWORD n : {DWORD(1), DWORD(2), DWORD(7), DWORD(sizeof buffer)}) {
        check(GetPrivateProfileStringA(nullptr, nullptr, "", buffer, n, file.c_str()) < n);
        check(GetPrivateProfileStringA("Fz", nullptr, "", buffer, n, file.c_str()) < n);
        check(GetPrivateProfileStringA("Fz", "key", "default", buffer, n, file.c_str()) < n);
        check(GetPrivateProfileSectionA("Fz", buffer, n, file.c_str()) < n);
    }
    GetPrivateProfileIntA("Fz", "key", 5, file.c_str());

    if (WritePrivateProfileStringA("Fz", "key", "written", file.c_str())) {
        check(GetPrivateProfileStringA("fz", "KEY", "", buffer, sizeof buffer, file.c_str()) == 7);
        check(std::strcmp(buffer, "written") == 0);
        check(WritePrivateProfileStringA("Fz", "key", nullptr, file.c_str()));
        WritePrivateProfileStringA("Fz", nullptr, nullptr, file.c_str());
    }

    const std::u16string wide = qel::utf8ToUtf16(bytes);
    check(qel::utf8ToUtf16(qel::utf16ToUtf8(wide)) == wide);  // valid after one round
    const size_t half = size / 2;
    qel::matchesWildcard(bytes.substr(0, half), bytes.substr(half));
    return 0;
}
