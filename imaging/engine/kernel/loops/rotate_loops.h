// The pixel loops behind ExecuteRotate, defined on memory rows: S(x, r) is the source pixel in
// column x of memory row r and D(x, r) the destination pixel.
//   Copy    S(x, r)              W x H   returns at once when src equals dst
//   Code1   S(W-1-r, x)          H x W
//   Code2   S(W-1-x, H-1-r)      W x H
//   Code3   S(r, H-1-x)          H x W
//   Code4   S(W-1-x, r)          W x H
//   Code5   S(W-1-r, H-1-x)      H x W
//   Code6   S(x, H-1-r)          W x H
//   Code7   S(r, x)              H x W
// The loops that make source columns into destination rows work through the source in bands of
// 64 rows. Every loop writes each destination pixel once, zeroes each destination row's padding
// and writes nothing beyond the destination rows. Arguments: source, destination, source width
// and height, channel count (1..4), row alignment in bytes; all return 0.
#pragma once

using RotateLoop = int (*)(const void* src, void* dst, int width, int height, int channels,
                           int alignBytes);

int RotateCopy8(const void*, void*, int, int, int, int);
int Rotate8_Code1(const void*, void*, int, int, int, int);
int Rotate8_Code2(const void*, void*, int, int, int, int);
int Rotate8_Code3(const void*, void*, int, int, int, int);
int Rotate8_Code4(const void*, void*, int, int, int, int);
int Rotate8_Code5(const void*, void*, int, int, int, int);
int Rotate8_Code6(const void*, void*, int, int, int, int);
int Rotate8_Code7(const void*, void*, int, int, int, int);
int RotateCopy16(const void*, void*, int, int, int, int);
int Rotate16_Code1(const void*, void*, int, int, int, int);
int Rotate16_Code2(const void*, void*, int, int, int, int);
int Rotate16_Code3(const void*, void*, int, int, int, int);
int Rotate16_Code4(const void*, void*, int, int, int, int);
int Rotate16_Code5(const void*, void*, int, int, int, int);
int Rotate16_Code6(const void*, void*, int, int, int, int);
int Rotate16_Code7(const void*, void*, int, int, int, int);

// The half turn in blocks with a prefetch hint ahead of the backward read: the same bytes as
// the plain half turn.
int Rotate8_Code2_SSE(const void*, void*, int, int, int, int);
int Rotate16_Code2_SSE(const void*, void*, int, int, int, int);

// AVX2 twins of the half turn and of the loops that make source columns into destination rows:
// the same bytes as the plain loops, with rows reversed 16 pixels at a time and columns moved in
// square blocks transposed in registers. Only when HasKernelAVX2() answers 1.
int Rotate8_Code1_AVX2(const void*, void*, int, int, int, int);
int Rotate8_Code2_AVX2(const void*, void*, int, int, int, int);
int Rotate8_Code3_AVX2(const void*, void*, int, int, int, int);
int Rotate8_Code5_AVX2(const void*, void*, int, int, int, int);
int Rotate8_Code7_AVX2(const void*, void*, int, int, int, int);
int Rotate16_Code1_AVX2(const void*, void*, int, int, int, int);
int Rotate16_Code2_AVX2(const void*, void*, int, int, int, int);
int Rotate16_Code3_AVX2(const void*, void*, int, int, int, int);
int Rotate16_Code5_AVX2(const void*, void*, int, int, int, int);
int Rotate16_Code7_AVX2(const void*, void*, int, int, int, int);
