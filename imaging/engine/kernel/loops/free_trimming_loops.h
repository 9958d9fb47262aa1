// The pixel loops of free trimming. Each visits the destination in memory order and maps pixel
// (m, k) (offsets from the destination centre pixel, k counted upwards) into the source:
//   X = centreX + s (m cos A - k sin A),  Y = yc - s (m sin A + k cos A)
// in double precision with truncation (scaled loops) or in 10-bit fixed point with floor (loops
// at scale 1, no floating point per pixel), then filters the 4 x 4 (bicubic, a = -0.75, 128
// phases) or 2 x 2 (bilinear, 1024 phases) neighbourhood with edge samples repeated, or writes
// the background. Arguments as the operation passes them: src, srcWidth, srcHeight, dst,
// dstWidth, dstHeight, centreX, centreY, loop angle e (0..3599), background, row-order field,
// channels, [depth for 16-bit loops,] source and destination padding in bytes, [scale]. All
// return 0; the operation has checked every argument.
#pragma once

#include <cstdint>

int FreeTrimBicubic8(const std::uint8_t*, int, int, std::uint8_t*, int, int, int, int,
                     std::uint16_t, const std::uint16_t*, int, int, int, int);
int FreeTrimBilinear8(const std::uint8_t*, int, int, std::uint8_t*, int, int, int, int,
                      std::uint16_t, const std::uint16_t*, int, int, int, int);
int FreeTrimBicubicScaled8(const std::uint8_t*, int, int, std::uint8_t*, int, int, int, int,
                           std::uint16_t, const std::uint16_t*, int, int, int, int, double);
int FreeTrimBilinearScaled8(const std::uint8_t*, int, int, std::uint8_t*, int, int, int, int,
                            std::uint16_t, const std::uint16_t*, int, int, int, int, double);
int FreeTrimBicubic16(const std::uint16_t*, int, int, std::uint16_t*, int, int, int, int,
                      std::uint16_t, const std::uint16_t*, int, int, int, int, int);
int FreeTrimBilinear16(const std::uint16_t*, int, int, std::uint16_t*, int, int, int, int,
                       std::uint16_t, const std::uint16_t*, int, int, int, int, int);
int FreeTrimBicubicScaled16(const std::uint16_t*, int, int, std::uint16_t*, int, int, int, int,
                            std::uint16_t, const std::uint16_t*, int, int, int, int, int, double);
int FreeTrimBilinearScaled16(const std::uint16_t*, int, int, std::uint16_t*, int, int, int, int,
                             std::uint16_t, const std::uint16_t*, int, int, int, int, int, double);

// The cubic phase table (a = -0.75): weight[c][l] for phase l = 0..127 (t = l / 128), with 10
// fractional bits, truncated; not normalised.
void MakeCubicPhaseTable(std::int32_t weight[4][128]);

// Cosine and sine of a working angle in tenths of a degree: exact at the right angles.
void FreeTrimTrig(int angle, double* cosA, double* sinA);
