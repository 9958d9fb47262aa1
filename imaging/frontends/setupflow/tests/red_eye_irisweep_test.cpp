// The red-eye front end over the real red-eye library, as a caller loads it: the built library
// (which installs the red-eye library's object when it loads, and whose red-eye library reads the
// shipped models beside it) on a rendered picture of two faces with red pupils and one with gold
// pupils. The automatic removal reports a pair on every face's drawn pupils and takes the red out
// of the red ones, and its undo gives back the picture as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fakes.h"
#include "render/face_render.h"

namespace setupflow::test {
namespace {

namespace render = irisweep::render;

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

}  // namespace
}  // namespace setupflow::test
