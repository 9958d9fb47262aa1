/*
 * Checks the path from one source picture to sets of shrinking RGB and luminance images, then the
 * parts of that path alone: halving, filter choice, resizing, error mapping and release. The
 * pyramid tests build a Gradient picture, hand it over as an interleaved or planar view, and
 * compare sizes, scales and error codes. Reports collects the text and progress calls made through
 * an instance. The allocation hook and the live-allocation counter are shared by the whole
 * process, so a test that arms a failure disarms it with 0 before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "detection/iFcomMultiReso.h"
#include "detection_test_support.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using testing::Picture;
using testing::Reports;

// A picture whose samples vary, so that a mixed-up plane or pixel shows.
Picture Gradient(std::int32_t w, std::int32_t h) {
    Picture p(w, h, testing::kGrey);
    // The casts keep the low eight bits, so the ramps wrap: at x = 40, y = 0 the first sample is
    // 280 - 256 = 24. The three formulas differ, so swapped planes show: x = 1, y = 2 gives 9, 7
    // and 3.
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            p.Set(x, y,
                  {std::uint8_t(x * 7 + y), std::uint8_t(x + y * 3), std::uint8_t((x ^ y) & 255)});
    return p;
}

// Reads data as an array of plane pointers, so it fits only planar images; on an interleaved one
// it would take samples for addresses. The stride counts the bytes of a row within one plane.
std::uint8_t PlaneSample(const FcomImage& image, int plane, std::int32_t x, std::int32_t y) {
    return static_cast<std::uint8_t* const*>(image.data)[plane][std::size_t(y) * image.stride + x];
}

TEST(DetectionInstance, CopiesCallbacksAndStandsInForMissingOnes) {
    Reports reports;
    const FcomInstance given = reports.Instance();
    FcomInstance* instance = nullptr;
    ASSERT_EQ(iFace_FCOM_CreateInstance(&given, &instance), kFcomSuccess);
    // The call goes through the created instance, not through the given one, so the pair reaches
    // reports only if both the callback and its context were copied.
    instance->progress(5, 9, instance->progressContext);
    EXPECT_EQ(reports.progress.back(), std::make_pair(5, 9));
    EXPECT_EQ(iFace_FCOM_DeleteInstance(&instance), kFcomSuccess);
    EXPECT_EQ(instance, nullptr);

    const FcomInstance none{};
    ASSERT_EQ(iFace_FCOM_CreateInstance(&none, &instance), kFcomSuccess);
    instance->text("x", 1, nullptr);  // the stand-ins do nothing
    instance->progress(1, 2, nullptr);
    EXPECT_EQ(iFace_FCOM_DeleteInstance(&instance), kFcomSuccess);
    EXPECT_EQ(iFace_FCOM_DeleteInstance(&instance), kFcomSuccess);  // a null instance

    EXPECT_EQ(iFace_FCOM_CreateInstance(nullptr, &instance), 0x15F0003u);
    EXPECT_EQ(iFace_FCOM_CreateInstance(&none, nullptr), 0x15F0003u);
    EXPECT_EQ(iFace_FCOM_DeleteInstance(nullptr), 0x15F0003u);
    // Makes the very next allocation fail. The code then ends in A, where a null argument ends in
    // 3, so callers can tell the two apart.
    DetectFailAllocationAfter(1);
    EXPECT_EQ(iFace_FCOM_CreateInstance(&none, &instance), 0x15F000Au);
    DetectFailAllocationAfter(0);
}

// The short side decides the size of the first level: 900 / 3000 = 0.3, while the long side alone
// would allow 3000 / 4000 = 0.75. Without a request the number of levels comes out as ten.
TEST(MultiResolution, APhotographGivesTenLevelsFromTwelveHundredByNineHundred) {
    Picture picture = Gradient(4000, 3000);
    const FcomImage source = picture.Interleaved();
    Reports reports;
    FcomInstance instance = reports.Instance();
    FcomImageSet rgb{}, y{};
    ASSERT_EQ(iFace_FCOM_CreateMultiResoImage(&instance, &source, nullptr, &rgb, &y), kFcomSuccess);
    ASSERT_EQ(rgb.count, 10);
    ASSERT_EQ(y.count, 10);
    std::int32_t w = 1200, h = 900;
    float scale = 0.3f;
    for (std::int32_t i = 0; i < rgb.count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rgb.images[i].width, w);
        EXPECT_EQ(rgb.images[i].height, h);
        EXPECT_EQ(rgb.images[i].dataOrder, 3);
        EXPECT_EQ(rgb.images[i].stride, w);
        EXPECT_EQ(y.images[i].width, w);
        EXPECT_EQ(y.images[i].height, h);
        // Strides are in bytes. A luminance sample is a 32-bit word, so its row takes 4 * w, while
        // a row of one RGB plane takes w.
        EXPECT_EQ(y.images[i].stride, 4 * w);
        EXPECT_EQ(y.images[i].dataType, 4);
        EXPECT_EQ(y.images[i].colorCode, 8);
        EXPECT_EQ(rgb.scales[i], scale);
        // Sizes halve with truncation at each level, so 75 becomes 37 and not 37.5. The scale
        // halves exactly and isn't worked out again from the truncated size, which is why it can
        // be compared without a tolerance.
        w /= 2;
        h /= 2;
        scale /= 2.0f;
    }
    EXPECT_EQ(rgb.images[9].width, 2);  // 1200 ... 75, 37, 18, 9, 4, 2
    EXPECT_EQ(rgb.images[9].height, 1);
    // Level 0's luminance is the integer mix of its planes.
    const FcomImage& l0 = rgb.images[0];
    // The first, a middle and the last column of row 3. The weights add up to 255 and the shift
    // divides by 256, so a grey of 200 gives 51000 >> 8 = 199, slightly darker than its planes.
    for (std::int32_t at : {0, 517, 1199}) {
        const std::uint32_t expected =
            (76u * PlaneSample(l0, 0, at, 3) + 150u * PlaneSample(l0, 1, at, 3) +
             29u * PlaneSample(l0, 2, at, 3)) >>
            8;
        EXPECT_EQ(static_cast<std::uint32_t*>(y.images[0].data)[3 * 1200 + at], expected) << at;
    }
    EXPECT_EQ(reports.progress,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 100}, {100, 100}}));
    EXPECT_TRUE(reports.texts.empty());
    iFace_FCOM_ReleaseImageSet(&instance, &rgb);
    iFace_FCOM_ReleaseImageSet(&instance, &y);
}

TEST(MultiResolution, AWidePictureWithinTheLimitsKeepsItsSize) {
    // Neither side exceeds its limit of 3000 or 900, so level 0 keeps scale 1 and isn't enlarged.
    // The height 512 halves nine times to reach 1, which gives the ten levels.
    Picture picture = Gradient(3000, 512);
    const FcomImage source = picture.Planar();
    FcomImageSet rgb{};
    // Both the instance and the luminance set may be null; the RGB set is then built alone and
    // without reports.
    ASSERT_EQ(iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb, nullptr),
              kFcomSuccess);
    ASSERT_EQ(rgb.count, 10);
    EXPECT_EQ(rgb.images[0].width, 3000);
    EXPECT_EQ(rgb.images[0].height, 512);
    const float expected[] = {1.0f, 0.5f, 0.25f, 0.125f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rgb.scales[i], expected[i]) << i;
    EXPECT_EQ(rgb.images[9].height, 1);
    iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
}

TEST(MultiResolution, RefusesEachBadArgumentWithItsMessage) {
    Picture picture = Gradient(64, 48);
    // Each case spoils one property of a fresh copy of the source, or one field of the request.
    // The request is passed only when withRequest is set; otherwise the good values just fill the
    // field.
    struct Case {
        const char* name;
        void (*change)(FcomImage&);
        FcomResizeInfo request;
        bool withRequest;
        const char* message;
    };
    const FcomResizeInfo good{3000, 900, 2, 5};
    const Case cases[] = {
        {"no data", [](FcomImage& i) { i.data = nullptr; }, good, false,
         "[in_SrcImage] is invalid."},
        {"one channel",
         [](FcomImage& i) {
             i.channels = 1;
             // The stride is made to fit the single channel, so that the channel count is the only
             // thing left to object to. The planar and 16-bit cases adjust it for the same reason.
             i.stride = i.width;
         },
         good, false, "[in_SrcImage] is not RGB image."},
        {"luminance colour", [](FcomImage& i) { i.colorCode = 8; }, good, false,
         "[in_SrcImage] is not RGB image."},
        {"BGR interleaved", [](FcomImage& i) { i.dataOrder = 2; }, good, false,
         "[in_SrcImage->dataOrder] is invalid."},
        {"BGR planes",
         [](FcomImage& i) {
             i.dataOrder = 4;
             i.stride = i.width;
         },
         good, false, "[in_SrcImage->dataOrder] is invalid."},
        {"16-bit samples",
         [](FcomImage& i) {
             i.dataType = 2;
             i.stride *= 2;
         },
         good, false, "[in_SrcImage->dataType] is not kFCOMDataTypeByte."},
        {"step 3", [](FcomImage&) {}, {3000, 900, 3, 5}, true, "[in_ResizeInfo->step] is not 2."},
        {"short side 800",
         [](FcomImage&) {},
         {3000, 800, 2, 5},
         true,
         "[in_ResizeInfo]is invalid."},
        {"long side 2000",
         [](FcomImage&) {},
         {2000, 900, 2, 5},
         true,
         "[in_ResizeInfo]is invalid."},
        {"no levels", [](FcomImage&) {}, {3000, 900, 2, 0}, true, "[in_ResizeInfo]is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcomImage source = picture.Interleaved();
        c.change(source);
        Reports reports;
        FcomInstance instance = reports.Instance();
        // The sets start with leftover values, so the checks below show that a refused call clears
        // them. Had the pointer to marker stayed, a later release would be handed the address of a
        // local variable.
        float marker = 0;
        FcomImageSet rgb{7, &marker, nullptr}, y{7, &marker, nullptr};
        EXPECT_EQ(iFace_FCOM_CreateMultiResoImage(&instance, &source,
                                                  c.withRequest ? &c.request : nullptr, &rgb, &y),
                  0x1600003u);
        EXPECT_EQ(reports.LastMessage(), c.message);
        EXPECT_EQ(reports.LastFile(), "iFcomMultiReso");
        EXPECT_EQ(reports.texts.size(), 1u);
        EXPECT_EQ(rgb.count, 0);
        EXPECT_EQ(rgb.scales, nullptr);
        EXPECT_EQ(y.scales, nullptr);
        // A refused call makes one progress report, where a successful one makes two, at 0 and at
        // 100.
        EXPECT_EQ(reports.progress.size(), 1u);
    }
    Reports reports;
    FcomInstance instance = reports.Instance();
    const FcomImage source = picture.Interleaved();
    // The RGB set is required, unlike the luminance set, which may be null.
    EXPECT_EQ(iFace_FCOM_CreateMultiResoImage(&instance, &source, nullptr, nullptr, nullptr),
              0x1600003u);
    EXPECT_EQ(reports.LastMessage(), "[out_RGBImage] is not kFCOMDataTypeByte.");
}

// A pyramid needs at least five levels, and its fifth must not be too small. 3000 x 40 halves to
// heights 40, 20, 10, 5, 2, 1: enough levels, but the fifth has only two rows. The photograph
// fails on the number of levels alone.
TEST(MultiResolution, TooFewUsableLevelsGiveThirtyAndEmptySets) {
    const long live = DetectLiveAllocations();
    struct Case {
        const char* name;
        std::int32_t w, h;
        std::int32_t levels;  // 0: the default request
    };
    // 3000 x 40: six levels, the fifth 187 x 2. A request of four levels on a photograph.
    const Case cases[] = {{"fifth level two rows high", 3000, 40, 0},
                          {"four levels asked", 400, 300, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = Gradient(c.w, c.h);
        const FcomImage source = picture.Planar();
        const FcomResizeInfo request{3000, 900, 2, c.levels};
        Reports reports;
        FcomInstance instance = reports.Instance();
        FcomImageSet rgb{}, y{};
        EXPECT_EQ(iFace_FCOM_CreateMultiResoImage(&instance, &source, c.levels ? &request : nullptr,
                                                  &rgb, &y),
                  30u);
        EXPECT_EQ(reports.LastMessage(), "makeMultiResolution");
        EXPECT_EQ(rgb.images, nullptr);
        EXPECT_EQ(y.images, nullptr);
        // Even the levels made before the refusal must have been given back, since the caller gets
        // empty sets and has nothing to release.
        EXPECT_EQ(DetectLiveAllocations(), live);
    }
    // Five levels with a fifth of 3 x 3 and more are enough.
    Picture picture = Gradient(3000, 48);
    const FcomImage source = picture.Planar();
    FcomImageSet rgb{};
    EXPECT_EQ(iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb, nullptr),
              kFcomSuccess);
    // 48 / 16 = 3 rows, one more than in the refused case above, which puts the limit between two
    // and three.
    EXPECT_EQ(rgb.images[4].height, 3);
    iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
}

TEST(MultiResolution, AFailureAtEachAllocationGivesItsCodeAndLeavesNothing) {
    // Interleaved rows with padding, so that the tight copy is made too.
    Picture picture = Gradient(3000, 60);
    FcomImage packed = picture.Interleaved();
    // A row of 3000 pixels takes 9000 bytes; four more bytes of padding make the stride 9004. The
    // vector owns the samples and must outlive source, which only points into it.
    std::vector<std::uint8_t> padded(std::size_t(9004) * 60);
    for (int y = 0; y < 60; ++y)
        std::memcpy(&padded[std::size_t(y) * 9004], &picture.pixels[std::size_t(y) * 9000], 9000);
    FcomImage source = packed;
    source.stride = 9004;
    source.data = padded.data();
    const long live = DetectLiveAllocations();
    int failures = 0;
    // Each pass makes a later allocation fail, so every point of failure in the build is met in
    // turn. Once n is larger than the number of allocations made, the call succeeds and the loop
    // ends.
    for (int n = 1; n < 100; ++n) {
        FcomImageSet rgb{}, y{};
        DetectFailAllocationAfter(n);
        const FCOMError error =
            iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb, &y);
        // Disarmed before anything else runs, because in the successful pass the failure hasn't
        // been used up and would strike a later allocation.
        DetectFailAllocationAfter(0);
        if (error == kFcomSuccess) {
            // Heights 60, 30, 15, 7, 3, 1 make six levels, and the fifth still has its three rows.
            EXPECT_EQ(rgb.count, 6);
            iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
            iFace_FCOM_ReleaseImageSet(nullptr, &y);
            break;
        }
        ++failures;
        EXPECT_EQ(error, 0x160000Au) << n;
        EXPECT_EQ(rgb.scales, nullptr) << n;
        EXPECT_EQ(y.scales, nullptr) << n;
        EXPECT_EQ(DetectLiveAllocations(), live) << n;
    }
    // Guards against a loop that succeeds at once because the hook no longer reaches the
    // allocations, which would leave the checks above unused.
    EXPECT_GE(failures, 10);
}

// Each target sample is the sum of a factor x factor block divided by its size, with the fraction
// cut off: 1 + 2 + 3 + 4 = 10 gives 10 / 4 = 2. Columns and rows that don't fill a block are left
// out, so the 255s of the third case don't count.
TEST(ReduceFcomImage, HalvesAndAveragesWholeBlocksOnly) {
    struct Case {
        const char* name;
        std::int32_t factor, w, h;
        std::vector<std::uint32_t> samples, expected;
    };
    const Case cases[] = {
        {"2 x 2 halves to its mean", 2, 2, 2, {1, 2, 3, 4}, {2}},
        {"3 x 3 averaged by 3", 3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {5}},
        {"odd column and row dropped", 2, 3, 3, {4, 8, 255, 0, 4, 255, 255, 255, 255}, {4}},
        {"truncated means", 2, 4, 2, {1, 1, 0, 0, 1, 0, 0, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        // Runs the same samples as bytes and as 32-bit words, the two sample types of the RGB and
        // luminance levels. Only the buffer and the stride in bytes differ: four columns take 4 or
        // 16.
        for (const std::int32_t type : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", data type " << type);
            std::vector<std::uint8_t> bytes(c.samples.begin(), c.samples.end());
            std::vector<std::uint32_t> words = c.samples;
            void* data = type == 1 ? static_cast<void*>(bytes.data()) : words.data();
            FcomImage source{c.w, c.h, c.w * (type == 1 ? 1 : 4), 1, data, type, 1, 8};
            FcomImage target{};
            ASSERT_EQ(ReduceFcomImage(c.factor, &source, &target), kFcomSuccess);
            ASSERT_EQ(target.width * target.height, std::int32_t(c.expected.size()));
            for (std::size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ(type == 1 ? static_cast<std::uint8_t*>(target.data)[i]
                                    : static_cast<std::uint32_t*>(target.data)[i],
                          c.expected[i]);
            FreeFcomImageData(&target);
        }
    }
    std::uint8_t sample = 1;
    FcomImage source{1, 1, 1, 1, &sample, 2, 1, 8}, target{};
    EXPECT_EQ(ReduceFcomImage(2, &source, &target), 0x1600003u);  // 16-bit samples
    source.dataType = 1;
    EXPECT_EQ(ReduceFcomImage(0, &source, &target), 0x1600003u);
    // Factor 1 hands the samples over.
    EXPECT_EQ(ReduceFcomImage(1, &source, &target), kFcomSuccess);
    // The target now points at the local variable sample, so it must not be freed here. The source
    // lets go of the pointer, which leaves the data with a single owner.
    EXPECT_EQ(target.data, &sample);
    EXPECT_EQ(source.data, nullptr);
}

// The cases come in pairs on both sides of a threshold, and the threshold itself belongs to the
// lower kind number. Float and double are both tried because 0.917 rounds differently in each, so
// a comparison in the wrong precision could pick the neighbouring kind. Below 0.5 the kind goes
// from 5 straight to 7.
TEST(ResizeFilterKind, SwitchesAtEachThresholdInBothPrecisions) {
    struct Case {
        double scale;
        std::int32_t kind;
    };
    const Case cases[] = {{1.0, 1},    {0.917, 1}, {0.9169, 2}, {0.771, 2}, {0.7709, 3}, {0.648, 3},
                          {0.6479, 4}, {0.545, 4}, {0.5449, 5}, {0.5, 5},   {0.4999, 7}, {0.3, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(ResizeFilterKind(float(c.scale)), c.kind) << c.scale;
        EXPECT_EQ(ResizeFilterKind(c.scale), c.kind) << c.scale;
    }
}

// Codes 10, 13 and 16 are raised by 20, while 17, 30, 31 and 100 have values of their own. Codes
// 18 and 99 share the value 5 with code 2.
TEST(MapResizerError, FollowsItsTable) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0},     {1, 1},  {2, 5},     {3, 3},     {10, 30},  {13, 33}, {16, 36},
        {17, 1506}, {18, 5}, {30, 2004}, {31, 2005}, {100, 10}, {99, 5}};
    for (const auto& [code, id] : cases) EXPECT_EQ(MapResizerError(code), id) << code;
}

TEST(ResizeQOROUcharImage, InterleavedAndPlanarSourcesGiveTheSamePlanes) {
    Picture picture = Gradient(120, 80);
    const FcomImage planar = picture.Planar();
    const FcomImage interleaved = picture.Interleaved();
    for (const float scale : {0.3f, 0.6f, 1.25f}) {
        SCOPED_TRACE(scale);
        FcomImage a{}, b{};
        ASSERT_EQ(ResizeQOROUcharImage(&planar, scale, &a), kFcomSuccess);
        ASSERT_EQ(ResizeQOROUcharImage(&interleaved, scale, &b), kFcomSuccess);
        // The width is rounded and the height truncated. At these scales both come out whole: 36 x
        // 24, 72 x 48 and 150 x 100.
        EXPECT_EQ(a.width, std::int32_t(std::round(120 * scale)));
        EXPECT_EQ(a.height, std::int32_t(80 * scale));
        EXPECT_EQ(b.dataOrder, 3);
        EXPECT_EQ(b.stride, b.width);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // The planes are compared as one run of bytes, which works because a row has no padding:
        // the stride equals the width.
        const std::size_t plane = std::size_t(a.width) * a.height;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(std::memcmp(static_cast<std::uint8_t**>(a.data)[c],
                                  static_cast<std::uint8_t**>(b.data)[c], plane),
                      0)
                << c;
        FreeFcomImageData(&a);
        FreeFcomImageData(&b);
    }
    FcomImage result{};
    EXPECT_EQ(ResizeQOROUcharImage(&planar, 0.0f, &result), 0x1600003u);
    EXPECT_EQ(ResizeQOROUcharImage(nullptr, 0.5f, &result), 0x1600003u);
    FcomImage grey = interleaved;
    grey.channels = 1;  // one interleaved channel would be read as three-byte pixels
    EXPECT_EQ(ResizeQOROUcharImage(&grey, 0.5f, &result), 0x1600003u);
}

TEST(ResizeUcharPlane, GivesThePlaneAndItsSizeOrOne) {
    std::vector<std::uint8_t> plane(200 * 100, 90);
    std::int32_t w = 100, h = 50;
    std::uint8_t* out = nullptr;
    // The wanted size goes in through w and h, and the size made comes back through them. An even
    // plane of 90 must stay 90 right up to its last sample, and the caller frees the result.
    ASSERT_EQ(ResizeUcharPlane(plane.data(), 200, 100, &w, &h, &out), 0);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[h * w - 1], 90);
    DetectFree(out);
    DetectFailAllocationAfter(1);
    EXPECT_EQ(ResizeUcharPlane(plane.data(), 200, 100, &w, &h, &out), 1);
    DetectFailAllocationAfter(0);
    // The pointer still held the plane freed above, so null here shows that the failing call
    // overwrote it.
    EXPECT_EQ(out, nullptr);
}

TEST(ReleaseImageSet, AcceptsAnEmptySetAndASecondRelease) {
    Picture picture = Gradient(40, 30);
    FcomImageSet set = testing::PyramidOf(picture, 3);
    ASSERT_EQ(set.count, 3);
    EXPECT_EQ(iFace_FCOM_ReleaseImageSet(nullptr, &set), kFcomSuccess);
    EXPECT_EQ(set.scales, nullptr);
    EXPECT_EQ(set.images, nullptr);
    // The count stays as it was after a release, so it can't tell whether a set still holds
    // images; the two pointers can.
    EXPECT_EQ(set.count, 3);
    EXPECT_EQ(iFace_FCOM_ReleaseImageSet(nullptr, &set), kFcomSuccess);
    EXPECT_EQ(iFace_FCOM_ReleaseImageSet(nullptr, nullptr), kFcomSuccess);
}

}  // namespace
}  // namespace irisweep
