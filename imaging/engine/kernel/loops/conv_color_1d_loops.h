// The loops of the 1D colour conversion: for every pixel of three samples, out[k] =
// curves[k][in[k]]. Samples are bytes at depth 8 and 16-bit words at 9..16 bits; rows go in
// memory order, source rows ConvRowBytes(width, 3, inBits, alignBytes) apart and destination rows
// ConvRowBytes(width, 3, outBits, alignBytes). A deep sample above 2^inBits - 1 is looked up as
// 2^inBits - 1. A byte output stores the entry's low eight bits. Each sample is read before its
// pixel is written, so the destination may be the source when both sample widths agree.
// Every loop returns 0.
#pragma once

#include <cstdint>

using ConvColor1DLoop = int (*)(const void* src, void* dst, std::uint32_t width,
                                std::uint32_t height, int inBits, int alignBytes,
                                const std::uint16_t* const curves[3]);

int ConvColor1DLoop8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                        int inBits, int alignBytes, const std::uint16_t* const curves[3]);
int ConvColor1DLoop8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]);
int ConvColor1DLoop16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]);
int ConvColor1DLoop16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int inBits, int alignBytes, const std::uint16_t* const curves[3]);
