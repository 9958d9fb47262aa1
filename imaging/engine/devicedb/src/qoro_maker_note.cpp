/*
 * Reads from an image's EXIF tags the facts that decide its colour conversion: whether it
 * describes its own colours, which device descriptor fits it and what its maker's note holds.
 * ParseMakerNoteIfd is the shared step that turns the note into a small TIFF directory, which
 * MakerMarkTest and ReadMonitorReadyInfo then search. IsOndracromCD joins two tests on the note,
 * and its answer travels in MonitorReadyInfo beside the four values. A tag of another kind gives a
 * false or default answer.
 */
#include "devicedb/qoro_maker_note.h"

#include <cstring>
#include <vector>

#include "devicedb/qoro_device_index.h"
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagColorSpace = 40961;
constexpr uint16_t kTagSceneType = 41729;
constexpr uint16_t kTagInteropIndex = 1;
constexpr uint16_t kMakerOcdMark = 0x8021;
// First of four consecutive tags, 0x8040 to 0x8043.
constexpr uint16_t kMakerMonitorReady = 0x8040;

const char kMakerMark[] = "KESTOVAN";
const char* const kFilmCodes[] = {"135_C", "135_H", "135_P", "APS_C",
                                  "APS_H", "APS_P", "DSC",   "UNDEF"};

const CQoroExifTag* AsExif(const CQoroImageTag* tag) {
    if (!QoroTagIsKind(tag, "EXIF")) return nullptr;
    return dynamic_cast<const CQoroExifTag*>(tag);
}

bool HasTypeAndCount(const CQoroTagEntry* entry, uint16_t type, uint32_t count) {
    return entry && entry->Type() == type && entry->Count() == count;
}

// An ASCII entry's text to its first NUL or its end.
std::string AsciiText(const CQoroTagEntry* entry) {
    if (!entry || entry->Type() != kQoroAscii) return {};
    const auto* bytes = reinterpret_cast<const char*>(entry->GetData());
    // The length is bounded by the entry's size, so text without a closing NUL is still read
    // within its bytes.
    return bytes ? std::string(bytes, strnlen(bytes, entry->ValueSize())) : std::string();
}

// The maker's note when it is UNDEFINED.
const CQoroTagEntry* UndefinedNote(const CQoroExifTag& exif) {
    const CQoroTagEntry* note = exif.FindExifTag(kTagMakerNote);
    return note && note->Type() == kQoroUndefined && note->GetData() ? note : nullptr;
}

bool BeginsWithMark(const CQoroTagEntry& note, uint32_t atLeast) {
    // The comparison reads 8 bytes, so atLeast must be 8 or more. Callers that go on to the offset
    // after the mark ask for 12.
    return note.ValueSize() >= atLeast && std::memcmp(note.GetData(), kMakerMark, 8) == 0;
}

bool MakerMarkTest(const CQoroExifTag& exif) {
    const CQoroTagEntry* note = UndefinedNote(exif);
    if (!note || !BeginsWithMark(*note, 12)) return false;
    CQoroTiffTag directory;
    if (!ParseMakerNoteIfd(&exif, &directory)) return false;
    const CQoroTagEntry* mark = directory.FindTag(0, kMakerOcdMark);
    // The entry must hold SHORT values, the first of them 3.
    return mark && mark->Type() == kQoroShort && mark->Count() >= 1 && mark->GetShorts()[0] == 3;
}

bool FilmFrameTest(const CQoroExifTag& exif) {
    const CQoroTagEntry* note = UndefinedNote(exif);
    if (!note) return false;
    const auto* bytes = reinterpret_cast<const char*>(note->GetData());
    const std::string text(bytes, strnlen(bytes, note->ValueSize()));
    // The whole text up to its NUL must equal a code; a longer text that merely starts with one
    // does not count.
    for (const char* code : kFilmCodes)
        if (text == code) return true;
    // Without a film code, the note needs the maker's mark and the scene type entry must start
    // with the byte 3.
    if (!BeginsWithMark(*note, 8)) return false;
    const CQoroTagEntry* scene = exif.FindExifTag(kTagSceneType);
    return scene && scene->Type() == kQoroUndefined && scene->ValueSize() >= 1 &&
           scene->GetData()[0] == 3;
}

}  // namespace

