/*
 * Paints synthetic faces and checks when the corner-of-eye rule rejects them. CornerScene owns an
 * interleaved picture and its eye-mask items: a test draws marks between the eyes, adds faces with
 * AddFace, and Run hands both to SuppressCornerOfEye. The verdict is written into the items, where
 * a rejected face has -1 for both eye scores. Several tests run a pair of scenes that differ in
 * one value, to pin down where a rule starts to apply.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "detection/iFcomEyeMask.h"

namespace irisweep {
namespace {

struct Colour {
    std::uint8_t r, g, b;
};
constexpr Colour kSkin{200, 150, 130};
constexpr Colour kRed{250, 40, 40};
constexpr Colour kDark{20, 20, 20};

// An interleaved picture of skin with eye-mask items on it.
struct CornerScene {
    std::int32_t width, height;
    std::vector<std::uint8_t> pixels;
    std::vector<SFCOMEyeMask> items;

    CornerScene(std::int32_t w, std::int32_t h, Colour skin = kSkin)
        : width(w), height(h), pixels(std::size_t(w * h * 3)) {
        for (std::int32_t i = 0; i < w * h; ++i) Put(i % w, i / w, skin);
    }
    void Put(std::int32_t x, std::int32_t y, Colour c) {
        std::uint8_t* p = &pixels[std::size_t((y * width + x) * 3)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void Row(std::int32_t y, std::int32_t x0, std::int32_t x1, Colour c) {
        for (std::int32_t x = x0; x <= x1; ++x) Put(x, y, c);
    }
    // A frontal face with eyes (x0, y0) and (x1, y1), mask radius 5.
    SFCOMEyeMask& AddFace(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                          float scale, float score) {
        // Zeroing the item leaves profile at 0, a frontal face; the side-face case sets it to 90.
        // The boxes hold left, top, right and bottom.
        SFCOMEyeMask m{};
        const std::int32_t pts[2][2] = {{x0, y0}, {x1, y1}};
        for (int e = 0; e < 2; ++e) {
            m.maskCenter[e][0] = m.expectPos[e][0] = pts[e][0];
            m.maskCenter[e][1] = m.expectPos[e][1] = pts[e][1];
            m.maskBox[e][0] = pts[e][0] - 5;
            m.maskBox[e][2] = pts[e][0] + 5;
            m.maskBox[e][1] = pts[e][1] - 5;
            m.maskBox[e][3] = pts[e][1] + 5;
            m.eyeScore[e] = score;
        }
        m.scale = scale;
        m.faceScore = 100;
        items.push_back(m);
        // The reference lasts until the next AddFace, whose push_back may move the items.
        return items.back();
    }
    std::int32_t Run() {
        // The image and the list are built anew for each run over the scene's own memory, so the
        // scores the call writes land in items, and changes made to pixels or items between runs
        // are seen.
        FcomImage image{width, height, 3 * width, 3, pixels.data(), 1, 1, 1};
        SFCOMEyeMaskList list{std::int32_t(items.size()), items.data()};
        return SuppressCornerOfEye(&image, &list);
    }
    bool Rejected(std::size_t i) const {
        return items[i].eyeScore[0] == -1.0f && items[i].eyeScore[1] == -1.0f;
    }
};

// Eyes 60 pixels apart on row 50 (S = 100), a short red stretch leaving the left eye.
CornerScene RedBridge() {
    CornerScene scene(160, 100);
    // The mask box of the left eye ends at x = 45, so the stretch begins just outside it, 7 to 13
    // pixels from the eye centre.
    scene.Row(50, 47, 53, kRed);
    scene.AddFace(40, 50, 100, 50, 0.3f, 2.0f);
    return scene;
}

TEST(CornerOfEye, RedStretchFromAnEyeRejectsBothEyes) {
    CornerScene scene = RedBridge();
    EXPECT_EQ(scene.Run(), 1);
    EXPECT_TRUE(scene.Rejected(0));
    CornerScene strong = RedBridge();
    // The same red is tolerated once both eyes score 2.6 instead of 2.0.
    strong.items[0].eyeScore[0] = strong.items[0].eyeScore[1] = 2.6f;
    EXPECT_EQ(strong.Run(), 0);
    EXPECT_EQ(strong.items[0].eyeScore[0], 2.6f);
}

TEST(CornerOfEye, ExemptFacesAreLeftAsTheyAre) {
    struct Case {
        const char* name;
        void (*change)(SFCOMEyeMask&);
    } cases[] = {
        {"side face", [](SFCOMEyeMask& m) { m.profile = 90; }},
        {"no left eye", [](SFCOMEyeMask& m) { m.eyeScore[0] = 0; }},
        {"rejected right eye", [](SFCOMEyeMask& m) { m.eyeScore[1] = -1.0f; }},
        {"equal points", [](SFCOMEyeMask& m) { std::memcpy(m.maskCenter[1], m.maskCenter[0], 8); }},
        {"eye at the border", [](SFCOMEyeMask& m) { m.maskCenter[0][1] = 5; }},
        {"eyes too close", [](SFCOMEyeMask& m) { m.maskCenter[1][0] = 51; }},
    };
    for (const Case& c : cases) {
        CornerScene scene = RedBridge();
        // Each change is made to a face that is rejected without it, so an answer of 0 comes from
        // the exemption. The byte comparison would also show a field that was written without
        // affecting the answer.
        c.change(scene.items[0]);
        const SFCOMEyeMask before = scene.items[0];
        EXPECT_EQ(scene.Run(), 0) << c.name;
        EXPECT_EQ(std::memcmp(&before, &scene.items[0], sizeof(before)), 0) << c.name;
    }
    CornerScene other(160, 100);
    FcomImage planar{160, 100, 160, 3, other.pixels.data(), 1, 3, 1};
    SFCOMEyeMaskList list{1, &RedBridge().items[0]};
    EXPECT_EQ(SuppressCornerOfEye(&planar, &list), 0);
    SFCOMEyeMaskList empty{0, nullptr};
    // No faces at all: first through an empty vector, then through a null items pointer with count
    // 0.
    EXPECT_EQ(other.Run(), 0);
    FcomImage image{160, 100, 480, 3, other.pixels.data(), 1, 1, 1};
    EXPECT_EQ(SuppressCornerOfEye(&image, &empty), 0);
}

TEST(CornerOfEye, DiagonalAndVerticalRedStretchesAreFound) {
    CornerScene diagonal(160, 160);
    // The offsets of 7 to 13 match RedBridge, now taken along both axes; the vertical scene below
    // repeats them along y.
    for (std::int32_t d = 7; d <= 13; ++d) diagonal.Put(40 + d, 40 + d, kRed);
    diagonal.AddFace(40, 40, 100, 100, 0.3f, 2.0f);
    EXPECT_EQ(diagonal.Run(), 1);
    CornerScene vertical(100, 160);
    for (std::int32_t y = 47; y <= 53; ++y) vertical.Put(50, y, kRed);
    vertical.AddFace(50, 40, 50, 100, 0.3f, 2.0f);
    EXPECT_EQ(vertical.Run(), 1);
}

TEST(CornerOfEye, FortyFiveDegreeLineIsHandledAsHorizontal) {
    // Beside the left eye: skin, a bright red pixel, a darker one, then skin. The extent search
    // stops after two bright pixels only with the horizontal run length (S / 70 = 1), so the red
    // pixel is scanned and rejects the face; the vertical run length (S / 50 = 2) grows the eye
    // past it.
    constexpr Colour kBrightRed{250, 120, 110}, kDarker{180, 130, 110};
    struct Case {
        const char* name;
        // One step along the eye line. With (1, 1) the marks fall on (45, 45) and (46, 46) and the
        // right eye on (100, 100); with (0, 1) they fall on (40, 45) and (40, 46), the right eye
        // on (40, 100).
        std::int32_t dx, dy, expected;
    } cases[] = {{"45 degrees", 1, 1, 1}, {"vertical", 0, 1, 0}};
    for (const Case& c : cases) {
        CornerScene scene(160, 160);
        scene.Put(40 + 5 * c.dx, 40 + 5 * c.dy, kBrightRed);
        scene.Put(40 + 6 * c.dx, 40 + 6 * c.dy, kDarker);
        scene.AddFace(40, 40, 40 + 60 * c.dx, 40 + 60 * c.dy, 0.3f, 2.0f);
        EXPECT_EQ(scene.Run(), c.expected) << c.name;
    }
}

TEST(CornerOfEye, ImmediateRejectionLeavesLaterFacesUnexamined) {
    CornerScene scene(160, 200);
    // Dark, uneven skin between red eyes: the red near an eye stands out at once.
    for (std::int32_t x = 30; x <= 110; ++x)
        scene.Put(x, 150, x % 2 ? Colour{10, 10, 10} : Colour{90, 10, 10});
    scene.Row(150, 37, 43, Colour{250, 60, 60});
    scene.Row(150, 97, 103, Colour{250, 60, 60});
    scene.AddFace(40, 150, 100, 150, 0.3f, 2.0f);
    scene.Row(50, 47, 53, kRed);
    // This face would be rejected for its red stretch, but it comes second in the list, and the
    // immediate rejection of the first ends the pass before it is reached.
    scene.AddFace(40, 50, 100, 50, 0.3f, 2.0f);
    EXPECT_EQ(scene.Run(), 1);
    EXPECT_TRUE(scene.Rejected(0));
    EXPECT_FALSE(scene.Rejected(1));
    scene.items.erase(scene.items.begin());
    EXPECT_EQ(scene.Run(), 1);  // on its own the second face is rejected
}

TEST(CornerOfEye, RedRunOf128ReadsAsShort) {
    for (const std::int32_t run : {127, 128}) {
        // Red enough against the skin, but neither darker nor less blue than it.
        CornerScene scene(800, 60, Colour{200, 150, 100});
        // A run of 127 covers x = 60 to 186 and rejects the face; one more pixel, up to 187, and
        // the face stays.
        scene.Row(30, 60, 60 + run - 1, Colour{255, 40, 160});
        scene.AddFace(20, 30, 780, 30, 0.05f, 2.1f);
        EXPECT_EQ(scene.Run(), run == 127 ? 1 : 0) << run;
    }
}

TEST(CornerOfEye, LongDarkStretchRejectsThroughTheNearerEye) {
    for (const float score : {2.3f, 2.6f}) {
        CornerScene scene(160, 100);
        // Six pixels with equal red, green and blue: the darkness has to reject the face, not any
        // redness.
        scene.Row(50, 47, 52, kDark);
        scene.AddFace(40, 50, 100, 50, 0.3f, score);
        EXPECT_EQ(scene.Run(), score < 2.6f ? 1 : 0) << score;
    }
}

TEST(CornerOfEye, ClampedPixelStaysInTheImage) {
    std::uint8_t data[2 * 2 * 3] = {};
    EXPECT_EQ(getClampedPixel(data, 2, 2, -5, 0), data);
    // Clamped to (1, 1), the pixel starts at (1 * 2 + 1) * 3 = 9. Rows are taken as 3 * width
    // bytes, without padding.
    EXPECT_EQ(getClampedPixel(data, 2, 2, 9, 9), data + 9);
    EXPECT_EQ(getClampedPixel(data, 2, 2, 1, 0), data + 3);
}

}  // namespace
}  // namespace irisweep
