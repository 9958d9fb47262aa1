/*
 * Tests the tone operations from the stored parameter record to the output pixels. Records are
 * built byte by byte, turned into states by the create functions, and the states go with small
 * random images into the execute functions. Expected pixels mostly come from a slow reference
 * model: Luma feeds RefSmooth, its two planes go through ToneIndex into the offset table, and
 * RefTone adds the offset to each sample. The plain-loops override and the armed allocation
 * failure outlast the call that sets them, so tests that use them put them back. Argument checks,
 * result codes and memory accounting are tested beside the pixels.
 */
#include "kernel/ops/tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/tone_filters.h"
#include "kernel/loops/tone_tables.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// The lowest hex digit gives the depth, 2 for 10 bits and 4 for 12. The next digit, 2, means three
// channels, and the third is the layout.
constexpr QoroImageType kRgb10 = 0x122, kRgb12 = 0x124, kBgr10 = 0x222;

// Writes a value at a byte offset of a record, as a stored profile parameter would hold it.
template <typename T>
void Put(std::vector<std::uint8_t>& rec, std::size_t offset, T v) {
    // memcpy, because the target may not be aligned for T: a double at record offset 4 sits at
    // vector index 5. The number of bytes written is the size of T, so callers cast table entries
    // to int16_t; a wider type would overwrite the next entry.
    std::memcpy(rec.data() + offset, &v, sizeof v);
}

// A stored record laid out by hand: fields at their packed offsets, at an odd address in memory.
struct RawRecord {
    // bytes[0] is a spare byte in front of the record, so every offset below includes that 1, and
    // data() points just after it.
    std::vector<std::uint8_t> bytes;
    std::size_t entries;
    bool hybrid;
    RawRecord(std::size_t n, bool isHybrid) : entries(n), hybrid(isHybrid) {
        // The size is head, tables, Delay, four doubles and Lutw: 28 + 2048 + 4 + 32 + 2048 = 4160
        // for 1024 entries. A hybrid record adds two skin tables and AE: 28 + 3 x 8192 + 4 + 4 +
        // 32 + 8192 = 32836. Filling with zeros means that a field the test leaves alone reads as
        // 0.
        bytes.assign(1 + (hybrid ? 32836 : (n == 1024 ? 4160 : 16448)), 0);
    }
    std::size_t tbl() const { return 1 + 28; }
    std::size_t skin1() const { return tbl() + 2 * entries; }
    std::size_t skin2() const { return skin1() + 2 * entries; }
    std::size_t ae() const { return skin2() + 2 * entries; }
    // The skin tables and AE exist only in a hybrid record, so in a plain one Delay follows TBL
    // directly. skin1(), skin2() and ae() have a meaning only when hybrid is set.
    std::size_t delay() const { return hybrid ? ae() + 4 : tbl() + 2 * entries; }
    std::size_t doubles() const { return delay() + 4; }
    std::size_t lutw() const { return doubles() + 32; }
    void SetWeights(double a, double b, double c) {
        // The 4-byte type comes first, so the three doubles fill bytes 4 to 27 and TBL starts at
        // 28.
        Put(bytes, 1 + 4, a);
        Put(bytes, 1 + 12, b);
        Put(bytes, 1 + 20, c);
    }
    void SetFilters(double aS, double hS, double aL, double hL) {
        Put(bytes, doubles(), aS);
        Put(bytes, doubles() + 8, hS);
        Put(bytes, doubles() + 16, aL);
        Put(bytes, doubles() + 24, hL);
    }
    const void* data() const { return bytes.data() + 1; }
};

struct StateDeleter {
    template <typename T>
    void operator()(T* p) const {
        // DeleteKernelParam takes the address of a void* handle and clears it, so the pointer is
        // first copied into a local of that type. The template lets one deleter serve both state
        // types.
        void* h = p;
        DeleteKernelParam(&h);
    }
};
template <typename T>
using StatePtr = std::unique_ptr<T, StateDeleter>;

TEST(ToneCreate, ReadsThePackedRecordsAtTheirOffsets) {
    // Form 0 is the 1024-entry record, form 1 the 4096-entry one and form 2 the hybrid. Their
    // tables get different patterns, so reading one table in place of another shows up.
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        const std::size_t n = form == 0 ? 1024 : 4096;
        RawRecord r(n, form == 2);
        Put(r.bytes, 1, std::int32_t{0x0D});
        r.SetWeights(0.5, 1.25, 0.0078125);
        r.SetFilters(0.5, 100.0, 0.25, 255.99);
        Put(r.bytes, r.delay(), std::int32_t{17});
        for (std::size_t i = 0; i < n; ++i) {
            Put(r.bytes, r.tbl() + 2 * i, static_cast<std::int16_t>(i - 300));
            Put(r.bytes, r.lutw() + 2 * i, static_cast<std::int16_t>(i * 7));
            if (r.hybrid) {
                Put(r.bytes, r.skin1() + 2 * i, static_cast<std::int16_t>(-static_cast<int>(i)));
                Put(r.bytes, r.skin2() + 2 * i, static_cast<std::int16_t>(i / 3));
            }
        }
        if (r.hybrid) Put(r.bytes, r.ae(), std::int32_t{-309});
        // A generic lambda, since the two state types share these field names but are separate
        // types. Fractions are stored in units of 1/128 and cut, not rounded: 1.25 becomes 160,
        // and 255.99 x 128 = 32766.72 becomes 32766.
        auto check = [&](const auto& s) {
            EXPECT_EQ(s.type, 0x0D);
            EXPECT_EQ(s.weight[0], 64);
            EXPECT_EQ(s.weight[1], 160);
            EXPECT_EQ(s.weight[2], 1);
            EXPECT_EQ(s.Delay, 17);
            EXPECT_EQ(s.AlphaSmall, 64);
            EXPECT_EQ(s.HinitSmall, 12800);
            EXPECT_EQ(s.AlphaLarge, 32);
            EXPECT_EQ(s.HinitLarge, 32766);
            EXPECT_EQ(s.tableSize, static_cast<int>(n));
            EXPECT_EQ(s.TBL[0], -300);
            EXPECT_EQ(s.TBL[n - 1], static_cast<std::int16_t>(n - 301));
            EXPECT_EQ(s.Lutw[n - 1], static_cast<std::int16_t>((n - 1) * 7));
        };
        if (form == 2) {
            HybridLumivexState* s = nullptr;
            ASSERT_EQ(CreateHybridLumivex(static_cast<const HybridLumivexParams*>(r.data()), &s),
                      0);
            StatePtr<HybridLumivexState> keep(s);
            check(*s);
            EXPECT_EQ(s->AE, -309);
            EXPECT_EQ(s->TBL_Skin1[4095], -4095);
            EXPECT_EQ(s->TBL_Skin2[4095], 1365);
        } else {
            LumivexState* s = nullptr;
            // Both record sizes end up in the same state type; afterwards only tableSize tells
            // them apart.
            const int rc =
                n == 1024 ? CreateLumivex(static_cast<const LumivexParams*>(r.data()), &s)
                          : CreateLumivexLight2(static_cast<const LumivexParams2*>(r.data()), &s);
            ASSERT_EQ(rc, 0);
            StatePtr<LumivexState> keep(s);
            check(*s);
        }
    }
}

