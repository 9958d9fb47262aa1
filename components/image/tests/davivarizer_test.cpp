// The deformation component: hand-computed goldens of the four scaling kernels, the warp
// operations, the events of threaded operations, and the answers to bad input.
#include <filesystem>
#include <functional>
#include <set>

#include "kit_fixture.h"
#include "qel/messages/messages.h"
#include "test_component.h"
#include "zop/ZOPDavivarizer.h"

namespace {

// Runs a deformation component on small pictures and compares the resulting pixels, sizes, error
// records and events with values worked out by hand. A synchronous test passes thread flag 0, so
// the result is complete when the call returns, and then reads the error record, because a failed
// operation may still answer S_OK. A threaded test passes flag 1, and must advise a sink first,
// pump messages until the end or abort arrives, and wait for the worker to exit. The fixture holds
// one component per test, so no error or connection carries over from one test to the next.
class DavivarizerTest : public KitTest {
  protected:
    DavivarizerTest() : KitTest({"Canvasleaf", "Warpgrid", "Davivarizer"}) {}

    // The base set-up runs first, because the component is then created through CoCreateInstance
    // by its class id. ASSERT_EQ marks the test as failed here, so no test body runs with an empty
    // m_dv.
    void SetUp() override {
        KitTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_ZOPDavivarizerImage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPDavivarizerImage, m_dv.out()),
                  S_OK);
    }
    void TearDown() override {
        // As a fixture member, m_dv would otherwise be released only after the base TearDown had
        // already run.
        m_dv.reset();
        KitTest::TearDown();
    }

    // Scales synchronously; the recorded error code (0 when none).
    LONG scale(LONG cx, LONG mx, LONG cy, LONG my, IZOPImage* src, IZOPImage* dst) {
        LONG id = 0;
        // S_OK is expected even when the operation itself fails, which shows only in the error
        // record. Arguments that are refused at once answer E_FAIL and would fail this check, so
        // such cases call the component directly.
        EXPECT_EQ(m_dv->ScaleInterpolation(cx, mx, cy, my, src, dst, 0, &id), S_OK);
        return errorCode(m_dv.get());
    }
    // Valid for 32-bit pictures only: GetPosition gives the address of the blue byte, and the
    // fourth byte lies three further on. At 24 bits p[3] would be the blue of the next pixel, or
    // lie past the pixels of the row.
    static BYTE fourth(IZOPImage* image, LONG x, LONG y) {
        BYTE* p = nullptr;
        image->GetPosition(x, y, &p);
        return p[3];
    }
    // Lists the pixels top row first, left to right. Comparing two lists checks colours and their
    // number but not the shape: 5 x 3 and 3 x 5 pictures both give 15 entries.
    static std::vector<RGB> pixels(IZOPImage* image) {
        std::vector<RGB> v;
        for (LONG y = 0; y < height(image); ++y)
            for (LONG x = 0; x < width(image); ++x) v.push_back(pixelOf(image, x, y));
        return v;
    }

    // Connects a new sink to m_dv and returns it as its concrete class, so that tests can read its
    // seen list. The cast holds because the object was created as a CZOPTestSink just above. Call
    // it before the operation starts, or the first events are missed.
    qel::ComPtr<CZOPTestSink> advise() {
        qel::ComPtr<IZOPEvent> sink;
        EXPECT_EQ(qel::createInstance<CZOPTestSink>(IZOPEvent::iid, sink.out()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(qel::connectionAdvise(m_dv.get(), sink.get(), IZOPEvent::iid, &cookie), S_OK);
        return qel::ComPtr<CZOPTestSink>(static_cast<CZOPTestSink*>(sink.get()));
    }
    // Counts both end and abort, so a failed operation also ends the wait instead of hanging it.
    // The count covers the sink's whole life: with two operations running, pass 2. There is no
    // time limit.
    static bool pumpUntilEnds(const CZOPTestSink& sink, size_t ends) {
        return qel::pumpUntil(
            [&] {
                size_t n = 0;
                for (const SeenEvent& e : sink.seen) n += e.kind == "end" || e.kind == "abort";
                return n >= ends;
            },
            INFINITE, 1);
    }

    // A worker thread goes on briefly after its last event; the test waits until it has gone
    // (its process id is its thread id), so that nothing of it outlives the test.
    static void waitForExit(LONG threadId) {
        // Linux lists each thread of the process as a directory under /proc/self/task, which
        // disappears when the thread has gone. Unlike the wait for events, this one has a limit
        // and reports a failure when it runs out.
        const std::filesystem::path task = "/proc/self/task/" + std::to_string(threadId);
        EXPECT_TRUE(qel::pumpUntil([&] { return !std::filesystem::exists(task); }, 60000, 1));
    }

    qel::ComPtr<IZOPDavivarizerImage> m_dv;
};

// Output x samples the source at (2x + 1) / 6: x = 0 gives 1/6 of the way from 0 to 60, which is
// 10, and x = 8 gives 17/6, which is 170. The size is (4 - 1) * 3 = 9, so each sample has a source
// pixel on both sides.
TEST_F(DavivarizerTest, EnlargeInterpolatesBetweenPixelCentres) {
    // 4 x 4 -> 9 x 9 by 3/1: the ramp 0, 60, 120, 180 becomes 10, 30, ..., 170 on each axis,
    // for 24 and 32-bit pictures (the fourth byte scaled like the others).
    for (LONG bits : {24, 32}) {
        SCOPED_TRACE(bits);
        auto src = picture(4, 4, bits, [](LONG x, LONG y) {
            return RGB{BYTE(60 * x), BYTE(60 * y), BYTE(180 - 60 * x)};
        });
        // The RGB ramp sets three bytes only. The fourth gets the same vertical ramp as green, so
        // its expected value is again 10 + 20 * y.
        if (bits == 32)
            for (LONG y = 0; y < 4; ++y)
                for (LONG x = 0; x < 4; ++x) {
                    BYTE* p = nullptr;
                    src->GetPosition(x, y, &p);
                    p[3] = BYTE(60 * y);
                }
        auto dst = newImage();
        ASSERT_EQ(scale(3, 1, 3, 1, src.get(), dst.get()), 0);
        ASSERT_EQ(width(dst.get()), 9);
        ASSERT_EQ(height(dst.get()), 9);
        SHORT depth = 0;
        dst->get_bitsPerPixel(&depth);
        EXPECT_EQ(depth, bits);
        for (LONG y = 0; y < 9; ++y)
            for (LONG x = 0; x < 9; ++x) {
                ASSERT_EQ(pixelOf(dst.get(), x, y),
                          (RGB{BYTE(10 + 20 * x), BYTE(10 + 20 * y), BYTE(170 - 20 * x)}))
                    << x << "," << y;
                if (bits == 32) {
                    ASSERT_EQ(fourth(dst.get(), x, y), 10 + 20 * y);
                }
            }
    }
}

// The height is (4 - 1) * 3 / 2 = 4.5, taken up to 5. Output row 4 then samples at 4.5 * 2 / 3 =
// 3, exactly on the last source row, where there is no further row to interpolate with. It must
// give 40 * 3 = 120 unmixed.
TEST_F(DavivarizerTest, ThreeHalvesKeepsTheLastRow) {
    auto src = picture(4, 4, 24, [](LONG x, LONG y) { return RGB{BYTE(x), BYTE(40 * y), 9}; });
    auto dst = newImage();
    ASSERT_EQ(scale(3, 2, 3, 2, src.get(), dst.get()), 0);
    ASSERT_EQ(height(dst.get()), 5);
    EXPECT_EQ(pixelOf(dst.get(), 0, 4).g, 120);
}

TEST_F(DavivarizerTest, EqualSizesCopyThePicture) {
    auto src = picture(5, 3, 24, [](LONG x, LONG y) {
        return RGB{BYTE(x * 37 + y), BYTE(255 - x * y * 11), BYTE(y * 90)};
    });
    auto dst = newImage();
    // 7/7 is a ratio of one not written as 1/1. It must copy the picture at its full 5 x 3, not
    // follow the enlarging rule, which would lose a row and a column.
    ASSERT_EQ(scale(7, 7, 7, 7, src.get(), dst.get()), 0);
    EXPECT_EQ(pixels(dst.get()), pixels(src.get()));
}

// Red runs 10 to 50. Phase 0 gives (10 * 21845 + 20 * 30584 + 30 * 13107 + 32768) >> 16 = 19, and
// phase 1 gives (40 * 38230 + 50 * 27306 + 32768) >> 16 = 44. Each set of weights adds up to
// 65536, so the constant blue 77 must come through unchanged.
TEST_F(DavivarizerTest, TentAveragesTwoAndThreePixels) {
    // 2/5: phase 0 takes pixels 0..2 with 21845, 30584, 13107; phase 1 pixels 3, 4 with 38230,
    // 27306 (16.16, rounded by + 32768 >> 16).
    auto src = picture(5, 1, 24, [](LONG x, LONG) { return RGB{BYTE(10 * (x + 1)), 0, 77}; });
    auto dst = newImage();
    ASSERT_EQ(scale(2, 5, 1, 1, src.get(), dst.get()), 0);
    ASSERT_EQ(width(dst.get()), 2);
    ASSERT_EQ(height(dst.get()), 1);
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{19, 0, 77}));
    EXPECT_EQ(pixelOf(dst.get(), 1, 0), (RGB{44, 0, 77}));
}

