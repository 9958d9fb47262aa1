// Colour converters between Image_RGB layouts and Image_YCC strips.
//
// Six families (PixMap, DIB and RGB pixels, in each direction), each in two variants: a
// computing one with 16.16 fixed-point coefficients taken from the strip, and a table one for
// the BT.601 coefficients 0.299, 0.587, 0.114, chosen by the factories once the module's tables
// are made. Chroma siting follows the strip's positioning: 1 centred, 2 co-sited.
#pragma once

#include <cstdint>

#include "zopfmt/image_model.h"

namespace zopfmt {

// The module's lookup tables, shared by every converter and only read after makeTables.
class Exif_MakeTable {
  public:
    // Fills every table the first time; any later call, from any thread, finds them made.
    static void makeTables();
    static bool made();

    // Entries of the tables as the converters use them.
    static uint8_t redTable(int y, int cr);   // clamp(Y + 1.402 (Cr - 128) + 0.5)
    static uint8_t blueTable(int y, int cb);  // clamp(Y + 1.772 (Cb - 128) + 0.5)
    static uint16_t greenOffset(int cr, int cb);
    static uint8_t clampRows(int row, int y);  // clamp(135 - row + Y)
    static uint16_t lumaRed(int v);
    static uint16_t lumaGreen(int v);
    static uint16_t lumaBlue(int v);
    static uint8_t CbTable(int difference);  // difference B - Y, -255 to 255
    static uint8_t CrTable(int difference);  // difference R - Y, -255 to 255
};

// True when the table variant serves these coefficients: the tables are made and the three
// coefficients equal 299/1000, 587/1000, 114/1000 as rationals.
bool tablesAvailable(const Image_Rational* coefficients);

}  // namespace zopfmt
