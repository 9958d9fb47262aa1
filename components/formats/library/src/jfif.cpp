/*
 * Adds the JFIF header to the general JPEG reader and writer. The reader takes over APP0 segments
 * during the base class's analysis to pick up the pixel density, and leaves other markers to the
 * base. The writer turns a 24-bit DIB into a JPEG stream: it emits the header, tables, frame and
 * scan segments, then converts and compresses the picture one MCU row at a time. Open() sets the
 * defaults that SetYCCParams and SetImageScaleFactor may change before WriteDIB, and Close()
 * finishes at the end of the stream.
 */
#include "zopfmt/jfif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zopfmt/color_converter.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt {

// ---- JFIFReader ---------------------------------------------------------------------------

ZopResult JFIFReader::Open() {
    // These defaults stand unless analyze() meets a header with a usable unit and version.
    m_unit = 1;
    m_xDensity = m_yDensity = 72;
    const ZopResult r = analyze();
    if (r) Close();
    return r;
}

// analyze() calls this for each marker, which is how APP0 gets here before the base class would
// skip it.
ZopResult JFIFReader::readSegmentEx(uint16_t marker) {
    if ((marker >> 8) != 0xFF) return kBadMarker;
    if ((marker & 0xFF) == 0xE0) return jfifHeader();
    return readSegment(marker);
}

ZopResult JFIFReader::jfifHeader() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    // The length counts its own two bytes, which are already read: length 16 puts the end 14 bytes
    // further on.
    const uint32_t end = m_stream.position() + length - 2;
    uint8_t b[14];
    // A length of at least 16 leaves room for these 14 bytes. A short or foreign APP0 is not an
    // error; it is passed over by the move to its end.
    if (length > 15 && !m_stream.readByte(5, b) && std::memcmp(b, "JFIF", 5) == 0 &&
        !m_stream.readByte(9, b + 5)) {
        const uint16_t version = static_cast<uint16_t>(b[5] << 8 | b[6]);
        const uint8_t unit = b[7];
        // Unit 0 gives only an aspect ratio, not a density, so the defaults are kept.
        if ((version == 0x0101 || version == 0x0102) && (unit == 1 || unit == 2)) {
            m_unit = unit;
            m_xDensity = static_cast<uint16_t>(b[8] << 8 | b[9]);
            m_yDensity = static_cast<uint16_t>(b[10] << 8 | b[11]);
        }
    }
    return m_stream.movePosition(end);  // any thumbnail is skipped
}

// ---- JFIFWriter ---------------------------------------------------------------------------

ZopResult JFIFWriter::Open() {
    m_hf = 2;
    m_vf = 1;
    m_positioning = 2;
    std::copy(kDefaultCoefficients, kDefaultCoefficients + 3, m_coefficients);
    m_scale = 1024;
    return open();
}

ZopResult JFIFWriter::SetYCCParams(int16_t hf, int16_t vf, int16_t positioning,
                                   const Image_Rational* coefficients) {
    // Accepts the factor pairs 1x1, 2x1 and 2x2; 1x2 fails the hf < vf test.
    if ((hf != 1 && hf != 2) || (vf != 1 && vf != 2) || hf < vf ||
        (positioning != 1 && positioning != 2)) {
        return kBadArgument;
    }
    m_hf = hf;
    m_vf = vf;
    m_positioning = positioning;
    const Image_Rational* c = coefficients ? coefficients : kDefaultCoefficients;
    for (int i = 2; i >= 0; --i) {  // last to first: a later one may already be stored
        if (c[i].denominator == 0) return kBadArgument;
        m_coefficients[i] = c[i];
    }
    return kOk;
}

ZopResult JFIFWriter::SetImageScaleFactor(int32_t scale) {
    if (scale > 0) {
        m_scale = scale;
        return kOk;
    }
    // A refused scale also puts the neutral 1024 back, so an earlier setting is lost.
    m_scale = 1024;
    return kBadArgument;
}

ZopResult JFIFWriter::jfifHeader() {
    // The length 16 leaves out the two marker bytes. Then come version 1.02, unit 1, a density of
    // 72 by 72 and a thumbnail of 0 by 0.
    static constexpr uint8_t kApp0[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0,
                                          1,    2,    1, 0,  72,  0,   72,  0,   0};
    return m_stream.writeByte(sizeof kApp0, kApp0);
}

