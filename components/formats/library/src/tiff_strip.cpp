/*
 * Reads and writes uncompressed 8-bit strip images in TIFF files, as RGB with interleaved samples,
 * RGB in separate planes, or subsampled YCbCr. A reader is first analyzed, which checks the tags,
 * loads the strip tables and sizes the strip buffer; its read calls then walk down the picture,
 * with the row counter carrying the place from one call to the next. A writer works in two passes:
 * the information pass lays out an IFD with room for the strip tables, and the pixel pass appends
 * the strips, records where each landed and fills those tables in. Strip counts chosen in the
 * first pass therefore decide the rows per strip in the second. Long loops report through
 * callback(), and a true answer ends them with kStopped.
 */
#include "zopfmt/tiff_strip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zopfmt/color_converter.h"

namespace zopfmt {
namespace {

constexpr uint16_t kOne = 1;
constexpr uint16_t kTwo = 2;
constexpr uint16_t kThree = 3;
// Default for a missing RowsPerStrip. It is larger than any picture, and initializeSegments clamps
// it to the height, so such a file is read as one single strip.
constexpr uint32_t kAllRows = 0xFFFFFFFF;
constexpr uint16_t kEightBits[3] = {8, 8, 8};
// 720000 / 10000 is 72, which together with the ResolutionUnit default of 2 (inch) means 72 dots
// per inch.
constexpr TIFF_Rational kResolution = {720000, 10000};
constexpr uint32_t kStripTarget = 8192;  // bytes a written strip aims at

constexpr uint16_t kImageWidth = 0x0100;
constexpr uint16_t kImageLength = 0x0101;
constexpr uint16_t kBitsPerSample = 0x0102;
constexpr uint16_t kCompression = 0x0103;
constexpr uint16_t kPhotometric = 0x0106;
constexpr uint16_t kStripOffsets = 0x0111;
constexpr uint16_t kSamplesPerPixel = 0x0115;
constexpr uint16_t kRowsPerStrip = 0x0116;
constexpr uint16_t kStripByteCounts = 0x0117;
constexpr uint16_t kXResolution = 0x011A;
constexpr uint16_t kYResolution = 0x011B;
constexpr uint16_t kPlanarConfiguration = 0x011C;
constexpr uint16_t kResolutionUnit = 0x0128;
constexpr uint16_t kYCbCrCoefficients = 0x0211;
constexpr uint16_t kYCbCrSubSampling = 0x0212;
constexpr uint16_t kYCbCrPositioning = 0x0213;
constexpr uint16_t kReferenceBlackWhite = 0x0214;
constexpr uint16_t kGPSInfo = 0x8825;

// The luma weights 0.299, 0.587 and 0.114, which sum to 1.
constexpr TIFF_Rational kCoefficients[3] = {{299, 1000}, {587, 1000}, {114, 1000}};
constexpr uint16_t kSubSampling[2] = {2, 2};
constexpr TIFF_Rational kBlackWhite[6] = {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}};
constexpr uint32_t kChunkRows = 16;  // rows converted at a time by the whole-image readers

// Division rounded up: ceilDiv(100, 16) is 7. Taking 64-bit arguments keeps a + b - 1 from
// wrapping for 32-bit inputs; b must not be zero.
uint32_t ceilDiv(uint64_t a, uint64_t b) {
    return uint32_t((a + b - 1) / b);
}

// The R, G, B samples of picture row y of an image in any of its layouts.
void rgbRow(const Image_RGB& image, int32_t y, uint8_t* out) {
    const uint8_t* in = image.row(y);
    const int32_t w = image.width();
    // kDIB stores B, G, R and is swapped here. kPixMap uses four bytes a pixel with the samples in
    // the last three, so the first byte is skipped. Other layouts are already R, G, B and are
    // copied whole.
    switch (image.pixelType()) {
        case Image_RGB::kDIB:
            for (int32_t x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            break;
        case Image_RGB::kPixMap:
            for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, in + 4 * x + 1, 3);
            break;
        default:
            std::memcpy(out, in, size_t(w) * 3);
    }
}

}  // namespace

// The columns are tag, type, count and default value. The readers call get() on the first entry
// and name the tag they want; the all-zero entry closes the table. A null last column means there
// is no default to offer.
const TIFF_Entry TIFF_ReaderTags[] = {
    {kImageWidth, 0, 1, nullptr},
    {kImageLength, 0, 1, nullptr},
    {kSamplesPerPixel, kTiffShort, 1, &kOne},
    {kCompression, kTiffShort, 1, &kOne},
    {kPhotometric, kTiffShort, 1, nullptr},
    {kStripOffsets, kTiffVariableCount, 0xFFFFFFFF, nullptr},
    {kRowsPerStrip, 0, 1, &kAllRows},
    {kStripByteCounts, kTiffVariableCount, 0xFFFFFFFF, nullptr},
    {kXResolution, kTiffRational, 1, nullptr},
    {kYResolution, kTiffRational, 1, nullptr},
    {kPlanarConfiguration, kTiffShort, 1, &kOne},
    {kResolutionUnit, kTiffShort, 1, &kTwo},
    {0, 0, 0, nullptr},
};

// Width, length, photometric and rows per strip have no default here because they depend on the
// picture: placeInformation stores the photometric value, writeSegments the other three. The strip
// tables are not listed, since their count has to be worked out for each image.
const TIFF_Entry TIFF_WriterTags[] = {
    {kImageWidth, kTiffLong, 1, nullptr},
    {kImageLength, kTiffLong, 1, nullptr},
    {kBitsPerSample, kTiffShort, 3, kEightBits},
    {kCompression, kTiffShort, 1, &kOne},
    {kPhotometric, kTiffShort, 1, nullptr},
    {kRowsPerStrip, kTiffLong, 1, nullptr},
    {kSamplesPerPixel, kTiffShort, 1, &kThree},
    {kXResolution, kTiffRational, 1, &kResolution},
    {kYResolution, kTiffRational, 1, &kResolution},
    {kResolutionUnit, kTiffShort, 1, &kTwo},
    {0, 0, 0, nullptr},
};

// Defaults for a YCbCr file that leaves these tags out, such as 2 x 2 subsampling.
// ReferenceBlackWhite has no default in this table, unlike in the writer's.
const TIFF_Entry TIFF_YCCReaderTags[] = {
    {kYCbCrCoefficients, kTiffRational, 3, kCoefficients},
    {kYCbCrSubSampling, kTiffShort, 2, kSubSampling},
    {kYCbCrPositioning, kTiffShort, 1, &kOne},
    {kReferenceBlackWhite, kTiffRational, 6, nullptr},
    {0, 0, 0, nullptr},
};

// The entries with no default are filled from the writer's own parameters by
// TIFF_YCCWriter::storeExtra.
const TIFF_Entry TIFF_YCCWriterTags[] = {
    {kYCbCrCoefficients, kTiffRational, 3, nullptr},
    {kYCbCrSubSampling, kTiffShort, 2, nullptr},
    {kYCbCrPositioning, kTiffShort, 1, nullptr},
    {kReferenceBlackWhite, kTiffRational, 6, kBlackWhite},
    {0, 0, 0, nullptr},
};

