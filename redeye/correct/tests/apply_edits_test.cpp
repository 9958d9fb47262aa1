/*
 * Checks how finished eye records are applied to a photo, through EditRedEyeImage on whole photos
 * and DoRedEyeCorrect on a bare R, G, B window. Record builds a plan by hand, and Applied runs a
 * list of plans from a patterned source into an output that starts as a copy of it. A pixel that
 * is equal in both afterwards was therefore left alone or written back unchanged. The allocation
 * test also arms a failure counter that outlives the call, so it has to be set back to 0 before
 * other code runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/redeye_correct.h"
#include "photo_test_support.h"

namespace irisweep {
namespace {

using test::Colour;
using test::LogLines;
using test::Photo;

// A hand-made record: a w x h window at (x, y) with one mask value, an identity matrix and an
// offset.
struct Record {
    // The plane in edit only points into this vector: the Record has to outlive the calls that use
    // its edit, and a copied Record would still point at the first one's mask.
    std::vector<std::uint8_t> mask;
    EyeEditRecord edit{};
    Record(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t weight,
           double offset = 40)
        : mask(static_cast<std::size_t>(w) * h, weight) {
        edit.size = w * h;
        edit.mask = {mask.data(), w, h};
        edit.rect[0] = x;
        edit.rect[1] = y;
        edit.rect[2] = w;
        edit.rect[3] = h;
        // The diagonal of the 3 x 3 matrix; the other six entries stay 0 from edit{}. With the
        // identity, a full blend only pulls each channel down towards its value less the offset.
        edit.matrix[0] = edit.matrix[4] = edit.matrix[8] = 1;
        edit.offset = offset;
    }
};

// A photo with a pattern, so that every pixel differs from its neighbours.
Photo Pattern(std::int32_t planar = 0, std::int32_t blueFirst = 0) {
    Photo p(40, 30, test::kSkinColour, planar, blueFirst);
    // No channel wraps in its byte: red ends at 60 + 4 x 39 = 216, green at 40 + 5 x 29 = 185 and
    // blue at 90 + 39 + 29 = 158.
    for (std::int32_t y = 0; y < 30; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            p.Set(x, y,
                  {std::uint8_t(60 + 4 * x), std::uint8_t(40 + 5 * y), std::uint8_t(90 + x + y)});
    return p;
}

struct Applied {
    // src has to stay declared before out, because members are built in this order and out copies
    // src.
    Photo src, out;
    LogLines log;
    std::int32_t result;
    Applied(const std::vector<EyeEditRecord>& records, std::int32_t planar = 0,
            std::int32_t blueFirst = 0, bool logged = true)
        : src(Pattern(planar, blueFirst)), out(src) {
        CorrectImageInfo s = src.Info(), o = out.Info();
        result = EditRedEyeImage(&s, records.data(), static_cast<std::int32_t>(records.size()), &o,
                                 logged ? LogLines::Keep : nullptr, &log);
    }
    // Right and bottom edges are exclusive: a rect of 5, 4, 20, 15 holds columns 5 to 24 and rows
    // 4 to 18.
    bool InWindow(const EyeEditRecord& e, std::int32_t x, std::int32_t y) const {
        return x >= e.rect[0] && x < e.rect[0] + e.rect[2] && y >= e.rect[1] &&
               y < e.rect[1] + e.rect[3];
    }
};

TEST(EditRedEyeImage, NoRecordsOnlyLogs) {
    // The pointer is valid and only the count is 0, which is a success with nothing to do; a null
    // pointer with a count of 1 is refused further down.
    EyeEditRecord none{};
    Photo src = Pattern(), out(src);
    CorrectImageInfo s = src.Info(), o = out.Info();
    LogLines log;
    EXPECT_EQ(EditRedEyeImage(&s, &none, 0, &o, LogLines::Keep, &log), 0);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"\tAutoCorrect Main Function::Start EditRedEyeImage() \n",
                                        "\tAutoCorrect Main Function::End EditRedEyeImage() \n"}));
    EXPECT_EQ(out.bytes, src.bytes);
}

TEST(EditRedEyeImage, MaskWeights) {
    struct Case {
        const char* name;
        std::uint8_t weight;
        // Largest change allowed in each channel inside the window. They are read only when
        // blended is false, so the 255s of the last case limit nothing.
        int maxR, maxG, maxB;
        bool blended;
    } cases[] = {
        {"zero mask: window bit for bit", 0, 0, 0, 0, false},
        {"all 255: only the two curves", 255, 3, 2, 3, false},
        {"115: the full blend", 115, 255, 255, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r(5, 4, 20, 15, c.weight);
        Applied a({r.edit});
        ASSERT_EQ(a.result, 0);
        // most gathers the largest change of each channel over the window, and darker stays true
        // only while no channel of a window pixel has risen.
        int most[3] = {};
        bool darker = true;
        for (std::int32_t y = 0; y < 30; ++y)
            for (std::int32_t x = 0; x < 40; ++x) {
                const Colour before = a.src.Get(x, y), after = a.out.Get(x, y);
                if (!a.InWindow(r.edit, x, y)) {
                    ASSERT_EQ(after, before) << x << ", " << y;
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    most[k] = std::max(most[k], std::abs(after[k] - before[k]));
                    darker = darker && after[k] <= before[k];
                }
            }
        if (c.blended) {
            EXPECT_TRUE(darker);
            // The curves alone may move red by 3, so only a change above 3 shows that the blend
            // took place.
            EXPECT_GT(most[0], 3);
        } else {
            EXPECT_LE(most[0], c.maxR);
            EXPECT_LE(most[1], c.maxG);
            EXPECT_LE(most[2], c.maxB);
        }
    }
}

TEST(DoRedEyeCorrect, BlendsTowardsTheTransformAtMostNineTenths) {
    // The blend share is 2m / 255, capped at 0.9: 114 gives 228 / 255 = 0.894, still under the
    // cap, while 115 would give 0.902 and is held at 0.9.
    struct Case {
        std::uint8_t m;
        double a;
    } cases[] = {{0, 0}, {64, 128.0 / 255}, {114, 228.0 / 255}, {115, 0.9}, {254, 0.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.m));
        // The second pixel is dark enough to need the clamp: at 0.9 its green becomes 0.9 x (20 -
        // 30) + 0.1 x 20 = -7, which has to end at 0.
        std::vector<std::uint8_t> rgb = {200, 100, 50, 10, 20, 30};
        EyeImage window{rgb.data(), 2, 1, 6, 0, 0};
        Record r(0, 0, 2, 1, c.m, 30);
        // A matrix that swaps red and blue.
        std::fill(std::begin(r.edit.matrix), std::end(r.edit.matrix), 0.0);
        r.edit.matrix[2] = r.edit.matrix[4] = r.edit.matrix[6] = 1;
        EXPECT_EQ(DoRedEyeCorrect(&window, &r.edit), 0);
        const double in[2][3] = {{200, 100, 50}, {10, 20, 30}};
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 3; ++k) {
                const double t = in[p][2 - k];
                // For m = 64, the first pixel's red is 0.502 x (50 - 30) + 0.498 x 200 = 109.6.
                // The cast drops the fraction, so 109 is expected and a rounding blend would fail.
                const double v = std::clamp(c.a * (t - 30) + (1 - c.a) * in[p][k], 0.0, 255.0);
                EXPECT_EQ(rgb[3 * p + k], static_cast<std::uint8_t>(v)) << p << " " << k;
            }
    }
}

TEST(DoRedEyeCorrect, AllFullMaskLeavesTheWindow) {
    std::vector<std::uint8_t> rgb = {200, 100, 50, 10, 20, 30};
    EyeImage window{rgb.data(), 2, 1, 6, 0, 0};
    // An all-255 mask is not the strongest weight: it leaves the window as it is, whereas 254
    // blends at the full 0.9.
    Record r(0, 0, 2, 1, 255, 30);
    DoRedEyeCorrect(&window, &r.edit);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{200, 100, 50, 10, 20, 30}));
}

TEST(EditRedEyeImage, EveryLayoutGetsTheSameCorrection) {
    Record r(5, 4, 20, 15, 90);
    Applied reference({r.edit});
    ASSERT_EQ(reference.result, 0);
    // Bit 0 of layout selects planar and bit 1 blue-first; layout 0, interleaved and red-first, is
    // the reference. Pixels are compared through Get because the bytes lie in a different order in
    // each layout.
    for (std::int32_t layout = 1; layout < 4; ++layout) {
        SCOPED_TRACE(layout);
        Applied a({r.edit}, layout & 1, layout >> 1);
        ASSERT_EQ(a.result, 0);
        for (std::int32_t y = 0; y < 30; ++y)
            for (std::int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(a.out.Get(x, y), reference.out.Get(x, y)) << x << ", " << y;
    }
}

TEST(EditRedEyeImage, SameRecordsSameResultAndTheLaterWindowWins) {
    // The windows share columns 15 to 24 and rows 10 to 18. Were the second window cut from the
    // output instead of the source, its zero mask would keep the first one's darkening there.
    Record first(5, 4, 20, 15, 90, 60), second(15, 10, 20, 15, 0);
    Applied once({first.edit, second.edit}), twice({first.edit, second.edit});
    ASSERT_EQ(once.result, 0);
    EXPECT_EQ(once.out.bytes, twice.out.bytes);
    // The overlap holds the second window cut from the source: unchanged under its zero mask.
    for (std::int32_t y = 10; y < 19; ++y)
        for (std::int32_t x = 15; x < 25; ++x)
            ASSERT_EQ(once.out.Get(x, y), once.src.Get(x, y)) << x << ", " << y;
    // This pixel lies in the first window alone and shows that the first record did act, so the
    // unchanged overlap is not the result of a run that did nothing.
    EXPECT_NE(once.out.Get(6, 5), once.src.Get(6, 5));
}

TEST(EditRedEyeImage, RefusesBadArgumentsAndMalformedRecords) {
    Record good(5, 4, 20, 15, 90);
    Photo src = Pattern(), out(src);
    CorrectImageInfo s = src.Info(), o = out.Info();
    // Each spoiled copy differs from a valid description in one field, so a refusal can only come
    // from that field.
    CorrectImageInfo noData = s, noWidth = o, tooWide = s;
    noData.data = nullptr;
    noWidth.width = 0;
    tooWide.width = 65536;
    struct Case {
        const char* name;
        const CorrectImageInfo *src, *out;
        std::int32_t count;
        bool records;
    } cases[] = {
        {"no source", nullptr, &o, 1, true},
        {"source without data", &noData, &o, 1, true},
        {"no records", &s, &o, 1, false},
        {"no output", &s, nullptr, 1, true},
        {"output of width 0", &s, &noWidth, 1, true},
        {"negative count", &s, &o, -1, true},
        {"source above 65,535 wide", &tooWide, &o, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditRedEyeImage(c.src, c.records ? &good.edit : nullptr, c.count, c.out, nullptr,
                                  nullptr),
                  0x404);
        EXPECT_EQ(out.bytes, src.bytes);
    }

    // The windows past an edge miss by a single pixel: 21 + 20 = 41 on a width of 40, and 16 + 15
    // = 31 on a height of 30.
    struct Bad {
        const char* name;
        std::int32_t x, y, w, h;
        bool data, gold;
    } bad[] = {
        {"mask without data", 5, 4, 20, 15, false, false},
        {"mask of width 0", 5, 4, 0, 15, true, false},
        {"window past the right edge", 21, 4, 20, 15, true, false},
        {"window past the bottom", 5, 16, 20, 15, true, false},
        {"window left of the photo", -1, 4, 20, 15, true, false},
        {"gold record without its planes", 5, 4, 20, 15, true, true},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // At least one column keeps the mask vector from being empty, so the width 0 case has real
        // data and is refused for its width alone.
        Record r(b.x, b.y, std::max(b.w, 1), b.h, 90);
        r.edit.mask.width = b.w;
        if (!b.data) r.edit.mask.data = nullptr;
        r.edit.goldFlag = b.gold ? 1 : 0;
        // The first record is applied, the second refused before anything of it is written.
        const EyeEditRecord records[2] = {good.edit, r.edit};
        Photo result(src);
        CorrectImageInfo ro = result.Info();
        // A refusal does not undo earlier work: the call returns 0x404 while the output already
        // holds the first record's window.
        EXPECT_EQ(EditRedEyeImage(&s, records, 2, &ro, nullptr, nullptr), 0x404);
        Applied expected({good.edit});
        EXPECT_EQ(result.bytes, expected.out.bytes);
    }
}

TEST(EditRedEyeImage, FailedAllocationsAreMarkedAndFreedAndEarlierRecordsStay) {
    Record first(5, 4, 20, 15, 90), second(15, 10, 20, 15, 90);
    const std::vector<EyeEditRecord> records = {first.edit, second.edit};
    Applied firstOnly({first.edit});
    // Each record takes three allocations, so failures 1 to 3 hit the first record and leave the
    // photo untouched, and 4 to 6 hit the second with the first already written. The result joins
    // a step code, 35 or 3, with the mark 0x400.
    struct Case {
        int failAt;
        std::int32_t expected;
        bool firstApplied;
    } cases[] = {{1, 35 | 0x400, false}, {2, 35 | 0x400, false}, {3, 3 | 0x400, false},
                 {4, 35 | 0x400, true},  {5, 35 | 0x400, true},  {6, 3 | 0x400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        const long live = EyeLiveAllocations();
        EyeFailAllocationAfter(c.failAt);
        Applied a(records);
        // Disarms the counter, so that a failure that was not used up cannot reach the next case.
        EyeFailAllocationAfter(0);
        EXPECT_EQ(a.result, c.expected);
        EXPECT_EQ(EyeLiveAllocations(), live);
        EXPECT_EQ(a.out.bytes, c.firstApplied ? firstOnly.out.bytes : a.src.bytes);
        // A failed run returns before the closing log line, so the log ends earlier.
        EXPECT_NE(a.log.lines.back(), "\tAutoCorrect Main Function::End EditRedEyeImage() \n");
    }
}

}  // namespace
}  // namespace irisweep
