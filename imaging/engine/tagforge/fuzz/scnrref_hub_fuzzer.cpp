// The Tagforge build's Scnrref hub over fuzzed colour data and fuzzed user values. The first byte
// says whether the file lacks a byte; the next 33 bytes are the values handed to the user-value
// setters; the rest patches the data kit's neutral colour data: records of a 32-bit offset
// (taken modulo the file size), a length byte and that many bytes. The hub is made over the
// patched file and run over a profile, which must then hold its four tone parameters.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devicedb/qoro_device_hub.h"
#include "hub_fuzz_input.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorotool/qoro_exception.h"
#include "qorotools/qoro_datakit.h"

namespace {

using namespace qoro;

const std::string& Folder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("qoro-tagforge-hub-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 1 + hub_fuzz::kUserValueBytes;
    if (size > (1u << 16)) return 0;
    // A short input reads as if zeros followed it.
    uint8_t head[kHead] = {};
    std::memcpy(head, data, std::min(size, kHead));
    const size_t cut = head[0] == 0xFF ? 1 : 0;  // now and then one byte short
    static const auto neutral = datakit::NeutralTagforgeScnrrefColorData();
    std::ofstream(Folder() + "/" + TagforgeScnrrefColorData::kFileName,
                  std::ios::binary | std::ios::trunc)
        << hub_fuzz::Patched(*neutral, data + std::min(size, kHead), data + size, cut);

    CQoroUserPrm user;
    hub_fuzz::SetUserValues(user, head + 1);
    std::unique_ptr<CQoroDeviceHub> hub;
    try {
        hub = std::make_unique<CQoroDeviceHubScnrref>("Dsc", Folder().c_str());
    } catch (const CQoroException& e) {
        if (cut == 0 || e.GetCode() != 11) std::abort();
        return 0;
    }
    CQoroProfile profile;
    try {
        hub->ApplyUserPrm(&user, &profile);
    } catch (const CQoroException& e) {
        if (e.GetCode() != 803) std::abort();
        return 0;
    }
    for (const char* name : {"MONOTONE", "STDTONE", "CHROMA", "COLOR3D"})
        if (!profile.Find(name)) std::abort();
    return 0;
}
