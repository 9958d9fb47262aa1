// The red-eye object on real photographs: held-out real face crops (enlarged, with red eye
// rendered at their hand-marked pupils by qel-redeye-pictures' library), a real crop without a
// face and drawn red objects, with the shipped models.
//
// Measured, not asserted: with the shipped models the automatic search finds both red eyes of
// every held-out face, and loses a red eye alone to the face step or to the one-eye gate; the
// evaluation of qel-redeye-pictures prints the rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "irisweep/red_eye_removal.h"
#include "pictures/red_eye_pictures.h"
#include "removal_test_support.h"

namespace irisweep {
namespace {

using namespace irisweep::testing;
namespace pictures = irisweep::pictures;

pictures::RgbImage ReadFixture(const char* name) {
    std::string error;
    pictures::RgbImage image =
        pictures::ReadPgmAsRgb(std::string(QEL_REMOVAL_PICTURES) + "/" + name, &error);
    EXPECT_FALSE(image.pixels.empty()) << name << ": " << error;
    return image;
}

// A held-out face crop enlarged `scale` times with flash pupils in both eyes (or the left one)
// as the evaluation renders it (face-03 at 8: about 5 px, its first picture red, its second red
// in the left eye, its third gold; face-05 at 14: about 8 px, its fourth red).
struct HeldOutFace {
    pictures::RgbImage image;
    std::vector<pictures::RenderedEye> eyes;