TEST(ToneCreate, ConversionLimitsAndStoppingOrder) {
    // The expected fields show how far the conversion got: those before the failing one are set,
    // the failing one and those after it stay 0. Weights come first, then Delay, then the filters.
    // The last row proves the place of Delay, as all three weights are stored there but AlphaSmall
    // is still 0.
    struct Case {
        // The limits apply to the value after scaling by 128 and cutting towards zero. So -0.001
        // gives -0.128, which is cut to 0 and passes, while -0.01 gives -1.28, which is cut to -1
        // and fails. A weight of 255/128 passes as 255, but 2.0 would be 256; alpha 1.0 would be
        // 128 and Hinit 256.0 would be 32768, and both are refused.
        const char* name;
        double weight[3];
        double filters[4];
        std::int32_t delay;
        int rc;
        std::int32_t expect[7];  // weights, AlphaSmall, HinitSmall, AlphaLarge, HinitLarge
    } cases[] = {
        {"255/128", {255.0 / 128, 0, 0}, {0, 0, 0, 0}, 0, 0, {255, 0, 0, 0, 0, 0, 0}},
        {"weight 2.0", {1, 2.0, 1}, {0.5, 1, 0.5, 1}, 0, 211, {128, 0, 0, 0, 0, 0, 0}},
        {"-0.001 cut to 0", {-0.001, 1, 1}, {0, 0, 0, 0}, 0, 0, {0, 128, 128, 0, 0, 0, 0}},
        {"-0.01", {-0.01, 1, 1}, {0.5, 1, 0.5, 1}, 0, 211, {0, 0, 0, 0, 0, 0, 0}},
        {"alpha 0.99",
         {1, 1, 1},
         {0.99, 255.99, 0.99, 1.0},
         0,
         0,
         {128, 128, 128, 126, 32766, 126, 128}},
        {"alpha 1.0", {1, 1, 1}, {0.5, 1, 1.0, 1}, 0, 211, {128, 128, 128, 64, 128, 0, 0}},
        {"hinit 256", {1, 1, 1}, {0.5, 256.0, 0.5, 1}, 0, 211, {128, 128, 128, 64, 0, 0, 0}},
        {"NaN weight", {1, std::nan(""), 1}, {0.5, 1, 0.5, 1}, 0, 211, {128, 0, 0, 0, 0, 0, 0}},
        {"huge hinit", {1, 1, 1}, {0.5, 1e300, 0.5, 1}, 0, 211, {128, 128, 128, 64, 0, 0, 0}},
        {"negative Delay", {1, 1, 1}, {0.5, 1, 0.5, 1}, -1, 211, {128, 128, 128, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawRecord r(1024, false);
        r.SetWeights(c.weight[0], c.weight[1], c.weight[2]);
        r.SetFilters(c.filters[0], c.filters[1], c.filters[2], c.filters[3]);
        Put(r.bytes, r.delay(), c.delay);
        Put(r.bytes, r.tbl() + 2 * 5, std::int16_t{-77});
        Put(r.bytes, r.lutw() + 2 * 1023, std::int16_t{99});
        LumivexState* s = nullptr;
        ASSERT_EQ(CreateLumivexLight(static_cast<const LumivexParams*>(r.data()), &s), c.rc);
        ASSERT_NE(s, nullptr);  // handed out with 211 too
        StatePtr<LumivexState> keep(s);
        const std::int32_t got[7] = {s->weight[0],  s->weight[1],  s->weight[2], s->AlphaSmall,
                                     s->HinitSmall, s->AlphaLarge, s->HinitLarge};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], c.expect[k]) << "field " << k;
        // A refused Delay is not stored, so the field keeps its 0.
        EXPECT_EQ(s->Delay, c.delay < 0 ? 0 : c.delay);
        EXPECT_EQ(s->TBL[5], -77);  // the tables are copied whatever failed
        EXPECT_EQ(s->Lutw[1023], 99);
    }
}

TEST(ToneCreate, NullArgumentsAndAllocationFailure) {
    RawRecord r(4096, true);
    // A non-null filler that is never read through. It shows that the create itself sets the
    // output pointer to null when it fails.
    HybridLumivexState* s = reinterpret_cast<HybridLumivexState*>(&r);
    EXPECT_EQ(CreateHybridLumivexLight(nullptr, &s), kToneNullPointer);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CreateHybridLumivexLight(static_cast<const HybridLumivexParams*>(r.data()), nullptr),
              kToneNullPointer);
    const long live = KernelLiveAllocations();
    // An argument of 1 makes the next allocation fail, and 0 disarms the hook. The live count must
    // then be back at its starting value.
    KernelFailAllocationAfter(1);
    s = reinterpret_cast<HybridLumivexState*>(&r);
    EXPECT_EQ(CreateHybridLumivexLight(static_cast<const HybridLumivexParams*>(r.data()), &s),
              kKernelOutOfMemory);
    EXPECT_EQ(s, nullptr);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(KernelLiveAllocations(), live);
}

