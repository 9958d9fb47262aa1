/*
 * Reads shooting values from an image file into a record. A probe first tells whether the file is
 * a compressed or uncompressed Exif image, then the matching reader supplies the directories.
 * Values are gathered in a local extended record that starts from the defaults, and the caller's
 * record is written in one copy at the end, so a failure halfway leaves no partial data. The two
 * public loaders share this path and differ in record size and in whether the extended fields are
 * filled.
 */
#include "exif_param_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "zopfmt/exif_info.h"
#include "zopfmt/exif_reader.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/tiff_container.h"

namespace presetta {

namespace {

using zopfmt::TIFF_DirectoryEntry;
using zopfmt::TIFF_Subfile;

// Where each Exif IFD tag lands in the record, and the one field type it is taken in.
struct ExifField {
    uint16_t tag;
    uint16_t type;
    // Counted in bytes from the start of ExifParamEx, also for the members of its base record.
    size_t offset;
    // Marks fields outside the base record, which are not read when the short record is asked for.
    bool extendedOnly;
};

constexpr uint16_t kShort = zopfmt::kTiffShort;
constexpr uint16_t kRational = zopfmt::kTiffRational;
constexpr uint16_t kSRational = zopfmt::kTiffSRational;

#define FIELD(member) offsetof(ExifParamEx, member)
#define BASE(member) (offsetof(ExifParamEx, base) + offsetof(tagZOP_EXIFPARAM, member))
// A rational row names the numerator only; the 8-byte copy also fills the denominator, so the two
// must stay adjacent in the packed record.
constexpr ExifField kExifFields[] = {
    {0xA401, kShort, BASE(CustomRendered), false},
    {0x9203, kSRational, BASE(BrightnessValueNumerator), false},
    {0x9208, kShort, BASE(LightSource), false},
    {0x9209, kShort, BASE(Flash), false},
    {0xA402, kShort, BASE(ExposureMode), false},
    {0xA403, kShort, BASE(WhiteBalance), false},
    {0xA404, kRational, BASE(DigitalZoomRatioNumerator), false},
    {0xA406, kShort, BASE(SceneCaptureType), false},
    {0xA40A, kShort, BASE(Sharpness), false},
    {0xA405, kShort, BASE(FocalLengthIn35mmFilm), false},
    {0xA40C, kShort, BASE(SubjectDistanceRange), false},
    {0xA408, kShort, BASE(Contrast), false},
    {0xA409, kShort, BASE(Saturation), false},
    {0x8827, kShort, FIELD(ISOSpeedRatings), true},
    {0x829A, kRational, FIELD(ExposureTimeNumerator), true},
    {0x829D, kRational, FIELD(FNumberNumerator), true},
    {0x9201, kSRational, FIELD(ShutterSpeedValueNumerator), true},
    {0x9202, kRational, FIELD(ApertureValueNumerator), true},
};
#undef FIELD
#undef BASE

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
// Must equal the size of Make and Model, since copyText takes its field by reference to an array
// of this length.
constexpr size_t kTextField = 260;

// Values above this size are not shooting data any camera writes; they are passed over rather
// than read whole to take their first item.
constexpr uint32_t kMaxValueBytes = 64 * 1024;

// The whole value of the entry in machine order, or false when it cannot be read.
bool readValue(TIFF_Subfile& ifd, const TIFF_DirectoryEntry& entry, std::vector<uint8_t>& value) {
    const uint32_t size = zopfmt::tiffValueSize(entry.type, entry.count);
    // The limit is tested before the resize, so a damaged count cannot cause a huge allocation.
    if (size == 0 || size > kMaxValueBytes) return false;
    value.resize(size);
    return ifd.valueAt(entry.tag, value.data(), size) == zopfmt::kOk;
}

// An entry with an unknown tag, another type or an unreadable value is passed over; its field
// keeps the default and the loop goes on.
void copyExifIfd(TIFF_Subfile& ifd, ExifParamEx& work, bool extended) {
    std::vector<uint8_t> value;
    auto* bytes = reinterpret_cast<uint8_t*>(&work);
    for (uint32_t i = 0; i < ifd.entryCount(); ++i) {
        const TIFF_DirectoryEntry entry = *ifd.indexAt(i);
        for (const ExifField& f : kExifFields) {
            if (f.tag != entry.tag) continue;
            if (f.type != entry.type || (f.extendedOnly && !extended)) break;
            // The field holds one value: a SHORT or a numerator/denominator pair.
            const size_t width = f.type == kShort ? 2 : 8;
            // A SHORT entry of three items gives 6 bytes, of which the first 2 are kept; two
            // rationals give 16, of which the first 8 are kept.
            if (readValue(ifd, entry, value) && value.size() >= width)
                std::memcpy(bytes + f.offset, value.data(), width);
            break;
        }
    }
}

void copyText(TIFF_Subfile& ifd, uint16_t tag, char (&field)[kTextField]) {
    const TIFF_DirectoryEntry* entry = ifd.search(tag);
    std::vector<uint8_t> value;
    if (!entry || entry->type != zopfmt::kTiffAscii || !readValue(ifd, *entry, value)) return;
    // The stored text may lack a terminator, so the search stops at the end of the value or at
    // 259. A 300-byte text without one is cut to 259, and the zeroed last byte ends it.
    const size_t length = strnlen(reinterpret_cast<const char*>(value.data()),
                                  std::min(value.size(), kTextField - 1));
    std::memset(field, 0, kTextField);
    std::memcpy(field, value.data(), length);
}

uint32_t load(const char* path, void* record, size_t recordSize, bool extended) {
    std::error_code ec;
    // The error code form does not throw for a path that cannot be examined; it answers false, and
    // the open below decides the status.
    if (!path || std::filesystem::is_directory(path, ec)) return kExifCannotOpen;
    zopfmt::FileStream stream;
    if (stream.open(path, "rb") != zopfmt::kOk) return kExifCannotOpen;
    ExifParamEx work;
    FreshExifRecord(&work);

    bool compressed = false;
    {
        // The inner block ends the probe's life before a reader is opened on the same stream.
        zopfmt::Exif_Information probe(stream);
        if (probe.open() != zopfmt::kOk) {
            // Nothing has been read yet, so this hands out the defaults. A failed open further
            // down returns without touching the caller's record.
            std::memcpy(record, &work, recordSize);
            return kExifUnusable;
        }
        compressed = probe.imageKind() == zopfmt::kExifImageJPEG;
    }
    zopfmt::Exif_CompReader comp(stream);
    zopfmt::Exif_UncompReader uncomp(stream);
    zopfmt::Exif_Reader& reader = compressed ? static_cast<zopfmt::Exif_Reader&>(comp) : uncomp;
    // Both readers are constructed on the stream, but only the one matching the probe's answer is
    // opened.
    if (const zopfmt::ZopResult r = compressed ? comp.open() : uncomp.open())
        return r == zopfmt::kNoMemory ? kExifNoMemory : kExifUnusable;
    // The value buffers may run out of memory; the partly filled work record is then dropped.
    try {
        // A file without an Exif directory still ends in kExifReadOk, with the defaults in those
        // fields.
        if (TIFF_Subfile* exif = reader.exifSubfile()) copyExifIfd(*exif, work, extended);
        if (TIFF_Subfile* ifd0 = reader.primarySubfile(); ifd0 && extended) {
            copyText(*ifd0, kTagMake, work.Make);
            copyText(*ifd0, kTagModel, work.Model);
        }
    } catch (const std::bad_alloc&) {
        return kExifNoMemory;
    }
    // The base record is the first member of work, so copying 40 bytes yields exactly the short
    // record.
    std::memcpy(record, &work, recordSize);
    return kExifReadOk;
}

}  // namespace

void FreshExifRecord(tagZOP_EXIFPARAM* record) {
    std::memset(record, 0, sizeof *record);
    // Zero is itself a valid Exif Flash value, flash not fired, so clearing alone would not mean
    // unknown.
    record->Flash = 255;
}

void FreshExifRecord(ExifParamEx* record) {
    std::memset(record, 0, sizeof *record);
    record->base.Flash = 255;
}

uint32_t LoadExifParam(const char* path, tagZOP_EXIFPARAM* record) {
    return load(path, record, sizeof *record, false);
}

uint32_t LoadExifParamEx(const char* path, ExifParamEx* record) {
    return load(path, record, sizeof *record, true);
}

}  // namespace presetta
