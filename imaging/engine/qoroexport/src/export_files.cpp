// The image file exports: whether a file can be read, reading it whole or at reduced size, and
// writing a buffer as a BMP file.
#include <cstring>
#include <memory>

#include "export_chain.h"
#include "export_file_checks.h"
#include "qoro_export_frame.h"
#include "qoro_handles.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"

using namespace qoro;

namespace {

// The format of a path, or 2008; then the file's header check into the description.
int CheckFile(const char* path, CQoroImageInfo& info, QoroFileFormat* format) {
    *format = QoroFileFormatOfPath(path);
    // An unknown extension ends the check before the file is looked at. The 0 below says only that
    // the header check came back, so callers run this inside QoroGuarded, where a failure thrown
    // from it becomes a result code.
    if (*format == QoroFileFormat::kUnknown) return ZYQORO_E_EXTENSION;
    QoroCheckImageHeader(*format, {path}, info);
    return 0;
}

// The kind checks of the exports that take an output kind.
int CheckOutputKind(int32_t kind) {
    // Kind 2 has a result of its own, so it must be tested before the general line, which would
    // otherwise answer ZYQORO_E_KIND for it.
    if (kind == 2) return ZYQORO_E_KIND2;
    if (kind != kZyQoroKindRaw && kind != kZyQoroKindDib) return ZYQORO_E_KIND;
    return 0;
}

// The format's whole-file reader.
std::unique_ptr<CQoroEngineReader> FileReader(QoroFileFormat format, const char* path) {
    // Every format other than JPEG and TIFF lands in the BMP branch, so kUnknown has to be turned
    // away by CheckFile before this is called.
    switch (format) {
        case QoroFileFormat::kJpeg:
            return CreateJpegFileReader(path, 0);
        case QoroFileFormat::kTiff:
            return CreateTiffFileReader(path, true);
        default:
            return CreateBmpFileReader(path, kQoroTypeRgb8);
    }
}

}  // namespace

// Checks the file into a fresh description and hands that to the tag handle at the end. Until then
// the handle is only read, so a failed check leaves its earlier description in place.
ZYQORO_API int ZyQORO_F_CheckSupport(const char* path, ZyQORO_H_TAG* tags) {
    if (!tags || !path) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!*path) return ZYQORO_E_EMPTY;
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        // On the heap because the handle may take it over and keep it beyond this call.
        auto info = std::make_unique<CQoroImageInfo>();
        QoroFileFormat format;
        if (int rc = CheckFile(path, *info, &format)) return rc;
        // Only a description that carries the file's tags replaces the handle's.
        if (info->m_attribute) tags->info = std::move(info);
        return 0;
    });
}

// Reads the file at its own size into a new block and returns it as an image handle. Everything is
// held by unique_ptr until the release at the end, so an early return or an exception frees it.
ZYQORO_API int ZyQORO_F_ReadImage(const char* path, int32_t kind, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(path, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (!*path) return ZYQORO_E_EMPTY;
        if (int rc = CheckOutputKind(kind)) return rc;
        // Serves the header check alone. The size and depth used below come from the reader's own
        // description.
        CQoroImageInfo checked;
        QoroFileFormat format;
        if (int rc = CheckFile(path, checked, &format)) return rc;

        auto handle = std::make_unique<ZyQORO_H_IMG>();
        std::unique_ptr<CQoroEngineReader> reader = FileReader(format, path);
        auto info = std::make_unique<CQoroImageInfo>();
        // Must come before the size calculation, which reads the width, height, depth and channels
        // from this description.
        reader->SetInput(info.get());
        const uint64_t bytes =
            CalcExportBufferSize(kind, uint32_t(info->m_width), uint32_t(info->m_height),
                                 info->GetDepthBits(), info->GetChannels());
        // The count is kept in 64 bits up to this test because the casts below would cut it:
        // 4294967296 bytes would become a block of 0.
        if (bytes > UINT32_MAX) QORO_THROW(kQoroErrExportAlloc);
        auto block = QoroNewPixelBlock(uint32_t(bytes));
        if (kind == kZyQoroKindRaw) {
            reader->ReadImage(block.get());
        } else {
            // A DIB needs a header and another row layout, so the reader feeds a DIB writer
            // through a converter, whereas raw pixels go straight from the reader into the block.
            // The converter owns the reader from here on.
            CQoroConverter converter;
            converter.AddEngine(std::move(reader));
            converter.AddEngine(CreateDibWriter(block.get(), uint32_t(bytes)));
            converter.Convert();
            // The description was made for the file's pixels, but the block now holds DIB rows. It
            // changes only after the conversion, while the reader no longer needs it.
            info->m_type = kQoroTypeDibRows;
        }
        handle->info = std::move(info);
        handle->pixels = std::move(block);
        handle->byteSize = uint32_t(bytes);
        handle->name = path;
        *out = handle.release();
        return 0;
    });
}

