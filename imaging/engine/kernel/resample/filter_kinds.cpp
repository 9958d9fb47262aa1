/*
 * Looks up the tap count and kernel stretch of a filter kind in one constant table, and passes
 * kernel-table and weight requests on to the shared resize routines. Each request has a single and
 * a double precision form, picked by the argument types, so a caller should stay in one precision
 * from stretch to weights.
 */
#include "kernel/resample/filter_kinds.h"

#include "kernel/loops/resize_passes.h"

namespace irisweep {

namespace {

struct FilterKind {
    std::uint16_t taps;
    float stretch;
    double stretchDouble;
};

// Kinds 1..15; kind 7 sets its own stretch inside the strong reduction, the box kinds have none.
constexpr FilterKind kFilterKinds[15] = {
    {4, 1.0f, 1.0},
    {5, static_cast<float>(1 / 0.844), 1 / 0.844},
    {6, static_cast<float>(1 / 0.7095), 1 / 0.7095},
    {7, static_cast<float>(1 / 0.5965), 1 / 0.5965},
    {8, 2.0f, 2.0},
    {16, 4.0f, 4.0},
    {8, 0.0f, 0.0},
    {1, 0.0f, 0.0},
    {2, 0.0f, 0.0},
    {3, 0.0f, 0.0},
    {4, 0.0f, 0.0},
    {5, 0.0f, 0.0},
    {6, 0.0f, 0.0},
    {7, 0.0f, 0.0},
    {8, 0.0f, 0.0},
};

const FilterKind* FindKind(std::int32_t kind) {
    return kind >= 1 && kind <= 15 ? &kFilterKinds[kind - 1] : nullptr;
}

}  // namespace

std::uint16_t GetFilterTaps(std::int32_t kind) {
    const FilterKind* k = FindKind(kind);
    return k ? k->taps : 0;
}

float GetFilterKernelScale(std::int32_t kind) {
    const FilterKind* k = FindKind(kind);
    return k ? k->stretch : 0.0f;
}

double GetFilterKernelScaleDouble(std::int32_t kind) {
    const FilterKind* k = FindKind(kind);
    return k ? k->stretchDouble : 0.0;
}

// The casts force rounding to float even where the platform evaluates float expressions with more
// precision. For a = -0.5 the arguments are 1.5, 2.5, -0.5 and -1.
std::uint32_t MakeCubicKernelTable(float a, CubicKernelTable* table) {
    FillCubicTable(static_cast<float>(a + 2.0f), static_cast<float>(a + 3.0f), a,
                   static_cast<float>(2.0f * a), table);
    return 0;
}

std::uint32_t MakeCubicKernelTable(double a, CubicKernelTableDouble* table) {
    FillCubicTable(a + 2, a + 3, a, 2 * a, table);
    return 0;
}

void MakeResampleWeights(std::int32_t n, std::uint16_t taps, double scale,
                         const CubicKernelTable* kernelTable, float stretch, std::int16_t* weights,
                         std::int16_t* index) {
    if (n < 1) return;
    MakeResizeWeights(n, taps, scale, kernelTable, stretch, weights, index);
}

void MakeResampleWeights(std::int32_t n, std::uint16_t taps, double scale,
                         const CubicKernelTableDouble* kernelTable, double stretch,
                         std::int16_t* weights, std::int16_t* index) {
    if (n < 1) return;
    MakeResizeWeights(n, taps, scale, kernelTable, stretch, weights, index);
}

}  // namespace irisweep
