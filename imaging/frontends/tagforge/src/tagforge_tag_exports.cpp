// The flags, tag-handle and image-handle exports.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "qel/base/station_root.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"
#include "tagforge_frame.h"

namespace {

using qoro::CQoroExifTag;
using qoro::CQoroTagEntry;
using qoro::QoroExifIfd;

// Types 1..10 but the signed byte and signed short, which the set-up never reads.
bool IsAcceptedType(int type) {
    // For example 5 and 10 pass, while 0, 6, 8 and 11 do not. Both directions use this test:
    // SetTag refuses such a type on the way in, and FindEntry refuses an entry that already
    // carries one.
    return type >= 1 && type <= 10 && type != 6 && type != 8;
}

// The cast is unchecked. Call this only after IsTagHandle has passed without rawToo, since the
// "EXIF" kind is what vouches for the derived type.
CQoroExifTag& ExifOf(ExifTagHandle* h) {
    return *static_cast<CQoroExifTag*>(h->tag);
}

// data must hold count whole values of the type: type 3, a 16-bit short, with count 2 means four
// bytes. The id keeps its low 16 bits only.
int SetTag(QoroExifIfd ifd, ExifTagHandle* h, int tagId, int type, int count, const void* data) {
    if (!h || !data) return TAGFORGE_E_NULL;
    // A count below 1 would be taken as a huge unsigned count by the copy.
    if (!IsAcceptedType(type) || count < 1) return TAGFORGE_E_TAG_TYPE;
    return tagforge::Guarded([&]() -> int {
        if (!tagforge::IsTagHandle(h)) return TAGFORGE_E_TAG_HANDLE;
        ExifOf(h).Data().SetTag(ifd, uint16_t(tagId), uint16_t(type), uint32_t(count), data);
        return 0;
    });
}

// The entry of the id, or the result that refuses it (3003, 3001, 3002) in *rc.
const CQoroTagEntry* FindEntry(QoroExifIfd ifd, ExifTagHandle* h, int tagId, int* rc) {
    // The handle test must come first because ExifOf casts without checking. Callers test the
    // returned pointer, then pass *rc on; they do not free the entry.
    if (!tagforge::IsTagHandle(h)) {
        *rc = TAGFORGE_E_TAG_HANDLE;
        return nullptr;
    }
    const CQoroTagEntry* entry = ExifOf(h).Data().FindTag(ifd, uint16_t(tagId));
    if (!entry) {
        *rc = TAGFORGE_E_NO_TAG;
        return nullptr;
    }
    if (!IsAcceptedType(entry->Type())) {
        *rc = TAGFORGE_E_TAG_TYPE;
        return nullptr;
    }
    *rc = 0;
    return entry;
}

int GetProp(QoroExifIfd ifd, ExifTagHandle* h, int tagId, int* type, int* count) {
    // Each output that was given is zeroed before the null test, so a refused call leaves 0 and
    // not an old value, even when the handle or the other output is null.
    if (type) *type = 0;
    if (count) *count = 0;
    if (!h || !type || !count) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        int rc;
        const CQoroTagEntry* entry = FindEntry(ifd, h, tagId, &rc);
        if (!entry) return rc;
        *type = entry->Type();
        *count = int(entry->Count());
        return 0;
    });
}

int GetValue(QoroExifIfd ifd, ExifTagHandle* h, int tagId, void* buffer) {
    if (!h || !buffer) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        int rc;
        const CQoroTagEntry* entry = FindEntry(ifd, h, tagId, &rc);
        if (!entry) return rc;
        // No buffer length is passed, so the caller must provide room for the whole value, sized
        // from the type and count that GetProp reports: three shorts need six bytes. An empty
        // value skips the copy, as memcpy must not be given a null pointer even for zero bytes.
        if (entry->ValueSize()) std::memcpy(buffer, entry->GetData(), entry->ValueSize());
        return 0;
    });
}

