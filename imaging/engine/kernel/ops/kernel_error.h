// Result codes of the numeric kernel. Every kernel operation returns one of these as a plain
// int (0 success); the engine classes turn a non-zero code into their own exception.
#pragma once

using KernelErrorCode = int;

enum : KernelErrorCode {
    kKernelOk = 0,
    kKernelOutOfMemory = 40,

    // Resize, band resize and strong reduction.
    kResizeNullPointer = 101,
    kResizeFitSize = 102,
    kResizeNullTable = 103,
    kResizeBadStretch = 104,
    kResizeFewTaps = 105,
    kResizeBadChannels = 106,
    kResizeBadDepth = 107,
    kResizeBadLayout = 108,
    kResizeBadVariant = 109,
    kResizeReduceScale = 110,
    kResizeSourceSize = 111,
    kResizeOutputSize = 112,
    kResizeCropSize = 113,
    kResizeCropPlace = 114,

    // Type word decoding.
    kTypeBadDepth = 129,
    kTypeBadChannels = 130,
    kTypeBadLayout = 131,
    kTypeBadVariant = 132,
    kTypeBadAlign = 133,
    kTypeBadRowOrder = 134,

    // Rotation (172-178) and free trimming (175-183) share the type checks 175-178.
    kRotateNullPointer = 172,
    kRotateSize = 173,
    kRotateBadCode = 174,
    kGeomBadChannels = 175,
    kGeomBadDepth = 176,
    kGeomBadLayout = 177,
    kGeomBadVariant = 178,
    kTrimNullPointer = 179,
    kTrimSize = 180,
    kTrimRegion = 181,
    kTrimSizeLimit = 182,
    kTrimCentre = 183,
};
