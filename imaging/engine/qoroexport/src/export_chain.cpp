// Chain ends of the image and file exports.
#include "export_chain.h"

#include "qoro_export_frame.h"
#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

uint32_t QoroExportBytes(int kind, uint32_t width, uint32_t height) {
    const uint64_t bytes = CalcExportBufferSize(kind, width, height, 8, 3);
    // The size stays 64-bit until this test, so the narrowing below cannot wrap a huge image to a
    // small byte count.
    if (bytes > UINT32_MAX) QORO_THROW(kQoroErrExportAlloc);
    return uint32_t(bytes);
}

std::unique_ptr<uint8_t[]> QoroNewPixelBlock(uint32_t bytes) {
    // The block is left uninitialized, so its bytes must be written before anything reads them.
    return std::make_unique_for_overwrite<uint8_t[]>(bytes);
}

std::unique_ptr<CQoroEngineReader> QoroBufferReader(int kind, const void* pixels, uint32_t width,
                                                    uint32_t height) {
    const uint32_t bytes = QoroExportBytes(kind, width, height);
    if (kind == kZyQoroKindRaw)
        return CreateRgbReader(pixels, bytes, int32_t(width), int32_t(height), 8);
    // Any kind other than raw ends here unchecked; width and height reach this reader only through
    // the byte count.
    return CreateDibReader(pixels, bytes, kQoroTypeDibRows);
}

std::unique_ptr<CQoroEngineWriter> QoroBufferWriter(int kind, void* block, uint32_t bytes) {
    // The byte count must have been computed for this same kind.
    if (kind == kZyQoroKindRaw) return CreateRawWriter(block, bytes);
    return CreateDibWriter(block, bytes);
}

}  // namespace qoro
