/*
 * Checks what surrounds the set A cascade: choosing directions, setting up the model, preparing
 * the 32-bit image the detector reads and validating image lists. Direction tests need models
 * installed before InitFaceDetectorModel, which takes its direction count from them. Image tests
 * build a source whose samples identify their own position, run PrepareDetectionImage into an
 * Int32Image and compare sample by sample. Refusals are driven by tables that spoil a copy of a
 * valid image, and a forced allocation failure shows that the output is left alone.
 */
#include "face/detector_a.h"

#include <gtest/gtest.h>

#include <vector>

#include "face/tests/face_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

TEST(SetDirectionMask, RotationAndTiltModesOfModelSetA) {
    testing_support::InstalledFaceModels models;
    FaceDetectorModel model;
    InitFaceDetectorModel(&model);
    struct Case {
        const char* name;
        bool ex;
        std::int32_t rotation, tiltMode, expected;
    };
    // The expected value is the number of directions enabled out of 60, which are laid out as
    // blocks of twelve rotations, one block after another by tilt. Rotation 0 gives 3 directions
    // at tilt 0 and 6 at tilt 45, while the Ex form at tilt 0 narrows a rotation to a single
    // direction.
    const Case cases[] = {
        {"rotation 90, tilt 0", false, 90, 0, 3},
        {"rotation 45, tilt 0", false, 45, 0, 12},
        {"rotation 0, tilt 0", false, 0, 0, 3},
        {"rotation 0, tilt 45", false, 0, 45, 6},
        {"all", false, -1, -1, 60},
        {"Ex rotation 45, tilt 90", true, 45, 90, 8},
        {"Ex rotation 180, tilt 0", true, 180, 0, 1},
    };
    for (const Case& c : cases) {
        const std::int32_t n = c.ex ? SetDirectionMaskEx(&model, 0, c.rotation, c.tiltMode)
                                    : SetDirectionMask(&model, 1, c.rotation, c.tiltMode);
        EXPECT_EQ(n, c.expected) << c.name;
        for (int d = 0; d < 60; ++d)
            EXPECT_EQ(model.verify[d].enabled, model.direction[d].enabled) << c.name << d;
        // The second argument of the mask calls switches the first cascade on or off; the plain
        // form is called with 1 here and the Ex form with 0.
        EXPECT_EQ(model.first.enabled, c.ex ? 0 : 1) << c.name;
    }
    EXPECT_EQ(model.first.fullEnd, 30);
    EXPECT_EQ(model.direction[12 + 1].tableSize, 1235);
    EXPECT_EQ(model.direction[5].secondEnd, 200);
    EXPECT_EQ(model.verify[36 + 2].fullEnd, 462);
}

TEST(InitFaceDetectorModel, WithoutModelDataThereAreNoDirections) {
    const IrisweepModels empty{};
    SetIrisweepModels(&empty);
    FaceDetectorModel model;
    InitFaceDetectorModel(&model);
    EXPECT_EQ(model.directionCount, 0);
    EXPECT_EQ(SetDirectionMask(&model, 1, -1, -1), 0);
    // The empty models live on this stack frame, so they must not stay installed for later tests.
    SetIrisweepModels(nullptr);
}

struct Source32 {
    std::int32_t width, height;
    std::vector<std::uint32_t> samples;
    FCOMImage image;
    // Padding keeps 0xDEAD (57005), far above the sample values, so a read past the row end shows
    // up. The sizes used here give samples of at most 1000 + 37 * 6 + 101 * 4 = 1626, with no two
    // positions alike. The image points into samples, so a Source32 must not be copied.
    Source32(std::int32_t w, std::int32_t h, std::int32_t strideWords)
        : width(w), height(h), samples(static_cast<std::size_t>(strideWords) * h, 0xDEAD) {
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                samples[y * strideWords + x] = 1000 + 37 * x + 101 * y;
        image = {w, h, strideWords * 4, 1, samples.data(), 4, 1, 7};
    }
    // The stride is held in bytes and has to be divided by 4 to step through 32-bit samples.
    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return samples[static_cast<std::size_t>(y) * (image.stride / 4) + x];
    }
};

Int32Image* MakeOut(std::int32_t rows, std::int32_t columns) {
    Int32Image* out = nullptr;
    // EXPECT is used because ASSERT macros work only in functions returning void. Rows come before
    // columns, and the caller releases the image.
    EXPECT_EQ(CreateInt32Image(&out, rows, columns, 0, 1), kFcomSuccess);
    return out;
}

