// Factories of the engine's reader and writer steps: each makes one format object, opens it on
// a path or a memory block and wraps it in a chain step that owns it. A null path or block
// raises 307; the format object's own errors pass through.
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_engine_io.h"

namespace qoro {

// The whole JPEG file read into memory; errorMode 0 to 3 (qoro_jpeg_reader.h). RGB rows.
std::unique_ptr<CQoroEngineReader> CreateJpegFileReader(const char* path, int errorMode);
// As CreateJpegFileReader, decoded at 1/2, 1/4 or 1/8 when the requested size allows.
std::unique_ptr<CQoroEngineReader> CreateScaledJpegReader(const char* path, uint32_t width,
                                                          uint32_t height, int errorMode);
// 0x120 rows with the given bits a sample, over the caller's block.
std::unique_ptr<CQoroEngineReader> CreateRgbReader(const void* block, uint32_t size, int32_t width,
                                                   int32_t height, int bitsPerSample);
// Rows laid out as the type word says, over the caller's block.
std::unique_ptr<CQoroEngineReader> CreateRawReader(const void* block, uint32_t size, int32_t width,
                                                   int32_t height, QoroImageType type);

// A TIFF file, whole images only; LZW-compressed files need lzwAllowed.
std::unique_ptr<CQoroEngineReader> CreateTiffFileReader(const char* path, bool lzwAllowed);
// A BMP file read in the bitmap row layout when the type is 0x1200220, else as R G B rows.
std::unique_ptr<CQoroEngineReader> CreateBmpFileReader(const char* path, QoroImageType type);
// A bitmap in the caller's block, read likewise.
std::unique_ptr<CQoroEngineReader> CreateDibReader(const void* block, uint32_t size,
                                                   QoroImageType type);
// A BMP file of the image received (0x120 or 0x1200220).
std::unique_ptr<CQoroEngineWriter> CreateBmpFileWriter(const char* path);
// A bitmap (info header and rows) into the caller's buffer.
std::unique_ptr<CQoroEngineWriter> CreateDibWriter(void* buffer, uint32_t size);
// The rows as their type lays them out into the caller's buffer.
std::unique_ptr<CQoroEngineWriter> CreateRawWriter(void* buffer, uint32_t size);

}  // namespace qoro
