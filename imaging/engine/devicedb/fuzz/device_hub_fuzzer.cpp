// A device hub over fuzzed colour data and fuzzed user values. The first byte picks the hub
// (negative, reversal, black-and-white film or Scnrref) and how many bytes the file lacks; the
// next 33 bytes are the values handed to the user-value setters; the rest patches the data
// kit's neutral colour data: records of a 32-bit offset (taken modulo the file size), a length
// byte and that many bytes. The hub is made over the patched file and run over a profile, which
// must then hold its tone parameters.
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
using hub_fuzz::Patched;
using hub_fuzz::SetUserValues;

const std::string& Folder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("qoro-hub-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

std::unique_ptr<CQoroDeviceHub> MakeHub(int which) {
    const char* folder = Folder().c_str();
    switch (which) {
        case 0:
            return std::make_unique<CQoroDeviceHubScnrng>("Scnrng", folder);
        case 1:
            return std::make_unique<CQoroDeviceHubScnrrv>("Scnrrv", folder);
        case 2:
            return std::make_unique<CQoroDeviceHubScnrbw>("Scnrbw", folder);
        default:
            return std::make_unique<CQoroDeviceHubScnrref>("Dsc", folder);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 1 + hub_fuzz::kUserValueBytes;
    if (size > (1u << 16)) return 0;
    // A short input reads as if zeros followed it.
    uint8_t head[kHead] = {};
    std::memcpy(head, data, std::min(size, kHead));
    static const auto film = datakit::NeutralFilmColorData();
    static const auto scnrref = datakit::NeutralScnrrefColorData();
    const int which = head[0] & 3;
    const size_t cut = (head[0] >> 2) == 63 ? 1 : 0;  // now and then one byte short
    const uint8_t* patches = data + std::min(size, kHead);
    const std::string bytes = which == 3 ? Patched(*scnrref, patches, data + size, cut)
                                         : Patched(*film, patches, data + size, cut);
    const char* name = which == 3 ? ScnrrefColorData::kFileName : FilmColorData::kFileName;
    std::ofstream(Folder() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;

    CQoroUserPrm user;
    SetUserValues(user, head + 1);
    std::unique_ptr<CQoroDeviceHub> hub;
    try {
        hub = MakeHub(which);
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
    if (!profile.Find("STDTONE") || !profile.Find("COLOR3D")) std::abort();
    return 0;
}