TEST_F(DavivarizerTest, BoxAtOneThirdWeighsThreeTaps) {
    // The second group of reds has only its middle pixel lit, so that output shows the centre
    // weight alone. A plain average of 0, 255, 0 would give 85, not 109.
    const BYTE reds[6] = {30, 90, 150, 0, 255, 0};
    const BYTE greens[3] = {10, 20, 40};
    auto src = picture(6, 3, 24, [&](LONG x, LONG y) { return RGB{reds[x], greens[y], 7}; });
    auto dst = newImage();
    ASSERT_EQ(scale(1, 3, 1, 3, src.get(), dst.get()), 0);
    ASSERT_EQ(width(dst.get()), 2);
    ASSERT_EQ(height(dst.get()), 1);
    // (30 * 18725 + 90 * 28086 + 150 * 18725 + 32768) >> 16 = 90, 255 * 28086 -> 109;
    // (10 * 18725 + 20 * 28086 + 40 * 18725 + 32768) >> 16 = 23.
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{90, 23, 7}));
    EXPECT_EQ(pixelOf(dst.get(), 1, 0), (RGB{109, 23, 7}));
}

// Across, the halves are 3, 15, 27 and so on, and ten of them average 57, the next ten 177. Down,
// the halves are 6, 30, 54 and so on, but the last is 12 * 17.5 = 210 instead of 222, which pulls
// the average from 114 down to about 112.8, rounded to 113.
TEST_F(DavivarizerTest, OneTwentiethRunsInTwoStages) {
    // First to one half (pairs averaged, the last vertical window held at rows 17 and 18),
    // then one tenth with ten-tap windows: red 6x gives 57 and 177, green 12y gives 113.
    auto src = picture(40, 20, 24, [](LONG x, LONG y) {
        return RGB{BYTE(6 * x), BYTE(12 * y), 200};
    });
    auto dst = newImage();
    ASSERT_EQ(scale(1, 20, 1, 20, src.get(), dst.get()), 0);
    ASSERT_EQ(width(dst.get()), 2);
    ASSERT_EQ(height(dst.get()), 1);
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{57, 113, 200}));
    EXPECT_EQ(pixelOf(dst.get(), 1, 0), (RGB{177, 113, 200}));
}

