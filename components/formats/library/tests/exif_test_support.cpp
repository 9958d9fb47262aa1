/*
 * Lays out TIFF structures byte by byte, wraps them in JPEG files and asks ExifTool what a file
 * says. The value helpers fill in entries, and buildTiff turns items made of them into bytes in
 * two passes, first fixing the offsets and then writing, so a pointer may lead forwards or
 * backwards. exifJpeg puts the result in an APP1 segment ahead of the body of a JPEG, such as one
 * from plainJpeg. exiftool runs the installed program through the shell and reads its answer back
 * from the scratch directory.
 */
#include "exif_test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zopfmt/jfif.h"

namespace zopfmt::test {

namespace {

// Type 0 and types above 12 have size 0, so outOfLine is false for them and encode returns no
// bytes; unless the entry is raw, its value field stays zero.
uint32_t typeSize(uint16_t type) {
    static constexpr uint32_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? sizes[type] : 0;
}

// Overwrites bytes in place and never grows out, so the caller must have sized it. For 0x0102 in
// two bytes the shifts are 8, 0 in big-endian order (01 02) and 0, 8 in little-endian (02 01).
void put(Bytes& out, size_t at, uint64_t value, int bytes, bool be) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = be ? 8 * (bytes - 1 - i) : 8 * i;
        out[at + i] = uint8_t(value >> shift);
    }
}

// The result has the size that type and count declare: numbers or bytes short of it leave zeros,
// and surplus ones are dropped. A pointer needs at least 4 bytes here and a finished offsets
// table.
Bytes encode(const TiffValue& v, bool be, const std::vector<uint32_t>& offsets) {
    Bytes out(size_t(typeSize(v.type)) * v.count);
    const uint32_t unit = typeSize(v.type);
    if (v.pointsTo >= 0) {
        put(out, 0, offsets[v.pointsTo], 4, be);
    } else if (v.type == 3 || v.type == 8 || v.type == 4 || v.type == 9) {
        for (size_t i = 0; i < v.numbers.size() && i < v.count; ++i)
            put(out, i * unit, v.numbers[i], int(unit), be);
    } else if (v.type == 5 || v.type == 10) {
        for (size_t i = 0; i < v.numbers.size() && i < v.count; ++i) {
            // The numerator comes first in both byte orders. Writing the 64 bits as one number
            // would swap the two halves in a little-endian file.
            put(out, 8 * i, v.numbers[i] >> 32, 4, be);
            put(out, 8 * i + 4, v.numbers[i] & 0xFFFFFFFF, 4, be);
        }
    } else {
        std::memcpy(out.data(), v.bytes.data(), std::min(out.size(), v.bytes.size()));
    }
    return out;
}

// A raw entry keeps its field whatever its count implies. The product is taken in 64 bits because
// 0x80000000 SHORTs would wrap to 0 in 32 bits and look inline.
bool outOfLine(const TiffValue& v) {
    return !v.raw && uint64_t(typeSize(v.type)) * v.count > 4;
}

uint32_t even(uint32_t p) {
    return (p + 1) & ~1u;
}

}  // namespace

TiffValue asciiValue(uint16_t tag, const std::string& text) {
    TiffValue v;
    v.tag = tag, v.type = 2, v.count = uint32_t(text.size() + 1);
    v.bytes.assign(text.begin(), text.end());
    v.bytes.push_back(0);
    return v;
}
TiffValue shortValue(uint16_t tag, std::vector<uint64_t> values) {
    TiffValue v;
    v.tag = tag, v.type = 3, v.count = uint32_t(values.size());
    v.numbers = std::move(values);
    return v;
}
TiffValue longValue(uint16_t tag, std::vector<uint64_t> values) {
    TiffValue v;
    v.tag = tag, v.type = 4, v.count = uint32_t(values.size());
    v.numbers = std::move(values);
    return v;
}
TiffValue rationalValue(uint16_t tag, uint32_t n, uint32_t d) {
    TiffValue v;
    v.tag = tag, v.type = 5, v.count = 1;
    v.numbers = {uint64_t{n} << 32 | d};
    return v;
}
TiffValue srationalValue(uint16_t tag, int32_t n, int32_t d) {
    TiffValue v;
    v.tag = tag, v.type = 10, v.count = 1;
    // Each half goes through uint32_t first; otherwise a negative denominator would be
    // sign-extended over the numerator. For -150/100 the upper half is 0xFFFFFF6A.
    v.numbers = {uint64_t{uint32_t(n)} << 32 | uint32_t(d)};
    return v;
}
TiffValue undefinedValue(uint16_t tag, Bytes bytes) {
    TiffValue v;
    v.tag = tag, v.type = 7, v.count = uint32_t(bytes.size());
    v.bytes = std::move(bytes);
    return v;
}
// Holds an item index, not an offset; encode looks the offset up once buildTiff has placed the
// items.
TiffValue pointerValue(uint16_t tag, int item) {
    TiffValue v;
    v.tag = tag, v.type = 4, v.count = 1;
    v.pointsTo = item;
    return v;
}
TiffValue rawValue(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    TiffValue v;
    v.tag = tag, v.type = type, v.count = count;
    v.raw = true;
    v.rawField = field;
    return v;
}

