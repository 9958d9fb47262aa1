// Drives the 3D lookup-table family with fuzzed grids (counts, positions, values, missing
// arrays), type words and small images, through every variant (8-bit and deep input, three- and
// four-channel output), the one-shot entry and the cascade of two fuzzed tables. Buffers are
// sized exactly as each call's contract asks: every call must end in a result code, never in a
// read or write outside its buffers, an undefined operation or a leak.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/loops/conv_color3d_variants.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/loops/image_type.h"
#include "kernel/ops/conv_color3d.h"
#include "kernel/ops/kernel_memory.h"

namespace {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t Half() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
    uint32_t Word() { return static_cast<uint32_t>(Half()) << 16 | Half(); }
    // Mostly words the family accepts, sometimes any word.
    QoroImageType InType() {
        static const QoroImageType kWords[] = {0x120, 0x220, 0x320, 0x1200220, 0x121, 0x124,
                                               0x128, 0x224, 0x328, 0x129,     0x1230};
        const uint8_t pick = Byte();
        if (pick >= 0xF0) return Word();
        return kWords[pick % (sizeof kWords / sizeof kWords[0])] | (Byte() & 3u) << 20;
    }
    QoroImageType OutType() {
        static const QoroImageType kWords[] = {0x120, 0x124, 0x121, 0x1230, 0x1234, 0x1231,
                                               0x128, 0x000, 0x004, 0x1030, 0x1235};
        const uint8_t pick = Byte();
        if (pick >= 0xF0) return Word();
        return kWords[pick % (sizeof kWords / sizeof kWords[0])] | (Byte() & 3u) << 20;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A fuzzed grid with arrays as long as its counts say (four values a point, enough for either
// output), positions mostly rising within the code range.
struct FuzzTable {
    std::array<std::vector<uint16_t>, 3> pos;
    std::vector<uint16_t> values;
    Table3D table{};

    FuzzTable(Input& in, int inBits) {
        int32_t counts[3];
        for (int axis = 0; axis < 3; ++axis) {
            const uint8_t b = in.Byte();
            counts[axis] = b >= 0xF8 ? 127 + (b & 7) : (b >= 0xF4 ? -1 : b % 7);
            const size_t n = counts[axis] > 0 ? static_cast<size_t>(counts[axis]) : 0;
            const uint32_t codes = 1u << inBits;
            const bool rising = in.Byte() & 1;
            uint32_t p = in.Byte() % 4;
            for (size_t i = 0; i < n; ++i) {
                if (rising) {
                    pos[axis].push_back(static_cast<uint16_t>(p > 65535 ? 65535 : p));
                    p += 1 + in.Half() % (codes / 4 + 1);
                } else {
                    pos[axis].push_back(in.Half());
                }
            }
        }
        size_t points = 1;
        for (int32_t c : counts) points *= c > 0 ? static_cast<size_t>(c) : 0;
        values.resize(points * 4);
        const uint16_t mask = (in.Byte() & 1) ? 0x1FFF : 0xFFFF;
        for (auto& v : values) v = in.Half() & mask;
        const uint8_t missing = in.Byte();
        table = {counts[0],
                 (missing & 1) ? nullptr : pos[0].data(),
                 counts[1],
                 (missing & 2) ? nullptr : pos[1].data(),
                 counts[2],
                 (missing & 4) ? nullptr : pos[2].data(),
                 (missing & 8) ? nullptr : values.data()};
        // Null where an array has no element, as a caller's empty array would be.
        if (pos[0].empty()) table.axisPos1 = nullptr;
        if (pos[1].empty()) table.axisPos2 = nullptr;
        if (pos[2].empty()) table.axisPos3 = nullptr;
        if (values.empty()) table.gridValues = nullptr;
    }
};

int InputBits(QoroImageType type) {
    int bits = 8;
    GetTypeDepth(type, &bits);
    return bits > 16 ? 16 : bits;
}

// An image buffer as the conversion reads or writes it, or a small one where the types make it
// refuse before touching pixels.
std::vector<uint8_t> Buffer(uint32_t w, uint32_t h, QoroImageType type, int alignBytes, Input& in) {
    ImageTypeInfo t;
    if (w == 0 || h == 0 || DecodeImageType(type, &t) != 0 || t.bits > 16)
        return std::vector<uint8_t>(16, 0);
    std::vector<uint8_t> b(
        static_cast<size_t>(CalcRowBytes(static_cast<int>(w), t.channels, t.bits, alignBytes)) * h);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(in.Byte() ^ (i * 29));
    return b;
}

int Align(QoroImageType type) {
    int a = 1;
    GetTypeAlign(type, &a);
    return a;
}

void FuzzConvert(Input& in) {
    const QoroImageType inType = in.InType();
    const QoroImageType outType = in.OutType();
    const uint32_t w = in.Byte() % 41, h = in.Byte() % 4;
    const uint8_t mode = in.Byte();
    FuzzTable t(in, InputBits(inType));
    auto src = Buffer(w, h, inType, Align(inType), in);
    auto dst = Buffer(w, h, outType, Align(inType), in);
    SetKernelPlainLoopsOnly(mode & 1);
    const long live = KernelLiveAllocations();
    if (mode & 2) {
        // In place where the contract allows it: an output pixel no wider than the input pixel.
        ImageTypeInfo ti, to;
        const bool inPlace = (mode & 4) && DecodeImageType(inType, &ti) == 0 &&
                             DecodeImageType(outType, &to) == 0 &&
                             to.channels * BytesPerSample(to.bits) <= 3 * BytesPerSample(ti.bits);
        ApplyConvColor3D(src.data(), inPlace ? src.data() : dst.data(), w, h, inType, outType,
                         &t.table);
    } else {
        ConvColor3DState* state = nullptr;
        if (CreateConvColor3D(inType, outType, &t.table, &state) == 0) {
            // Sometimes with the other types, which must be refused before any pixel.
            const QoroImageType useIn = (mode & 8) ? in.InType() : inType;
            const QoroImageType useOut = (mode & 16) ? in.OutType() : outType;
            ExecuteConvColor3D(src.data(), dst.data(), w, h, useIn, useOut, state);
        } else if (state) {
            __builtin_trap();  // a failed creation leaves the holder empty
        }
        FreeConvColor3DData(&state);
    }
    SetKernelPlainLoopsOnly(false);
    if (KernelLiveAllocations() != live) __builtin_trap();
}

void FuzzCascade(Input& in) {
    FuzzTable table(in, 16);
    FuzzTable through(in, 16);
    // The grid is read as three values a point.
    if (table.table.gridValues) table.values.resize(table.values.size() / 4 * 3);
    if (table.values.empty()) table.table.gridValues = nullptr;
    const auto before = table.values;
    const int rc = CascadeConvColor3D(&table.table, &through.table);
    if (rc != 0 && table.values != before) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    if (in.Byte() % 4 == 0)
        FuzzCascade(in);
    else
        FuzzConvert(in);
    return 0;
}
