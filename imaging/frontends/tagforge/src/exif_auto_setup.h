// The Exif-driven automatic set-up run behind the two AutoSetupWithExifTag exports.
//
// From the caller's pixels, a tag object, a parameter folder, an output profile name and the
// flags, the run chooses the set-up class ("Dsc", or "Srgb" for maker-processed and
// custom-rendered pictures and when automatic set-up is off), analyses a copy whose long side is
// 190 pixels, and renders the whole image once through the chain service with optional crop,
// scaling, rotation and level correction, into a new buffer of the output kind. Every failure
// inside is an engine exception; the drivers turn it into their result.
#pragma once

#include <cstdint>

#include "tagforge_frame.h"

namespace qoro {
class CQoroImage;
class CQoroImageTag;
class CQoroProfile;
}  // namespace qoro

namespace tagforge {

enum InputKind : int { kInputJpeg = 1, kInputTiff = 2, kInputDib = 3, kInputRaw = 4 };
// Kinds 4 and 5 exist in the run only (the exports take 1..3).
enum OutputKind : int {
    kOutputRaw = 1,
    kOutputYcc = 2,
    kOutputDib = 3,
    kOutputJpeg = 4,
    kOutputBrix = 5
};

constexpr uint32_t kAnalysisLongSide = 190;

// The arguments both drivers share after the image.
struct RunArgs {
    const char* paramDir;
    uint32_t rotation;
    const CropRect* crop;
    const OutputSize* outSize;
    int outKind;
    const char* outputProfile;
    const AutoSetupFlags* flags;
};

// A rectangle of the source image.
struct SourceRect {
    uint32_t x, y, width, height;
};

// 40 + height x padded rows, and width x height x 3; 64-bit so that nothing wraps.
uint64_t DibImageSize(uint64_t width, uint64_t height);
uint64_t RawImageSize(uint64_t width, uint64_t height);
// The buffer of an output kind (2009 outside 1..5).
uint64_t OutputBufferSize(int outKind, uint64_t width, uint64_t height);

// The analysis copy's size: the long side 190, the other by unsigned division.
void AnalysisSize(uint32_t width, uint32_t height, uint32_t* outWidth, uint32_t* outHeight);
// 2011, 2012, 2013 in their order; the limits are (height, width) for rotations 1 and 3.
void CheckCropRect(uint32_t width, uint32_t height, uint32_t rotation, const CropRect* crop);
SourceRect MapCropToSource(uint32_t width, uint32_t height, uint32_t rotation,
                           const CropRect* crop);
// Output dimensions in source orientation and the magnification (1.0 without outSize).
void CalcOutputScale(uint32_t rotation, const OutputSize* outSize, const SourceRect& source,
                     uint32_t dims[2], double* magnification);
// (h, w) for rotations 1 and 3, else (w, h).
void RotateSize(uint32_t rotation, uint32_t width, uint32_t height, uint32_t out[2]);

// CustomRendered (41985) of type SHORT with first value 1 on an "EXIF" object.
bool IsCustomRendered(const qoro::CQoroImageTag* tag);
bool IsProcessedOrCustom(const qoro::CQoroImageTag* tag);

// The analysis pass: the whole input resized to the analysis size, turned to landscape,
// level-corrected when asked, through the input profile into the work image.
void RunAnalysisPass(int inputKind, const ZyQORO_H_IMG& input,
                     const qoro::CQoroProfile& inputProfile, bool levelFlag,
                     qoro::CQoroImage& work);

// The core: fills the output handle; throws the engine exception on failure.
void RunExifAutoSetup(ZyQORO_H_IMG* input, const RunArgs& args, int inputKind,
                      ZyQORO_H_IMG* output);

// The drivers: argument checks in order, the input and output handles, the run; 0 or a code.
int RunAutoSetupDib(const void* dib, const RunArgs& args, const qoro::CQoroImageTag* tag,
                    ZyQORO_H_IMG** out);
int RunAutoSetupRaw(const uint8_t* rgb, const uint32_t* size, const RunArgs& args,
                    const qoro::CQoroImageTag* tag, ZyQORO_H_IMG** out);
// The same with output kinds 1..5 accepted, for the run's own callers and tests.
int RunAutoSetupRawAnyKind(const uint8_t* rgb, const uint32_t* size, const RunArgs& args,
                           const qoro::CQoroImageTag* tag, ZyQORO_H_IMG** out);

}  // namespace tagforge
