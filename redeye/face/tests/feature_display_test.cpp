/*
 * Checks the drawing primitives pixel by pixel, then the feature overlay as a caller of the shared
 * library gets it. The primitives are called directly, while the overlay's entry point is looked
 * up at run time, so its test needs the built library in place. Black images lend their bytes to
 * the drawing code and are then probed at chosen points, where a black pixel rules out a wrong
 * shape or place.
 */
#include "face/feature_display.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "irisweep/irisweep_faces.h"
#include "qel/base/module.h"

namespace irisweep {
namespace {

using Rgb = std::array<int, 3>;
constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0};

struct Image {
    long width, height;
    std::vector<unsigned char> bytes;
    Image(long w, long h) : width(w), height(h), bytes(w * h * 3, 0) {}
    // Rows are packed, three bytes a pixel: at width 20, (10, 10) starts at byte (10 * 20 + 10) *
    // 3 = 630. Coordinates must lie inside the image.
    Rgb at(long x, long y) const {
        const unsigned char* p = &bytes[(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    int Painted() const {
        int n = 0;
        for (long i = 0; i < width * height; ++i) n += at(i % width, i / width) != kBlack;
        return n;
    }
};

using ShowFeaturesFunction = void (*)(unsigned char*, long, long, const t_FaceInfo*, long);

// The mangled name encodes the parameter types, so a changed signature makes the lookup return
// null. The handle stays open because the pointer is valid only while the library is loaded.
ShowFeaturesFunction LoadExportedShowFeatures() {
    const auto path = qel::libraryFolder() / "libIrisweep.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    return reinterpret_cast<ShowFeaturesFunction>(
        dlsym(library, "_Z15ShowFeaturesDLLPhllPK10t_FaceInfol"));
}

t_FaceInfo Record(std::int16_t featureClass, std::int32_t x, std::int32_t y, std::int32_t score,
                  std::int32_t number, std::int32_t support) {
    t_FaceInfo r{};
    r.centreX = x;
    r.centreY = y;
    r.tiltOrClass = featureClass;
    r.score = score;
    r.number = number;
    r.further = support;
    return r;
}

TEST(FeatureDrawing, StampsSquaresOfTheThickness) {
    // Equal ends leave a single stamp, reaching t / 2 back and (t - 1) / 2 forward in whole
    // numbers: t = 4 covers -2 to 1, 16 pixels.
    struct Case {
        long t, from, to;
    } cases[] = {{1, 0, 0}, {2, -1, 0}, {3, -1, 1}, {4, -2, 1}};
    for (const Case& c : cases) {
        Image image(20, 20);
        DrawThickSegment(image.bytes.data(), 20, 20, 10, 10, 10, 10, c.t, 1, 2, 3);
        EXPECT_EQ(image.Painted(), (c.to - c.from + 1) * (c.to - c.from + 1)) << c.t;
        EXPECT_EQ(image.at(10 + c.from, 10 + c.to), (Rgb{1, 2, 3})) << c.t;
        EXPECT_EQ(image.at(10 + c.to + 1, 10), kBlack) << c.t;
    }
}

TEST(FeatureDrawing, BentSegmentsCirclesAndTheMidpointOfAnEmptySegment) {
    Image image(200, 200);
    DrawBentSegment(image.bytes.data(), 200, 200, 50, 50, 50, 50, 1, 9, 9, 9, 1.0);
    EXPECT_EQ(image.Painted(), 1);
    EXPECT_EQ(image.at(50, 50), (Rgb{9, 9, 9}));

    // From right to left the bend bulges downwards by bend x L / 4.
    Image bent(200, 200);
    // L is 60, so the middle drops 15 rows, from 50 to 65.
    DrawBentSegment(bent.bytes.data(), 200, 200, 110, 50, 50, 50, 1, 0, 255, 0, 1.0);
    EXPECT_EQ(bent.at(80, 65), kGreen);
    EXPECT_EQ(bent.at(80, 50), kBlack);
    EXPECT_EQ(bent.at(49, 50), kBlack);  // it stops short of the ends

    // With radius 50 the rim is about 314 pixels long, yet at most 120 are painted: the circle is
    // dotted, not closed.
    Image circle(200, 200);
    DrawThickCircle(circle.bytes.data(), 200, 200, 100, 100, 150, 100, 1, 0, 255, 0);
    EXPECT_EQ(circle.at(150, 100), kGreen);
    EXPECT_EQ(circle.at(100, 100), kBlack);
    EXPECT_LE(circle.Painted(), 120);
    EXPECT_GT(circle.Painted(), 100);
}

TEST(FeatureDrawing, FrontalClassColours) {
    struct Case {
        std::int32_t featureClass;
        Rgb colour;
    } cases[] = {{10, {0, 255, 0}},   {13, {255, 0, 0}},   {15, {255, 128, 0}}, {19, {255, 0, 255}},
                 {25, {255, 255, 0}}, {27, {255, 127, 0}}, {31, {7, 7, 7}}};
    for (const Case& c : cases) {
        // The 7s show whether the outputs were written: class 31 must leave them as they are.
        unsigned char r = 7, g = 7, b = 7;
        FeatureClassColour(c.featureClass, &r, &g, &b);
        EXPECT_EQ((Rgb{r, g, b}), c.colour) << c.featureClass;
    }
}

TEST(ShowFeaturesDLL, MarksPointsAndDrawsIconsFromTheLibrary) {
    const ShowFeaturesFunction show = LoadExportedShowFeatures();
    ASSERT_NE(show, nullptr) << dlerror();

    Image corner(40, 40);
    const t_FaceInfo atOrigin = Record(10, 0, 0, 0, 0, 0);
    show(corner.bytes.data(), 40, 40, &atOrigin, 1);
    EXPECT_EQ(corner.at(6, 1), kRed);  // the plus's arm from (1, 1)
    EXPECT_EQ(corner.at(1, 6), kRed);
    EXPECT_EQ(corner.at(6, 6), kBlack);

    Image plus(40, 40), cross(40, 40);
    // Only the support differs: 0 gives a plus, 1 a cross, told apart 5 pixels out along the row
    // and the diagonal.
    const t_FaceInfo unsupported = Record(12, 20, 20, 0, 0, 0);
    const t_FaceInfo supported = Record(12, 20, 20, 0, 0, 1);
    show(plus.bytes.data(), 40, 40, &unsupported, 1);
    show(cross.bytes.data(), 40, 40, &supported, 1);
    EXPECT_EQ(plus.at(25, 20), kRed);
    EXPECT_EQ(plus.at(25, 25), kBlack);
    EXPECT_EQ(cross.at(25, 25), kRed);
    EXPECT_EQ(cross.at(25, 20), kBlack);

    // The mouth line: score 600 bends by 1.0 (and 0.5), a negative score draws it straight.
    Image smile(300, 300), straight(300, 300);
    // The straight mouth crosses x = 80 at row 140. Bend 1.0 lowers that by 15 to row 155, and 0.5
    // by 7.5 to row 147.
    const t_FaceInfo happy = Record(30, 0, 0, 600, 1, 0);
    const t_FaceInfo flat = Record(30, 0, 0, -5, 1, 0);
    show(smile.bytes.data(), 300, 300, &happy, 1);
    show(straight.bytes.data(), 300, 300, &flat, 1);
    EXPECT_EQ(smile.at(80, 155), kGreen);
    EXPECT_EQ(smile.at(80, 147), kGreen);
    EXPECT_EQ(straight.at(80, 140), kGreen);
    EXPECT_EQ(straight.at(80, 155), kBlack);
    EXPECT_EQ(straight.at(130, 115), kGreen);  // the dial circle through (130, y0 - 5)

    // An eye mark of face number 2 sits in row 240; number 0 in row 120.
    Image second(300, 300), zero(300, 300);
    const t_FaceInfo eye2 = Record(29, 0, 0, 300, 2, 0);
    // Number 0 shares the row of number 1, whose dial is also probed at 115.
    const t_FaceInfo eye0 = Record(29, 0, 0, 300, 0, 0);
    show(second.bytes.data(), 300, 300, &eye2, 1);
    show(zero.bytes.data(), 300, 300, &eye0, 1);
    EXPECT_EQ(second.at(130, 235), kGreen);
    EXPECT_EQ(second.at(105, 220), kGreen);  // level 0: the eye line is straight
    EXPECT_EQ(zero.at(130, 115), kGreen);
    EXPECT_EQ(zero.at(130, 235), kBlack);

    // The dial: a plus at (180, y0 - 5), a cross at the record's offset, a circle.
    Image dial(300, 300);
    // Y counts upwards: (20, 10) moves the cross from (180, 115) to (200, 105), and the probe lies
    // 5 along its diagonal.
    const t_FaceInfo d = Record(38, 20, 10, 0, 1, 0);
    show(dial.bytes.data(), 300, 300, &d, 1);
    EXPECT_EQ(dial.at(185, 115), kGreen);
    EXPECT_EQ(dial.at(205, 110), kRed);
    EXPECT_EQ(dial.at(230, 115), kGreen);

    // Nothing for other classes or a count of 0.
    Image none(40, 40);
    const t_FaceInfo other = Record(5, 20, 20, 0, 0, 0);
    show(none.bytes.data(), 40, 40, &other, 1);
    // This record drew a plus above, so only the count of 0 can keep the image black.
    show(none.bytes.data(), 40, 40, &unsupported, 0);
    EXPECT_EQ(none.Painted(), 0);
}

}  // namespace
}  // namespace irisweep
