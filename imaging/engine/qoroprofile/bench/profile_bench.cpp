// The profiles' stored form and the lookup-table cascades, in the same run as their yardsticks:
//   - export and import of a profile holding a 33 x 33 x 33 lookup table and three 4,096-entry
//     1D tables, against a memcpy of its stored bytes;
//   - the cascade of two 33^3 lookup tables and the general (second-order) cascade of a 33^3
//     table with a matrix, against the 35,937 grid colours run through the two conversions'
//     kernel operations one after the other.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ops/conv_color3d.h"
#include "kernel/ops/conv_color_mtx.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"

namespace {

using namespace qoro;
using Param = std::unique_ptr<CQoroProfileParam>;

constexpr int kGrid = 33;
constexpr int kPoints = kGrid * kGrid * kGrid;

// A 33^3 table over axes of `axisTop` (256 or 65535) whose colours are scaled grid colours.
Param Lut(const char* name, QoroImageType in, QoroImageType out, int axisTop, int valueTop) {
    std::vector<uint16_t> axis, values;
    // The nodes are axisTop / 32 apart: 0, 8, ... 256 for the 8-bit axes, whose last node lies one
    // past the largest byte, and 0, 2047, ... 65535 for the 16-bit ones.
    for (int i = 0; i < kGrid; ++i) axis.push_back(uint16_t(std::min(65535, axisTop * i / 32)));
    // The second channel mixes two axes, so the table is not just three separate curves: a = 32, b
    // = 0 at a valueTop of 4095 gives 4095 * 16 / 32 = 2047.
    for (int a = 0; a < kGrid; ++a)
        for (int b = 0; b < kGrid; ++b)
            for (int c = 0; c < kGrid; ++c)
                for (int v : {a, (b + a) / 2, c}) values.push_back(uint16_t(valueTop * v / 32));
    // Both qoro and the global namespace have a Table3D, so the name has to be qualified.
    const qoro::Table3D table{kGrid, axis.data(), kGrid,        axis.data(),
                              kGrid, axis.data(), values.data()};
    return Param(CreateTable3DParam(name, in, out, &table));
}

Param Curve4096(const char* name, int shift) {
    std::vector<uint16_t> curve(4096);
    // Identity moved up by shift and held at 4095: with a shift of 3, entries 4092 to 4095 all
    // give 4095. One curve serves all three channels.
    for (int i = 0; i < 4096; ++i) curve[size_t(i)] = uint16_t(std::min(4095, i + shift));
    const Table1D table{curve.data(), curve.data(), curve.data()};
    return Param(CreateTable1DParam(name, 0x124, 0x124, &table));
}

Param SecondOrderMatrix() {
    ColorMatrix matrix{};
    // Rows list eight to ten values and the rest are zero; the small ones after the fourth make
    // the matrix second-order. The memcpy needs term to hold its rows as ten doubles each.
    const double rows[3][10] = {{0.9, 0.05, 0.05, 1, 0.0001, 0, 0, 0.0002},
                                {0.05, 0.9, 0.05, -1, 0, 0.0001, 0, 0, 0.0002},
                                {0.05, 0.05, 0.9, 2, 0, 0, 0.0001, 0, 0, 0.0002}};
    std::memcpy(matrix.term, rows, sizeof rows);
    return Param(CreateMatrixParam("MATRIX", 0x120, 0x120, &matrix));
}

std::unique_ptr<CQoroProfile> BigProfile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Lut("LUT", 0x120, 0x124, 256, 4095));
    profile->Add(Curve4096("CURVE_R", 1));
    profile->Add(Curve4096("CURVE_G", 2));
    profile->Add(Curve4096("CURVE_B", 3));
    return profile;
}

std::vector<uint8_t> Stored(CQoroProfile& profile) {
    std::vector<uint8_t> bytes(profile.GetDataSize());
    uint32_t written = 0;
    profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    return bytes;
}

