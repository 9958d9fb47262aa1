/*
 * Follows a face patch from two eye points to the cut-out samples: geometry first, then the
 * clamped crop, the rotation through the engine and finally CutFacePatch, which yields the
 * finished patch. Output planes are allocated by the called functions and freed here with
 * std::free. The rotation can run with managers supplied by the caller, which lets a test see that
 * refused arguments allocate nothing. CutFacePatch also needs a plane resizer installed
 * beforehand, and the last test calls it once without one.
 */
#include "face/face_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ErrManager.h"
#include "MemManager.h"
#include "face/tests/feature_patch_support.h"
#include "iFace_IObject.h"

namespace irisweep {
namespace {

TEST(PatchGeometry, ScaleAngleAndCentreFromTheEyePoints) {
    struct Case {
        const char* name;
        std::int32_t x0, y0, x1, y1;
        std::int16_t tilt;
        double distance, scale;
        std::int16_t angle;
        double mx, my;
        std::int32_t cx, cy;
    } cases[] = {
        {"frontal", 50, 100, 110, 100, 0, 60.0, 1.0, 0, 80.5, 100.5, 81, 131},
        {"tilt 45", 50, 100, 110, 100, 45, 60.0, 1.0, 0, 80.5, 100.5, 81, 151},
        {"tilt -45", 50, 100, 110, 100, -45, 60.0, 1.0, 0, 80.5, 100.5, 81, 151},
        {"tilt 90 as frontal", 50, 100, 110, 100, 90, 60.0, 1.0, 0, 80.5, 100.5, 81, 131},
        {"half the distance", 50, 100, 80, 100, 0, 30.0, 2.0, 0, 65.5, 100.5, 66, 116},
    };
    for (const Case& c : cases) {
        const FacePatchGeometry g = FacePatchGeometryOf(c.x0, c.y0, c.x1, c.y1, c.tilt);
        EXPECT_DOUBLE_EQ(g.distance, c.distance) << c.name;
        EXPECT_DOUBLE_EQ(g.midpointX, c.mx) << c.name;
        EXPECT_DOUBLE_EQ(g.midpointY, c.my) << c.name;
        EXPECT_DOUBLE_EQ(g.scale, c.scale) << c.name;
        EXPECT_EQ(g.angle, c.angle) << c.name;
        EXPECT_EQ(g.centreX, c.cx) << c.name;
        EXPECT_EQ(g.centreY, c.cy) << c.name;
    }
}

TEST(PatchGeometry, EyeLineAngleInWholeDegrees) {
    struct Case {
        std::int32_t x0, y0, x1, y1;
        std::int16_t angle;
    } cases[] = {{0, 0, 10, 0, 0},   {10, 0, 0, 0, 180},  {0, 0, 0, 10, 90},  {0, 10, 0, 0, 270},
                 {0, 0, 10, 10, 44}, {0, 10, 10, 0, 315}, {10, 0, 0, 10, 135}};
    // 57.3 degrees a radian: the diagonal down to the right falls just short of 45.
    for (const Case& c : cases)
        EXPECT_EQ(EyeLineAngle(c.x0, c.y0, c.x1, c.y1), c.angle)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
}

TEST(PatchGeometry, RotatesAPointAboutACentre) {
    double x = 20.0, y = 10.0;
    // The point is changed in place, so the second call turns the result of the first back to its
    // start. The offset (10, 0) becomes (0, 10), the same sense of turning as in EyeLineAngle. The
    // tolerance allows for rounding in the angle conversion.
    RotatePointAbout(10.0, 10.0, &x, &y, 90.0);
    EXPECT_NEAR(x, 10.0, 1e-4);
    EXPECT_NEAR(y, 20.0, 1e-4);
    RotatePointAbout(10.0, 10.0, &x, &y, -90.0);
    EXPECT_NEAR(x, 20.0, 1e-4);
    EXPECT_NEAR(y, 10.0, 1e-4);
}

TEST(ClampedCrop, RepeatsEdgeSamplesOutsideTheSource) {
    std::vector<std::uint8_t> source(10 * 10);
    for (int i = 0; i < 100; ++i) source[i] = static_cast<std::uint8_t>(i);
    std::uint8_t* out = nullptr;
    // The crop is centred on the corner (0, 0) and starts half its size before it, at -2. Columns
    // -2, -1, 0 and 1 therefore read 0, 0, 0 and 1, and the last output sample is source (1, 1),
    // which is 11.
    ASSERT_EQ(CropPlaneClamped(source.data(), 10, 10, &out, 4, 4, 0, 0, 1), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out[y * 4 + x], source[std::max(y - 2, 0) * 10 + std::max(x - 2, 0)])
                << x << "," << y;
    std::free(out);
    // Three channels, an odd size at the far corner.
    std::vector<std::uint8_t> rgb(3 * 3 * 3);
    for (int i = 0; i < 27; ++i) rgb[i] = static_cast<std::uint8_t>(i);
    // Half of an odd size is rounded up, so the crop starts at 3 - 2 = 1 and reads columns 1, 2
    // and 3, the last held at 2. Clamping works on whole pixels: out[26] is the third channel of
    // pixel (2, 2).
    ASSERT_EQ(CropPlaneClamped(rgb.data(), 3, 3, &out, 3, 3, 3, 3, 3), 0);
    EXPECT_EQ(out[0], rgb[(1 * 3 + 1) * 3]);
    EXPECT_EQ(out[26], rgb[26]);
    std::free(out);
}

TEST(EngineRotation, RefusesBadArgumentsBeforeMakingEngineObjects) {
    MemManager* mm = CreateMemManager(501);
    ErrManager* em = CreateErrManager(501);
    ASSERT_TRUE(mm && em);
    const EngineEnv env{mm, em};
    std::vector<std::uint8_t> plane(8 * 8, 7);
    std::uint8_t* out = nullptr;
    struct Case {
        const char* name;
        const std::uint8_t* samples;
        std::int32_t width, height;
        std::int16_t depth, channels, angle, interpolation;
        std::uint8_t** out;
    } cases[] = {
        {"interpolation 0", plane.data(), 8, 8, 8, 1, 0, 0, &out},
        {"interpolation 4", plane.data(), 8, 8, 8, 1, 0, 4, &out},
        {"angle 360", plane.data(), 8, 8, 8, 1, 360, 2, &out},
        {"no samples", nullptr, 8, 8, 8, 1, 0, 2, &out},
        {"width 3", plane.data(), 3, 8, 8, 1, 0, 2, &out},
        {"height 3", plane.data(), 8, 3, 8, 1, 0, 2, &out},
        {"depth 7", plane.data(), 8, 8, 7, 1, 0, 2, &out},
        {"depth 17", plane.data(), 8, 8, 17, 1, 0, 2, &out},
        {"channels 4", plane.data(), 4, 4, 8, 4, 0, 2, &out},
        {"no out", plane.data(), 8, 8, 8, 1, 0, 2, nullptr},
    };
    for (const Case& c : cases) {
        const std::uint32_t before = mm->nextSerial;
        EXPECT_EQ(
            RotatePlaneWithManagers(env, c.samples, c.width, c.height, c.depth, c.channels, c.out,
                                    nullptr, nullptr, c.angle, nullptr, c.interpolation),
            2)
            << c.name;
        // An unchanged serial together with an empty block list shows that nothing was allocated,
        // not even something released again before the return.
        EXPECT_EQ(mm->nextSerial, before) << c.name;
        EXPECT_EQ(mm->blocks, nullptr) << c.name;
    }
    // The form without managers has to pass on the same result of 2 for a bad angle.
    EXPECT_EQ(
        RotatePlaneThroughEngine(plane.data(), 8, 8, 8, 1, &out, nullptr, nullptr, 360, nullptr, 2),
        2);
    DeleteErrManager(em);
    DeleteMemManager(mm);
}

TEST(EngineRotation, TurnsAPlaneAndReportsTheFittedSize) {
    std::vector<std::uint8_t> plane(8 * 6);
    // The largest value is 5 * 47 = 235, so no sample wraps and the 48 values stay distinct.
    for (int i = 0; i < 48; ++i) plane[i] = static_cast<std::uint8_t>(5 * i);
    for (std::int16_t interpolation = 1; interpolation <= 3; ++interpolation) {
        std::uint8_t* out = nullptr;
        std::int32_t w = 0, h = 0;
        // At angle 0 the three interpolation modes must return the plane exactly, with no
        // smoothing. Each round gets a new output and frees it.
        ASSERT_EQ(RotatePlaneThroughEngine(plane.data(), 8, 6, 8, 1, &out, &w, &h, 0, nullptr,
                                           interpolation),
                  0);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 6);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 48), plane) << interpolation;
        std::free(out);
    }
    const std::int16_t background[1] = {0};
    std::uint8_t* out = nullptr;
    std::int32_t w = 0, h = 0;
    // A quarter turn swaps the sides, so 8 x 6 is reported as 6 x 8. The background has one value
    // for the single channel.
    ASSERT_EQ(RotatePlaneThroughEngine(plane.data(), 8, 6, 8, 1, &out, &w, &h, 90, background, 2),
              0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 8);
    std::free(out);
}

