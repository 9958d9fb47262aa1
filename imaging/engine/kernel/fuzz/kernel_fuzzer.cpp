// Drives the geometry families of the kernel with fuzzed sizes, crops, type words, tables,
// tap/stretch pairs, angles and centres on small buffers sized exactly as each call's contract
// asks: every call must end in a result code, never in a read or write outside its buffers, an
// undefined operation or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/loops/image_type.h"
#include "kernel/ops/free_trimming.h"
#include "kernel/ops/resize.h"
#include "kernel/ops/rotate.h"

namespace {

// Reads the input front to back; past its end every value is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    float Float() {
        uint32_t bits = Word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A small signed size: mostly 0..63, sometimes negative.
    int Size() { return static_cast<int8_t>(Byte()) % 64; }
    // A type word: mostly one the kernel accepts, sometimes any word.
    QoroImageType Type() {
        static const QoroImageType kWords[] = {0x120,    0x1200220, 0x320,     0x128, 0x124, 0x00,
                                               0x200000, 0x1030,    0x1200138, 0x010, 0x109};
        uint8_t pick = Byte();
        if (pick >= 0xF0) return Word();
        return kWords[pick % (sizeof kWords / sizeof kWords[0])] | (Byte() & 3u) << 20;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A buffer of an image's rows, or a small one when the sizes or the word say that the call
// refuses the image before it reads.
std::vector<uint8_t> Buffer(int w, int h, QoroImageType type, uint8_t fill) {
    ImageTypeInfo t;
    if (w <= 0 || h <= 0 || DecodeImageType(type, &t) != 0 || t.bits > 16)
        return std::vector<uint8_t>(16, fill);
    return std::vector<uint8_t>(
        static_cast<size_t>(CalcRowBytes(w, t.channels, t.bits, t.alignBytes)) * h, fill);
}

void FuzzResize(Input& in) {
    const int srcW = in.Size(), srcH = in.Size(), dstW = in.Size(), dstH = in.Size();
    const int cropX = in.Size(), cropY = in.Size(), cropW = in.Size(), cropH = in.Size();
    const QoroImageType type = in.Type();
    const uint8_t mode = in.Byte();
    // A crop must lie inside the source for the buffer sizes to hold; the kernel checks that.
    auto src = Buffer(srcW, srcH, type, 0x5C);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + in.Byte());
    auto dst = Buffer(dstW, dstH, type, 0);
    auto table = std::make_unique<ResizeKernelTable>();
    if (mode & 1)
        CreateBsplineTable(in.Float(), table.get());
    else
        CreateCubicTable(-0.75f, table.get());
    const float stretch = (mode & 2) ? in.Float() : 1.0f + (in.Byte() % 8) * 0.25f;
    const int taps = in.Byte() % 40;
    switch (mode >> 2 & 3) {
        case 0:
            ExecuteResize(src.data(), srcW, srcH, dst.data(), dstW, dstH, type, cropX, cropY, cropW,
                          cropH);
            break;
        case 1:
            ExecuteResizeTable(src.data(), srcW, srcH, dst.data(), dstW, dstH, type, cropX, cropY,
                               cropW, cropH, table.get(), stretch, taps);
            break;
        case 2:
            ExecuteResizeReduce(src.data(), srcW, srcH, dst.data(), dstW, dstH, type, cropX, cropY,
                                cropW, cropH, table.get());
            break;
        default: {
            ResizeBandState* state = nullptr;
            int maxRows = 0;
            int rc = (mode & 16) ? CreateResizeBandTable(srcW, srcH, dstW, dstH, type, cropX, cropY,
                                                         cropW, cropH, table.get(), stretch, taps,
                                                         &state, &maxRows)
                                 : CreateResizeBand(srcW, srcH, dstW, dstH, type, cropX, cropY,
                                                    cropW, cropH, &state, &maxRows);
            if (rc == 0) {
                ImageTypeInfo t;
                DecodeImageType(type, &t);
                const size_t srcStride = CalcRowBytes(srcW, t.channels, t.bits, t.alignBytes);
                std::vector<uint8_t> rows(
                    static_cast<size_t>(CalcRowBytes(dstW, t.channels, t.bits, t.alignBytes)) *
                    maxRows);
                for (int r = 0; r < srcH + 2; ++r) {
                    int n = 0;
                    ExecuteResizeBand(&src[srcStride * (r < srcH ? r : srcH - 1)], rows.data(), &n,
                                      state);
                    if (n > maxRows) __builtin_trap();
                }
            }
            DeleteResizeBand(&state);
        }
    }
}

void FuzzRotate(Input& in) {
    const int w = in.Size(), h = in.Size();
    const QoroImageType type = in.Type();
    const int code = static_cast<int8_t>(in.Byte()) % 10;
    auto src = Buffer(w, h, type, 0x77);
    const bool exchange = code & 1;
    auto dst = Buffer(exchange ? h : w, exchange ? w : h, type, 0);
    ExecuteRotate(src.data(), (in.Byte() & 1) && code == 0 ? src.data() : dst.data(), w, h, type,
                  code);
}

void FuzzFreeTrimming(Input& in) {
    const uint32_t srcW = in.Byte() % 70, srcH = in.Byte() % 70;
    const uint32_t dstW = in.Byte() % 70, dstH = in.Byte() % 70;
    const uint32_t regionW = in.Byte() % 200, regionH = in.Byte() % 200;
    const uint32_t centreX = in.Byte() & 0x80 ? in.Word() % 20000 : in.Byte();
    const uint32_t centreY = in.Byte() & 0x80 ? in.Word() % 20000 : in.Byte();
    const QoroImageType type = in.Type();
    const int angle = static_cast<int>(in.Word());
    const int bilinear = in.Byte() & 1;
    const uint16_t background[4] = {static_cast<uint16_t>(in.Word()), 0, 65535, 4096};
    auto src = Buffer(static_cast<int>(srcW), static_cast<int>(srcH), type, 0xA1);
    auto dst = Buffer(static_cast<int>(dstW), static_cast<int>(dstH), type, 0);
    ExecuteFreeTrimming(src.data(), srcW, srcH, dst.data(), dstW, dstH, regionW, regionH, centreX,
                        centreY, type, angle, bilinear, background);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.Byte() % 3) {
        case 0:
            FuzzResize(in);
            break;
        case 1:
            FuzzRotate(in);
            break;
        default:
            FuzzFreeTrimming(in);
            break;
    }
    return 0;
}
