// The BMP writer: Windows bitmap files of 1, 4, 8, 16, 24 or 32 bits per pixel (14-byte file
// header, 40-byte information header, the default palette of the depth, rows padded to 4
// bytes), written line by line in place. The headers are written at open with provisional sizes
// and patched once the image size is known. R, G, B images (colorSpace 10) are stored bottom row
// first, as the format expects, so that they can be written top line first; lines of any other
// colour space are taken as B, G, R and stored in the order written. A file closed before its
// last line is completed with zero rows. Opening through the writer interface writes 24 bits.
//
// Also here: the file kind of a name by its extension, which both file writers use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "iFace_IWriter.h"

namespace irisweep {

inline constexpr std::uint32_t kKindBMPWriter = 1202;
inline constexpr std::uint32_t kFileKindUnknown = 0;
inline constexpr std::uint32_t kFileKindBmp = 1;
inline constexpr std::uint32_t kFileKindJpeg = 2;
inline constexpr std::uint32_t kFileKindTiff = 3;

// By the text after the last dot, in lower case: "bmp" 1, "jpeg" and "jpg" 2, "tiff" and "tif"
// 3, anything else 0; a name without a dot is 1, a name ending in a dot 0.
std::uint32_t iFace_GetFileKindFromExtension(const char* path);

struct iFace_CBMPWriter;
using BMPLineWriter = EngineResult (*)(iFace_CBMPWriter* writer, std::uint32_t width,
                                       std::uint32_t colorSpace);

struct iFace_CBMPWriter {
    iFace_IObject object;
    iFace_IWriter writer;
    std::uint8_t* lineSamples;  // one exported line, 3 bytes per pixel
    std::uint32_t samplesPerLine;
    std::uint8_t* row;  // one stored row, padding included
    std::uint32_t rowBytes;
    std::uint32_t bitsPerPixel;
    std::FILE* file;
    std::string path;
    std::uint8_t palette[256][4];  // blue, green, red, 0
    std::uint32_t paletteEntries;
    std::uint32_t widthOffset;   // 18
    std::uint32_t heightOffset;  // 22
    std::uint32_t sizeOffset;    // 2
    std::uint32_t pixelOffset;   // 54 + 4 x palette entries
    std::uint32_t currentLine;
    std::uint32_t height;
    BMPLineWriter lineWriter;
};

iFace_CBMPWriter* new_iFace_CBMPWriter(const EngineEnv* env);
void delete_iFace_CBMPWriter(iFace_CBMPWriter* writer);
// 28 null path, 29 a depth without a line writer, 11 not created, 14 short header write.
EngineResult iFace_CBMPWriter_Open(iFace_CBMPWriter* writer, const char* path,
                                   std::uint32_t bitsPerPixel);
EngineResult iFace_CBMPWriter_Close(iFace_CBMPWriter* writer);
EngineResult iFace_CBMPWriter_WriteDataStart(iFace_CBMPWriter* writer, const ImageInfo* info);
EngineResult iFace_CBMPWriter_WriteImgSize(iFace_CBMPWriter* writer, std::uint32_t width,
                                           std::uint32_t height);
// Nearest palette entry by squared distance; ties go to the lowest index.
std::uint32_t iFace_CBMPWriter_GetPaletteIndex(iFace_CBMPWriter* writer, std::uint32_t red,
                                               std::uint32_t green, std::uint32_t blue);

EngineResult iFace_CBMPWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                          const ImageInfo* info);
EngineResult iFace_CBMPWriter_IWriter_Impl_SeekHead(iFace_IObject* writer);
EngineResult iFace_CBMPWriter_IWriter_Impl_WriteImage(iFace_IObject* writer, iFace_CImage* image);
std::int32_t iFace_CBMPWriter_IWriter_Impl_IsWriteable(iFace_IObject* writer, const char* path,
                                                       std::int32_t force);
EngineResult iFace_CBMPWriter_IWriter_Impl_FileOpen(iFace_IObject* writer);
EngineResult iFace_CBMPWriter_IWriter_Impl_FileClose(iFace_IObject* writer);

EngineResult iFace_CBMPWriter_WriteLineDataMono(iFace_CBMPWriter* writer, std::uint32_t width,
                                                std::uint32_t colorSpace);
EngineResult iFace_CBMPWriter_WriteLineData16Color(iFace_CBMPWriter* writer, std::uint32_t width,
                                                   std::uint32_t colorSpace);
EngineResult iFace_CBMPWriter_WriteLineData256Color(iFace_CBMPWriter* writer, std::uint32_t width,
                                                    std::uint32_t colorSpace);
EngineResult iFace_CBMPWriter_WriteLineData16Bit(iFace_CBMPWriter* writer, std::uint32_t width,
                                                 std::uint32_t colorSpace);
EngineResult iFace_CBMPWriter_WriteLineData24_32Bit(iFace_CBMPWriter* writer, std::uint32_t width,
                                                    std::uint32_t colorSpace);

}  // namespace irisweep
