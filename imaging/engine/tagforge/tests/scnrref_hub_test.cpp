// The Tagforge build's Scnrref hub: its 473,404-byte colour data and its 10-bit tone flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "devicedb/qoro_device_hub.h"
#include "devicedb/qoro_hub_tone.h"
#include "devicedb_test_files.h"
#include "qoroprofile/qoro_user_prm.h"
#include "tagforge_test_kit.h"

namespace {

using namespace qoro;
using devicedb_test::CodeOf;
using devicedb_test::TempFolder;
using tagforge_test::NamesOf;

// Curve set k holds n + 10 k (capped at 1,023), so a copy names its set.
std::unique_ptr<TagforgeScnrrefColorData> MarkedData() {
    auto data = datakit::NeutralTagforgeScnrrefColorData();
    // The cap makes the sets meet at the top, where entry 1,023 is 1,023 in all five. They are
    // told apart lower down: entry 500 is 500 in set 0 and 540 in set 4.
    for (int k = 0; k < 5; ++k)
        for (auto& channel : data->curves[k])
            for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(std::min(n + 10 * k, 1023));
    return data;
}

// Writes the first size bytes of the structure, so size must not exceed sizeof data. Opening the
// stream empties an existing file, which lets a shorter write replace a longer one, and the file
// is closed on return, before a hub reads it.
void WriteData(const TempFolder& folder, const TagforgeScnrrefColorData& data, size_t size) {
    std::ofstream out(folder / TagforgeScnrrefColorData::kFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&data), std::streamsize(size));
}

std::unique_ptr<TagforgeHubTone> Compute(const UserPrmBlock& user,
                                         const TagforgeScnrrefColorData& data) {
    auto out = std::make_unique<TagforgeHubTone>();
    // Starting from zero bytes makes a switch or table that the computation leaves alone read as 0
    // rather than as leftover memory.
    std::memset(static_cast<void*>(out.get()), 0, sizeof *out);
    EXPECT_EQ(ComputeTagforgeScnrrefTone(user, data, *out), 0);
    return out;
}

// Everything but the data kind is zero, so a test sets just the value whose effect it looks at.
UserPrmBlock Neutral() {
    UserPrmBlock u{};
    u.dataKind = kHubScnrref;
    return u;
}

TEST(TagforgeScnrrefHub, ReadsItsWholeFileAndNotOneByteLess) {
    TempFolder folder;
    auto data = datakit::NeutralTagforgeScnrrefColorData();
    const struct {
        const char* name;
        size_t size;
        int code;
    } cases[] = {{"473,404 bytes", sizeof *data, 0}, {"one byte less", sizeof *data - 1, 11}};
    for (const auto& c : cases) {
        WriteData(folder, *data, c.size);
        EXPECT_EQ(CodeOf([&] { CQoroDeviceHubScnrref hub("Dsc", folder.Path().c_str()); }), c.code)
            << c.name;
    }
    // The folder still holds the file that is one byte short, which alone would give 11. Getting
    // 801 shows that the class name is checked before the data is read.
    EXPECT_EQ(CodeOf([&] { CQoroDeviceHubScnrref hub("Scnrng", folder.Path().c_str()); }), 801);
}

TEST(TagforgeScnrrefHub, NeutralValuesGiveTheChosenCurveSetExactly) {
    auto data = MarkedData();
    const struct {
        int16_t curveKind;
        int set;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 4}, {-1, 4}};
    // Kinds 0 to 4 pick the set of the same number; 7 and -1, outside that range, both fall back
    // to set 4.
    for (const auto& c : cases) {
        UserPrmBlock u = Neutral();
        u.curveKind = c.curveKind;
        u.tableSet = 1;  // not read by this flow
        auto out = Compute(u, *data);
        // Compares all channels of the curve byte for byte, so a difference of one code at any
        // index fails.
        EXPECT_EQ(std::memcmp(out->stdTone, data->curves[c.set], sizeof out->stdTone), 0)
            << "curveKind " << c.curveKind;
        EXPECT_EQ(out->stdToneOn, 1);
    }
}

TEST(TagforgeScnrrefHub, CurvesThatNeverFallTo726LieWhollyInTheLowSegment) {
    auto data = MarkedData();
    for (auto& channel : data->curves[0])
        for (uint16_t& entry : channel) entry = 800;
    // Every entry stays above 726, and the alternation of 800 and 801 in channel 1 shows whether
    // an even or an odd source index was read.
    for (int n = 0; n < 1024; ++n) data->curves[0][1][n] = uint16_t(800 + n % 2);
    UserPrmBlock u = Neutral();
    u.curveGainC = 50;  // the low segment's gain: 1.5
    auto out = Compute(u, *data);
    // Anchors at 1,024: every index reads from the low segment n' = trunc((n - 1024) 1.5) + m0,
    // with m0 = 1,024, so index n takes source 1,024 - 1.5 (1,024 - n), clamped at 0.
    for (int n = 0; n < 1024; ++n) {
        // Index 1,001 gives -23 x 1.5 = -34.5, cut toward zero to -34, so the source is 990 and
        // the value 800. Rounding down instead would read 989 and give 801. Indices up to 341 all
        // read source 0.
        const int source = std::max(0, 1024 + int(std::trunc((n - 1024) * 1.5)));
        EXPECT_EQ(out->stdTone[1][n], data->curves[0][1][std::min(source, 1023)]) << n;
    }
}