// Acts as the gate for BuildOwnColorConversion. The counts must match exactly here, whereas
// ReadOwnColorDescription accepts longer entries.
bool HasOwnColorDescription(const CQoroImageTag* tag) {
    const CQoroExifTag* exif = AsExif(tag);
    if (!exif) return false;
    const CQoroTagEntry* interop = exif->FindInteropTag(kTagInteropIndex);
    // The count of 4 includes the closing NUL, which the comparison covers too.
    if (!HasTypeAndCount(interop, kQoroAscii, 4) || std::memcmp(interop->GetData(), "R03", 4) != 0)
        return false;
    const CQoroTagEntry* space = exif->FindExifTag(kTagColorSpace);
    // In EXIF, 0xFFFF means uncalibrated, so the colour space has to come from the tags checked
    // next.
    if (!HasTypeAndCount(space, kQoroShort, 1) || space->GetShorts()[0] != 0xFFFF) return false;
    return HasTypeAndCount(exif->FindMainTag(318), kQoroRational, 2) &&
           HasTypeAndCount(exif->FindMainTag(319), kQoroRational, 6) &&
           HasTypeAndCount(exif->FindMainTag(529), kQoroRational, 3) &&
           HasTypeAndCount(exif->FindExifTag(42240), kQoroRational, 1);
}

std::string BuildExifDeviceDescriptor(const CQoroImageTag* tag, const char* deviceClass) {
    std::string maker = "None", model = "None";
    const CQoroExifTag* exif = AsExif(tag);
    if (exif && std::strcmp(deviceClass, "Dsc") == 0) {
        maker = AsciiText(exif->FindMainTag(kTagMake));
        model = AsciiText(exif->FindMainTag(kTagModel));
        // Missing or empty text becomes None, so the descriptor has no blank maker or model.
        if (maker.empty()) maker = "None";
        if (model.empty()) model = "None";
    }
    return FormatDeviceDescriptor(deviceClass, maker, model);
}

std::string BuildOndracromDescriptor(const char* deviceClass) {
    return FormatDeviceDescriptor(deviceClass, kMakerMark, "OCD");
}

bool ParseMakerNoteIfd(const CQoroImageTag* tag, CQoroTiffTag* out) {
    const CQoroExifTag* exif = AsExif(tag);
    if (!exif || !out) return false;
    const CQoroTagEntry* note = exif->FindExifTag(kTagMakerNote);
    if (!note || !note->GetData() || !BeginsWithMark(*note, 12)) return false;
    // Works on a copy, because the bytes are rewritten and the entry belongs to the image's tag.
    std::vector<uint8_t> copy(note->GetData(), note->GetData() + note->ValueSize());
    const uint8_t header[4] = {'I', 'I', 42, 0};
    // The note is 8 bytes of mark, then a 4-byte directory offset. Moving the offset to byte 4 and
    // putting II, 42 in front forms a little-endian TIFF header, and offsets count from the note's
    // start.
    std::memcpy(&copy[4], &copy[8], 4);
    std::memcpy(&copy[0], header, 4);
    try {
        return out->ReadMemory(copy.data(), int(copy.size())) == 0;
    } catch (const CQoroException&) {
        return false;
    }
}

MonitorReadyInfo ReadMonitorReadyInfo(const CQoroImageTag* tag) {
    MonitorReadyInfo info;
    if (!AsExif(tag)) return info;
    // Set before the directory is parsed, since a film code alone can make it true when there is
    // no directory.
    info.ondracromCD = IsOndracromCD(tag);
    CQoroTiffTag directory;
    if (!ParseMakerNoteIfd(tag, &directory)) return info;
    for (int i = 0; i < 4; ++i) {
        const CQoroTagEntry* entry = directory.FindTag(0, uint16_t(kMakerMonitorReady + i));
        if (entry) entry->GetLong(&info.values[i]);
    }
    // The first tag alone decides presence; a missing later one leaves its value as it was
    // initialised.
    info.present = directory.FindTag(0, kMakerMonitorReady) != nullptr;
    return info;
}

bool IsOndracromCD(const CQoroImageTag* tag) {
    const CQoroExifTag* exif = AsExif(tag);
    if (!exif) return false;
    try {
        return MakerMarkTest(*exif) || FilmFrameTest(*exif);
    } catch (const CQoroException&) {
        return false;
    }
}

}  // namespace qoro
