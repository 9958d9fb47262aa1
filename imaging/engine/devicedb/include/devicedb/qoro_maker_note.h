// What the device database and the sRGB chain read from an image's Exif attribute: whether it
// describes its own colours, the device descriptor of its camera, and the maker's note.
//
// The maker's note (Exif tag 37500) of an image from the maker begins with "KESTOVAN"; from byte
// 8 on it holds the offset of a little-endian tag directory. Maker tags: 0x8021 (SHORT, 3 marks
// an Ondracrom-CD image) and 0x8040 to 0x8043 (the four monitor-ready values). Texts of the
// attribute (Make, Model, the note itself) are read within their entries' byte counts, so an
// entry without its NUL is read to its end.
//
// Nothing here raises: an engine error while reading gives the "not there" answer.
#pragma once

#include <cstdint>
#include <string>

namespace qoro {

class CQoroImageTag;
class CQoroTiffTag;

struct MonitorReadyInfo {
    bool ondracromCD = false;
    // Maker tag 0x8040 is there.
    bool present = false;
    // Tags 0x8040 to 0x8043 read as int32; -1 where absent.
    int32_t values[4] = {-1, -1, -1, -1};
};

// An "EXIF" attribute with interoperability index "R03", colour space 0xFFFF (uncalibrated),
// white point (2 rationals), primaries (6), YCbCr coefficients (3) and gamma (1).
bool HasOwnColorDescription(const CQoroImageTag* exif);
// The device part of the image's descriptor: maker (Make) and model (Model) only for the class
// "Dsc" on an "EXIF" attribute and only from ASCII entries, "None" where they are missing or empty.
std::string BuildExifDeviceDescriptor(const CQoroImageTag* exif, const char* deviceClass);
// The descriptor of the maker's colour CD service: maker "KESTOVAN", model "OCD".
std::string BuildOndracromDescriptor(const char* deviceClass);

// Reads the maker's note as a TIFF structure (its first eight bytes replaced by a little-endian
// header pointing where bytes 8 to 11 say); false when the note is not the maker's (under 12
// bytes or without "KESTOVAN") or cannot be read.
bool ParseMakerNoteIfd(const CQoroImageTag* exif, CQoroTiffTag* out);
MonitorReadyInfo ReadMonitorReadyInfo(const CQoroImageTag* exif);
// An image of the maker's colour CD service: the maker's note marks it (tag 0x8021 = 3), or the
// note (UNDEFINED) is one of the film format codes "135_C", "135_H", "135_P", "APS_C", "APS_H",
// "APS_P", "DSC", "UNDEF", or it begins with "KESTOVAN" and the scene type is 3.
bool IsOndracromCD(const CQoroImageTag* exif);
// The same test under the name the Exif-driven set-up library uses for it (a picture already
// processed by the maker's own software): one test for both callers.
inline bool IsMakerProcessed(const CQoroImageTag* exif) {
    return IsOndracromCD(exif);
}

}  // namespace qoro
