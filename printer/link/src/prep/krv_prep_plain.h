// The plain forms of the preparation kernels: one straightforward loop per step, written as the
// steps read. The kernels of krv_prep.h must give byte for byte what these give; the tests and
// the benchmark compare the two. Not part of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prep/krv_prep.h"

namespace qel::krv::prep::plain {

int GetColorAdjImage(const ColorAdjustParams* param, uint8_t* image, int mode);
// Every pixel, row by row, through Change3D (improvement false) or ImprovementChange3D.
void ConvertImage3D(const uint8_t* table, uint8_t* image, size_t pixels, bool improvement);
int SmearControl(uint8_t* image, int width, int height, int printMode, int printerKind,
                 const uint8_t* tone);
int SmearControlNew(const uint8_t* image, int width, int height, int printMode, int printerKind,
                    const uint8_t* tone, uint8_t* planes, int total);
int SmearControlFast(const uint8_t* image, int width, int height, int printMode, int printerKind,
                     const uint8_t* tone, uint8_t* planes, int total, int16_t caSharpness);
// Interleaved R, G, B pixels into the planes blue, green, red of pixels bytes each.
void SplitPlanes(const uint8_t* image, size_t pixels, uint8_t* planes);

}  // namespace qel::krv::prep::plain
