/*
 * Tells the printer variants apart. A kind is what the printer is, while a variant also fixes the
 * paper, so VariantFor turns a kind and the paper answer into the number that the table and the
 * predicates take.
 */
#include "tunebench/variant.h"

#include <array>

namespace tunebench {

namespace {

// The second number is the kind: variants 11 and 18 are both kind 11. The paper text is null for 9
// and 10, the served kinds without a paper question.
constexpr std::array<VariantInfo, 10> kVariants{{
    {2, 2, "6\"x4\"", "QEL-BrioK", "  QEL-BrioK [ ID:%d ]   "},
    {12, 2, "5\"x3.5\"", "QEL-BrioL", "  QEL-BrioL [ ID:%d ]   "},
    {4, 4, "8\"x10\"", "QEL-Ebro(10\")", " QEL-Ebro(10\")[ ID:%d ] "},
    {14, 4, "8\"x12\"", "QEL-Ebro(12\")", " QEL-Ebro(12\")[ ID:%d ] "},
    {6, 6, "6\"x4\"", "QEL-CorvoK", "  QEL-CorvoK [ ID:%d ]   "},
    {13, 6, "5\"x3.5\"", "QEL-CorvoL", "  QEL-CorvoL [ ID:%d ]   "},
    {9, 9, nullptr, "QEL-EbroA(A4)", " QEL-EbroA(A4)[ ID:%d ] "},
    {10, 10, nullptr, "KRV-Gala", "  KRV-Gala  [ ID:%d ]   "},
    {11, 11, "6\"x4\"", "QEL-DuneK", "  QEL-DuneK [ ID:%d ]   "},
    {18, 11, "5\"x3.5\"", "QEL-DuneL", "  QEL-DuneL [ ID:%d ]   "},
}};

template <size_t N>
bool oneOf(int v, const int (&set)[N]) {
    for (int s : set)
        if (s == v) return true;
    return false;
}

}  // namespace

// The result points into the static table and stays valid; an unlisted number such as 5 gives
// null.
const VariantInfo* FindVariant(PrinterVariant variant) {
    for (const auto& v : kVariants)
        if (v.variant == variant) return &v;
    return nullptr;
}

bool IsServedKind(int kind) {
    return oneOf(kind, {2, 4, 6, 9, 10, 11});
}

bool AsksPaperSize(int kind) {
    return oneOf(kind, {2, 4, 6, 11});
}

// Answer 1 keeps the kind except for 4, which becomes 14. Other answers, a closed question
// included, take the second paper: (11, 2) gives 18, (4, 2) stays 4.
PrinterVariant VariantFor(int kind, int paperResult) {
    if (!AsksPaperSize(kind)) return kind;
    if (paperResult == 1) return kind == 4 ? 14 : kind;
    switch (kind) {
        case 2:
            return 12;
        case 6:
            return 13;
        case 11:
            return 18;
        default:
            return kind;
    }
}

bool IsLargeFormat(PrinterVariant v) {
    return oneOf(v, {4, 9, 14});
}
bool HasTwoPrintModes(PrinterVariant v) {
    return oneOf(v, {2, 12});
}
bool HasHeadNormalStep(PrinterVariant v) {
    return oneOf(v, {6, 10, 11, 13, 18});
}
bool HasTwoResistances(PrinterVariant v) {
    return oneOf(v, {10, 11, 18});
}
bool SavesAllItems(PrinterVariant v) {
    return oneOf(v, {6, 10, 11, 13, 18});
}
bool UsesRibbonThresholdRbnad(PrinterVariant v) {
    return oneOf(v, {2, 12});
}

// Variants 2, 6, 10 and 11 share image 2, as does an unknown number.
int TestImageNumber(PrinterVariant v) {
    if (oneOf(v, {12, 13, 18})) return 1;
    if (v == 4) return 3;
    if (v == 14) return 4;
    if (v == 9) return 5;
    return 2;
}

}  // namespace tunebench
