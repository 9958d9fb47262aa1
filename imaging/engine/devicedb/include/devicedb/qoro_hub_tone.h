// The hub tone computation: from a working copy of the user values and a hub's colour data it
// decides which tone parameters are enabled and computes their data, in one flow per data kind
// (negative film 0, reversal film 1, black-and-white negative film 2, Scnrref 4).
//
// The film flows change the film colour data in place (the hub restores it before every run);
// the Scnrref flow only reads its data. Nothing here allocates; the work record is the caller's.
#pragma once

#include <cstdint>

#include "devicedb/qoro_color_data.h"
#include "qoroprofile/qoro_profile_param.h"
#include "qoroprofile/qoro_user_prm.h"

namespace qoro {

enum HubDataKind : int32_t {
    kHubNegativeFilm = 0,
    kHubReversalFilm = 1,
    kHubBwNegativeFilm = 2,
    kHubScnrref = 4,
};

// The work record of one run, zeroed by the caller. STDTONE uses 1,024 entries a channel for
// the film kinds and 4,096 for Scnrref; COLOR3D holds the axes (counts and 32 positions) and
// the 32^3 triples; DEN2SRGB and SRGB2DEN (Scnrref only) share the MONOTONE flag.
struct HubToneParams {
    ColorMatrix monotone;
    int16_t monotoneOn;
    uint16_t stdTone[3][4096];
    int16_t stdToneOn;
    ColorMatrix chroma;
    int16_t chromaOn;
    ColorGridBlock color3d;
    int16_t color3dOn;
    ToneCurves4096 den2srgb;
    ToneCurves4096 srgb2den;
};

// The colour data a flow reads: the film kinds the film data, Scnrref the Scnrref data.
struct HubColorData {
    FilmColorData* film;
    const ScnrrefColorData* scnrref;
};

// 0, or -1 (nothing computed past the refusal) when monotone is neither 0 nor 1 or chromaLevel
// lies outside -9..9. A data kind without a flow computes only MONOTONE and CHROMA.
int32_t ComputeHubTone(const UserPrmBlock& user, const HubColorData& data, HubToneParams& out);

// The CHROMA matrix of a level (-9..9, else -1): level 0 leaves it off and zero; otherwise every
// row holds 1 + 0.04 L on its diagonal and -0.02 L beside it (1/3 throughout at -9).
int32_t MakeChromaMatrix(int16_t level, HubToneParams& out);

// The Tagforge build's Scnrref flow, on 10-bit curves: MONOTONE and CHROMA as ComputeHubTone;
// STDTONE from curve set curveKind (0..3, else 4) remapped about the anchors of the fixed
// thresholds 726 and 459 (1,024 when a curve never falls to one; s1 the truncated middle) with
// gains of factor 0.01, channels of three unit gains untouched and no cap, toned with monotone 1;
// COLOR3D grid 2 with monotone, else grid 1 (gridSwitch 1, flag set) or grid 2, reshaped (flag
// set) when a gain or colorBlend is non-zero, with the blend weight 0.1 x colorBlend. The flags
// and data of MONOTONE, CHROMA and COLOR3D land in out.base; stdTone holds STDTONE. 0, or -1 as
// ComputeHubTone refuses.
struct TagforgeHubTone {
    HubToneParams base;
    ToneCurves1024 stdTone;
    int16_t stdToneOn;
};
int32_t ComputeTagforgeScnrrefTone(const UserPrmBlock& user, const TagforgeScnrrefColorData& data,
                                   TagforgeHubTone& out);

}  // namespace qoro
