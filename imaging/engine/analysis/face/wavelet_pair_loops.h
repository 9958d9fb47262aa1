// One feature of the wavelet pair cascade (wavelet_cascade.h) as constants of the code image and
// quarter turn, shared by the plain run over a candidate list (wavelet_cascade.cpp) and its AVX2
// twin (wavelet_pair_avx2.cpp), which takes eight windows at a time and gives the same scores,
// kept windows and order.
#pragma once

#include <cstdint>

#include "face/face_images.h"

namespace qoro {

// Where one point of a feature reads for the window (x, y): its code at origin + (x >> shift) x
// acrossX + (y >> shift) x acrossY, its partner's `partner` bytes further, missing (code 0) on
// the window rows where y >> shift is lastWindowRow.
struct WaveletPointReach {
    int shift;
    const std::uint8_t* origin;
    int acrossX, acrossY, partner, lastWindowRow;
};

// Adds the table entry of the two points' classes (pairMap of partner x 8 + code; the entry at
// 16 x class A + class B) to the windows from the first on, eight at a time, keeping those whose
// score reaches the threshold; stops before the last (count mod 8) windows, which the caller
// takes window by window. For the processors that run the kernel's AVX2 loops.
CandidateRun ApplyWaveletFeature_AVX2(const WaveletPointReach& a, const WaveletPointReach& b,
                                      const std::uint8_t* pairMap, const std::int16_t* table,
                                      int threshold, FaceCandidateList* candidates);

}  // namespace qoro