TEST(PrepareDetectionImage, ScaleOneAtTheCentreCopiesAnOddSourceAtItsStride) {
    Source32 source(7, 5, 9);  // a padded stride
    Int32Image* out = MakeOut(5, 7);
    // The centre is given row first: (2, 3) is the middle of 5 rows and 7 columns. The source rows
    // are 9 words (36 bytes) apart, while the output is packed at 7 * 4 = 28.
    ASSERT_EQ(PrepareDetectionImage(&source.image, out, 0, 1.0f, 2.0f, 3.0f), kFcomSuccess);
    EXPECT_EQ(out->stride, 28);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(static_cast<std::uint32_t>(out->planes[0][y * 7 + x]), source.At(x, y))
                << x << "," << y;
    ReleaseInt32Image(out);
}

TEST(PrepareDetectionImage, HalfATurnMirrorsBothAxesOnTheRotatingPath) {
    Source32 source(6, 4, 6);
    Int32Image* out = MakeOut(4, 6);
    // Turning about the exact middle, row 1.5 and column 2.5, sends (0, 0) to (5, 3) with no
    // sample falling between two others.
    ASSERT_EQ(PrepareDetectionImage(&source.image, out, 180, 1.0f, 1.5f, 2.5f), kFcomSuccess);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(static_cast<std::uint32_t>(out->planes[0][y * 6 + x]),
                      source.At(5 - x, 3 - y))
                << x << "," << y;
    ReleaseInt32Image(out);
}

TEST(PrepareDetectionImage, RefusesOtherImagesAndKeepsOutOnAFailedTable) {
    Source32 source(6, 4, 6);
    Int32Image* out = MakeOut(4, 6);
    struct Case {
        const char* name;
        void (*change)(FCOMImage&);
    };
    const Case cases[] = {
        {"8-bit samples", [](FCOMImage& i) { i.dataType = 1; }},
        {"planar", [](FCOMImage& i) { i.dataOrder = 3; }},
        {"stride not a multiple of 4", [](FCOMImage& i) { i.stride = 26; }},
        {"stride shorter than a row", [](FCOMImage& i) { i.stride = 20; }},
        {"one column", [](FCOMImage& i) { i.width = 1; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from hiding the next. A row needs 6 * 4 = 24
        // bytes, so a stride of 20 is too short, and 26 is long enough but does not hold whole
        // samples.
        FCOMImage image = source.image;
        c.change(image);
        EXPECT_EQ(PrepareDetectionImage(&image, out, 0, 1.0f, 1.5f, 2.5f), kFcomImageInvalid)
            << c.name;
    }
    EXPECT_EQ(PrepareDetectionImage(nullptr, out, 0, 1.0f, 0, 0), kFcomImageInvalid);
    // The odd stride is a marker: it must survive a call that fails, which shows that the output
    // is not touched before the table has been allocated.
    out->stride = 123;
    DetectFailAllocationAfter(1);
    EXPECT_EQ(PrepareDetectionImage(&source.image, out, 0, 0.5f, 1.5f, 2.5f),
              kFcomDetectionOutOfMemory);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(out->stride, 123);
    ReleaseInt32Image(out);
}

TEST(CheckDetectionImageList, SinglePlanesOfThirtyTwoBitsOnly) {
    std::uint32_t pixel = 0;
    // One pixel stands behind a 4 x 4 image, so the check may look at the header but must not read
    // samples.
    FCOMImage good{4, 4, 16, 1, &pixel, 4, 1, 7};
    struct Case {
        const char* name;
        void (*change)(FCOMImage&);
        std::int32_t expected;
    };
    const Case cases[] = {
        {"valid", [](FCOMImage&) {}, 1},
        {"colour 8, type 5", [](FCOMImage& i) { i.colorCode = 8, i.dataType = 5; }, 1},
        {"short stride", [](FCOMImage& i) { i.stride = 15; }, 0},
        {"two channels", [](FCOMImage& i) { i.channels = 2; }, 0},
        {"colour 1", [](FCOMImage& i) { i.colorCode = 1; }, 0},
        {"type 6", [](FCOMImage& i) { i.dataType = 6; }, 0},
        {"height 0", [](FCOMImage& i) { i.height = 0; }, 0},
    };
    for (const Case& c : cases) {
        FCOMImage images[2] = {good, good};
        // The second image is the one spoiled, so a check that stops after the first would wrongly
        // accept the list.
        c.change(images[1]);
        const FCOMImageList list{2, 0, images};
        EXPECT_EQ(CheckDetectionImageList(&list), c.expected) << c.name;
    }
    const FCOMImageList empty{0, 0, nullptr}, negative{-3, 0, nullptr};
    EXPECT_EQ(CheckDetectionImageList(&empty), 0);
    EXPECT_EQ(CheckDetectionImageList(&negative), 1);
    EXPECT_EQ(CheckDetectionImageList(nullptr), 0);
}

}  // namespace
}  // namespace irisweep
