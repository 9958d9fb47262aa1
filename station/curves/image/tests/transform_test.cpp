// Turning a DIB a quarter turn and cropping it to an aspect before resampling.
#include <gtest/gtest.h>

#include <utility>

#include "curveimage/image_file.h"
#include "dib_fixture.h"

namespace curveimage::test {
namespace {

// The picture is 3 x 2 and turns into 2 x 3. Both row orders of the source go through the same
// checks, so the stored order must not show in the result.
TEST(Rotate90, TurnsClockwiseIntoABottomUpPictureWithTheResolutionsSwapped) {
    const Picture source = patternPicture(3, 2, 7);
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down source" : "bottom-up source");
        BlockGuard src{makeDib(source, topDown)};
        BlockGuard out;
        ASSERT_EQ(RotateDib90(src.block, &out.block), 0u);
        const BITMAPINFOHEADER h = headerOf(out.block);
        EXPECT_EQ(h.biWidth, 2);
        EXPECT_EQ(h.biHeight, 3);
        // The source holds 2835 across and 3780 down. A quarter turn exchanges the axes, so the
        // resolutions must change places along with the sides.
        EXPECT_EQ(h.biXPelsPerMeter, 3780);
        EXPECT_EQ(h.biYPelsPerMeter, 2835);
        // Two pixels of 3 bytes make 6, padded to 8 because DIB rows end on a 4-byte boundary;
        // three rows give 24 bytes, and the 40-byte header brings the block to 64.
        EXPECT_EQ(h.biSizeImage, 3u * 8u);
        EXPECT_EQ(GlobalSize(out.block), 40u + 3u * 8u);
        const Picture turned = pictureOf(out.block);
        // Seen top-down: source (x, y) lands at (source height - 1 - y, x).
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(turned.at(1 - y, x, c), source.at(x, y, c)) << x << "," << y;
        // The top row is the source's left column read from the bottom up.
        EXPECT_EQ(turned.at(0, 0, 0), source.at(0, 1, 0));
        // The source's top left pixel ends in the top right corner, which tells a clockwise turn
        // from a counter-clockwise one.
        EXPECT_EQ(turned.at(1, 0, 0), source.at(0, 0, 0));
    }
}

// Only 24-bit pictures without a colour table can be turned. The two kinds of refusal differ in
// what they leave behind: an unsupported format still hands back a block, while a bad image gives
// none, so a caller has to release the result even after DibErrUnsupported.
TEST(Rotate90, RefusesWhatItCannotTurn) {
    struct Case {
        const char* name;
        WORD bitCount;
        DWORD clrUsed;
        bool shortBlock;
        DWORD expected;
        bool resultMade;
    } cases[] = {
        {"8-bit", 8, 0, false, DibErrUnsupported, true},
        {"colour table", 24, 2, false, DibErrUnsupported, true},
        {"rows past the block", 24, 0, true, DibErrBadImage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockGuard src{makeDib(patternPicture(4, 3))};
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(src.block));
        h->biBitCount = c.bitCount;
        h->biClrUsed = c.clrUsed;
        // The block was made for 3 rows of 12 bytes. With 30 rows the header claims 360 bytes of
        // pixels, so the size check has to compare the header with the real block size.
        if (c.shortBlock) h->biHeight = 30;
        GlobalUnlock(src.block);
        BlockGuard out;
        EXPECT_EQ(RotateDib90(src.block, &out.block), c.expected);
        EXPECT_EQ(out.block != nullptr, c.resultMade);
    }
    // The result starts as a non-null marker, so the null seen afterwards must have been written
    // by the call.
    HGLOBAL out = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(RotateDib90(reinterpret_cast<HGLOBAL>(0x1234), &out), DibErrBadImage);
    EXPECT_EQ(out, nullptr);
}

// The crop keeps one side whole and cuts the other equally at both ends. For 400 x 300 onto a
// square the width becomes 300 and the offset (400 - 300) / 2 = 50. In the A5 row 1365 * 2748 /
// 1832 is 2047.5 and the full 2048 is expected, so a truncated height would fail. In the last row
// 101 spare columns give an offset of 50, leaving 51 on the right.
TEST(CropToAspect, CutsTheCentredRectangleOfTheWantedAspect) {
    struct Case {
        const char* name;
        int sw, sh, W, H;
        DibRect rect;
    } cases[] = {
        {"too wide: columns cut", 400, 300, 200, 200, {50, 0, 300, 300}},
        {"too tall: rows cut", 300, 400, 200, 200, {0, 50, 300, 300}},
        {"same aspect", 400, 300, 200, 150, {0, 0, 400, 300}},
        {"landscape sample onto A5", 1365, 2048, 1832, 2748, {0, 0, 1365, 2048}},
        {"odd remainder rounds the offset down", 401, 300, 200, 200, {50, 0, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DibRect r = CropRectangle(c.sw, c.sh, c.W, c.H);
        EXPECT_EQ(r.x0, c.rect.x0);
        EXPECT_EQ(r.y0, c.rect.y0);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

// Fitting must equal cropping and resampling done by hand. The rectangle for 400 x 300 onto 200 x
// 200 is the centred 300 x 300, and the kernel is chosen from the wanted and the cropped side,
// here 200 from 300.
TEST(CropToAspect, ScalesTheRectangleWithTheKernelOfItsFactor) {
    const Picture source = patternPicture(400, 300, 3);
    BlockGuard src{makeDib(source)};
    BlockGuard out;
    int w = 0, h = 0;
    ASSERT_EQ(FitDibToSize(src.block, 200, 200, &out.block, &w, &h), 0u);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(ChooseResampleKernel(200, 300), ResampleKernel::Near);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(src.block));
    // The pixels start right behind the 40-byte header, as this source has no colour table.
    const HeapDib expected = ResampleNear(
        200, 200, {50, 0, 300, 300}, reinterpret_cast<const BITMAPINFOHEADER*>(bytes), bytes + 40);
    GlobalUnlock(src.block);
    ASSERT_TRUE(expected);
    // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
    // block. The comparison covers the header as well as the pixels.
    ASSERT_EQ(GlobalSize(out.block), expected.size);
    EXPECT_EQ(std::memcmp(GlobalLock(out.block), expected.bytes.get(), expected.size), 0);
    GlobalUnlock(out.block);
    const BITMAPINFOHEADER rh = headerOf(out.block);
    EXPECT_EQ(rh.biSizeImage, 600u * 200u);
    EXPECT_EQ(rh.biXPelsPerMeter, 2835);  // copied from the source
}

// The order of the steps is visible to callers: the result is cleared, the source is reached, the
// sizes are written, and only then is the header checked.
TEST(CropToAspect, FailuresLeaveNoResult) {
    int w = -1, h = -1;
    HGLOBAL out = nullptr;
    EXPECT_EQ(FitDibToSize(reinterpret_cast<HGLOBAL>(0x99), 10, 10, &out, &w, &h), DibErrBadImage);
    EXPECT_EQ(w, -1) << "an unreachable source leaves the sizes untouched";

    // Unlike the turn, the fit refuses a negative height. In the last row 40 rows of 12 bytes need
    // 480 bytes, but the block holds 36 bytes of pixels.
    struct Case {
        const char* name;
        int width, height;
        DWORD expected;
    } cases[] = {
        {"width 0", 0, 3, DibErrBadImage},
        {"height 0", 3, 0, DibErrBadImage},
        {"top-down", 3, -3, DibErrUnsupported},
        {"rows past the block", 3, 40, DibErrBadImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockGuard src{makeDib(patternPicture(3, 3))};
        auto* hd = static_cast<BITMAPINFOHEADER*>(GlobalLock(src.block));
        hd->biWidth = c.width;
        hd->biHeight = c.height;
        GlobalUnlock(src.block);
        w = h = -1;
        out = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(FitDibToSize(src.block, 7, 5, &out, &w, &h), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(w, 7) << "the wanted size is written before the check";
        EXPECT_EQ(h, 5);
    }
}

// A turn is due when one of picture and paper is wider than high and the other is not. The fit is
// decided on the sizes after the turn: 8 x 12 becomes 12 x 8 and needs no fit, while a turned 8 x
// 8 is still square and does.
TEST(TurnAndFitToPaper, TurnsWhenTheOrientationsDifferAndFitsWhenTheSizesDo) {
    struct Case {
        const char* name;
        int w, h, W, H;
        bool turned, fitted;
    } cases[] = {
        {"portrait on landscape", 6, 9, 12, 8, true, true},
        {"landscape on portrait", 9, 6, 8, 12, true, true},
        {"a square counts as portrait", 8, 8, 12, 8, true, true},
        {"landscape on landscape", 9, 6, 12, 8, false, true},
        {"turned to the paper's size", 8, 12, 12, 8, true, false},
        {"the paper's size", 12, 8, 12, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = patternPicture(c.w, c.h, 3);
        // The same steps one by one.
        BlockGuard expected{makeDib(source)};
        if (c.turned) {
            BlockGuard turned;
            ASSERT_EQ(RotateDib90(expected.block, &turned.block), 0u);
            // The swap makes the new block the expected one and leaves the old one to the inner
            // guard.
            std::swap(expected.block, turned.block);
        }
        if (c.fitted) {
            BlockGuard fitted;
            int fw = 0, fh = 0;
            ASSERT_EQ(FitDibToSize(expected.block, c.W, c.H, &fitted.block, &fw, &fh), 0u);
            std::swap(expected.block, fitted.block);
        }

        // A plain handle, not a guard, because the call takes the source over: the result may be
        // this very block, which two guards would then both own.
        HGLOBAL src = makeDib(source);
        BlockGuard out;
        int w = 0, h = 0;
        ASSERT_EQ(TurnAndFitDibToPaper(src, c.w, c.h, c.W, c.H, &out.block, &w, &h), 0u);
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
        EXPECT_EQ(out.block == src, !c.turned && !c.fitted) << "the source itself when untouched";
        EXPECT_EQ(pictureOf(out.block), pictureOf(expected.block));
    }
}

// The test never frees the source, since the call must do so even when it fails. The 8-bit row
// also covers the block that RotateDib90 hands back with its refusal. In the other row 6 x 9 has
// already been turned to 9 x 6 when the height of 0 is refused.
TEST(TurnAndFitToPaper, AFailingStepFreesEveryBlockAndLeavesTheSizes) {
    struct Case {
        const char* name;
        WORD bitCount;
        int W, H;
        DWORD expected;
    } cases[] = {
        {"the turn refuses 8 bits", 8, 12, 8, DibErrUnsupported},
        {"the fit after the turn refuses a side of 0", 24, 12, 0, DibErrBadImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL src = makeDib(patternPicture(6, 9));
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(src));
        header->biBitCount = c.bitCount;
        GlobalUnlock(src);
        HGLOBAL out = reinterpret_cast<HGLOBAL>(1);
        int w = -1, h = -1;
        EXPECT_EQ(TurnAndFitDibToPaper(src, 6, 9, c.W, c.H, &out, &w, &h), c.expected);
        EXPECT_EQ(out, nullptr);
        // FitDibToSize writes its sizes before it checks the header, so those early values must
        // not reach the caller from here.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }  // the leak check of the sanitizer build sees a block left behind
}

}  // namespace
}  // namespace curveimage::test