TEST(ToneExecute, CheckToneTypeTable) {
    // A word with a field value that no image type defines gives a kType code. A word that
    // decodes, but describes an image the tone operations do not take, gives a kTone code. So
    // depth code 0, which is 8 bits, gives kToneBadDepth, and depth code 10 gives kTypeBadDepth.
    struct Case {
        QoroImageType word;
        int rc;
    } cases[] = {
        {0x122, 0},
        {0x124, 0},
        {0x222, 0},
        {0x224, 0},
        {0x1200222, 0},   // bottom-up, rows padded to 4 bytes
        {0xF0100124, 0},  // flag bits, 2-byte rows
        {0x132, kToneBadChannels},
        {0x112, kToneBadChannels},
        {0x120, kToneBadDepth},
        {0x128, kToneBadDepth},
        {0x322, kToneBadLayout},
        {0x10122, kToneBadVariant},
        {0x12A, kTypeBadDepth},
        {0x300122, kTypeBadAlign},
        {0x2000122, kTypeBadRowOrder},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckToneType(c.word), c.rc) << std::hex << c.word;
}

// Tone states for the loop tests, made through the creates.
struct Params {
    // The defaults switch smoothing off: with alpha 0, e is 128 x p and c is 128, so (c x e) >> 14
    // is p again. Tables left empty stay zero in the record. The default weights are cut to 38, 76
    // and 12, which add up to 126 and not 128, so a grey pixel of 1000 has luminance 126000 >> 7 =
    // 984.
    int entries = 4096;
    std::int32_t type = 0;
    double weight[3] = {0.3, 0.6, 0.1};
    std::int32_t delay = 0;
    double aS = 0, hS = 1, aL = 0, hL = 1;
    std::vector<std::int16_t> tbl, lutw, skin1, skin2;
    std::int32_t ae = 0;
};

RawRecord MakeRecord(const Params& p, bool hybrid) {
    RawRecord r(p.entries, hybrid);
    Put(r.bytes, 1, p.type);
    r.SetWeights(p.weight[0], p.weight[1], p.weight[2]);
    r.SetFilters(p.aS, p.hS, p.aL, p.hL);
    Put(r.bytes, r.delay(), p.delay);
    // A table that is not empty must hold at least p.entries values, because it is indexed over
    // the whole range.
    for (int i = 0; i < p.entries; ++i) {
        if (!p.tbl.empty()) Put(r.bytes, r.tbl() + 2 * i, p.tbl[i]);
        if (!p.lutw.empty()) Put(r.bytes, r.lutw() + 2 * i, p.lutw[i]);
        if (hybrid && !p.skin1.empty()) Put(r.bytes, r.skin1() + 2 * i, p.skin1[i]);
        if (hybrid && !p.skin2.empty()) Put(r.bytes, r.skin2() + 2 * i, p.skin2[i]);
    }
    // Only for a hybrid: in a plain 4096-entry record ae() would be 24605, past the end of its
    // 16449 bytes.
    if (hybrid) Put(r.bytes, r.ae(), p.ae);
    return r;
}

StatePtr<LumivexState> MakeTone(const Params& p) {
    RawRecord r = MakeRecord(p, false);
    LumivexState* s = nullptr;
    const int rc = p.entries == 1024
                       ? CreateLumivex(static_cast<const LumivexParams*>(r.data()), &s)
                       : CreateLumivex2(static_cast<const LumivexParams2*>(r.data()), &s);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so cannot stand
    // in a function that returns one.
    EXPECT_EQ(rc, 0);
    return StatePtr<LumivexState>(s);
}

// A 1024-entry hybrid state, as the 10-bit hybrid loops read it (no create makes one).
StatePtr<HybridLumivexState> MakeHybrid(const Params& p) {
    Params q = p;
    q.entries = 4096;
    // Shorter tables are padded with zeros, as MakeRecord reads 4096 entries from each. Lowering
    // tableSize afterwards is what makes the execute functions accept this state for 10-bit
    // images.
    for (auto* t : {&q.tbl, &q.lutw, &q.skin1, &q.skin2})
        if (!t->empty()) t->resize(4096, 0);
    RawRecord r = MakeRecord(q, true);
    HybridLumivexState* s = nullptr;
    EXPECT_EQ(CreateHybridLumivex(static_cast<const HybridLumivexParams*>(r.data()), &s), 0);
    if (s && p.entries == 1024) s->tableSize = 1024;
    return StatePtr<HybridLumivexState>(s);
}

std::vector<std::int16_t> RandomTable(std::uint32_t seed, int n, int lo, int hi) {
    std::mt19937 rng(seed);
    std::vector<std::int16_t> t(n);
    // Both lo and hi can occur. The remainder is cast to int before lo is added, so a negative lo
    // works. For a given seed mt19937 yields the same numbers on every platform, while the output
    // of std::uniform_int_distribution is left to the library.
    for (auto& v : t) v = static_cast<std::int16_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
    return t;
}

using Image = std::vector<std::uint16_t>;

Image RandomPixels(std::uint32_t seed, int w, int h, int lo0, int hi0, int lo, int hi) {
    std::mt19937 rng(seed);
    Image img(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < img.size(); ++i) {
        // The first sample of each pixel has its own range. The hybrid tests use this to fix the
        // skin weight: a high first sample with two low ones gives weight 0.
        const bool first = i % 3 == 0;
        const int a = first ? lo0 : lo, b = first ? hi0 : hi;
        img[i] = static_cast<std::uint16_t>(a + static_cast<int>(rng() % (b - a + 1)));
    }
    return img;
}

