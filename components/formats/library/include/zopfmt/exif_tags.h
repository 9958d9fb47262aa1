// Tag numbers of the Exif readers and writers and small typed look-ups in an IFD.
#pragma once

#include <cstdint>

#include "zopfmt/tiff_container.h"

namespace zopfmt {

// 0th and 1st IFD.
inline constexpr uint16_t kTagImageWidth = 0x0100;
inline constexpr uint16_t kTagImageLength = 0x0101;
inline constexpr uint16_t kTagBitsPerSample = 0x0102;
inline constexpr uint16_t kTagCompression = 0x0103;
inline constexpr uint16_t kTagPhotometric = 0x0106;
inline constexpr uint16_t kTagImageDescription = 0x010E;
inline constexpr uint16_t kTagMake = 0x010F;
inline constexpr uint16_t kTagModel = 0x0110;
inline constexpr uint16_t kTagStripOffsets = 0x0111;
inline constexpr uint16_t kTagOrientation = 0x0112;
inline constexpr uint16_t kTagSamplesPerPixel = 0x0115;
inline constexpr uint16_t kTagRowsPerStrip = 0x0116;
inline constexpr uint16_t kTagStripByteCounts = 0x0117;
inline constexpr uint16_t kTagXResolution = 0x011A;
inline constexpr uint16_t kTagYResolution = 0x011B;
inline constexpr uint16_t kTagPlanarConfiguration = 0x011C;
inline constexpr uint16_t kTagResolutionUnit = 0x0128;
inline constexpr uint16_t kTagTransferFunction = 0x012D;
inline constexpr uint16_t kTagSoftware = 0x0131;
inline constexpr uint16_t kTagDateTime = 0x0132;
inline constexpr uint16_t kTagArtist = 0x013B;
inline constexpr uint16_t kTagWhitePoint = 0x013E;
inline constexpr uint16_t kTagPrimaryChromaticities = 0x013F;
inline constexpr uint16_t kTagJPEGInterchangeFormat = 0x0201;
inline constexpr uint16_t kTagJPEGInterchangeFormatLength = 0x0202;
inline constexpr uint16_t kTagYCbCrCoefficients = 0x0211;
inline constexpr uint16_t kTagYCbCrSubSampling = 0x0212;
inline constexpr uint16_t kTagYCbCrPositioning = 0x0213;
inline constexpr uint16_t kTagReferenceBlackWhite = 0x0214;
inline constexpr uint16_t kTagCopyright = 0x8298;
inline constexpr uint16_t kTagExifPointer = 0x8769;
inline constexpr uint16_t kTagGPSPointer = 0x8825;
// Exif IFD.
inline constexpr uint16_t kTagExifVersion = 0x9000;
inline constexpr uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr uint16_t kTagDateTimeDigitized = 0x9004;
inline constexpr uint16_t kTagComponentsConfiguration = 0x9101;
inline constexpr uint16_t kTagFlashpixVersion = 0xA000;
inline constexpr uint16_t kTagColorSpace = 0xA001;
inline constexpr uint16_t kTagPixelXDimension = 0xA002;
inline constexpr uint16_t kTagPixelYDimension = 0xA003;
inline constexpr uint16_t kTagInteroperabilityPointer = 0xA005;

// The entry's single value when it has exactly that type and count 1.
bool exifLongOne(const TIFF_Subfile& ifd, uint16_t tag, uint32_t& value);
bool exifShortOne(const TIFF_Subfile& ifd, uint16_t tag, uint16_t& value);
// A SHORT or LONG entry of count 1.
bool exifIntegerOne(const TIFF_Subfile& ifd, uint16_t tag, uint32_t& value);
// The default TransferFunction of the 0th IFD: 256 steps of a 2.2 gamma curve.
const uint16_t* exifTransferFunction();

}  // namespace zopfmt
