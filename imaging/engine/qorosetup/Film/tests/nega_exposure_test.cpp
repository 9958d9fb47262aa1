/*
 * Follows a frame's exposure data through the calls that take a caller's buffer. SetImageEx fills
 * search data, GetProfileEx hands out the exposure block, GetExpCondProfile applies a block given
 * by the caller, and CancelExpCond and ChangeImageEx hand the kept block back. A profile must
 * exist before exposure conditions can be applied or cancelled, so the tests check both the
 * refusal and the accepted order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Controller/tests/setup_test_util.h"
#include "Film/nega_setup.h"
#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::test {
namespace {

// A tone range of 1 lets frame 0 get its profile without neighbours, so one Set is enough.
// blockBuffer points at this object's own block, so the roll must not be copied.
struct ExposureRoll : NegaRoll {
    CQoroProfile profile;
    ExpCondData block{};
    CallerBuffer blockBuffer{0, &block, sizeof block};
    ExposureRoll() : NegaRoll(2, 1) { Set(0); }
};

TEST(NegaExposure, SearchDataGetsAsMuchOfTheFeatureVectorAsItsBufferHolds) {
    ExposureRoll roll;
    std::uint8_t search[20] = {};
    // The buffer declares 16 of the array's 20 bytes. Bytes 0 to 15 receive 1 to 16, and byte 16
    // staying 0 shows that the declared size is the limit.
    CallerBuffer buffer{0, search, 16};
    EXPECT_EQ(roll.setup->SetImageEx(1, roll.pixels.data(), &roll.condition, &roll.image, &buffer),
              0);
    EXPECT_EQ(search[0], 1);
    EXPECT_EQ(search[15], 16);
    EXPECT_EQ(search[16], 0);
    EXPECT_EQ(CodeRaisedBy([&] {
                  roll.setup->SetImageEx(1, roll.pixels.data(), &roll.condition, &roll.image,
                                         nullptr);
              }),
              621);
}

TEST(NegaExposure, CancelBeforeAnyExposureProfileIsRefusedAfterItGivesTheDataBack) {
    ExposureRoll roll;
    EXPECT_EQ(CodeRaisedBy([&] {
                  roll.setup->CancelExpCond(0, &roll.condition, &roll.profile, &roll.blockBuffer);
              }),
              612);
    ASSERT_EQ(roll.setup->GetProfile(0, &roll.profile), -1);
    ExpCondData given{};
    given.height = 77;
    CallerBuffer in{0, &given, sizeof given};
    ExpCondData written{};
    CallerBuffer out{0, &written, sizeof written};
    EXPECT_EQ(roll.setup->GetExpCondProfile(0, &roll.condition, &in, &roll.profile, &out), 0);
    EXPECT_EQ(written.height, 77);
    EXPECT_EQ(FilmLog().expCondCalls, 1);
    // No GetProfileEx ran: the frame's current exposure data, as the exposure call left it.
    EXPECT_EQ(roll.setup->CancelExpCond(0, &roll.condition, &roll.profile, &roll.blockBuffer), 0);
    EXPECT_EQ(roll.block.height, 77);
    EXPECT_EQ(roll.profile.GetCount(), 13);
}

TEST(NegaExposure, ProfileExKeepsTheExposureDataThatCancelRestores) {
    ExposureRoll roll;
    ASSERT_EQ(roll.setup->GetProfileEx(0, &roll.profile, &roll.blockBuffer), -1);
    EXPECT_EQ(roll.block.width, 1);  // seeded from the analysis' exposure block
    // The width of 99 is given only to the exposure call. Cancel must bring back the 1 that
    // GetProfileEx stored, not this later value.
    ExpCondData given{};
    given.width = 99;
    CallerBuffer in{0, &given, sizeof given};
    ExpCondData written{};
    CallerBuffer out{0, &written, sizeof written};
    ASSERT_EQ(roll.setup->GetExpCondProfile(0, &roll.condition, &in, &roll.profile, &out), 0);
    // Cleared so that the width checked below can only come from CancelExpCond.
    roll.block = ExpCondData{};
    EXPECT_EQ(roll.setup->CancelExpCond(0, &roll.condition, &roll.profile, &roll.blockBuffer), 0);
    EXPECT_EQ(roll.block.width, 1);
}

TEST(NegaExposure, DriverCodesAreReturnedAndShortBuffersRefused) {
    ExposureRoll roll;
    ExpCondData given{}, written{};
    CallerBuffer in{0, &given, sizeof given};
    CallerBuffer out{0, &written, sizeof written};
    const auto call = [&] {
        return roll.setup->GetExpCondProfile(0, &roll.condition, &in, &roll.profile, &out);
    };
    EXPECT_EQ(CodeRaisedBy([&] { call(); }), 612);
    ASSERT_EQ(roll.setup->GetProfile(0, &roll.profile), -1);
    // The driver's code comes back with 690 added: 0x3091 is 12433, so 13123 is returned.
    FilmLog().expCondResult = 0x3091;
    EXPECT_EQ(call(), 0x3091 + 690);
    FilmLog().expCondResult = 0;
    in.size = 16;  // smaller than the block it stands for
    EXPECT_EQ(CodeRaisedBy([&] { call(); }), 621);
    in.size = sizeof given;
    out.size = 16;
    EXPECT_EQ(CodeRaisedBy([&] { call(); }), 621);
    // The one counted call is the one that returned the driver's code. The missing profile and
    // both short buffers are refused before the driver is reached.
    EXPECT_EQ(FilmLog().expCondCalls, 1);
}

TEST(NegaExposure, ChangeImageExHandsBackTheExposureData) {
    ExposureRoll roll;
    ASSERT_EQ(roll.setup->GetProfileEx(0, &roll.profile, &roll.blockBuffer), -1);
    roll.block = ExpCondData{};
    std::uint8_t small[8] = {};
    CallerBuffer shortBuffer{0, small, sizeof small};
    const std::int16_t adjust[9] = {5, 0, 0, 0, 0, 0, 0, 0, 0};
    roll.condition.SetAdjustValues(adjust);
    // A short buffer is accepted here, unlike in GetExpCondProfile, while a null one raises 621.
    EXPECT_EQ(roll.setup->ChangeImageEx(0, &roll.condition, &roll.profile, &shortBuffer), 0);
    EXPECT_EQ(CodeRaisedBy(
                  [&] { roll.setup->ChangeImageEx(0, &roll.condition, &roll.profile, nullptr); }),
              621);
    // The adjustment was taken by the first call, so 1 reports that nothing changed. The exposure
    // block is filled in all the same.
    EXPECT_EQ(roll.setup->ChangeImageEx(0, &roll.condition, &roll.profile, &roll.blockBuffer), 1);
    EXPECT_EQ(roll.block.width, 1);
}

}  // namespace
}  // namespace qoro::test
