// The hand-set rule table of the peak rule stage: the rules the designers gave. The learnt
// table starts each of its cascades with these rows.
#include "detection/iFcomPeakRules.h"

namespace irisweep {
namespace {

using M = PeakMeasure;
using C = PeakCompare;
using O = PeakOutcome;
// As the against field, this makes EvaluatePeakRules compare the measure with the row's value
// itself. With a real measure there, the value is a factor on it: 1 / 8.0 against kFace30 at face
// scale 0.5 gives 30 / 0.5 / 8 = 7.5 pixels as the limit.
constexpr M kNo = M::kNone;

constexpr PeakRuleRow kTwoEye[] = {
    {1, M::kFaceScore, C::kLess, kNo, 30, O::kCornerCheck},
    {1, M::kEyeScore0, C::kLess, kNo, 1.2, O::kCornerCheck},
    {1, M::kEyeScore1, C::kLess, kNo, 1.2, O::kCornerCheck},
    {2, M::kEyeScore0, C::kLess, kNo, 0.52, O::kCornerCheck},
    {2, M::kEyeScore1, C::kLess, kNo, 0.52, O::kCornerCheck},
    {3, M::kEyeScoreMax, C::kLess, kNo, 1.06, O::kCornerCheck},
    {3, M::kEyeScoreMin, C::kLess, kNo, 0.344, O::kCornerCheck},
    {4, M::kCosPair, C::kLess, kNo, 0.88, O::kCornerCheck},
    {5, M::kEyeDistance, C::kLess, M::kStoredExpectDistance, 0.8, O::kCornerCheck},
    {5, M::kEyeScoreMin, C::kLess, kNo, 0.1, O::kCornerCheck},
    {6, M::kFaceScore, C::kGreater, kNo, 190, O::kCornerCheck},
    {6, M::kEyeDistance, C::kLess, M::kFace15, 0.33, O::kCornerCheck},
    // "Unless both eye scores reach 1.1": once for each eye below it.
    {7, M::kFaceScore, C::kGreater, kNo, 150, O::kCornerCheck},
    {7, M::kFace15, C::kLess, kNo, 62, O::kCornerCheck},
    {7, M::kEyeDistance, C::kLess, M::kFace15, 0.46, O::kCornerCheck},
    {7, M::kEyeScore0, C::kLess, kNo, 1.1, O::kCornerCheck},
    {8, M::kFaceScore, C::kGreater, kNo, 150, O::kCornerCheck},
    {8, M::kFace15, C::kLess, kNo, 62, O::kCornerCheck},
    {8, M::kEyeDistance, C::kLess, M::kFace15, 0.46, O::kCornerCheck},
    {8, M::kEyeScore1, C::kLess, kNo, 1.1, O::kCornerCheck},
};

// The gate lets a detected face through when (profile != 0 or S >= 300 and g >= 1.5 and
// dExp <= (30 / fs) / 8) and (S >= 115 or g >= 1.6) and S g >= 150 and g >= 1.79 and
// S fs >= 8 and s / fs > 3.405 and (S fs >= 50 or S g >= 600 or s < 1.0 or
// dExp <= (30 / fs) / 13 and g >= 2.0); rules 1 to 10 are the ways of failing it.
constexpr PeakRuleRow kOneEye[] = {
    {1, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {1, M::kProfile, C::kEqual, kNo, 0, O::kRemove},
    {1, M::kFaceScore, C::kLess, kNo, 300, O::kRemove},
    {2, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {2, M::kProfile, C::kEqual, kNo, 0, O::kRemove},
    {2, M::kEyeScore, C::kLess, kNo, 1.5, O::kRemove},
    {3, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {3, M::kProfile, C::kEqual, kNo, 0, O::kRemove},
    {3, M::kExpectGap, C::kGreater, M::kFace30, 1 / 8.0, O::kRemove},
    {4, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {4, M::kFaceScore, C::kLess, kNo, 115, O::kRemove},
    {4, M::kEyeScore, C::kLess, kNo, 1.6, O::kRemove},
    {5, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {5, M::kScoreTimesEyeScore, C::kLess, kNo, 150, O::kRemove},
    {6, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {6, M::kEyeScore, C::kLess, kNo, 1.79, O::kRemove},
    {7, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {7, M::kScoreTimesFaceScale, C::kLess, kNo, 8, O::kRemove},
    {8, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {8, M::kScaleOverFace, C::kLessEqual, kNo, 3.405, O::kRemove},
    {9, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {9, M::kScoreTimesFaceScale, C::kLess, kNo, 50, O::kRemove},
    {9, M::kScoreTimesEyeScore, C::kLess, kNo, 600, O::kRemove},
    {9, M::kEyeScale, C::kGreaterEqual, kNo, 1.0, O::kRemove},
    {9, M::kExpectGap, C::kGreater, M::kFace30, 1 / 13.0, O::kRemove},
    {10, M::kDetected, C::kEqual, kNo, 1, O::kRemove},
    {10, M::kScoreTimesFaceScale, C::kLess, kNo, 50, O::kRemove},
    {10, M::kScoreTimesEyeScore, C::kLess, kNo, 600, O::kRemove},
    {10, M::kEyeScale, C::kGreaterEqual, kNo, 1.0, O::kRemove},
    {10, M::kEyeScore, C::kLess, kNo, 2.0, O::kRemove},
    // Reject patterns.
    {11, M::kProfile, C::kEqual, kNo, 0, O::kRemove},
    {11, M::kFaceScore, C::kGreater, kNo, 300, O::kRemove},
    {11, M::kEyeScore, C::kLess, kNo, 3.1, O::kRemove},
    {11, M::kValueA, C::kLess, kNo, 4.0, O::kRemove},
    {11, M::kValueB, C::kLess, kNo, 2.6, O::kRemove},
    {11, M::kExpectGap, C::kGreater, M::kFace30, 1 / 9.5, O::kRemove},
    {12, M::kProfile, C::kEqual, kNo, 0, O::kRemove},
    {12, M::kFaceScore, C::kGreater, kNo, 1000, O::kRemove},
    {12, M::kEyeScore, C::kLess, kNo, 2.0, O::kRemove},
    {12, M::kValueA, C::kLess, kNo, -2.0, O::kRemove},
    {12, M::kValueB, C::kLess, kNo, 4.1, O::kRemove},
    {12, M::kExpectGap, C::kGreater, M::kFace30, 1 / 13.1, O::kRemove},
    {13, M::kProfile, C::kNotEqual, kNo, 0, O::kRemove},
    {13, M::kFaceScore, C::kGreater, kNo, 600, O::kRemove},
    {13, M::kEyeScore, C::kLess, kNo, 2.2, O::kRemove},
    {13, M::kValueA, C::kLess, kNo, 2.8, O::kRemove},
    {13, M::kValueB, C::kLess, kNo, 3.2, O::kRemove},
    {13, M::kExpectGap, C::kGreater, M::kFace30, 1 / 9.6, O::kRemove},
};

constexpr PeakRuleRow kVeto[] = {
    {1, M::kFaceScore, C::kGreater, kNo, 1000, O::kVeto},
    {1, M::kExpectGap0, C::kGreater, M::kExpectDistance, 0.22, O::kVeto},
    {1, M::kEyeScore0, C::kLess, kNo, 1.6, O::kVeto},
    {1, M::kValueA0, C::kLess, kNo, -0.5, O::kVeto},
    {1, M::kValueB0, C::kLess, kNo, 4.3, O::kVeto},
    {1, M::kFaceOverScale0, C::kGreater, kNo, 0.325, O::kVeto},
    {1, M::kAbsSinT, C::kGreater, kNo, 0.169, O::kVeto},
    {2, M::kFaceScore, C::kGreater, kNo, 1000, O::kVeto},
    {2, M::kExpectGap1, C::kGreater, M::kExpectDistance, 0.22, O::kVeto},
    {2, M::kEyeScore1, C::kLess, kNo, 1.6, O::kVeto},
    {2, M::kValueA1, C::kLess, kNo, -0.5, O::kVeto},
    {2, M::kValueB1, C::kLess, kNo, 4.3, O::kVeto},
    {2, M::kFaceOverScale1, C::kGreater, kNo, 0.325, O::kVeto},
    {2, M::kAbsSinT, C::kGreater, kNo, 0.169, O::kVeto},
};

}  // namespace

// The result can be kept by address, for example through SetPeakRuleTable, because the table and
// the arrays behind it live as long as the program. LearnedPeakRuleTable reads this table while
// building its own, and the function-local static makes that work whatever the order in which
// source files are initialised.
const PeakRuleTable& HandSetPeakRuleTable() {
    static const PeakRuleTable table{kTwoEye, kOneEye, kVeto};
    return table;
}

}  // namespace irisweep
