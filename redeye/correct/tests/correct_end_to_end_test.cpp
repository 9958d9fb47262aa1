// A whole run of the correction core on a synthetic portrait: planning, then applying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "correct/redeye_correct.h"
#include "photo_test_support.h"

namespace irisweep {
namespace {

using test::Colour;
using test::LogLines;
using test::Photo;

constexpr std::int32_t kPupilRadius = 7;
// Face 1 (both eyes): two red pupils. Face 2 (left eye only): a yellow-white pupil. Face 3
// (both eyes): two points on plain skin, doubtful scores.
constexpr std::int32_t kRedLeft[2] = {260, 200}, kRedRight[2] = {380, 200};
constexpr std::int32_t kGold[2] = {520, 300};
constexpr std::int32_t kBlankLeft[2] = {150, 390}, kBlankRight[2] = {230, 390};

// Builds a 17 x 17 box with p at its middle pixel, index 8 in both directions, which is also the
// centre of the detection mask. The candidate point is shifted by (2, 3) so that the log check
// notices if it is swapped with the eye point.
DetectionEye EyeAt(const std::int32_t p[2], float score, std::uint8_t* mask = nullptr) {
    DetectionEye e{};
    e.x = p[0] - 8;
    e.y = p[1] - 8;
    e.width = e.height = 17;
    e.pointX = p[0];
    e.pointY = p[1];
    e.candidateX = p[0] + 2;
    e.candidateY = p[1] + 3;
    e.score = score;
    e.mask = mask;
    return e;
}

// The masked eyes in faces hold raw pointers into detectionMask, so that vector must not be
// resized, and the Portrait must outlive every run that reads its faces.
struct Portrait {
    Photo photo{640, 480};
    Photo scene{160, 120};
    std::vector<std::uint8_t> detectionMask;
    std::vector<DetectionRecord> faces;

    Portrait() : detectionMask(17 * 17, 0) {
        photo.Eye(kRedLeft[0], kRedLeft[1], test::kRedPupil, kPupilRadius);
        photo.Eye(kRedRight[0], kRedRight[1], test::kRedPupil, kPupilRadius);
        photo.Eye(kGold[0], kGold[1], test::kGoldPupil, kPupilRadius);
        // The scene is a quarter-size sampling of the finished photo, so the eyes have to be drawn
        // first. The last sample is at (4 * 159 + 1, 4 * 119 + 1) = (637, 477), still inside 640 x
        // 480.
        for (std::int32_t y = 0; y < 120; ++y)
            for (std::int32_t x = 0; x < 160; ++x) scene.Set(x, y, photo.Get(4 * x + 1, 4 * y + 1));
        // The detection component's own mask of a red eye: a disc a little smaller than the
        // pupil.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x)
                if ((x - 8) * (x - 8) + (y - 8) * (y - 8) <= 25) detectionMask[y * 17 + x] = 180;

        DetectionRecord face{};
        face.kind = kDetectionBothEyes;
        face.faceScore = 0.8f;
        face.sizeFactor = 0.05f;
        face.eye[0] = EyeAt(kRedLeft, 0.9f, detectionMask.data());
        face.eye[1] = EyeAt(kRedRight, 0.95f, detectionMask.data());
        faces.push_back(face);
        // Starting from an empty record drops the previous face's right eye and mask pointers.
        // This face's right eye therefore stays all zeros, and the expected log prints it that
        // way.
        face = DetectionRecord{};
        face.kind = kDetectionLeftEyeOnly;
        face.faceScore = 0.7f;
        face.sizeFactor = 0.05f;
        face.eye[0] = EyeAt(kGold, 1.2f);
        faces.push_back(face);
        face = DetectionRecord{};
        face.kind = kDetectionBothEyes;
        face.faceScore = 0.3f;
        face.sizeFactor = 0.05f;
        // One score below 0.5 is enough to bring the WeakenMask steps into the expected log for
        // both eyes of the pair; 0.3 does it here although the other eye has 0.6.
        face.eye[0] = EyeAt(kBlankLeft, 0.3f);
        face.eye[1] = EyeAt(kBlankRight, 0.6f);
        faces.push_back(face);
    }
};

// Constructing one runs planning and then applying on the same source, and keeps both results and
// both logs for the test to inspect. The records in edits belong to this object and are released
// when it goes away.
struct CorrectionPass {
    std::vector<EyeEditRecord> edits;
    LogLines planLog, applyLog;
    Photo out;
    std::int32_t planned = -1, applied = -1;

