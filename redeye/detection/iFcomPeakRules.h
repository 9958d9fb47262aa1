// The red-eye peak rule stage: which faces of a face candidate list go on to become eye-mask
// items.
//
// Duplicates go first (faces sharing a red eye, faces at the same place), side faces get their
// eye into the slot of their side, and then two cascades of threshold rules decide: one for faces
// with two eyes (keep, remove, or a second chance through the eye-corner check) and one for faces
// with one eye (keep or remove). The second chance asks the facial-feature check for the four
// eye corners and tests the eyes against them.
//
// The cascades are data: a rule table of rows (measure, comparison, constant or multiple of a
// measure, outcome). The rows of one rule stand together and share its number; a rule holds
// when all its rows hold, and the first rule that holds ends the cascade with its outcome. A face
// that reaches the end of its cascade stays. The default table is the learnt one: the designers'
// opening rules, one-eye gate, example reject patterns and example veto, each followed by the
// rows that qel-redeye-pictures peak-rules learnt from rendered and real red-eye pictures
// together. The designers' rows alone stay available as the hand-set table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "detection/fcom_records.h"
#include "detection/iFcomMaskImage.h"
#include "irisweep/irisweep_faces.h"

namespace irisweep {

// The measures of a face. c_e is the eye point of slot e, p_e the expected one.
enum class PeakMeasure : std::uint8_t {
    kNone,                  // the right-hand side is the constant alone
    kFaceScore,             // S
    kEyeScore0,             // g0
    kEyeScore1,             // g1
    kValueA0,               // a0
    kValueA1,               // a1
    kValueB0,               // b0
    kValueB1,               // b1
    kEyeScale0,             // s0
    kEyeScale1,             // s1
    kFaceScale,             // fs
    kFace15,                // 15 / fs
    kFace30,                // 30 / fs
    kFace32,                // 32 / fs
    kEyeDistance,           // dC = |c1 - c0|
    kExpectDistance,        // dE = |p1 - p0|
    kExpectGap0,            // e0 = |c0 - p0|
    kExpectGap1,            // e1 = |c1 - p1|
    kStoredExpectDistance,  // the candidate's expectDistance
    kCosPair,               // (p1 - p0) . (c1 - c0) / (dC x expectDistance)
    kDrop,                  // how far the eyes lie below the expected ones, by roll
    kCosT,                  // of the eye line against the roll
    kSinT,
    kAbsSinT,
    kEyeScoreMax,
    kEyeScoreMin,
    kEyeScoreSum,
    kValueASum,
    kScale0OverFace,  // s0 / fs
    kScale1OverFace,  // s1 / fs
    kFaceOverScale0,  // fs / s0
    kFaceOverScale1,  // fs / s1
    kPatchOnly0,
    kPatchOnly1,
    kDetected,
    kProfile,
    // A face with one eye, slot e.
    kEyeScore,             // g
    kValueA,               // a
    kValueB,               // b
    kEyeScale,             // s
    kExpectGap,            // dExp = |c_e - p_e|
    kCentreGap,            // dF = |c_e - face centre|
    kScoreTimesEyeScore,   // S x g
    kScoreTimesFaceScale,  // S x fs
    kScaleOverFace,        // s / fs
    kFaceOverScale,        // fs / s
    kCount
};

enum class PeakCompare : std::uint8_t {
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual,
    kEqual,
    kNotEqual
};

enum class PeakOutcome : std::uint8_t {
    kCornerCheck,  // two-eye cascade: the eye-corner check decides
    kRemove,       // the face leaves the list
    kVeto,         // the eye-corner check's answer becomes 0
};

// measure `compare` (against == kNone ? value : value x against).
struct PeakRuleRow {
    std::int32_t rule;
    PeakMeasure measure;
    PeakCompare compare;
    PeakMeasure against;
    double value;
    PeakOutcome outcome;
};

struct PeakRuleTable {
    std::span<const PeakRuleRow> twoEye;
    std::span<const PeakRuleRow> oneEye;  // the gate (rules that fail it) and the reject patterns
    std::span<const PeakRuleRow> veto;
};

// The table in use: the installed one, else the default. The caller keeps an installed table
// alive; nullptr goes back to the default.
const PeakRuleTable& GetPeakRuleTable();
// The learnt table.
const PeakRuleTable& DefaultPeakRuleTable();
// The designers' rows only: the opening rules of the two-eye cascade (all to the eye-corner
// check), the one-eye gate with the three example reject patterns, and the two example vetoes.
const PeakRuleTable& HandSetPeakRuleTable();
// The hand-set rows, each cascade followed by the rows learnt from rendered and real pictures
// by qel-redeye-pictures peak-rules (their rule numbers moved past the hand-set ones).
const PeakRuleTable& LearnedPeakRuleTable();
void SetPeakRuleTable(const PeakRuleTable* table);
// The hand-set rows, then the learnt ones numbered after them, so that no rule of one part runs
// into a rule of the other.
std::vector<PeakRuleRow> JoinPeakRules(std::span<const PeakRuleRow> handSet,
                                       std::span<const PeakRuleRow> learned);

using PeakMeasures = std::array<double, std::size_t(PeakMeasure::kCount)>;
// The measures of a face with two eyes, or of one with its eye in slot e.
PeakMeasures TwoEyeMeasures(const mask::FaceCandidate& face);
PeakMeasures OneEyeMeasures(const mask::FaceCandidate& face, std::int32_t e);
// The outcome of the first rule of the cascade that holds; false when none does.
bool EvaluatePeakRules(std::span<const PeakRuleRow> rows, const PeakMeasures& m,
                       PeakOutcome* outcome);

// The stage over the list (positions in level-0 pixels) with level 0 (planar 8-bit RGB) for
// the eye-corner check. *first is left on the first node. 0; kFcomMaskInvalid for a null or
// empty cursor; the plain 10 when the grey plane cannot be had or the feature check fails.
FCOMError ClassifyRedEyePeak(mask::FaceCandidate** first, const FcomImage* level0);

struct PeakPoint {
    float x, y;
};
// The cosine of the angle between a - b and c - d.
float directionCosine(PeakPoint a, PeakPoint b, PeakPoint c, PeakPoint d);
float pointDistance(PeakPoint a, PeakPoint b);
// 1 when the eyes A and D lie on the lines of their corners (B, C) and (E, F) as an eye does.
std::int32_t checkEyeCornerGeometry(PeakPoint A, PeakPoint B, PeakPoint C, PeakPoint D, PeakPoint E,
                                    PeakPoint F, float sA, float sD, float q1, float q2, float q3,
                                    float q4);

// The eye-corner search of a two-eye face's second chance, without the veto: 1 when one eye
// is strong enough to try (scale at most 1, score at least 1.8), all four corners are found and
// the eyes lie on their corners' lines; 0 otherwise; -1 when the grey plane cannot be had or the
// feature check fails.
std::int32_t CheckEyeCorners(const mask::FaceCandidate& face, const FcomImage& level0);

// The feature check the eye-corner check calls (CallCheckFaceFeatures unless a test installs
// another); nullptr goes back to it.
using FaceFeatureCheck = std::int32_t (*)(const std::uint8_t* image, std::int32_t width,
                                          std::int32_t height, t_FaceInfo* faces,
                                          std::int32_t* count, std::int32_t capacity,
                                          std::int32_t picks, std::int32_t secondPass);
void SetPeakFeatureCheck(FaceFeatureCheck check);

}  // namespace irisweep