// The smoothing over whole planes, as the tone operations define it: each luminance row
// filtered (rows past the end repeat the last one), then every column forward and backward.
struct Smoothed {
    std::vector<int> s, l;
};
Smoothed RefSmooth(const std::vector<std::uint16_t>& luma, int W, int H, const LumivexState& st,
                   int bits) {
    const std::uint32_t D = static_cast<std::uint32_t>(st.Delay), max = (1u << bits) - 1;
    auto plane = [&](std::uint32_t a, std::uint32_t h) {
        const std::uint32_t c = 128 - a, rows = H + D;
        // The plane has D rows more than the image, all filled from the last image row. The
        // backward pass runs through them before it reaches the image, and they are dropped on
        // return. tmp has D extra places because the row filter is given D as well.
        std::vector<std::uint16_t> p(rows * W), tmp(W + D);
        for (std::uint32_t j = 0; j < rows; ++j) {
            const std::uint16_t* in = &luma[std::min<std::uint32_t>(j, H - 1) * W];
            (bits == 12 ? RecursiveRowFilter12 : RecursiveRowFilter10)(a, h, c, D, W, in,
                                                                       tmp.data());
            std::copy(tmp.begin(), tmp.begin() + W, p.begin() + j * W);
        }
        for (int x = 0; x < W; ++x) {
            // e is a running sum scaled so that a constant column stays unchanged. With a = 64, c
            // = 64 and p = 1000, e settles at 256000, since (64 x 256000 >> 7) + 128000 = 256000,
            // and the output is 64 x 256000 >> 14 = 1000. h only sets the starting value; here h =
            // 256 would start at the settled sum.
            std::uint32_t e = h * p[x];
            for (std::uint32_t j = 0; j < rows; ++j) {
                // The 32-bit unsigned type is part of the definition. With a = 126, h = 32755 and
                // a first sample of 4095, a * e is about 16.9 billion and wraps, so a wider type
                // could give other pixels than the loops under test.
                e = ((a * e) >> 7) + 128u * p[j * W + x];
                p[j * W + x] = static_cast<std::uint16_t>(std::min((c * e) >> 14, max));
            }
            // The backward pass reads the forward result and overwrites it in place, so its start
            // value comes from the last row already filtered. The unsigned counter is tested
            // before it is decremented, so row 0 is still processed and the loop then ends.
            e = h * p[(rows - 1) * W + x];
            for (std::uint32_t j = rows; j-- > 0;) {
                e = ((a * e) >> 7) + 128u * p[j * W + x];
                p[j * W + x] = static_cast<std::uint16_t>(std::min((c * e) >> 14, max));
            }
        }
        return std::vector<int>(p.begin(), p.begin() + W * H);
    };
    return {plane(st.AlphaSmall, st.HinitSmall), plane(st.AlphaLarge, st.HinitLarge)};
}

std::vector<std::uint16_t> Luma(const Image& img, const LumivexState& st, bool useMin) {
    std::vector<std::uint16_t> y(img.size() / 3);
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::uint32_t a = img[3 * i], b = img[3 * i + 1], c = img[3 * i + 2];
        // The weights are in units of 1/128, hence the shift by 7. They go by position and not by
        // colour: weight[0] belongs to the first stored sample for a BGR word too.
        y[i] = useMin ? static_cast<std::uint16_t>(std::min({a, b, c}))
                      : static_cast<std::uint16_t>(
                            (st.weight[0] * a + st.weight[1] * b + st.weight[2] * c) >> 7);
    }
    return y;
}

int ToneIndex(int s, int l, const std::int16_t* lutw, int bits) {
    // The index starts at the small-scale value and moves towards the large-scale one by an amount
    // looked up from their distance. With lutw[100] = 30, s = 1000 and l = 900 give 970, while s =
    // 900 and l = 1000 give 930. Distances past 2047, or 511 in 10 bits, use the entry at that
    // limit.
    const int d = s - l, k = std::min(std::abs(d), bits == 12 ? 2047 : 511);
    // Read as unsigned, so a negative entry is a very large pull: -1 counts as 65535, and the
    // clamp below then puts the index at one end of the table.
    const int pull = static_cast<std::uint16_t>(lutw[k]);
    return std::clamp(d >= 0 ? s - pull : s + pull, 0, (1 << bits) - 1);
}

Image RefTone(const Image& src, int W, int H, const LumivexState& st, int bits) {
    // Bit 0 of type selects the smallest sample of the pixel in place of the weighted luminance.
    const Smoothed sm = RefSmooth(Luma(src, st, st.type & 1), W, H, st, bits);
    Image out(src.size());
    const int max = (1 << bits) - 1;
    for (int i = 0; i < W * H; ++i) {
        const int v = st.TBL[ToneIndex(sm.s[i], sm.l[i], st.Lutw, bits)];
        for (int k = 0; k < 3; ++k) {
            const int c = src[3 * i + k];
            // A 12-bit sample takes the whole offset, a 10-bit one a quarter of it, rounded down:
            // c = 512 and v = -1 give 2047 >> 2 = 511. Adding v before the shift keeps that
            // rounding exact.
            out[3 * i + k] = static_cast<std::uint16_t>(
                std::clamp(bits == 12 ? c + v : (v + 4 * c) >> 2, 0, max));
        }
    }
    return out;
}