// Sizes follow two rules. An enlarged axis has (n - 1) * child / mother pixels, so 6 rows at 3/1
// give 15 and 8 columns at 3/1 give 21. A reduced axis has n * child / mother, so 8 columns at 2/5
// give 3.2, taken down to 3.
TEST_F(DavivarizerTest, EachAxisTakesItsOwnRatio) {
    auto src = picture(8, 6, 24, [](LONG x, LONG y) { return RGB{BYTE(x), BYTE(y), 0}; });
    struct Case {
        LONG cx, mx, cy, my, w, h;
    } cases[] = {
        {1, 1, 3, 1, 8, 15},  // copy across, enlarge down
        {1, 2, 2, 1, 4, 10},  // reduce across, enlarge down
        {3, 1, 1, 3, 21, 2},  // enlarge across, box down
        {2, 5, 1, 1, 3, 6},   // tent across only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "/" << c.mx << " x " << c.cy << "/" << c.my);
        auto dst = newImage();
        ASSERT_EQ(scale(c.cx, c.mx, c.cy, c.my, src.get(), dst.get()), 0);
        EXPECT_EQ(width(dst.get()), c.w);
        EXPECT_EQ(height(dst.get()), c.h);
    }
}

TEST_F(DavivarizerTest, SourceRectangleIsScaledAlone) {
    auto src = picture(6, 4, 24, [](LONG x, LONG y) { return RGB{BYTE(10 * x), BYTE(10 * y), 1}; });
    auto dst = newImage();
    LONG id = 0;
    // After the two ratios come left 2, top 1, width 3 and height 2. Result (0, 0) is therefore
    // source (2, 1), and result (2, 1) is source (4, 2).
    ASSERT_EQ(m_dv->ScaleInterpolationEx(1, 1, 1, 1, 2, 1, 3, 2, src.get(), dst.get(), 0, &id),
              S_OK);
    ASSERT_EQ(width(dst.get()), 3);
    ASSERT_EQ(height(dst.get()), 2);
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{20, 10, 1}));
    EXPECT_EQ(pixelOf(dst.get(), 2, 1), (RGB{40, 20, 1}));
}

