// The real faces of the peak rule learning, labelled by the rendered eyes, with the shipped
// models on the removal tests' real crops.
#include "pictures/real_peak_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace irisweep::pictures {
namespace {

RgbImage Crop(const char* name) {
    std::string error;
    const RgbImage crop = ReadPgmAsRgb(std::string(QEL_REAL_PICTURES) + "/" + name, &error);
    EXPECT_FALSE(crop.pixels.empty()) << name << ": " << error;
    return crop;
}

TEST(RealPeakSamples, AFaceIsTrueOnlyWithBothEyesOnFlashPupils) {
    // face-05 enlarged 14 times with red pupils, as the evaluation's fourth picture of it: the
    // shipped face step pairs both pupils into one face.
    const std::size_t first =
        std::size_t(std::find_if(kMarkedEyes, kMarkedEyes + kMarkedEyeCount,
                                 [](const MarkedEye& m) {
                                     return std::string(m.picture) == "faces/lfw-faces/face-05.pgm";
                                 }) -
                    kMarkedEyes);
    RgbImage face = PrepareSource(Crop("face-05.pgm"), 14, true);
    const auto eyes = RenderFlashEyes(&face, ScaleMarks(&kMarkedEyes[first], 2, 14, true, 25),
                                      EyeColour::kRed, WhichEyes::kBoth, FlashSeed(first, 3));
    const auto samples = RealPeakSamples(face, eyes);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                            [](const train::PeakSample& s) { return s.twoEyes && s.redEye; }));
    // A pair counts only when both its eyes lie on rendered pupils: with one of them left out
    // of the truth the same face is false.
    for (const train::PeakSample& s : RealPeakSamples(face, {eyes[0]}))
        EXPECT_FALSE(s.twoEyes && s.redEye);
}

}  // namespace
}  // namespace irisweep::pictures
