/*
 * Exercises the tone-profile objects and the frame combiners against fake film drivers whose calls
 * FilmLog() records. A test analyses frames first, sets the roll size where the form needs it,
 * then asks for a frame's profile. The result is -1 when the profile is there, a frame number when
 * that frame still has to be analysed, or an error that is either returned or raised. The log then
 * shows how often the tone driver ran and which frame list it was given.
 */
#include "Film/film_tone_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Film/tests/film_test_drivers.h"
#include "qorotool/qoro_exception.h"

namespace qoro::test {
namespace {

// Gives 0 when nothing was raised, so a test can compare against a single number. Exceptions of
// other types pass through and fail the test.
int RaisedCode(auto&& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

// The frame holds the address of the pixel data and inputs holds the addresses of sibling members.
// The members must therefore stay in this order, and the fixture must not be copied or moved.
struct ToneFixture {
    FakeFilmDrivers drivers;
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(10 * 10 * 3);
    NegaFrameImage frame{pixels.data(), 10, 10, 10, 10, 5, 5, 0, 0, 2835};
    NegaFrameCondition condition{};
    FilmStructRecord structRecord{};
    std::int32_t scan[3] = {};
    FilmToneInputs inputs{&frame, &condition, &structRecord, nullptr, nullptr, nullptr, nullptr};

    void Analyse(CToneProfile& tone, int from, int to) {
        for (int i = from; i <= to; ++i) ASSERT_EQ(tone.AnalyzeImage(i, &frame, scan, nullptr), 0);
    }
};

TEST(FilmToneProfile, AnalyzeSizeReportsTheFirstFrameNotAnalysed) {
    ToneFixture f;
    CToneProfileOne tone;
    f.Analyse(tone, 0, 9);
    // Frames 0 to 9 are in, so 10 is the first gap. Once 10 to 23 follow there is no gap and the
    // roll size itself comes back.
    EXPECT_EQ(tone.SetAnalyzeSize(24), 10);
    f.Analyse(tone, 10, 23);
    EXPECT_EQ(tone.SetAnalyzeSize(24), 24);
    EXPECT_EQ(tone.SetAnalyzeSize(0), 0);
    EXPECT_EQ(FilmLog().analyses, 24);

    // The size was just set to 0, so 24 is put back to make frame 24 the first one past the roll.
    tone.SetAnalyzeSize(24);
    EXPECT_EQ(RaisedCode([&] { tone.AnalyzeImage(24, &f.frame, f.scan, nullptr); }), 621);
    // A driver failure is returned, not raised, with 690 added: 145 becomes 835.
    FilmLog().analyzeResult = 145;
    EXPECT_EQ(tone.AnalyzeImage(3, &f.frame, f.scan, nullptr), 145 + 690);
}

TEST(FilmToneProfile, WindowFormShiftsTheWindowAtTheEndsOfTheRoll) {
    struct Case {
        std::uint16_t rangeNumTone;
        int rollSize;
        int frame;
        int start, end;
    } cases[] = {
        {5, 24, 0, 0, 4},   {5, 24, 10, 8, 12}, {5, 24, 23, 19, 23},
        {4, 24, 10, 9, 12}, {5, 0, 79, 75, 79}, {5, 3, 1, 0, 2},
    };
    // The window keeps its width by sliding: width 5 gives 8..12 around frame 10, but 19..23 at
    // frame 23. An even width takes the extra frame after the centre, so width 4 gives 9..12. Roll
    // size 0 leaves the limit at 80 frames, and a roll of 3 cuts the window to 0..2.
    for (const Case& c : cases) {
        CToneProfilePart tone(c.rangeNumTone);
        tone.SetAnalyzeSize(c.rollSize);
        std::int32_t start = -9, end = -9;
        tone.GetRange(c.frame, &start, &end);
        EXPECT_EQ(start, c.start) << c.rangeNumTone << " " << c.frame;
        EXPECT_EQ(end, c.end) << c.rangeNumTone << " " << c.frame;
    }
}

TEST(FilmToneProfile, WindowFormReturnsTheLowestFrameNotSet) {
    ToneFixture f;
    CToneProfilePart tone(5);
    f.Analyse(tone, 8, 9);
    f.Analyse(tone, 10, 10);
    // Frame 10 needs 8..12, and 11 is the lowest one missing. The two incomplete attempts never
    // reach the tone driver, which is why one list is logged below.
    EXPECT_EQ(tone.CalToneProfile(10, f.inputs), 11);
    f.Analyse(tone, 11, 11);
    EXPECT_EQ(tone.CalToneProfile(10, f.inputs), 12);
    f.Analyse(tone, 12, 12);
    EXPECT_EQ(tone.CalToneProfile(10, f.inputs), -1);
    ASSERT_EQ(FilmLog().toneLists.size(), 1u);
    EXPECT_EQ(FilmLog().toneLists[0].count, 5);
    EXPECT_EQ(FilmLog().toneLists[0].position, 2);
    EXPECT_EQ(FilmLog().toneLists[0].frame, 10);
    EXPECT_EQ(RaisedCode([&] { tone.CalToneProfile(80, f.inputs); }), 621);
    // With a roll of 10, frame 10 lies past its end. That is reported by the returned code 81,
    // whereas frame 80 raises.
    tone.SetAnalyzeSize(10);
    EXPECT_EQ(tone.CalToneProfile(10, f.inputs), 81);
}

TEST(FilmToneProfile, OneFrameFormNeedsTheRollSizeAndComputesOnce) {
    ToneFixture f;
    CToneProfileOne tone;
    f.Analyse(tone, 0, 3);
    EXPECT_EQ(RaisedCode([&] { tone.CalToneProfile(0, f.inputs); }), 603);
    tone.SetAnalyzeSize(24);
    // Frame 30 is past the roll and gives a returned code. Frame 5 is inside it but was not
    // analysed, and that raises 630 in this form.
    EXPECT_EQ(tone.CalToneProfile(30, f.inputs), 81);
    EXPECT_EQ(RaisedCode([&] { tone.CalToneProfile(5, f.inputs); }), 630);
    EXPECT_EQ(tone.CalToneProfile(2, f.inputs), -1);
    // The second request is met from the kept result, so the driver count stays at 1 until
    // ReleaseFrame drops it.
    EXPECT_EQ(tone.CalToneProfile(2, f.inputs), -1);
    EXPECT_EQ(FilmLog().toneCalls, 1);
    ASSERT_NE(tone.Features(2), nullptr);
    EXPECT_NE(tone.Features(2)->faceMap, nullptr);
    EXPECT_EQ(tone.ToneBlock(2)->lens.planeWidth, 10);
    tone.ReleaseFrame(2);
    EXPECT_EQ(tone.ToneBlock(2), nullptr);
    EXPECT_EQ(tone.CalToneProfile(2, f.inputs), -1);
    EXPECT_EQ(FilmLog().toneCalls, 2);
}

TEST(FilmToneProfile, FailedFrameIsReleasedAndComputedAgain) {
    ToneFixture f;
    CToneProfileAll tone;
    f.Analyse(tone, 0, 5);
    tone.SetAnalyzeSize(6);
    FilmLog().toneResult = 0x2091;
    EXPECT_EQ(tone.CalToneProfile(4, f.inputs), 0x2091 + 690);
    // A failed computation must leave no profile behind, or the next request would take it for a
    // finished one.
    EXPECT_EQ(tone.ToneProfile(4), nullptr);
    FilmLog().toneResult = 0;
    EXPECT_EQ(tone.CalToneProfile(4, f.inputs), -1);
    EXPECT_EQ(FilmLog().toneLists.back().count, 6);
    EXPECT_EQ(FilmLog().toneLists.back().position, 4);
    EXPECT_EQ(RaisedCode([] {
                  CToneProfileAll none;
                  none.CalToneProfile(0, FilmToneInputs{});
              }),
              603);
}

TEST(FilmCombiners, RangesAndTheSingleFrameCopy) {
    std::int32_t start = 0, end = 0;
    WindowCombiner window(3);
    // The reach is 3 frames on either side and is clipped, not shifted: frame 0 gives 0..3 and
    // frame 78 gives 75..79.
    window.SetRange(0, 79, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    window.SetRange(78, 79, &start, &end);
    EXPECT_EQ(start, 75);
    EXPECT_EQ(end, 79);

    auto profile = std::make_unique<FilmToneProfile>();
    auto features = std::make_unique<FilmToneResult>();
    profile->density[1].p[0] = 7.0;
    features->regionCount = 3;
    FilmToneProfile* profiles[] = {profile.get()};
    FilmToneResult* blocks[] = {features.get()};
    auto out = std::make_unique<FilmToneProfile>();
    auto outFeatures = std::make_unique<FilmToneResult>();
    ExpCondData expCond{};
    expCond.width = 55;
    SingleFrameCombiner single;
    single.SetRange(6, 79, &start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 6);
    // The single-frame form copies the profile and its features and leaves the exposure data
    // alone, hence the width of 55 afterwards.
    EXPECT_EQ(single.Execute(profiles, blocks, FrameSet{1, 0, 6}, nullptr, out.get(),
                             outFeatures.get(), &expCond),
              0);
    EXPECT_EQ(out->density[1].p[0], 7.0);
    EXPECT_EQ(outFeatures->regionCount, 3);
    EXPECT_EQ(expCond.width, 55);
}

}  // namespace
}  // namespace qoro::test