    // There are two records per face, left then right, so face i owns edits 2i and 2i + 1. out
    // begins as a copy of the photo, which is what lets the test compare untouched pixels with the
    // source. Applying runs whatever planning returned, so check planned before relying on
    // applied.
    CorrectionPass(Portrait& p, bool logged) : edits(2 * p.faces.size()), out(p.photo) {
        CorrectImageInfo src = p.photo.Info(), scene = p.scene.Info(), o = out.Info();
        DetectionList list{static_cast<std::int32_t>(p.faces.size()), p.faces.data()};
        planned = RedeyeAutoCorrect(&src, &scene, edits.data(), &list,
                                    logged ? LogLines::Keep : nullptr, &planLog);
        applied = EditRedEyeImage(&src, edits.data(), static_cast<std::int32_t>(edits.size()), &o,
                                  logged ? LogLines::Keep : nullptr, &applyLog);
    }
    ~CorrectionPass() { test::FreeRecords(edits.data(), edits.size()); }
};

// rect holds x, y, width and height, and the right and bottom edges are exclusive: x = 240 with
// width 41 covers 240 to 280. A record of size 0 contains no pixel.
bool InWindow(const EyeEditRecord& e, std::int32_t x, std::int32_t y) {
    return e.size && x >= e.rect[0] && x < e.rect[0] + e.rect[2] && y >= e.rect[1] &&
           y < e.rect[1] + e.rect[3];
}

// The mask is addressed relative to the window's corner, so the window test has to come first;
// outside it the index would be negative or point at a wrong row.
std::uint8_t MaskAt(const EyeEditRecord& e, std::int32_t x, std::int32_t y) {
    if (!InWindow(e, x, y)) return 0;
    return e.mask.data[(y - e.rect[1]) * e.mask.width + (x - e.rect[0])];
}

double Luminance(Colour c) {
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}
// The spread between the largest and smallest channel: 0 for any grey, and larger the stronger the
// colour.
double Chroma(Colour c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// The lines the steps write, in order; formatted measurement lines are checked by their start.
struct Expected {
    std::vector<std::string> lines;
    void Add(const std::string& line) { lines.push_back(line); }
    // Writes the two lines back to back, so it suits only steps that log nothing in between. Steps
    // that contain others, such as CorrectBothEye, get their Start and End lines added separately.
    void Step(const std::string& name) {
        Add("\t\tCore Function::Start " + name + "() \n");
        Add("\t\tCore Function::End " + name + "() \n");
    }
};

std::string Formatted(const char* format, auto... values) {
    char line[256];
    // Output longer than 255 characters would be cut off. The values pass through C varargs, so
    // each must match its conversion in the format; floats arrive as doubles.
    std::snprintf(line, sizeof(line), format, values...);
    return line;
}

// Rebuilds the whole planning log from the detections, the finished records and the scene
// measurements. The order is fixed: all detections, the scene, each face's steps, then a dump of
// the records. Branches the planner takes on its own findings, such as goldFlag, are read back
// from the records.
std::vector<std::string> ExpectedPlanLog(const Portrait& p, const std::vector<EyeEditRecord>& e,
                                         const SceneCharInfo& scene) {
    Expected x;
    for (std::size_t i = 0; i < p.faces.size(); ++i) {
        x.Add(Formatted("\t[Detection Info Number= %d]\n", int(i + 1)));
        for (int k = 0; k < 2; ++k) {
            const DetectionEye& d = p.faces[i].eye[k];
            x.Add(Formatted(k ? "\tDETECT INFO RIGHT EYE:%d %d %d %d %d %d %d %d %f\n"
                              : "\tDETECT INFO LEFT  EYE:%d %d %d %d %d %d %d %d %f\n",
                            d.pointX, d.pointY, d.x, d.y, d.width, d.height, d.candidateX,
                            d.candidateY, double(d.score)));
        }
    }
    x.Add("\tAutoCorrect Main Function::Start RedeyeAutoCorrect() \n");
    x.Step("GetSceneChar");
    x.Add(Formatted("\tSCENE CHARA INFO:%f %f %f %f %f %f\n", scene.mean[0], scene.mean[1],
                    scene.mean[2], scene.dark[0], scene.dark[1], scene.dark[2]));
    // onSkin: a pair of points on plain skin, whose gold plans hold no pupil and are cleared.
    const auto bothEyes = [&](std::size_t face, bool onSkin) {
        // Two records per face: face 2 has its pair at e[4] and e[5].
        const EyeEditRecord* pair = &e[2 * face];
        x.Add("\t\tCore Function::Start CorrectBothEye() \n");
        x.Step("GetAllSkinInfo");
        // Left without a newline on purpose: ExpectLines then compares only the start, and the
        // measured numbers after it are not pinned.
        x.Add("\tALL SKIN INFO:");
        for (int k = 0; k < 2; ++k) {
            x.Add(k ? "\tAutoCorrectCore Function::[Right Eye Process Start] \n"
                    : "\tAutoCorrectCore Function::[Left Eye Process Start] \n");
            x.Step("GetEyeSkinInfo");
            x.Add("\tEYE SKIN INFO:");
            for (const char* step :
                 {"CorrectEyeMain", "FinalAdjust", "ColorAdjust", "GetCatchPoint"})
                x.Step(step);
            // Uniting and compositing are expected only where the detection brought its own mask:
            // both eyes of face 1, neither eye of face 3.
            if (p.faces[face].eye[k].mask) {
                x.Step("UniteMaskPosition");
                x.Step("CompositeMask");
            }
        }
        x.Add("\t\tCore Function::Start CorrectGoldEyeBoth() \n");
        // Both eyes are separated before either is repainted, so the two SeparateGoldeye steps
        // stand together instead of being interleaved with the ChangeGoldeye steps below.
        x.Step("SeparateGoldeye");
        x.Step("SeparateGoldeye");
        for (int k = 0; k < 2; ++k)
            if (pair[k].goldFlag) {
                x.Step("ChangeGoldeye");
                x.Step("ColorAdjust");
            }
        x.Step("GetBothDensBalance");
        x.Add("\t\tCore Function::End CorrectGoldEyeBoth() \n");
        if (onSkin) {
            x.Add("\tAutoCorrectCore Function::[Skin left out of the mask] \n");
            x.Add("\tAutoCorrectCore Function::[Skin left out of the mask] \n");
        }
        // The pair is weakened together: scores 0.3 and 0.6 give two WeakenMask steps, while 0.9
        // and 0.95 give none.
        if (p.faces[face].eye[0].score < 0.5 || p.faces[face].eye[1].score < 0.5) {
            x.Step("WeakenMask");
            x.Step("WeakenMask");
        }
        x.Add("\t\tCore Function::End CorrectBothEye() \n");
    };
    bothEyes(0, false);
    x.Add("\t\tCore Function::Start CorrectOneEye() \n");
    x.Step("GetAllSkinInfo");
    x.Add("\tALL SKIN INFO:");
    // The one-eye path has no GetEyeSkinInfo step between the skin measurement and the correction,
    // and this face has no detection mask, so no mask steps follow either.
    for (const char* step : {"CorrectEyeMain", "FinalAdjust", "ColorAdjust", "GetCatchPoint"})
        x.Step(step);
    x.Add("\t\tCore Function::Start CorrectGoldEyeOne() \n");
    x.Step("SeparateGoldeye");
    x.Step("ChangeGoldeye");
    x.Step("ColorAdjust");
    x.Add("\t\tCore Function::End CorrectGoldEyeOne() \n");
    x.Add("\t\tCore Function::End CorrectOneEye() \n");
    bothEyes(2, true);
    // Every record is dumped, including the empty right record of the one-eye face, so three faces
    // give six blocks of three lines.
    for (std::size_t k = 0; k < e.size(); ++k) {
        const EyeEditRecord& r = e[k];
        x.Add(Formatted("\t[Correct EditNumber = %d]\n", int(k + 1)));
        x.Add(Formatted("\tRECT:%d %d %d %d %d %d\n", r.rect[0], r.rect[1], r.rect[2], r.rect[3],
                        r.catchX, r.catchY));
        x.Add(Formatted("\tEDIT:%f %f %f %f %d %f %f\n", r.eyeColor[0], r.eyeColor[1],
                        r.eyeColor[2], r.offset, r.maskCount, r.faceScore, r.eyeScore));
        const double* m = r.matrix;
        x.Add(Formatted("\tMTX :%f %f %f %f %f %f %f %f %f\n", m[0], m[1], m[2], m[3], m[4], m[5],
                        m[6], m[7], m[8]));
    }
    x.Add("\tAutoCorrect Main Function::End RedeyeAutoCorrect() \n");
    return x.lines;
}

// An expected line ending in a newline must match in full; any other is a prefix, which rfind at
// position 0 tests. Expected lines must not be empty, because back() needs a character. The size
// check returns from this helper before a shorter list could be indexed out of range.
void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (expected[i].back() == '\n')
            EXPECT_EQ(got[i], expected[i]) << "line " << i;
        else
            EXPECT_EQ(got[i].rfind(expected[i], 0), 0u) << "line " << i << ": " << got[i];
    }
}

TEST(CorrectionRun, PortraitWithTwoRedPupilsAndAGoldOne) {
    Portrait portrait;
    CorrectionPass logged(portrait, true);
    ASSERT_EQ(logged.planned, 0);
    ASSERT_EQ(logged.applied, 0);
    const std::vector<EyeEditRecord>& e = logged.edits;
    ASSERT_EQ(e.size(), 6u);
    EXPECT_GT(e[0].size, 0);
    EXPECT_GT(e[1].size, 0);
    EXPECT_GT(e[2].size, 0);
    // Face 2 has only a left eye, so its right slot stays empty instead of the later records
    // moving up.
    EXPECT_EQ(e[3].size, 0);
    EXPECT_EQ(e[0].goldFlag, 0);
    EXPECT_EQ(e[1].goldFlag, 0);
    EXPECT_EQ(e[2].goldFlag, 1);
    // The pair on plain skin is judged gold, but holds no pupil: its plans mask nothing.
    EXPECT_EQ(e[4].maskCount, 0);
    EXPECT_EQ(e[5].maskCount, 0);

    // Outside the windows of the plans that mask something the output is the source, bit for
    // bit.
    for (std::int32_t y = 0; y < 480; ++y)
        for (std::int32_t x = 0; x < 640; ++x)
            if (std::none_of(e.begin(), e.end(), [&](const EyeEditRecord& r) {
                    // A window whose plan masks nothing gives its pixels no exemption, so the area
                    // around the plain-skin pair must come through unchanged as well.
                    return r.maskCount > 0 && InWindow(r, x, y);
                })) {
                // A fatal check ends the test at the first differing pixel; otherwise a wrong
                // picture could print up to 640 * 480 = 307,200 failures.
                ASSERT_EQ(logged.out.Get(x, y), portrait.photo.Get(x, y)) << x << ", " << y;
            }

    // The red pupils end darker and less coloured where they are masked.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const std::int32_t* centre = k ? kRedRight : kRedLeft;
        // Luminance and chroma are summed over the same masked pixels before and after, so the
        // totals can be compared directly without dividing by n.
        double before[2] = {}, after[2] = {};
        int n = 0;
        for (std::int32_t y = centre[1] - kPupilRadius; y <= centre[1] + kPupilRadius; ++y)
            for (std::int32_t x = centre[0] - kPupilRadius; x <= centre[0] + kPupilRadius; ++x) {
                if (!MaskAt(e[k], x, y)) continue;
                const Colour a = portrait.photo.Get(x, y), b = logged.out.Get(x, y);
                before[0] += Luminance(a);
                before[1] += Chroma(a);
                after[0] += Luminance(b);
                after[1] += Chroma(b);
                ++n;
            }
        // With only a few masked pixels the totals would say little about the pupil, whose
        // surrounding square holds 15 * 15 = 225.
        ASSERT_GT(n, 40);
        EXPECT_LT(after[0], before[0] * 0.97);
        EXPECT_LT(after[1], before[1] * 0.8);
    }