TEST(Tone, MatchesTheWholePlaneDefinition) {
    // The sizes go down to a single row and a single column, and a Delay of 63 is larger than the
    // image height in both cases that use it, so most rows of the reference plane are then
    // repeats.
    struct Case {
        const char* name;
        int bits, W, H;
        std::int32_t type, delay;
        double aS, hS, aL, hL;
    } cases[] = {
        {"10-bit D 0", 10, 13, 9, 0, 0, 0.5, 2.0, 0.9, 10.0},
        {"10-bit min D 63", 10, 7, 5, 1, 63, 0.7, 1.0, 0.95, 250.0},
        {"12-bit D 63", 12, 19, 11, 0, 63, 0.9, 20.0, 0.99, 255.9},
        {"12-bit min D 3 one row", 12, 17, 1, 1, 3, 0.3, 1.0, 0.6, 3.0},
        {"12-bit one column", 12, 1, 12, 0, 5, 0.3, 1.0, 0.6, 3.0},
    };
    // The first round leaves the choice of loops to the processor tests, the second forces the
    // plain ones. Both must equal the reference exactly, with no tolerance.
    for (int plain = 0; plain < 2; ++plain)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (plain ? ", plain loops" : ""));
            SetKernelPlainLoopsOnly(plain == 1);
            Params p;
            p.entries = c.bits == 12 ? 4096 : 1024;
            p.type = c.type;
            p.delay = c.delay;
            p.aS = c.aS, p.hS = c.hS, p.aL = c.aL, p.hL = c.hL;
            p.tbl = RandomTable(1, p.entries, -600, 600);
            p.lutw = RandomTable(2, p.entries, 0, 300);
            auto st = MakeTone(p);
            const int max = (1 << c.bits) - 1;
            const Image src = RandomPixels(3, c.W, c.H, 0, max, 0, max);
            // 0xABCD is above the range of both depths, so a sample that was never written cannot
            // pass for a result.
            Image dst(src.size(), 0xABCD);
            ASSERT_EQ(ExecuteLumivex(src.data(), dst.data(), c.W, c.H,
                                     c.bits == 12 ? kRgb12 : kBgr10, st.get()),
                      0);
            EXPECT_EQ(dst, RefTone(src, c.W, c.H, *st, c.bits));
        }
    // The override stays in force until it is changed, so it is taken back for the tests that
    // follow.
    SetKernelPlainLoopsOnly(false);
}

TEST(Tone, LutwPullsTowardsTheLargeScale) {
    // With no feedback at either scale, both smoothed values are the luminance itself.
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        const int n = bits == 12 ? 4096 : 1024, max = n - 1;
        Params p;
        p.entries = n;
        p.type = 1;
        p.delay = 63;
        p.tbl = RandomTable(4, n, -200, 200);
        p.tbl[0] = -7;  // negative odd offsets take the arithmetic shift in 10-bit data
        auto plain = MakeTone(p);
        const Image src = RandomPixels(5, 9, 6, 0, max, 0, max);
        Image dst(src.size());
        ASSERT_EQ(
            ExecuteLumivex(src.data(), dst.data(), 9, 6, bits == 12 ? kRgb12 : kRgb10, plain.get()),
            0);
        for (std::size_t i = 0; i < dst.size(); ++i) {
            // Type 1 and a zero Lutw make the table index exactly the smallest sample of the
            // pixel; i / 3 * 3 is the position of the pixel's first sample.
            const int m = std::min({src[i / 3 * 3], src[i / 3 * 3 + 1], src[i / 3 * 3 + 2]});
            const int v = p.tbl[m], c = src[i];
            ASSERT_EQ(dst[i], std::clamp(bits == 12 ? c + v : (v + 4 * c) >> 2, 0, max)) << i;
        }

        // Lutw[k] = k reads TBL at the large-scale value: the same as smoothing both scales at
        // the large scale.
        p.aS = 0.2, p.hS = 1.0, p.aL = 0.9, p.hL = 10.0;
        p.lutw.assign(n, 0);
        for (int k = 0; k < n; ++k) p.lutw[k] = static_cast<std::int16_t>(k);
        auto pulled = MakeTone(p);
        Params q = p;
        // With the same filter at both scales the distance is 0 and Lutw[0] is 0, so this state
        // reads TBL at the large-scale value without any pull.
        q.aS = q.aL, q.hS = q.hL;
        q.lutw.assign(n, 0);
        auto large = MakeTone(q);
        // The samples span only about a quarter of the range, to keep the distance between the
        // scales below 511 or 2047. Beyond that limit the pull stops growing, and the index would
        // no longer reach the large-scale value.
        const Image smooth = RandomPixels(6, 16, 12, max / 4, max / 2, max / 4, max / 2);
        Image a(smooth.size()), b(smooth.size());
        const QoroImageType t = bits == 12 ? kRgb12 : kRgb10;
        ASSERT_EQ(ExecuteLumivex(smooth.data(), a.data(), 16, 12, t, pulled.get()), 0);
        ASSERT_EQ(ExecuteLumivex(smooth.data(), b.data(), 16, 12, t, large.get()), 0);
        EXPECT_EQ(a, b);
    }
}

TEST(LightTone, OffsetsByTheOwnLuminanceWithItsLimits) {
    Params p;
    // These become 64, 32 and 32, which add up to 128, so the luminance of a grey pixel is its own
    // value.
    p.weight[0] = 0.5, p.weight[1] = 0.25, p.weight[2] = 0.25;
    p.tbl.assign(4096, 0);
    for (int i = 0; i < 4096; ++i) p.tbl[i] = static_cast<std::int16_t>(i / 2 - 1000);
    auto st12 = MakeTone(p);
    // Samples above 2048 weigh as 2048: the luminance, and so the offset, is TBL[2048] = 24.
    Image img = {3000, 3500, 4000, 2048, 2048, 2048, 4095, 100, 4095, 0, 0, 0};
    // The light operation works in place and does no smoothing, so each pixel depends on its own
    // samples alone. The black pixel reads TBL[0] = -1000 and is held at 0.
    ASSERT_EQ(ExecuteLumivexLight(img.data(), 4, 1, kRgb12, st12.get()), 0);
    // (4095, 100, 4095): luminance (64 x 2048 + 32 x 100 + 32 x 2048) >> 7 = 1561, offset -220.
    const Image want12 = {3024, 3524, 4024, 2072, 2072, 2072, 3875, 0, 3875, 0, 0, 0};
    EXPECT_EQ(img, want12);

    p.entries = 1024;
    p.tbl.assign(1024, 0);
    // No entry is a multiple of 4, so every offset tests the rounding down. The samples of 2000
    // read TBL[1023] = 2043, and 2000 + (2043 >> 2) = 2510 is held at 1023.
    for (int i = 0; i < 1024; ++i) p.tbl[i] = static_cast<std::int16_t>(4 * i - 2049);
    auto st10 = MakeTone(p);
    Image ten = {1000, 1000, 1000, 0, 0, 0, 512, 512, 512, 2000, 2000, 2000};
    ASSERT_EQ(ExecuteLumivexLight(ten.data(), 4, 1, kRgb10, st10.get()), 0);
    // 1000 + (1951 >> 2); 0 + (-2049 >> 2) = -513 -> 0; 512 + (-1 >> 2) = 511; above the depth:
    // the luminance reads the last entry.
    const Image want10 = {1023, 1023, 1023, 0, 0, 0, 511, 511, 511, 1023, 1023, 1023};
    EXPECT_EQ(ten, want10);
}

