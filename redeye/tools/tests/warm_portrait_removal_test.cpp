// The red-eye removal with the shipped models on the held-out warm-toned portrait of the shared
// real pictures (grace_hopper enlarged twice, as the evaluation renders it): its skin reads as
// red as R/G 1.6 and, under the correction's yellow measure, nearly as yellow as a gold pupil,
// and its dark lids, with next to no blue, read as yellow as a gold pupil's rim.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "irisweep/red_eye_removal.h"
#include "pictures/red_eye_pictures.h"
#include "train/classifiers_model.h"

namespace irisweep::pictures {
namespace {

constexpr std::string_view kPortrait = "portraits/grace_hopper.jpg";

// The evaluation's picture of the portrait enlarged twice in `kind` (its seed is the
// evaluation's), or none when it cannot be made.
std::optional<RedEyePicture> Enlarged2(const std::filesystem::path& data, std::string_view kind) {
    std::optional<RedEyePicture> found;
    std::string error;
    ForEachFlashPicture(
        data, &train::ReadDataPicture, &ScalesOf,
        [&](const FlashPicture& f) {
            if (f.source != kPortrait || f.scale != 2 || f.kind.name != kind) return;
            RedEyePicture p{std::string(kind), f.source, true, f.prepared, {}};
            p.eyes = RenderFlashEyes(&p.image, f.marks, f.kind.colour, f.kind.which,
                                     FlashSeed(f.firstMark, f.variant));
            found = std::move(p);
        },
        &error);
    EXPECT_TRUE(found) << error;
    return found;
}

TEST(WarmPortrait, ItsRedAndGoldEyesAreCorrectedAndNothingFartherThan3PxFromThemChanges) {
#if defined(__SANITIZE_THREAD__)
    // Whole pictures, one thread: the AddressSanitizer suite runs it.
    GTEST_SKIP() << "single-threaded, run without ThreadSanitizer";
#endif
    const std::filesystem::path data = QEL_REAL_PICTURES_DIR;
    if (!std::filesystem::is_regular_file(data / kPortrait))
        GTEST_SKIP() << "the shared real pictures are not in " << data.string()
                     << " (set QEL_REAL_PICTURES_DIR)";
    struct Case {
        const char* name;
        const char* kind;
        int touched;  // the touched eye, or -1 for the automatic removal
    };
    // The touched red pupils are far redder than the skin (R/G 10 and 6): a plan whose colour
    // transform was planned on the pupil as extracted, with its iris ring and lid, kept R/G 1.5
    // after the trim. The gold plans' soft discs reached the lids, and the touched search pairs
    // a touched pupil with a point on a lid, which takes the pair's gold judgement.
    const Case cases[] = {
        {"the touched left red pupil", "red", 0},    {"the touched right red pupil", "red", 1},
        {"the gold pupils, automatic", "gold", -1},  {"the touched left gold pupil", "gold", 0},
        {"the touched right gold pupil", "gold", 1},
    };
    const std::optional<RedEyePicture> red = Enlarged2(data, "red"), gold = Enlarged2(data, "gold");
    ASSERT_TRUE(red && gold);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RedEyePicture>& picture =
            std::string_view(c.kind) == "red" ? red : gold;
        ASSERT_EQ(picture->eyes.size(), 2u);
        const auto removal =
            std::unique_ptr<CRedEyeRemoval>(CRedEyeRemoval::CreateInstance(false, nullptr));
        const RgbImage out =
            c.touched < 0 ? RemoveAutomatic(removal.get(), picture->image)
                          : RemoveTouched(removal.get(), picture->image,
                                          TouchSquareFor(picture->eyes[std::size_t(c.touched)]));
        EXPECT_EQ(ChangedAway(picture->image, out, picture->eyes), 0);
        for (std::size_t e = 0; e < 2; ++e) {
            if (c.touched >= 0 && std::size_t(c.touched) != e) continue;
            const EyeMeasure m = MeasureEye(picture->eyes[e], picture->image, out);
            // Red: R/G from above 3 to below 1.5. Gold: less saturated (the colour of one
            // touched gold pupil here is not taken below a saturation of 1/3).
            if (std::string_view(c.kind) == "red")
                EXPECT_TRUE(m.ColourCorrected())
                    << "eye " << e << ": pupil R/G " << m.ratioBefore << " -> " << m.ratioAfter;
            else
                EXPECT_LT(m.saturationAfter, m.saturationBefore - 0.1) << "eye " << e;
        }
    }
}

}  // namespace
}  // namespace irisweep::pictures
