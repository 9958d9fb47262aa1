// The Exif shooting data the print set-up needs from a camera picture. The record crosses modules
// as 40 raw little-endian bytes, so its layout is fixed and checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zopfmt {

class TIFF_Subfile;

struct tagZOP_EXIFPARAM {
    uint16_t CustomRendered;
    uint16_t padding;  // never written
    int32_t BrightnessValueNumerator;
    int32_t BrightnessValueDenominator;  // 0/0: unknown
    uint16_t LightSource;
    uint16_t Flash;  // 255: no flash information
    uint16_t ExposureMode;
    uint16_t WhiteBalance;
    uint32_t DigitalZoomRatioNumerator;
    uint32_t DigitalZoomRatioDenominator;
    uint16_t SceneCaptureType;
    uint16_t Sharpness;
    uint16_t FocalLengthIn35mmFilm;
    uint16_t SubjectDistanceRange;
    uint16_t Contrast;
    uint16_t Saturation;

    tagZOP_EXIFPARAM();
};

static_assert(sizeof(tagZOP_EXIFPARAM) == 40);
static_assert(offsetof(tagZOP_EXIFPARAM, BrightnessValueNumerator) == 4);
static_assert(offsetof(tagZOP_EXIFPARAM, BrightnessValueDenominator) == 8);
static_assert(offsetof(tagZOP_EXIFPARAM, LightSource) == 12);
static_assert(offsetof(tagZOP_EXIFPARAM, Flash) == 14);
static_assert(offsetof(tagZOP_EXIFPARAM, ExposureMode) == 16);
static_assert(offsetof(tagZOP_EXIFPARAM, WhiteBalance) == 18);
static_assert(offsetof(tagZOP_EXIFPARAM, DigitalZoomRatioNumerator) == 20);
static_assert(offsetof(tagZOP_EXIFPARAM, DigitalZoomRatioDenominator) == 24);
static_assert(offsetof(tagZOP_EXIFPARAM, SceneCaptureType) == 28);
static_assert(offsetof(tagZOP_EXIFPARAM, Sharpness) == 30);
static_assert(offsetof(tagZOP_EXIFPARAM, FocalLengthIn35mmFilm) == 32);
static_assert(offsetof(tagZOP_EXIFPARAM, SubjectDistanceRange) == 34);
static_assert(offsetof(tagZOP_EXIFPARAM, Contrast) == 36);
static_assert(offsetof(tagZOP_EXIFPARAM, Saturation) == 38);

// Clears every field to its default (Flash 255, the rest 0); the padding is left alone. Nothing
// happens for a null record.
void Clear_ExifParam(tagZOP_EXIFPARAM* record);
// Clears the record and fills it from an Exif directory; an entry of another type than its tag
// takes is passed over, and of several values only the first is taken.
void GetExif22TagData(TIFF_Subfile* exifDirectory, tagZOP_EXIFPARAM* record);

}  // namespace zopfmt