// A list in the form requireTags expects, ended by a zero. Demanding these tags makes an analysis
// stricter than the defaults in the reader table would be on their own.
const uint16_t TIFF_BasicRequiredTags[] = {kBitsPerSample, kCompression,    kSamplesPerPixel,
                                           kRowsPerStrip,  kResolutionUnit, 0};

// ---- TIFF_Reader ----

ZopResult TIFF_Reader::photometricInterpretation(uint16_t expected) {
    uint16_t value = 0;
    const ZopResult rc = TIFF_ReaderTags[0].get(kPhotometric, &value, m_subfile);
    if (rc != kOk) return rc;
    return value == expected ? kOk : kSubfileKind;
}

// A null list, or one that starts with zero, demands nothing and gives kOk.
ZopResult TIFF_Reader::requireTags(const uint16_t* required) {
    for (const uint16_t* tag = required; tag && *tag; ++tag)
        if (!m_subfile.search(*tag)) return kTagAbsent;
    return kOk;
}

// Sets m_width and m_height as a side effect, so it has to run before initializeSegments, which
// clamps the rows per strip to the height. The first failing lookup ends the chain and its code is
// returned.
ZopResult TIFF_Reader::readBasicParams(uint16_t& compression, uint16_t& planarConfiguration) {
    const TIFF_Entry& tags = TIFF_ReaderTags[0];
    uint16_t unit = 0;
    ZopResult rc = tags.get(kImageWidth, &m_width, m_subfile);
    if (rc == kOk) rc = tags.get(kImageLength, &m_height, m_subfile);
    if (rc == kOk) rc = tags.get(kCompression, &compression, m_subfile);
    // The resolutions are looked up without a destination: only the result code counts, the values
    // are not used for reading.
    if (rc == kOk) rc = tags.get(kXResolution, nullptr, m_subfile);
    if (rc == kOk) rc = tags.get(kYResolution, nullptr, m_subfile);
    if (rc == kOk) rc = tags.get(kPlanarConfiguration, &planarConfiguration, m_subfile);
    if (rc == kOk) rc = tags.get(kResolutionUnit, &unit, m_subfile);
    if (rc != kOk) return rc;
    // Zero sizes are refused here because later code divides by values derived from them, and
    // because a zero width marks a reader that has not been analyzed.
    if (m_width == 0 || m_height == 0 || (planarConfiguration != 1 && planarConfiguration != 2) ||
        unit < 1 || unit > 3) {
        return kSubfileData;
    }
    return kOk;
}

// The values array must hold `samples` elements. The stored type and count are checked before
// valueAt copies, because the copy is sized as two bytes a sample, for example 6 bytes for three
// samples.
ZopResult TIFF_Reader::readBitsPerSample(uint16_t samples, uint16_t* values) {
    uint16_t present = 0;
    ZopResult rc = TIFF_ReaderTags[0].get(kSamplesPerPixel, &present, m_subfile);
    if (rc != kOk) return rc;
    if (present != samples) return kUnsupported;
    if (m_subfile.search(kBitsPerSample)) {
        if (m_subfile.typeAt(kBitsPerSample) != kTiffShort) return kFieldType;
        if (m_subfile.countAt(kBitsPerSample) != samples) return kFieldCount;
        return m_subfile.valueAt(kBitsPerSample, values, samples * 2u);
    }
    // Without the tag, TIFF assumes 1 bit per sample. That is accepted for a single sample only;
    // an image with more samples has to state its depths.
    if (samples != 1) return kFieldCount;
    values[0] = 1;
    return kOk;
}

// Also rewinds the row counter, so a following read starts at the top. The strip buffer is given
// back with shrink_to_fit since clear() alone would keep its memory, and an empty m_strip tells
// readRows to work without it.
void TIFF_Reader::releaseSegments() {
    m_offsets.clear();
    m_byteCounts.clear();
    m_strip.clear();
    m_strip.shrink_to_fit();
    m_rowsDone = 0;
}

// Loads both strip tables and checks them against the file size. Any failure after the allocation
// releases everything again, so a reader never keeps half-filled tables.
ZopResult TIFF_Reader::initializeSegments() {
    releaseSegments();
    const auto* offsets = m_subfile.search(kStripOffsets);
    const auto* counts = m_subfile.search(kStripByteCounts);
    if (!offsets || !counts) return kTagAbsent;
    if (offsets->count != counts->count) return kFieldCount;
    // A strip table larger than the file cannot be real: refuse it before allocating.
    const uint64_t fileSize = m_subfile.storage().size();
    // An entry takes at least two bytes, and very small tables fit inside the IFD entry itself,
    // hence the allowance of 2. A file of 1000 bytes may claim at most 502 strips.
    if (offsets->count > fileSize / 2 + 2) return kSubfileData;
    uint32_t rows = 0;
    ZopResult rc;
    try {
        m_offsets.resize(offsets->count);
        m_byteCounts.resize(counts->count);
    } catch (const std::bad_alloc&) {
        releaseSegments();
        return kNoMemory;
    }
    const uint32_t n = uint32_t(m_offsets.size());
    rc = m_subfile.intValueAt(kStripOffsets, m_offsets.data(), n);
    if (rc == kOk) rc = m_subfile.intValueAt(kStripByteCounts, m_byteCounts.data(), n);
    if (rc == kOk) rc = TIFF_ReaderTags[0].get(kRowsPerStrip, &rows, m_subfile);
    if (rc == kOk && rows == 0) rc = kSubfileData;
    // The sum is formed in 64 bits, so an offset near 4 GiB plus a byte count cannot wrap round
    // and pass as a small number.
    for (uint32_t i = 0; rc == kOk && i < n; ++i)
        if (uint64_t(m_offsets[i]) + m_byteCounts[i] > fileSize) rc = kSubfileData;
    if (rc != kOk) {
        releaseSegments();
        return rc;
    }
    // From here on m_rowsPerStrip lies between 1 and the height, which makes it fit to divide by
    // and keeps strip buffers no larger than the picture.
    m_rowsPerStrip = std::min(rows, m_height);
    return kOk;
}

// The byte count in the table must equal the size the caller worked out from the geometry. That
// bounds the read, so the destination needs exactly `expected` bytes.
ZopResult TIFF_Reader::readStrip(uint32_t strip, uint64_t expected, uint8_t* destination) {
    if (strip >= m_offsets.size() || m_byteCounts[strip] != expected) return kSubfileData;
    ZopResult rc = m_subfile.storage().movePosition(m_offsets[strip]);
    return rc != kOk ? rc : m_subfile.storage().readByte(uint32_t(expected), destination);
}

// ---- TIFF_RGBReader ----

