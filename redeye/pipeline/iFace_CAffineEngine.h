// The affine engine: resamples its source through a 3 x 3 affine matrix (scaling, mirroring,
// rotation, shear, translation) with nearest-neighbour, bilinear or bicubic interpolation, and
// gives every output pixel whose source position falls outside the source the background colour.
// It makes one output line at a time from the lines it asks of the stage before it.
//
// Positions, weights and kernel values are 32-bit integers in 1/4096 (12 fraction bits). Without
// rotation or shear (both off-diagonal elements exactly 0) the engine resamples separably: one
// position list per axis per run, source rows resampled horizontally once into the intermediate
// cache (the section's second line cache), then vertically. With them it steps a fixed-point
// source position along each output line over the whole cached source.
#pragma once

#include <cstdint>

#include "iFace_CMatrix.h"
#include "iFace_IEngine.h"

namespace irisweep {

inline constexpr std::uint32_t kKindAffineEngine = 1004;
inline constexpr std::uint32_t kAffineNearest = 1;
inline constexpr std::uint32_t kAffineBilinear = 2;
inline constexpr std::uint32_t kAffineBicubic = 3;
inline constexpr std::uint32_t kSplineTableSize = 16384;
// Sides from this size on are refused: positions in 1/4096 must fit 32 bits.
inline constexpr std::uint32_t kAffineSideLimit = 1u << 19;

struct iFace_CAffineEngine {
    iFace_IObject object;
    iFace_IEngine engine;
    std::uint32_t outWidth;
    std::uint32_t outHeight;
    iFace_CMatrix* forward;   // source (x, y, 1) to output
    iFace_CMatrix* inverse;   // output to source
    iFace_CMatrix* fit;       // the rotate-fit transform
    iFace_CMatrix* result;    // 3 x 1 work vector
    iFace_CMatrix* position;  // 3 x 1 work vector, third element 1.0
    std::uint32_t backColor[4];
    std::uint32_t kind;  // kAffineNearest, kAffineBilinear or kAffineBicubic
    std::uint32_t taps;
    std::uint32_t centreAlign;
    std::uint32_t halfTaps;
    std::int32_t* xPositions;
    std::int32_t* yPositions;
    std::int32_t* xIndices;  // -1: outside the source
    std::int32_t* yIndices;
    std::uint32_t xCapacity;
    std::uint32_t yCapacity;
    std::int32_t* xTable;  // taps weights per output column
    std::int32_t* yTable;  // taps weights per output row
    std::uint32_t xTableCapacity;
    std::uint32_t yTableCapacity;
    std::int32_t splineA;
    std::int32_t splineTable[kSplineTableSize];
    std::int32_t kernelScale;
};

// ---- object and settings ----
iFace_CAffineEngine* new_iFace_CAffineEngine(const EngineEnv* env);
void delete_iFace_CAffineEngine(iFace_CAffineEngine* engine);
EngineResult iFace_CAffineEngine_SetOutSize(iFace_CAffineEngine* engine, std::uint32_t width,
                                            std::uint32_t height);
EngineResult iFace_CAffineEngine_Clear3x3Mtx(iFace_CAffineEngine* engine);
// forward := matrix x forward. 28 for a matrix that is not 3 x 3; 6 when the new transform has
// no inverse (the previous transform kept).
EngineResult iFace_CAffineEngine_Add3x3Mtx(iFace_CAffineEngine* engine,
                                           const iFace_CMatrix* matrix);
EngineResult iFace_CAffineEngine_SetRotateFitParam(iFace_CAffineEngine* engine,
                                                   std::uint32_t srcWidth, std::uint32_t srcHeight,
                                                   double angle, std::uint32_t* outWidth,
                                                   std::uint32_t* outHeight);
// 28 for a kind outside 1..3, 29 for bicubic taps outside 4..16; taps 1 and 2 for kinds 1, 2.
EngineResult iFace_CAffineEngine_SetInterpolation(iFace_CAffineEngine* engine, std::int32_t kind,
                                                  std::uint32_t taps);
EngineResult iFace_CAffineEngine_SetBackColor(iFace_CAffineEngine* engine,
                                              const std::uint32_t color[4]);

// ---- the engine slots and the steps of a run ----
std::int32_t iFace_CAffineEngine_IsRotation(iFace_CAffineEngine* engine);
EngineResult iFace_CAffineEngine_OnInfoChanged(iFace_CAffineEngine* engine);
EngineResult iFace_CAffineEngine_IEngine_Impl_CalcOutImgInfo(iFace_IObject* engine,
                                                             const ImageInfo* src, ImageInfo* out);
std::uint32_t iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_Rotate(iFace_IObject* engine);
std::uint32_t iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_NoRotate(iFace_IObject* engine);
EngineResult iFace_CAffineEngine_CreatePosList(iFace_CAffineEngine* engine);
void iFace_CAffineEngine_DeletePosList(iFace_CAffineEngine* engine);
// Source position of output pixel (0, y) and its change per output pixel, in 1/4096.
EngineResult iFace_CAffineEngine_CalcSrcPixelInterval(iFace_CAffineEngine* engine, std::uint32_t y,
                                                      std::int32_t* startX, std::int32_t* startY,
                                                      std::int32_t* stepX, std::int32_t* stepY);

// ---- cubic kernel and coefficient tables ----
EngineResult iFace_CAffineEngine_MakeSplineCurve(iFace_CAffineEngine* engine);
// The kernel scale of a tap count, in 1/4096.
std::int32_t iFace_CAffineEngine_KernelScale(std::uint32_t taps);
// Source indices (when index is not null, limited to 0 .. size - 1) and weights of the taps
// around position p (1/4096); normalised to 4096 unless taps is 4.
EngineResult iFace_CAffineEngine_MakeBicubicMask(iFace_CAffineEngine* engine, std::int32_t p,
                                                 std::uint32_t taps, std::uint32_t halfTaps,
                                                 std::int32_t scale, std::uint32_t size,
                                                 std::int32_t* index, std::int32_t* weight);
EngineResult iFace_CAffineEngine_CreateEfecientTables(iFace_CAffineEngine* engine);
void iFace_CAffineEngine_DeleteEfecientTables(iFace_CAffineEngine* engine);

// ---- line makers ----
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_NearestNeighbor(
    iFace_IObject* engine, SourceLineFunc source, void* context, std::uint32_t y,
    iFace_CImage* line);
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_NearestNeighbor(iFace_IObject* engine,
                                                                              SourceLineFunc source,
                                                                              void* context,
                                                                              std::uint32_t y,
                                                                              iFace_CImage* line);
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bilinear(iFace_IObject* engine,
                                                                         SourceLineFunc source,
                                                                         void* context,
                                                                         std::uint32_t y,
                                                                         iFace_CImage* line);
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bilinear(iFace_IObject* engine,
                                                                       SourceLineFunc source,
                                                                       void* context,
                                                                       std::uint32_t y,
                                                                       iFace_CImage* line);
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bicubic(iFace_IObject* engine,
                                                                        SourceLineFunc source,
                                                                        void* context,
                                                                        std::uint32_t y,
                                                                        iFace_CImage* line);
EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bicubic(iFace_IObject* engine,
                                                                      SourceLineFunc source,
                                                                      void* context,
                                                                      std::uint32_t y,
                                                                      iFace_CImage* line);

// round12: v / 4096 to the nearest integer, halves away from zero, in 32-bit arithmetic.
inline std::int32_t AffineRound12(std::int32_t v) {
    return v >= 0 ? static_cast<std::int32_t>((static_cast<std::uint32_t>(v) + 2048u) >> 12)
                  : -static_cast<std::int32_t>((0u - static_cast<std::uint32_t>(v) + 2048u) >> 12);
}

}  // namespace irisweep
