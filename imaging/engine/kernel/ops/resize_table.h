// The resize kernel table: the kernel's value at distance k / 4096 from the sample position for
// k = 0..16383, so distances 0 up to (not including) 4. Entries from 8192 on are 0 for the two
// builders here; the kernel is symmetric, so only distances are stored. The resize runs on
// single-precision tables; the double-precision table serves callers whose weights must come
// from double values throughout.
#pragma once

constexpr int kResizeTableEntries = 16384;
constexpr int kResizeTableUnit = 4096;

template <typename T>
struct ResizeKernelTableOf {
    T value[kResizeTableEntries];
};
using ResizeKernelTable = ResizeKernelTableOf<float>;
using ResizeKernelTableDouble = ResizeKernelTableOf<double>;
static_assert(sizeof(ResizeKernelTable) == 65536);
static_assert(sizeof(ResizeKernelTableDouble) == 131072);

// The cubic convolution kernel from its coefficients: (a + 2) x^3 - (a + 3) x^2 + 1 below 1 and
// a t^3 - 2a t^2 + a t with t = x - 1 from 1 to 2, each value computed in double and stored as
// T. Callers that want a coefficient rounded to some precision first pass it rounded.
template <typename T>
void FillCubicTable(double aPlus2, double aPlus3, double a, double twoA,
                    ResizeKernelTableOf<T>* table);
extern template void FillCubicTable<float>(double, double, double, double, ResizeKernelTable*);
extern template void FillCubicTable<double>(double, double, double, double,
                                            ResizeKernelTableDouble*);

// Cubic convolution with parameter a. 0, or 103 when table is null.
int CreateCubicTable(float a, ResizeKernelTable* table);
int CreateCubicTableDouble(double a, ResizeKernelTableDouble* table);
// (1 - a) x cubic B-spline + a x cubic convolution with parameter -0.5 (a = 0 smooths, a = 1 is
// the Catmull-Rom interpolator). 0, or 103 when table is null.
int CreateBsplineTable(float a, ResizeKernelTable* table);
