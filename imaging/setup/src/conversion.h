// The print colour conversion: the 3D table lookup, the density table, the combined table and
// the passes over a picture's content rectangle.
#pragma once

#include <cstdint>

#include "pixels.h"

namespace presetta {

// Trilinear lookup in a 32-point table (grid inputs 0, 15, 23, ..., 255), weights in eighths.
void LookupLut32(uint8_t r, uint8_t g, uint8_t b, const uint8_t* table, uint8_t out[3]);

// density_table from density_index: through the 1D table when the colour-conversion mode asks
// for it (BuildDensityTable), or the density curves alone (BuildDensityCurveTable).
void BuildDensityTable();
void BuildDensityCurveTable();
// The combined table from the set-up state.
void BuildCombinedLut();
// Neutral analysis results, the manual curves, the density table and the combined table.
void RebuildConversionTables();

// The pass of the set-up run over the content rectangle (0).
int ConvertWithCombinedLut(uint8_t* bits, int width, int layout, const Rect& content);

// The stand-alone passes (3 bytes a pixel).
void ApplyPrinterLut(uint8_t* bits, int width, int height, int layout);
void ApplyDensityTable(uint8_t* bits, int width, int height, int layout, int s1, int s2, int s3);
void ApplyColorBalance(uint8_t* bits, int width, int height, int layout, int s1, int s2, int s3);

// A density step held to -7..7.
int HoldStep(int step);

}  // namespace presetta
