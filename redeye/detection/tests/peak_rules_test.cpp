/*
 * Checks the stage that drops unlikely red-eye faces from a linked list, first as a whole and then
 * by its rule tables and corner geometry. FaceList builds the list, ClassifyRedEyePeak takes faces
 * out of it, and Faces() copies out what is left. Doubtful two-eyed faces go on to a feature
 * check, for which FakeCorners puts scripted corners in place. That hook and the active rule table
 * are shared by the whole process, so a test must take its hook out again, and the test of the
 * default table relies on no other being active.
 */
#include <gtest/gtest.h>

#include <vector>

#include "detection/iFcomPeakRules.h"
#include "detection_test_support.h"

namespace irisweep {
namespace {

using mask::FaceCandidate;

// A face the hand-set cascades keep: level eyes on their expected points.
FaceCandidate KeptFace(float x0, float x1, float y) {
    // Eyes and expected points coincide, so distances from them are 0 and the eye line matches its
    // expected direction. For x0 = 40, x1 = 80, y = 40 the centre is (60, 50) and the half size
    // 40. A test then spoils only the values it is about.
    FaceCandidate f{};
    f.centerX = (x0 + x1) / 2;
    f.centerY = y + 10;
    f.halfWidth = f.halfHeight = x1 - x0;
    f.scale = 0.5f;
    f.faceScore = 100;
    f.eyeKind = kFaceEyeBoth;
    f.detected = 1;
    for (int e = 0; e < 2; ++e) {
        f.eyeX[e] = f.expectX[e] = e ? x1 : x0;
        f.eyeY[e] = f.expectY[e] = y;
        // The score depends on x0, so faces at different places get different ones: 2.4 at 40, 2.1
        // at 10. Tests of a shared eye copy the score from one face to the other.
        f.eyeScore[e] = 2.0f + 0.01f * x0;
        f.eyeScale[e] = 1.0f;
    }
    f.expectDistance = x1 - x0;
    return f;
}

void OneEye(FaceCandidate* f, int slot) {
    // The slot number is stored directly as the eye kind. The values of the other slot are
    // cleared, but its expected point stays.
    f->eyeKind = slot;
    const int other = 1 - slot;
    f->eyeX[other] = f->eyeY[other] = f->eyeScore[other] = f->eyeScale[other] = 0;
}

// A list of copies of the faces with its closing node; Faces() reads what is left.
class FaceList {
  public:
    explicit FaceList(const std::vector<FaceCandidate>& faces) {
        FaceCandidate* last = nullptr;
        // One step more than there are faces: the last node stays zeroed and closes the list. An
        // empty vector therefore still gives one node.
        for (std::size_t i = 0; i <= faces.size(); ++i) {
            auto* node = static_cast<FaceCandidate*>(DetectAllocZero(sizeof(FaceCandidate)));
            if (i < faces.size()) *node = faces[i];
            // The links are set after the copy, because copying a face also overwrites prev and
            // next.
            node->prev = last;
            node->next = nullptr;
            if (last) last->next = node;
            if (!first_) first_ = node;
            last = node;
        }
    }
    ~FaceList() { FreeFaceCandidates(first_); }
    // Gives the address of the head, since the stage may remove the first face and must then be
    // able to move the head.
    FaceCandidate** First() { return &first_; }
    std::vector<FaceCandidate> Faces() const {
        std::vector<FaceCandidate> out;
        // Stops at the node without a successor and doesn't copy it, as it closes the list and
        // holds no face. The list must therefore have its closing node even when no face is left.
        for (FaceCandidate* f = first_; f->next; f = f->next) out.push_back(*f);
        return out;
    }