    explicit HeldOutFace(const std::string& name = "face-03", double scale = 8,
                         std::size_t variant = 0,
                         pictures::EyeColour colour = pictures::EyeColour::kRed,
                         pictures::WhichEyes which = pictures::WhichEyes::kBoth) {
        const pictures::RgbImage crop = ReadFixture((name + ".pgm").c_str());
        const std::string source = "faces/lfw-faces/" + name + ".pgm";
        const auto* marks =
            std::find_if(pictures::kMarkedEyes, pictures::kMarkedEyes + pictures::kMarkedEyeCount,
                         [&](const pictures::MarkedEye& m) { return m.picture == source; });
        EXPECT_TRUE(pictures::IsHeldOut(marks->picture));
        image = pictures::PrepareSource(crop, scale, true);
        eyes = pictures::RenderFlashEyes(
            &image, pictures::ScaleMarks(marks, 2, scale, true, 25), colour, which,
            pictures::FlashSeed(std::size_t(marks - pictures::kMarkedEyes), variant));
    }
};

std::unique_ptr<CRedEyeRemoval> NewRemoval() {
    return std::unique_ptr<CRedEyeRemoval>(CRedEyeRemoval::CreateInstance(false, nullptr));
}

TEST(RealPicture, TouchPointCorrectsTheTouchedEyeAndLeavesTheRest) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    struct Case {
        const char* name;
        const char* face;
        double scale;
        std::size_t variant;
        pictures::EyeColour colour;
        bool faceFound = false;  // the face search finds the touched eye's face, the other in it
        pictures::WhichEyes which = pictures::WhichEyes::kBoth;
    };
    // The face search in the touched area finds the faces of both red or gold pupils (the
    // touched pupil is corrected, a gold one found by its yellow where the rectangle holds no
    // red; the face's other eye is the face's, and loses its colour as the touched one does). A
    // red pupil alone in its face leaves the face unfound, and a face found without the other
    // pupil leaves that one to its own touch: the touched pupil is corrected all the same. The
    // pupil of 8 px lies in a touched window wide enough to hold lids and skin, which stay as
    // they were.
    const Case cases[] = {
        // The eye masks fitted in the touched area fall short of the other pupil's rim: the face's
        // plan alone leaves it red.
        {"red pupils of 8 px, the other's rim missed", "face-03", 14, 3, pictures::EyeColour::kRed,
         true},
        // Only the touched pupil's candidate reaches the face search, which sizes the face it
        // finds there a third too small (its eyes 52 px apart, the pupils 76 px): the other
        // pupil's candidate lies 0.41 of that eye distance from the face's expected eye,
        // and a face of score 90 or more takes a missing eye only within 0.31 of it.
        {"red pupils, the other beyond the face found", "face-03", 8, 0, pictures::EyeColour::kRed,
         false},
        {"gold pupils, the other beyond the face found", "face-03", 8, 2,
         pictures::EyeColour::kGold, false},
        {"red pupils of 8 px", "face-05", 14, 3, pictures::EyeColour::kRed, true},
        // The gold pupil's plan grows through the lids and the skin, redder than it, unless
        // it keeps only what is well yellower than the skin.
        {"gold pupils of 8 px", "face-05", 14, 5, pictures::EyeColour::kGold, true},
        // The face's correction alone leaves this touched pupil red: the touched eye takes the
        // touched eye's plan, the face's other eye is the face's.
        {"red pupils in a face found", "face-05", 8, 0, pictures::EyeColour::kRed, true},
        {"a red pupil alone", "face-03", 8, 1, pictures::EyeColour::kRed, false,
         pictures::WhichEyes::kLeftOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldOutFace face(c.face, c.scale, c.variant, c.colour, c.which);
        const pictures::RenderedEye& touched = face.eyes[0];
        const auto removal = NewRemoval();
        const pictures::RgbImage out =
            pictures::RemoveTouched(removal.get(), face.image, pictures::TouchSquareFor(touched));

        // Red: R/G from above 3 to below 1.5; gold: the saturation from above 1/2 to below 1/3
        // (the correction darkens the pupil as well, by design).
        const auto expectCorrected = [&](const pictures::RenderedEye& eye) {
            const pictures::EyeMeasure m = pictures::MeasureEye(eye, face.image, out);
            EXPECT_TRUE(m.ColourCorrected())
                << "pupil at " << eye.x << ", " << eye.y << ": R/G " << m.ratioBefore << " -> "
                << m.ratioAfter << ", saturation " << m.saturationBefore << " -> "
                << m.saturationAfter;
        };
        expectCorrected(touched);
        if (c.faceFound) {
            ASSERT_EQ(face.eyes.size(), 2u);
            expectCorrected(face.eyes[1]);
        }
        // Nothing changes farther than 3 px from the touched pupil (from the face's pupils
        // where the face was found; the other eye, far from the touched one, stays as it was
        // unless it is the face's).
        EXPECT_EQ(pictures::ChangedAway(
                      face.image, out,
                      c.faceFound ? face.eyes : std::vector<pictures::RenderedEye>{touched}),
                  0);

        std::int32_t count = 0;
        const RedEyeInfoData* info = removal->GetRedEyeInfoData(&count);
        ASSERT_EQ(count, 1);
        EXPECT_NEAR(info[0].leftEyeX, touched.x, 2);
        EXPECT_NEAR(info[0].leftEyeY, touched.y, 2);
        if (c.faceFound) {
            EXPECT_NEAR(info[0].rightEyeX, face.eyes[1].x, 3);
            EXPECT_NEAR(info[0].rightEyeY, face.eyes[1].y, 3);
        }
        std::int32_t last = 0, nodes = 0;
        RedEyeCorrectInfoData* head = removal->GetRedEyeCorrectInfoData(&last, &nodes);
        EXPECT_EQ(nodes, 1);
        // The recorded correction makes the same picture again.
        pictures::RgbImage in = face.image, again = face.image;
        const RedEyeImageInfo picture{in.pixels.data(), in.width, in.height, 0x120};
        ASSERT_EQ(removal->MakeRemovalImage(&picture, head, again.pixels.data()), 0);
        EXPECT_EQ(again.pixels, out.pixels);
    }
}

// With the shipped models the automatic search finds these faces: both pupils lose their red,
// and nothing farther than 3 px from them changes, though the lids above the pupils of face-05
// at 14 score as red as its skin and the pupils' growth reaches them.
TEST(RealPicture, AutomaticRemovalCorrectsBothEyesOfAHeldOutFace) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    struct Case {
        const char* name;
        const char* face;
        double scale;
        std::size_t variant;
    };
    const Case cases[] = {
        {"pupils of 8 px beside warmly lit lids", "face-05", 14, 3},
        {"pupils of 8 px whose rims kept their red at the plans' own weights", "face-03", 14, 3},
        {"pupils of 5 px", "face-03", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldOutFace face(c.face, c.scale, c.variant);
        const auto removal = NewRemoval();
        const pictures::RgbImage out = pictures::RemoveAutomatic(removal.get(), face.image);
        for (const pictures::RenderedEye& eye : face.eyes) {
            const pictures::EyeMeasure m = pictures::MeasureEye(eye, face.image, out);
            EXPECT_TRUE(m.RatioCorrected())
                << "pupil R/G " << m.ratioBefore << " -> " << m.ratioAfter;
        }
        EXPECT_EQ(pictures::ChangedAway(face.image, out, face.eyes), 0);
        std::int32_t count = 0;
        const RedEyeInfoData* info = removal->GetRedEyeInfoData(&count);
        ASSERT_EQ(count, 1);
        EXPECT_NEAR(info[0].leftEyeX, face.eyes[0].x, 3);
        EXPECT_NEAR(info[0].rightEyeX, face.eyes[1].x, 3);
    }
}

TEST(RealPicture, TouchOnSkinCorrectsAndReportsNothing) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    const HeldOutFace face;
    const auto removal = NewRemoval();
    // The cheek below the left eye.
    const pictures::TouchSquare cheek{std::int32_t(face.eyes[0].x) - 18,
                                      std::int32_t(face.eyes[0].y) + 40, 36};
    const pictures::RgbImage out = pictures::RemoveTouched(removal.get(), face.image, cheek);
    EXPECT_EQ(out.pixels, face.image.pixels);
    std::int32_t count = -1;
    removal->GetRedEyeInfoData(&count);
    EXPECT_EQ(count, 0);
}

TEST(RealPicture, PicturesWithoutRedEyesComeBackUnchanged) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    struct Case {
        const char* name;
        pictures::RgbImage image;
    } cases[] = {
        {"a real crop without a face",
         pictures::PrepareSource(ReadFixture("nonface-00.pgm"), 8, true)},
        {"red berries", pictures::DrawRedThing(pictures::RedThing::kBerries, 320, 240, 1)},
        {"red-dotted cloth", pictures::DrawRedThing(pictures::RedThing::kDottedCloth, 320, 240, 1)},
        // The face search pairs dots of this one into faces of every roll.
        {"red-dotted cloth whose dots pair into faces",
         pictures::DrawRedThing(pictures::RedThing::kDottedCloth, 512, 384, 2)},
        {"red lights at night",
         pictures::DrawRedThing(pictures::RedThing::kNightLights, 320, 240, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto removal = NewRemoval();
        EXPECT_EQ(pictures::RemoveAutomatic(removal.get(), c.image).pixels, c.image.pixels);
        std::int32_t count = -1;
        removal->GetRedEyeInfoData(&count);
        EXPECT_EQ(count, 0);
    }
}

TEST(RealPicture, AFaceWhoseEyesCorrectNothingIsNotReported) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    // A face given at two points of dark skin with darker lines (no red, and neither pale nor
    // evenly coloured as a gold pupil): its plans' masks hold skin, which the correction clears.
    ScriptedDetection script;
    ScriptedDetection::faces().push_back({200, 150, 240, 150});
    RgbPicture picture(480, 360);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        const bool line = (i / 3 / 480) % 3 == 0;
        picture.pixels[i] = line ? 80 : 120;
        picture.pixels[i + 1] = line ? 60 : 88;
        picture.pixels[i + 2] = line ? 50 : 72;
    }
    const auto removal = NewRemoval();
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    ASSERT_EQ(removal->RemovalRedEye(&info, out.data()), 0);
    EXPECT_EQ(out, picture.pixels);
    std::int32_t count = -1, last = -1, nodes = -1;
    EXPECT_EQ(removal->GetRedEyeInfoData(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(removal->GetRedEyeCorrectInfoData(&last, &nodes), nullptr);
    EXPECT_EQ(nodes, 0);
}

}  // namespace
}  // namespace irisweep
