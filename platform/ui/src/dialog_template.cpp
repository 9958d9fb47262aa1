#include "qel/ui/dialog_template.h"

#include <cstdint>

namespace qel::ui {

namespace {

// a * b / c rounded half away from zero, in 64 bits.
int mulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    const int64_t p = int64_t(a) * b;
    const int64_t half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

}  // namespace

int dialogUnitsToPixelsX(int du, DialogBaseUnits base) {
    return mulDiv(du, base.cx, 4);
}

int dialogUnitsToPixelsY(int du, DialogBaseUnits base) {
    return mulDiv(du, base.cy, 8);
}

Rect dialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits base) {
    const int left = dialogUnitsToPixelsX(x, base);
    const int top = dialogUnitsToPixelsY(y, base);
    // Edges are converted, not sizes, so that neighbouring controls stay neighbours.
    return {left, top, dialogUnitsToPixelsX(x + cx, base), dialogUnitsToPixelsY(y + cy, base)};
}

}  // namespace qel::ui
