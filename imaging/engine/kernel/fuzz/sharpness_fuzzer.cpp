// Drives the sharpening families with fuzzed curves, masks, gain factors, parameter records and
// pictures: the unsharp-mask table builder and state on 8- to 14-bit images, the double unsharp
// mask from a whole 12,816-byte record, and both film operations from whole records on a
// 16 x 16 scan. Every call must end in a result code, never in a read or write outside its
// buffers, an undefined operation or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/loops/image_type.h"
#include "kernel/ops/film_sharpness.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/yusm.h"
#include "kernel/ops/yusm_double.h"

namespace {

// Reads the input front to back; past its end every value is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    void Bytes(void* out, size_t n) {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i) o[i] = Byte();
    }
    template <typename T>
    T Value() {
        T v;
        Bytes(&v, sizeof v);
        return v;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void FuzzYUsm(Input& in) {
    static const QoroImageType kWords[] = {0x120, 0x1200220, 0x320, 0x000, 0x1030, 0x1130,
                                           0x122, 0x124,     0x326, 0x001, 0x128,  0x420};
    const QoroImageType type = kWords[in.Byte() % (sizeof kWords / sizeof kWords[0])];
    // Curves of up to 8 points from fuzzed doubles; many are refused, some are built.
    const int levelCount = in.Byte() % 9, gainCount = in.Byte() % 9;
    std::vector<YUsmCurvePoint> level(levelCount + 1), gain(gainCount + 1);
    in.Bytes(level.data(), sizeof(YUsmCurvePoint) * levelCount);
    in.Bytes(gain.data(), sizeof(YUsmCurvePoint) * gainCount);
    auto levelTable = std::make_unique<int16_t[]>(1024);
    auto gainTable = std::make_unique<int16_t[]>(2048);
    MakeYUsmTables(type, levelCount, level.data(), gainCount, gain.data(), levelTable.get(),
                   gainTable.get());
    const int maskSize = in.Byte() % 70;
    std::vector<int32_t> mask(maskSize + 1);
    for (auto& c : mask) c = static_cast<int8_t>(in.Byte()) * 2;
    YUsmState* state = nullptr;
    if (CreateYUsm(type, maskSize, mask.data(), in.Value<float>(), levelTable.get(),
                   gainTable.get(), &state) != 0)
        return;
    const int w = in.Byte() % 24, h = in.Byte() % 24;
    ImageTypeInfo info;
    DecodeImageType(type, &info);
    std::vector<uint8_t> img(
        static_cast<size_t>(CalcRowBytes(w, info.channels, info.bits, info.alignBytes)) * h + 1);
    for (auto& b : img) b = in.Byte();
    ExecuteYUsm(img.data(), img.data(), w, h, type, state);
    DeleteYUsm(&state);
}

void FuzzYUsmDouble(Input& in) {
    auto record = std::make_unique<YUsmDoubleParamRecord>();
    in.Bytes(record.get(), sizeof *record);
    // Mostly sizes the masks can have, so that execution is reached.
    record->maskLSize = record->maskLSize & 0x1F;
    record->maskMLSize = record->maskMLSize & 0x1F;
    const QoroImageType type = in.Byte() & 1 ? 0x320 : 0x120;
    YUsmDoubleBlock* block = nullptr;
    if (CreateYUsmDouble(type, record->maskLSize, record->maskL, record->maskMLSize, record->maskML,
                         record->midPower, record->midLevel, record->midGain, record->highPower,
                         record->highLevel, record->highGain, &block) != 0)
        return;
    const int w = in.Byte() % 40, h = in.Byte() % 40;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 + 1);
    for (auto& b : img) b = in.Byte();
    const bool whole = in.Byte() & 1;
    if (ExecuteYUsmDouble(img.data(), img.data(), w, h, type, block) == 0)
        RunYUsmDoublePath(img.data(), img.data(), w, h, type, *block, whole);
    DeleteKernelParam(reinterpret_cast<void**>(&block));
}

void FuzzFilm(Input& in, bool yMix) {
    constexpr int kSide = 16;
    std::vector<uint16_t> src(kSide * kSide * 3), dst(src.size());
    in.Bytes(src.data(), src.size() * 2);
    const QoroImageType type = in.Byte() < 240 ? 0x122 : in.Value<uint32_t>();
    if (yMix) {
        auto p = std::make_unique<FilmYMixAcutrixParam>();
        in.Bytes(p.get(), sizeof *p);
        ExecuteFilmYMixAcutrix(src.data(), dst.data(), kSide, kSide, type, p.get());
    } else {
        auto p = std::make_unique<FilmAcutrixParam>();
        in.Bytes(p.get(), sizeof *p);
        ExecuteFilmAcutrix(src.data(), dst.data(), kSide, kSide, type, p.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.Byte() % 4) {
        case 0:
            FuzzYUsm(in);
            break;
        case 1:
            FuzzYUsmDouble(in);
            break;
        case 2:
            FuzzFilm(in, false);
            break;
        default:
            FuzzFilm(in, true);
            break;
    }
    return 0;
}