TEST(TagforgeScnrrefHub, BlendWeightIsATenthOfColorBlendWhateverItsSign) {
    auto data = datakit::NeutralTagforgeScnrrefColorData();
    // A blend table that pulls every colour to mid grey, so the weight shows in the result.
    for (auto& plane : data->blend.point)
        for (auto& row : plane)
            for (auto& point : row) point[0] = point[1] = point[2] = 512;
    const struct {
        int16_t colorBlend;
        double h;
    } cases[] = {{10, 1.0}, {-5, -0.5}, {0, 0.0}};
    for (const auto& c : cases) {
        UserPrmBlock u = Neutral();
        u.colorBlend = c.colorBlend;
        auto out = Compute(u, *data);
        // The grid is switched on by any nonzero blend, negative ones included. At 0 it is off,
        // yet its points still hold the identity values, which the loop below checks.
        EXPECT_EQ(out->base.color3dOn, c.colorBlend != 0 ? 1 : 0) << c.colorBlend;
        // The grid point (16, 8, 24) is (512, 256, 768) in the identity grid; its mean M is 512.
        const int J[3] = {512, 256, 768}, q = 512, M = 512;
        for (int ch = 0; ch < 3; ++ch) {
            int expected = J[ch];
            if (c.colorBlend != 0) {
                // With h = 1 the channels 256 and 768 both land on 512. With h = -0.5 they move
                // away from it, to 128 and 896.
                const int r = int(std::trunc(J[ch] + c.h * (q - J[ch])));
                // The clamp keeps a channel on its own side of the mean M: one that starts below
                // cannot pass above it, and one at or above it cannot fall below.
                expected = J[ch] < M ? std::clamp(r, 0, M) : std::clamp(r, M, 1023);
            }
            EXPECT_EQ(out->base.color3d.point[16][8][24][ch], expected)
                << "colorBlend " << c.colorBlend << " channel " << ch;
        }
    }
}

TEST(TagforgeScnrrefHub, MonotoneEnablesMonotoneAndTonesTheCurve) {
    TempFolder folder;
    auto data = datakit::NeutralTagforgeScnrrefColorData();
    // Toning table 2 shifts red up by 100 where it can.
    for (int n = 0; n < 1024; ++n) data->toning[1][0][n] = uint16_t(std::min(n + 100, 1023));
    WriteData(folder, *data, sizeof *data);
    CQoroDeviceHubScnrref hub("Srgb", folder.Path().c_str());
    CQoroUserPrm user;
    user.SetTone(1, 2, 0, 0, 0);
    user.SetKind(4);
    CQoroProfile preference;
    hub.ApplyUserPrm(&user, &preference);
    // The hub puts in the same four parameters in the same order whether they are active or not;
    // the nop flags tell which of them take effect.
    EXPECT_EQ(NamesOf(preference),
              (std::vector<std::string>{"MONOTONE", "STDTONE", "CHROMA", "COLOR3D"}));
    EXPECT_FALSE(preference.IsNop("MONOTONE"));
    EXPECT_FALSE(preference.IsNop("STDTONE"));
    EXPECT_TRUE(preference.IsNop("CHROMA"));
    EXPECT_TRUE(preference.IsNop("COLOR3D"));
    // The whole tone flow runs in 10 bits, so each parameter must take and give 0x122 for the
    // chain to fit together.
    for (int32_t i = 0; i < preference.GetCount(); ++i) {
        EXPECT_EQ(preference.GetAt(i)->GetInType(), 0x122u) << preference.GetAt(i)->GetName();
        EXPECT_EQ(preference.GetAt(i)->GetOutType(), 0x122u) << preference.GetAt(i)->GetName();
    }
    const Table1D* tone = preference.Find("STDTONE")->GetTable1D();
    // Entry 500 of the neutral red curve goes through the shifted toning table to 600, while green
    // stays at 500.
    EXPECT_EQ(tone->R[500], 600);
    EXPECT_EQ(tone->G[500], 500);
    // "COLOR3D" is filled from grid 2 although it stays off.
    const Table3D* grid = preference.Find("COLOR3D")->GetTable3D();
    // The flat array has 32 points per axis, three values to a point and the first axis running
    // slowest, so grid point (31, 0, 0) starts at 3 x 31 x 32 x 32 = 95,232.
    EXPECT_EQ(grid->values[3 * (31 * 32 * 32)], data->grid[1].point[31][0][0][0]);
}

TEST(TagforgeScnrrefHub, AProfileWithoutToneParametersGetsExactlyTheFourAllOff) {
    TempFolder folder;
    WriteData(folder, *datakit::NeutralTagforgeScnrrefColorData(),
              sizeof(TagforgeScnrrefColorData));
    CQoroDeviceHubScnrref hub("Dsc", folder.Path().c_str());
    CQoroUserPrm user;
    CQoroProfile preference;
    hub.ApplyUserPrm(&user, &preference);
    EXPECT_EQ(NamesOf(preference),
              (std::vector<std::string>{"MONOTONE", "STDTONE", "CHROMA", "COLOR3D"}));
    EXPECT_TRUE(preference.IsNop("MONOTONE"));
    // The standard tone is active even for untouched user values, since the curve set still has to
    // be applied; monotone is off.
    EXPECT_FALSE(preference.IsNop("STDTONE"));
    // A missing user block is refused with 802, although the profile passed along was accepted
    // just before.
    EXPECT_EQ(CodeOf([&] { hub.ApplyUserPrm(nullptr, &preference); }), 802);
}

}  // namespace
