// Runs the sharpness service over fuzzed "SHRP" and "V2bP" tags, sharpness choice, print size,
// magnification and resolution: every run either appends one unsharp-mask parameter or none, or
// raises an engine error with nothing appended; nothing may read outside the tags or hit an
// undefined operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Controller/setup_sharpness.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

// A tag of fuzzed bytes, or none. Mostly whole tables (the header's count set to fit) so that
// the lookups and the curve tables are reached, sometimes bytes as they come.
void MaybeSetTag(FuzzedDataProvider& in, CQoroProfile* profile, const char (&name)[5]) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    if (kind == 0) return;
    std::vector<uint8_t> bytes;
    if (kind == 1) {
        bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40000));
    } else if (kind == 2) {
        bytes = in.ConsumeBytes<uint8_t>(16);
        bytes.resize(16, 0);
    } else {
        const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 3);
        bytes.assign(8 + size_t{kSharpnessEntryBytes} * count, 0);
        const std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(bytes.size());
        std::copy(fill.begin(), fill.end(), bytes.begin());
        for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(count >> (8 * i));
    }
    if (bytes.empty()) return;  // a container keeps no empty tag
    profile->SetTag(QoroTagId(name), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CQoroProfile input, output, structure;
    MaybeSetTag(in, &input, "SHRP");
    MaybeSetTag(in, &input, "V2bP");
    MaybeSetTag(in, &output, "V2bP");
    const int32_t magnification = in.ConsumeIntegral<int32_t>();
    const int32_t resolution = in.ConsumeIntegral<int32_t>();
    const int16_t mode = in.ConsumeIntegralInRange<int16_t>(-1, 3);
    const int16_t level = in.ConsumeIntegral<int16_t>();
    const int32_t width = in.ConsumeIntegral<int32_t>();
    const int32_t height = in.ConsumeIntegral<int32_t>();
    try {
        AddSharpnessProfile(magnification, resolution, 0, &input, &output, mode, level, width,
                            height, &structure, 0);
        Require(structure.GetCount() <= 1);
    } catch (const CQoroException& e) {
        Require(e.GetSubCode() == -1);
        Require(structure.GetCount() == 0);
    }
    return 0;
}
