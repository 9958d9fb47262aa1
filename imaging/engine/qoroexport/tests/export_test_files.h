// Small image files built byte by byte for the file exports' tests: JPEG marker streams, TIFF
// directories and BMP headers, with exactly the fields a case needs; encoded pictures; the
// pixels of a result handle. Scratch folders and file I/O are the file module's test helpers.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "../../qorofile/tests/test_util.h"
#include "export_ops_forms.h"
#include "qoroexport/lumaforge.h"
#include "qorotest/test_jpeg.h"

namespace qoro::test {

using Bytes = std::vector<uint8_t>;

inline void PutBig16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void PutLittle16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutLittle32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A JPEG marker stream: SOI, then the segments appended.
struct JpegBytes {
    Bytes bytes{0xFF, 0xD8};
    JpegBytes& Segment(unsigned marker, const Bytes& payload) {
        PutBig16(bytes, marker);
        PutBig16(bytes, unsigned(payload.size() + 2));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    JpegBytes& Marker(unsigned marker) {
        PutBig16(bytes, marker);
        return *this;
    }
    // A frame header with `components` specifications of 3 bytes.
    JpegBytes& Frame(unsigned marker, unsigned precision, unsigned width, unsigned height,
                     unsigned components) {
        Bytes p{uint8_t(precision)};
        PutBig16(p, height);
        PutBig16(p, width);
        p.push_back(uint8_t(components));
        for (unsigned i = 0; i < components; ++i) p.insert(p.end(), {uint8_t(i + 1), 0x11, 0});
        return Segment(marker, p);
    }
};

// An APP1 payload "Exif\0\0" with a little-endian TIFF structure whose IFD0 holds Make and an
// EXIF pointer to an EXIF directory with one entry.
inline Bytes ExifApp1Payload() {
    Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    PutLittle32(p, 8);
    PutLittle16(p, 2);  // IFD0 at 8: Make "QEL" and the EXIF pointer
    PutLittle16(p, 0x010F), PutLittle16(p, 2), PutLittle32(p, 4),
        p.insert(p.end(), {'Q', 'E', 'L', 0});
    PutLittle16(p, 0x8769), PutLittle16(p, 4), PutLittle32(p, 1), PutLittle32(p, 38);
    PutLittle32(p, 0);
    PutLittle16(p, 1);  // EXIF IFD at 38: ExposureProgram 2
    PutLittle16(p, 0x8822), PutLittle16(p, 3), PutLittle32(p, 1), PutLittle32(p, 2);
    PutLittle32(p, 0);
    return p;
}

// A little-endian TIFF with one directory; values of more than 4 bytes go after it.
struct TiffBytes {
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes value;
    };
    std::vector<Entry> entries;

    TiffBytes& Short(uint16_t tag, std::initializer_list<uint16_t> values) {
        Bytes v;
        for (uint16_t x : values) PutLittle16(v, x);
        entries.push_back({tag, 3, uint32_t(values.size()), v});
        return *this;
    }
    TiffBytes& Long(uint16_t tag, uint32_t value) {
        Bytes v;
        PutLittle32(v, value);
        entries.push_back({tag, 4, 1, v});
        return *this;
    }
    TiffBytes& Rational(uint16_t tag, uint32_t num, uint32_t den) {
        Bytes v;
        PutLittle32(v, num), PutLittle32(v, den);
        entries.push_back({tag, 5, 1, v});
        return *this;
    }
    TiffBytes& Remove(uint16_t tag) {
        std::erase_if(entries, [&](const Entry& e) { return e.tag == tag; });
        return *this;
    }
    // The directory in ascending tag order, whatever the order of the calls.
    Bytes Build() const {
        std::vector<Entry> entries = this->entries;
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        Bytes b{'I', 'I', 42, 0};
        PutLittle32(b, 8);
        const uint32_t extra0 = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
        Bytes extra;
        PutLittle16(b, unsigned(entries.size()));
        for (const Entry& e : entries) {
            PutLittle16(b, e.tag), PutLittle16(b, e.type), PutLittle32(b, e.count);
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                v.resize(4);
                b.insert(b.end(), v.begin(), v.end());
            } else {
                PutLittle32(b, extra0 + uint32_t(extra.size()));
                extra.insert(extra.end(), e.value.begin(), e.value.end());
            }
        }
        PutLittle32(b, 0);
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
};

// The fields of an 8-bit RGB strip TIFF of the size, without strips.
inline TiffBytes RgbTiff(uint32_t width, uint32_t height) {
    TiffBytes t;
    t.Long(256, width).Long(257, height).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2});
    t.Short(277, {3}).Short(284, {1});
    return t;
}

