// Feeds arbitrary bytes to the .reg import: it must reject or apply them without crashing.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "qel/registry/regfile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string root = "/tmp/qel-reg-fuzz-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    setenv("QEL_STATION_ROOT", root.c_str(), 1);
    atexit([] { std::filesystem::remove_all(root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    qel::regImport(std::string(reinterpret_cast<const char*>(data), size), &error);
    return 0;
}
