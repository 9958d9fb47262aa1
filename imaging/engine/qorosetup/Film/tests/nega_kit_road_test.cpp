// The negative-film controller over the data kit's folder with the engine's own film drivers:
// frames are analysed, given tone profiles, combined and given exposure conditions by the film
// numerics. The kit's neutral words switch the lens, face, contrast and colour corrections off;
// the tone profile still moves each frame's density to its target level, one shift for the
// three channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Film/tests/film_kit_road.h"
#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_profile.h"
#include "setup_kit.h"

namespace qoro::test {
namespace {

const std::vector<double> kIdentityRows = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};

// The corrections the kit's words leave off or at the identity, and DENSITY one shift of the
// three channels.
void ExpectKitNeutral(const CQoroProfile& profile, const char* when) {
    for (const char* off : {"UNDER_OVER", "LENS", "FACE"}) {
        EXPECT_TRUE(profile.IsNop(off)) << off << " " << when;
    }
    for (const char* identity : {"CONTRAST", "DCMY", "CONTRAST_KEY"}) {
        EXPECT_EQ(CoefRows(profile, identity), kIdentityRows) << identity << " " << when;
    }
    const std::vector<double> density = CoefRows(profile, "DENSITY");
    ASSERT_EQ(density.size(), 12u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(std::vector<double>(density.begin() + 4 * c + 1, density.begin() + 4 * c + 4),
                  (std::vector<double>{1, 0, 0}))
            << "DENSITY channel " << c << " " << when;
        EXPECT_EQ(density[4 * c], density[0]) << "DENSITY channel " << c << " " << when;
    }
}

TEST(NegaKitRoad, FramesRunThroughTheFilmNumerics) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("nega_road_" + std::to_string(::getpid()));
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    CNegaSetup setup(folder.c_str(), folder.c_str(), 2, "Scnrng");
    FakeImagePrm image;
    image.width = 24;
    image.height = 16;
    FakeCondition condition;
    for (int frame = 0; frame < 3; ++frame) {
        // An orange-masked negative with a ramp in each channel, brighter frame by frame.
        std::vector<std::uint16_t> pixels;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                pixels.insert(pixels.end(),
                              {std::uint16_t(1500 + 100 * frame + 20 * x),
                               std::uint16_t(1200 + 9 * y), std::uint16_t(900 + 5 * x + 7 * y)});
            }
        }
        std::uint8_t search[81] = {};
        CallerBuffer searchBuffer{0, search, sizeof search};
        ASSERT_EQ(setup.SetImageEx(frame, pixels.data(), &condition, &image, &searchBuffer), 0);
        // The frame analysis' block-transform features, not a stand-in's cleared bytes.
        EXPECT_GT(*std::max_element(search, search + 81), 0) << frame;

        CQoroProfile profile;
        ExpCondData block{};
        CallerBuffer blockBuffer{0, &block, sizeof block};
        ASSERT_EQ(setup.GetProfileEx(frame, &profile, &blockBuffer), -1);
        ASSERT_EQ(profile.GetCount(), 13);
        ExpectKitNeutral(profile, "profile");
        // The tone profile's own target: the frame's shift is the density offset it stores.
        EXPECT_NE(block.densityOffset, 0);
        EXPECT_EQ(CoefRows(profile, "DENSITY")[0], block.densityOffset);
        EXPECT_EQ(block.contrastLevel, 1000);

        // The exposure-condition profile renders the frame through the controller's routines.
        ExpCondData written{};
        CallerBuffer in{0, &block, sizeof block};
        CallerBuffer out{0, &written, sizeof written};
        EXPECT_EQ(setup.GetExpCondProfile(frame, &condition, &in, &profile, &out), 0);
        // The condition profile from the stored values: no contrast or colour change; the
        // gray-balance shift and the frame tables' density map to 10 bits are the same in every
        // channel.
        ExpectKitNeutral(profile, "exposure condition");
        for (const char* same : {"GRAY_BALANCE", "RANGE_ADJ"}) {
            const std::vector<double> rows = CoefRows(profile, same);
            ASSERT_EQ(rows.size(), 12u);
            for (int c = 1; c < 3; ++c) {
                EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 4, rows.begin() + 4 * c))
                    << same << " channel " << c;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro::test