TEST(ToneExecute, ChecksInOrderBeforeAnyAllocation) {
    Params p;
    auto st = MakeTone(p);
    p.entries = 1024;
    auto st10 = MakeTone(p);
    Image a(3 * 4 * 4), b(a.size());
    // Most rows break several rules at once, and the code returned shows which check comes first:
    // src, dst, the size, the state, then the type word, and last whether the state's table size
    // fits the depth. "width 0", for example, also has a null state and a bad type, yet answers
    // kToneSize.
    struct Case {
        const char* name;
        const std::uint16_t* src;
        std::uint16_t* dst;
        std::uint32_t w, h;
        QoroImageType type;
        const LumivexState* state;
        int rc;
    } cases[] = {
        {"src null", nullptr, nullptr, 0, 0, 0x1, nullptr, kToneNullPointer},
        {"dst null", a.data(), nullptr, 0, 0, 0x1, nullptr, kToneNullPointer},
        {"width 0", a.data(), b.data(), 0, 4, 0x1, nullptr, kToneSize},
        {"height 0", a.data(), b.data(), 4, 0, 0x1, nullptr, kToneSize},
        {"state null", a.data(), b.data(), 4, 4, 0x1, nullptr, kToneNullPointer},
        {"four channels", a.data(), b.data(), 4, 4, 0x1034, st.get(), kToneBadChannels},
        {"8-bit", a.data(), b.data(), 4, 4, 0x120, st.get(), kToneBadDepth},
        {"layout", a.data(), b.data(), 4, 4, 0x324, st.get(), kToneBadLayout},
        {"variant", a.data(), b.data(), 4, 4, 0x20124, st.get(), kToneBadVariant},
        {"12-bit image, 1024 state", a.data(), b.data(), 4, 4, kRgb12, st10.get(), kToneBadDepth},
        {"10-bit image, 4096 state", a.data(), b.data(), 4, 4, kRgb10, st.get(), kToneBadDepth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelFailAllocationAfter(1);
        EXPECT_EQ(ExecuteLumivex(c.src, c.dst, c.w, c.h, c.type, c.state), c.rc);
        EXPECT_EQ(KernelAlloc(1),
                  nullptr);  // the armed failure is still waiting: nothing allocated
    }
    KernelFailAllocationAfter(0);
    auto hybrid = MakeHybrid(Params{});
    // The other operations make the same comparison of depth and table size: both states hold 4096
    // entries, so a 10-bit word is refused.
    EXPECT_EQ(ExecuteHybridLumivexLight(a.data(), 4, 4, kRgb10, hybrid.get(), 0), kToneBadDepth);
    EXPECT_EQ(ExecuteHybridLumivex(a.data(), b.data(), 4, 4, kRgb10, hybrid.get()), kToneBadDepth);
    EXPECT_EQ(ExecuteLumivexLight(a.data(), 4, 4, kRgb10, st.get()), kToneBadDepth);
}

TEST(ToneExecute, EveryAllocationFailureGives40AndLeaksNothing) {
    Params p;
    p.delay = 4;
    p.tbl = RandomTable(8, 4096, -100, 100);
    p.ae = 400;  // refinement on: its planes are allocated too
    auto st = MakeTone(p);
    auto hybrid = MakeHybrid(p);
    const Image src = RandomPixels(9, 40, 36, 0, 4095, 0, 4095);
    Image dst(src.size());
    using Run = int (*)(const Image&, Image&, const LumivexState*, const HybridLumivexState*);
    // Lambdas without captures convert to plain function pointers. They cannot see the image size,
    // so 40 x 36 is written into each and must agree with src.
    const Run runs[] = {
        [](const Image& s, Image& d, const LumivexState* t, const HybridLumivexState*) {
            return ExecuteLumivex(s.data(), d.data(), 40, 36, kRgb12, t);
        },
        [](const Image& s, Image& d, const LumivexState*, const HybridLumivexState* h) {
            return ExecuteHybridLumivex(s.data(), d.data(), 40, 36, kRgb12, h);
        },
        [](const Image& s, Image& d, const LumivexState*, const HybridLumivexState* h) {
            // This operation overwrites its input, so each attempt starts from a fresh copy of the
            // source.
            d = s;
            return ExecuteHybridLumivexLight(d.data(), 40, 36, kRgb12, h, 0);
        },
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const long live = KernelLiveAllocations();
        // The nth allocation of a run is made to fail, with n rising until the run makes fewer
        // than n allocations and returns 0. If n is above 1 by then, at least one failure was
        // really met and reported.
        for (int n = 1;; ++n) {
            KernelFailAllocationAfter(n);
            const int rc = runs[r](src, dst, st.get(), hybrid.get());
            // Disarmed straight after the run: in the last round the hook has not fired, and it
            // would otherwise hit some later allocation.
            KernelFailAllocationAfter(0);
            EXPECT_EQ(KernelLiveAllocations(), live) << "failure at allocation " << n;
            if (rc == 0) {
                EXPECT_GT(n, 1);
                break;
            }
            ASSERT_EQ(rc, kKernelOutOfMemory) << "failure at allocation " << n;
        }
    }
}

TEST(ToneExecute, PaddedRowsAreSteppedByTheTypeWord) {
    // 0x200124: rows padded to 4 bytes; an odd width leaves two bytes at the end of each row.
    Params p;
    p.tbl = RandomTable(10, 4096, -300, 300);
    p.delay = 2;
    p.aS = 0.5, p.aL = 0.8;
    auto st = MakeTone(p);
    // A row holds 5 x 3 x 2 = 30 bytes, padded to 32, which is 16 samples. Sample 15 of each row
    // is therefore padding and must keep its filler in the output.
    const int W = 5, H = 4, stride = 16;
    const Image packed = RandomPixels(11, W, H, 0, 4095, 0, 4095);
    Image padded(stride * H, 0x5A5A);
    for (int y = 0; y < H; ++y) std::copy_n(&packed[y * W * 3], W * 3, &padded[y * stride]);
    Image want(packed.size()), got(padded.size(), 0x5A5A);
    ASSERT_EQ(ExecuteLumivex(packed.data(), want.data(), W, H, kRgb12, st.get()), 0);
    ASSERT_EQ(ExecuteLumivex(padded.data(), got.data(), W, H, 0x200124, st.get()), 0);
    for (int y = 0; y < H; ++y) {
        EXPECT_TRUE(std::equal(&want[y * W * 3], &want[(y + 1) * W * 3], &got[y * stride]));
        EXPECT_EQ(got[y * stride + 15], 0x5A5A);
    }
}

// Skin weights of every pixel as the table gives them (AE below 154: never refined).
int Weight12(const std::uint16_t* p) {
    // Samples above 4095 use the last entry, which keeps the lookup inside the table.
    auto code = [](int s) { return DensityTable12[std::min(s, 4095)]; };
    const int r = code(p[0]), g = code(p[1]), b = code(p[2]);
    // With codes from 0 to 255 a difference halved and rounded down lies between -128 and 127, so
    // adding 128 gives an index from 0 to 255. R' = 0 with G' = B' = 255 reads row 128, column 0.
    return SkinWeightTable[((g - b) >> 1) + 128][((r - g) >> 1) + 128];
}

TEST(HybridTone, WeightZeroIsThePlainToneAndTheTenBitOffsetIsAQuarter) {
    // 10-bit: R' = 1 and G' = B' = 255 give weight 0 everywhere, so the hybrid tone is the tone
    // on the smallest sample.
    Params p;
    p.entries = 1024;
    p.type = 1;
    p.delay = 63;
    p.aS = 0.6, p.hS = 2, p.aL = 0.95, p.hL = 30;
    p.tbl = RandomTable(12, 1024, -999, 999);
    p.lutw = RandomTable(13, 1024, 0, 100);
    // The skin tables hold large random values, so even a small share of them in the result would
    // break the equality.
    p.skin1 = RandomTable(14, 1024, -999, 999);
    p.skin2 = RandomTable(15, 1024, -999, 999);
    auto tone = MakeTone(p);
    auto hybrid = MakeHybrid(p);
    const Image src = RandomPixels(16, 21, 14, 1000, 1023, 0, 256);
    Image a(src.size()), b(src.size());
    ASSERT_EQ(ExecuteLumivex(src.data(), a.data(), 21, 14, kRgb10, tone.get()), 0);
    ASSERT_EQ(ExecuteHybridLumivex(src.data(), b.data(), 21, 14, kRgb10, hybrid.get()), 0);
    // Equality also means that the 10-bit hybrid tone does not spread the offset over neighbouring
    // pixels, as the 12-bit one does in the next test.
    EXPECT_EQ(a, b);
}

TEST(HybridTone, TwelveBitDilatesTheOffsetOverNineByNine) {
    // Weight 0 everywhere (R' = 0, G' = B' = 255): the output is each sample plus the 9 x 9
    // maximum of the offset, rows past the bottom left out and rows above the top counting as 0.
    struct Case {
        // Widths and heights below 9 make the window cross opposite edges at once. The last case
        // has negative offsets only, which brings out the special treatment of the top rows.
        int W, H;
        int lo, hi;
    } cases[] = {{23, 17, -500, 500}, {5, 3, -400, 300}, {1, 12, -300, 300}, {14, 9, -900, -1}};
    for (int plain = 0; plain < 2; ++plain)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.W << " x " << c.H << (plain ? ", plain loops" : ""));
            SetKernelPlainLoopsOnly(plain == 1);
            Params p;
            p.delay = 7;
            p.aS = 0.5, p.hS = 1.5, p.aL = 0.9, p.hL = 12;
            p.tbl = RandomTable(17, 4096, c.lo, c.hi);
            p.lutw = RandomTable(18, 4096, 0, 40);
            p.skin1 = RandomTable(19, 4096, -999, 999);
            p.skin2 = RandomTable(20, 4096, -999, 999);
            auto hybrid = MakeHybrid(p);
            const Image src = RandomPixels(21, c.W, c.H, 2500, 4095, 0, 768);
            Image dst(src.size());
            ASSERT_EQ(ExecuteHybridLumivex(src.data(), dst.data(), c.W, c.H, kRgb12, hybrid.get()),
                      0);

            // RefSmooth expects a LumivexState, so the hybrid's filter fields are copied into a
            // temporary one; Lutw is read from the hybrid directly. The smallest sample is used
            // although type is 0, as the hybrid tone does not depend on that bit.
            LumivexState view{};
            view.Delay = hybrid->Delay;
            view.AlphaSmall = hybrid->AlphaSmall, view.HinitSmall = hybrid->HinitSmall;
            view.AlphaLarge = hybrid->AlphaLarge, view.HinitLarge = hybrid->HinitLarge;
            const Smoothed sm = RefSmooth(Luma(src, view, true), c.W, c.H, view, 12);
            std::vector<int> offset(c.W * c.H);
            for (int i = 0; i < c.W * c.H; ++i)
                offset[i] = p.tbl[ToneIndex(sm.s[i], sm.l[i], hybrid->Lutw, 12)];
            for (int y = 0; y < c.H; ++y)
                for (int x = 0; x < c.W; ++x) {
                    ASSERT_EQ(Weight12(&src[3 * (y * c.W + x)]), 0);
                    // The zero stands for the rows above the image. In the 14 x 9 case all offsets
                    // are negative, so row 3 comes out unchanged, while row 4, whose window is
                    // exactly rows 0 to 8, takes the largest of them and gets darker.
                    int m = y < 4 ? 0 : -32768;
                    for (int v = y - 4; v <= std::min(c.H - 1, y + 4); ++v)
                        for (int u = std::max(0, x - 4); u <= std::min(c.W - 1, x + 4); ++u)
                            if (v >= 0) m = std::max(m, offset[v * c.W + u]);
                    for (int k = 0; k < 3; ++k) {
                        const int i = 3 * (y * c.W + x) + k;
                        ASSERT_EQ(dst[i], std::clamp(src[i] + m, 0, 4095))
                            << "x " << x << " y " << y << " k " << k;
                        if (y < 4) {
                            ASSERT_GE(dst[i], src[i]);  // never a negative offset up there
                        }
                    }
                }
        }
    SetKernelPlainLoopsOnly(false);
}