  private:
    FaceCandidate* first_ = nullptr;
};

// The feature check's stand-in: counts its calls and answers with the corners it was given.
struct FakeCorners {
    // Static, because the hook is a plain function pointer without a context through which an
    // object could be reached.
    static inline std::vector<t_FaceInfo> corners;
    static inline int calls = 0;
    static inline std::int32_t capacity = 0;
    static std::int32_t Check(const std::uint8_t*, std::int32_t, std::int32_t, t_FaceInfo* faces,
                              std::int32_t* count, std::int32_t cap, std::int32_t picks,
                              std::int32_t second) {
        ++calls;
        capacity = cap;
        EXPECT_EQ(picks, 1);
        EXPECT_EQ(second, 1);
        // Appends from the current count on and raises it, so that the caller learns how many
        // corners were found.
        for (const t_FaceInfo& c : corners) faces[(*count)++] = c;
        return 0;
    }
    FakeCorners() {
        // Counts and corners from an earlier test are dropped here, so the object must be made
        // before Add is called and before the stage runs.
        calls = 0;
        corners.clear();
        SetPeakFeatureCheck(&Check);
    }
    ~FakeCorners() { SetPeakFeatureCheck(nullptr); }
    static void Add(std::int16_t kind, std::int32_t x, std::int32_t y, std::int32_t score = 500) {
        t_FaceInfo c{};
        c.tiltOrClass = kind;
        c.centreX = x;
        c.centreY = y;
        c.score = score;
        corners.push_back(c);
    }
};

// The stage's mechanics on scripted faces, under the hand-set table they were made for.
struct Level0 {
    // The order of the members matters: the table is in place first, and image is a view of
    // picture, which must exist before Planar() is called.
    testing::HandSetPeakRules rules;
    testing::Picture picture{160, 120, testing::kGrey};
    FcomImage image = picture.Planar();
};

TEST(PeakRules, FaceSharingAnEyeLeavesForTheTwoEyedOneOrTheHigherScore) {
    Level0 level;
    FaceCandidate two = KeptFace(40, 80, 40);
    FaceCandidate one = KeptFace(20, 41, 42);
    // With eyes at (41, 42) and (40, 40) and equal scores, the two faces count as having the same
    // eye. The one-eyed face leaves although its face score is 900 against 100: two eyes go before
    // score.
    one.eyeScore[1] = two.eyeScore[0];
    OneEye(&one, 1);
    one.faceScore = 900;
    FaceList list({one, two});
    ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
    ASSERT_EQ(list.Faces().size(), 1u);
    EXPECT_EQ(list.Faces()[0].eyeKind, kFaceEyeBoth);

    FaceCandidate low = KeptFace(40, 80, 40), high = KeptFace(41, 100, 41);
    // Now both faces have two eyes, so the face score decides, 120 against 100. The winner stands
    // first in the list here, whereas above it stood second.
    high.eyeScore[0] = low.eyeScore[0];
    high.faceScore = 120;
    FaceList equals({high, low});
    ASSERT_EQ(ClassifyRedEyePeak(equals.First(), &level.image), kFcomSuccess);
    ASSERT_EQ(equals.Faces().size(), 1u);
    EXPECT_EQ(equals.Faces()[0].faceScore, 120);
}

TEST(PeakRules, FacesAtThePlaceOfAnotherLeave) {
    Level0 level;
    FaceCandidate a = KeptFace(40, 80, 40),
                  b = KeptFace(46, 86, 40);  // centres 6 < 3.5 / 0.5 apart
    b.faceScore = 101;
    FaceCandidate far = KeptFace(10, 30, 100);
    FaceList list({a, b, far});
    ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
    const auto faces = list.Faces();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].faceScore, 101);
    // The distant face stays, with its centre at (10 + 30) / 2 = 20, and keeps its place after the
    // survivor of the pair.
    EXPECT_EQ(faces[1].centerX, 20);
}