// The first pass mirrors the second: a change to what is written needs the same change in the
// sizes added to pos. An item left out of order keeps offset 0, and pointers to it are written as
// 0.
Bytes buildTiff(const std::vector<TiffItem>& items, const std::vector<int>& order, int first,
                bool be) {
    std::vector<uint32_t> offsets(items.size(), 0);
    std::vector<std::vector<uint32_t>> valueOffsets(items.size());
    uint32_t pos = 8;
    for (int i : order) {
        const TiffItem& item = items[i];
        pos = even(pos);
        if (item.entries.empty()) {
            offsets[i] = pos;
            pos += uint32_t(item.blob.size());
            continue;
        }
        valueOffsets[i].assign(item.entries.size(), 0);
        // Two bytes of entry count, 12 per entry and 4 for the next-IFD offset: 42 bytes for three
        // entries.
        const uint32_t dir = 2 + 12 * uint32_t(item.entries.size()) + 4;
        const auto values = [&] {
            for (size_t e = 0; e < item.entries.size(); ++e) {
                const TiffValue& v = item.entries[e];
                if (!outOfLine(v)) continue;
                pos = even(pos);
                valueOffsets[i][e] = pos;
                pos += typeSize(v.type) * v.count;
            }
        };
        if (item.valuesFirst) values();
        // Values placed first can end at an odd position, so the directory is aligned again.
        pos = even(pos);
        offsets[i] = pos;
        pos += dir;
        if (!item.valuesFirst) values();
    }
    Bytes out(pos, 0);
    out[0] = out[1] = be ? 'M' : 'I';
    put(out, 2, 42, 2, be);
    put(out, 4, offsets[first], 4, be);
    for (int i : order) {
        const TiffItem& item = items[i];
        if (item.entries.empty()) {
            std::memcpy(out.data() + offsets[i], item.blob.data(), item.blob.size());
            continue;
        }
        size_t at = offsets[i];
        // A false declaredCount changes this number alone. The entries and the next-IFD offset
        // stay where the real count puts them, so a reader that trusts the number looks elsewhere
        // for the link.
        put(out, at, item.declaredCount ? item.declaredCount : item.entries.size(), 2, be);
        at += 2;
        for (size_t e = 0; e < item.entries.size(); ++e, at += 12) {
            const TiffValue& v = item.entries[e];
            put(out, at, v.tag, 2, be);
            put(out, at + 2, v.type, 2, be);
            put(out, at + 4, v.count, 4, be);
            if (v.raw) {
                put(out, at + 8, v.rawField, 4, be);
            } else if (outOfLine(v)) {
                put(out, at + 8, valueOffsets[i][e], 4, be);
                const Bytes bytes = encode(v, be, offsets);
                std::memcpy(out.data() + valueOffsets[i][e], bytes.data(), bytes.size());
            } else {
                // Short values sit at the start of the field: a big-endian SHORT of 1 gives 00 01
                // 00 00.
                const Bytes bytes = encode(v, be, offsets);
                std::memcpy(out.data() + at + 8, bytes.data(), bytes.size());
            }
        }
        put(out, at, item.next >= 0 ? offsets[item.next] : 0, 4, be);
    }
    return out;
}

Bytes exifJpeg(const Bytes& tiff, const Bytes& jpeg, const JpegWrap& wrap) {
    Bytes out = {0xFF, 0xD8};
    const auto segment = [&out](uint8_t code, const Bytes& payload) {
        // The length field counts its own two bytes, which leaves 65,533 for the payload.
        const size_t length = payload.size() + 2;
        if (length > 0xFFFF) throw std::runtime_error("segment too long");
        out.insert(out.end(), {0xFF, code, uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    if (wrap.xmpFirst) {
        const std::string xmp = "http://ns.adobe.com/xap/1.0/";
        Bytes payload(xmp.begin(), xmp.end());
        payload.push_back(0);
        const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
        payload.insert(payload.end(), packet.begin(), packet.end());
        segment(0xE1, payload);
    }
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    segment(0xE1, exif);
    for (int i = 0; i < wrap.app2Segments; ++i) {
        Bytes payload(100 + 10 * i, uint8_t('a' + i));
        segment(0xE2, payload);
    }
    if (wrap.fillBytes) out.insert(out.end(), {0xFF, 0xFF});
    // Skip the SOI and an APP0 segment of the body.
    size_t from = 2;
    // The APP0 length counts from byte 4, so 4 plus the length is the next marker; a length of 16
    // gives 20.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) from = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    out.insert(out.end(), jpeg.begin() + long(from), jpeg.end());
    return out;
}

Bytes plainJpeg(const Picture& picture) {
    const Bytes dib = toDIB(picture);
    ZopBitmapHeader header{40, picture.width, picture.height, 1, 24, 0, 0, 0, 0, 0, 0};
    MemoStream stream;
    if (stream.initialize(uint32_t(dib.size() + 65536))) throw std::runtime_error("memory");
    JFIFWriter writer(stream);
    if (writer.Open() || writer.WriteDIB(&header, dib.data()) || writer.Close())
        throw std::runtime_error("JPEG writer failed");
    return contents(stream);
}

bool haveExiftool() {
    return std::system("command -v exiftool >/dev/null 2>&1") == 0;
}

std::map<std::string, std::string> exiftool(const ScratchDir& dir, const Bytes& file,
                                            const std::vector<std::string>& tags) {
    std::map<std::string, std::string> values;
    if (!haveExiftool()) return values;
    const auto path = dir.path("probe.jpg");
    const auto out = dir.path("exiftool.txt");
    writeFile(path, file);
    // With -T the values come as one tab-separated row in the order of the tags, and the loop
    // below pairs them by position. Tags and paths stand in single quotes, so they must not
    // contain one.
    std::string command = "exiftool -n -T";
    for (const auto& t : tags) command += " '-" + t + "'";
    command += " '" + path.string() + "' > '" + out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("exiftool failed");
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    std::stringstream fields(line);
    for (const auto& t : tags) {
        std::string v;
        std::getline(fields, v, '\t');
        values[t] = v;
    }
    return values;
}

}  // namespace zopfmt::test
