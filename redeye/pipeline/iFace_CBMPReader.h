// The BMP reader: Windows bitmap files (14-byte file header, an information header of at least
// 40 bytes, uncompressed rows) of 1, 4, 8, 16, 24 or 32 bits per pixel, delivered as 8-bit R, G,
// B lines whatever the depth: palette images through their palette, 16-bit pixels from five bits
// per channel. Lines are read on demand in any order by seeking in the file.
//
// The header is checked before use: one plane, no compression, a known depth, no more colours
// used than the depth holds, positive width and height, a pixel array of bounded size that begins
// at or after the palette's end; any other file is error 16.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "iFace_IReader.h"

namespace irisweep {

inline constexpr std::uint32_t kKindBMPReader = 1102;

struct iFace_CBMPReader;
using BMPLineConverter = void (*)(iFace_CBMPReader* reader);

struct iFace_CBMPReader {
    iFace_IObject object;
    iFace_IReader reader;
    std::uint8_t* convertedLine;  // width x 3 bytes, R, G, B
    std::uint32_t samplesPerLine;
    std::uint8_t* rawRow;  // one stored row
    std::uint32_t rowBytes;
    std::uint32_t bitsPerPixel;
    std::FILE* file;
    std::string path;
    std::uint8_t palette[256][4];  // blue, green, red, reserved
    std::uint32_t paletteEntries;
    BMPLineConverter converter;
    std::uint32_t currentLine;  // the line at whose stored row the file stands
    std::uint64_t pixelOffset;  // where the stored rows begin
};

iFace_CBMPReader* new_iFace_CBMPReader(const EngineEnv* env);
void delete_iFace_CBMPReader(iFace_CBMPReader* reader);
// 28 null path, 11 not opened, 13 short header or palette, 16 not a file this reader takes,
// 15 seek failed, 7 no memory.
EngineResult iFace_CBMPReader_Open(iFace_CBMPReader* reader, const char* path);
EngineResult iFace_CBMPReader_Close(iFace_CBMPReader* reader);
EngineResult iFace_CBMPReader_ReadDataStart(iFace_CBMPReader* reader, std::uint32_t firstLine);

EngineResult iFace_CBMPReader_IReader_Impl_SeekHead(iFace_IObject* reader);
EngineResult iFace_CBMPReader_IReader_Impl_ReadImage(iFace_IObject* reader, std::uint32_t firstLine,
                                                     std::uint32_t lineCount, iFace_CImage* image);
std::int32_t iFace_CBMPReader_IReader_Impl_IsReadable(iFace_IObject* reader, const char* path);
EngineResult iFace_CBMPReader_IReader_Impl_FileOpen(iFace_IObject* reader);
EngineResult iFace_CBMPReader_IReader_Impl_FileClose(iFace_IObject* reader);

void iFace_CBMPReader_ReadLineDataMono(iFace_CBMPReader* reader);
void iFace_CBMPReader_ReadLineData16Color(iFace_CBMPReader* reader);
void iFace_CBMPReader_ReadLineData256Color(iFace_CBMPReader* reader);
void iFace_CBMPReader_ReadLineData16Bit(iFace_CBMPReader* reader);
void iFace_CBMPReader_ReadLineData24_32Bit(iFace_CBMPReader* reader);

}  // namespace irisweep
