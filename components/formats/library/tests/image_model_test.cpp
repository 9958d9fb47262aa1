/*
 * Checks the pixel containers and the fraction type that the image code computes with. Small
 * pictures are filled with known bytes, passed through one operation, and read back at chosen
 * offsets, so the expected numbers pin down row strides, plane order, rounding and padding.
 * Operations that build a new image return a raw pointer the caller owns, or null when refused,
 * which is why results go straight into unique_ptr. A buffer can be created or attached, and an
 * image that holds one refuses another until it is detached.
 */
#include "zopfmt/image_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "test_support.h"

namespace zopfmt::test {
namespace {

TEST(RationalTest, ReduceCompareAndFixedPoint) {
    EXPECT_EQ(gcd(12, 18), 6u);
    // A zero operand makes this gcd return 0 instead of the other number. Code that divides by the
    // result has to handle that case, as reduce does below by leaving 0/5 unchanged.
    EXPECT_EQ(gcd(0, 5), 0u);
    EXPECT_EQ(gcd(7, 7), 7u);
    // Equality compares values, not members, so unreduced fractions match their reduced form.
    EXPECT_TRUE((Image_Rational{1, 2} == Image_Rational{2, 4}));
    EXPECT_TRUE((Image_Rational{598, 2000} == Image_Rational{299, 1000}));
    EXPECT_FALSE((Image_Rational{300, 1000} == Image_Rational{299, 1000}));
    const Image_Rational zero = Image_Rational{0, 5}.reduce();
    EXPECT_EQ(zero.numerator, 0u);
    EXPECT_EQ(zero.denominator, 5u);
    // The fixed-point form has 16 fractional bits and rounds to nearest: 0.299 * 65536 = 19595.26
    // gives 19595, while 0.587 * 65536 = 38469.63 goes up to 38470. A zero denominator yields 0,
    // and values too large for the type stop at INT32_MAX instead of wrapping.
    EXPECT_EQ((Image_Rational{299, 1000}.fixed()), 19595);
    EXPECT_EQ((Image_Rational{587, 1000}.fixed()), 38470);
    EXPECT_EQ((Image_Rational{114, 1000}.fixed()), 7471);
    EXPECT_EQ((Image_Rational{1, 0}.fixed()), 0);
    EXPECT_EQ((Image_Rational{4000000000u, 1}.fixed()), INT32_MAX);
}

TEST(ImageRGBTest, RowBytesOfEachLayout) {
    // Five pixels take 15 bytes. RGB rows are packed, DIB rows are rounded up to a multiple of
    // four, and PixMap rows are longer still.
    const struct {
        int32_t type, rowBytes;
    } cases[] = {{Image_RGB::kRGB, 15}, {Image_RGB::kDIB, 16}, {Image_RGB::kPixMap, 24}};
    for (const auto& c : cases) {
        Image_RGB image;
        ASSERT_EQ(image.create(5, 3, c.type), kOk);
        EXPECT_EQ(image.rowBytes(), c.rowBytes) << c.type;
    }
    Image_RGB image;
    // A zero dimension and an unknown layout give different codes, and neither leaves a pixel
    // block behind.
    EXPECT_EQ(image.create(0, 3, 0), kBadArgument);
    EXPECT_EQ(image.create(5, 3, 7), kBadState);
    EXPECT_EQ(image.pixels(), nullptr);
    uint8_t block[64];
    // The 4 x 4 RGB image needs 48 of the 64 bytes. While the outside block is attached, both
    // create and a second attach are refused; detach drops the pointer and makes the object usable
    // again.
    ASSERT_EQ(image.attach(block, 4, 4, Image_RGB::kRGB), kOk);
    EXPECT_EQ(image.create(2, 2, 0), kBadState);
    EXPECT_EQ(image.attach(block, 4, 4, Image_RGB::kRGB), kBadState);
    EXPECT_EQ(image.padding(), kBadState);  // RGB rows have no padding
    image.detach();
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.create(40000, 40000, Image_RGB::kRGB), kNoMemory);  // over the block bound
}

TEST(ImageRGBTest, PixMapRowBytesAndPadding) {
    Image_RGB pix, dib;
    ASSERT_EQ(pix.create(2, 2, Image_RGB::kPixMap), kOk);
    ASSERT_EQ(dib.create(2, 2, Image_RGB::kDIB), kOk);
    // The top bit of the value is masked off, so 0x8010 sets a stride of 16. The DIB image ignores
    // the call and keeps 8, its 6 pixel bytes rounded up to a multiple of four.
    pix.setPixMapRowBytes(0x8010);
    dib.setPixMapRowBytes(0x8010);
    EXPECT_EQ(pix.rowBytes(), 16);
    EXPECT_EQ(dib.rowBytes(), 8);
    std::memset(dib.pixels(), 0xAA, 16);
    ASSERT_EQ(dib.padding(), kOk);
    // Bytes 6 and 7 are the filler at the end of the first row. Byte 5, the last byte of the
    // second pixel, must survive the clearing.
    EXPECT_EQ(dib.pixels()[6], 0);
    EXPECT_EQ(dib.pixels()[7], 0);
    EXPECT_EQ(dib.pixels()[5], 0xAA);
}

// Builds an RGB image whose pixels can be told apart after a move: the first byte of each holds y
// * 16 + x, which is unique while both sides are at most 16. The other two bytes are not set, so
// checks must look at the first. The caller owns the result.
Image_RGB* numbered(int w, int h) {
    auto* image = new Image_RGB;
    image->create(w, h, Image_RGB::kRGB);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image->row(y)[3 * x] = uint8_t(y * 16 + x);
    }
    return image;
}

