// The rule table learnt from rendered pictures: the rows are written by
// qel-train-detectors --model peak-rules into peak-rules-table.inc (see redeye/models/data/
// REPORT.md, "peak-rules", for the run and its rates).
#include "detection/iFcomPeakRules.h"

namespace irisweep {
namespace {

using M = PeakMeasure;
using C = PeakCompare;
using O = PeakOutcome;
constexpr M kNo = M::kNone;

#include "detection/peak_rules_learned.inc"

}  // namespace

const PeakRuleTable& LearnedPeakRuleTable() {
    static const PeakRuleTable table{kLearnedTwoEye, kLearnedOneEye, DefaultPeakRuleTable().veto};
    return table;
}

}  // namespace irisweep
