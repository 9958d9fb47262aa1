// Drives the resampler in both forms with fuzzed type words, filter kinds, small sizes, row
// factors and scales (NaN and infinities included), on buffers sized as CalcResizeOutput says,
// reusing one context across calls of both forms and failing an allocation now and then: every
// call must end in a result code, never in a read or write outside its buffers, an undefined
// operation or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "kernel/resample/resizer.h"

namespace {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // Mostly an ordinary scale, sometimes any bit pattern (NaN, infinities, denormals).
    double Scale() {
        const uint8_t pick = Byte();
        if (pick < 200) return (pick + 1) / 100.0;
        if (pick < 210) return std::numeric_limits<double>::quiet_NaN();
        if (pick < 220)
            return pick & 1 ? std::numeric_limits<double>::infinity()
                            : -std::numeric_limits<double>::infinity();
        uint64_t bits = uint64_t{Word()} << 32 | Word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    QoroImageType Type() {
        static const QoroImageType kWords[] = {0x000, 0x120, 0x128, 0x1030,  0x1038,
                                               0x004, 0x010, 0x009, 0x10120, 0x1000120};
        const uint8_t pick = Byte();
        if (pick >= 0xF0) return Word();
        return kWords[pick % (sizeof kWords / sizeof kWords[0])] | (Byte() % 3u) << 20;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

std::vector<uint8_t> SourceFor(uint32_t w, uint32_t h, QoroImageType type, uint8_t fill) {
    uint16_t channels, bits, alignment;
    uint32_t layout, sequence, rowOrder;
    if (irisweep::SplitImageType(type, &channels, &bits, &layout, &sequence, &alignment,
                                 &rowOrder) != 0)
        return std::vector<uint8_t>(16, fill);
    std::vector<uint8_t> src(size_t{irisweep::CalcLineBytes(w, channels, bits, alignment)} * h + 1,
                             fill);
    // Deep samples within their depth, or above it, as a careless caller might leave them.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(fill + i * 37);
    return src;
}

template <typename Scale>
void Resize(Input& in, irisweep::ResizerContext* ctx, const std::vector<uint8_t>& src,
            uint32_t srcW, uint32_t srcH, Scale scale) {
    uint32_t outW = 0, line = 0, outH = 0;
    if (irisweep::CalcResizeOutput(srcW, srcH, scale, &outW, &line, &outH, ctx) != 0) return;
    if (outH > 200 || size_t{line} * outH > (1u << 20)) return;
    std::vector<uint8_t> dst(size_t{line} * outH + 1);
    KernelFailAllocationAfter(in.Byte() % 16 == 0 ? 1 + in.Byte() % 10 : 0);
    uint32_t written = 0;
    irisweep::ResizeByScale(src.data(), srcW, srcH, scale, dst.data(), &written, ctx);
    KernelFailAllocationAfter(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const QoroImageType type = in.Type();
    const irisweep::ResizerParams params{static_cast<int8_t>(in.Byte()) % 18, in.Byte() % 90,
                                         in.Scale()};
    irisweep::ResizerContext* ctx = nullptr;
    if (irisweep::CreateResizer(type, &params, &ctx) != 0) return 0;
    for (int call = 0; call < 3; ++call) {
        const uint32_t srcW = in.Byte() % 70, srcH = in.Byte() % 70;
        const std::vector<uint8_t> src = SourceFor(srcW, srcH, type, in.Byte());
        const double scale = in.Scale();
        if (in.Byte() & 1)
            Resize(in, ctx, src, srcW, srcH, scale);
        else
            Resize(in, ctx, src, srcW, srcH, static_cast<float>(scale));
    }
    irisweep::DeleteResizer(&ctx);
    return 0;
}