TEST(HybridTone, FullSkinWeightUsesOnlyTheSkinTables) {
    // Find a pixel whose table weight is 128 and one whose weight is 0.
    std::uint16_t skin[3] = {0, 0, 0};
    // A match sets skin[0] to 500, so that sample doubles as the found flag: the break leaves only
    // the inner loop, and the outer condition then ends the search.
    for (int g = 769; g < 2400 && !skin[0]; g += 7)
        for (int b = g; b < 2400; b += 7) {
            const std::uint16_t px[3] = {500, static_cast<std::uint16_t>(g),
                                         static_cast<std::uint16_t>(b)};
            if (Weight12(px) == 128) {
                std::copy_n(px, 3, skin);
                break;
            }
        }
    ASSERT_NE(skin[0], 0);
    Params p;
    // TBL has a much wider range than the skin tables, so any part it plays at full weight would
    // show in the output.
    p.tbl = RandomTable(22, 4096, -900, 900);
    p.skin1 = RandomTable(23, 4096, -200, 200);
    p.skin2 = RandomTable(24, 4096, -200, 200);
    auto hybrid = MakeHybrid(p);
    const int W = 6, H = 5;
    Image src(W * H * 3);
    // All pixels are alike, so smoothing and the 9 x 9 window have nothing to mix in, and one
    // expected pixel serves the whole image.
    for (int i = 0; i < W * H; ++i) std::copy_n(skin, 3, &src[3 * i]);
    int step[3], want[3];
    // The skin tone has two steps: each sample is first shifted by its own entry of TBL_Skin1,
    // then all three by the one entry of TBL_Skin2 at the mean of the shifted samples. Both steps
    // are held to the 12-bit range.
    for (int k = 0; k < 3; ++k) step[k] = std::clamp(skin[k] + p.skin1[skin[k]], 0, 4095);
    const int n = p.skin2[(step[0] + step[1] + step[2]) / 3];
    for (int k = 0; k < 3; ++k) want[k] = std::clamp(step[k] + n, 0, 4095);

    Image dst(src.size()), light = src;
    ASSERT_EQ(ExecuteHybridLumivex(src.data(), dst.data(), W, H, kRgb12, hybrid.get()), 0);
    ASSERT_EQ(ExecuteHybridLumivexLight(light.data(), W, H, kRgb12, hybrid.get(), 0), 0);
    for (int i = 0; i < W * H * 3; ++i) {
        ASSERT_EQ(dst[i], want[i % 3]) << i;
        ASSERT_EQ(light[i], want[i % 3]) << i;
    }
}