// Red holds the source column and green the source row, so each result pixel tells where it was
// taken from. For the clockwise quarter turn, result (0, 0) must show the bottom-left source
// pixel, column 0 and row h - 1, and width and height change places.
TEST_F(DavivarizerTest, WarpsTurnMirrorAndScale) {
    const LONG w = 3, h = 2;
    auto src = picture(w, h, 24, [](LONG x, LONG y) { return RGB{BYTE(x), BYTE(y), 5}; });
    using Op = std::function<HRESULT(IZOPDavivarizerImage*, IZOPImage*, IZOPImage*)>;
    using Map = std::function<RGB(LONG, LONG)>;  // the expected pixel of the result
    struct Case {
        const char* name;
        Op op;
        LONG w, h;
        Map expected;
    } cases[] = {
        {"rotate 90 (clockwise)",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             return d->Rotate(90, 0, 0, 0, s, o, 0, nullptr);
         },
         h, w,
         [&](LONG i, LONG r) {
             return RGB{BYTE(r), BYTE(h - 1 - i), 5};
         }},
        {"rotate 0",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             return d->Rotate(0, 0, 0, 0, s, o, 0, nullptr);
         },
         w, h,
         [](LONG i, LONG r) {
             return RGB{BYTE(i), BYTE(r), 5};
         }},
        {"flip horizontally",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             return d->FlipHorizontal(s, o, 0, nullptr);
         },
         w, h,
         [&](LONG i, LONG r) {
             return RGB{BYTE(w - 1 - i), BYTE(r), 5};
         }},
        {"flip vertically",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             return d->FlipVertical(s, o, 0, nullptr);
         },
         w, h,
         [&](LONG i, LONG r) {
             return RGB{BYTE(i), BYTE(h - 1 - r), 5};
         }},
        {"scale to 200 %",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             // Percentages scale the distance between the first and last pixel centres, so 3
             // columns become 2 * 2 + 1 = 5. ScaleEx below takes the target size directly instead.
             return d->Scale(200, 200, s, o, 0, nullptr);
         },
         2 * w - 1, 2 * h - 1, nullptr},
        {"scale a rectangle to a size",
         [](IZOPDavivarizerImage* d, IZOPImage* s, IZOPImage* o) {
             return d->ScaleEx(1, 0, 2, 2, 4, 6, s, o, 0, nullptr);
         },
         4, 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dst = newImage();
        ASSERT_EQ(c.op(m_dv.get(), src.get(), dst.get()), S_OK);
        EXPECT_EQ(errorCode(m_dv.get()), 0);
        ASSERT_EQ(width(dst.get()), c.w);
        ASSERT_EQ(height(dst.get()), c.h);
        // A case built with nullptr has an empty function, and calling it would throw. Those cases
        // check the size only.
        if (!c.expected) continue;
        for (LONG r = 0; r < c.h; ++r)
            for (LONG i = 0; i < c.w; ++i)
                EXPECT_EQ(pixelOf(dst.get(), i, r), c.expected(i, r)) << i << "," << r;
    }
}

TEST_F(DavivarizerTest, WarpOfAnIndexedPictureKeepsItsColourTable) {
    // Entry 1 is red and fills the canvas, entry 2 is green and marks one pixel, and entry 3 is a
    // grey that the source never shows. Finding 9, 9, 9 in the result proves that the colour table
    // came along with the index.
    BYTE rt[4] = {0, 255, 0, 9}, gt[4] = {0, 0, 255, 9}, bt[4] = {0, 0, 0, 9};
    auto src = newImage();
    ASSERT_EQ(src->CreateCanvasIndex(4, 2, 4, rt, gt, bt, 4, 1), S_OK);
    ASSERT_EQ(src->SetIndex(0, 0, 2), S_OK);
    auto dst = newImage();
    // For an indexed picture the second argument is the background's colour-table index, here 3,
    // not a colour.
    ASSERT_EQ(m_dv->Rotate(45, 3, 0, 0, src.get(), dst.get(), 0, nullptr), S_OK);
    EXPECT_EQ(errorCode(m_dv.get()), 0);
    SHORT bits = 0;
    dst->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 4);
    // A corner of the turned picture lies outside the source: the background index, 3.
    BYTE index = 0;
    ASSERT_EQ(dst->GetIndex(0, 0, &index), S_OK);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{9, 9, 9}));

    auto flipped = newImage();
    ASSERT_EQ(m_dv->FlipHorizontal(src.get(), flipped.get(), 0, nullptr), S_OK);
    ASSERT_EQ(flipped->GetIndex(3, 0, &index), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(pixelOf(flipped.get(), 3, 0), (RGB{0, 255, 0}));
}