ZopResult TIFF_RGBReader::analyze(const uint16_t* required) {
    uint16_t compression = 0;
    uint16_t bits[3] = {};
    ZopResult rc = photometricInterpretation(2);
    if (rc == kOk) rc = requireTags(required);
    if (rc == kOk) rc = readBasicParams(compression, m_planar);
    if (rc == kOk) rc = readBitsPerSample(3, bits);
    if (rc == kOk && (compression != 1 || bits[0] != 8 || bits[1] != 8 || bits[2] != 8))
        rc = kUnsupported;
    if (rc == kOk) rc = initializeSegments();
    if (rc == kOk) {
        // Separate planes need a full set of strips each. With 100 rows at 16 a strip there are 7
        // strips, or 21 when planar; any other count in the table is refused.
        const uint64_t strips =
            uint64_t(ceilDiv(m_height, m_rowsPerStrip)) * (m_planar == 2 ? 3 : 1);
        if (strips != stripCount()) rc = kSubfileData;
    }
    // Uncompressed pixels cannot take more room than the file has.
    if (rc == kOk && uint64_t(m_width) * m_height * 3 > m_subfile.storage().size())
        rc = kSubfileData;
    if (rc != kOk) {
        releaseSegments();
        m_width = m_height = 0;
        return rc;
    }
    // Without the strip buffer the rows are read one at a time from the file.
    const uint64_t stripBytes = uint64_t(m_rowsPerStrip) * m_width * 3;
    // A strip that is too big, or whose allocation fails, is no error. m_strip then stays empty,
    // and that emptiness is what selects row-by-row reading in readRows.
    if (stripBytes <= kMaxBlockBytes) {
        try {
            m_strip.resize(size_t(stripBytes));
        } catch (const std::bad_alloc&) {
            m_strip.clear();
        }
    }
    m_stripLoaded = false;
    return kOk;
}

// Starts over from the first row, whatever earlier readRGBLines calls have consumed, and reads the
// whole picture.
ZopResult TIFF_RGBReader::readRGB(Image_RGB*& image) {
    image = nullptr;
    if (m_width == 0) return kBadState;
    m_rowsDone = 0;
    m_stripLoaded = false;
    return readRGBLines(image, m_height);
}

// Reads the next `count` rows, fewer if the picture ends sooner, and moves the row counter on. The
// caller owns the returned image; on any failure the pointer is null.
ZopResult TIFF_RGBReader::readRGBLines(Image_RGB*& image, uint32_t count) {
    image = nullptr;
    if (count == 0) return kBadArgument;
    if (m_width == 0 || m_rowsDone >= m_height) return kBadState;
    count = std::min(count, m_height - m_rowsDone);
    // Image sizes are signed 32-bit, so larger values are turned away before the casts below.
    if (m_width > INT32_MAX || count > INT32_MAX) return kNoMemory;
    auto result = std::make_unique<Image_RGB>();
    ZopResult rc = result->create(int32_t(m_width), int32_t(count), Image_RGB::kRGB);
    if (rc == kOk) rc = readRows(*result, count);
    if (rc != kOk) return rc;
    image = result.release();
    return kOk;
}