TEST(HybridLightTone, WeightZeroReadsTBLAtTheSmallestSample) {
    Params p;
    p.entries = 1024;
    // type stays 0 here too, yet the index is the smallest sample and not the weighted luminance.
    p.tbl = RandomTable(25, 1024, -999, 999);
    p.skin1 = RandomTable(26, 1024, -999, 999);
    p.skin2 = RandomTable(27, 1024, -999, 999);
    auto h10 = MakeHybrid(p);
    Image img = RandomPixels(28, 11, 7, 1000, 1023, 0, 256);
    const Image src = img;
    ASSERT_EQ(ExecuteHybridLumivexLight(img.data(), 11, 7, kRgb10, h10.get(), 1), 0);
    for (std::size_t i = 0; i < img.size(); ++i) {
        const std::size_t px = i / 3 * 3;
        const int m = std::min({src[px], src[px + 1], src[px + 2]});
        // base = 128 x TBL[m], shifted by 9: a quarter of the 12-bit offset
        ASSERT_EQ(img[i], std::clamp(src[i] + ((128 * p.tbl[m]) >> 9), 0, 1023)) << i;
    }
}

TEST(HybridTone, SamplesAboveTheDepthReadTheLastTableEntries) {
    Params p;
    p.delay = 3;
    p.tbl = RandomTable(29, 4096, -500, 500);
    p.skin1 = RandomTable(30, 4096, -500, 500);
    p.skin2 = RandomTable(31, 4096, -500, 500);
    // AE is above 154, below which no refinement takes place, so the refining code can meet the
    // out-of-range samples as well.
    p.ae = 300;
    auto h12 = MakeHybrid(p);
    p.entries = 1024;
    auto h10 = MakeHybrid(p);
    // Values up to 65535 would index far past a table of 1024 or 4096 entries if they were not
    // limited first. The results are not compared with a model here, only checked against the
    // maximum of the depth.
    const Image src = RandomPixels(32, 33, 34, 0, 65535, 0, 65535);
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        const auto* st = bits == 12 ? h12.get() : h10.get();
        const QoroImageType t = bits == 12 ? kRgb12 : kRgb10;
        Image dst(src.size()), light = src;
        ASSERT_EQ(ExecuteHybridLumivex(src.data(), dst.data(), 33, 34, t, st), 0);
        ASSERT_EQ(ExecuteHybridLumivexLight(light.data(), 33, 34, t, st, 0), 0);
        const int max = (1 << bits) - 1;
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [&](int v) { return v <= max; }));
        EXPECT_TRUE(std::all_of(light.begin(), light.end(), [&](int v) { return v <= max; }));
    }
}

}  // namespace
