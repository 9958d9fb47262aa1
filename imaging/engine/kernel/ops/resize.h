// The resize family: scales a crop of an image with 1, 3 or 4 channels of 8-bit or 9..16-bit
// samples to an output size with a separable filter, over the whole image (frame) or one source
// row at a time (band). Fit scales below 0.33 go to the strong reduction (box average to twice
// the output size, then a fixed 8-tap halving).
//
// Crops are in picture coordinates (origin at the top-left corner of the visible picture,
// whatever the row order); the output has the source's type word and rows CalcRowBytes(dstW)
// apart, in the same row order. Source and output are different buffers. Results are
// KernelErrorCode values; on failure the output may be partly written and nothing stays
// allocated.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"
#include "kernel/ops/resize_table.h"

// The fit of a crop to the output: one scale for both axes, max(dstW / cropW, dstH / cropH),
// and the centred source window in buffer coordinates (the y origin mirrored for bottom-up
// rows). 0, or 102 when srcW, cropW or cropH is 0.
int CalcResizeFit(int srcW, int srcH, int cropX, int cropY, int cropW, int cropH, int dstW,
                  int dstH, int rowOrder, int* winX, int* winY, int* winW, int* winH,
                  double* scale);

// Filter width for a fit scale: the scale is compared in single precision with the band limits
// 0.917, 0.771, 0.648 and 0.545, giving 4 to 8 taps and the kernel stretch that goes with them.
void ChooseResizeTaps(double scale, int* taps, float* stretch);

// 0, 106 (channels), 107 (depth above 16), 108 (layout against channels), 109 (variant), or the
// decoder's 129..134.
int CheckResizeType(QoroImageType type);
// 0, 111 (source below taps), 112 (output below taps or above 32767), 113 (crop below taps, above
// the source or above 32767), 114 (crop origin negative or crop beyond the source).
int CheckResizeSize(int srcW, int srcH, int dstW, int dstH, int cropX, int cropY, int cropW,
                    int cropH, int taps);

// Cubic convolution with a = -0.75.
int ExecuteResize(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                  QoroImageType type, int cropX, int cropY, int cropW, int cropH);
int ExecuteResizeCubic(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                       int cropX, int cropY, int cropW, int cropH, float a, QoroImageType type);
// With the caller's kernel table, stretch and tap count (no strong reduction on this road).
int ExecuteResizeTable(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                       QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                       const ResizeKernelTable* table, float stretch, int taps);
// The same from a double-precision table and stretch: the weights come from double values.
int ExecuteResizeTableDouble(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                             QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                             const ResizeKernelTableDouble* table, double stretch, int taps);

// The strong reduction of a whole image (fit scale below 0.5; 110 otherwise), from a single- or
// a double-precision table.
int ExecuteResizeReduce(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                        QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                        const ResizeKernelTable* table);
int ExecuteResizeReduceDouble(const void* src, int srcW, int srcH, void* dst, int dstW, int dstH,
                              QoroImageType type, int cropX, int cropY, int cropW, int cropH,
                              const ResizeKernelTableDouble* table);

// Band resize state, owned by the kernel; callers hold its address.
struct ResizeBandState {
    std::int32_t srcW, srcH;
    std::int32_t dstW, dstH;
    std::int32_t winX, winY;
    std::int32_t cropW, cropH;
    QoroImageType type;
    std::int32_t taps;
    double scale;
    float stretch;
    std::int16_t* weights;
    std::int16_t* index;
    void* ring;
    std::int32_t rowsIn;      // source rows received; the next one is row rowsIn in memory order
    std::int32_t slot;        // ring row written next
    std::int32_t lastLoaded;  // source (or intermediate) row last placed in the ring
    std::int32_t lastCentre;  // reference row of the last output row emitted
    std::int32_t nextOut;     // output rows emitted so far
    std::int16_t* boxX;       // strong reduction only
    std::int16_t* boxY;
    void* accumulator;
    void* reductionRow;
    std::int32_t rowsAdded;
    std::int32_t midRowsDone;
    // The reduction's box sums go through per-column sums of the source rows (the fast form,
    // chosen once at creation so that one band never mixes the two).
    bool columnSums;
};

// Create with the cubic kernel (a = -0.75). On success *state holds the state and *maxRowsOut
// the most output rows that one ExecuteResizeBand call writes.
int CreateResizeBand(int srcW, int srcH, int dstW, int dstH, QoroImageType type, int cropX,
                     int cropY, int cropW, int cropH, ResizeBandState** state, int* maxRowsOut);
int CreateResizeBandTable(int srcW, int srcH, int dstW, int dstH, QoroImageType type, int cropX,
                          int cropY, int cropW, int cropH, const ResizeKernelTable* table,
                          float stretch, int taps, ResizeBandState** state, int* maxRowsOut);
int BuildResizeBand(int srcW, int srcH, int dstW, int dstH, int cropX, int cropY, int cropW,
                    int cropH, QoroImageType type, const ResizeKernelTable* table, float stretch,
                    int taps, ResizeBandState** state, int* maxRowsOut);
// Takes the next source row (every row of the buffer, in memory order, from row 0) and writes the
// output rows it completes one after another into dstRows; *rowsOut is their number.
int ExecuteResizeBand(const void* srcRow, void* dstRows, int* rowsOut, ResizeBandState* state);
// Frees the state and sets *state to null; 101 when state is null, 0 when *state already is.
int DeleteResizeBand(ResizeBandState** state);