TEST_F(DavivarizerTest, TentWeightsOfWidePicturesDoNotOverflow) {
    // 12000/30000 is 2/5 again: its first two outputs take the weights of the small case. The
    // second one's raw weight 42000 times 65536 passes 2^31, so they match only when the
    // products are taken in 64 bits.
    auto src = picture(30000, 1, 24, [](LONG x, LONG) {
        // Only the first five pixels carry the small case's ramp, because the first two outputs
        // read no others. Continued over 30000 pixels the ramp would also wrap around in a byte.
        return RGB{BYTE(x < 5 ? 10 * (x + 1) : 0), 0, 77};
    });
    auto dst = newImage();
    ASSERT_EQ(scale(12000, 30000, 1, 1, src.get(), dst.get()), 0);
    ASSERT_EQ(width(dst.get()), 12000);
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{19, 0, 77}));
    EXPECT_EQ(pixelOf(dst.get(), 1, 0), (RGB{44, 0, 77}));
}

TEST_F(DavivarizerTest, WarpSamplesLeftOfThePictureReadItsFirstColumn) {
    // A rectangle starting one column left of the picture: the first output column samples at
    // x = -1, which rounds into the picture, and takes column 0 (never the byte before it);
    // the others take the nearest column, whatever the float noise of the fit.
    auto src = picture(2, 2, 24, [](LONG x, LONG y) { return RGB{BYTE(100 + x), BYTE(y), 7}; });
    auto dst = newImage();
    ASSERT_EQ(m_dv->ScaleEx(-1, 0, 3, 2, 3, 2, src.get(), dst.get(), 0, nullptr), S_OK);
    ASSERT_EQ(errorCode(m_dv.get()), 0);
    ASSERT_EQ(width(dst.get()), 3);
    for (LONG y = 0; y < 2; ++y) {
        EXPECT_EQ(pixelOf(dst.get(), 0, y), (RGB{100, BYTE(y), 7}));
        EXPECT_EQ(pixelOf(dst.get(), 1, y), (RGB{100, BYTE(y), 7}));
        EXPECT_EQ(pixelOf(dst.get(), 2, y), (RGB{101, BYTE(y), 7}));
    }
}

// Source and destination are one object, so the result must not replace the block while source
// pixels are still needed. Column 8 of the enlarged ramp is 10 + 20 * 8 = 170, and the flip, again
// in place, moves it to column 0.
TEST_F(DavivarizerTest, ScalingOntoTheSourceItself) {
    auto image = picture(4, 4, 24, [](LONG x, LONG y) { return RGB{BYTE(60 * x), BYTE(y), 0}; });
    ASSERT_EQ(scale(3, 1, 3, 1, image.get(), image.get()), 0);
    EXPECT_EQ(width(image.get()), 9);
    EXPECT_EQ(pixelOf(image.get(), 8, 0).r, 170);
    ASSERT_EQ(m_dv->FlipHorizontal(image.get(), image.get(), 0, nullptr), S_OK);
    EXPECT_EQ(pixelOf(image.get(), 0, 0).r, 170);
}

