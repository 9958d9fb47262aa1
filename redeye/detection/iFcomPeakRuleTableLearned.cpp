// The rule table learnt from rendered and real pictures, the default: the hand-set rows of each
// cascade and of the veto, then the rows qel-redeye-pictures peak-rules wrote into
// peak-rules-table.inc (see redeye/models/data/RUNLOG.md, "peak-rules on rendered and real
// pictures", for the run and its rates).
#include <algorithm>

#include "detection/iFcomPeakRules.h"

namespace irisweep {
namespace {

using M = PeakMeasure;
using C = PeakCompare;
using O = PeakOutcome;
constexpr M kNo = M::kNone;

#include "detection/peak_rules_learned.inc"

}  // namespace

std::vector<PeakRuleRow> JoinPeakRules(std::span<const PeakRuleRow> handSet,
                                       std::span<const PeakRuleRow> learned) {
    std::vector<PeakRuleRow> rows(handSet.begin(), handSet.end());
    std::int32_t last = 0;
    for (const PeakRuleRow& r : handSet) last = std::max(last, r.rule);
    for (PeakRuleRow r : learned) {
        r.rule += last;
        rows.push_back(r);
    }
    return rows;
}

const PeakRuleTable& LearnedPeakRuleTable() {
    static const PeakRuleTable table = [] {
        const PeakRuleTable& handSet = HandSetPeakRuleTable();
        static const std::vector<PeakRuleRow> twoEye =
            JoinPeakRules(handSet.twoEye, kLearnedTwoEye);
        static const std::vector<PeakRuleRow> oneEye =
            JoinPeakRules(handSet.oneEye, kLearnedOneEye);
        static const std::vector<PeakRuleRow> veto = JoinPeakRules(handSet.veto, kLearnedVeto);
        return PeakRuleTable{twoEye, oneEye, veto};
    }();
    return table;
}

const PeakRuleTable& DefaultPeakRuleTable() {
    return LearnedPeakRuleTable();
}

}  // namespace irisweep
