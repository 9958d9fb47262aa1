// The JPEG and TIFF writer: JPEG files through the libjpeg bridge (baseline, integer DCT, the
// writer's quality, 2 x 2 chroma subsampling, the JFIF header and no Exif data) and uncompressed
// one-strip TIFF files through libtiff on a descriptor. The format follows the name's extension
// or stays as last chosen; quality is 100 unless changed. Lines are compressed or stored as they
// arrive. A file closed before its last line is completed with zero lines. libjpeg's and
// libtiff's failures end at this class as error 14.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "iFace_IWriter.h"

typedef struct tiff TIFF;

namespace irisweep {

inline constexpr std::uint32_t kKindExifJpegWriter = 1203;
inline constexpr std::uint32_t kWriterFormatTiff = 0;
inline constexpr std::uint32_t kWriterFormatJpeg = 1;

struct iFace_CExifJpegWriter;
struct ExifJpegEncoder;
using ExifWriteStart = EngineResult (*)(iFace_CExifJpegWriter* writer, const ImageInfo* info);
using ExifWriteLine = EngineResult (*)(iFace_CExifJpegWriter* writer);

struct iFace_CExifJpegWriter {
    iFace_IObject object;
    iFace_IWriter writer;
    ExifWriteStart lineStart;
    ExifWriteLine lineWrite;
    ExifJpegEncoder* jpeg;  // compressor with its error manager, while a JPEG is open
    TIFF* tiff;
    int tiffDescriptor;  // -1 while none
    std::uint32_t nextTiffRow;
    std::uint32_t tiffHeight;
    std::uint8_t* lineBuffer;
    std::uint32_t lineBytes;
    std::FILE* file;  // the JPEG output
    std::string path;
    std::uint32_t format;   // kWriterFormatJpeg or kWriterFormatTiff
    std::uint32_t quality;  // 0 to 100
};

iFace_CExifJpegWriter* new_iFace_CExifJpegWriter(const EngineEnv* env);
void delete_iFace_CExifJpegWriter(iFace_CExifJpegWriter* writer);
// Creates the file (empty) first. 28 null path, 30 JPEG quality above 100, 11 not created or
// not opened by libtiff, 7 memory, 14 libjpeg refused the settings.
EngineResult iFace_CExifJpegWriter_Open(iFace_CExifJpegWriter* writer, const char* path,
                                        std::uint32_t format, std::uint32_t quality);
EngineResult iFace_CExifJpegWriter_Close(iFace_CExifJpegWriter* writer);
// 26 for a colorSpace other than 10 or 12.
EngineResult iFace_CExifJpegWriter_WriteDataStartJpeg(iFace_CExifJpegWriter* writer,
                                                      const ImageInfo* info);
EngineResult iFace_CExifJpegWriter_WriteDataStartTiff(iFace_CExifJpegWriter* writer,
                                                      const ImageInfo* info);
EngineResult iFace_CExifJpegWriter_WriteLineDataJpeg(iFace_CExifJpegWriter* writer);
EngineResult iFace_CExifJpegWriter_WriteLineDataTiff(iFace_CExifJpegWriter* writer);

EngineResult iFace_CExifJpegWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                               const ImageInfo* info);
EngineResult iFace_CExifJpegWriter_IWriter_Impl_SeekHead(iFace_IObject* writer);
EngineResult iFace_CExifJpegWriter_IWriter_Impl_WriteImage(iFace_IObject* writer,
                                                           iFace_CImage* image);
std::int32_t iFace_CExifJpegWriter_IWriter_Impl_IsWriteable(iFace_IObject* writer, const char* path,
                                                            std::int32_t force);
EngineResult iFace_CExifJpegWriter_IWriter_Impl_FileOpen(iFace_IObject* writer);
EngineResult iFace_CExifJpegWriter_IWriter_Impl_FileClose(iFace_IObject* writer);

}  // namespace irisweep