    // The gold pupil: repainted towards the table's dark red-brown, a small catch light kept.
    int dark = 0, bright = 0, pupil = 0;
    for (std::int32_t y = kGold[1] - kPupilRadius; y <= kGold[1] + kPupilRadius; ++y)
        for (std::int32_t x = kGold[0] - kPupilRadius; x <= kGold[0] + kPupilRadius; ++x) {
            // 49 is kPupilRadius squared, so this keeps the disc and drops the corners of the
            // square; change the two together.
            if ((x - kGold[0]) * (x - kGold[0]) + (y - kGold[1]) * (y - kGold[1]) > 49) continue;
            const Colour c = logged.out.Get(x, y);
            ++pupil;
            // Each condition adds 0 or 1. No pixel counts twice: dark needs red below 200, bright
            // needs even the smallest channel above 200.
            dark += c[0] < 200 && c[0] > c[1] + 20;
            bright += std::min({c[0], c[1], c[2]}) > 200;
        }
    // A disc of radius 7 covers 149 pixels, and 149 * 8 / 10 is 119 in integers, so at least 120
    // must be dark.
    EXPECT_GT(dark, pupil * 8 / 10);
    EXPECT_GE(bright, 1);
    // (The one-eye window holds the iris ring and skin around the pupil: the gold threshold
    // then keeps a catch light of 10 pixels here.)
    EXPECT_LE(bright, 12);