// The sign of the profile decides the slot: at 90 the single eye belongs in slot 0, at -90 in slot
// 1. Both faces start with their eye in the other slot, so it has to be moved with its position,
// score and scale, and the old slot cleared. A face with two eyes keeps both and has its profile
// set to 0.
TEST(PeakRules, SideFacesGetTheirEyeIntoTheirSlot) {
    Level0 level;
    FaceCandidate right = KeptFace(40, 80, 40);
    OneEye(&right, 1);
    right.profile = 90;
    // An undetected face isn't held to the one-eye gate, so only the move between slots is at work
    // here.
    right.detected = 0;
    FaceCandidate left = KeptFace(10, 30, 100);
    OneEye(&left, 0);
    left.profile = -90;
    left.detected = 0;
    FaceCandidate both = KeptFace(100, 140, 20);
    both.profile = 90;
    FaceList list({right, left, both});
    ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
    const auto faces = list.Faces();
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].eyeKind, kFaceEyeSlot0);
    EXPECT_EQ(faces[0].eyeX[0], 80);
    EXPECT_EQ(faces[0].eyeX[1], 0);
    EXPECT_EQ(faces[0].eyeScore[1], 0);
    EXPECT_EQ(faces[1].eyeKind, kFaceEyeSlot1);
    EXPECT_EQ(faces[1].eyeX[1], 10);
    EXPECT_EQ(faces[1].eyeScale[1], 1.0f);
    EXPECT_EQ(faces[2].profile, 0);
}

// Eyes level, but pushed off their expected line: opening rule 4 sends the face to the
// eye-corner check.
FaceCandidate CornerCheckedFace() {
    FaceCandidate f = KeptFace(40, 80, 60);
    f.expectY[1] = 90;  // cosPair 0.8
    f.expectDistance = 50;
    return f;
}

TEST(PeakRules, EyeCornerCheckNeedsFourCornersInPlace) {
    Level0 level;
    {
        FakeCorners fake;
        FaceList list({CornerCheckedFace()});
        ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
        EXPECT_EQ(FakeCorners::calls, 1);
        EXPECT_EQ(FakeCorners::capacity, 40);
        EXPECT_TRUE(list.Faces().empty());  // no corners
    }
    // Each eye needs a corner on both sides, here 6 pixels away: 34 and 46 around 40, 74 and 86
    // around 80. With three of them the face is removed, and the fourth saves it.
    for (const bool all : {false, true}) {
        FakeCorners fake;
        FakeCorners::Add(10, 34, 60);
        FakeCorners::Add(11, 46, 60);
        FakeCorners::Add(33, 74, 60);  // tilted kinds count alike
        if (all) FakeCorners::Add(13, 86, 60);
        FaceList list({CornerCheckedFace()});
        ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
        EXPECT_EQ(list.Faces().size(), all ? 1u : 0u) << all;
    }
}

