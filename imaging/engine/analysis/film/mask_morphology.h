// Mask morphology and connected-component labelling on small signed 16-bit planes (masks of
// 0/255 or label planes of 0 = background, 1..n = labels), the tools of the film colour-region
// search. Three labellings share one equivalence resolver; five erosions and dilations work in
// place through a caller-supplied work plane of the same size.
//
// The labellings scan row by row and look every neighbour's label up once in the equivalence
// table (no walk along it); joins point the greater entry at the smaller one, and the resolver
// makes every entry name its root before renumbering the roots 1..n in the order they were
// handed out. The table has w x h / 2 entries (at most 32,767, the reach of a 16-bit label);
// when the next label reaches its size the labelling stops with 256. No state between calls.
#pragma once

#include <cstdint>

namespace qoro {

inline constexpr int kMaskLabelsExhausted = 256;
inline constexpr int kMaskOutOfMemory = 17;

// 4-connected labelling in place: the outermost row and column on every side are cleared
// first and never labelled. Returns 0, 17 or 256; *count gets the number of labels.
int MaskLabel4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t* count);

// The same with 8-connectivity.
int MaskLabel8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t* count);

// 4-connected labelling in which the outer frame counts as set. With frameLabel set the frame
// and every set sample 4-connected to it carry label 1 (counted); with it clear they end as 0
// and the other components are numbered from 1.
int MaskLabelFramed(std::int16_t* plane, std::int32_t w, std::int32_t h, bool frameLabel,
                    std::int32_t* count);

// Resolves the equivalence table (entries 0..*count, entry[i] <= i) and renumbers the plane's
// set samples 1..n; *count becomes n.
void MaskResolveLabels(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* table,
                       std::int32_t* count);

// Erosions: every set interior sample becomes the bitwise AND of its 4 (or 8) neighbours, the
// sample itself not included; zero samples and the outer frame stay. The neighbours on the
// outer frame count as 0, for MaskErode4Framed as 255.
void MaskErode4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work);
void MaskErode4Framed(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work);
void MaskErode8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work);

// Dilations: every zero interior sample becomes the bitwise OR of its 4 (or 8) neighbours.
void MaskDilate4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work);
void MaskDilate8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work);

// Size of the equivalence table of a w x h plane (w x h / 2, at most 32,767 entries).
std::int32_t MaskLabelTableSize(std::int32_t w, std::int32_t h);

}  // namespace qoro
