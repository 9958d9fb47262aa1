// The film structure builder's set-up profile readers over fuzzed profiles: the input is
// imported as a stored profile, and the eleven curve and coefficient sets and the device texts
// are read from whatever it holds. Each read either fills its set or raises a profile code;
// never a fault, and never a table copied past the 4,096 entries of a curve record.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Film/film_struct.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

template <typename F>
void Guarded(F read) {
    try {
        read();
    } catch (const qoro::CQoroException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qoro;
    CQoroProfile profile;
    try {
        profile.ImportData(data, static_cast<std::uint32_t>(size));
    } catch (const CQoroException&) {
        return 0;
    }
    auto curves = std::make_unique<ChannelCurveSet>();
    ChannelCoefSet coefs{};
    for (const char* name : {"FILM_END", "UNDER_OVER", "RTN_UNDER_OVER", "12TO10_1DTBL"}) {
        Guarded([&] { ReadCurveSet(name, profile, curves.get()); });
        for (const auto& channel : *curves) Require(channel.type >= 0 && channel.type <= 2);
    }
    for (const char* name :
         {"GRAY_BALANCE", "DENSITY", "BLSL", "DCMY", "CONTRAST", "CONTRAST_KEY", "RANGE_ADJ"}) {
        Guarded([&] { ReadCoefSet(name, profile, &coefs); });
    }
    Guarded([&] { (void)BuildDeviceString(profile); });
    Guarded([&] { (void)BuildPrinterDeviceString(profile); });
    return 0;
}
