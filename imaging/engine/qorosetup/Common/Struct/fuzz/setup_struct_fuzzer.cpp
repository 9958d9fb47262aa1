// Drives the film sharpness builder over fuzzed records, curves and user tables of any length,
// and the dotage parameters over fuzzed files: nothing may read or write outside its buffers or
// hit an undefined operation, a short table must be refused, and every successful build must
// leave the enable bytes 0 or 1.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Struct/film_sharpness.h"
#include "Struct/struct_numeric.h"

namespace {

using namespace qoro;

// Calls abort() directly instead of using assert, so the check also holds in builds that define
// NDEBUG.
void Require(bool condition) {
    if (!condition) std::abort();
}

// ConsumeBytes returns fewer bytes than asked for once the input runs out, so the record is zeroed
// first and its tail stays zero. The empty check keeps a possibly null data() pointer away from
// memcpy. T must be trivially copyable.
template <typename T>
void FillBytes(FuzzedDataProvider& in, T* record) {
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof(T));
    std::memset(static_cast<void*>(record), 0, sizeof(T));
    if (!bytes.empty()) std::memcpy(static_cast<void*>(record), bytes.data(), bytes.size());
}

void Sharpness(FuzzedDataProvider& in) {
    static const char* const kClasses[] = {"Scnrng", "Scnrbw", "Scnrrv", "Dsc"};
    const char* className = kClasses[in.ConsumeIntegralInRange<int>(0, 3)];
    FilmSharpCondition condition{};
    FillBytes(in, &condition);
    condition.optionFlag &= 1;
    condition.mode = static_cast<std::int16_t>(in.ConsumeIntegralInRange<int>(-1, 3));
    FilmScanInfo scan{};
    FillBytes(in, &scan);
    FilmPrintInfo print{};
    FillBytes(in, &print);
    // About half the runs take this branch; the others keep the raw bytes, which exercises the
    // argument checks.
    if (in.ConsumeBool()) {  // mostly valid records, so the pipeline runs
        // The values are positional, so they depend on the member order of FilmScanInfo.
        scan = {static_cast<std::int16_t>(in.ConsumeIntegralInRange<int>(10, 1000)),
                static_cast<std::int16_t>(in.ConsumeIntegralInRange<int>(10, 1000)),
                1,
                0,
                0,
                static_cast<std::int16_t>(in.ConsumeIntegralInRange<int>(0, 7))};
        print.width = print.height = 100;
        // Setting the low bit makes the value odd and so never zero (0 becomes 1, 300 becomes
        // 301); the next line makes both fields equal.
        print.value1 = print.printPixelsPerMetre | 1;
        print.printPixelsPerMetre = print.value1;
        print.magnification = in.ConsumeIntegralInRange<std::int32_t>(1, 2147483647);
    }
    auto curves = std::make_unique<ChannelCurveSet>();
    FillBytes(in, curves.get());
    for (auto& c : *curves) c.type = in.ConsumeIntegralInRange<int>(0, 2);
    // 108 bytes is the smallest size that holds the int32 at byte 104, so a read beyond it leaves
    // the heap block.
    std::vector<std::uint8_t> setupData(108);
    // The cast to an array type makes sizeof(T) 108, so FillBytes fills the whole buffer and not
    // one byte.
    FillBytes(in, reinterpret_cast<std::uint8_t(*)[108]>(setupData.data()));
    // Mostly tables long enough for the pipeline, their bytes the rest of the input repeated.
    const bool shortTable = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const std::size_t inputBytes =
        shortTable ? in.ConsumeIntegralInRange<std::size_t>(0, kFilmSharpInputBytes - 1)
                   : in.ConsumeIntegralInRange<std::size_t>(kFilmSharpInputBytes, 15000);
    // With shortTable set, this length may fall on either side of the minimum; the input table is
    // then too short in any case, so a refusal is still due.
    const std::size_t outputBytes =
        shortTable ? in.ConsumeIntegralInRange<std::size_t>(0, 400)
                   : in.ConsumeIntegralInRange<std::size_t>(kFilmSharpOutputBytes, 400);
    // This takes everything that is left, so every other value must be drawn before it.
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    // Repeats the remaining bytes from a given start: with 5 bytes left and start 7, the first
    // table byte is rest[2]. With none left the table stays zero, which also avoids a modulo by
    // zero.
    const auto tiled = [&](std::size_t bytes, std::size_t start) {
        std::vector<std::uint8_t> table(bytes, 0);
        if (!rest.empty())
            for (std::size_t i = 0; i < bytes; ++i) table[i] = rest[(start + i) % rest.size()];
        return table;
    };
    const std::vector<std::uint8_t> input = tiled(inputBytes, 0);
    const std::vector<std::uint8_t> output = tiled(outputBytes, 7);
    auto film = std::make_unique<FilmSharpnessBlock>();
    auto srgb = std::make_unique<FilmSharpnessBlock>();
    float ratio = 0;
    std::int32_t values[4] = {};
    const SetupCode code = BuildFilmSharpnessParams(
        className, &condition, &scan, &print, nullptr, curves.get(), input.data(), input.size(),
        output.data(), output.size(), setupData.data(), film.get(), srgb.get(), &ratio, values);
    // Every pointer that must be set is valid here, so a short table has to give exactly this
    // code.
    if (inputBytes < kFilmSharpInputBytes || outputBytes < kFilmSharpOutputBytes)
        Require(code == kFilmSharpMissing);
    if (code == 0) Require(film->enable <= 1 && srgb->enable <= 1);
}

// Builds one dotage record from arbitrary magnification, table and curve bytes; only the enable
// flag is restricted, to 0 or 1.
void Dotage(FuzzedDataProvider& in) {
    MagnificationRecord mag{in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int16_t>()};
    const std::int32_t enable = in.ConsumeIntegralInRange<std::int32_t>(0, 1);
    DotageTable table{};
    FillBytes(in, &table);
    auto luts = std::make_unique<DotageLuts>();
    FillBytes(in, luts.get());
    DotageParams out{};
    const SetupCode code = BuildDotageParams(&mag, &table, luts.get(), &enable, &out);
    Require(code == 0 || (mag.magnification < 1 && code == 0x5391));
    // A disabled build returns 0 with a zeroed record, so the kind and type marks are required
    // only when enable is set.
    if (code == 0 && enable) Require(out.level.kind == 1 && out.table.type == 2);
}

}  // namespace

// One bool drawn from the input picks the target, so a single corpus serves both builders.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        Sharpness(in);
    } else {
        Dotage(in);
    }
    return 0;
}
