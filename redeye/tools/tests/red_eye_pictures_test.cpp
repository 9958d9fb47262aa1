// The red-eye pictures' rendering and measures on a small drawn face.
#include "pictures/red_eye_pictures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace irisweep::pictures {
namespace {

// Every pixel has the same colour, so any difference found later comes from the renderer or the
// repainting. Its red-to-green ratio is 205/160, about 1.28, well below the 3 that the red pupils
// have to exceed.
RgbImage Skin(std::int32_t w, std::int32_t h) {
    RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t(w * h) * 3)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = 205;
        image.pixels[i + 1] = 160;
        image.pixels[i + 2] = 135;
    }
    return image;
}

// Both eyes lie well inside the 100 x 60 pictures the tests draw.
const std::vector<MarkedEye> kEyes = {{"drawn", 30, 30, 5, 7}, {"drawn", 70, 30, 5, 7}};

// The measure of an eye of `picture` after its pupil was painted one colour.
EyeMeasure Repainted(const RgbImage& picture, const RenderedEye& eye, std::uint8_t r,
                     std::uint8_t g, std::uint8_t b) {
    // The painting goes on a copy, because the picture passed in must stay intact as the measure's
    // before side.
    RgbImage out = picture;
    // The pupil holds pixel indices, not byte offsets: pixel 3030 has its red at byte 9090 and its
    // green and blue in the two bytes after it.
    for (const std::int32_t i : eye.pupil) {
        out.pixels[std::size_t(i) * 3] = r;
        out.pixels[std::size_t(i) * 3 + 1] = g;
        out.pixels[std::size_t(i) * 3 + 2] = b;
    }
    return MeasureEye(eye, picture, out);
}

TEST(RedEyePictures, FlashEyesStayInsideTheIrisAndAreRedOrGold) {
    struct Case {
        const char* name;
        EyeColour colour;
        WhichEyes which;
        std::size_t painted;
    } cases[] = {
        {"red, both eyes", EyeColour::kRed, WhichEyes::kBoth, 2},
        {"red, the left eye only", EyeColour::kRed, WhichEyes::kLeftOnly, 1},
        {"gold, both eyes", EyeColour::kGold, WhichEyes::kBoth, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage before = Skin(100, 60);
        RgbImage after = before;
        const auto eyes = RenderFlashEyes(&after, kEyes, c.colour, c.which, 7);
        // A fatal check, since the loop over the eyes below would pass without testing anything if
        // the list were empty.
        ASSERT_EQ(eyes.size(), c.painted);
        // Nothing outside the pupil's soft edge changes.
        EXPECT_EQ(ChangedAway(before, after, eyes, 1), 0);
        for (const RenderedEye& eye : eyes) {
            EXPECT_GT(eye.pupil.size(), 50u);
            // Here bare skin is the before side and the flash eye the after side, so ratioAfter
            // describes the rendered pupil. Repainted uses the rendered picture as its before side
            // instead.
            const EyeMeasure m = MeasureEye(eye, before, after);
            if (c.colour == EyeColour::kRed)
                EXPECT_GT(m.ratioAfter, 3);
            else
                EXPECT_LT(m.ratioAfter, 1.6);
            EXPECT_FALSE(m.Corrected());
        }
        RgbImage again = before;
        RenderFlashEyes(&again, kEyes, c.colour, c.which, 7);
        EXPECT_EQ(again.pixels, after.pixels) << "a seed gives the same picture";
    }
}

TEST(RedEyePictures, TheMeasureCountsACorrectionOnlyWhenRedTurnsNeutralAtTheSameLightness) {
    const RgbImage skin = Skin(100, 60);
    RgbImage red = skin;
    const auto eyes = RenderFlashEyes(&red, kEyes, EyeColour::kRed, WhichEyes::kLeftOnly, 1);
    const auto paint = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Repainted(red, eyes[0], r, g, b);
    };
    // Comparing the picture with itself gives the lightness of the untouched red pupil, the target
    // for the search below.
    const double light = MeasureEye(eyes[0], red, red).lightBefore;
    // A grey of the red pupil's lightness, and a much darker one.
    std::uint8_t grey = 0;
    // Tries all 256 greys and keeps the closest. The strict comparison keeps the darkest grey on a
    // tie. The counter is an int because an 8-bit one would wrap at 255 and never end the loop.
    for (int v = 0; v < 256; ++v)
        if (std::fabs(paint(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)).lightAfter - light) <
            std::fabs(paint(grey, grey, grey).lightAfter - light))
            grey = std::uint8_t(v);
    EXPECT_TRUE(paint(grey, grey, grey).Corrected());
    // Neutral but far too dark: the ratio test alone accepts this paint, and the full verdict on
    // the next line refuses it.
    EXPECT_TRUE(paint(20, 20, 20).RatioCorrected());
    EXPECT_FALSE(paint(20, 20, 20).Corrected());
    // Halving green and blue keeps red at least twice as strong, as 100, 50, 50 would be, so the
    // pupil still counts as red.
    EXPECT_FALSE(paint(grey, grey / 2, grey / 2).RatioCorrected());
}