TEST(PeakRules, AVetoTurnsAwayAFaceWhoseCornersWereFound) {
    Level0 level;
    // A strong face with close eyes (rule 6) whose weak left eye lies off its expected point,
    // on an eye line tilted against the roll: every clause of the first veto holds.
    FaceCandidate vetoed = KeptFace(40, 80, 60);
    vetoed.scale = 0.1f;  // 15 / fs = 150
    vetoed.faceScore = 1100;
    vetoed.roll = 15;           // |sinT| = 0.26
    vetoed.expectX[0] = 25;     // e0 = 15 > 0.22 x dE = 12.1
    vetoed.eyeScore[0] = 1.5f;  // the right eye gives the second chance
    vetoed.eyeValueA[0] = -1;
    vetoed.eyeValueB[0] = 4;
    vetoed.eyeScale[0] = 0.25f;  // fs / s0 = 0.4
    // The last two cases each break one clause and leave the others standing, which shows that a
    // veto needs all of them. A face score of exactly 1000 isn't enough, as the comparison is
    // strict.
    struct Case {
        const char* name;
        float faceScore;
        std::int32_t roll;
        bool kept;
    } cases[] = {{"every clause holds", 1100, 15, false},
                 {"face score not above 1000", 1000, 15, true},
                 {"eye line along the roll", 1100, 0, true}};
    for (const Case& c : cases) {
        FakeCorners fake;
        FakeCorners::Add(10, 34, 60);
        FakeCorners::Add(11, 46, 60);
        FakeCorners::Add(12, 74, 60);
        FakeCorners::Add(13, 86, 60);
        FaceCandidate f = vetoed;
        f.faceScore = c.faceScore;
        f.roll = c.roll;
        FaceList list({f});
        ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess) << c.name;
        // The corners are searched for in all three cases, so the veto comes after a successful
        // check and not in place of it.
        EXPECT_EQ(FakeCorners::calls, 1) << c.name;
        EXPECT_EQ(list.Faces().size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(PeakRules, CloseEyesAreRemovedWithoutASearchAndAnEmptiedListKeepsItsClosingNode) {
    Level0 level;
    FakeCorners fake;
    FaceCandidate close = CornerCheckedFace();
    // The eyes are now at (40, 60) and (42, 62), less than 3 pixels apart.
    close.eyeX[1] = 42;
    close.eyeY[1] = 62;
    close.faceScore = 200;  // rule 6: eyes too close for the face
    FaceCandidate weak = CornerCheckedFace();
    // Moves the centre from 70 to 150, away from the other face, so that the two aren't taken for
    // faces at the same place.
    weak.centerY += 80;
    weak.eyeScore[0] = weak.eyeScore[1] = 1.7f;  // no second chance at all
    FaceList list({close, weak});
    ASSERT_EQ(ClassifyRedEyePeak(list.First(), &level.image), kFcomSuccess);
    EXPECT_EQ(FakeCorners::calls, 0);
    EXPECT_TRUE(list.Faces().empty());
    // The closing node has become the head and has no neighbours. Without it Faces() and any later
    // pass over the list would have no node to start from.
    EXPECT_EQ((*list.First())->next, nullptr);
    EXPECT_EQ((*list.First())->prev, nullptr);
}

TEST(PeakRules, FailingFeatureCheckGivesPlainTen) {
    Level0 level;
    SetPeakFeatureCheck([](const std::uint8_t*, std::int32_t, std::int32_t, t_FaceInfo*,
                           std::int32_t*, std::int32_t, std::int32_t, std::int32_t) { return 1; });
    FaceList list({KeptFace(10, 30, 100), CornerCheckedFace()});
    // The failure comes back as a bare 10, and both faces are still in the list afterwards,
    // including the one that needed the check.
    EXPECT_EQ(ClassifyRedEyePeak(list.First(), &level.image), 10u);
    // Taken out by hand, since no FakeCorners object is there to do it in its destructor.
    SetPeakFeatureCheck(nullptr);
    EXPECT_EQ(list.Faces().size(), 2u);
    // A null head isn't an empty list: that would still have its closing node, so the call is
    // refused.
    FaceCandidate* none = nullptr;
    EXPECT_EQ(ClassifyRedEyePeak(&none, &level.image), kFcomMaskInvalid);
}

TEST(PeakRules, OpeningRulesOfTheTwoEyeCascadeEachSendToTheCornerCheck) {
    using K = PeakMeasure;
    // The measures of a face that no opening rule catches. Each case below replaces only the
    // values it names, so whatever fires is due to them.
    const PeakMeasures kept = TwoEyeMeasures(KeptFace(40, 80, 40));
    struct Case {
        const char* name;
        std::vector<std::pair<K, double>> set;
    } cases[] = {
        {"1 weak eyes of a weak face",
         {{K::kFaceScore, 29}, {K::kEyeScore0, 1.1}, {K::kEyeScore1, 1.1}}},
        {"2 weak eyes", {{K::kEyeScore0, 0.5}, {K::kEyeScore1, 0.5}}},
        {"3 one very weak eye", {{K::kEyeScoreMax, 1.05}, {K::kEyeScoreMin, 0.3}}},
        {"4 eyes off their line", {{K::kCosPair, 0.87}}},
        {"5 close eyes, one weak", {{K::kEyeDistance, 30}, {K::kEyeScoreMin, 0.05}}},
        {"6 close eyes of a strong face", {{K::kFaceScore, 191}, {K::kEyeDistance, 9.8}}},
        {"7 close eyes, left one weak",
         {{K::kFaceScore, 151}, {K::kEyeDistance, 13.7}, {K::kEyeScore0, 1.0}}},
        {"7 close eyes, right one weak",
         {{K::kFaceScore, 151}, {K::kEyeDistance, 13.7}, {K::kEyeScore1, 1.0}}},
    };
    PeakOutcome outcome;
    EXPECT_FALSE(EvaluatePeakRules(HandSetPeakRuleTable().twoEye, kept, &outcome));
    for (const Case& c : cases) {
        PeakMeasures m = kept;
        // Measures are set one by one and aren't worked out again from each other: case 3 lowers
        // the minimum eye score while the two single scores keep their old values.
        for (auto [k, v] : c.set) m[std::size_t(k)] = v;
        ASSERT_TRUE(EvaluatePeakRules(HandSetPeakRuleTable().twoEye, m, &outcome)) << c.name;
        EXPECT_EQ(outcome, PeakOutcome::kCornerCheck) << c.name;
    }
    // Rule 7 spares a face whose eyes both reach 1.1.
    PeakMeasures strong = kept;
    strong[std::size_t(K::kFaceScore)] = 151;
    strong[std::size_t(K::kEyeDistance)] = 13.7;
    // Both eye scores are still 2.4 from the kept face, so neither form of rule 7 applies although
    // the face score and distance match.
    EXPECT_FALSE(EvaluatePeakRules(HandSetPeakRuleTable().twoEye, strong, &outcome));
}

TEST(PeakRules, OneEyeGateTurnsAwayDetectedFacesThatFailIt) {
    FaceCandidate f = KeptFace(40, 80, 40);
    OneEye(&f, 0);
    f.profile = 90;
    f.faceScore = 200;
    f.scale = 0.25f;  // s / fs = 4, S fs = 50
    f.eyeScore[0] = 3.0f;
    PeakOutcome outcome;
    // Evaluates the one-eye table directly, without a list or a picture. The eye is always taken
    // from slot 0, which is where OneEye left it.
    const auto removed = [&](const FaceCandidate& face) {
        return EvaluatePeakRules(HandSetPeakRuleTable().oneEye, OneEyeMeasures(face, 0), &outcome);
    };
    // The starting face passes, so each removal below comes from the one or few values changed in
    // its copy.
    EXPECT_FALSE(removed(f));
    FaceCandidate weak = f;
    weak.eyeScore[0] = 1.7f;  // below 1.79
    EXPECT_TRUE(removed(weak));
    weak.detected = 0;  // undetected faces pass the gate
    EXPECT_FALSE(removed(weak));
    FaceCandidate frontal = f;
    // As a side face the score of 200 was enough; seen from the front it falls short of 300.
    frontal.profile = 0;  // needs S >= 300
    EXPECT_TRUE(removed(frontal));
    FaceCandidate pattern = f;  // profile != 0, S > 600, weak eye values, far from its point
    // Undetected, so the gate lets it through and the removal must come from the later pattern
    // rule. The eye moves from 40 to 60, 20 pixels off its expected point, while its eye values
    // are still 0.
    pattern.detected = 0;
    pattern.faceScore = 700;
    pattern.eyeScore[0] = 2.1f;
    pattern.eyeX[0] += 20;
    EXPECT_TRUE(removed(pattern));
}

// Values are compared exactly, without a tolerance, because a learnt table must repeat the
// hand-set rows and not merely come close.
bool SameRow(const PeakRuleRow& a, const PeakRuleRow& b) {
    return a.rule == b.rule && a.measure == b.measure && a.compare == b.compare &&
           a.against == b.against && a.value == b.value && a.outcome == b.outcome;
}

TEST(PeakRules, DefaultTableIsTheLearntOneAfterTheHandSetRows) {
    // Compared by address: the active table must be the default object itself, not an equal copy.
    EXPECT_EQ(&GetPeakRuleTable(), &DefaultPeakRuleTable());
    EXPECT_EQ(&DefaultPeakRuleTable(), &LearnedPeakRuleTable());
    const PeakRuleTable &learnt = DefaultPeakRuleTable(), &handSet = HandSetPeakRuleTable();
    struct Part {
        const char* name;
        std::span<const PeakRuleRow> learnt, handSet;
    } parts[] = {{"two-eye", learnt.twoEye, handSet.twoEye},
                 {"one-eye", learnt.oneEye, handSet.oneEye},
                 {"veto", learnt.veto, handSet.veto}};
    for (const Part& p : parts) {
        // Stops the test before the loop below could read past the end of a shorter learnt part.
        ASSERT_GE(p.learnt.size(), p.handSet.size()) << p.name;
        // Rows with the same rule number belong to one rule. The first learnt row must therefore
        // have a number above the last hand-set one, so after a 7 at least an 8, or it would add a
        // clause to that rule. After that the numbers may repeat but not fall.
        for (std::size_t i = 0; i < p.handSet.size(); ++i)
            EXPECT_TRUE(SameRow(p.learnt[i], p.handSet[i])) << p.name << " row " << i;
        // Learnt rules come after the hand-set ones, in order, none merged into the last.
        for (std::size_t i = p.handSet.size(); i < p.learnt.size(); ++i)
            EXPECT_GE(p.learnt[i].rule, p.learnt[i - 1].rule + (i == p.handSet.size() ? 1 : 0))
                << p.name << " row " << i;
    }
    // Learnt on rendered and real pictures, the one-eye part has rows of its own; the two-eye
    // part may have none (every two-eye rule tried on real faces lost a true one).
    EXPECT_GT(learnt.oneEye.size(), handSet.oneEye.size());
    for (const PeakRuleRow& r : learnt.veto) EXPECT_EQ(r.outcome, PeakOutcome::kVeto);
    for (const PeakRuleRow& r : learnt.oneEye) EXPECT_EQ(r.outcome, PeakOutcome::kRemove);
}

TEST(PeakRules, EyeCornerGeometry) {
    struct Case {
        const char* name;
        // Point a is the first eye with its corners b and c, and d the second with e and f. The
        // four values of q are the corner scores, the last two for the second eye.
        PeakPoint a, b, c, d, e, f;
        float q[4];
        std::int32_t ok;
    } cases[] = {
        {"eyes between their corners",
         {40, 60},
         {46, 60},
         {34, 60},
         {80, 60},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         1},
        {"eye above its corners",
         {40, 57},
         {46, 60},
         {34, 60},
         {80, 60},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         0},
        {"corners not parallel",
         {40, 60},
         {46, 64},
         {34, 56},
         {80, 60},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         0},
        {"eye outside its corners",
         {50, 60},
         {46, 60},
         {34, 60},
         {80, 60},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         0},
        {"small eye with a doubtful corner",
         {40, 60},
         {46, 60},
         {34, 60},
         {80, 60},
         {86, 60},
         {74, 60},
         {500, -60, 500, 500},
         0},
        {"second eye a little off, strong corners",
         {40, 60},
         {46, 60},
         {34, 60},
         {80, 61.8f},
         {86, 60},
         {74, 60},
         {500, 500, 1200, 1200},
         1},
        {"second eye a little off",
         {40, 60},
         {46, 60},
         {34, 60},
         {80, 61.95f},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         1},
        {"second eye too far off",
         {40, 60},
         {46, 60},
         {34, 60},
         {80, 62.1f},
         {86, 60},
         {74, 60},
         {500, 500, 500, 500},
         0},
    };
    // The last three cases close in on how far an eye may lie off its corner line: 1.8 and 1.95
    // pass, 2.1 doesn't. In the case with corners that aren't parallel the eye sits exactly midway
    // between them, so only the tilt of 8 in 12 speaks against it.
    for (const Case& c : cases)
        EXPECT_EQ(checkEyeCornerGeometry(c.a, c.b, c.c, c.d, c.e, c.f, 1.0f, 1.0f, c.q[0], c.q[1],
                                         c.q[2], c.q[3]),
                  c.ok)
            << c.name;
    EXPECT_FLOAT_EQ(pointDistance({0, 0}, {3, 4}), 5);
    // The first pair of points lies along x and the second along y, so the cosine is 0.
    EXPECT_FLOAT_EQ(directionCosine({1, 0}, {0, 0}, {0, 0}, {0, 1}), 0);
}

}  // namespace
}  // namespace irisweep
