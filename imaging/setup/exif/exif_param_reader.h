// The Exif parameter readers: the shooting values of a JPEG or TIFF Exif file, read through the
// library's own build of the format library. They keep no state; the exports call them with the
// library lock held and map their status to the library's results.
#pragma once

#include <cstdint>

#include "presetta/presetta.h"

namespace presetta {

// Reader status.
constexpr uint32_t kExifReadOk = 0;
constexpr uint32_t kExifCannotOpen = 0x20000002;  // the caller's record is not touched
constexpr uint32_t kExifNoMemory = 0x20000004;    // the caller's record is not touched
// No usable Exif data: the record gets the defaults (all zero, Flash 255) when the file holds
// no Exif structure at all, and is left as it was when one is there but cannot be read.
constexpr uint32_t kExifUnusable = 0x20000005;

// The record of a file without Exif values: all zero, Flash 255.
void FreshExifRecord(tagZOP_EXIFPARAM* record);
void FreshExifRecord(ExifParamEx* record);

// Fill the 40-byte record, or the extended record (adding Make, Model and five exposure
// values), from the file's Exif IFD and 0th IFD. An entry is taken only when stored with its
// tag's field type; a value wider than its field gives its first item, a text its first 259
// bytes. The path is a native file name.
uint32_t LoadExifParam(const char* path, tagZOP_EXIFPARAM* record);
uint32_t LoadExifParamEx(const char* path, ExifParamEx* record);

}  // namespace presetta