    // The exact log.
    SceneCharInfo scene{};
    CorrectImageInfo sceneInfo = portrait.scene.Info();
    // The scene values are measured again by a direct call, because the planner only writes them
    // to its log.
    GetSceneChar(&sceneInfo, &scene);
    ExpectLines(logged.planLog.lines, ExpectedPlanLog(portrait, e, scene));
    Expected apply;
    apply.Add("\tAutoCorrect Main Function::Start EditRedEyeImage() \n");
    for (const EyeEditRecord& r : e) {
        // Only a record of size 0 is skipped. A plan that has a size but a maskCount of 0 still
        // goes through the logged steps.
        if (!r.size) continue;
        if (r.goldFlag == 1) apply.Step("ChangeGoldeye");
        for (const char* step : {"GetCatchLight", "DoRedEyeCorrect", "SetCatchLight"})
            apply.Step(step);
    }
    apply.Add("\tAutoCorrect Main Function::End EditRedEyeImage() \n");
    ExpectLines(logged.applyLog.lines, apply.lines);

    // Without a callback: nothing logged, the same pixels; a second copy corrected alike.
    CorrectionPass silent(portrait, false);
    EXPECT_EQ(silent.planned, 0);
    EXPECT_TRUE(silent.planLog.lines.empty());
    EXPECT_TRUE(silent.applyLog.lines.empty());
    EXPECT_EQ(silent.out.bytes, logged.out.bytes);
    Photo again(portrait.photo);
    CorrectImageInfo src = portrait.photo.Info(), o = again.Info();
    // The same records are applied a second time to a fresh copy, which shows that applying does
    // not use up or alter the plans in a way that changes the pixels.
    EXPECT_EQ(EditRedEyeImage(&src, e.data(), 6, &o, nullptr, nullptr), 0);
    EXPECT_EQ(again.bytes, logged.out.bytes);
}

