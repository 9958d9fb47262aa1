// The Tagforge build's sharpness routine over a fuzzed output "SHRP" tag, magnification,
// sharpness mode, level and auto flag: every run appends one unsharp-mask parameter or none, or
// raises an engine error with nothing appended; nothing may read outside the tag or hit an
// undefined operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Controller/setup_sharpness.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

// Mostly whole tables (the header's count set to fit) so that the lookups and the curve tables
// are reached, sometimes bytes as they come.
std::vector<uint8_t> SharpnessTag(FuzzedDataProvider& in) {
    if (in.ConsumeBool())
        return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 30000));
    const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    std::vector<uint8_t> bytes(8 + size_t{kSharpnessEntryBytes} * count, 0);
    const std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(bytes.size());
    std::copy(fill.begin(), fill.end(), bytes.begin());
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(count >> (8 * i));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CQoroProfile output, structure;
    const std::vector<uint8_t> tag = SharpnessTag(in);
    if (!tag.empty()) output.SetTag(QoroTagId("SHRP"), tag.data(), uint32_t(tag.size()));
    const int32_t magnification = in.ConsumeIntegral<int32_t>();
    const int16_t mode = in.ConsumeIntegralInRange<int16_t>(-1, 3);
    const int16_t level = in.ConsumeIntegral<int16_t>();
    const uint8_t autoFlag = in.ConsumeIntegral<uint8_t>();
    try {
        AddSharpnessProfile(magnification, nullptr, &output, mode, level, &structure, autoFlag);
        Require(structure.GetCount() <= 1);
        if (structure.GetCount() == 1) Require(structure.GetAt(0)->IsNop() == (autoFlag == 0));
    } catch (const CQoroException&) {
        Require(structure.GetCount() == 0);
    }
    return 0;
}
