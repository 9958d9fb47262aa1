/*
 * Drives the 3D table conversion through its creation, execution, release, one-shot and cascade
 * calls, and checks return codes and output samples. Test grids are built as owned vectors and
 * lent to the kernel as tables of raw pointers. Most pixel tests run one path: a grid and a source
 * image go through Convert, and the result is compared with a slow eight-corner interpolation
 * written here, or with a second run under another loop setting. The switch for plain loops is
 * shared state, so whoever sets it turns it off again. The failure tests also compare the
 * allocation count and the untouched output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/loops/conv_color3d_variants.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color3d.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel_test_support.h"

namespace {

// ---- grids --------------------------------------------------------------------------------

struct Grid {
    // Positions of each axis in table order. The point count of an axis is the length of its
    // vector, so the positions must be filled in before resize() or any index is computed.
    std::array<std::vector<std::uint16_t>, 3> pos;
    std::vector<std::uint16_t> values;
    // Set this before resize(), because both the size of the value array and the step between grid
    // points are taken from it.
    int m = 3;  // values a grid point

    int count(int axis) const { return static_cast<int>(pos[axis].size()); }
    // The last axis varies fastest. With counts 3, 4, 5 the point (1, 2, 3) is (1 x 4 + 2) x 5 + 3
    // = 33, and with three values a point its first component sits at values[99].
    std::size_t point(int i, int j, int k) const {
        return (static_cast<std::size_t>(i) * count(1) + j) * count(2) + k;
    }
    std::uint16_t& at(int i, int j, int k, int c) { return values[point(i, j, k) * m + c]; }
    int at(int i, int j, int k, int c) const { return values[point(i, j, k) * m + c]; }
    // Drops all earlier values and leaves every component 0, so a test has to write only the
    // points it cares about.
    void resize() {
        values.assign(static_cast<std::size_t>(count(0)) * count(1) * count(2) * m, 0);
    }
    // The returned table borrows the vectors' storage: the grid must outlive it, and no position
    // or value vector may be reallocated while it is in use. Writes made through the table land in
    // this grid, which is how the cascade tests read their result.
    Table3D table() {
        return {count(0), pos[0].data(), count(1),     pos[1].data(),
                count(2), pos[2].data(), values.data()};
    }
};

// Two points an axis at 0 and 2^inBits - 1; corner (a, b, c) holds (max a, max b, max c) and,
// for four values, max (1 - a) as the fourth.
Grid IdentityGrid(int inBits, int outBits, int m = 3) {
    // With a value of outMax x i the corner weights of the first axis add up to its fraction
    // alone, so each output depends on one input sample only and the table acts as a rescaling
    // from the input depth to the output depth.
    Grid g;
    g.m = m;
    const std::uint16_t top = static_cast<std::uint16_t>((1 << inBits) - 1);
    for (auto& p : g.pos) p = {0, top};
    g.resize();
    const int outMax = (1 << outBits) - 1;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                g.at(i, j, k, 0) = static_cast<std::uint16_t>(outMax * i);
                g.at(i, j, k, 1) = static_cast<std::uint16_t>(outMax * j);
                g.at(i, j, k, 2) = static_cast<std::uint16_t>(outMax * k);
                if (m == 4) g.at(i, j, k, 3) = static_cast<std::uint16_t>(outMax * (1 - i));
            }
    return g;
}

// Unevenly spaced positions from 0 (or a little above) to a last position that may lie at
// 2^inBits; optionally one empty cell (two equal positions). Values 0..valueMax.
Grid RandomGrid(std::mt19937& rng, std::array<int, 3> counts, int inBits, int valueMax, int m,
                bool emptyCell) {
    // The caller's generator is advanced, so the grid depends on the seed and on everything drawn
    // before it. Reordering calls in a test changes its data but keeps it repeatable.
    Grid g;
    g.m = m;
    const int codes = 1 << inBits;
    for (int axis = 0; axis < 3; ++axis) {
        const int n = counts[axis];
        // The first position is 0, 1 or 2 steps of codes / 64, which for 8 bits means 0, 4 or 8. A
        // non-zero start gives codes below the first position something to hit.
        const int first = static_cast<int>(rng() % 3) * (codes / 64);
        // A position of 2^inBits fits the 16-bit positions only below 16 bits.
        const int top = std::min(codes, 65535);
        // Half of the time the axis ends at the top value; otherwise it ends within the last
        // sixteenth of the range, for 8 bits at 240 to 255, so that some codes can lie beyond the
        // grid.
        const int last = rng() % 2 ? top : codes - 1 - static_cast<int>(rng() % (codes / 16));
        // The set drops repeated draws and sorts the rest, so the loop runs until n - 2 different
        // positions lie strictly between first and last. It ends only if that many fit; at 8 bits
        // there are at least 240 - 8 - 1 = 231 free places.
        std::set<int> interior;
        while (static_cast<int>(interior.size()) < n - 2)
            interior.insert(first + 1 + static_cast<int>(rng() % (last - first - 1)));
        std::vector<int> p = {first};
        p.insert(p.end(), interior.begin(), interior.end());
        p.push_back(last);
        // Four points are needed so that both p[1] and p[2] are interior. With three, p[2] is the
        // last position and the overwrite would shorten the axis instead of emptying a cell.
        if (emptyCell && n >= 4) p[2] = p[1];
        for (int v : p) g.pos[axis].push_back(static_cast<std::uint16_t>(v));
    }
    g.resize();
    // valueMax itself can be drawn, and a valueMax of 0 gives a grid of zeros whose positions
    // alone are of use.
    for (auto& v : g.values) v = static_cast<std::uint16_t>(rng() % (valueMax + 1));
    return g;
}

// ---- the oracle ---------------------------------------------------------------------------

// Cell and fraction of a code on an axis of non-falling positions.
std::pair<int, int> Locate(const std::vector<std::uint16_t>& pos, int code) {
    const int n = static_cast<int>(pos.size());
    // Codes below the grid take the values of the first point: fraction 0 puts the full weight on
    // the near side of cell 0.
    if (code < pos[0]) return {0, 0};
    // There is no cell to the right of the last point, so the last cell is used with the full
    // fraction 4096. This test also guarantees that the loop below stops before the end of the
    // vector.
    if (code >= pos[n - 1]) return {n - 2, 4096};
    // Stepping over every position not above the code skips empty cells and gives a code on an
    // interior position the cell to its right with fraction 0. Afterwards pos[j] <= code < pos[j +
    // 1], so the divisor is never 0.
    int j = 0;
    while (pos[j + 1] <= code) ++j;
    // The fraction is in 1/4096 steps and truncated. On positions 0 and 200 code 199 gives 199 x
    // 4096 / 200 = 4075. Even 65535 x 4096 stays inside a 32-bit int.
    return {j, (code - pos[j]) * 4096 / (pos[j + 1] - pos[j])};
}

// The low four bits hold the depth minus 8 for depths up to 16, so 0 means 8-bit samples and
// anything else takes the path for wider input.
bool IsDeep(QoroImageType in) {
    return (in & 0xF) != 0;
}

// Trilinear interpolation written with the weights of the eight corners.
std::vector<int> Expect(const Grid& g, QoroImageType in, QoroImageType out, const int px[3]) {
    // Each sample is first turned into a cell and a fraction on its axis, then the eight corners
    // of that cell are weighted and summed for every output. The oracle has to repeat the kernel's
    // truncations in the same order, or results would differ by one.
    ImageTypeInfo ti, to;
    DecodeImageType(in, &ti);
    DecodeImageType(out, &to);
    const bool four = to.channels == 4;
    // Four-channel output and deep input reverse for every layout but 1, while 8-bit input to
    // three channels reverses for layout 2 only. Layout 3 is therefore straight for 8 bits and
    // reversed for 12.
    const bool reversed = four || IsDeep(in) ? ti.layout != 0x100 : ti.layout == 0x200;
    // Table axis and pixel sample of weight slots 1..3, grid component of each output.
    int slotAxis[3] = {0, 1, 2}, slotSample[3] = {0, 1, 2}, comp[4] = {0, 1, 2, 3};
    // Both reversals send the third sample to the first axis; they differ in the slot order. Here
    // the slots follow the table axes and the outputs keep their components.
    if (reversed && four) {
        slotSample[0] = 2;
        slotSample[2] = 0;
    } else if (reversed) {
        // Here the slots follow the samples instead, so slot 1 is the first sample on the last
        // axis, and the first and third components change places in the output.
        slotAxis[0] = 2;
        slotAxis[2] = 0;
        comp[0] = 2;
        comp[2] = 0;
    }
    const int inMax = (1 << ti.bits) - 1;
    int cell[3], f[3];
    for (int s = 0; s < 3; ++s) {
        // Deep samples are stored in 16 bits and can exceed their depth. They are treated as the
        // highest code, so a 12-bit sample of 9000 is looked up as 4095.
        int code = std::min(px[slotSample[s]], inMax);
        std::tie(cell[s], f[s]) = Locate(g.pos[slotAxis[s]], code);
    }
    // Products of two fractions are brought back to 1/4096 units and truncated one by one.
    // Computing the corner weights directly from f would round at other places.
    const long w12 = (f[0] * f[1]) >> 12, w23 = (f[1] * f[2]) >> 12, w13 = (f[0] * f[2]) >> 12;
    // The triple weight comes from the already truncated w12, so the slot order matters. Fractions
    // 1639, 5, 2048 give w12 = 2 and w123 = 1; in the opposite order w12 is 2 as well, but 1639 x
    // 2 >> 12 is 0.
    const long w123 = (f[2] * w12) >> 12;
    // Indexed by near or far side of slots 1, 2 and 3. The truncated products cancel in the total,
    // so the eight weights add up to exactly 4096 and a cell of equal values returns that value
    // unchanged.
    const long weight[2][2][2] = {
        {{4096 - f[0] - f[1] - f[2] + w12 + w23 + w13 - w123, f[2] - w13 - w23 + w123},
         {f[1] - w12 - w23 + w123, w23 - w123}},
        {{f[0] - w12 - w13 + w123, w13 - w123}, {w12 - w123, w123}}};
    const int outMax = (1 << to.bits) - 1;
    std::vector<int> result;
    for (int o = 0; o < to.channels; ++o) {
        long acc = 0;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c) {
                    // Corner bits belong to weight slots, while the grid is indexed by table axis.
                    // Going through slotAxis puts the near and far choice on the right axis when
                    // the slots are reversed.
                    int idx[3];
                    idx[slotAxis[0]] = cell[0] + a;
                    idx[slotAxis[1]] = cell[1] + b;
                    idx[slotAxis[2]] = cell[2] + c;
                    acc += weight[a][b][c] * g.at(idx[0], idx[1], idx[2], comp[o]);
                }
        // Adding half a unit rounds to nearest with halves going up: 43008 + 2048 = 45056, which
        // is 11 x 4096 and gives 11 rather than 10.
        long v = (acc + 2048) >> 12;
        result.push_back(static_cast<int>(std::clamp<long>(v, 0, outMax)));
    }
    return result;
}

// ---- running a conversion -----------------------------------------------------------------

// The destination of a conversion: the output's samples with the input's row alignment.
QoroImageType DestType(QoroImageType in, QoroImageType out) {
    // Only the alignment bits are taken from the input. This word sizes the test buffer; the
    // conversion is still called with the unmodified output type, so the buffer's stride has to
    // follow the source's alignment.
    return (out & ~0xF00000u) | (in & 0xF00000u);
}

// rc holds the first failing code, or that of the execution. When creation fails, dst still has
// every byte at kFill.
struct Result {
    int rc = -1;
    TestImage dst;
};

// A non-zero pattern makes bytes that a conversion left alone, row padding among them,
// recognisable when whole buffers are compared.
constexpr std::uint8_t kFill = 0xA5;

// Runs create, execute and delete as one unit. The execution code is stored instead of asserted,
// so that the loop switch is reset and the state released even when execution fails.
Result Convert(const TestImage& src, QoroImageType out, Table3D table, bool fast = true) {
    Result r;
    r.dst = TestImage(src.width, src.height, DestType(src.type, out), kFill);
    ConvColor3DState* state = nullptr;
    r.rc = CreateConvColor3D(src.type, out, &table, &state);
    if (r.rc) return r;
    // Passing false for the switch merely permits the fast loops. It has to be cleared after the
    // call, because it would otherwise stay in force for later conversions and tests.
    SetKernelPlainLoopsOnly(!fast);
    r.rc =
        ExecuteConvColor3D(src.data(), r.dst.data(), src.width, src.height, src.type, out, state);
    SetKernelPlainLoopsOnly(false);
    // A successful release must also empty the caller's pointer, which is what makes a second
    // release harmless.
    EXPECT_EQ(DeleteConvColor3D(&state), 0);
    EXPECT_EQ(state, nullptr);
    return r;
}

// Every pixel of a conversion against the oracle.
void ExpectOracle(const Grid& g, const TestImage& src, const TestImage& dst, QoroImageType out,
                  const std::string& what) {
    for (int r = 0; r < src.height; ++r)
        for (int x = 0; x < src.width; ++x) {
            // Both images are read by memory row, which is the same picture row as long as neither
            // type is bottom-up. A failed assertion leaves only this helper; the calling test goes
            // on with its next case.
            const int px[3] = {src.at(x, r, 0), src.at(x, r, 1), src.at(x, r, 2)};
            const auto want = Expect(g, src.type, out, px);
            for (int o = 0; o < static_cast<int>(want.size()); ++o)
                ASSERT_EQ(dst.at(x, r, o), want[o])
                    << what << " pixel " << x << "," << r << " (" << px[0] << " " << px[1] << " "
                    << px[2] << ") output " << o;
        }
}

// Type words: three channels with a layout code (1, 2, 3), or four channels with layout 18.
QoroImageType Three(int bits, int layout = 1, int alignCode = 0) {
    // The channel code is the count minus one, in bits 4 to 7. Three(8) is 0x120 and Three(12, 2)
    // is 0x224.
    return static_cast<QoroImageType>(bits - 8) | 0x20u | static_cast<QoroImageType>(layout) << 8 |
           static_cast<QoroImageType>(alignCode) << 20;
}
// Four(8) is 0x1230: depth code 0, channel code 3, layout 0x12 from bit 8 up.
QoroImageType Four(int bits, int layout = 0x12) {
    return static_cast<QoroImageType>(bits - 8) | 0x30u | static_cast<QoroImageType>(layout) << 8;
}

// Builds a one-row image with an entry per pixel. Values go in unclamped up to 16 bits for deep
// types, which lets a test store samples above the nominal depth.
TestImage Pixels(QoroImageType type, const std::vector<std::array<int, 3>>& px) {
    TestImage img(static_cast<int>(px.size()), 1, type);
    for (int x = 0; x < img.width; ++x)
        for (int k = 0; k < 3; ++k) img.set(x, 0, k, px[x][k]);
    return img;
}

// ---- axis tables ---------------------------------------------------------------------------

TEST(Lut3dAxes, WalkGivesCellsAndFractions) {
    // The expected index is the cell number already multiplied by the stride of the case, as the
    // 32-bit builder stores it.
    struct Probe {
        int code, index, frac;
    };
    struct Case {
        const char* name;
        std::vector<std::uint16_t> pos;
        int codeCount, stride;
        std::vector<Probe> probes;
    };
    // In the first case code 19 lies 9 of 10 steps into cell 0, so its fraction is 9 x 4096 / 10 =
    // 3686, and cell 1 appears as index 24. A last position of 256 is never reached by an 8-bit
    // code, hence 255 stops at 4080 instead of 4096.
    const Case cases[] = {
        {"rising",
         {10, 20, 30},
         256,
         24,
         {{0, 0, 0},
          {9, 0, 0},
          {10, 0, 0},
          {15, 0, 2048},
          {19, 0, 3686},
          {20, 24, 0},
          {29, 24, 3686},
          {30, 24, 4096},
          {255, 24, 4096}}},
        {"last position 256", {0, 256}, 256, 24, {{0, 0, 0}, {128, 0, 2048}, {255, 0, 4080}}},
        // A falling pair covers no code and leaves the running code at its first position: the
        // codes from there on take the far end of the last cell.
        {"falling last cell",
         {0, 200, 100},
         256,
         1,
         {{0, 0, 0}, {199, 0, 4075}, {200, 1, 4096}, {255, 1, 4096}}},
        {"empty middle cell",
         {0, 100, 100, 200},
         256,
         1,
         {{99, 0, 4055}, {100, 2, 0}, {150, 2, 2048}, {200, 2, 4096}}},
        {"first position at the code count", {256, 300}, 256, 1, {{0, 0, 0}, {255, 0, 0}}},
        {"12-bit codes", {0, 4095}, 4096, 1, {{1, 0, 1}, {2048, 0, 2048}, {4095, 0, 4096}}},
    };
    // Both builders get the same axes: one returns 32-bit indices scaled by the stride, the other
    // signed bytes with bare cell numbers. Their fractions must agree.
    for (const Case& c : cases)
        for (bool cells : {false, true}) {
            void* index = nullptr;
            std::int16_t* frac = nullptr;
            const int n = static_cast<int>(c.pos.size());
            const int rc =
                cells ? MakeLutAxisCells(c.codeCount, n, c.pos.data(), &index, &frac)
                      : MakeLutAxisIndex(c.codeCount, n, c.pos.data(), c.stride, &index, &frac);
            ASSERT_EQ(rc, 0) << c.name;
            for (const Probe& p : c.probes) {
                const int got = cells ? static_cast<const std::int8_t*>(index)[p.code]
                                      : static_cast<const std::int32_t*>(index)[p.code];
                EXPECT_EQ(got, cells ? p.index / c.stride : p.index)
                    << c.name << " code " << p.code;
                EXPECT_EQ(frac[p.code], p.frac) << c.name << " code " << p.code;
            }
            // The two tables are separate allocations handed over to the caller, so each is freed
            // on its own in every pass.
            KernelFree(index);
            KernelFree(frac);
        }
    // 129 points: cell numbers up to 127 still fit a signed byte.
    std::vector<std::uint16_t> pos(129);
    // Positions run from 0 to 4096 in steps of 32. Code 4095 falls in the last cell, 4064 to 4096,
    // at 31 of 32 steps.
    for (int i = 0; i < 129; ++i) pos[i] = static_cast<std::uint16_t>(i * 32);
    void* index = nullptr;
    std::int16_t* frac = nullptr;
    ASSERT_EQ(MakeLutAxisCells(4096, 129, pos.data(), &index, &frac), 0);
    EXPECT_EQ(static_cast<const std::int8_t*>(index)[4095], 127);
    EXPECT_EQ(frac[4095], 4096 * 31 / 32);
    KernelFree(index);
    KernelFree(frac);
    std::vector<std::uint16_t> high = {257, 300};
    // A first position equal to the code count is accepted above, one beyond it is refused. The
    // refusal uses the axis count code although the count of two is in order.
    EXPECT_EQ(MakeLutAxisIndex(256, 2, high.data(), 1, &index, &frac), kLut3dAxisCount);
    EXPECT_EQ(MakeLutAxisIndex(256, 2, nullptr, 1, &index, &frac), kLut3dAxisPositions);
}

// ---- three-channel output -----------------------------------------------------------------

TEST(Lut3d, IdentityTableAtEveryDepthPair) {
    // The depth pairs include equal, widening and narrowing conversions, each compared in full
    // with the oracle.
    for (int inBits : {8, 9, 10, 12, 16})
        for (int outBits : {8, 9, 12}) {
            Grid g = IdentityGrid(inBits, outBits);
            TestImage src = RandomImage(9, 4, Three(inBits), 7);
            // Plants the middle code in the first pixel, so that it is tested whatever the random
            // samples are.
            src.set(0, 0, 0, 1 << (inBits - 1));
            Result r = Convert(src, Three(outBits), g.table());
            ASSERT_EQ(r.rc, 0) << inBits << " -> " << outBits;
            ExpectOracle(g, src, r.dst, Three(outBits),
                         std::to_string(inBits) + " -> " + std::to_string(outBits));
            // Truncating the fraction loses less than one step, so the product with 255 falls
            // short of code x 4096 by less than 255. Adding 2048 makes up for that, and every
            // 8-bit code returns to itself.
            if (inBits == 8 && outBits == 8) {  // the identity itself
                for (int x = 0; x < src.width; ++x)
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(r.dst.at(x, 0, k), src.at(x, 0, k));
            }
        }
    // Code 128 lies at fraction 128 x 4096 / 255 = 2056: (2056 x 255 + 2048) >> 12 = 128.
    Grid g = IdentityGrid(8, 8);
    Result r = Convert(Pixels(Three(8), {{128, 0, 255}}), Three(8), g.table());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.dst.at(0, 0, 0), 128);
    EXPECT_EQ(r.dst.at(0, 0, 1), 0);
    EXPECT_EQ(r.dst.at(0, 0, 2), 255);
}

TEST(Lut3d, CodesOutsideAndOnGridPositions) {
    // Axis positions 20, 100, 200 on every axis; each grid point holds distinct values.
    Grid g;
    for (auto& p : g.pos) p = {20, 100, 200};
    g.resize();
    // 81 values are stored, and 251 is prime, so no two are equal. A wrong point, axis or
    // component therefore shows as a wrong number, and all values stay below the 8-bit maximum.
    for (std::size_t i = 0; i < g.values.size(); ++i)
        g.values[i] = static_cast<std::uint16_t>(7 * i % 251);
    struct Case {
        const char* name;
        std::array<int, 3> px;
        std::array<int, 3> point;  // grid point whose values come out
    };
    const Case cases[] = {
        {"below the first position", {0, 19, 5}, {0, 0, 0}},
        {"at the first position", {20, 20, 20}, {0, 0, 0}},
        {"at an interior position (fraction 0)", {100, 100, 20}, {1, 1, 0}},
        {"at the last position", {200, 200, 200}, {2, 2, 2}},
        {"above the last position", {255, 201, 230}, {2, 2, 2}},
        {"mixed", {3, 100, 255}, {0, 1, 2}},
    };
    // Every fraction in these cases is 0 or 4096, so a single corner carries the whole weight and
    // the stored values must come out without rounding.
    for (const Case& c : cases) {
        Result r = Convert(Pixels(Three(8), {c.px}), Three(8), g.table());
        ASSERT_EQ(r.rc, 0);
        for (int o = 0; o < 3; ++o)
            EXPECT_EQ(r.dst.at(0, 0, o), g.at(c.point[0], c.point[1], c.point[2], o)) << c.name;
    }
}

TEST(Lut3d, IrregularGridsMatchTheOracle) {
    std::mt19937 rng(42);
    struct Case {
        int inBits, outBits, layout;
    };
    const Case cases[] = {{8, 8, 1},  {8, 8, 2},  {8, 8, 3},   {8, 10, 1},  {8, 12, 2},
                          {10, 8, 1}, {12, 8, 2}, {12, 12, 3}, {16, 12, 1}, {16, 9, 2}};
    for (const Case& c : cases)
        for (int trial = 0; trial < 4; ++trial) {
            // Two to seven points an axis. Two is the smallest count that has a cell.
            const std::array<int, 3> counts = {2 + static_cast<int>(rng() % 6),
                                               2 + static_cast<int>(rng() % 6),
                                               2 + static_cast<int>(rng() % 6)};
            // Values up to 300 above the output maximum show the clamp.
            const int valueMax = (1 << c.outBits) + 299;
            // Odd trials ask for an empty cell, which appears only on axes that drew at least four
            // points.
            Grid g = RandomGrid(rng, counts, c.inBits, valueMax, 3, trial % 2 == 1);
            TestImage src = RandomImage(37, 3, Three(c.inBits, c.layout), rng());
            // Both settings convert the same source with the same grid, so a failure in one of
            // them alone points at that set of loops.
            for (bool fast : {false, true}) {
                Result r = Convert(src, Three(c.outBits, c.layout), g.table(), fast);
                ASSERT_EQ(r.rc, 0);
                ExpectOracle(g, src, r.dst, Three(c.outBits, c.layout),
                             std::to_string(c.inBits) + "->" + std::to_string(c.outBits) +
                                 " layout " + std::to_string(c.layout) +
                                 (fast ? " fast" : " plain") + " trial " + std::to_string(trial));
            }
        }
}

// Values that are sums of pairwise terms: the triple weight w123, the only one whose truncation
// depends on which sample comes first, then multiplies 0 in every cell.
Grid PairwiseGrid(std::mt19937& rng, std::array<int, 3> counts, int inBits) {
    // A valueMax of 0 is passed because only the positions are wanted; all values are written
    // below.
    Grid g = RandomGrid(rng, counts, inBits, 0, 3, false);
    // Three terms of at most 85 add up to 255 at most, so 8-bit output never clamps and no
    // difference is hidden by it.
    std::uniform_int_distribution<int> term(0, 85);
    // One block of 16 x 16 terms for each component, which limits every axis to 16 points. Each
    // term ignores one axis, so it cancels in the signed sum of corners that multiplies w123.
    std::vector<int> p(3 * 16 * 16), q(3 * 16 * 16), r(3 * 16 * 16);
    for (auto* t : {&p, &q, &r})
        for (int& v : *t) v = term(rng);
    for (int i = 0; i < counts[0]; ++i)
        for (int j = 0; j < counts[1]; ++j)
            for (int k = 0; k < counts[2]; ++k)
                for (int c = 0; c < 3; ++c)
                    g.at(i, j, k, c) = static_cast<std::uint16_t>(p[(c * 16 + i) * 16 + j] +
                                                                  q[(c * 16 + j) * 16 + k] +
                                                                  r[(c * 16 + i) * 16 + k]);
    return g;
}

// Blue-first input builds its weights in the opposite slot order, so on an arbitrary grid the
// truncated triple weight could make the results differ by one. The pairwise grid takes that
// weight out, and exact equality can be asked for.
TEST(Lut3d, BlueFirstIsTheReversedRedFirstResult) {
    std::mt19937 rng(5);
    for (int inBits : {8, 12}) {
        Grid g = PairwiseGrid(rng, {3, 4, 5}, inBits);
        TestImage rgb = RandomImage(11, 2, Three(inBits, 1), 9);
        TestImage bgr(rgb.width, rgb.height, Three(inBits, 2));
        for (int r = 0; r < rgb.height; ++r)
            for (int x = 0; x < rgb.width; ++x)
                for (int k = 0; k < 3; ++k) bgr.set(x, r, k, rgb.at(x, r, 2 - k));
        Result a = Convert(rgb, Three(8, 1), g.table());
        Result b = Convert(bgr, Three(8, 2), g.table());
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0);
        for (int r = 0; r < rgb.height; ++r)
            for (int x = 0; x < rgb.width; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(b.dst.at(x, r, k), a.dst.at(x, r, 2 - k)) << inBits << " bits";
    }
}

TEST(Lut3d, LuminanceChromaIsStraightFor8BitAndReversedForDeepInput) {
    // Only the far end of the first axis holds a value, in its first component.
    for (int inBits : {8, 12}) {
        // Only the positions of the identity grid are kept; its values are cleared so that a
        // single component of a single point can reach the output.
        Grid g = IdentityGrid(inBits, 8);
        for (auto& v : g.values) v = 0;
        g.at(1, 0, 0, 0) = 200;
        const int top = (1 << inBits) - 1;
        // The first pixel drives only sample 1 to the top, the second only sample 3. Which of them
        // yields 200, and in which output, shows both how samples map to axes and how components
        // map to outputs.
        Result r =
            Convert(Pixels(Three(inBits, 3), {{top, 0, 0}, {0, 0, top}}), Three(8, 3), g.table());
        ASSERT_EQ(r.rc, 0);
        // Straight: sample 1 on the first axis, output 1 from component 1; reversed: sample 3 on
        // the first axis, output 3 from component 1.
        const std::array<int, 3> wantA =
            inBits == 8 ? std::array<int, 3>{200, 0, 0} : std::array<int, 3>{0, 0, 0};
        const std::array<int, 3> wantB =
            inBits == 8 ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{0, 0, 200};
        for (int o = 0; o < 3; ++o) {
            EXPECT_EQ(r.dst.at(0, 0, o), wantA[o]) << inBits << " bits, output " << o;
            EXPECT_EQ(r.dst.at(1, 0, o), wantB[o]) << inBits << " bits, output " << o;
        }
    }
}

TEST(Lut3d, InPlaceEqualsSeparateBuffers) {
    std::mt19937 rng(3);
    for (int outBits : {8, 12}) {
        const int inBits = outBits == 8 ? 8 : 12;  // output no wider than the input
        Grid g = RandomGrid(rng, {4, 5, 6}, inBits, (1 << outBits) + 100, 3, false);
        for (bool fast : {false, true}) {
            // The alignment code gives rows that may carry padding, filled with random bytes, so
            // an error in stepping from row to row would disturb the samples.
            TestImage src = RandomImage(45, 3, Three(inBits, 1, 2), 11);
            Result sep = Convert(src, Three(outBits, 1, 2), g.table(), fast);
            ASSERT_EQ(sep.rc, 0);
            Table3D t = g.table();
            SetKernelPlainLoopsOnly(!fast);
            // The one-shot call takes the table itself and needs no state from the caller. Source
            // and destination are the same pointer, so each pixel has to be read before it is
            // overwritten.
            ASSERT_EQ(ApplyConvColor3D(src.data(), src.data(), src.width, src.height, src.type,
                                       Three(outBits, 1, 2), &t),
                      0);
            SetKernelPlainLoopsOnly(false);
            // Padding is left out of the comparison: in place it holds the source's random bytes,
            // in the separate buffer the fill pattern.
            EXPECT_TRUE(SamePixels(src, sep.dst)) << outBits << (fast ? " fast" : " plain");
        }
    }
}

// ---- the fast loops -----------------------------------------------------------------------

TEST(Lut3d, FastLoopsGiveThePlainBytes) {
    std::mt19937 rng(77);
    // Widths from a single pixel to a long row, with neighbours on both sides of 8, 16 and 36, so
    // that short rows and leftovers after a block are covered.
    const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 35, 36, 37, 300};
    for (int inBits : {8, 10, 16})
        for (int outBits : {8, 9, 12})
            for (int m : {3, 4})
                for (int layout : {1, 2, 3}) {
                    const QoroImageType in = Three(inBits, layout, inBits == 8 ? 2 : 0);
                    const QoroImageType out = m == 4 ? Four(outBits) : Three(outBits, layout);
                    // All three axes have at least four points, so each really gets its empty
                    // cell, and values up to 300 above the maximum exercise the clamp in both sets
                    // of loops.
                    Grid g = RandomGrid(rng, {5, 4, 6}, inBits, (1 << outBits) + 299, m, true);
                    for (int w : widths) {
                        TestImage src = RandomImage(w, 2, in, rng());
                        Result plain = Convert(src, out, g.table(), false);
                        Result fast = Convert(src, out, g.table(), true);
                        ASSERT_EQ(plain.rc, 0);
                        ASSERT_EQ(fast.rc, 0);
                        // Whole buffers are compared, padding included, so a fast loop that stores
                        // past the last pixel of a row is caught as well.
                        ASSERT_EQ(plain.dst.bytes, fast.dst.bytes)
                            << inBits << "->" << outBits << " x" << m << " layout " << layout
                            << " width " << w;
                    }
                }
}

TEST(Lut3d, FastLoopsInPlace) {
    std::mt19937 rng(8);
    struct Case {
        QoroImageType in, out;
    };
    // In each pair the output pixel takes no more bytes than the input pixel, for example 6 bytes
    // of three 12-bit samples against 4 bytes of four 8-bit ones. Otherwise writing in place would
    // overtake the reading.
    const Case cases[] = {{Three(8, 2, 2), Three(8, 2, 2)},
                          {Three(12, 1), Three(12, 1)},
                          {Three(16, 3), Three(8, 3)},
                          {Three(12, 1), Four(8)},
                          {Three(16, 2), Four(8)}};
    for (const Case& c : cases)
        for (int w : {1, 7, 8, 37, 129}) {
            ImageTypeInfo to;
            DecodeImageType(c.out, &to);
            // The low four bits plus 8 give the input depth back, so the positions span the range
            // of the source's codes.
            Grid g = RandomGrid(rng, {3, 5, 4}, (c.in & 0xF) + 8, 300, to.channels, false);
            TestImage src = RandomImage(w, 3, c.in, rng());
            Result sep = Convert(src, c.out, g.table(), false);
            ASSERT_EQ(sep.rc, 0);
            Table3D t = g.table();
            // Convert has lifted the plain-only setting again, so this call may use the fast loops
            // while the reference came from the plain ones into a separate buffer.
            ASSERT_EQ(ApplyConvColor3D(src.data(), src.data(), w, 3, c.in, c.out, &t), 0);
            // The converted rows sit where the destination's rows would.
            for (int r = 0; r < 3; ++r)
                ASSERT_EQ(0,
                          std::memcmp(&src.bytes[r * sep.dst.stride],
                                      &sep.dst.bytes[r * sep.dst.stride], sep.dst.usedRowBytes()))
                    << std::hex << c.in << " -> " << c.out << std::dec << " width " << w;
        }
}

// ---- four-channel output ------------------------------------------------------------------

TEST(Lut3dFourChannels, GridPointsCornersAndRounding) {
    Grid g = IdentityGrid(8, 8, 4);
    // Far corner (255, 255, 255) = (255, 255, 255, 0); near corner (0, 0, 0) = (0, 0, 0, 255).
    Result r = Convert(Pixels(Three(8), {{255, 255, 255}, {0, 0, 0}}), Four(8), g.table());
    ASSERT_EQ(r.rc, 0);
    const int far[4] = {255, 255, 255, 0}, nearC[4] = {0, 0, 0, 255};
    for (int o = 0; o < 4; ++o) {
        EXPECT_EQ(r.dst.at(0, 0, o), far[o]);
        EXPECT_EQ(r.dst.at(1, 0, o), nearC[o]);
    }

    // On a grid point every fraction is 0 and its four components come out exactly; blue-first
    // input indexes the first axis with its third sample, and the components keep their order.
    std::mt19937 rng(4);
    // Values stop at 4095, the 12-bit maximum, so the exact comparison below is not affected by
    // the clamp.
    Grid h = RandomGrid(rng, {3, 4, 5}, 8, 4095, 4, false);
    for (int layout : {1, 2, 3}) {
        // Point (1, 2, 3) is interior on axes of 3, 4 and 5 points, so each sample meets a
        // position exactly and starts a cell with fraction 0.
        const int i = 1, j = 2, k = 3;
        std::array<int, 3> px = {h.pos[0][i], h.pos[1][j], h.pos[2][k]};
        // For four-channel output layout 3 is reversed as well, even with 8-bit input, so every
        // layout but 1 needs its samples swapped to reach the same point.
        if (layout != 1) std::swap(px[0], px[2]);
        Result p = Convert(Pixels(Three(8, layout), {px}), Four(12), h.table());
        ASSERT_EQ(p.rc, 0);
        for (int o = 0; o < 4; ++o) EXPECT_EQ(p.dst.at(0, 0, o), h.at(i, j, k, o)) << layout;
    }

    // Half-way: positions 0 and 2 put code 1 at fraction 2048; with 10 and 11 at the two ends of
    // the first axis acc = 4096 x 10 + 2048, which rounds up to 11.
    Grid half;
    half.m = 4;
    for (auto& p : half.pos) p = {0, 2};
    half.resize();
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int c = 0; c < 4; ++c)
                    half.at(i, j, k, c) = static_cast<std::uint16_t>(10 + i);
    for (bool fast : {false, true}) {
        r = Convert(Pixels(Three(8), {{1, 0, 0}}), Four(8), half.table(), fast);
        ASSERT_EQ(r.rc, 0);
        for (int o = 0; o < 4; ++o) EXPECT_EQ(r.dst.at(0, 0, o), 11);
    }
}

TEST(Lut3dFourChannels, IrregularGridsMatchTheOracle) {
    std::mt19937 rng(19);
    struct Case {
        int inBits, outBits, layout;
    };
    const Case cases[] = {{8, 8, 1}, {8, 12, 2}, {8, 9, 3}, {12, 8, 1}, {16, 12, 2}, {10, 10, 3}};
    for (const Case& c : cases) {
        // The empty cell appears on the first and third axes only, because the second has three
        // points.
        Grid g = RandomGrid(rng, {4, 3, 5}, c.inBits, (1 << c.outBits) + 299, 4, true);
        TestImage src = RandomImage(41, 2, Three(c.inBits, c.layout), rng());
        for (bool fast : {false, true}) {
            Result r = Convert(src, Four(c.outBits), g.table(), fast);
            ASSERT_EQ(r.rc, 0);
            ExpectOracle(g, src, r.dst, Four(c.outBits),
                         std::to_string(c.inBits) + "->" + std::to_string(c.outBits) + " layout " +
                             std::to_string(c.layout));
        }
    }
}

// ---- checks and their order ---------------------------------------------------------------

TEST(Lut3d, CreationChecksInOrder) {
    // Two grids are needed because the number of values a point follows the output's channel
    // count.
    Grid g8 = IdentityGrid(8, 8);
    Grid g4 = IdentityGrid(8, 8, 4);
    struct Case {
        const char* name;
        QoroImageType in, out;
        int rc;
    };
    // Several rows break more than one rule, and the expected code fixes which check answers.
    // One-channel output, for instance, is a channel error for 8-bit input but a layout error for
    // deep input.
    const Case cases[] = {
        {"8-bit input, 16-bit output", Three(8), Three(16), kLut3dBadDepth},
        {"8-bit input, one-channel output", Three(8), 0x000, kLut3dBadChannels},
        {"deep input, one-channel output", Three(12), 0x004, kLut3dBadLayout},
        {"deep input, 32-bit", 0x129, Three(8), kLut3dDeepInputDepth},
        {"deep input, 16-bit output", Three(16), Three(16), kLut3dBadDepth},
        {"input layout 4", 0x420, Three(8), kLut3dBadLayout},
        {"input variant", 0x10120, Three(8), kLut3dBadVariant},
        {"output variant", Three(8), 0x10120, kLut3dBadVariant},
        {"undecodable input", 0x12A, Three(8), kTypeBadDepth},
        {"undecodable output channels", Three(8), 0x1240, kTypeBadChannels},
        {"four-channel: layout 16", Three(8), Four(8, 0x10), kLut3dBadLayout},
        {"four-channel: layout 17", Three(12), Four(8, 0x11), kLut3dBadLayout},
        {"four-channel: 13-bit output", Three(8), Four(13), kLut3dBadDepth},
        {"four-channel: deep 32-bit input", 0x129, Four(8), kLut3dDeepInputDepth},
        {"four-channel: input of four channels", 0x1230, Four(8), kLut3dBadChannels},
    };
    for (const Case& c : cases) {
        const bool four = (c.out & 0xF0) == 0x30;
        Table3D t = four ? g4.table() : g8.table();
        // The holder starts with a non-null pointer so that the test can see creation clear it.
        // Starting from null would prove nothing.
        ConvColor3DState* state = reinterpret_cast<ConvColor3DState*>(&t);  // not kept
        EXPECT_EQ(CreateConvColor3D(c.in, c.out, &t, &state), c.rc) << c.name;
        // For expected codes below 140 only the return value is checked; nothing is required of
        // the holder.
        if (c.rc >= 140) {
            EXPECT_EQ(state, nullptr) << c.name << ": holder left empty";
        }
    }
    // The variants' own checks for channel counts that the dispatch never sends them.
    EXPECT_EQ(CheckConvColor3DTypes16To4(Three(12), 0x004), kLut3dBadLayout);
    EXPECT_EQ(CheckConvColor3DTypes8To4(Three(8), 0x000), kLut3dBadChannels);
    EXPECT_EQ(CheckConvColor3DTypes8To4(Three(8), Three(8)), kLut3dBadLayout);
}

TEST(Lut3d, TableChecksInOrder) {
    std::vector<std::uint16_t> two = {0, 255}, one = {0}, deepTwo = {0, 4095};
    // 130 points make 129 cells, and the highest cell number, 128, no longer fits the signed bytes
    // used for deep input. The 32-bit indices of 8-bit input have no such limit, so there the same
    // axis is accepted.
    std::vector<std::uint16_t> many(130);
    for (int i = 0; i < 130; ++i) many[i] = static_cast<std::uint16_t>(i * 31);
    std::vector<std::uint16_t> high = {257, 300};
    // Sized for the largest table below, 130 x 2 x 2 points of four values, so all the smaller
    // ones can share it.
    std::vector<std::uint16_t> grid(130 * 2 * 2 * 4, 0);
    std::vector<std::uint16_t> big(2 * 2 * 2 * 3, 8191);
    std::vector<std::uint16_t> tooBig = big;
    // One value just over 8191, away from the start of the grid, makes sure that all values are
    // examined. The limit holds for 8-bit input only; deep input takes the same grid.
    tooBig[5] = 8192;
    struct Case {
        const char* name;
        QoroImageType in, out;
        Table3D table;
        int rc;
    };
    // A count of zero together with null positions answers with the count code, and missing
    // positions are reported ahead of a missing grid. Changing the order of the checks changes
    // these results.
    const Case cases[] = {
        {"zero count with null positions",
         Three(8),
         Three(8),
         {2, two.data(), 0, nullptr, 2, two.data(), grid.data()},
         kLut3dAxisCount},
        {"null positions",
         Three(8),
         Three(8),
         {2, two.data(), 2, two.data(), 2, nullptr, grid.data()},
         kLut3dAxisPositions},
        {"null grid",
         Three(8),
         Three(8),
         {2, two.data(), 2, two.data(), 2, two.data(), nullptr},
         kLut3dNullPointer},
        {"positions before the grid",
         Three(8),
         Four(8),
         {2, two.data(), 2, nullptr, 2, two.data(), nullptr},
         kLut3dAxisPositions},
        {"one grid point",
         Three(8),
         Three(8),
         {2, two.data(), 1, one.data(), 2, two.data(), grid.data()},
         kLut3dAxisCount},
        {"one grid point, four channels",
         Three(12),
         Four(8),
         {1, one.data(), 2, deepTwo.data(), 2, deepTwo.data(), grid.data()},
         kLut3dAxisCount},
        {"negative count",
         Three(8),
         Three(8),
         {2, two.data(), 2, two.data(), -5, two.data(), grid.data()},
         kLut3dAxisCount},
        {"first position above 2^inDepth",
         Three(8),
         Three(8),
         {2, two.data(), 2, high.data(), 2, two.data(), grid.data()},
         kLut3dAxisCount},
        {"first position above 2^inDepth, four channels",
         Three(8),
         Four(8),
         {2, high.data(), 2, two.data(), 2, two.data(), grid.data()},
         kLut3dAxisCount},
        {"deep input, 130 points",
         Three(16),
         Three(12),
         {130, many.data(), 2, two.data(), 2, two.data(), grid.data()},
         kLut3dAxisCount},
        {"deep input, 130 points, four channels",
         Three(16),
         Four(12),
         {2, two.data(), 2, two.data(), 130, many.data(), grid.data()},
         kLut3dAxisCount},
        {"8-bit input, 130 points",
         Three(8),
         Three(8),
         {130, many.data(), 2, two.data(), 2, two.data(), grid.data()},
         0},
        {"8-bit input, values of 8191",
         Three(8),
         Three(12),
         {2, two.data(), 2, two.data(), 2, two.data(), big.data()},
         0},
        {"8-bit input, a value of 8192",
         Three(8),
         Three(12),
         {2, two.data(), 2, two.data(), 2, two.data(), tooBig.data()},
         kLut3dAxisCount},
        {"deep input, a value of 8192",
         Three(12),
         Three(12),
         {2, deepTwo.data(), 2, deepTwo.data(), 2, deepTwo.data(), tooBig.data()},
         0},
    };
    // Taken before the loop, so that each row can show that refusals release everything they had
    // allocated and that successes are undone by the delete.
    const long live = KernelLiveAllocations();
    for (const Case& c : cases) {
        ConvColor3DState* state = nullptr;
        EXPECT_EQ(CreateConvColor3D(c.in, c.out, &c.table, &state), c.rc) << c.name;
        EXPECT_EQ(state != nullptr, c.rc == 0) << c.name;
        // Called after refusals too: releasing an empty holder counts as success.
        EXPECT_EQ(DeleteConvColor3D(&state), 0);
        EXPECT_EQ(KernelLiveAllocations(), live) << c.name;
    }
    // The one-grid-point axis of an axis builder called on its own.
    void* index = nullptr;
    std::int16_t* frac = nullptr;
    // One point spans no cell, so the builder has to refuse it by itself and not rely on the
    // checks made at creation.
    EXPECT_EQ(MakeLutAxisIndex(256, 1, one.data(), 24, &index, &frac), kLut3dAxisCount);
    EXPECT_EQ(MakeLutAxisCells(4096, 130, many.data(), &index, &frac), kLut3dAxisCount);
    EXPECT_EQ(index, nullptr);
}

TEST(Lut3d, ExecutionChecksWriteNothing) {
    Grid g = IdentityGrid(8, 8);
    Grid g4 = IdentityGrid(8, 8, 4);
    Grid gDeep = IdentityGrid(12, 8);
    Table3D t = g.table(), t4 = g4.table(), tDeep = gDeep.table();
    // Three states of different kinds, so that every execution can be given types that belong to
    // another one.
    ConvColor3DState *s8 = nullptr, *s4 = nullptr, *sDeep = nullptr;
    ASSERT_EQ(CreateConvColor3D(Three(8), Three(8), &t, &s8), 0);
    ASSERT_EQ(CreateConvColor3D(Three(8), Four(8), &t4, &s4), 0);
    ASSERT_EQ(CreateConvColor3D(Three(16), Three(8), &tDeep, &sDeep), 0);
    std::vector<std::uint8_t> src(64, 1), dst(64, kFill);
    struct Case {
        const char* name;
        const void* src;
        std::uint32_t w, h;
        QoroImageType in, out;
        const ConvColor3DState* state;
        int rc;
    };
    // The height 0 row pairs the four-channel state with three-channel types and still expects the
    // size code, while the same pair at 2 x 2 gives a channel error. Sizes are thus checked before
    // the types are compared with the state.
    const Case cases[] = {
        {"null source", nullptr, 2, 2, Three(8), Three(8), s8, kLut3dNullPointer},
        {"null state", src.data(), 2, 2, Three(8), Three(8), nullptr, kLut3dNullPointer},
        {"width 0", src.data(), 0, 2, Three(8), Three(8), s8, kLut3dSize},
        {"height 0", src.data(), 2, 0, Three(8), Three(8), s4, kLut3dSize},
        {"other output depth", src.data(), 2, 2, Three(8), Three(9), s8, kLut3dTypeMismatch},
        {"blue first", src.data(), 2, 2, Three(8, 2), Three(8, 2), s8, kLut3dTypeMismatch},
        {"alignment only", src.data(), 2, 2, Three(8, 1, 2), Four(8), s4, kLut3dTypeMismatch},
        {"four-channel state, three-channel types", src.data(), 2, 2, Three(8), Three(8), s4,
         kLut3dBadChannels},
        {"deep state, 8-bit types", src.data(), 2, 2, Three(8), Three(8), sDeep, kLut3dBadDepth},
        {"8-bit state, deep types", src.data(), 2, 2, Three(16), Three(8), s8, kLut3dTypeMismatch},
        {"three-channel state, four-channel types", src.data(), 2, 2, Three(8), Four(8), s8,
         kLut3dBadLayout},
        {"undecodable type", src.data(), 2, 2, 0x12A, Three(8), s8, kTypeBadDepth},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExecuteConvColor3D(c.src, dst.data(), c.w, c.h, c.in, c.out, c.state), c.rc)
            << c.name;
        // The full buffer is compared after every refusal, so a check made only after the first
        // row was written would fail here.
        EXPECT_EQ(dst, std::vector<std::uint8_t>(64, kFill)) << c.name;
    }
    EXPECT_EQ(ExecuteConvColor3D(src.data(), nullptr, 2, 2, Three(8), Three(8), s8),
              kLut3dNullPointer);
    // One-shot: pointers, then sizes, then preparation.
    EXPECT_EQ(ApplyConvColor3D(src.data(), dst.data(), 2, 2, Three(8), Three(8), nullptr),
              kLut3dNullPointer);
    // The table is usable and the types agree, so only the width can be the cause of this code.
    EXPECT_EQ(ApplyConvColor3D(src.data(), dst.data(), 0, 2, Three(8), Three(8), &t), kLut3dSize);
    EXPECT_EQ(ApplyConvColor3D(src.data(), dst.data(), 2, 2, Three(8), Three(16), &t),
              kLut3dBadDepth);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(64, kFill));

    // A state whose types no longer decode is not freed by the typed release.
    ConvColor3DState* held = s8;
    const QoroImageType saved = held->inType;
    held->inType = 0x12A;
    EXPECT_EQ(DeleteConvColor3D(&s8), kTypeBadDepth);
    EXPECT_EQ(s8, held);
    // The types must decode again before the loop below, or the release would fail once more and
    // the state would leak.
    held->inType = saved;
    for (ConvColor3DState** s : {&s8, &s4, &sDeep}) {
        EXPECT_EQ(DeleteConvColor3D(s), 0);
        EXPECT_EQ(*s, nullptr);
        EXPECT_EQ(DeleteConvColor3D(s), 0) << "an empty holder";
    }
    EXPECT_EQ(DeleteConvColor3D(nullptr), kLut3dNullPointer);
    EXPECT_EQ(FreeConvColor3DData(nullptr), kLut3dNullPointer);
    EXPECT_EQ(CreateConvColor3D(Three(8), Three(8), &t, nullptr), kLut3dNullPointer);
}

TEST(Lut3d, ClampsAtTheOutputMaximum) {
    // 12-bit output clamps at 4095; grid values of 300 give 255 at 8 bits.
    Grid g = IdentityGrid(8, 12);
    // Grid values of 0 become 300, and 4095 would become 8490 but is cut to 8191, the largest
    // value accepted with 8-bit input.
    for (auto& v : g.values) v = static_cast<std::uint16_t>(std::min<int>(v * 2 + 300, 8191));
    for (bool fast : {false, true}) {
        TestImage src = RandomImage(40, 1, Three(8), 1);
        // A first sample of 255 puts the full weight on the far side of the first axis, where
        // component 1 is 8191, so the first output is certain to need the clamp.
        src.set(0, 0, 0, 255);
        Result r12 = Convert(src, Three(12), g.table(), fast);
        Result r8 = Convert(src, Three(8), g.table(), fast);
        ASSERT_EQ(r12.rc, 0);
        ASSERT_EQ(r8.rc, 0);
        EXPECT_EQ(r12.dst.at(0, 0, 0), 4095);
        for (int x = 0; x < src.width; ++x)
            for (int k = 0; k < 3; ++k) {
                ASSERT_LE(r12.dst.at(x, 0, k), 4095);
                ASSERT_EQ(r8.dst.at(x, 0, k), 255) << "every value is at least 300";
            }
    }
}

TEST(Lut3d, DeepSamplesAboveTheDepthActAsTheTopCode) {
    std::mt19937 rng(12);
    for (int m : {3, 4}) {
        Grid g = RandomGrid(rng, {3, 3, 4}, 12, 255, m, false);
        const QoroImageType out = m == 4 ? Four(8) : Three(8);
        // 4096 is the first code beyond the 12-bit range and 65535 the largest a sample can hold.
        // The second pixel is in range and must come out the same in both images.
        TestImage wild = Pixels(Three(12), {{65535, 4096, 9000}, {4095, 70, 4095}});
        TestImage tame = Pixels(Three(12), {{4095, 4095, 4095}, {4095, 70, 4095}});
        for (bool fast : {false, true}) {
            Result a = Convert(wild, out, g.table(), fast);
            Result b = Convert(tame, out, g.table(), fast);
            ASSERT_EQ(a.rc, 0);
            EXPECT_EQ(a.dst.bytes, b.dst.bytes);
        }
    }
}

TEST(Lut3d, AllocationFailureLeavesNothing) {
    struct Case {
        QoroImageType in, out;
        int m;
    };
    const Case cases[] = {{Three(8), Three(8), 3},
                          {Three(12), Three(12), 3},
                          {Three(8), Four(8), 4},
                          {Three(16), Four(12), 4}};
    for (const Case& c : cases) {
        Grid g = IdentityGrid(static_cast<int>(c.in & 0xF) + 8, 8, c.m);
        Table3D t = g.table();
        const long live = KernelLiveAllocations();
        int failures = 0;
        // Each pass makes a later allocation fail, starting with the first. The loop ends when n
        // exceeds the number of allocations that creation makes, so the count need not be known
        // beforehand.
        for (int n = 1;; ++n) {
            ConvColor3DState* state = nullptr;
            KernelFailAllocationAfter(n);
            const int rc = CreateConvColor3D(c.in, c.out, &t, &state);
            // The injected failure is switched off before anything else allocates; left armed, it
            // could strike in a later call.
            KernelFailAllocationAfter(0);
            if (rc == 0) {
                DeleteConvColor3D(&state);
                break;
            }
            ++failures;
            EXPECT_EQ(rc, kKernelOutOfMemory) << std::hex << c.in << " allocation " << n;
            EXPECT_EQ(state, nullptr);
            EXPECT_EQ(KernelLiveAllocations(), live);
        }
        // One state, one coefficient block and 3 x 2 axis tables make 8, so creation first
        // succeeds at n = 9. The number has to change if creation allocates differently.
        EXPECT_EQ(failures, 8) << "state, coefficients, three pairs of axis tables";
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
}

// ---- the cascade --------------------------------------------------------------------------

// through: 16-bit axes, 12-bit values; table: through's grid counts with, at each point, the
// axis positions of through's same point.
struct CascadePair {
    // The cascade evaluates through at every value triple stored in table and writes the result
    // back into table's grid.
    Grid through, table;
};

CascadePair MakeCascadePair(std::mt19937& rng) {
    CascadePair p;
    p.through = RandomGrid(rng, {4, 3, 5}, 16, 4095, 3, false);
    p.through.pos[0].back() = 65535;  // last positions reachable by 16-bit codes
    p.through.pos[1].back() = 65535;
    p.through.pos[2].back() = 65535;
    // The positions are shared so that both grids have the same counts and can be compared point
    // by point; resize() relies on them being set.
    p.table.pos = p.through.pos;
    p.table.resize();
    for (int i = 0; i < p.through.count(0); ++i)
        for (int j = 0; j < p.through.count(1); ++j)
            for (int k = 0; k < p.through.count(2); ++k) {
                // Each point stores its own coordinates as 16-bit codes. Looking them up in
                // through lands exactly on a grid point, with fraction 0, or 4096 at the end of an
                // axis, so no rounding enters.
                p.table.at(i, j, k, 0) = p.through.pos[0][i];
                p.table.at(i, j, k, 1) = p.through.pos[1][j];
                p.table.at(i, j, k, 2) = p.through.pos[2][k];
            }
    return p;
}

TEST(Lut3dCascade, GridPointsAtThroughsPositionsTakeThroughsValues) {
    std::mt19937 rng(31);
    for (bool fast : {false, true}) {
        // A new pair is made in each pass, because the cascade overwrites the values of the first
        // table.
        CascadePair p = MakeCascadePair(rng);
        Table3D table = p.table.table(), through = p.through.table();
        SetKernelPlainLoopsOnly(!fast);
        ASSERT_EQ(CascadeConvColor3D(&table, &through), 0);
        SetKernelPlainLoopsOnly(false);
        // The table view pointed into this grid, so the results are read from here. Values up to
        // 4095 fit the 12-bit result and pass unclamped.
        EXPECT_EQ(p.table.values, p.through.values);
    }
}

TEST(Lut3dCascade, FailuresLeaveTheGridUntouched) {
    std::mt19937 rng(32);
    CascadePair p = MakeCascadePair(rng);
    const std::vector<std::uint16_t> original = p.table.values;
    std::vector<std::uint16_t> one = {0};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the one-point
        // axis they may need comes in as an argument. They alter the two views only and leave the
        // grids behind them intact.
        void (*spoil)(Table3D& table, Table3D& through, std::vector<std::uint16_t>& one);
        int rc;
        bool noThrough = false;
    };
    // Missing grids, counts and positions have codes of the cascade's own, while anything the
    // conversion refuses is reported as kCascadeConversion. In the 130-point row the position
    // pointer still leads to four entries, so the count has to be refused before the positions are
    // walked.
    const Case cases[] = {
        {"no through", [](Table3D&, Table3D&, std::vector<std::uint16_t>&) {}, kCascadeNullTable,
         true},
        {"table without grid",
         [](Table3D& t, Table3D&, std::vector<std::uint16_t>&) { t.gridValues = nullptr; },
         kCascadeNullTable},
        {"table axis 3 without positions",
         [](Table3D& t, Table3D&, std::vector<std::uint16_t>&) { t.axisPos3 = nullptr; },
         kCascadeAxisPositions},
        {"table axis 1 without points before axis 2 without positions",
         [](Table3D& t, Table3D&, std::vector<std::uint16_t>&) {
             t.axisCount1 = 0;
             t.axisPos2 = nullptr;
         },
         kCascadeAxisCount},
        {"through without grid",
         [](Table3D&, Table3D& u, std::vector<std::uint16_t>&) { u.gridValues = nullptr; },
         kCascadeNullTable},
        {"through's second axis without points",
         [](Table3D&, Table3D& u, std::vector<std::uint16_t>&) { u.axisCount2 = 0; },
         kCascadeAxisCount},
        {"through's first axis without positions",
         [](Table3D&, Table3D& u, std::vector<std::uint16_t>&) { u.axisPos1 = nullptr; },
         kCascadeAxisPositions},
        {"through with a one-point axis (refused by the conversion)",
         [](Table3D&, Table3D& u, std::vector<std::uint16_t>& o) {
             u.axisCount3 = 1;
             u.axisPos3 = o.data();
         },
         kCascadeConversion},
        {"through with 130 points (refused by the conversion)",
         [](Table3D&, Table3D& u, std::vector<std::uint16_t>&) { u.axisCount1 = 130; },
         kCascadeConversion},
    };
    for (const Case& c : cases) {
        // New views are taken for every row, so what one case spoiled does not carry over to the
        // next.
        Table3D table = p.table.table(), through = p.through.table();
        c.spoil(table, through, one);
        EXPECT_EQ(CascadeConvColor3D(&table, c.noThrough ? nullptr : &through), c.rc) << c.name;
        EXPECT_EQ(p.table.values, original) << c.name;
    }
    // An intact second table leaves the null first argument as the only reason for the refusal.
    Table3D through = p.through.table();
    EXPECT_EQ(CascadeConvColor3D(nullptr, &through), kCascadeNullTable);
}

}  // namespace
