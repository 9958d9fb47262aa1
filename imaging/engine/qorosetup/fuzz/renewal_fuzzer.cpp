// Drives BuildRenewalCurves over a fuzzed "Renewal.dat" (any 272 bytes: NaN, infinities,
// percentages outside 0..100, any slope limit) and a fuzzed small scan (samples past 12 bits
// included), with a failed working block now and then: nothing may be read or written outside
// the tables, nothing may stay allocated, and a failed allocation must leave the tables and
// the matrix as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Scnrref/renewal_curves.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::uint8_t> file = in.ConsumeBytes<std::uint8_t>(kRenewalParamsBytes);
    file.resize(kRenewalParamsBytes, 0);
    const RenewalParams params = LoadRecord<RenewalParams>(
        std::span<const std::uint8_t, kRenewalParamsBytes>(file.data(), kRenewalParamsBytes));
    const std::int16_t width = in.ConsumeIntegralInRange<std::int16_t>(-2, 60);
    const std::int16_t height = in.ConsumeIntegralInRange<std::int16_t>(-2, 60);
    const int failAt = in.ConsumeIntegralInRange<int>(0, 8);
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width > 0 ? width : 0) *
                                      (height > 0 ? height : 0) * 3);
    for (std::uint16_t& v : pixels) v = in.ConsumeIntegral<std::uint16_t>();

    std::array<std::vector<std::uint16_t>, 3> tables;
    for (auto& t : tables) t.assign(kDensityCodes, 0xABCD);
    const std::array<std::uint16_t*, 3> out = {tables[0].data(), tables[1].data(),
                                               tables[2].data()};
    ColorMatrix matrix{};
    matrix.term[0][0] = -1.0;
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    BuildRenewalCurves({pixels.data(), width, height}, params, out, &matrix);
    const bool failed = failAt == 1 || failAt == 2;
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    if (failed) {
        Require(matrix.term[0][0] == -1.0);
        for (const auto& t : tables)
            for (std::uint16_t v : t) Require(v == 0xABCD);
    }
    return 0;
}
