// The reversal drivers' adapters: which of the controller's sets each numeric output feeds,
// the lens plane kept, the codes passed through and nothing written on failure.
#include "Film/rev_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup_kit.h"

namespace qoro::test {
namespace {

// Gives an empty vector when the kit lacks the file, so that the size assertion in the test
// reports it.
std::vector<std::uint8_t> KitReference() {
    const auto& files = SetupKitFiles();
    const auto it = std::find_if(files.begin(), files.end(), [](const SetupKitFile& f) {
        return std::string(f.name) == "ReversalRefParam.dat";
    });
    if (it == files.end()) return {};
    // One local string supplies both iterators; they must come from the same object.
    const std::string bytes = it->contents();
    return {bytes.begin(), bytes.end()};
}

// Expects the straight line p0 + p1 x, with the two higher terms exactly zero rather than nearly
// so.
void ExpectCoef(const CompactCurve& c, double p0, double p1) {
    EXPECT_EQ(c.type, kCurveCubic);
    EXPECT_DOUBLE_EQ(c.p[0], p0);
    EXPECT_DOUBLE_EQ(c.p[1], p1);
    EXPECT_EQ(c.p[2], 0.0);
    EXPECT_EQ(c.p[3], 0.0);
}

// Holds a flat 24 x 16 frame with three 16-bit values per pixel. The frame record points into the
// pixel vector, so pixels must stay declared before it: members are initialised in the order of
// their declaration.
struct RevDriverFixture {
    std::vector<std::uint8_t> param = KitReference();
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(3 * 24 * 16, 1500);
    std::vector<std::int16_t> lens = std::vector<std::int16_t>(24 * 16, 0);
    NegaFrameImage frame{pixels.data(), 24, 16, 24, 16, 12, 8, 0, 0, 2835};
    NegaFrameCondition condition{};
    FilmDensityRecord structRecord{};
    std::unique_ptr<FrameToneBlock> tone = std::make_unique<FrameToneBlock>();
    std::unique_ptr<FilmToneProfile> profile = std::make_unique<FilmToneProfile>();
    std::unique_ptr<RevFeatureBlock> features = std::make_unique<RevFeatureBlock>();
    RevExpCondData expCond{};

