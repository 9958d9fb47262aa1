#include "whitebalance/face_skin.h"

#include <gtest/gtest.h>

#include "awb_builder.h"

namespace qoro {
namespace {

using wbtest::AwbBuilder;
using wbtest::SampleSet;

FaceRectList Faces(std::initializer_list<FaceRect> list) {
    FaceRectList faces{};
    for (const FaceRect& f : list) faces.entry[faces.count++] = f;
    return faces;
}

WbWorkRecord Mapped(const FaceRectList& faces, SampleSet& set) {
    WbWorkRecord w = StartWorkRecord();
    w.faceCount = faces.count;
    MapFacesToGrid(faces, w, set.s);
    return w;
}

TEST(MapFacesToGrid, CellsClampsAndOverlaps) {
    SampleSet set(10, 10, 8);
    // Narrower than one step: still one cell, at trunc((10 - 1) / 8 + 0.5) = 1.
    WbWorkRecord narrow = Mapped(Faces({{10, 10, 3, 3, 0}}), set);
    EXPECT_EQ(narrow.faceBox[0].left, 1);
    EXPECT_EQ(narrow.faceBox[0].right, 1);
    EXPECT_EQ(narrow.faceAreaSamples, 1);
    // Partly outside: left -1 and top 7, five cells each way from there, cut at the border.
    SampleSet cut(10, 10, 8);
    WbWorkRecord edge = Mapped(Faces({{4, 76, 40, 40, 0}}), cut);
    EXPECT_EQ(edge.faceBox[0].left, 0);
    EXPECT_EQ(edge.faceBox[0].right, 3);
    EXPECT_EQ(edge.faceBox[0].top, 7);
    EXPECT_EQ(edge.faceBox[0].bottom, 9);
    // Two faces of 4 x 4 cells sharing 2 x 4: the later owns the overlap, counted twice.
    SampleSet both(10, 10, 8);
    WbWorkRecord two = Mapped(Faces({{16, 16, 32, 32, 0}, {32, 16, 32, 32, 0}}), both);
    EXPECT_EQ(two.faceAreaSamples, 32);
    EXPECT_EQ(both.face[1 * 10 + 2], 2);
    EXPECT_EQ(both.face[1 * 10 + 0], 1);
}

TEST(MeasureFaceSkin, SelectsByLumaOrFallsBackToTheDefaults) {
    AwbBuilder awb;
    awb.Likelihood(80);
    // A face of 5 x 5 cells with one luma: exactly those samples, all of them.
    SampleSet set(8, 8);
    for (int i = 0; i < set.s.n; ++i) {
        set.luma[i] = 1000;
        set.SetLinear(i, 0.5, 0.3, 0.2);
    }
    const FaceRectList five = Faces({{3, 3, 5, 5, 0}});
    WbWorkRecord w = Mapped(five, set);
    MeasureFaceSkin(five, w, awb.View(), set.s);
    EXPECT_EQ(w.skinSampleCount, 25);
    EXPECT_EQ(w.skinScore, 80);
    EXPECT_DOUBLE_EQ(w.meanR, 0.5);
    EXPECT_DOUBLE_EQ(w.skinBrightness, 1000 / 4095.0);
    EXPECT_EQ(set.face[1 * 8 + 1], 51);
    // 3 x 3 cells: 10 % of them is 0, no skin sample, the defaults.
    SampleSet small(8, 8);
    for (int i = 0; i < small.s.n; ++i) small.luma[i] = 1000;
    const FaceRectList nine = Faces({{2, 2, 3, 3, 0}});
    WbWorkRecord none = Mapped(nine, small);
    MeasureFaceSkin(nine, none, awb.View(), small.s);
    EXPECT_EQ(none.skinSampleCount, 0);
    EXPECT_EQ(none.skinScore, 0);
    EXPECT_EQ(none.meanR, 0.50921);
    EXPECT_EQ(none.meanB, 0.209);
}

TEST(ComputeFaceSkinGains, FarSkinEndsOnTheLimitsAlongTheLineThroughOne) {
    AwbBuilder awb;
    awb.Likelihood(10);
    SampleSet set(4, 4);
    for (int i = 0; i < set.s.n; ++i) {
        set.SetLinear(i, 0.2, 0.3, 0.5);  // blue far beyond the skin locus's end
        set.face[i] = 51;
    }
    WbWorkRecord w = StartWorkRecord();
    w.faceCount = 1;
    ComputeFaceSkinGains(awb.View(), w, set.s);
    ASSERT_EQ(w.faceCount, 1);
    EXPECT_EQ(w.referenceR, 0.379378);
    EXPECT_EQ(w.referenceB, 0.336642);
    EXPECT_EQ(w.skinLikelihood, 10);
    EXPECT_GT(w.rawFaceGainRed, 1.18);
    EXPECT_GT(w.rawFaceGainGreen, 1.25);
    EXPECT_EQ(w.faceGainRed, 1.18);
    EXPECT_LE(w.faceGainGreen, 1.25);
    EXPECT_NEAR((w.faceGainGreen - 1) / (w.faceGainRed - 1),
                (w.rawFaceGainGreen - 1) / (w.rawFaceGainRed - 1), 1e-12);
    // Skin of no likelihood drops the faces.
    awb.Likelihood(0);
    w = StartWorkRecord();
    w.faceCount = 1;
    ComputeFaceSkinGains(awb.View(), w, set.s);
    EXPECT_EQ(w.faceCount, 0);
    EXPECT_EQ(w.faceGainGreen, 1.0);
}

}  // namespace
}  // namespace qoro
