// Tone operations: lighten or darken each pixel of a three-channel 10- or 12-bit image by one
// offset for its three samples, read from a tone table (TBL) at a luminance value.
//   tone              the luminance smoothed at two scales; the small-scale value is pulled
//                     towards the large-scale one by Lutw (by their difference) before it reads
//                     TBL; separate source and destination
//   light tone        TBL at each pixel's own luminance; in place
//   hybrid tone       a per-pixel skin weight (0..128) mixes the tone offset with two skin
//   hybrid light tone tables; the light form works in place
// Each family has a create operation that turns a stored parameter record into a state, an
// execute operation, and the common DeleteKernelParam (kernel_memory.h) that frees the state.
//
// Offsets are in 12-bit steps: 10-bit images get a quarter of them. A state records its table
// size: 1024-entry states serve 10-bit images and 4096-entry states 12-bit images; any other
// pairing is refused with 254. The records' creates make 1024 (CreateLumivex,
// CreateLumivexLight) or 4096 entries (the others); no create makes a 1024-entry hybrid state.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

enum : int {
    kToneBadParam = 211,
    kToneNullPointer = 250,
    kToneSize = 252,
    kToneBadChannels = 253,
    kToneBadDepth = 254,
    kToneBadLayout = 255,
    kToneBadVariant = 256,
};

// Stored parameter records, packed without gaps (the doubles are not 8-byte aligned; the
// creates read every field by its offset).
#pragma pack(push, 1)
template <int kEntries>
struct LumivexRecord {
    std::int32_t type;  // bit 0: luminance is the smallest sample; bits 2-3: family (hybrid)
    double weight[3];   // luminance weights of the three samples in memory order
    std::int16_t TBL[kEntries];  // offset by luminance, 12-bit steps
    std::int32_t Delay;          // extension samples and rows of the smoothing, 0 or more
    double AlphaSmall;
    double HinitSmall;
    double AlphaLarge;
    double HinitLarge;
    std::int16_t Lutw[kEntries];  // pull of the small-scale value by |small - large|
};

struct HybridLumivexParams {
    std::int32_t type;
    double weight[3];
    std::int16_t TBL[4096];
    std::int16_t TBL_Skin1[4096];  // skin offset by each sample's own value
    std::int16_t TBL_Skin2[4096];  // second skin offset by the mean of the three samples
    std::int32_t AE;               // exposure shift of the skin weights, 12-bit steps
    std::int32_t Delay;
    double AlphaSmall;
    double HinitSmall;
    double AlphaLarge;
    double HinitLarge;
    std::int16_t Lutw[4096];
};
#pragma pack(pop)

using LumivexParams = LumivexRecord<1024>;
using LumivexParams2 = LumivexRecord<4096>;
static_assert(sizeof(LumivexParams) == 4160);
static_assert(sizeof(LumivexParams2) == 16448);
static_assert(sizeof(HybridLumivexParams) == 32836);

// Kernel states: weights and filter constants x 128 (cut towards zero). Tables of a 1024-entry
// state use the first 1024 entries.
struct LumivexState {
    std::int32_t Delay;
    std::int32_t AlphaSmall, HinitSmall, AlphaLarge, HinitLarge;
    std::int32_t weight[3];
    std::int16_t Lutw[4096];
    std::int16_t TBL[4096];
    std::int32_t type;
    std::int32_t tableSize;  // 1024 or 4096
};

struct HybridLumivexState {
    std::int32_t Delay;
    std::int32_t AlphaSmall, HinitSmall, AlphaLarge, HinitLarge;
    std::int32_t weight[3];
    std::int16_t Lutw[4096];
    std::int16_t TBL[4096];
    std::int16_t TBL_Skin1[4096];
    std::int16_t TBL_Skin2[4096];
    std::int32_t AE;
    std::int32_t type;
    std::int32_t tableSize;
};

// Creates: 0; 40 (*out null) when the state cannot be allocated; 250 when params or out is null;
// 211 when a weight (x 128 outside 0..255), an alpha (0..127), a start factor (0..32767) is out of
// range or Delay is negative. Weights are converted first, in order, stopping at the first bad
// one; the alphas and start factors only when nothing failed before, again stopping at the first
// bad one. With 211 the state is still handed out (the caller deletes it): the tables, Delay (0
// when negative) and type are copied and every value not converted is 0.
int CreateLumivex(const LumivexParams* params, LumivexState** out);
int CreateLumivex2(const LumivexParams2* params, LumivexState** out);
int CreateLumivexLight(const LumivexParams* params, LumivexState** out);
int CreateLumivexLight2(const LumivexParams2* params, LumivexState** out);
int CreateHybridLumivex(const HybridLumivexParams* params, HybridLumivexState** out);
int CreateHybridLumivexLight(const HybridLumivexParams* params, HybridLumivexState** out);

// Executes, checked in this order: 250 an image pointer null (src, then dst), 252 width or
// height 0, 250 state null, CheckToneType's code, 254 a state whose table size does not fit the
// depth; then the loop's 0 or 40. Rows are stepped by the type word's row stride. Source and
// destination of the two-image forms share the type word and must not overlap.
int ExecuteLumivex(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                   std::uint32_t height, QoroImageType type, const LumivexState* state);
int ExecuteLumivexLight(std::uint16_t* image, std::uint32_t width, std::uint32_t height,
                        QoroImageType type, const LumivexState* state);
int ExecuteHybridLumivex(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                         std::uint32_t height, QoroImageType type, const HybridLumivexState* state);
// flag 1 leaves the skin weights unrefined.
int ExecuteHybridLumivexLight(std::uint16_t* image, std::uint32_t width, std::uint32_t height,
                              QoroImageType type, const HybridLumivexState* state,
                              std::uint8_t flag);

// The decoder's 129..134, then 253 channels not 3, 254 depth neither 10 nor 12, 255 layout
// neither red-first nor blue-first, 256 variant not 0; else 0. Row order, alignment and flag
// bits are free.
int CheckToneType(QoroImageType type);
