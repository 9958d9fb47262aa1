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

    // Luminance unsharp mask (116-126), double unsharp mask (201-202), film sharpness (281-292).
    kYUsmNullPointer = 116,
    kYUsmSize = 117,
    kYUsmBadChannels = 118,
    kYUsmBadDepth = 119,
    kYUsmBadLayout = 120,
    kYUsmBadVariant = 121,
    kYUsmBadMaskSize = 122,
    kYUsmNullTable = 123,
    kYUsmNoPoints = 124,
    kYUsmBadLevelCurve = 125,
    kYUsmBadGainCurve = 126,
    kYUsmDoubleBadType = 201,
    kYUsmDoubleBadArgument = 202,
    kFilmNullSource = 281,
    kFilmSize = 282,
    kFilmNullParam = 283,
    kFilmNullDestination = 284,
    kFilmRefused = 285,
    kFilmBadDepth = 286,
    kFilmBadChannels = 287,
    kFilmBadLayout = 288,
    kFilmBadVariant = 289,
    kFilmBadAlign = 290,
    kFilmBadRowOrder = 291,
    kFilmBadFlag = 292,

    // Type word decoding.
    kTypeBadDepth = 129,
    kTypeBadChannels = 130,
    kTypeBadLayout = 131,
    kTypeBadVariant = 132,
    kTypeBadAlign = 133,
    kTypeBadRowOrder = 134,

    // 1D curves (152-159) and coefficient curves (161-163); 163 also answers a matrix
    // conversion whose types differ from its state's.
    kConv1DNullPointer = 152,
    kConv1DSize = 153,
    kConv1DMissingCurve = 154,
    kConv1DBadChannels = 155,
    kConv1DBadDepth = 156,
    kConv1DBadLayout = 157,
    kConv1DBadVariant = 158,
    kConv1DTypeMismatch = 159,
    kConvCoefNullPointer = 161,
    kConvCoefSize = 162,
    kConvTypeMismatch = 163,

    // Matrix conversion.
    kConvMtxNullPointer = 164,
    kConvMtxSize = 165,
    kConvMtxBadChannels = 166,
    kConvMtxBadDepth = 167,
    kConvMtxBadLayout = 168,
    kConvMtxBadVariant = 169,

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

    // 3D lookup tables (140-150) and the cascade of two tables (184-187).
    kLut3dNullPointer = 140,
    kLut3dSize = 141,
    kLut3dAxisCount = 142,
    kLut3dAxisPositions = 143,
    kLut3dBadChannels = 145,
    kLut3dDeepInputDepth = 146,
    kLut3dBadDepth = 147,
    kLut3dBadLayout = 148,
    kLut3dBadVariant = 149,
    kLut3dTypeMismatch = 150,
    kCascadeNullTable = 184,
    kCascadeAxisCount = 185,
    kCascadeAxisPositions = 186,
    kCascadeConversion = 187,
};
