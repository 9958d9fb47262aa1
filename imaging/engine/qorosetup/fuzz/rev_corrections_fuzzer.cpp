// The reversal corrections over fuzzed feature blocks: the input fills the head of the feature
// block (feature values, selector, offset switch), its reference area from the start (the rest
// of the area repeats the input) and the frame's DENSITY and CONTRAST curves. Every table the
// corrections build stays within its clamps and the offset stays a 16-bit value; no read
// leaves the reference area whatever it holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Film/rev_corrections.h"
#include "qorosetup/setup_drivers.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A when B is absent, else B: enough to hand the table builder every kind of curve.
std::int32_t TakeLast(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                      const double* coefA, const std::int16_t* tableA, std::int32_t bitsA,
                      std::int32_t kindB, const double* coefB, const std::int16_t* tableB,
                      std::int32_t) {
    const bool useB = kindB == 1 || kindB == 2;
    const std::int32_t kind = useB ? kindB : kindA;
    const double* coef = useB ? coefB : coefA;
    const std::int16_t* table = useB ? tableB : tableA;
    if (kind == 1) std::copy_n(coef, 4, outCoef);
    if (kind == 2 && table) std::copy_n(table, 1 << bitsA, outTable);
    return kind == 1 || kind == 2 ? kind : 0;
}

struct Installed {
    Installed() {
        qoro::SetupDriverTable table{};
        table.composeCurves = &TakeLast;
        qoro::SetSetupDrivers(&table);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Installed installed;
    if (size < 64) return 0;
    using namespace qoro;
    auto feature = std::make_unique<RevFeatureBlock>();
    auto* block = reinterpret_cast<std::uint8_t*>(feature.get());
    std::memcpy(block, data, 12);
    for (std::size_t i = 0; i < kRevReferenceAreaBytes; ++i) {
        block[kRevFeatureArea + i] = data[12 + i % (size - 12)];
    }
    auto profile = std::make_unique<FilmToneProfile>();
    FrameToneBlock tone{};
    ChannelCoefSet dcmy{}, key{};
    for (int c = 0; c < 3; ++c) {
        profile->density[c].type = data[12 + c] % 3;
        std::int16_t p[4];
        std::memcpy(p, data + 16 + 8 * c, sizeof p);
        for (int k = 0; k < 4; ++k) profile->density[c].p[k] = p[k] / 16.0;
        profile->contrast[c].type = data[40 + c] % 3;
        for (int i = 0; i < kDensityCodes; ++i) {
            profile->contrast[c].table[i] = static_cast<std::int16_t>(data[i % size] * 17 - 2000);
        }
    }
    auto rtn = std::make_unique<RtnRecord>();
    Require(CalcRtnUnderOver(&tone, profile.get(), &dcmy, &key, feature.get(), rtn.get()) == 0);
    for (int c = 0; c < 3; ++c) {
        Require(rtn->underOver[c].type == kCurveTable && rtn->rangeAdj[c].type == kCurveCubic);
        const double o = (rtn->rangeAdj[c].p[0] - 128) * 3;
        Require(o >= -32768.5 && o <= 32767.5);
    }
    return 0;
}