TEST_F(DavivarizerTest, SixteenBitSourcesAreRefusedByEveryOperation) {
    BYTE rows[8] = {};
    auto src = newImage();
    // Two rows of 4 bytes hold 2 x 2 pixels of 16 bits. Create makes a picture of this depth
    // although Attach refuses it, so the operations do meet such sources.
    ASSERT_EQ(src->Create(rows, 2, 2, 4, 16, 0, 0), S_OK);
    using Op = std::function<HRESULT(IZOPDavivarizerImage*, IZOPImage*, IZOPImage*)>;
    const Op ops[] = {
        [](auto d, auto s, auto o) { return d->Rotate(10, 0, 0, 0, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->Scale(50, 50, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->SkewHorizontal(5, 0, 0, 0, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->SkewVertical(5, 0, 0, 0, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->FlipHorizontal(s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->FlipVertical(s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->ScaleEx(0, 0, 2, 2, 3, 3, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) { return d->ScaleInterpolation(1, 2, 1, 2, s, o, 0, nullptr); },
        [](auto d, auto s, auto o) {
            return d->ScaleInterpolationEx(2, 1, 2, 1, 0, 0, 2, 2, s, o, 0, nullptr);
        },
    };
    for (size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i + 1);
        auto dst = picture(1, 1, 24, [](LONG, LONG) { return RGB{1, 2, 3}; });
        // The refusal comes from the operation, not from the argument check. On the caller's
        // thread the method therefore answers S_OK, and the failure is seen only in the error
        // record.
        EXPECT_EQ(ops[i](m_dv.get(), src.get(), dst.get()), S_OK);  // thread flag 0
        EXPECT_EQ(errorCode(m_dv.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        EXPECT_EQ(errorLevel(m_dv.get()), 2);
        EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{1, 2, 3}));  // left as it was
    }
}

// The table holds two kinds of failure. Refused arguments answer E_FAIL, and for numeric ones the
// qualifier is the argument's position: in ScaleInterpolationEx the left edge is 5 and the width
// 7. Failures found while the operation runs answer S_OK, with recorded level 1 for lack of memory
// and 2 for bad input.
TEST_F(DavivarizerTest, BadInputGivesTheErrorsNeverACrash) {
    auto src = picture(4, 4, 24, [](LONG, LONG) { return RGB{1, 2, 3}; });
    using Op = std::function<HRESULT(IZOPDavivarizerImage*, IZOPImage*, IZOPImage*)>;
    struct Case {
        const char* name;
        Op op;
        HRESULT result;
        LONG code;
        SHORT level;
    } cases[] = {
        {"no source", [](auto d, auto, auto o) { return d->FlipVertical(nullptr, o, 0, nullptr); },
         E_FAIL, 32757, 2},
        {"no destination",
         [](auto d, auto s, auto) { return d->Rotate(5, 0, 0, 0, s, nullptr, 0, nullptr); }, E_FAIL,
         32758, 2},
        {"ScaleEx without source",
         [](auto d, auto, auto o) { return d->ScaleEx(0, 0, 2, 2, 2, 2, nullptr, o, 0, nullptr); },
         E_FAIL, 32759, 2},
        {"ScaleEx without destination",
         [](auto d, auto s, auto) { return d->ScaleEx(0, 0, 2, 2, 2, 2, s, nullptr, 0, nullptr); },
         E_FAIL, 32764, 2},
        {"zero mother",
         [](auto d, auto s, auto o) { return d->ScaleInterpolation(1, 0, 1, 1, s, o, 0, nullptr); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2), 2},
        {"negative child",
         [](auto d, auto s, auto o) {
             return d->ScaleInterpolation(1, 1, -2, 1, s, o, 0, nullptr);
         },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 3), 2},
        {"rectangle beyond the right edge",
         [](auto d, auto s, auto o) {
             return d->ScaleInterpolationEx(1, 1, 1, 1, 2, 0, 3, 2, s, o, 0, nullptr);
         },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 7), 2},
        {"rectangle left of the picture",
         [](auto d, auto s, auto o) {
             return d->ScaleInterpolationEx(1, 1, 1, 1, -1, 0, 2, 2, s, o, 0, nullptr);
         },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 5), 2},
        {"empty target size",
         [](auto d, auto s, auto o) { return d->ScaleEx(0, 0, 2, 2, 0, 2, s, o, 0, nullptr); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 5), 2},
        {"a reduction that leaves nothing",
         [](auto d, auto s, auto o) {
             // 4 * 1 / 1000 leaves zero pixels on each axis. The ratio itself is valid, so the
             // argument check passes and the operation fails later.
             return d->ScaleInterpolation(1, 1000, 1, 1000, s, o, 0, nullptr);
         },
         S_OK, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2},
        {"an enlargement beyond 2 GiB",
         [](auto d, auto s, auto o) {
             // The result would be 3 * 20000 = 60000 pixels each way, about 10.8 billion bytes at
             // 24 bits. That is beyond a signed 32-bit size, so it must be refused before any size
             // is computed by wrapping.
             return d->ScaleInterpolation(20000, 1, 20000, 1, s, o, 0, nullptr);
         },
         S_OK, ZOP_ERR_NO_MEMORY, 1},
        {"a warp beyond 2 GiB",
         [](auto d, auto s, auto o) { return d->Scale(2000000, 2000000, s, o, 0, nullptr); }, S_OK,
         ZOP_ERR_NO_MEMORY, 1},
        {"a warp to nothing (0 %)",
         [](auto d, auto s, auto o) { return d->Scale(0, 100, s, o, 0, nullptr); }, S_OK,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dst = picture(1, 1, 24, [](LONG, LONG) { return RGB{4, 5, 6}; });
        EXPECT_EQ(c.op(m_dv.get(), src.get(), dst.get()), c.result);
        EXPECT_EQ(errorCode(m_dv.get()), c.code);
        EXPECT_EQ(errorLevel(m_dv.get()), c.level);
        // The destination must keep its old picture after each failure, so a result may replace it
        // only once the operation has succeeded.
        EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{4, 5, 6}));
    }
}

TEST_F(DavivarizerTest, CallerThreadOperationsNumberThemselves) {
    auto src = picture(2, 2, 24, [](LONG, LONG) { return RGB{}; });
    auto dst = newImage();
    std::set<LONG> ids;
    for (int i = 0; i < 3; ++i) {
        // An id of 0 on entry asks for a new number. A number already set by the caller is kept,
        // as 4242 shows below.
        LONG id = 0;
        ASSERT_EQ(m_dv->FlipVertical(src.get(), dst.get(), 0, &id), S_OK);
        EXPECT_NE(id, 0);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 3u);  // in the same second, still three numbers
    LONG mine = 4242;
    ASSERT_EQ(m_dv->ScaleInterpolation(1, 1, 1, 1, src.get(), dst.get(), 0, &mine), S_OK);
    EXPECT_EQ(mine, 4242);
}

// Scaling sends a start and an end but no progress, unlike the warps. The events come from a
// worker yet must arrive on this thread, which they can do only while it pumps messages. The
// picture is read after the end event, when the result is in place.
TEST_F(DavivarizerTest, ThreadedScalingDeliversItsEventsOnTheOwnerThreadInOrder) {
    auto sink = advise();
    auto src = picture(40, 30, 24, [](LONG x, LONG y) { return RGB{BYTE(x), BYTE(y), 0}; });
    auto dst = newImage();
    LONG id = 0;
    ASSERT_EQ(m_dv->ScaleInterpolationEx(1, 2, 1, 2, 0, 0, 40, 30, src.get(), dst.get(), 1, &id),
              S_OK);
    EXPECT_NE(id, 0);
    ASSERT_TRUE(pumpUntilEnds(*sink, 1));
    EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"start", "end"}));
    for (const SeenEvent& e : sink->seen) {
        EXPECT_EQ(e.processID, id);
        EXPECT_EQ(e.thread, qel::currentThreadId());
    }
    EXPECT_EQ(width(dst.get()), 20);
    EXPECT_EQ(height(dst.get()), 15);
    waitForExit(id);
}

