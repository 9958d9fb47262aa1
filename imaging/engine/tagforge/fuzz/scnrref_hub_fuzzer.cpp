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

int16_t Take16(const uint8_t*& at) {
    int16_t value;
    std::memcpy(&value, at, 2);
    at += 2;
    return value;
}

// Each setter on its own: a refused one leaves what it stored, as in a real run.
void SetUserValues(CQoroUserPrm& user, const uint8_t* at) {
    auto tryCall = [](auto call) {
        try {
            call();
        } catch (const CQoroException&) {
        }
    };
    const int16_t monotone = Take16(at), toningKind = Take16(at);
    const int16_t r = Take16(at), g = Take16(at), b = Take16(at);
    tryCall([&] { user.SetTone(monotone, toningKind, r, g, b); });
    const int16_t gainA = Take16(at), gainB = Take16(at), gainC = Take16(at);
    const int16_t balanceA[3] = {Take16(at), Take16(at), Take16(at)};
    const int16_t balanceC[3] = {Take16(at), Take16(at), Take16(at)};
    const int16_t blend = Take16(at), set = int16_t(*at++ & 0x1F);
    tryCall([&] { user.SetAdjust(gainA, gainB, gainC, balanceA, balanceC, blend, set); });
    user.SetLevel(int16_t(int8_t(*at++)));
    tryCall([&] { user.SetSwitch(int16_t(*at & 3) - 1); });
    tryCall([&] { user.SetKind(int16_t(*at >> 2 & 7)); });
}

std::string Patched(const uint8_t* at, const uint8_t* end, size_t cut) {
    static const auto neutral = datakit::NeutralTagforgeScnrrefColorData();
    std::string bytes(reinterpret_cast<const char*>(neutral.get()), sizeof *neutral);
    while (end - at >= 5) {
        uint32_t offset;
        std::memcpy(&offset, at, 4);
        const size_t length = std::min<size_t>(at[4], size_t(end - at - 5));
        at += 5;
        offset %= uint32_t(bytes.size());
        std::memcpy(&bytes[offset], at, std::min(length, bytes.size() - offset));
        at += length;
    }
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 1 + 33;
    if (size > (1u << 16)) return 0;
    // A short input reads as if zeros followed it.
    uint8_t head[kHead] = {};
    std::memcpy(head, data, std::min(size, kHead));
    const size_t cut = head[0] == 0xFF ? 1 : 0;  // now and then one byte short
    std::ofstream(Folder() + "/" + TagforgeScnrrefColorData::kFileName,
                  std::ios::binary | std::ios::trunc)
        << Patched(data + std::min(size, kHead), data + size, cut);

    CQoroUserPrm user;
    SetUserValues(user, head + 1);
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
