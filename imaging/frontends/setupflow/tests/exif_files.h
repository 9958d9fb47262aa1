// Exif blocks and files for the tests, built by the format library's TIFF builder: an IFD0 with
// its Exif IFD, optional CustomRendered, SceneType and a maker note of the maker.
#pragma once

#include <optional>
#include <string>

#include "exif_test_support.h"

namespace setupflow::test {

using zopfmt::test::Bytes;

struct MakerNote {
    std::string signature = "KESTOVAN";
    std::optional<std::string> film;  // tag 0x8000
    std::optional<uint16_t> value8021;
    int entries = 10;  // the IFD's entry count, filled up with other tags
};

struct ExifContent {
    std::optional<uint16_t> customRendered;
    std::optional<uint8_t> sceneType;
    std::optional<MakerNote> makerNote;
};

inline void putLe(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The maker note: signature, the offset 10 of its IFD, the IFD, then the film text.
inline Bytes MakerNoteBytes(const MakerNote& m) {
    Bytes b(m.signature.begin(), m.signature.end());
    b.resize(8);
    putLe(b, 10, 2);
    putLe(b, uint32_t(m.entries), 2);
    const uint32_t textAt = 10 + 2 + 12 * uint32_t(m.entries) + 4;
    int written = 0;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        if (written++ >= m.entries) return;
        putLe(b, tag, 2), putLe(b, type, 2), putLe(b, count, 4), putLe(b, field, 4);
    };
    std::string text = m.film.value_or("");
    text.push_back('\0');
    uint32_t inlineText = 0;
    for (size_t i = 0; i < text.size() && i < 4; ++i)
        inlineText |= uint32_t(uint8_t(text[i])) << (8 * i);
    for (uint16_t tag = 1;
         written < m.entries - int(m.film.has_value()) - int(m.value8021.has_value());)
        entry(tag++, 3, 1, 0);
    if (m.film) entry(0x8000, 2, uint32_t(text.size()), text.size() <= 4 ? inlineText : textAt);
    if (m.value8021) entry(0x8021, 3, 1, *m.value8021);
    putLe(b, 0, 4);
    if (m.film && text.size() > 4) b.insert(b.end(), text.begin(), text.end());
    return b;
}

// A little-endian TIFF block as the Exif reader exports it.
inline Bytes ExifBlock(const ExifContent& c, bool bigEndian = false) {
    using namespace zopfmt::test;
    enum { kIfd0, kExif };
    std::vector<TiffValue> exif = {longValue(40962, {64}), longValue(40963, {48})};
    if (c.makerNote) exif.push_back(undefinedValue(37500, MakerNoteBytes(*c.makerNote)));
    if (c.sceneType) exif.push_back(undefinedValue(41729, {*c.sceneType}));
    if (c.customRendered) exif.push_back(shortValue(41985, {*c.customRendered}));
    std::vector<TiffItem> items(2);
    items[kIfd0].entries = {asciiValue(271, "Maker"), pointerValue(34665, kExif)};
    items[kExif].entries = exif;
    return buildTiff(items, {kIfd0, kExif}, kIfd0, bigEndian);
}

// A small JPEG file with the block in its Exif segment.
inline Bytes ExifJpeg(const ExifContent& c) {
    using namespace zopfmt::test;
    return exifJpeg(ExifBlock(c), plainJpeg(photoPicture(16, 16)));
}

}  // namespace setupflow::test