// A 14-byte file header and a 40-byte info header, no pixels.
inline Bytes BmpHeaders(int32_t width, int32_t height, uint16_t bits = 24, uint32_t compression = 0,
                        uint16_t planes = 1) {
    Bytes b{'B', 'M'};
    PutLittle32(b, 54), PutLittle32(b, 0), PutLittle32(b, 54);
    PutLittle32(b, 40), PutLittle32(b, uint32_t(width)), PutLittle32(b, uint32_t(height));
    PutLittle16(b, planes), PutLittle16(b, bits), PutLittle32(b, compression);
    for (int i = 0; i < 5; ++i) PutLittle32(b, 0);
    return b;
}

// Raw RGB rows of a smooth picture with features in every corner, so that turns and crops show.
inline Bytes SmoothPicture(uint32_t width, uint32_t height) {
    Bytes b(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &b[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = uint8_t((x + 2 * y) & 0xFF);
        }
    return b;
}

// A baseline JPEG (4:2:0, quality 90) of the raw RGB rows, or of grey rows for one component.
inline Bytes EncodeJpeg(const Bytes& pixels, uint32_t width, uint32_t height, int components = 3) {
    return EncodeTestJpegRgb(pixels.data(), int(width), int(height), components, 90);
}

// An uncompressed 8-bit RGB strip TIFF file of the raw RGB rows, written by libtiff.
inline bool WriteTiff(const std::string& path, const Bytes& pixels, uint32_t width,
                      uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uint8_t*>(&pixels[size_t(y) * width * 3]), y, 0) ==
             1;
    TIFFClose(tiff);
    return ok;
}

// A 24-bit bottom-up BMP file of the raw RGB rows.
inline Bytes EncodeBmp(const Bytes& pixels, uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    Bytes b = BmpHeaders(int32_t(width), int32_t(height));
    b.resize(54 + size_t(stride) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                b[54 + size_t(height - 1 - y) * stride + x * 3 + c] =
                    pixels[(size_t(y) * width + x) * 3 + 2 - c];
    return b;
}

// The raw RGB rows as a DIB with the library's header, and back.
inline Bytes Dib(const Bytes& raw, uint32_t width, uint32_t height) {
    Bytes dib(40 + height * qoro::QoroDibStride(width));
    qoro::QoroRawToDib(raw.data(), width, height, dib.data());
    return dib;
}

inline Bytes Raw(const Bytes& dib, uint32_t width, uint32_t height) {
    Bytes raw(size_t(width) * height * 3);
    qoro::QoroDibToRaw(dib.data(), width, height, raw.data());
    return raw;
}

// Pixels and size of an image handle through its exports.
inline Bytes Pixels(ZyQORO_H_IMG* image) {
    int32_t size = 0;
    ZyQORO_H_IMG_GetDataSize(image, &size);
    Bytes bytes(static_cast<size_t>(size));
    ZyQORO_H_IMG_ExportData(image, bytes.data());
    return bytes;
}
inline ZyQORO_Size SizeOf(ZyQORO_H_IMG* image) {
    ZyQORO_Size size{};
    ZyQORO_H_IMG_GetImageSize(image, &size);
    return size;
}

// One argument set of an export and the breakers of its checks in check order.
template <class Args>
struct Breaker {
    const char* name;
    std::function<void(Args&)> apply;
    int code;
};

template <class Args>
void ExpectCheckOrder(const std::vector<Breaker<Args>>& breakers,
                      const std::function<int(Args&)>& call) {
    for (size_t k = 0; k < breakers.size(); ++k) {
        Args args;
        // The later checks are broken too; the earliest breaker is applied last, so that it
        // wins where two break the same argument.
        for (size_t i = breakers.size(); i-- > k;) breakers[i].apply(args);
        EXPECT_EQ(call(args), breakers[k].code) << breakers[k].name;
        EXPECT_EQ(args.out, nullptr) << breakers[k].name;
    }
}

}  // namespace qoro::test