TEST_F(DavivarizerTest, EventsOfOperationsStayWithTheirOwnOperation) {
    // Two warps at once: each reports its own progress up to 100 under its own id, and one end.
    auto sink = advise();
    auto a = picture(30, 20, 24, [](LONG, LONG) { return RGB{}; });
    auto b = picture(25, 10, 32, [](LONG, LONG) { return RGB{}; });
    auto da = newImage(), db = newImage();
    LONG ida = 0, idb = 0;
    ASSERT_EQ(m_dv->FlipHorizontal(a.get(), da.get(), 1, &ida), S_OK);
    ASSERT_EQ(m_dv->SkewHorizontal(10, 0, 0, 0, b.get(), db.get(), 1, &idb), S_OK);
    // Both operations are started before any pumping, so their events may reach the sink mixed
    // together. Nothing is assumed about which ends first, and the loop below picks out each
    // operation's events by id.
    ASSERT_TRUE(pumpUntilEnds(*sink, 2));
    for (LONG id : {ida, idb}) {
        SCOPED_TRACE(id);
        std::vector<std::string> kinds;
        std::vector<LONG> progress;
        for (const SeenEvent& e : sink->seen) {
            if (e.processID != id) continue;
            kinds.push_back(e.kind);
            if (e.kind == "process") progress.push_back(e.value);
            EXPECT_EQ(e.thread, qel::currentThreadId());
        }
        // At least three events means a start, one or more progress reports and an end. How many
        // reports come between is left open: they must only not go backwards and must finish at
        // 100.
        ASSERT_GE(kinds.size(), 3u);
        EXPECT_EQ(kinds.front(), "start");
        EXPECT_EQ(kinds.back(), "end");
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
        waitForExit(id);
    }
}