TEST(CorrectionRun, EveryFailedAllocationIsMarkedAndFreed) {
    Portrait portrait;
    CorrectImageInfo src = portrait.photo.Info(), scene = portrait.scene.Info();
    DetectionList list{static_cast<std::int32_t>(portrait.faces.size()), portrait.faces.data()};
    const long planning = test::FailEachAllocation(
        [&] {
            // Each attempt gets fresh records and frees them before returning, so nothing planned
            // in one attempt reaches the next.
            std::vector<EyeEditRecord> edits(6);
            const std::int32_t r =
                RedeyeAutoCorrect(&src, &scene, edits.data(), &list, nullptr, nullptr);
            test::FreeRecords(edits.data(), edits.size());
            return r;
        },
        [](std::int32_t r, long failAt) {
            EXPECT_TRUE((r & 0x300) == 0x300 || (r & 0x200) == 0x200) << failAt << ": " << r;
        });
    EXPECT_GT(planning, 50);

    // Planning happens once, outside the lambda below, so the second sweep repeats only the
    // picture copy and the applying step.
    CorrectionPass planned(portrait, false);
    ASSERT_EQ(planned.applied, 0);
    const long applying = test::FailEachAllocation(
        [&] {
            // A new copy for each attempt, so one that stopped partway cannot leave painted pixels
            // for the next.
            Photo out(portrait.photo);
            CorrectImageInfo o = out.Info();
            return EditRedEyeImage(&src, planned.edits.data(), 6, &o, nullptr, nullptr);
        },
        [](std::int32_t r, long failAt) {
            // The step's own code sits in the low bits and the applying marker is 0x400: 35 |
            // 0x400 is 1059 and 3 | 0x400 is 1027.
            EXPECT_TRUE(r == (35 | 0x400) || r == (3 | 0x400)) << failAt << ": " << r;
        });
    EXPECT_GT(applying, 15);
}

}  // namespace
}  // namespace irisweep
