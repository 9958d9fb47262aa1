// The resize kernel table: the kernel's value at distance k / 4096 from the sample position for
// k = 0..16383, so distances 0 up to (not including) 4. Entries from 8192 on are 0 for the two
// builders here; the kernel is symmetric, so only distances are stored.
#pragma once

constexpr int kResizeTableEntries = 16384;
constexpr int kResizeTableUnit = 4096;

struct ResizeKernelTable {
    float value[kResizeTableEntries];
};
static_assert(sizeof(ResizeKernelTable) == 65536);

// Cubic convolution with parameter a. 0, or 103 when table is null.
int CreateCubicTable(float a, ResizeKernelTable* table);
// (1 - a) x cubic B-spline + a x cubic convolution with parameter -0.5 (a = 0 smooths, a = 1 is
// the Catmull-Rom interpolator). 0, or 103 when table is null.
int CreateBsplineTable(float a, ResizeKernelTable* table);