TEST_F(DavivarizerTest, FrozenEventsDropProgressButKeepTheAbort) {
    auto sink = advise();
    BYTE rows[8] = {};
    // A 16-bit source makes the worker fail for certain, so the operation ends in an abort rather
    // than an end.
    auto src = newImage();
    ASSERT_EQ(src->Create(rows, 2, 2, 4, 16, 0, 0), S_OK);
    auto dst = newImage();
    qel::ComPtr<IZOPEvent> events;
    ASSERT_EQ(m_dv->QueryInterface(IID_IZOPEvent, reinterpret_cast<void**>(events.out())), S_OK);
    ASSERT_EQ(events->FreezeEvent(1, 1), S_OK);
    LONG id = 0;
    ASSERT_EQ(m_dv->FlipVertical(src.get(), dst.get(), 1, &id), S_OK);
    // The worker records its error before it sends the abort; until the freeze ends nothing
    // reaches the sink (the start was dropped, the abort is held or still on its way).
    ASSERT_TRUE(qel::pumpUntil([&] { return errorCode(m_dv.get()) != 0; }, INFINITE, 1));
    EXPECT_TRUE(sink->seen.empty());
    ASSERT_EQ(events->FreezeEvent(0, 0), S_OK);
    ASSERT_TRUE(pumpUntilEnds(*sink, 1));
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"abort"}));
    // The abort event and the error record carry different codes: the event reports lack of
    // memory, while the record holds the invalid argument that was the actual reason.
    EXPECT_EQ(sink->seen[0].value, ZOP_ERR_NO_MEMORY);
    EXPECT_EQ(errorCode(m_dv.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    waitForExit(id);
}

TEST_F(DavivarizerTest, CreatedByProgIdAndDescribesItself) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Davivarizer.ZOPDavivarizerImage", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZOPDavivarizerImage);
    qel::ComPtr<IZOPComInfo> info;
    ASSERT_EQ(m_dv->QueryInterface(IID_IZOPComInfo, reinterpret_cast<void**>(info.out())), S_OK);
    BSTR name = nullptr;
    info->get_ControlName(&name);
    EXPECT_EQ(qel::utf8FromBstr(name), "Davivarizer.dll");
    SysFreeString(name);
    // Creating and releasing the object many times while m_dv stays alive checks that creation
    // goes on succeeding with another instance in use.
    for (int i = 0; i < 1000; ++i) {
        qel::ComPtr<IZOPDavivarizerImage> dv;
        ASSERT_EQ(CoCreateInstance(CLSID_ZOPDavivarizerImage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPDavivarizerImage, dv.out()),
                  S_OK);
    }
}

TEST_F(DavivarizerTest, LateBoundScaling) {
    auto src = picture(4, 4, 24, [](LONG x, LONG) { return RGB{BYTE(60 * x), 0, 0}; });
    auto dst = newImage();
    qel::ComPtr<IDispatch> d;
    ASSERT_EQ(m_dv->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.out())), S_OK);
    LONG id = 0;
    VARIANT pid;
    VariantInit(&pid);
    // The id parameter is passed by reference, so the component can write the new number back into
    // the local variable through Invoke.
    pid.vt = VT_BYREF | VT_I4;
    pid.byref = &id;
    auto i4 = [](LONG v) { return qel::Variant::fromI4(v); };
    // Dispatch id 8 is ScaleInterpolation, with its arguments listed in declaration order. The
    // result must match the direct call: 9 pixels wide, with red 170 in the last column.
    ASSERT_EQ(qel::invokeById(d.get(), 8, DISPATCH_METHOD,
                              {i4(3), i4(1), i4(3), i4(1), qel::Variant::fromUnknown(src.get()),
                               qel::Variant::fromUnknown(dst.get()), qel::Variant::fromI2(0), pid}),
              S_OK);
    EXPECT_NE(id, 0);
    EXPECT_EQ(width(dst.get()), 9);
    EXPECT_EQ(pixelOf(dst.get(), 8, 0).r, 170);
    LPOLESTR name = const_cast<LPOLESTR>(u"ScaleInterpolationEx");
    DISPID member = 0;
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &member), S_OK);
    EXPECT_EQ(member, 9);
}

}  // namespace
