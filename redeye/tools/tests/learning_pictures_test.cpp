// The real learning pictures over the shared real pictures: never a held-out face, and more
// seeds add copies of each flash picture after the one-seed picture itself.
#include "pictures/learning_pictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "train/classifiers_model.h"

namespace irisweep::pictures {
namespace {

TEST(RealLearningPictures, MoreSeedsCopyEachFlashPictureAndNoneIsHeldOut) {
    const std::filesystem::path data = QEL_REAL_PICTURES_DIR;
    if (!std::filesystem::exists(data / "portraits/astronaut.png"))
        GTEST_SKIP() << "the shared real pictures are not at " << data;
    std::string error;
    const auto one = RealLearningPictures(data, &train::ReadDataPicture, false, &error);
    ASSERT_FALSE(one.empty()) << error;
    const auto two = RealLearningPictures(data, &train::ReadDataPicture, false, &error, 2);
    std::size_t k = 0, flash = 0;
    for (const LabelledPicture& p : one) {
        for (const std::string_view held : kHeldOutPictures)
            EXPECT_FALSE(p.name.starts_with(held)) << p.name;
        ASSERT_LT(k, two.size());
        EXPECT_EQ(two[k].name, p.name);
        EXPECT_EQ(two[k].image.pixels, p.image.pixels) << p.name;
        ++k;
        if (p.eyes.empty()) continue;
        ++flash;
        // The copy: the same face and marks, its eyes drawn from another seed.
        ASSERT_LT(k, two.size());
        const LabelledPicture& copy = two[k++];
        EXPECT_EQ(copy.name, p.name + " seed 1");
        ASSERT_EQ(copy.eyes.size(), p.eyes.size()) << copy.name;
        for (std::size_t e = 0; e < p.eyes.size(); ++e)
            EXPECT_EQ(copy.eyes[e].x, p.eyes[e].x) << copy.name;
        EXPECT_NE(copy.image.pixels, p.image.pixels) << copy.name;
    }
    EXPECT_EQ(k, two.size());
    EXPECT_GT(flash, 0u);
}

}  // namespace
}  // namespace irisweep::pictures
