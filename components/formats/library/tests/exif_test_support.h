// Exif test helpers: a builder of TIFF structures with any placement of IFDs and values in
// either byte order (to imitate the layouts of different cameras and to damage them on purpose),
// a wrapper into a JPEG file, and ExifTool as the test-time oracle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace zopfmt::test {

struct TiffValue {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint64_t> numbers;  // SHORT, LONG (one each) and rationals (numerator << 32 | d)
    Bytes bytes;                    // BYTE, ASCII, UNDEFINED
    int pointsTo = -1;              // index of a built item whose offset is the value
    bool raw = false;               // the value field is rawField as it stands
    uint32_t rawField = 0;
};

TiffValue asciiValue(uint16_t tag, const std::string& text);
TiffValue shortValue(uint16_t tag, std::vector<uint64_t> values);
TiffValue longValue(uint16_t tag, std::vector<uint64_t> values);
TiffValue rationalValue(uint16_t tag, uint32_t numerator, uint32_t denominator);
TiffValue srationalValue(uint16_t tag, int32_t numerator, int32_t denominator);
TiffValue undefinedValue(uint16_t tag, Bytes bytes);
TiffValue pointerValue(uint16_t tag, int item);
// An entry written exactly as given: any type and count, the 4-byte field as a number.
TiffValue rawValue(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);

// Items are IFDs or blobs (thumbnail bytes), placed in the order given to build().
struct TiffItem {
    std::vector<TiffValue> entries;  // written in this order (unsorted on purpose when wanted)
    int next = -1;                   // item index of the next IFD
    Bytes blob;                      // a blob item when entries is empty and blob is set
    bool valuesFirst = false;        // value areas before the directory
    uint32_t declaredCount = 0;      // when nonzero, the entry count written in place of the real
};

// The TIFF bytes; the first IFD is item `first`, items are laid out in `order`.
Bytes buildTiff(const std::vector<TiffItem>& items, const std::vector<int>& order, int first,
                bool bigEndian);

struct JpegWrap {
    bool xmpFirst = false;   // an XMP APP1 segment before the Exif one
    bool fillBytes = false;  // 0xFF fill bytes before the marker after APP1
    int app2Segments = 0;
};
// SOI, APP1 "Exif" with the TIFF bytes, then the body of a JPEG file (its SOI and APP0 removed).
Bytes exifJpeg(const Bytes& tiff, const Bytes& jpeg, const JpegWrap& wrap = {});
// A small baseline JPEG (2x1 sampling) of the picture, from the library's own writer.
Bytes plainJpeg(const Picture& picture);

// Tag values as ExifTool reports them with -n (numbers unformatted), one per requested name
// ("Group:Tag"); "-" for a tag it does not find. Empty when exiftool is not installed.
std::map<std::string, std::string> exiftool(const ScratchDir& dir, const Bytes& file,
                                            const std::vector<std::string>& tags);
bool haveExiftool();

}  // namespace zopfmt::test
