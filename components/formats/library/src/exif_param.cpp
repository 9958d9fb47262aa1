/*
 * Fills a flat record with a chosen set of Exif tags from one directory. GetExif22TagData first
 * resets the record through Clear_ExifParam, then walks the entries and copies the values whose
 * tag, type and count fit. A field whose tag is missing or malformed therefore keeps its cleared
 * value, and no error reaches the caller.
 */
#include "zopfmt/exif_param.h"

#include <cstring>

#include "zopfmt/tiff_container.h"

namespace zopfmt {

tagZOP_EXIFPARAM::tagZOP_EXIFPARAM() : padding(0) {
    Clear_ExifParam(this);
}

void Clear_ExifParam(tagZOP_EXIFPARAM* record) {
    if (!record) return;
    record->CustomRendered = 0;
    record->BrightnessValueNumerator = 0;
    record->BrightnessValueDenominator = 0;
    record->LightSource = 0;
    // Flash starts at 255 because 0 is a real Exif value, meaning that the flash did not fire.
    record->Flash = 255;
    // The fields set by name are taken to lie in the first 16 bytes. Were Flash to move past that
    // offset, this memset would wipe its 255.
    std::memset(reinterpret_cast<uint8_t*>(record) + 16, 0, sizeof *record - 16);
}

void GetExif22TagData(TIFF_Subfile* directory, tagZOP_EXIFPARAM* record) {
    if (!directory || !record) return;
    Clear_ExifParam(record);
    for (uint32_t i = 0; i < directory->entryCount(); ++i) {
        const TIFF_DirectoryEntry entry = *directory->indexAt(i);
        uint16_t* shortField = nullptr;
        switch (entry.tag) {
            case 0x9203:  // BrightnessValue
                if (entry.type == kTiffSRational) {
                    // Read the whole value (bounded) and keep the first rational.
                    TIFF_Rational first[8];
                    // The array has room for 8 rationals; a value of 9 or more is skipped and both
                    // fields stay 0.
                    if (entry.count <= 8 &&
                        directory->valueAt(entry.tag, first, sizeof first) == kOk) {
                        record->BrightnessValueNumerator = int32_t(first[0].numerator);
                        record->BrightnessValueDenominator = int32_t(first[0].denominator);
                    }
                }
                // continue goes on to the next entry; only cases that set shortField and break
                // reach the shared code after the switch.
                continue;
            case 0xA404:  // DigitalZoomRatio
                if (entry.type == kTiffRational) {
                    TIFF_Rational first[8];
                    if (entry.count <= 8 &&
                        directory->valueAt(entry.tag, first, sizeof first) == kOk) {
                        record->DigitalZoomRatioNumerator = first[0].numerator;
                        record->DigitalZoomRatioDenominator = first[0].denominator;
                    }
                }
                continue;
            case 0xA401:
                shortField = &record->CustomRendered;
                break;
            case 0x9208:
                shortField = &record->LightSource;
                break;
            case 0x9209:
                shortField = &record->Flash;
                break;
            case 0xA402:
                shortField = &record->ExposureMode;
                break;
            case 0xA403:
                shortField = &record->WhiteBalance;
                break;
            case 0xA405:
                shortField = &record->FocalLengthIn35mmFilm;
                break;
            case 0xA406:
                shortField = &record->SceneCaptureType;
                break;
            case 0xA408:
                shortField = &record->Contrast;
                break;
            case 0xA409:
                shortField = &record->Saturation;
                break;
            case 0xA40A:
                shortField = &record->Sharpness;
                break;
            case 0xA40C:
                shortField = &record->SubjectDistanceRange;
                break;
            default:
                continue;
        }
        // A value stored with another type, LONG included, is ignored rather than converted.
        if (entry.type != kTiffShort) continue;
        // A SHORT value of one or two items lies in the entry itself; the first is taken.
        if (entry.count <= 2) {
            uint16_t values[2];
            if (directory->valueAt(entry.tag, values, sizeof values) == kOk)
                *shortField = values[0];
        }
    }
}

}  // namespace zopfmt
