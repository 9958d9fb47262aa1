// The red-eye front end over the real red-eye library, as a caller loads it: the built library
// (which installs the red-eye library's object when it loads, and whose red-eye library reads the
// shipped models beside it) on a rendered picture of two faces with red pupils and one with gold
// pupils. The automatic removal reports a pair on every face's drawn pupils and takes the red out
// of the red ones, and its undo gives back the picture as it was. A touched red eye of a real
// face (a held-out face crop with flash pupils rendered at its hand-marked eyes) is corrected
// through the manual export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "fakes.h"
#include "pictures/red_eye_pictures.h"
#include "render/face_render.h"

namespace setupflow::test {
namespace {

namespace render = irisweep::render;
namespace pictures = irisweep::pictures;

constexpr int32_t kPictureWidth = 640, kPictureHeight = 480;

// The layout the red-eye library's own end-to-end test draws (seed 2026: all three pairs found):
// an upright face with red pupils, one turned 30 degrees with gold pupils, a half profile with
// red pupils, eyes 48 pixels apart.
render::RenderedPicture Picture() {
    const render::FaceSpec faces[3] = {
        {115, 245, 48, 0, int32_t(render::PupilKind::kRed), 0},
        {325, 235, 48, 30, int32_t(render::PupilKind::kGold), 0},
        {530, 245, 48, 0, int32_t(render::PupilKind::kRed), 0, 45},
    };
    return render::RenderPicture(2026, kPictureWidth, kPictureHeight, faces);
}

std::vector<uint8_t> DibOf(const render::RenderedPicture& picture) {
    std::vector<uint8_t> dib = Dib(picture.width, picture.height);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* q = &picture.rgb[3 * (size_t(y) * size_t(picture.width) + size_t(x))];
            uint8_t* p = DibPixel(dib, x, y);
            p[0] = q[2], p[1] = q[1], p[2] = q[0];
        }
    return dib;
}

// Mean red minus the mean of green and blue over a pupil's disc.
double RednessAt(std::vector<uint8_t>& dib, const render::PupilTruth& pupil) {
    double sum = 0;
    int n = 0;
    const int r = int(std::ceil(pupil.radius));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > pupil.radius * pupil.radius) continue;
            const uint8_t* p =
                DibPixel(dib, int(std::lround(pupil.x)) + dx, int(std::lround(pupil.y)) + dy);
            sum += p[2] - (p[1] + p[0]) / 2.0;
            ++n;
        }
    return n ? sum / n : 0;
}

class RedEyeOverIrisweep : public ::testing::Test {
  protected:
    using Init = int (*)();
    using Run = int (*)(void*, int, int, int, IsplRedEyeResult*);
    void SetUp() override {
        m_library = dlopen(SETUPFLOW_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_finish = reinterpret_cast<Init>(dlsym(m_library, "ISPL_Finish"));
        m_redEye = reinterpret_cast<Run>(dlsym(m_library, "ISPL_RedEye"));
        m_undo = reinterpret_cast<Run>(dlsym(m_library, "ISPL_RedEyeUndo"));
        ASSERT_TRUE(m_finish && m_redEye && m_undo);
        ASSERT_EQ(reinterpret_cast<Init>(dlsym(m_library, "ISPL_Init"))(), 0)
            << "initialised with the red-eye library's object";
    }
    void TearDown() override {
        if (!m_library) return;
        if (m_finish) {
            EXPECT_EQ(m_finish(), 0);
        }
        dlclose(m_library);
    }
    void* m_library = nullptr;
    Init m_finish = nullptr;
    Run m_redEye = nullptr, m_undo = nullptr;
};

std::vector<uint8_t> DibOf(pictures::RgbImage& picture) {
    std::vector<uint8_t> dib = Dib(picture.width, picture.height);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* q = picture.At(x, y);
            uint8_t* p = DibPixel(dib, x, y);
            p[0] = q[2], p[1] = q[1], p[2] = q[0];
        }
    return dib;
}

pictures::RgbImage RgbOf(std::vector<uint8_t>& dib, int32_t width, int32_t height) {
    pictures::RgbImage picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = DibPixel(dib, x, y);
            uint8_t* q = picture.At(x, y);
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    return picture;
}

