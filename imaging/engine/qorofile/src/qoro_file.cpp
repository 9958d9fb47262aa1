/*
 * Builds ready-to-use engine readers and writers. Each factory rejects a null source or target,
 * constructs one format object, opens it on a path or a caller's memory block, and moves it into
 * the engine object that is returned. Opening comes before wrapping, so when it throws, the
 * unique_ptr frees the format object and the caller receives nothing half-open.
 */
#include "qorofile/qoro_file.h"

#include "qorofile/qoro_dib_reader.h"
#include "qorofile/qoro_dib_writer.h"
#include "qorofile/qoro_jpeg_reader.h"
#include "qorofile/qoro_raw_reader.h"
#include "qorofile/qoro_tiff_reader.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

std::unique_ptr<CQoroEngineReader> CreateJpegFileReader(const char* path, int errorMode) {
    // OpenFile tests the path as well; testing here spares a null path the creation of a libjpeg
    // decoder, which the reader's constructor performs.
    if (!path) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroJpegReader>(kQoroLayoutRgb, errorMode);
    // Loads the whole file into memory and closes it, so the path is not needed afterwards.
    // Parsing waits for ReadHeader.
    format->OpenFile(path);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateScaledJpegReader(const char* path, uint32_t width,
                                                          uint32_t height, int errorMode) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    // The requested size selects a reduction of 1, 2, 4 or 8 and is not the exact output size: a
    // 1000x800 image requested at 300x300 comes out at 500x400.
    auto format = std::make_unique<CQoroScaledJpegReader>(kQoroLayoutRgb, errorMode, width, height);
    format->OpenFile(path);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateRgbReader(const void* block, uint32_t size, int32_t width,
                                                   int32_t height, int bitsPerSample) {
    if (!block) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroRawReader>();
    format->OpenMemory(block, size);
    // Raw bytes carry no description, so it is given here. The type starts as kQoroTypeRgb8 and
    // only its depth is replaced; other pixel types go through CreateRawReader, which takes the
    // full type.
    format->SetImageInfo(width, height, bitsPerSample);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateRawReader(const void* block, uint32_t size, int32_t width,
                                                   int32_t height, QoroImageType type) {
    if (!block) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroRawReader>(width, height, type);
    format->OpenMemory(block, size);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateTiffFileReader(const char* path, bool lzwAllowed) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroTiffReader>(lzwAllowed);
    format->OpenFile(path);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateBmpFileReader(const char* path, QoroImageType type) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    // Only equality with kQoroTypeDibRows counts; any other type passes 0.
    auto format = std::make_unique<CQoroBmpReader>(type == kQoroTypeDibRows ? 1 : 0);
    format->OpenFile(path);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineReader> CreateDibReader(const void* block, uint32_t size,
                                                   QoroImageType type) {
    if (!block) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroDibReader>(type == kQoroTypeDibRows ? 1 : 0);
    format->OpenMemory(block, size);
    return std::make_unique<CQoroEngineReader>(std::move(format));
}

std::unique_ptr<CQoroEngineWriter> CreateBmpFileWriter(const char* path) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroBmpWriter>();
    format->OpenFile(path);
    return std::make_unique<CQoroEngineWriter>(std::move(format));
}

std::unique_ptr<CQoroEngineWriter> CreateDibWriter(void* buffer, uint32_t size) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroDibWriter>();
    format->OpenMemory(buffer, size);
    return std::make_unique<CQoroEngineWriter>(std::move(format));
}

std::unique_ptr<CQoroEngineWriter> CreateRawWriter(void* buffer, uint32_t size) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    auto format = std::make_unique<CQoroRawWriter>();
    format->OpenMemory(buffer, size);
    return std::make_unique<CQoroEngineWriter>(std::move(format));
}

}  // namespace qoro