TEST(ImageRGBTest, DecimateAndRotate) {
    std::unique_ptr<Image_RGB> seven(numbered(7, 7));
    // The size is rounded up, so 7 / 3 becomes 3 and the samples come from columns and rows 0, 3
    // and 6. Output pixel (1, 2) is therefore source pixel (3, 6), numbered 99. A factor of 0 or
    // one larger than the picture gives null.
    std::unique_ptr<Image_RGB> third(seven->decimatedBy(3));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->width(), 3);
    EXPECT_EQ(third->height(), 3);
    EXPECT_EQ(third->row(2)[3 * 1], 6 * 16 + 3);
    EXPECT_EQ(seven->decimatedBy(8), nullptr);
    EXPECT_EQ(seven->decimatedBy(0), nullptr);

    std::unique_ptr<Image_RGB> pair(numbered(2, 1));  // A B
    // Turns are clockwise quarters: after one, A (0) is on top and B (1) below; after three the
    // order is reversed. A count of 4 is refused rather than taken as a full circle.
    const struct {
        int turns, width, height;
        uint8_t topLeft, last;
    } cases[] = {{0, 2, 1, 0, 1}, {1, 1, 2, 0, 1}, {2, 2, 1, 1, 0}, {3, 1, 2, 1, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<Image_RGB> r(pair->rotatedBy(c.turns));
        ASSERT_TRUE(r) << c.turns;
        EXPECT_EQ(r->width(), c.width) << c.turns;
        EXPECT_EQ(r->height(), c.height) << c.turns;
        EXPECT_EQ(r->row(0)[0], c.topLeft) << c.turns;
        EXPECT_EQ(r->row(r->height() - 1)[3 * (r->width() - 1)], c.last) << c.turns;
    }
    EXPECT_EQ(pair->rotatedBy(4), nullptr);
}

TEST(ImageYCCTest, CreateChecksFactorsAndSizes) {
    Image_YCC ycc(2, 2);
    // With 2 x 2 sampling both sides must be even, so height 5 fails. At 6 x 4 the planes follow
    // one another: 24 luma bytes, then 3 * 2 = 6 for Cb, then Cr.
    EXPECT_EQ(ycc.create(6, 5), kBadArgument);
    ASSERT_EQ(ycc.create(6, 4), kOk);
    EXPECT_EQ(ycc.cbPlane() - ycc.yPlane(), 24);
    EXPECT_EQ(ycc.crPlane() - ycc.cbPlane(), 6);
    EXPECT_EQ(ycc.positioning(), 2);
    // Zero factors are raised to 1. A factor of 3 passes the constructor and is turned down by
    // create, even though 6 is divisible by it.
    Image_YCC zero(0, 0);
    EXPECT_EQ(zero.horizontalFactor(), 1);
    EXPECT_EQ(zero.verticalFactor(), 1);
    ASSERT_EQ(zero.create(3, 3), kOk);
    Image_YCC three(3, 1);
    EXPECT_EQ(three.create(6, 6), kUnsupported);
    // Coefficients are taken in order up to the bad one. The zero denominator in the second entry
    // reports an error, yet the first is already 3/10, while the third still holds 114/1000 and
    // not 5/10.
    const Image_Rational bad[3] = {{300, 1000}, {1, 0}, {5, 10}};
    EXPECT_EQ(ycc.setCoefficients(bad), kInvalidValue);
    EXPECT_TRUE((ycc.coefficients()[0] == Image_Rational{3, 10}));
    EXPECT_TRUE((ycc.coefficients()[2] == Image_Rational{114, 1000}));
}