// Resizes a picture file to the size asked for in outSize, and writes the size really produced
// back into the same record. The record changes only after success, so a failed call leaves the
// request as it was.
ZYQORO_API int ZyQORO_F_ResizeImageFast(const char* path, ZyQORO_Size* outSize, int32_t fitMode,
                                        int32_t kind, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(outSize, out)) return rc;
    if (!path) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!*path) return ZYQORO_E_EMPTY;
        if (outSize->width < 16 || outSize->height < 16) return ZYQORO_E_OUTPUT_SIZE;
        if (fitMode != 0 && fitMode != 1) return ZYQORO_E_FIT;
        if (int rc = CheckOutputKind(kind)) return rc;
        CQoroImageInfo checked;
        QoroFileFormat format;
        if (int rc = CheckFile(path, checked, &format)) return rc;

        // The JPEG decoder reduces while the result still covers the larger requested side.
        std::unique_ptr<CQoroEngineReader> reader;
        if (format == QoroFileFormat::kJpeg) {
            // The larger side limits both directions: a request of 300 x 200 asks the decoder for
            // 300 x 300, which leaves enough pixels whichever way the picture lies.
            const uint32_t side =
                outSize->width > outSize->height ? outSize->width : outSize->height;
            reader = CreateScaledJpegReader(path, side, side, 0);
        } else {
            reader = FileReader(format, path);
        }
        // The final size is known only after the conversion, so the block is sized for the whole
        // request. The handle's byte count is worked out again from the real size.
        const uint32_t bytes = QoroExportBytes(kind, outSize->width, outSize->height);
        auto block = QoroNewPixelBlock(bytes);
        CQoroConverter converter;
        converter.AddEngine(std::move(reader));
        converter.AddEngine(
            CreateResizeEngine(int32_t(outSize->width), int32_t(outSize->height), 1));
        converter.AddEngine(QoroBufferWriter(kind, block.get(), bytes));
        CQoroImageInfo info;
        // This form of Convert gives back the description of the result, from which the size below
        // is taken.
        converter.Convert(info);
        const uint32_t width = uint32_t(info.m_width), height = uint32_t(info.m_height);
        *out = NewImageHandle(kind, width, height, std::move(block),
                              QoroExportBytes(kind, width, height));
        outSize->width = width;
        outSize->height = height;
        return 0;
    });
}

ZYQORO_API int ZyQORO_DEBUG_Write2Bmp(int32_t kind, const char* path, const void* pixels,
                                      uint32_t width, uint32_t height) {
    if (!path || !pixels) return ZYQORO_E_NULL;
    if (!*path) return ZYQORO_E_EMPTY;
    // A debugging aid: no floating-point guard, but the engine's failures become results.
    try {
        CQoroConverter converter;
        // Any kind other than raw is read as a DIB, so unlike the other exports this one never
        // refuses a kind.
        converter.AddEngine(QoroBufferReader(
            kind == kZyQoroKindRaw ? kZyQoroKindRaw : kZyQoroKindDib, pixels, width, height));
        converter.AddEngine(CreateBmpFileWriter(path));
        converter.Convert();
        return 0;
    } catch (...) {
        // The call takes no argument and looks at the exception in flight, so it works only inside
        // a handler.
        return QoroResultOfCurrentException();
    }
}
