// The reversal-film controller over the data kit's folder with the engine's own drivers: each
// slide is given its tone profile (the reference characteristic and the centre's measured tone
// curve) and its exposure-condition profile by the reversal numerics. The kit's words switch
// every stage of the measurement off, so the corrections are the identity but the 12 -> 10
// contrast table and the fixed 12 -> 10 range map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Film/rev_setup.h"
#include "Film/tests/film_kit_road.h"
#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_profile.h"
#include "setup_kit.h"

namespace qoro::test {
namespace {

// Whether every channel of the table parameter maps i to f(i).
template <typename F>
bool TableIs(const CQoroProfile& profile, const char* name, F f) {
    const CQoroProfileParam* p = profile.Find(name);
    if (!p || p->GetDataType() != kQoroParamTable1D || profile.IsNop(name)) return false;
    const Table1D* t = p->GetTable1D();
    for (const std::uint16_t* channel : {t->R, t->G, t->B}) {
        for (int i = 0; i < 4096; ++i) {
            if (channel[i] != f(i)) return false;
        }
    }
    return true;
}

void ExpectRevKitNeutral(const CQoroProfile& profile, const char* when) {
    const auto identity = [](int i) { return i; };
    for (const char* name : {"FILM_END", "UNDER_OVER", "RTN_UNDER_OVER"}) {
        EXPECT_TRUE(TableIs(profile, name, identity)) << name << " " << when;
    }
    EXPECT_TRUE(TableIs(profile, "12TO10_1DTBL", [](int i) { return std::min(i, 1023); })) << when;
    const std::vector<double> identityRows = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    for (const char* name : {"DENSITY", "BLSL", "DCMY", "CONTRAST_KEY"}) {
        EXPECT_FALSE(profile.IsNop(name)) << name << " " << when;
        EXPECT_EQ(CoefRows(profile, name), identityRows) << name << " " << when;
    }
    // No frame contrast curve; the range map with no level offset.
    EXPECT_TRUE(profile.IsNop("CONTRAST")) << when;
    const std::vector<double> range = {128, 1.0 / 3, 0, 0, 128, 1.0 / 3, 0, 0, 128, 1.0 / 3, 0, 0};
    EXPECT_EQ(CoefRows(profile, "RANGE_ADJ"), range) << when;
}

TEST(RevKitRoad, SlidesRunThroughTheReversalNumerics) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("rev_road_" + std::to_string(::getpid()));
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    CReversalSetup setup(folder.c_str(), folder.c_str(), 0);
    FakeImagePrm image;
    image.width = 24;
    image.height = 16;
    FakeCondition condition;
    setup.SetFrameCount(2);
    for (int frame = 0; frame < 2; ++frame) {
        // A slide with a ramp in each channel, darker frame by frame.
        std::vector<std::uint16_t> pixels;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                pixels.insert(pixels.end(), {std::uint16_t(2500 - 300 * frame + 40 * x),
                                             std::uint16_t(1800 + 25 * y),
                                             std::uint16_t(1200 + 30 * x + 20 * y)});
            }
        }
        std::uint8_t search[16] = {};
        CallerBuffer searchBuffer{0, search, sizeof search};
        ASSERT_EQ(setup.SetImageEx(frame, pixels.data(), &condition, &image, &searchBuffer), 0);

        CQoroProfile profile;
        RevExpCondData block{};
        CallerBuffer blockBuffer{0, &block, sizeof block};
        ASSERT_EQ(setup.GetProfileEx(frame, &profile, &blockBuffer), -1) << frame;
        ASSERT_EQ(profile.GetCount(), 11);
        ExpectRevKitNeutral(profile, "profile");
        // The exposure block holds the measured (identity) density curves.
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(std::vector<double>(block.density[c], block.density[c] + 4),
                      (std::vector<double>{0, 1, 0, 0}));
        }
        // The feature block: the film key 0's selector, the measured frame's offset switch,
        // the reference area and tail region from the kit's file.
        const auto* features = reinterpret_cast<const std::uint8_t*>(setup.AveFeature(frame));
        std::int16_t selector = 0, offsetSwitch = 0;
        std::memcpy(&selector, features + 8, 2);
        std::memcpy(&offsetSwitch, features + 10, 2);
        EXPECT_EQ(selector, 1);
        EXPECT_EQ(offsetSwitch, 1);
        std::int32_t areaScale = 0;
        std::memcpy(&areaScale, features + 49676 + 12316, 4);
        EXPECT_EQ(areaScale, 10000);

        // The exposure-condition profile from the stored density curves.
        RevExpCondData written = block;
        CallerBuffer in{0, &block, sizeof block};
        CallerBuffer out{0, &written, sizeof written};
        EXPECT_EQ(setup.GetExpCondProfile(frame, &condition, &in, &profile, &out), 0);
        ExpectRevKitNeutral(profile, "exposure condition");
        std::memcpy(&selector, features + 8, 2);
        std::memcpy(&offsetSwitch, features + 10, 2);
        EXPECT_EQ(selector, 1);
        EXPECT_EQ(offsetSwitch, 1);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro::test
