// The printer variants the adjustment tool serves: the printer kind of the connected printer,
// with numbers of their own for the paper widths of the two-width models. Every dialog chooses
// its files, times and items by the variant.
#pragma once

#include <string>

namespace tunebench {

using PrinterVariant = int;

struct VariantInfo {
    PrinterVariant variant;
    int kind;
    const char* paper;        // the answer of the paper question, or null
    const char* model;        // model name of the status bar
    const char* pictureLine;  // the line drawn on the picture, with the printer ID (%d)
};

// The table row of a variant, or null for a variant the tool does not serve.
const VariantInfo* FindVariant(PrinterVariant variant);

// Kinds 2, 4, 6, 9, 10 and 11 are served; the others are shown as no printer.
bool IsServedKind(int kind);
// The two-width models ask which paper is loaded (kinds 2, 4, 6 and 11).
bool AsksPaperSize(int kind);
// The variant of a printer of this kind after the paper question answered with result (1: the
// first button; anything else, a closed box included: the second).
PrinterVariant VariantFor(int kind, int paperResult);

// Groups of variants that share a rule.
bool IsLargeFormat(PrinterVariant v);             // 4, 9, 14: longer waits, their own animation
bool HasTwoPrintModes(PrinterVariant v);          // 2, 12: high speed and high quality
bool HasHeadNormalStep(PrinterVariant v);         // 6, 10, 11, 13, 18
bool HasTwoResistances(PrinterVariant v);         // 10, 11, 18: old and new head resistance
bool SavesAllItems(PrinterVariant v);             // 6, 10, 11, 13, 18
bool UsesRibbonThresholdRbnad(PrinterVariant v);  // 2, 12

// The number n of the default test image "tstprintD<n>.bmp".
int TestImageNumber(PrinterVariant v);

}  // namespace tunebench