void BM_ProfileExport(benchmark::State& state) {
    auto profile = BigProfile();
    std::vector<uint8_t> bytes(profile->GetDataSize());
    for (auto _ : state) {
        uint32_t written = 0;
        // The size query is timed too, since an export needs it to size its buffer; the buffer
        // itself is allocated outside the loop.
        profile->GetDataSize();
        profile->ExportData(bytes.data(), uint32_t(bytes.size()), &written);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Export, import and the memcpy all report bytes per second over the same stored size, which
    // makes the three rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ProfileExport);

void BM_ProfileImport(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stored(*BigProfile());
    for (auto _ : state) {
        // Built and destroyed in each pass, so the time includes setting up and releasing the
        // profile.
        CQoroProfile profile;
        profile.ImportData(bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(profile.GetAt(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ProfileImport);

void BM_ProfileBytesMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stored(*BigProfile());
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so that the memcpy is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ProfileBytesMemcpy);

// The first table gives 16-bit colours; the second takes them on 16-bit axes to 12 bits.
void BM_Cascade3D3D(benchmark::State& state) {
    auto a = Lut("A", 0x120, 0x128, 256, 65535);
    auto b = Lut("B", 0x128, 0x124, 65535, 4095);
    for (auto _ : state) {
        // A fresh parameter each pass: Cascade folds into its object, so reusing it would pile
        // later folds on earlier ones.
        CQoroProfileParam folded;
        folded.Cascade(a.get());
        folded.Cascade(b.get());
        benchmark::DoNotOptimize(folded.GetData());
    }
}
BENCHMARK(BM_Cascade3D3D);

void BM_Cascade3DMatrixGeneral(benchmark::State& state) {
    auto a = Lut("A", 0x120, 0x120, 256, 255);
    auto b = SecondOrderMatrix();
    for (auto _ : state) {
        CQoroProfileParam folded;
        folded.Cascade(a.get());
        folded.Cascade(b.get());
        benchmark::DoNotOptimize(folded.GetData());
    }
}
BENCHMARK(BM_Cascade3DMatrixGeneral);

// The grid colours of the first table as a one-row image, as the two conversions see them.
std::vector<uint8_t> GridImage8() {
    std::vector<uint8_t> image;
    // Node 32 would be 256, which does not fit a byte, so it becomes 255; the other nodes fall
    // exactly on those of the 8-bit axis. The image holds 35,937 * 3 = 107,811 bytes.
    for (int a = 0; a < kGrid; ++a)
        for (int b = 0; b < kGrid; ++b)
            for (int c = 0; c < kGrid; ++c)
                for (int v : {a, b, c}) image.push_back(uint8_t(std::min(255, v * 8)));
    return image;
}

::Table3D KernelGrid(const CQoroProfileParam& p) {
    // Only the sizes and pointers are passed over, not the table entries, so p has to outlive the
    // result.
    const qoro::Table3D& t = *p.GetTable3D();
    return {t.N1, t.axis1, t.N2, t.axis2, t.N3, t.axis3, t.values};
}

void BM_GridThrough3DThen3D(benchmark::State& state) {
    auto a = Lut("A", 0x120, 0x128, 256, 65535);
    auto b = Lut("B", 0x128, 0x124, 65535, 4095);
    const ::Table3D ga = KernelGrid(*a), gb = KernelGrid(*b);
    const std::vector<uint8_t> image = GridImage8();
    // Samples are 16 bits wide between and after the two steps; the buffers are allocated once, so
    // the loop times the conversions alone.
    std::vector<uint16_t> middle(size_t(kPoints) * 3), out(size_t(kPoints) * 3);
    for (auto _ : state) {
        ApplyConvColor3D(image.data(), middle.data(), kPoints, 1, 0x120, 0x128, &ga);
        ApplyConvColor3D(middle.data(), out.data(), kPoints, 1, 0x128, 0x124, &gb);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GridThrough3DThen3D);

void BM_GridThrough3DThenMatrix(benchmark::State& state) {
    auto a = Lut("A", 0x120, 0x120, 256, 255);
    auto b = SecondOrderMatrix();
    const ::Table3D ga = KernelGrid(*a);
    ConvColorMtxParam matrix{};
    // The kernel has its own parameter struct; the copy relies on both laying out term alike.
    std::memcpy(matrix.term, b->GetMatrix()->term, sizeof matrix.term);
    const std::vector<uint8_t> image = GridImage8();
    std::vector<uint8_t> middle(image.size()), out(image.size());
    for (auto _ : state) {
        ApplyConvColor3D(image.data(), middle.data(), kPoints, 1, 0x120, 0x120, &ga);
        RunConvColorMtx(middle.data(), out.data(), kPoints, 1, 0x120, 0x120, &matrix);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GridThrough3DThenMatrix);

}  // namespace

// Defines main, so it stays outside the unnamed namespace.
BENCHMARK_MAIN();