TEST_F(RedEyeOverIrisweep, AutomaticRemovalCorrectsTheDrawnRedEyesAndItsUndoGivesThemBack) {
    const render::RenderedPicture picture = Picture();
    const std::vector<uint8_t> before = DibOf(picture);
    std::vector<uint8_t> image = before;
    IsplRedEyeResult out{-1, nullptr};
    ASSERT_EQ(m_redEye(image.data(), 0, 0, 0, &out), 0);

    ASSERT_EQ(out.count, 3) << "one pair a face and no other";
    for (const render::FaceTruth& face : picture.faces) {
        SCOPED_TRACE(::testing::Message() << "face at " << face.centreX);
        const render::PupilTruth &left = face.pupils[0], &right = face.pupils[1];
        EXPECT_TRUE(std::any_of(out.records, out.records + out.count, [&](const auto& r) {
            return std::hypot(r.leftEyeX - left.x, r.leftEyeY - left.y) <= 2 &&
                   std::hypot(r.rightEyeX - right.x, r.rightEyeY - right.y) <= 2;
        }));
    }
    std::vector<uint8_t> original = before;
    for (const render::FaceTruth& face : picture.faces) {
        if (face.pupil != render::PupilKind::kRed) continue;
        for (const render::PupilTruth& p : face.pupils) {
            SCOPED_TRACE(::testing::Message() << "pupil at " << p.x << ", " << p.y);
            const double was = RednessAt(original, p);
            EXPECT_GT(was, 40);
            EXPECT_LT(RednessAt(image, p), was / 3);
        }
    }

    ASSERT_EQ(m_undo(image.data(), 0, 0, 0, &out), 0);
    EXPECT_EQ(out.count, 0) << "the run's corrections taken back";
    EXPECT_EQ(image, before);
}

// face-03 of the held-out real crops, enlarged 8 times with a red flash pupil of about 5 px in
// its left eye alone (the search of the shipped models finds no face there, which is what a
// touch is for; with both pupils red the touched search finds the face and corrects both).
TEST_F(RedEyeOverIrisweep, ATouchedRedEyeOfARealFaceIsCorrectedAndNothingElse) {
    using ManualRun = int (*)(void*, int, int, int, int, const IsplRedEyeEntry*, IsplRedEyeResult*);
    const auto manual = reinterpret_cast<ManualRun>(dlsym(m_library, "ISPL_RedEyeManual"));
    ASSERT_NE(manual, nullptr);
    std::string error;
    const pictures::RgbImage crop =
        pictures::ReadPgmAsRgb(std::string(QEL_REAL_FACE_CROPS) + "/face-03.pgm", &error);
    ASSERT_FALSE(crop.pixels.empty()) << error;
    const auto* marks =
        std::find_if(pictures::kMarkedEyes, pictures::kMarkedEyes + pictures::kMarkedEyeCount,
                     [](const pictures::MarkedEye& m) {
                         return std::string_view(m.picture) == "faces/lfw-faces/face-03.pgm";
                     });
    ASSERT_NE(marks, pictures::kMarkedEyes + pictures::kMarkedEyeCount);
    ASSERT_TRUE(pictures::IsHeldOut(marks->picture));
    pictures::RgbImage picture = pictures::PrepareSource(crop, 8, true);
    const std::vector<pictures::RenderedEye> eyes = pictures::RenderFlashEyes(
        &picture, pictures::ScaleMarks(marks, 2, 8, true, 25), pictures::EyeColour::kRed,
        pictures::WhichEyes::kLeftOnly,
        pictures::FlashSeed(std::size_t(marks - pictures::kMarkedEyes), 1));
    ASSERT_EQ(eyes.size(), 1u);

    std::vector<uint8_t> image = DibOf(picture);
    const pictures::TouchSquare touch = pictures::TouchSquareFor(eyes[0]);
    const IsplRedEyeEntry entry{0, {}, touch.x, touch.y, touch.side, touch.side};
    IsplRedEyeResult out{-1, nullptr};
    ASSERT_EQ(manual(image.data(), 0, 0, 0, 1, &entry, &out), 0);

    const pictures::RgbImage after = RgbOf(image, picture.width, picture.height);
    const pictures::EyeMeasure touched = pictures::MeasureEye(eyes[0], picture, after);
    EXPECT_TRUE(touched.ColourCorrected())
        << "pupil R/G " << touched.ratioBefore << " -> " << touched.ratioAfter;
    EXPECT_EQ(pictures::ChangedAway(picture, after, {eyes[0]}), 0)
        << "pixels changed farther than 3 px from the touched pupil";
    ASSERT_EQ(out.count, 1);
    EXPECT_LE(std::hypot(out.records[0].leftEyeX - eyes[0].x, out.records[0].leftEyeY - eyes[0].y),
              2.0);
}

}  // namespace
}  // namespace setupflow::test