ZopResult JFIFWriter::prepareTables() {
    for (int n = 0; n < 3; ++n) {
        // After an earlier call m_quantize[n] points at m_scaled[n]; taking that as the base would
        // apply the scale twice.
        const int16_t* base = m_quantize[n] && m_quantize[n] != m_scaled[n] ? m_quantize[n]
                              : n == 0 ? kLuminanceQuantTable.data()
                                       : kChrominanceQuantTable.data();
        for (int k = 0; k < 64; ++k) {
            // 1024 stands for 1.0, and 512 rounds: scale 1536 with base 17 gives 26624 >> 10 = 26.
            // The clamp keeps out 0, which cannot divide, and values too large for an 8-bit table
            // entry.
            const int64_t v = (int64_t{m_scale} * base[k] + 512) >> 10;
            m_scaled[n][k] = static_cast<int16_t>(std::clamp<int64_t>(v, 1, 255));
        }
        m_quantize[n] = m_scaled[n];
    }
    m_quantize[3] = nullptr;
    selectQuantizeTable(0, 1, 2);
    if (!m_huffman[0] || !m_huffman[2]) {
        const uint8_t* defaults[4] = {kDcLuminanceSpec, kAcLuminanceSpec, kDcChrominanceSpec,
                                      kAcChrominanceSpec};
        for (int i = 0; i < 4; ++i) {
            // Tables that are already set are kept; only empty slots get a default.
            if (!m_huffman[i]) m_huffman[i] = defaults[i];
        }
        selectHuffmanTable(0x00, 0x11, 0x11);
    }
    if (ZopResult r = writeQuantizeTable()) return r;
    return writeHuffmanTable();
}

ZopResult JFIFWriter::WriteDIB(const ZopBitmapHeader* header, const uint8_t* pixels) {
    // Only the 40-byte header with 24-bit pixels in one plane is taken.
    if (!header || !pixels || header->size != 40 || header->planes != 1 || header->bitCount != 24) {
        return kBadArgument;
    }
    const int32_t width = header->width, height = header->height;
    // Frame dimensions are 16-bit fields in JPEG. A negative height, which marks a top-down DIB,
    // is refused too.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return kBadArgument;
    Image_RGB picture;
    if (ZopResult r =
            picture.attach(const_cast<uint8_t*>(pixels), width, height, Image_RGB::kDIB)) {
        return r;
    }
    // Declared after the picture, so it is destroyed first and detaches on each return path below.
    struct Detach {
        Image_RGB& image;
        ~Detach() { image.detach(); }  // the caller's block is never freed here
    } detach{picture};

    const int32_t mcuWidth = 8 * m_hf, mcuHeight = 8 * m_vf;
    // Rounds up to whole MCUs: width 100 with m_hf 2 gives 7 * 16 = 112.
    const int32_t codedWidth = (width + mcuWidth - 1) / mcuWidth * mcuWidth;
    const int32_t codedHeight = (height + mcuHeight - 1) / mcuHeight * mcuHeight;

    std::unique_ptr<Image_ColorConverter> converter(Image_ColorConverter::dib2ycc(m_coefficients));
    if (!converter) return kNoMemory;
    if (ZopResult r = converter->initialize(&picture, 0, 0, width, height)) return r;
    Image_YCC strip(m_hf, m_vf);
    strip.setPositioning(m_positioning);
    if (ZopResult r = strip.setCoefficients(m_coefficients)) return r;
    if (ZopResult r = strip.create(codedWidth, mcuHeight)) return r;

    if (ZopResult r = jfifHeader()) return r;
    if (ZopResult r = prepareTables()) return r;
    if (ZopResult r = writeInterval()) return r;
    // The frame records the true size, not the padded one, so that a decoder can crop the padding.
    if (ZopResult r =
            writeFrame(static_cast<uint32_t>(width), static_cast<uint32_t>(height), m_hf, m_vf)) {
        return r;
    }
    if (ZopResult r = writeScan()) return r;

    std::unique_ptr<JPEG_YCCInterleavedCompressor> compressor(
        new (std::nothrow) JPEG_YCCInterleavedCompressor(m_stream));
    if (!compressor) return kNoMemory;
    compressor->setTotal(static_cast<uint32_t>(codedHeight));
    compressor->setRestartInterval(m_restartInterval);
    if (ZopResult r = initializeCompressor(*compressor)) return r;
    for (int32_t y = 0; y < codedHeight; y += mcuHeight) {
        // The arguments stay the same for each strip, so the loop relies on the converter to move
        // on through the picture.
        if (ZopResult r = converter->copy(&strip, 0, 0)) return r;
        // The strip has the coded width and a full MCU height, which the picture may not fill at
        // its right and bottom edges.
        converter->padImage(&strip);
        if (ZopResult r = compressor->compress(&strip)) return r;
    }
    return compressor->flush();
}

ZopResult JFIFWriter::Close() {
    // The position may be anywhere, and what close() adds belongs after the existing data.
    if (ZopResult r = m_stream.tail()) return r;
    return close();
}

}  // namespace zopfmt