TEST(RedEyePictures, AGoldPupilCountsAsCorrectedWhenItsYellowTurnsNeutral) {
    const RgbImage skin = Skin(100, 60);
    RgbImage gold = skin;
    const auto eyes = RenderFlashEyes(&gold, kEyes, EyeColour::kGold, WhichEyes::kLeftOnly, 1);
    const auto paint = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Repainted(gold, eyes[0], r, g, b);
    };
    // The untouched gold pupil must start out clearly saturated and not count as corrected, or the
    // paints below would prove nothing.
    const EyeMeasure unchanged = MeasureEye(eyes[0], gold, gold);
    EXPECT_GT(unchanged.saturationBefore, 0.5);
    EXPECT_FALSE(unchanged.ColourCorrected());
    // Grey at its lightness or darker takes the yellow out, a warm grey (blue at 0.7 of red)
    // does; a paler yellow (blue at 0.6) keeps it.
    EXPECT_TRUE(paint(190, 190, 185).ColourCorrected());
    // The colour verdict accepts a much darker grey, which the full verdict on the next line
    // refuses.
    EXPECT_TRUE(paint(40, 40, 40).ColourCorrected());
    EXPECT_FALSE(paint(40, 40, 40).Corrected());
    EXPECT_TRUE(paint(110, 105, 77).ColourCorrected());
    EXPECT_FALSE(paint(230, 200, 138).ColourCorrected());
}

TEST(RedEyePictures, RedThingsAreDrawnFromTheirSeed) {
    for (const RedThing thing : kRedThings) {
        SCOPED_TRACE(RedThingName(thing));
        const RgbImage a = DrawRedThing(thing, 160, 120, 4);
        EXPECT_EQ(a.pixels, DrawRedThing(thing, 160, 120, 4).pixels);
        // Without this check, a drawing that ignored its seed would pass the one above.
        EXPECT_NE(a.pixels, DrawRedThing(thing, 160, 120, 5).pixels);
        std::int64_t red = 0;
        // Counts strongly red pixels: red 180 with green 50 counts, but with green 60 it does not,
        // as 180 is not above 3 x 60.
        for (std::size_t i = 0; i < a.pixels.size(); i += 3)
            red += a.pixels[i] > 150 && a.pixels[i] > 3 * a.pixels[i + 1];
        EXPECT_GT(red, 30);
    }
}

TEST(RedEyePictures, TheHeldOutSetIsNamedOnce) {
    EXPECT_TRUE(IsHeldOut("portraits/grace_hopper.jpg"));
    EXPECT_FALSE(IsHeldOut("portraits/astronaut.png"));
    std::size_t marked = 0;
    // Adds one for each marked eye whose picture is held out, so a held-out name that matches no
    // marked picture leaves the total short.
    for (std::size_t i = 0; i < kMarkedEyeCount; ++i) marked += IsHeldOut(kMarkedEyes[i].picture);
    EXPECT_EQ(marked, 2 * std::size(kHeldOutPictures)) << "every held-out picture has its two eyes";
}

}  // namespace
}  // namespace irisweep::pictures
