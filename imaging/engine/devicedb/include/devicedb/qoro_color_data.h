// The colour data files of the device hubs, as the hubs hold them in memory: fixed-size,
// little-endian images read whole, whose tables the tone computation addresses directly.
//
//   "ColorData.dat"         the film hubs (negative, reversal, black-and-white), 1,296,512 bytes
//   "ColorDataExSrgbD.dat"  the Scnrref hub (cameras, reflection scans, sRGB), 836,160 bytes
//                           (473,404 bytes in the Tagforge build, 10-bit curves throughout)
//
// Every table holds the red, green and blue channel in this order. The regions named unread*
// are carried but never looked at. Curves are 10-bit values; grid and blend-table points are
// uint16 RGB triples with the first (R) axis varying slowest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qoro {

constexpr int kGridPoints = 32;   // points per axis of a colour grid
constexpr int kBlendPoints = 17;  // points per axis of the colour-blend table

// Three channel tables of a tone curve, indexed by the input value (10 or 12 bits).
using ToneCurves1024 = uint16_t[3][1024];
using ToneCurves4096 = uint16_t[3][4096];

struct ColorGridAxis {
    int32_t count;  // 32 in the installed data; the engine always uses 32 points
    uint16_t position[kGridPoints];
};
static_assert(sizeof(ColorGridAxis) == 68);

// A 32 x 32 x 32 colour grid with its three input axes.
struct ColorGridBlock {
    ColorGridAxis axis[3];
    uint16_t point[kGridPoints][kGridPoints][kGridPoints][3];
};
static_assert(sizeof(ColorGridBlock) == 196812);
static_assert(offsetof(ColorGridBlock, point) == 204);

struct ColorBlendAxis {
    uint8_t unread[4];
    uint16_t position[18];  // the first 17 are used
};
static_assert(sizeof(ColorBlendAxis) == 40);

// The 17 x 17 x 17 colour-blend table inside its 29,600-byte region.
struct ColorBlendTable {
    ColorBlendAxis axis[3];
    uint16_t point[kBlendPoints][kBlendPoints][kBlendPoints][3];
    uint8_t unread[2];
};
static_assert(sizeof(ColorBlendTable) == 29600);
static_assert(offsetof(ColorBlendTable, point) == 120);

// Gain, balance and blend factors of one data kind.
struct HubFactors {
    double k1;          // gain factor
    double k2;          // balance factor
    double blendPlus;   // blend factor for a positive colorBlend
    double blendMinus;  // blend factor for a negative colorBlend
};
static_assert(sizeof(HubFactors) == 32);

// "ColorData.dat". The black-and-white class uses the negative set 1 of curves and anchors
// and the negative factors. Anchors are indices into the 1,024-entry curves (first, second,
// third).
struct FilmColorData {
    static constexpr const char* kFileName = "ColorData.dat";

    uint8_t unread0[1028];
    ToneCurves1024 negativeCurves[2];
    ToneCurves1024 reversalCurves[2];
    ToneCurves1024 toning[3];  // toning tables 1, 2, 3
    uint8_t unread1[12288];
    ColorGridBlock negativeGrid[2];
    ColorGridBlock reversalGrid[2];
    ColorGridBlock monotoneGrid;
    uint8_t unread2[196812];
    ColorBlendTable blend;
    uint8_t unread3[29600];
    int32_t negativeAnchors[2][3];
    int32_t reversalAnchors[2][3];
    uint8_t unread4[4];
    HubFactors negativeFactors;
    HubFactors reversalFactors;
};
static_assert(sizeof(FilmColorData) == 1296512);
static_assert(offsetof(FilmColorData, negativeCurves) == 1028);
static_assert(offsetof(FilmColorData, reversalCurves) == 13316);
static_assert(offsetof(FilmColorData, toning) == 25604);
static_assert(offsetof(FilmColorData, negativeGrid) == 56324);
static_assert(offsetof(FilmColorData, reversalGrid) == 449948);
static_assert(offsetof(FilmColorData, monotoneGrid) == 843572);
static_assert(offsetof(FilmColorData, blend) == 1237196);
static_assert(offsetof(FilmColorData, negativeAnchors) == 1296396);
static_assert(offsetof(FilmColorData, reversalAnchors) == 1296420);
static_assert(offsetof(FilmColorData, negativeFactors) == 1296448);
static_assert(offsetof(FilmColorData, reversalFactors) == 1296480);

// "ColorDataExSrgbD.dat". The curve sets map a 12-bit input to 10-bit values; the thresholds
// (T0, T1, T2) are 10-bit values.
struct ScnrrefColorData {
    static constexpr const char* kFileName = "ColorDataExSrgbD.dat";

    uint8_t unread0[1026];
    ToneCurves4096 curves[6];
    ToneCurves4096 den2srgb;
    ToneCurves4096 srgb2den;
    ToneCurves1024 toning[3];  // toning tables 1, 2, 3
    uint8_t unread1[2];
    ColorGridBlock grid[3];
    ColorBlendTable blend;
    int32_t thresholds[2][3];
    HubFactors factors;
};
static_assert(sizeof(ScnrrefColorData) == 836160);
static_assert(offsetof(ScnrrefColorData, curves) == 1026);
static_assert(offsetof(ScnrrefColorData, den2srgb) == 148482);
static_assert(offsetof(ScnrrefColorData, srgb2den) == 173058);
static_assert(offsetof(ScnrrefColorData, toning) == 197634);
static_assert(offsetof(ScnrrefColorData, grid) == 216068);
static_assert(offsetof(ScnrrefColorData, blend) == 806504);
static_assert(offsetof(ScnrrefColorData, thresholds) == 836104);
static_assert(offsetof(ScnrrefColorData, factors) == 836128);

// "ColorDataExSrgbD.dat" of the Tagforge build: five curve sets mapping a 10-bit input to 10-bit
// values, three toning tables, two grids and the blend table; no thresholds, factors or density
// tables (the tone flow uses fixed values in their place).
struct TagforgeScnrrefColorData {
    static constexpr const char* kFileName = "ColorDataExSrgbD.dat";

    uint8_t unread0[1026];
    ToneCurves1024 curves[5];
    ToneCurves1024 toning[3];  // toning tables 1, 2, 3
    uint8_t unread1[2];
    ColorGridBlock grid[2];  // grid 1, grid 2
    ColorBlendTable blend;
};
static_assert(sizeof(TagforgeScnrrefColorData) == 473404);
static_assert(offsetof(TagforgeScnrrefColorData, curves) == 1026);
static_assert(offsetof(TagforgeScnrrefColorData, toning) == 31746);
static_assert(offsetof(TagforgeScnrrefColorData, grid) == 50180);
static_assert(offsetof(TagforgeScnrrefColorData, grid) + sizeof(ColorGridBlock) == 246992);
static_assert(offsetof(TagforgeScnrrefColorData, blend) == 443804);

}  // namespace qoro