TEST(ImageYCCTest, ChromaResampling) {
    Image_YCC s422(2, 1);
    ASSERT_EQ(s422.create(4, 3), kOk);
    for (int i = 0; i < 12; ++i) s422.yPlane()[i] = uint8_t(i);
    // Three rows of two chroma samples. Going to 4:2:0 averages rows in pairs and drops the
    // fraction, so 10 and 31 give 20; the height grows from 3 to 4 because it must be even.
    const uint8_t cb[] = {10, 20, 31, 40, 100, 200};
    std::memcpy(s422.cbPlane(), cb, 6);
    std::memset(s422.crPlane(), 128, 6);
    std::unique_ptr<Image_YCC> s420(s422.copy422to420());
    ASSERT_TRUE(s420);
    EXPECT_EQ(s420->height(), 4);
    EXPECT_EQ(s420->positioning(), 1);
    EXPECT_EQ(s420->cbPlane()[0], 20);   // (10 + 31) / 2
    EXPECT_EQ(s420->cbPlane()[1], 30);   // (20 + 40) / 2
    EXPECT_EQ(s420->cbPlane()[2], 100);  // the odd last row is copied
    EXPECT_EQ(s420->yPlane()[11], 11);
    std::unique_ptr<Image_YCC> back(s420->copy420to422());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->positioning(), 2);
    EXPECT_EQ(back->cbPlane()[0], 20);
    // Going back also moves chroma from centred to co-sited, so samples after the first in a row
    // are blended with their left neighbour: 110 / 4 is cut to 27.
    EXPECT_EQ(back->cbPlane()[1], 27);  // (20 + 3 * 30) / 4
    EXPECT_EQ(back->cbPlane()[2], 20);  // each row twice
    EXPECT_EQ(s422.copy420to422(), nullptr);  // not a 4:2:0 source
}

TEST(ImageYCCTest, CopyFromYCCPadsBelowTheBand) {
    Image_YCC source(2, 2), target(2, 2);
    ASSERT_EQ(source.create(4, 6), kOk);
    ASSERT_EQ(target.create(6, 6), kOk);
    std::memset(source.yPlane(), 50, 24);
    std::memset(source.cbPlane(), 60, 6);
    std::memset(source.crPlane(), 70, 6);
    // Copying starts at source row 2, which is chroma row 1. Luma covers 4 x 4 of the 6 x 6 target
    // and chroma 2 x 2 of 3 x 3; the rest becomes 165 and 128.
    ASSERT_EQ(target.copyFromYCC(&source, 2), kOk);  // 4 rows remain
    EXPECT_EQ(target.yPlane()[0], 50);
    EXPECT_EQ(target.yPlane()[4], 165);  // continued to the wider width
    EXPECT_EQ(target.yPlane()[3 * 6 + 3], 50);
    EXPECT_EQ(target.yPlane()[4 * 6], 165);  // below the band
    EXPECT_EQ(target.cbPlane()[0], 60);
    EXPECT_EQ(target.cbPlane()[2], 128);
    EXPECT_EQ(target.crPlane()[2 * 3], 128);
    Image_YCC other(1, 1);
    ASSERT_EQ(other.create(4, 6), kOk);
    std::memset(target.yPlane(), 1, 36);
    EXPECT_EQ(target.copyFromYCC(&other, 0), kOk);  // other sampling: left alone
    EXPECT_EQ(target.yPlane()[0], 1);
    // A negative start row is also a no-op that returns kOk, so the result code does not tell a
    // caller whether anything was copied.
    EXPECT_EQ(target.copyFromYCC(&source, -2), kOk);
    EXPECT_EQ(target.yPlane()[0], 1);
}

}  // namespace
}  // namespace zopfmt::test
