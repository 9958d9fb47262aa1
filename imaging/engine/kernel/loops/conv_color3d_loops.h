// Pixel loops of the 3D lookup-table family. Every loop converts width x height pixels of three
// samples into pixels of three or four samples, rows in memory order, pixels left to right.
// Source rows are RowBytes(width, 3, inDepth) apart and destination rows RowBytes(width,
// outChannels, outDepth), both with the input's row alignment. Each pixel's samples are read
// before its outputs are written, and no output is written ahead of the pixel being read, so a
// loop may run in place whenever the output pixel is no wider than the input pixel.
//
// The plain loops define the results; the AVX2 loops give the same bytes (their sums wrap as
// the plain loops' 32-bit sums do) and are chosen only when HasKernelAVX2() answers 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConvColor3DLoopArgs {
    const void* src;
    void* dst;
    std::uint32_t width;
    std::uint32_t height;
    int inDepth;     // 8..16
    int outDepth;    // 8..12
    int alignBytes;  // the input type's row alignment, for both images
    // Pixel sample (0..2) whose code indexes tables n = 0..2.
    int pick[3];
    const void* cellCoefs;       // int16 (8-bit input) or int32 (deeper input)
    const void* axisIndex[3];    // int32 offsets (8-bit input) or int8 cell numbers
    std::int32_t axisStride[3];  // deeper input: elements per cell step of tables 0..2
    const std::int16_t* axisFrac[3];
};

using ConvColor3DLoop = int (*)(const ConvColor3DLoopArgs& args);

// Row stride in bytes, as CalcRowBytes computes it, without int overflow.
std::size_t ConvColor3DRowBytes(std::uint32_t width, int channels, int bits, int alignBytes);

// Three-channel output.
int ConvColor3DLoop8To8(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To16(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To8(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To16(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To8_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To16_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To8_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To16_AVX2(const ConvColor3DLoopArgs& args);

// Four-channel output.
int ConvColor3DLoop8To8Ch4(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To16Ch4(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To8Ch4(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To16Ch4(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To8Ch4_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop8To16Ch4_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To8Ch4_AVX2(const ConvColor3DLoopArgs& args);
int ConvColor3DLoop16To16Ch4_AVX2(const ConvColor3DLoopArgs& args);