// "jpg", "jpe", "jpeg", "tif", "tiff" after the last '.', in any case.
bool HasTagFileExtension(const char* path) {
    // The last dot of the whole path counts: "a.b.JPG" gives "jpg" and passes, while "dir.x/photo"
    // gives "x/photo" and is refused.
    const char* dot = std::strrchr(path, '.');
    if (!dot) return false;
    std::string ext(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

}  // namespace

ZYLUDR_API int ZyLUDR_ST_InitFlags(AutoSetupFlags* flags) {
    if (!flags) return TAGFORGE_E_NULL;
    // Clearing the whole record first gives 0 to the fields not set below.
    std::memset(flags, 0, sizeof *flags);
    flags->magic = TAGFORGE_FLAGS_MAGIC;
    flags->autoSetup = 1;
    flags->setupMode = 1;
    flags->levelCorrection = 0;
    flags->reservedSwitch = 1;
    flags->sharpnessLevel = 10;
    return 0;
}

ZYLUDR_API int ZyLUDR_T_CreateExifTag(ExifTagHandle** out) {
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    return tagforge::Guarded([&]() -> int {
        // The record is allocated before its initializer runs, so if that allocation throws,
        // release() has not happened and the unique_ptr still frees the tag.
        auto tag = std::make_unique<CQoroExifTag>();
        *out = new ExifTagHandle{tagforge::kTagHandleMagic, tag.release()};
        return 0;
    });
}

ZYLUDR_API int ZyLUDR_T_DeleteExifTag(ExifTagHandle** handle) {
    if (!handle || !*handle) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        // rawToo is true here, so handles of both kinds can be freed.
        if (!tagforge::IsTagHandle(*handle, true)) return TAGFORGE_E_TAG_HANDLE;
        // The tag goes before the record, which holds the only pointer to it here. The caller's
        // pointer is then cleared, so a second call gets TAGFORGE_E_NULL.
        delete (*handle)->tag;
        delete *handle;
        *handle = nullptr;
        return 0;
    });
}

ZYLUDR_API int ZyLUDR_T_SetTiffifdTag(ExifTagHandle* h, int tagId, int type, int count,
                                      const void* data) {
    return SetTag(QoroExifIfd::kMain, h, tagId, type, count, data);
}

ZYLUDR_API int ZyLUDR_T_SetExififdTag(ExifTagHandle* h, int tagId, int type, int count,
                                      const void* data) {
    return SetTag(QoroExifIfd::kExif, h, tagId, type, count, data);
}

ZYLUDR_API int ZyLUDR_T_GetTiffifdTagProp(ExifTagHandle* h, int tagId, int* type, int* count) {
    return GetProp(QoroExifIfd::kMain, h, tagId, type, count);
}

ZYLUDR_API int ZyLUDR_T_GetExififdTagProp(ExifTagHandle* h, int tagId, int* type, int* count) {
    return GetProp(QoroExifIfd::kExif, h, tagId, type, count);
}

ZYLUDR_API int ZyLUDR_T_GetTiffifdTagValue(ExifTagHandle* h, int tagId, void* buffer) {
    return GetValue(QoroExifIfd::kMain, h, tagId, buffer);
}

ZYLUDR_API int ZyLUDR_T_GetExififdTagValue(ExifTagHandle* h, int tagId, void* buffer) {
    return GetValue(QoroExifIfd::kExif, h, tagId, buffer);
}

ZYLUDR_API int ZyLUDR_F_ReadTag(const char* path, ExifTagHandle** out) {
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    if (!path) return TAGFORGE_E_NULL;
    // Judged by name alone: "scan.png" is refused before the file is touched.
    if (!HasTagFileExtension(path)) return TAGFORGE_E_INPUT_KIND;
    return tagforge::Guarded([&]() -> int {
        auto tag = std::make_unique<CQoroExifTag>();
        int rc;
        try {
            rc = tag->ReadFile(qel::nativePath(path).c_str());
        } catch (const qoro::CQoroException& e) {
            // A file that cannot be opened keeps its code; a broken one is a file without tags.
            if (e.GetCode() == qoro::kQoroErrFileOpen) throw;
            rc = e.GetCode();
        }
        if (rc != 0) return TAGFORGE_E_INPUT_KIND;
        *out = new ExifTagHandle{tagforge::kTagHandleMagic, tag.release()};
        return 0;
    });
}

// The pointer is lent: the handle still owns the pixels, so it is valid only until
// ZyLUDR_H_DeleteHandle.
ZYLUDR_API int ZyLUDR_H_GetImagePtr(ZyQORO_H_IMG* h, uint8_t** ptr) {
    if (!ptr) return TAGFORGE_E_NULL;
    *ptr = nullptr;
    if (!h) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        if (h->magic != tagforge::kImageHandleMagic) return TAGFORGE_E_IMAGE_MAGIC;
        if (!h->pixels) return TAGFORGE_E_NO_PIXELS;
        *ptr = h->pixels;
        return 0;
    });
}

ZYLUDR_API int ZyLUDR_H_DeleteHandle(ZyQORO_H_IMG** h) {
    if (!h || !*h) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        if ((*h)->magic != tagforge::kImageHandleMagic) return TAGFORGE_E_IMAGE_MAGIC;
        tagforge::DeleteImageHandle(*h);
        *h = nullptr;
        return 0;
    });
}