    // The lens plane is as large as the frame and belongs to the fixture. The tone block just
    // points at it, which lets the tests check that a driver leaves the pointer alone.
    RevDriverFixture() {
        tone->lens.plane = lens.data();
        tone->lens.planeWidth = 24;
        tone->lens.planeHeight = 16;
        condition.adjust[0] = 449;  // the gray base of red
    }
    SetupCode Tone(std::int32_t position = 0) {
        // A list of one frame, with the position left to the caller so that a negative one can be
        // tried.
        const FrameSet list{1, position, 0};
        return RevCalcToneProfileDriver(&frame, &condition, &structRecord, &list, param.data(),
                                        tone.get(), profile.get(), features.get(), &expCond);
    }
};

TEST(RevDrivers, ToneProfileFeedsTheControllersSets) {
    RevDriverFixture f;
    ASSERT_EQ(f.param.size(), kReversalRefParamBytes);
    for (const std::int16_t key : {0, 1, 2}) {
        f.condition.filmKey = key;
        ASSERT_EQ(f.Tone(), 0) << key;
        for (int c = 0; c < 3; ++c) {
            // UNDER_OVER: the frame's FilmEnd; 12TO10_1DTBL: the contrast table; RANGE_ADJ:
            // the frame density; BLSL: the gray base; FILM_END and DENSITY in the profile.
            EXPECT_EQ(f.tone->underOver[c].type, kCurveTable);
            EXPECT_EQ(f.tone->underOver[c].table[2000], 2000);
            // The 12 to 10 bit table stops at the 10-bit maximum, so 2000 comes out as 1023.
            EXPECT_EQ(f.tone->to10Table[c].table[2000], 1023);
            ExpectCoef(f.tone->rangeAdj[c], 128.0, 1.0 / 3.0);
            // The red adjustment of 449 set by the fixture arrives as a BLSL constant of 999; the
            // other channels have none and stay at 0.
            ExpectCoef(f.tone->blsl[c], c == 0 ? 999.0 : 0.0, 1.0);
            EXPECT_EQ(f.profile->filmEnd[c].type, kCurveTable);
            ExpectCoef(f.profile->density[c], 0.0, 1.0);
            EXPECT_EQ(f.profile->contrast[c].type, kCurveNone);
        }
        EXPECT_EQ(f.tone->lens.plane, f.lens.data());
        EXPECT_EQ(f.features->selector, key == 0 ? 1 : 0);
        // Only a measured frame turns the level offset on.
        EXPECT_EQ(f.features->offsetSwitch, key == 2 ? 0 : 1) << key;
        // Cleared between film keys because the fixture is shared by the three runs. Otherwise the
        // 1 left by key 0 would let key 1 pass without the driver writing anything.
        f.features->offsetSwitch = 0;
    }
}

TEST(RevDrivers, ToneProfileCodes) {
    struct Case {
        const char* what;
        std::int16_t filmKey;
        std::int32_t position;
        bool nullTone;
        SetupCode want;
    };
    for (const Case& c : {Case{"film key 3", 3, 0, false, kRevToneBadKind},
                          Case{"negative position", 0, -1, false, kRevToneStep},
                          Case{"no tone block", 0, 0, true, kRevToneNullArgument}}) {
        // A fresh fixture per case keeps a refused call from affecting the next one. Resetting the
        // tone pointer after construction makes the driver receive null.
        RevDriverFixture f;
        f.condition.filmKey = c.filmKey;
        if (c.nullTone) f.tone.reset();
        EXPECT_EQ(f.Tone(c.position), c.want) << c.what;
    }
}

TEST(RevDrivers, ExposureConditionFeedsTheWorkAreaAndKeepsItsLensPlane) {
    RevDriverFixture f;
    auto work = std::make_unique<RevExpCondWork>();
    // The plane and the flag are both preset, because the driver must treat them differently: the
    // pointer survives and the flag is cleared to 0.
    work->tone.lens.plane = f.lens.data();
    work->tone.lens.enabled = 1;
    RevExpCondSnapshot snapshot{};
    snapshot.filmKey = 1;
    // Set on the snapshot, not on the fixture's condition, whose red value is 449. Blue reaching
    // -10000 while red stays at 0 shows that the snapshot is what the driver reads.
    snapshot.adjust[2] = -4492;
    RevExpCondData block{};
    // These lines are input here: the density curves come from the caller's block instead of being
    // measured, so each must arrive in the work profile as 5 + c and 2.
    for (int c = 0; c < 3; ++c) block.density[c][0] = 5 + c, block.density[c][1] = 2;
    // Preset to 1 so that the check after the call can tell a switch left alone from one cleared.
    f.features->offsetSwitch = 1;
    ASSERT_EQ(
        RevCalcExpCondDriver(&f.frame, &snapshot, f.param.data(),
                             reinterpret_cast<std::uint8_t*>(&block), f.features.get(), work.get()),
        0);
    for (int c = 0; c < 3; ++c) {
        ExpectCoef(work->profile.density[c], 5 + c, 2);
        ExpectCoef(work->tone.blsl[c], c == 2 ? -10000.0 : 0.0, 1.0);
        ExpectCoef(work->tone.rangeAdj[c], 128.0, 1.0 / 3.0);
        EXPECT_EQ(work->tone.underOver[c].table[100], 100);
        EXPECT_EQ(work->tone.to10Table[c].table[4095], 1023);
        EXPECT_EQ(work->profile.filmEnd[c].type, kCurveTable);
    }
    EXPECT_EQ(work->tone.lens.plane, f.lens.data());
    EXPECT_EQ(work->tone.lens.enabled, 0);
    EXPECT_EQ(f.features->selector, 0);
    EXPECT_EQ(f.features->offsetSwitch, 1);  // left as the tone profile set it

    // A rejected condition and a null argument write nothing.
    snapshot.filmKey = 4;
    // The block still holds 5 for this entry, so a write made before the film key was refused
    // would replace the 77.
    work->profile.density[0].p[0] = 77;
    EXPECT_EQ(
        RevCalcExpCondDriver(&f.frame, &snapshot, f.param.data(),
                             reinterpret_cast<std::uint8_t*>(&block), f.features.get(), work.get()),
        0x7091);
    EXPECT_EQ(work->profile.density[0].p[0], 77);
    EXPECT_EQ(RevCalcExpCondDriver(&f.frame, &snapshot, f.param.data(), nullptr, f.features.get(),
                                   work.get()),
              kRevExpCondNullArgument);
}

}  // namespace
}  // namespace qoro::test