// Fills the image from the current place in the picture. `y` counts rows of the target image,
// while m_rowsDone counts rows of the whole picture and picks the strip.
ZopResult TIFF_RGBReader::readRows(Image_RGB& image, uint32_t count) {
    const uint64_t rowBytes = uint64_t(m_width) * 3;
    const bool planar = m_planar == 2;
    const uint32_t stripsPerPlane = ceilDiv(m_height, m_rowsPerStrip);
    std::vector<uint8_t> row;
    // Only planar data read without a strip buffer uses this scratch memory, with one row of each
    // plane side by side. Interleaved rows are read straight into the image.
    if (m_strip.empty()) {
        try {
            row.resize(size_t(rowBytes));
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
    }
    auto& storage = m_subfile.storage();
    for (uint32_t y = 0; y < count; ++y, ++m_rowsDone) {
        const uint32_t strip = m_rowsDone / m_rowsPerStrip;
        const uint32_t within = m_rowsDone % m_rowsPerStrip;
        // The last strip may be shorter: with 100 rows at 16 a strip, strip 6 starts at row 96 and
        // holds 4.
        const uint32_t rows = std::min(m_rowsPerStrip, m_height - strip * m_rowsPerStrip);
        // A call can start in the middle of a strip that an earlier call loaded, and then the
        // buffer is used again. Without a buffer m_stripLoaded stays false, so the size check is
        // repeated for every row, but the callback still runs only at the start of a strip.
        if (within == 0 || !m_stripLoaded) {
            if (within == 0 && callback(m_rowsDone, m_height)) return kStopped;
            // Cleared before loading, so that a read failing between planes does not leave a
            // mixture of two strips marked as usable.
            m_stripLoaded = false;
            for (uint32_t plane = 0; plane < (planar ? 3u : 1u); ++plane) {
                const uint32_t index = strip + plane * stripsPerPlane;
                const uint64_t expected = planar ? uint64_t(rows) * m_width : rows * rowBytes;
                if (index >= stripCount() || m_byteCounts[index] != expected) return kSubfileData;
                if (!m_strip.empty()) {
                    // The planes are packed by the actual size of this strip, not that of a full
                    // one. For width 10 and 4 remaining rows, the planes start at bytes 0, 40 and
                    // 80.
                    ZopResult rc = readStrip(index, expected, m_strip.data() + plane * expected);
                    if (rc != kOk) return rc;
                }
            }
            m_stripLoaded = !m_strip.empty();
        }
        uint8_t* out = image.row(int32_t(y));
        if (!planar) {
            if (!m_strip.empty()) {
                std::memcpy(out, m_strip.data() + within * rowBytes, size_t(rowBytes));
                continue;
            }
            // The position is computed from the strip's start for each row, so this path does not
            // depend on where the previous read left the storage.
            ZopResult rc = storage.movePosition(uint32_t(m_offsets[strip] + within * rowBytes));
            if (rc == kOk) rc = storage.readByte(uint32_t(rowBytes), out);
            if (rc != kOk) return rc;
            continue;
        }
        const uint8_t* planes[3];
        for (uint32_t plane = 0; plane < 3; ++plane) {
            if (!m_strip.empty()) {
                // Uses the same `rows` as the loading step above; a full strip's row count would
                // miss the second and third planes in a short last strip.
                planes[plane] = m_strip.data() + (plane * uint64_t(rows) + within) * m_width;
                continue;
            }
            const uint32_t index = strip + plane * stripsPerPlane;
            ZopResult rc =
                storage.movePosition(uint32_t(m_offsets[index] + uint64_t(within) * m_width));
            if (rc == kOk) rc = storage.readByte(m_width, row.data() + plane * m_width);
            if (rc != kOk) return rc;
            planes[plane] = row.data() + plane * m_width;
        }
        // Interleaves the three plane rows into R, G, B triples.
        for (uint32_t x = 0; x < m_width; ++x) {
            out[3 * x] = planes[0][x];
            out[3 * x + 1] = planes[1][x];
            out[3 * x + 2] = planes[2][x];
        }
    }
    return callback(m_rowsDone, m_height) ? kStopped : kOk;
}

// ---- TIFF_YCCReader ----

ZopResult TIFF_YCCReader::analyze(const uint16_t* required, const TIFF_Entry* descriptors) {
    uint16_t compression = 0, planar = 0;
    uint16_t bits[3] = {};
    TIFF_Rational coefficients[3] = {};
    uint16_t factors[2] = {};
    uint16_t positioning = 0;
    TIFF_Rational blackWhite[6] = {};
    ZopResult rc = photometricInterpretation(6);
    if (rc == kOk) rc = requireTags(required);
    if (rc == kOk) rc = readBasicParams(compression, planar);
    if (rc == kOk) rc = readBitsPerSample(3, bits);
    if (rc == kOk && !descriptors) rc = kBadArgument;
    if (rc == kOk) rc = descriptors->get(kYCbCrCoefficients, coefficients, m_subfile);
    if (rc == kOk) rc = descriptors->get(kYCbCrSubSampling, factors, m_subfile);
    if (rc == kOk) rc = descriptors->get(kYCbCrPositioning, &positioning, m_subfile);
    if (rc == kOk) rc = descriptors->get(kReferenceBlackWhite, blackWhite, m_subfile);
    if (rc == kOk) {
        const auto factorOk = [](uint16_t f) { return f == 1 || f == 2 || f == 4; };
        // The picture must consist of whole units in both directions, because the reading loops
        // step by unit. The horizontal factor may not be smaller than the vertical one, so 2 x 1
        // passes and 1 x 2 does not.
        bool bad = !factorOk(factors[0]) || !factorOk(factors[1]) || factors[0] < factors[1] ||
                   m_width % factors[0] != 0 || m_height % factors[1] != 0 ||
                   (positioning != 1 && positioning != 2);
        for (const auto& c : coefficients) bad = bad || c.denominator == 0;
        for (const auto& r : blackWhite) bad = bad || r.denominator == 0;
        if (bad) rc = kSubfileData;
    }
    if (rc == kOk &&
        (compression != 1 || planar != 1 || bits[0] != 8 || bits[1] != 8 || bits[2] != 8)) {
        rc = kUnsupported;
    }
    if (rc == kOk) rc = initializeSegments();
    // A strip that ended inside a unit row would split the unit between two strips.
    if (rc == kOk && m_rowsPerStrip % factors[1] != 0) rc = kSubfileData;
    // Uncompressed units cannot take more room than the file has, short strips or not.
    const uint64_t unitRow =
        rc == kOk ? uint64_t(m_width / factors[0]) * (factors[0] * factors[1] + 2) : 0;
    if (rc == kOk && m_height / factors[1] * unitRow > m_subfile.storage().size())
        rc = kSubfileData;
    if (rc == kOk) {
        m_hf = factors[0];
        m_vf = factors[1];
        m_positioning = positioning;
        for (int i = 0; i < 3; ++i)
            m_coefficients[i] = {coefficients[i].numerator, coefficients[i].denominator};
        m_unitRowBytes = unitRow;
        const uint64_t stripBytes = uint64_t(m_rowsPerStrip / m_vf) * m_unitRowBytes;
        // Out of memory is assumed until the buffer exists. Unlike the RGB reader, this one has no
        // way to read without a strip buffer, so an oversized strip is refused as well.
        rc = kNoMemory;
        if (stripBytes <= kMaxBlockBytes) {
            try {
                m_strip.assign(size_t(stripBytes), 0);
                rc = kOk;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (rc != kOk) {
        releaseSegments();
        m_width = m_height = 0;
    }
    return rc;
}

// Rewinds to the first row before reading, so it returns the full picture even after partial
// reads.
ZopResult TIFF_YCCReader::readYCC(Image_YCC*& image) {
    image = nullptr;
    if (m_width == 0) return kBadState;
    m_rowsDone = 0;
    return readYCCLines(image, m_height);
}

// Reads whole unit rows only. A count below the vertical factor is an error, and a larger one is
// rounded down: asking for 5 rows with a factor of 2 yields 4. The caller owns the image, and the
// pointer is null on failure.
ZopResult TIFF_YCCReader::readYCCLines(Image_YCC*& image, uint32_t count) {
    image = nullptr;
    // Tested before the count, because m_vf is meaningful only after a successful analysis.
    if (m_width == 0) return kBadState;
    if (count < m_vf) return kBadArgument;
    if (m_rowsDone >= m_height) return kBadState;
    count = std::min(count, m_height - m_rowsDone);
    count -= count % m_vf;
    if (m_width > INT32_MAX || count > INT32_MAX) return kNoMemory;
    auto result = std::make_unique<Image_YCC>(int16_t(m_hf), int16_t(m_vf));
    ZopResult rc = result->create(int32_t(m_width), int32_t(count));
    if (rc == kOk) rc = result->setCoefficients(m_coefficients);
    if (rc != kOk) return rc;
    result->setPositioning(int16_t(m_positioning));
    rc = readUnits(*result);
    if (rc != kOk) return rc;
    image = result.release();
    return kOk;
}

// Unpacks unit rows into the three planes. A strip is loaded only when the row counter reaches its
// first row; a call that starts further down relies on m_strip still holding the strip from the
// call before.
ZopResult TIFF_YCCReader::readUnits(Image_YCC& image) {
    const uint32_t strips = stripCount();
    const uint64_t fullStrip = m_strip.size();
    const uint32_t units = m_width / m_hf;
    const uint32_t width = m_width;
    auto& storage = m_subfile.storage();
    for (uint32_t row = 0; row < uint32_t(image.height()); row += m_vf) {
        const uint32_t strip = m_rowsDone / m_rowsPerStrip;
        if (m_rowsDone % m_rowsPerStrip == 0) {
            // Progress is counted in strips here, where the RGB reader counts rows.
            if (callback(strip, strips)) return kStopped;
            // A byte count above the full strip size would overrun the buffer. The strip index is
            // checked too, since analyze does not compare the table's length with the height.
            if (strip >= strips || m_byteCounts[strip] > fullStrip) return kSubfileData;
            // A short strip is taken as it stands; the units it lacks read as zero.
            const uint32_t bytes = m_byteCounts[strip];
            ZopResult rc = storage.movePosition(m_offsets[strip]);
            if (rc == kOk) rc = storage.readByte(bytes, m_strip.data());
            if (rc != kOk) return rc;
            // Also wipes what the previous, longer strip left behind in the buffer.
            std::memset(m_strip.data() + bytes, 0, size_t(fullStrip - bytes));
        }
        // Divides by the vertical factor because one unit row covers m_vf picture rows. Row 6 of a
        // strip with a factor of 2 begins at unit row 3.
        const uint8_t* unit =
            m_strip.data() + (m_rowsDone % m_rowsPerStrip) / m_vf * m_unitRowBytes;
        uint8_t* y = image.yPlane() + size_t(row) * width;
        const size_t chroma = size_t(row / m_vf) * image.chromaWidth();
        uint8_t* cb = image.cbPlane() + chroma;
        uint8_t* cr = image.crPlane() + chroma;
        // Within a unit the luma samples come first, row by row, followed by Cb and Cr. For 2 x 2
        // the order is two samples of the upper row, two of the lower, Cb, Cr, so `unit` moves on
        // 6 bytes.
        for (uint32_t u = 0; u < units; ++u) {
            for (uint32_t dy = 0; dy < m_vf; ++dy)
                for (uint32_t dx = 0; dx < m_hf; ++dx) y[dy * width + u * m_hf + dx] = *unit++;
            cb[u] = *unit++;
            cr[u] = *unit++;
        }
        m_rowsDone += m_vf;
    }
    return callback(m_rowsDone / m_rowsPerStrip, strips) ? kStopped : kOk;
}

// Converts the picture in chunks so that the whole YCbCr image is never held next to the RGB one.
// It starts at the first row, and on failure no image is handed out.
ZopResult TIFF_YCCReader::readRGB(Image_RGB*& image) {
    image = nullptr;
    if (m_width == 0) return kBadState;
    if (m_width > INT32_MAX || m_height > INT32_MAX) return kNoMemory;
    auto result = std::make_unique<Image_RGB>();
    ZopResult rc = result->create(int32_t(m_width), int32_t(m_height), Image_RGB::kRGB);
    if (rc != kOk) return rc;
    std::unique_ptr<Image_ColorConverter> converter(Image_ColorConverter::ycc2rgb(m_coefficients));
    if (!converter) return kNoMemory;
    rc = converter->initialize(result.get(), 0, 0, int32_t(m_width), int32_t(m_height));
    m_rowsDone = 0;
    while (rc == kOk && !isCompleted()) {
        Image_YCC* lines = nullptr;
        // The chunk of 16 rows is a multiple of every vertical factor analyze accepts (1, 2 and
        // 4), so nothing is lost to rounding down.
        rc = readYCCLines(lines, kChunkRows);
        std::unique_ptr<Image_YCC> owned(lines);
        // No row number is passed along: the converter is set up once for the whole picture and
        // receives the chunks in order from the top.
        if (rc == kOk) rc = converter->copy(lines, 0, 0);
    }
    if (rc != kOk) return rc;
    image = result.release();
    return kOk;
}

// ---- TIFF_Writer ----

void TIFF_Writer::release() {
    m_offsets.clear();
    m_byteCounts.clear();
}

// Sizes the in-memory tables from the entries that the information pass put into the IFD, so that
// pass has to come first. Both must be LONG, because writeSegments hands the 32-bit arrays over as
// they are.
ZopResult TIFF_Writer::initializeSegments() {
    release();
    const auto* offsets = m_subfile.search(kStripOffsets);
    const auto* counts = m_subfile.search(kStripByteCounts);
    if (!offsets || !counts) return kTagAbsent;
    if (offsets->type != kTiffLong || counts->type != kTiffLong) return kFieldType;
    if (offsets->count != counts->count) return kFieldCount;
    try {
        m_offsets.assign(offsets->count, 0);
        m_byteCounts.assign(counts->count, 0);
    } catch (const std::bad_alloc&) {
        release();
        return kNoMemory;
    }
    return kOk;
}

// Runs after the last strip, when the offsets and byte counts are known, then writes the IFD
// again. The pixel writers skip it after an error or a stop.
ZopResult TIFF_Writer::writeSegments(uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
    const TIFF_Entry& tags = TIFF_WriterTags[0];
    ZopResult rc = tags.put(kImageWidth, &width, m_subfile);
    if (rc == kOk) rc = tags.put(kImageLength, &height, m_subfile);
    if (rc == kOk) rc = tags.put(kRowsPerStrip, &rowsPerStrip, m_subfile);
    if (rc == kOk) rc = m_subfile.atPut(kStripOffsets, m_offsets.data());
    if (rc == kOk) rc = m_subfile.atPut(kStripByteCounts, m_byteCounts.data());
    if (rc == kOk) rc = m_subfile.write();
    return rc;
}

// A caller may fix the number of strips by adding either strip tag to the subfile beforehand. Zero
// means that neither is there and the count is free to choose.
uint32_t TIFF_Writer::presetStripCount() const {
    if (const auto* e = m_subfile.search(kStripOffsets)) return e->count;
    if (const auto* e = m_subfile.search(kStripByteCounts)) return e->count;
    return 0;
}

// Adds the entries, writes the IFD, and only then stores values. Strip tags already in the subfile
// are kept with their count. `extra` is an optional second table that is added and stored in the
// same way.
ZopResult TIFF_Writer::placeInformation(uint32_t stripCount, uint16_t photometric, bool planar,
                                        const TIFF_Entry* extra) {
    ZopResult rc = kOk;
    if (!m_subfile.search(kStripOffsets)) rc = m_subfile.add(kStripOffsets, kTiffLong, stripCount);
    if (rc == kOk && !m_subfile.search(kStripByteCounts))
        rc = m_subfile.add(kStripByteCounts, kTiffLong, stripCount);
    if (rc == kOk) rc = m_subfile.addAll(TIFF_WriterTags);
    if (rc == kOk && extra) rc = m_subfile.addAll(extra);
    // PlanarConfiguration is written for separate planes only; interleaved files rely on its
    // default of 1.
    if (rc == kOk && planar && !m_subfile.search(kPlanarConfiguration))
        rc = m_subfile.add(kPlanarConfiguration, kTiffShort, 1);
    if (rc == kOk) rc = m_subfile.write();
    if (rc == kOk) rc = m_subfile.putAll(TIFF_WriterTags);
    if (rc == kOk && extra) rc = m_subfile.putAll(extra);
    if (rc == kOk) rc = m_subfile.atPut(kPhotometric, &photometric);
    if (rc == kOk && planar) rc = m_subfile.atPut(kPlanarConfiguration, &kTwo);
    // Comes last, so that values a derived writer stores replace those just put from the tables.
    if (rc == kOk) rc = storeExtra();
    return rc;
}

// Places the main IFD and a second one for the GPS tags, and links them. The GPS subfile object
// lives only for this call.
ZopResult TIFF_Writer::placeWithGPS(uint32_t stripCount, uint16_t photometric, bool planar,
                                    const TIFF_Entry* extra, const TIFF_Entry* gpsDescriptors,
                                    TIFF_Storage& storage) {
    if (!gpsDescriptors) return kBadArgument;
    std::unique_ptr<TIFF_Subfile> gps(new (std::nothrow) TIFF_Subfile(storage));
    if (!gps) return kNoMemory;
    ZopResult rc = kOk;
    // The entry is added before placeInformation writes the IFD, so that it is part of the layout.
    // Its value follows below, once the position of the GPS IFD is known.
    if (!m_subfile.search(kGPSInfo)) rc = m_subfile.add(kGPSInfo, kTiffLong, 1);
    if (rc == kOk) rc = placeInformation(stripCount, photometric, planar, extra);
    if (rc == kOk) rc = storage.setFirstIFDOffset(m_subfile.ifdOffset());
    if (rc == kOk) rc = gps->addAll(gpsDescriptors);
    // The first write gives the GPS IFD its offset, and the second one, at the end, writes it
    // again with its values stored.
    if (rc == kOk) rc = gps->write();
    if (rc == kOk) rc = gps->putAll(gpsDescriptors);
    const uint32_t gpsOffset = gps->ifdOffset();
    if (rc == kOk) rc = m_subfile.atPut(kGPSInfo, &gpsOffset);
    if (rc == kOk) rc = gps->write();
    return rc;
}

// ---- TIFF_RGBWriter ----

ZopResult TIFF_RGBWriter::writeInformation(const Image_RGB& image) {
    return writeInformation(uint32_t(image.width()), uint32_t(image.height()));
}

// Strips of about 8 KiB each, unless the IFD already names its strips.
static uint32_t chunkyStrips(uint32_t preset, uint32_t width, uint32_t height) {
    // At width 640 a row takes 1920 bytes, so 5 rows reach the target and 480 rows make 96 strips.
    // A row longer than the target gets a strip of its own. Width and height must not be zero.
    return preset ? preset : ceilDiv(height, ceilDiv(kStripTarget, uint64_t(width) * 3));
}

static uint32_t planarStrips(uint32_t preset, uint32_t width, uint32_t height) {
    // A plane has one byte a pixel, so more rows fit: 13 at width 640, which gives 37 strips a
    // plane for 480 rows and 111 in all.
    return preset ? preset : 3 * ceilDiv(height, ceilDiv(kStripTarget, width));
}

// Photometric 2 is RGB in TIFF. The sizes serve only to choose the strip count here; writeRGB
// stores the real ones from the image it is given.
ZopResult TIFF_RGBWriter::writeInformation(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return kBadArgument;
    return placeInformation(chunkyStrips(presetStripCount(), width, height), 2, false);
}

ZopResult TIFF_RGBWriter::writeGPSInfo(const Image_RGB& image, const TIFF_Entry* gpsDescriptors,
                                       TIFF_Storage& storage) {
    const uint32_t width = uint32_t(image.width()), height = uint32_t(image.height());
    if (!gpsDescriptors || width == 0 || height == 0) return kBadArgument;
    return placeWithGPS(chunkyStrips(presetStripCount(), width, height), 2, false, nullptr,
                        gpsDescriptors, storage);
}

// Writes the rows of one plane (or all three samples when plane is 3) of an image in strips.
static ZopResult writeStrips(TIFF_Subfile& subfile, const Image_RGB& image, uint32_t* offsets,
                             uint32_t* byteCounts, uint32_t strips, uint32_t rowsPerStrip,
                             int plane, uint32_t progressBase, uint32_t progressTotal) {
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    const uint32_t sampleBytes = plane == 3 ? 3 : 1;
    std::vector<uint8_t> rgb(size_t(width) * 3);
    std::vector<uint8_t> samples(plane == 3 ? 0 : width);
    auto& storage = subfile.storage();
    uint32_t rowsDone = 0;
    // Table entries beyond the last row get a byte count of zero. This can happen with a preset
    // count: 10 rows in 6 strips means 2 rows each, and the sixth strip is empty.
    for (uint32_t s = 0; s < strips; ++s) {
        if (callback(progressBase + rowsDone, progressTotal)) return kStopped;
        const uint32_t rows = rowsDone < height ? std::min(rowsPerStrip, height - rowsDone) : 0;
        // The position is taken just before the strip's first byte goes out, so the table matches
        // wherever the storage stands.
        offsets[s] = storage.position();
        byteCounts[s] = rows * width * sampleBytes;
        for (uint32_t r = 0; r < rows; ++r, ++rowsDone) {
            rgbRow(image, int32_t(rowsDone), rgb.data());
            const uint8_t* out = rgb.data();
            if (plane != 3) {
                // Picks one sample out of each R, G, B triple; `plane` is 0, 1 or 2 here.
                for (uint32_t x = 0; x < width; ++x) samples[x] = rgb[3 * x + plane];
                out = samples.data();
            }
            const ZopResult rc = storage.writeByte(width * sampleBytes, out);
            if (rc != kOk) return rc;
        }
    }
    return kOk;
}

// Appends the pixels as interleaved strips. The in-memory tables are released on every outcome,
// and the IFD receives them only after all strips are written and the final callback has not asked
// to stop.
ZopResult TIFF_RGBWriter::writeRGB(const Image_RGB& image) {
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    ZopResult rc = m_subfile.storage().tail();
    if (rc == kOk) rc = initializeSegments();
    if (rc == kOk && (width == 0 || height == 0 || m_offsets.empty())) rc = kBadArgument;
    uint32_t rowsPerStrip = 0;
    if (rc == kOk) {
        // Rows per strip follow from the table length, not from the 8 KiB target: 100 rows in 7
        // strips give 15 rows each and 10 in the last.
        rowsPerStrip = ceilDiv(height, m_offsets.size());
        rc = writeStrips(m_subfile, image, m_offsets.data(), m_byteCounts.data(),
                         uint32_t(m_offsets.size()), rowsPerStrip, 3, 0, height);
    }
    if (rc == kOk && callback(height, height)) rc = kStopped;
    if (rc == kOk) rc = writeSegments(width, height, rowsPerStrip);
    release();
    return rc;
}

// ---- TIFF_PlanarRGBWriter ----

ZopResult TIFF_PlanarRGBWriter::writeInformation(const Image_RGB& image) {
    return writeInformation(uint32_t(image.width()), uint32_t(image.height()));
}

// Works like the interleaved version, but the strip count covers all three planes and
// PlanarConfiguration is set to 2.
ZopResult TIFF_PlanarRGBWriter::writeInformation(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return kBadArgument;
    return placeInformation(planarStrips(presetStripCount(), width, height), 2, true);
}

ZopResult TIFF_PlanarRGBWriter::writeGPSInfo(const Image_RGB& image,
                                             const TIFF_Entry* gpsDescriptors,
                                             TIFF_Storage& storage) {
    const uint32_t width = uint32_t(image.width()), height = uint32_t(image.height());
    if (!gpsDescriptors || width == 0 || height == 0) return kBadArgument;
    return placeWithGPS(planarStrips(presetStripCount(), width, height), 2, true, nullptr,
                        gpsDescriptors, storage);
}

// Goes over the image once for each plane, so all red strips come first, then green, then blue.
// This is the index order that TIFF_RGBReader::readRows uses for planar files.
ZopResult TIFF_PlanarRGBWriter::writeRGB(const Image_RGB& image) {
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    ZopResult rc = m_subfile.storage().tail();
    if (rc == kOk) rc = initializeSegments();
    if (rc == kOk && (width == 0 || height == 0 || m_offsets.empty())) rc = kBadArgument;
    // A preset count may not divide evenly among the planes; 10 strips, for example, are refused.
    if (rc == kOk && m_offsets.size() % 3 != 0) rc = kFieldCount;
    uint32_t rowsPerStrip = 0;
    const uint32_t perPlane = uint32_t(m_offsets.size() / 3);
    if (rc == kOk) rowsPerStrip = ceilDiv(height, perPlane);
    for (int plane = 0; rc == kOk && plane < 3; ++plane) {
        // Each plane gets its own third of both tables. Progress runs to three times the height,
        // with each plane starting where the last one ended.
        rc = writeStrips(m_subfile, image, m_offsets.data() + plane * perPlane,
                         m_byteCounts.data() + plane * perPlane, perPlane, rowsPerStrip, plane,
                         uint32_t(plane) * height, 3 * height);
    }
    if (rc == kOk && callback(3 * height, 3 * height)) rc = kStopped;
    if (rc == kOk) rc = writeSegments(width, height, rowsPerStrip);
    release();
    return rc;
}

// ---- TIFF_YCCWriter ----

namespace {

// Rounds up to a multiple of the factor: 5 with a factor of 2 becomes 6. The 64-bit sum keeps the
// intermediate value from wrapping.
uint32_t roundUp(uint32_t value, uint32_t factor) {
    return uint32_t((uint64_t(value) + factor - 1) / factor * factor);
}

// Bytes of one unit row of an image of this width (a multiple of the horizontal factor).
uint64_t unitRowBytes(uint32_t width, int16_t hf, int16_t vf) {
    return uint64_t(width / hf) * (hf * vf + 2);
}

// The data units of the unit row that starts at image row `row`, in file order.
void packUnits(const Image_YCC& image, uint32_t row, uint8_t* out) {
    const uint32_t hf = image.horizontalFactor(), vf = image.verticalFactor();
    const uint32_t width = uint32_t(image.width());
    const uint8_t* y = image.yPlane() + size_t(row) * width;
    const size_t chroma = size_t(row / vf) * image.chromaWidth();
    const uint8_t* cb = image.cbPlane() + chroma;
    const uint8_t* cr = image.crPlane() + chroma;
    // The reverse of the loop in TIFF_YCCReader::readUnits; the two have to keep the same sample
    // order.
    for (uint32_t u = 0; u < width / hf; ++u) {
        for (uint32_t dy = 0; dy < vf; ++dy)
            for (uint32_t dx = 0; dx < hf; ++dx) *out++ = y[dy * width + u * hf + dx];
        *out++ = cb[u];
        *out++ = cr[u];
    }
}

// Writes `rows` rows of the image from row `first` on as unit rows.
ZopResult writeUnits(TIFF_Storage& storage, const Image_YCC& image, uint32_t first, uint32_t rows,
                     std::vector<uint8_t>& buffer) {
    // The buffer must be exactly one unit row long, since its size is also the number of bytes
    // written. `first` and `rows` must be multiples of the vertical factor, or packUnits would
    // reach past the planes.
    for (uint32_t r = 0; r < rows; r += uint32_t(image.verticalFactor())) {
        packUnits(image, first + r, buffer.data());
        const ZopResult rc = storage.writeByte(uint32_t(buffer.size()), buffer.data());
        if (rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace

// Checks everything before storing anything, so a refused call leaves the earlier parameters in
// place. Null coefficients select the defaults. Factors of 4, which the reader accepts, are not
// written.
ZopResult TIFF_YCCWriter::setYCCParams(int16_t horizontalFactor, int16_t verticalFactor,
                                       int16_t positioning, const Image_Rational* coefficients) {
    const auto factorOk = [](int16_t f) { return f == 1 || f == 2; };
    if (!factorOk(horizontalFactor) || !factorOk(verticalFactor) ||
        horizontalFactor < verticalFactor) {
        return kBadArgument;
    }
    if (positioning != 1 && positioning != 2) return kBadArgument;
    const Image_Rational* c = coefficients ? coefficients : kDefaultCoefficients;
    for (int i = 0; i < 3; ++i)
        if (c[i].denominator == 0) return kBadArgument;
    m_hf = horizontalFactor;
    m_vf = verticalFactor;
    m_positioning = positioning;
    for (int i = 0; i < 3; ++i) m_coefficients[i] = c[i];
    return kOk;
}

void TIFF_YCCWriter::getYCCParams(int16_t& horizontalFactor, int16_t& verticalFactor,
                                  int16_t& positioning, Image_Rational* coefficients) const {
    horizontalFactor = m_hf;
    verticalFactor = m_vf;
    positioning = m_positioning;
    if (coefficients)
        for (int i = 0; i < 3; ++i) coefficients[i] = m_coefficients[i];
}

ZopResult TIFF_YCCWriter::takeParams(const Image_YCC* image) {
    if (!image) return kBadArgument;
    return setYCCParams(image->horizontalFactor(), image->verticalFactor(), image->positioning(),
                        image->coefficients());
}

// Leaves out columns and rows that do not fill a unit, and returns 0 if nothing remains, which the
// callers report as kBadArgument.
uint32_t TIFF_YCCWriter::stripCountFor(uint32_t width, uint32_t height) const {
    width -= width % uint32_t(m_hf);
    height -= height % uint32_t(m_vf);
    if (width == 0 || height == 0) return 0;
    if (const uint32_t preset = presetStripCount()) return preset;
    // At width 640 with 2 x 2 units, a unit row takes 1920 bytes and 5 of them reach the target.
    // That makes 10 picture rows a strip, and 48 strips for 480 rows.
    const uint32_t rows = m_vf * ceilDiv(kStripTarget, unitRowBytes(width, m_hf, m_vf));
    return ceilDiv(height, rows);
}

// Needs a filled strip table, because it divides by its length. Rounding up to whole units
// matters: 100 rows in 7 strips would be 15 each, which splits a 2-row unit, so 16 is used and the
// last strip holds 4.
uint32_t TIFF_YCCWriter::rowsPerStrip(uint32_t height) const {
    return roundUp(ceilDiv(height, m_offsets.size()), uint32_t(m_vf));
}

// Takes over the image's factors, positioning and coefficients as the writer's own, so a later
// writeYCC of the same image finds matching factors.
ZopResult TIFF_YCCWriter::writeInformation(const Image_YCC* image, const TIFF_Entry* descriptors) {
    ZopResult rc = takeParams(image);
    if (rc != kOk) return rc;
    return writeInformation(uint32_t(image->width()), uint32_t(image->height()), descriptors);
}

// Photometric 6 is YCbCr in TIFF. The descriptors are passed as the extra table, which
// placeInformation treats as optional.
ZopResult TIFF_YCCWriter::writeInformation(uint32_t width, uint32_t height,
                                           const TIFF_Entry* descriptors) {
    const uint32_t strips = stripCountFor(width, height);
    if (strips == 0) return kBadArgument;
    return placeInformation(strips, 6, false, descriptors);
}

ZopResult TIFF_YCCWriter::writeGPSInfo(const Image_YCC* image, const TIFF_Entry* gpsDescriptors,
                                       TIFF_Storage& storage, const TIFF_Entry* descriptors) {
    // Checked before takeParams, so that a call without GPS descriptors does not change the
    // writer's parameters.
    if (!gpsDescriptors) return kBadArgument;
    ZopResult rc = takeParams(image);
    if (rc != kOk) return rc;
    const uint32_t strips = stripCountFor(uint32_t(image->width()), uint32_t(image->height()));
    if (strips == 0) return kBadArgument;
    return placeWithGPS(strips, 6, false, descriptors, gpsDescriptors, storage);
}

// placeInformation calls this after the tables have been stored, so the writer's parameters win
// over any defaults from the descriptors. An entry that is absent or of another shape is passed
// over without an error.
ZopResult TIFF_YCCWriter::storeExtra() {
    // Only entries of the expected shape take the writer's values.
    const auto shaped = [this](uint16_t tag, uint16_t type, uint32_t count) {
        const auto* e = m_subfile.search(tag);
        return e && e->type == type && e->count == count;
    };
    ZopResult rc = kOk;
    if (shaped(kYCbCrCoefficients, kTiffRational, 3)) {
        TIFF_Rational c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = {m_coefficients[i].numerator, m_coefficients[i].denominator};
        rc = m_subfile.atPut(kYCbCrCoefficients, c);
    }
    if (rc == kOk && shaped(kYCbCrSubSampling, kTiffShort, 2)) {
        const uint16_t factors[2] = {uint16_t(m_hf), uint16_t(m_vf)};
        rc = m_subfile.atPut(kYCbCrSubSampling, factors);
    }
    if (rc == kOk && shaped(kYCbCrPositioning, kTiffShort, 1)) {
        const uint16_t positioning = uint16_t(m_positioning);
        rc = m_subfile.atPut(kYCbCrPositioning, &positioning);
    }
    return rc;
}

// The common start of both pixel writers: it loads the tables, works out the rows per strip and
// sizes the buffer to one unit row, the length writeUnits depends on.
ZopResult TIFF_YCCWriter::beginStrips(uint32_t width, uint32_t height, uint32_t& rows,
                                      std::vector<uint8_t>& unitRow) {
    ZopResult rc = m_subfile.storage().tail();
    if (rc == kOk) rc = initializeSegments();
    if (rc == kOk && m_offsets.empty()) rc = kBadArgument;
    if (rc != kOk) return rc;
    rows = rowsPerStrip(height);
    try {
        unitRow.resize(size_t(unitRowBytes(width, m_hf, m_vf)));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

// The image must have the factors the writer is set to and consist of whole units; nothing is
// converted or padded here.
ZopResult TIFF_YCCWriter::writeYCC(const Image_YCC& image) {
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    ZopResult rc = kOk;
    if (width == 0 || height == 0 || image.horizontalFactor() != m_hf ||
        image.verticalFactor() != m_vf || width % m_hf != 0 || height % m_vf != 0) {
        rc = kBadArgument;
    }
    std::vector<uint8_t> buffer;
    uint32_t rows = 0;
    if (rc == kOk) rc = beginStrips(width, height, rows, buffer);
    auto& storage = m_subfile.storage();
    uint32_t done = 0;
    for (size_t s = 0; rc == kOk && s < m_offsets.size(); ++s) {
        if (callback(done, height)) {
            rc = kStopped;
            break;
        }
        const uint32_t n = done < height ? std::min(rows, height - done) : 0;
        m_offsets[s] = storage.position();
        // Counts whole unit rows: 10 rows with a vertical factor of 2 and 1920-byte unit rows make
        // 9600 bytes. No remainder arises, as both the strip rows and the height are multiples of
        // the factor.
        m_byteCounts[s] = uint32_t(n / m_vf * buffer.size());
        rc = writeUnits(storage, image, done, n, buffer);
        done += n;
    }
    if (rc == kOk && callback(height, height)) rc = kStopped;
    if (rc == kOk) rc = writeSegments(width, height, rows);
    release();
    return rc;
}

// Converts and writes one strip at a time, so the full YCbCr picture is never in memory. Sizes are
// rounded up to whole units, and the rounded values go into the IFD: a 5 x 3 picture with 2 x 2
// units is stored as 6 x 4.
ZopResult TIFF_YCCWriter::writeRGB(const Image_RGB& image) {
    if (image.width() <= 0 || image.height() <= 0 || !image.pixels()) return kBadArgument;
    const uint32_t width = roundUp(uint32_t(image.width()), uint32_t(m_hf));
    const uint32_t height = roundUp(uint32_t(image.height()), uint32_t(m_vf));
    std::unique_ptr<Image_ColorConverter> converter(
        image.pixelType() == Image_RGB::kDIB      ? Image_ColorConverter::dib2ycc(m_coefficients)
        : image.pixelType() == Image_RGB::kPixMap ? Image_ColorConverter::pix2ycc(m_coefficients)
                                                  : Image_ColorConverter::rgb2ycc(m_coefficients));
    ZopResult rc = converter ? kOk : kNoMemory;
    if (rc == kOk)
        rc = converter->initialize(const_cast<Image_RGB*>(&image), 0, 0, image.width(),
                                   image.height());
    std::vector<uint8_t> buffer;
    uint32_t rows = 0;
    if (rc == kOk) rc = beginStrips(width, height, rows, buffer);
    Image_YCC strip(m_hf, m_vf);
    auto& storage = m_subfile.storage();
    uint32_t done = 0;
    for (size_t s = 0; rc == kOk && s < m_offsets.size(); ++s) {
        if (callback(done, height)) {
            rc = kStopped;
            break;
        }
        const uint32_t n = done < height ? std::min(rows, height - done) : 0;
        m_offsets[s] = storage.position();
        m_byteCounts[s] = uint32_t(n / m_vf * buffer.size());
        // An empty strip keeps its recorded offset and a byte count of zero, and the converter is
        // not called for it.
        if (n == 0) continue;
        // Every strip image is a full strip, so that the padding finds the picture's end.
        if (strip.height() == 0) {
            rc = strip.create(int32_t(width), int32_t(rows));
            if (rc == kOk) rc = strip.setCoefficients(m_coefficients);
            if (rc != kOk) break;
            strip.setPositioning(m_positioning);
        }
        rc = converter->copy(&strip, 0, 0);
        // Padding follows the copy, since it fills the part of the strip that the picture did not
        // reach. Of a short last strip only the first n rows are then written.
        if (rc == kOk) rc = converter->padImage(&strip);
        if (rc == kOk) rc = writeUnits(storage, strip, 0, n, buffer);
        done += n;
    }
    if (rc == kOk && callback(height, height)) rc = kStopped;
    if (rc == kOk) rc = writeSegments(width, height, rows);
    release();
    return rc;
}

}  // namespace zopfmt
