// The JPEG and TIFF reader: recognises a file by its first bytes, decodes JPEG (plain or Exif,
// no Exif data kept) through the libjpeg bridge and TIFF through libtiff on a descriptor, and
// delivers lines on demand: JPEG grey and RGB files as 8-bit R, G, B, YCbCr files unconverted,
// CMYK and YCCK files as stored; TIFF lines as stored. A JPEG is decoded forward only: lines
// ahead of the decoder are decoded and discarded, and a line behind it restarts the decoder. A
// TIFF is read by row. libjpeg's and libtiff's failures end at this class: the decoder is
// destroyed and the read reports 13 (16 while opening).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "iFace_IReader.h"

typedef struct tiff TIFF;

namespace irisweep {

inline constexpr std::uint32_t kKindExifJpegReader = 1103;

// CheckFileFormat's kinds.
inline constexpr std::uint32_t kJpegKindUnknown = 0;
inline constexpr std::uint32_t kJpegKindJpeg = 1;
inline constexpr std::uint32_t kJpegKindExif = 2;
inline constexpr std::uint32_t kJpegKindTiff = 3;
inline constexpr std::uint32_t kJpegKindRewindFailed = 5;

struct iFace_CExifJpegReader;
struct ExifJpegDecoder;
using ExifLineStart = EngineResult (*)(iFace_CExifJpegReader* reader, std::uint32_t firstLine);
using ExifLineRead = std::int32_t (*)(iFace_CExifJpegReader* reader);

struct iFace_CExifJpegReader {
    iFace_IObject object;
    iFace_IReader reader;
    ExifLineStart lineStart;
    ExifLineRead lineRead;
    ExifJpegDecoder* jpeg;  // decompressor with its error manager, while a JPEG is open
    TIFF* tiff;
    int tiffDescriptor;  // -1 while none
    std::uint32_t nextTiffRow;
    bool tiffRowFailed;  // a row of the current read could not be decoded
    std::uint8_t* lineBuffer;
    std::uint32_t lineBytes;
    std::FILE* file;  // the JPEG file the decompressor reads
    std::string path;
    std::uint32_t linesRead;  // JPEG: the line the decoder delivers next
};

iFace_CExifJpegReader* new_iFace_CExifJpegReader(const EngineEnv* env);
void delete_iFace_CExifJpegReader(iFace_CExifJpegReader* reader);
// The kind of an open file by its first bytes; the file is rewound (5 when that fails).
std::uint32_t iFace_CExifJpegReader_CheckFileFormat(iFace_CExifJpegReader* reader, std::FILE* file);
// 28 null path, 11 not opened, 16 not recognised or not decodable, 15 rewind failed, 7 memory.
EngineResult iFace_CExifJpegReader_Open(iFace_CExifJpegReader* reader, const char* path);
EngineResult iFace_CExifJpegReader_OpenJpegFile(iFace_CExifJpegReader* reader);
EngineResult iFace_CExifJpegReader_OpenTiffFile(iFace_CExifJpegReader* reader, const char* path);
EngineResult iFace_CExifJpegReader_Close(iFace_CExifJpegReader* reader);
EngineResult iFace_CExifJpegReader_ReadDataStartJpeg(iFace_CExifJpegReader* reader,
                                                     std::uint32_t firstLine);
std::int32_t iFace_CExifJpegReader_ReadLineDataJpeg(iFace_CExifJpegReader* reader);
EngineResult iFace_CExifJpegReader_ReadDataStartTiff(iFace_CExifJpegReader* reader,
                                                     std::uint32_t firstLine);
std::int32_t iFace_CExifJpegReader_ReadLineDataTiff(iFace_CExifJpegReader* reader);

EngineResult iFace_CExifJpegReader_IReader_Impl_SeekHead(iFace_IObject* reader);
EngineResult iFace_CExifJpegReader_IReader_Impl_ReadImage(iFace_IObject* reader,
                                                          std::uint32_t firstLine,
                                                          std::uint32_t lineCount,
                                                          iFace_CImage* image);
std::int32_t iFace_CExifJpegReader_IReader_Impl_IsReadable(iFace_IObject* reader, const char* path);
EngineResult iFace_CExifJpegReader_IReader_Impl_FileOpen(iFace_IObject* reader);
EngineResult iFace_CExifJpegReader_IReader_Impl_FileClose(iFace_IObject* reader);

}  // namespace irisweep
