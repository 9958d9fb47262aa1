// What travels between the stages of the pipeline: the image description ImageInfo (an image in
// its raw form) and the image record iFace_CImage, which holds the samples in one working form:
// every sample a signed 32-bit value, channels interleaved pixel by pixel, lines back to back.
// Readers bring raw lines in (ImportRaw), engines compute on the samples, writers take raw lines
// out at a chosen depth with clamping (ExportRaw). Every line passed between stages is an image of
// height 1.
//
// Raw lines lie one CalcInfoLineBytes apart (back to back at alignment 1, as every producer and
// consumer in the library uses). Sizes are computed in 64 bits, so no capacity check passes on a
// wrapped size.
#pragma once

#include <cstdint>

#include "iFace_IObject.h"

namespace irisweep {

struct ImageInfo {
    std::uint32_t depth;       // bits per sample of the raw form; import and export take 1 to 16
    std::uint32_t width;       // pixels per line
    std::uint32_t height;      // lines
    std::uint32_t channels;    // samples per pixel
    std::uint32_t sequence;    // 0 point (pixel-interleaved), 1 line, 2 plane; only 0 converts
    std::uint32_t alignment;   // line alignment of the raw form in bytes; 0 counts as 1
    std::uint32_t colorSpace;  // 10 R, G, B; 12 YCbCr; 0 any other
};
static_assert(sizeof(ImageInfo) == 28);

inline constexpr std::uint32_t kColorSpaceRgb = 10;
inline constexpr std::uint32_t kColorSpaceYCbCr = 12;

// ((depth - 1) >> 3) + 1: 1 for depths 1 to 8, 2 for 9 to 16.
std::uint32_t InfoBytesPerSample(const ImageInfo* info);
// Bytes per sample x channels x width, rounded up to the alignment.
std::uint64_t CalcInfoLineBytes(const ImageInfo* info);
// Line bytes x height.
std::uint64_t CalcDataSize(const ImageInfo* info);
// 2^depth - 1 (all ones from depth 32 on).
std::uint32_t CalcMaxValue(const ImageInfo* info);
void ClearImageInfo(ImageInfo* info);

struct iFace_CImage;

// Raw samples to working samples; answers where the raw data ends.
using ImageReadFunc = const std::uint8_t* (*)(iFace_CImage* image, const std::uint8_t* raw,
                                              std::int32_t* samples, std::uint32_t n);
// Working samples clamped to 0..maximum (signed comparison) to raw samples; answers where the
// raw data ends.
using ImageWriteFunc = std::uint8_t* (*)(iFace_CImage* image, std::uint8_t* raw,
                                         const std::int32_t* samples, std::uint32_t maximum,
                                         std::uint32_t n);

struct iFace_CImage {
    iFace_IObject object;
    ImageInfo info;
    std::uint32_t bytesPerSample;
    std::uint32_t samplesPerLine;  // channels x width
    std::uint32_t maxValue;
    std::int32_t* samples;   // null until a SetImageInfo with a non-zero size
    std::uint32_t capacity;  // samples the buffer holds; it only grows
    ImageReadFunc readFunc;
    ImageWriteFunc writeFunc;
};

// Null (error 7) when memory runs out.
iFace_CImage* new_iFace_CImage(const EngineEnv* env);
void delete_iFace_CImage(iFace_CImage* image);
// Describes the image and grows the samples to channels x width x height; 7 when they cannot be
// had (then no samples, capacity 0, description unchanged).
EngineResult iFace_CImage_SetImageInfo(iFace_CImage* image, const ImageInfo* info);
void iFace_CImage_GetImageInfo(iFace_CImage* image, ImageInfo* info);
// Null without samples, for x not below the width, or y above 0 and not below the height.
std::int32_t* iFace_CImage_GetPixel(iFace_CImage* image, std::uint32_t x, std::uint32_t y);
std::int32_t* iFace_CImage_GetFirst(iFace_CImage* image);
// Fills every sample from raw lines: 28 null source, 21 depth outside 1..16 or no conversion
// for the sequence, 3 before SetImageInfo.
EngineResult iFace_CImage_ImportRaw(iFace_CImage* image, const std::uint8_t* raw);
// Writes every sample as raw lines at outDepth (0: the image's own): 28 null destination, 21
// depth above 16 or no conversion, 19 when the data size exceeds capacity (nothing written).
// written (when given) receives the data size.
EngineResult iFace_CImage_ExportRaw(iFace_CImage* image, std::uint8_t* raw, std::uint32_t capacity,
                                    std::uint32_t outDepth, std::uint32_t* written);
// Sequences 1 and 2 have none; otherwise 1, 2 and 4 bytes per sample do.
ImageReadFunc iFace_CImage_SelectReadFunc(iFace_CImage* image, std::uint32_t sequence,
                                          std::uint32_t bytesPerSample);
ImageWriteFunc iFace_CImage_SelectWriteFunc(iFace_CImage* image, std::uint32_t sequence,
                                            std::uint32_t bytesPerSample);

const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_1Byte(iFace_CImage* image,
                                                          const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n);
const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_2Byte(iFace_CImage* image,
                                                          const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n);
const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_4Byte(iFace_CImage* image,
                                                          const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n);
std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_1Byte(iFace_CImage* image, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n);
std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_2Byte(iFace_CImage* image, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n);
std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_4Byte(iFace_CImage* image, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n);

}  // namespace irisweep
