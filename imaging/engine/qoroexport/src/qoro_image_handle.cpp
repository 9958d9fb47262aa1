// Image handles: pixels with their description.
#include <algorithm>
#include <cstring>

#include "qoro_handles.h"
#include "qorofile/qoro_attributes.h"

using namespace qoro;

namespace qoro {

// The description is filled first and the handle made last, from finished parts. Width and height
// are taken as given: nothing here compares them with byteSize, so the caller must pass figures
// that belong together.
ZyQORO_H_IMG* NewImageHandle(int kind, uint32_t width, uint32_t height,
                             std::unique_ptr<uint8_t[]> pixels, uint32_t byteSize) {
    auto info = std::make_unique<CQoroImageInfo>();
    info->m_width = static_cast<int32_t>(width);
    info->m_height = static_cast<int32_t>(height);
    if (kind == kZyQoroKindRaw) {
        info->m_type = kQoroTypeRgb8;
        info->m_attribute = new CQoroRawTag;
    } else {
        info->m_type = kQoroTypeDibRows;
        QoroBitmapInfoHeader header;
        // For any kind but raw, the block must be non-null and begin with a full header, because
        // the attribute is built from these bytes.
        std::memcpy(&header, pixels.get(), sizeof header);
        info->m_attribute = new CQoroBmpTag(header);
    }
    auto handle = std::make_unique<ZyQORO_H_IMG>();
    handle->info = std::move(info);
    handle->pixels = std::move(pixels);
    handle->byteSize = byteSize;
    // Ownership leaves the unique_ptr only here, after the last step that can throw, so an earlier
    // failure frees the handle and the block.
    return handle.release();
}

}  // namespace qoro

ZYQORO_API int ZyQORO_H_IMG_CreateHandle(ZyQORO_H_IMG** out) {
    return QoroCreateHandle(out);
}

ZYQORO_API int ZyQORO_H_IMG_GetDataSize(ZyQORO_H_IMG* image, int32_t* size) {
    // The size is zeroed before the magic check, so a handle of another kind leaves 0 behind along
    // with the error.
    if (int rc = QoroFirstChecks(image, size)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(image, kZyQoroMagicImg)) return ZYQORO_E_MAGIC;
        *size = static_cast<int32_t>(image->byteSize);
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_IMG_ExportData(ZyQORO_H_IMG* image, void* buffer) {
    if (!image || !buffer) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(image, kZyQoroMagicImg)) return ZYQORO_E_MAGIC;
        // An empty handle has no block to copy from: the call then succeeds and leaves the buffer
        // untouched. Otherwise the buffer must have room for the byte count that GetDataSize
        // reports.
        if (image->byteSize) std::memcpy(buffer, image->pixels.get(), image->byteSize);
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_IMG_ImportData(ZyQORO_H_IMG* image, const void* data, uint32_t byteCount,
                                       const ZyQORO_Size* size) {
    if (!image || !data) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(image, kZyQoroMagicImg)) return ZYQORO_E_MAGIC;
        if (!size) return ZYQORO_E_NULL;
        // The smallest accepted image is 16 x 16, which needs at least 16 x 16 x 3 = 768 bytes
        // below.
        if (size->width < 16 || size->height < 16) return ZYQORO_E_INPUT_SIZE;
        // A handle never describes more pixels than it holds: a count short of the size is
        // refused before anything changes.
        if (byteCount < CalcExportBufferSize(kZyQoroKindRaw, size->width, size->height, 8, 3))
            return ZYQORO_E_NULL;
        // The block is not zeroed first, since the copy fills it completely. A count above the
        // needed one is kept whole, so byteSize can exceed width x height x 3.
        auto block = std::make_unique_for_overwrite<uint8_t[]>(byteCount);
        std::memcpy(block.get(), data, byteCount);
        auto info = std::make_unique<CQoroImageInfo>();
        info->m_width = static_cast<int32_t>(size->width);
        info->m_height = static_cast<int32_t>(size->height);
        info->m_type = kQoroTypeRgb8;
        info->m_attribute = new CQoroRawTag;
        // Everything that can throw is done by now; the moves cannot fail, so a failed import
        // keeps the old image. The old block is freed here, which ends the life of pointers that
        // GetImagePtr gave out.
        image->pixels = std::move(block);
        image->byteSize = byteCount;
        image->info = std::move(info);
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_IMG_GetImageSize(ZyQORO_H_IMG* image, ZyQORO_Size* size) {
    if (int rc = QoroFirstChecks(image, size)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(image, kZyQoroMagicImg)) return ZYQORO_E_MAGIC;
        // A fresh handle has no description yet: its size is {0, 0}.
        if (image->info) {
            size->width = static_cast<uint32_t>(image->info->m_width);
            size->height = static_cast<uint32_t>(image->info->m_height);
        }
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_IMG_GetImagePtr(ZyQORO_H_IMG* image, void** pixels) {
    if (int rc = QoroFirstChecks(image, pixels)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(image, kZyQoroMagicImg)) return ZYQORO_E_MAGIC;
        // The pointer handed out below still belongs to the handle: it is valid until the next
        // ImportData or the deletion, and the caller must not free it.
        if (!image->pixels) return ZYQORO_E_NO_PIXELS;
        *pixels = image->pixels.get();
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_IMG_DeleteHandle(ZyQORO_H_IMG** image) {
    return QoroDeleteHandle(image, kZyQoroMagicImg);
}
