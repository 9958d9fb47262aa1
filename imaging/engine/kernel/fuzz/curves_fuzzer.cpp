// Drives the 1D, coefficient and matrix colour conversions with fuzzed type words, sizes, caller
// tables, coefficients, matrix terms (NaN and infinities included), samples above the declared
// depth, conversions in place and failed allocations, on buffers sized exactly as each call's
// contract asks: every call must end in a result code, never in a read or write outside its
// buffers, an undefined operation or a leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/loops/conv_rows.h"
#include "kernel/ops/conv_color_1d.h"
#include "kernel/ops/conv_color_mtx.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// Mostly a word both families accept, sometimes any word.
QoroImageType PickType(FuzzedDataProvider& in) {
    static const QoroImageType kWords[] = {0x120, 0x1200220, 0x320,   0x128, 0x124,  0x221,
                                           0x127, 0x12C,     0x10120, 0x100, 0x1020, 0x129};
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<std::uint32_t>();
    return kWords[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kWords / sizeof kWords[0] - 1)] |
           in.ConsumeIntegralInRange<std::uint32_t>(0, 2) << 20 |
           (in.ConsumeBool() ? 0x1000000u : 0u);
}

int DepthOf(QoroImageType type) {
    int bits = 8;
    GetTypeDepth(type, &bits);
    return bits;
}

int AlignOf(QoroImageType type) {
    int align = 1;
    GetTypeAlign(type, &align);
    return align;
}

// The bytes a conversion of width x height pixels reads or writes at this depth, or a small
// block when the types are refused before any pixel is touched.
std::size_t ImageBytes(bool accepted, std::uint32_t w, std::uint32_t h, int bits, int align) {
    return accepted ? ConvRowBytes(w, 3, bits, align) * h + 1 : 16;
}

double AnyDouble(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 1:
            return 0.0;
        default:
            return in.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int family = in.ConsumeIntegralInRange<int>(0, 2);
    const QoroImageType inType = PickType(in);
    const QoroImageType outType = in.ConsumeIntegralInRange<int>(0, 3) ? PickType(in) : inType;
    // Usually the prepared pair, sometimes another one.
    const bool sameTypes = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    const QoroImageType runIn = sameTypes ? inType : PickType(in);
    const QoroImageType runOut = sameTypes ? outType : PickType(in);
    const std::uint32_t w = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    const std::uint32_t h = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    const bool inPlace = in.ConsumeBool();
    const int failAt = in.ConsumeIntegralInRange<int>(0, 5);

    const bool accepted = family == 2 ? CheckConvColorMtxTypes(runIn, runOut) == 0
                                      : CheckConvColor1DTypes(runIn, runOut) == 0;
    const int inBits = DepthOf(runIn), outBits = DepthOf(runOut), align = AlignOf(runIn);
    std::vector<std::uint8_t> src(ImageBytes(accepted, w, h, inBits, align));
    for (auto& b : src) b = in.ConsumeIntegral<std::uint8_t>();
    std::vector<std::uint8_t> dst(ImageBytes(accepted, w, h, outBits, align));
    const bool canInPlace = inPlace && (inBits > 8) == (outBits > 8) && src.size() >= dst.size();
    void* out = canInPlace ? static_cast<void*>(src.data()) : dst.data();

    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    if (family == 2) {
        ConvColorMtxParam m{};
        for (auto& row : m.term)
            for (double& t : row) t = in.ConsumeBool() ? AnyDouble(in) : 0.0;
        m.cols = in.ConsumeIntegral<std::int32_t>();
        ConvColorMtxState* state = nullptr;
        if (CreateConvColorMtx(inType, outType, &m, &state) == 0)
            ExecuteConvColorMtx(src.data(), out, w, h, runIn, runOut, state);
        DeleteConvColorMtx(&state);
    } else {
        ConvColor1DTable* table = nullptr;
        int rc;
        if (family == 0) {
            // Tables of 2^inDepth entries for the prepared input type (at most 2^16).
            const std::size_t entries = std::size_t{1}
                                        << (DepthOf(inType) <= 16 ? DepthOf(inType) : 16);
            std::vector<std::uint16_t> curves[3];
            const std::uint16_t* tables[3];
            for (int k = 0; k < 3; ++k) {
                curves[k].resize(entries);
                const std::uint16_t base = in.ConsumeIntegral<std::uint16_t>();
                const std::uint16_t step = in.ConsumeIntegral<std::uint16_t>();
                for (std::size_t j = 0; j < entries; ++j)
                    curves[k][j] = static_cast<std::uint16_t>(base + step * j);
                tables[k] = in.ConsumeIntegralInRange<int>(0, 31) ? curves[k].data() : nullptr;
            }
            if (in.ConsumeBool() && sameTypes) {
                ApplyConvColor1D(src.data(), out, w, h, inType, outType, tables);
                rc = 1;
            } else {
                rc = CreateConvColor1D(inType, outType, tables, &table);
            }
        } else {
            ConvColorCoefParam coefs{};
            for (auto& row : coefs.coef)
                for (double& c : row) c = AnyDouble(in);
            rc = CreateConvColorCoef(inType, outType, &coefs, &table);
        }
        if (rc == 0) {
            if (family == 0)
                ExecuteConvColor1D(src.data(), out, w, h, runIn, runOut, table);
            else
                ExecuteConvColorCoef(src.data(), out, w, h, runIn, runOut, table);
        }
        DeleteConvColor1D(&table);
    }
    KernelFailAllocationAfter(0);
    if (KernelLiveAllocations() != live) __builtin_trap();
    return 0;
}
