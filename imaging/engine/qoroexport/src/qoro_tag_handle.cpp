// Tag handles: an image's EXIF tags, their stored block and the queries of the readable tags.
#include <algorithm>
#include <cstring>

#include "qoro_handles.h"
#include "qorofile/qoro_tag.h"

using namespace qoro;

namespace {

// ExportData needs an entry for each of these two tags: it reads the picture's width and height
// from them and hands both to the block writer.
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;

// The tags a caller may ask for, whichever directory it names.
constexpr uint16_t kReadableTags[] = {271,   272,   33434, 33437, 34855, 37377, 37378,
                                      37379, 37385, 40962, 40963, 41985, 41990};

bool IsReadable(uint16_t tag) {
    return std::find(std::begin(kReadableTags), std::end(kReadableTags), tag) !=
           std::end(kReadableTags);
}

// The value-type code of a TIFF field type.
int32_t ValueTypeCode(uint16_t type) {
    // Signed and unsigned bytes share a code, as do the shorts, but LONG gives 3 and SLONG 6. Code
    // 7 covers signed rationals, floats and doubles alike, so it does not tell a caller how wide
    // one element is.
    switch (type) {
        case kQoroByte:
        case kQoroSByte:
            return 0;
        case kQoroAscii:
            return 1;
        case kQoroShort:
        case kQoroSShort:
            return 2;
        case kQoroLong:
            return 3;
        case kQoroRational:
            return 4;
        case kQoroSLong:
            return 6;
        case kQoroSRational:
        case kQoroFloat:
        case kQoroDouble:
            return 7;
        default:
            // A type not listed above still gets a code, so GetTagProp succeeds for it and reports
            // 5.
            return 5;
    }
}

// Reads through the handle, so callers check the magic first. The kind check is what makes the
// downcast valid. On null the callers differ: GetDataSize reports 0 bytes, ExportData succeeds
// without writing, and the tag queries fail with ZYQORO_E_NO_EXIF.
CQoroExifTag* ExifOf(ZyQORO_H_TAG* tags) {
    CQoroImageTag* attribute = tags->info->m_attribute;
    return QoroTagIsKind(attribute, "EXIF") ? static_cast<CQoroExifTag*>(attribute) : nullptr;
}

// The directory and tag checks shared by the two tag queries (after the magic): 2019, 2020,
// 2017, 2018, or 0 with the entry.
int FindReadableTag(ZyQORO_H_TAG* tags, int32_t directory, int32_t tagId,
                    const CQoroTagEntry** entry) {
    // The order of the checks decides which error a caller sees: directory 2 with an unlisted tag
    // gives ZYQORO_E_DIRECTORY, and an unlisted tag is refused even when the image has no EXIF
    // block.
    if (directory != 0 && directory != 1) return ZYQORO_E_DIRECTORY;
    // Only the low 16 bits count: 65807 (0x1010F) becomes 0x010F, which is 271 and readable.
    const auto tag = static_cast<uint16_t>(tagId & 0xFFFF);
    if (!IsReadable(tag)) return ZYQORO_E_TAG_ID;
    const CQoroExifTag* exif = ExifOf(tags);
    if (!exif) return ZYQORO_E_NO_EXIF;
    *entry = directory == 0 ? exif->FindExifTag(tag) : exif->FindMainTag(tag);
    return *entry ? 0 : ZYQORO_E_NO_TAG;
}

}  // namespace

ZYQORO_API int ZyQORO_H_TAG_CreateHandle(ZyQORO_H_TAG** out) {
    return QoroCreateHandle(out);
}

ZYQORO_API int ZyQORO_H_TAG_GetDataSize(ZyQORO_H_TAG* tags, int32_t* size) {
    if (int rc = QoroFirstChecks(tags, size)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        CQoroExifTag* exif = ExifOf(tags);
        *size = exif ? exif->GetDataSize(0) : 0;
        return 0;
    });
}

// The buffer's length is not passed in, so the caller must provide at least the bytes GetDataSize
// reports. Both functions ask the block for its size with the same argument, 0.
ZYQORO_API int ZyQORO_H_TAG_ExportData(ZyQORO_H_TAG* tags, void* buffer) {
    if (!tags || !buffer) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        CQoroExifTag* exif = ExifOf(tags);
        // Matches the size of 0 that GetDataSize gives here: success, with the buffer untouched.
        if (!exif) return 0;
        const CQoroTagEntry* x = exif->FindExifTag(kPixelXDimension);
        const CQoroTagEntry* y = exif->FindExifTag(kPixelYDimension);
        int32_t width = 0, height = 0;
        // SHORT or LONG, as the Exif standard allows.
        if (!x || !y || !x->GetLong(&width) || !y->GetLong(&height)) return ZYQORO_E_NO_TAG;
        const int size = exif->GetDataSize(0);
        return exif->ExportData(buffer, size, width, height, 0);
    });
}

ZYQORO_API int ZyQORO_H_TAG_ImportData(ZyQORO_H_TAG* tags, const void* data, int32_t size) {
    if (!tags || !data) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        // This object ends with the lambda, so what the handle keeps must not point into it.
        CQoroExifTag parsed;
        // Whatever directories parse are kept, even when the parse reports a failure (a bare
        // block as ExportData writes it lacks the image directory the file form has).
        parsed.ReadMemory(data, size, 0);
        tags->info->CopyAttribute(&parsed);
        // Zero says that the attribute was handed over, not that the data parsed. The later
        // queries show which tags are there.
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_TAG_DeleteHandle(ZyQORO_H_TAG** tags) {
    return QoroDeleteHandle(tags, kZyQoroMagicTag);
}

ZYQORO_API int ZyQORO_H_TAG_GetTagProp(ZyQORO_H_TAG* tags, int32_t directory, int32_t tagId,
                                       int32_t* valueType, int32_t* count) {
    // Cleared before any check, so each error return leaves zeros in whichever outputs were given,
    // even when the other pointer is null.
    if (count) *count = 0;
    if (valueType) *valueType = 0;
    if (!tags || !valueType || !count) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        const CQoroTagEntry* entry = nullptr;
        if (int rc = FindReadableTag(tags, directory, tagId, &entry)) return rc;
        *valueType = ValueTypeCode(entry->Type());
        *count = static_cast<int32_t>(entry->Count());
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_TAG_GetTagValue(ZyQORO_H_TAG* tags, int32_t directory, int32_t tagId,
                                        void* buffer) {
    if (!tags || !buffer) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(tags, kZyQoroMagicTag)) return ZYQORO_E_MAGIC;
        const CQoroTagEntry* entry = nullptr;
        if (int rc = FindReadableTag(tags, directory, tagId, &entry)) return rc;
        // Copies the smaller of what type and count call for and what the entry holds, so the read
        // stays inside the stored value. Three SHORTs call for 6 bytes; with 4 stored, 4 are
        // copied and the rest of the buffer keeps its content.
        const uint64_t bytes =
            std::min<uint64_t>(TagValueSize(entry->Type(), entry->Count()), entry->ValueSize());
        // An empty value skips the copy, since memcpy needs valid pointers even for a length of 0.
        if (bytes) std::memcpy(buffer, entry->GetData(), bytes);
        return 0;
    });
}