TEST(FacePatch, CentresThePatchOnTheFaceAndFailsWithoutAResizerOrDistance) {
    std::vector<std::uint8_t> image(300 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            image[y * 300 + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    std::uint8_t* patch = nullptr;
    double scale = 0, angle = 0;
    std::int32_t cx = 0, cy = 0;
    // This call has to come before the resizer is installed. Its arguments are those that succeed
    // further down, so the missing resizer is what makes it fail.
    EXPECT_EQ(CutFacePatch(image.data(), 300, 300, &patch, 200, 200, 50, 100, 110, 100, &scale,
                           &angle, &cx, &cy, 0),
              1);
    EXPECT_EQ(patch, nullptr);

    testing_support::InstalledPlaneResizer resizer;
    // Both eye points are the same, and a distance of zero has no scale.
    EXPECT_EQ(CutFacePatch(image.data(), 300, 300, &patch, 200, 200, 50, 100, 50, 100, &scale,
                           &angle, &cx, &cy, 0),
              1);
    ASSERT_EQ(CutFacePatch(image.data(), 300, 300, &patch, 200, 200, 50, 100, 110, 100, &scale,
                           &angle, &cx, &cy, 0),
              0);
    EXPECT_DOUBLE_EQ(scale, 1.0);
    EXPECT_DOUBLE_EQ(angle, 0.0);
    EXPECT_EQ(cx, 81);
    EXPECT_EQ(cy, 131);
    // Patch pixel (100, 100) is the centre; an unturned patch at scale 1 is the image around it,
    // edge samples repeated left of the image.
    for (int y : {0, 69, 100, 199})
        for (int x : {0, 69, 100, 199})
            EXPECT_EQ(
                patch[y * 200 + x],
                image[std::clamp(cy - 100 + y, 0, 299) * 300 + std::clamp(cx - 100 + x, 0, 299)])
                << x << "," << y;
    std::free(patch);
}

}  // namespace
}  // namespace irisweep
