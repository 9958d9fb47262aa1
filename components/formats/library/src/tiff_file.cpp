/*
 * Turns TIFF images into packed 24-bit DIBs and writes such DIBs out as YCbCr or RGB TIFFs, on top
 * of lower-level storage, directory and strip classes. Opening a file for reading builds storage,
 * directory and pixel reader in that order, and loads the dimensions that ReadDIB later uses to
 * check and fill the caller's buffer. Opening for writing creates the file and an in-memory
 * directory; WriteDIB then adds tags and pixels, and Close must follow, because it writes the
 * directory if that has not been placed yet. The owned pointers double as the open state, so calls
 * made in the wrong order return kBadState.
 */
#include "zopfmt/tiff_file.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "zopfmt/color_converter.h"

namespace zopfmt {
namespace {

constexpr uint16_t kImageWidth = 0x0100;
constexpr uint16_t kImageLength = 0x0101;
constexpr uint16_t kImageDescription = 0x010E;
constexpr uint16_t kMake = 0x010F;
constexpr uint16_t kModel = 0x0110;
constexpr uint16_t kXResolution = 0x011A;
constexpr uint16_t kYResolution = 0x011B;
constexpr uint16_t kResolutionUnit = 0x0128;
constexpr uint16_t kDateTime = 0x0132;
constexpr uint16_t kYCbCrCoefficients = 0x0211;
constexpr uint16_t kYCbCrPositioning = 0x0213;

constexpr uint32_t kMaxText = 4096;
// Nineteen characters of "YYYY:MM:DD HH:MM:SS" plus the terminating zero.
constexpr uint32_t kDateTimeCount = 20;
// Rows requested per read call, so an image is converted piece by piece rather than held decoded
// in full.
constexpr uint32_t kChunkRows = 16;

// A terminated copy of an ASCII tag of 1 to 4096 bytes, or null.
std::unique_ptr<char[]> textOf(TIFF_Subfile& subfile, uint16_t tag) {
    if (subfile.typeAt(tag) != kTiffAscii) return nullptr;
    const uint32_t count = subfile.countAt(tag);
    if (count < 1 || count > kMaxText) return nullptr;
    // The extra byte holds a terminator added below, so the result is a valid C string even when
    // the tag's own bytes lack one. A failed allocation looks the same to the caller as an absent
    // tag.
    std::unique_ptr<char[]> text(new (std::nothrow) char[count + 1]);
    if (!text || subfile.valueAt(tag, text.get(), count) != kOk) return nullptr;
    text[count] = '\0';
    return text;
}

// A decimal number as the C library reads one: blanks, a sign, then digits up to the first
// other byte. The fields it reads are at most four bytes long.
int32_t decimalAt(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int32_t value = 0;
    // Each digit shifts the earlier ones up: "12:" gives 1, then 1 * 10 + 2 = 12, and stops at the
    // colon. Text with no digits gives 0. With at most four bytes the value cannot overflow.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// Whole pixels per unit of a resolution whose denominator is not 0.
uint16_t wholeResolution(const TIFF_Rational& r) {
    // Integer division drops the fraction, so 721/10 becomes 72.
    return uint16_t(r.numerator / r.denominator);
}

// Wraps the pixel part of a packed DIB buffer after checking its size.
ZopResult wrapDIB(Image_RGB& dib, uint8_t* buffer, size_t size, uint32_t width, uint32_t height) {
    // Closing a reader zeroes its dimensions, so ReadDIB on a closed reader ends here with
    // kBadState rather than with an argument error.
    if (width == 0 || height == 0) return kBadState;
    if (!buffer || size < packedDIBSize(width, height)) return kBadArgument;
    // Image_RGB and the DIB header hold signed dimensions; the casts below and in writeDIBHeader
    // rely on this limit.
    if (width > INT32_MAX || height > INT32_MAX) return kBadArgument;
    return dib.attach(buffer + sizeof(Exif_BITMAPINFOHEADER), int32_t(width), int32_t(height),
                      Image_RGB::kDIB);
}

void writeDIBHeader(uint8_t* buffer, uint32_t width, uint32_t height) {
    // Zeroed fields matter: a compression of 0 means plain uncompressed pixels. The positive
    // height set below marks the rows as bottom-up.
    Exif_BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = int32_t(width);
    header.biHeight = int32_t(height);
    header.biPlanes = 1;
    header.biBitCount = 24;
    // Copied bytewise because the caller's buffer need not be aligned for the header struct.
    std::memcpy(buffer, &header, sizeof header);
}

// The rows of a 24-bit DIB as an attached image; an unusable header gives an empty image,
// which the writers refuse with 1000.
ZopResult attachDIB(Image_RGB& dib, const Exif_BITMAPINFOHEADER* header, const uint8_t* bits) {
    int32_t width = 0, height = 0;
    // The size must match exactly, so longer header variants are treated as unusable, as are bit
    // depths other than 24.
    if (header && header->biSize == sizeof *header && header->biPlanes == 1 &&
        header->biBitCount == 24) {
        width = header->biWidth;
        height = header->biHeight;
    }
    if (!bits) return kBadArgument;
    // The image takes a mutable pointer, but the bits belong to the caller and are const, so users
    // of this image must only read from it.
    return dib.attach(const_cast<uint8_t*>(bits), width, height, Image_RGB::kDIB);
}

}  // namespace

// The two dimension rows name no fixed type, as TIFF lets them be SHORT or LONG. The row of zeros
// ends the table, which is searched without a length.
const TIFF_Entry TIFF_FileInfoTags[] = {
    {kImageWidth, 0, 1, nullptr},
    {kImageLength, 0, 1, nullptr},
    {kXResolution, kTiffRational, 1, nullptr},
    {kYResolution, kTiffRational, 1, nullptr},
    {kResolutionUnit, kTiffShort, 1, nullptr},
    {0, 0, 0, nullptr},
};

// Walks the linked directories from the first offset to the terminating 0, checking that each lies
// inside the file, before any is parsed. A first offset of 0 passes, since there is nothing to
// walk.
ZopResult checkSubfileChain(TIFF_Storage& storage) {
    std::unordered_set<uint32_t> seen;
    for (uint32_t offset = storage.firstIFDOffset(); offset != 0;) {
        try {
            // An offset met twice means the chain loops back on itself; without this test the walk
            // would never end.
            if (!seen.insert(offset).second) return kNotTiff;
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        uint16_t count = 0;
        if (!storage.holds(offset, 2)) return kNotTiff;
        ZopResult rc = storage.movePosition(offset);
        if (rc == kOk) rc = storage.readShort(1, &count);
        if (rc != kOk) return rc;
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. The start is
        // widened to 64 bits so that an offset near the 32-bit limit cannot wrap and pass.
        if (count > kTiffMaxEntries || !storage.holds(uint64_t(offset) + 2, 12u * count + 4))
            return kNotTiff;
        // Skips the entries to reach the link: a directory at 8 with 3 entries has it at 8 + 2 +
        // 36 = 46. The range check above must come first, as this sum is done in 32 bits.
        rc = storage.movePosition(offset + 2 + 12u * count);
        if (rc == kOk) rc = storage.readLong(1, &offset);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// ---- TIFF_ImageInfo ----

void TIFF_ImageInfo::clearInfo() {
    imageWidth = imageHeight = 0;
    xResolution = yResolution = 72;
    resolutionUnit = 2;
    imageDescription.reset();
    make.reset();
    model.reset();
    year = month = day = hour = minute = second = 0;
}

// Loads the dimensions and resolution, which must succeed, then the descriptive texts and date,
// which may be missing. A failure can leave the dimensions already set, so the readers' Open calls
// Close to clear them.
ZopResult TIFF_ImageInfo::readInfo(TIFF_Subfile& subfile) {
    const TIFF_Entry& tags = TIFF_FileInfoTags[0];
    TIFF_Rational x{}, y{};
    uint16_t unit = 0;
    ZopResult rc = tags.get(kImageWidth, &imageWidth, subfile);
    if (rc == kOk) rc = tags.get(kImageLength, &imageHeight, subfile);
    if (rc == kOk) rc = tags.get(kXResolution, &x, subfile);
    if (rc == kOk) rc = tags.get(kYResolution, &y, subfile);
    if (rc == kOk) rc = tags.get(kResolutionUnit, &unit, subfile);
    // Checked before wholeResolution, which divides by these values.
    if (rc == kOk && (x.denominator == 0 || y.denominator == 0)) rc = kSubfileData;
    if (rc != kOk) return rc;
    xResolution = wholeResolution(x);
    yResolution = wholeResolution(y);
    resolutionUnit = unit;
    imageDescription = textOf(subfile, kImageDescription);
    make = textOf(subfile, kMake);
    model = textOf(subfile, kModel);
    char date[kDateTimeCount + 1] = {};
    // When the tag is absent or has another type or length, the six date fields keep the values
    // they had.
    if (subfile.typeAt(kDateTime) == kTiffAscii && subfile.countAt(kDateTime) == kDateTimeCount &&
        subfile.valueAt(kDateTime, date, kDateTimeCount) == kOk) {
        // Cutting at the separators, whatever bytes stand there, leaves six short strings at 0, 5,
        // 8, 11, 14 and 17. The time "12:05:30" thus yields 12, 5 and 30.
        for (int separator : {4, 7, 10, 13, 16}) date[separator] = '\0';
        year = decimalAt(date);
        month = decimalAt(date + 5);
        day = decimalAt(date + 8);
        hour = decimalAt(date + 11);
        minute = decimalAt(date + 14);
        second = decimalAt(date + 17);
    }
    return kOk;
}

// ---- TIFF_YCCReaderEx ----

ZopResult TIFF_YCCReaderEx::Open() {
    ZopResult rc = analyze();
    if (rc == kOk) rc = readInfo(m_subfile);
    if (rc != kOk) Close();
    return rc;
}

void TIFF_YCCReaderEx::Close() {
    clearInfo();
    releaseSegments();
    m_width = m_height = 0;
}

ZopResult TIFF_YCCReaderEx::ReadDIB(uint8_t* buffer, size_t size) {
    Image_RGB dib;
    ZopResult rc = wrapDIB(dib, buffer, size, imageWidth, imageHeight);
    if (rc != kOk) return rc;
    // An absent coefficient tag keeps the defaults, while one of the wrong type or count fails the
    // read instead of falling back.
    TIFF_Rational file[3] = {};
    Image_Rational coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                      kDefaultCoefficients[2]};
    if (m_subfile.search(kYCbCrCoefficients)) {
        if (m_subfile.typeAt(kYCbCrCoefficients) != kTiffRational ||
            m_subfile.countAt(kYCbCrCoefficients) != 3) {
            return kSubfileData;
        }
        rc = m_subfile.valueAt(kYCbCrCoefficients, file, sizeof file);
        if (rc != kOk) return rc;
        for (int i = 0; i < 3; ++i) coefficients[i] = {file[i].numerator, file[i].denominator};
    }
    uint16_t positioning = 2;
    if (m_subfile.search(kYCbCrPositioning)) {
        rc = TIFF_YCCReaderTags[0].get(kYCbCrPositioning, &positioning, m_subfile);
        if (rc != kOk) return rc;
    }
    std::unique_ptr<Image_ColorConverter> converter(Image_ColorConverter::ycc2dib(coefficients));
    if (!converter) return kNoMemory;
    rc = converter->initialize(&dib, 0, 0, dib.width(), dib.height());
    // The result of initialize carries into the first pass, so a failure there skips reading and
    // ends the loop.
    do {
        Image_YCC* lines = nullptr;
        if (rc == kOk) rc = readYCCLines(lines, kChunkRows);
        // Takes ownership even when the read failed, so each chunk is freed at the end of its
        // pass.
        std::unique_ptr<Image_YCC> owned(lines);
        if (rc == kOk) {
            // Positioning and coefficients come from the file's tags and must be set on every
            // chunk before it is converted.
            lines->setPositioning(int16_t(positioning));
            rc = lines->setCoefficients(coefficients);
        }
        if (rc == kOk) rc = converter->copy(lines, 0, 0);
    } while (rc == kOk && !isCompleted());
    dib.detach();
    // Written last and only on success, so after a failed read the header area is untouched
    // although some pixel rows may have changed.
    if (rc == kOk) writeDIBHeader(buffer, imageWidth, imageHeight);
    return rc;
}

// ---- TIFF_RGBReaderEx ----

ZopResult TIFF_RGBReaderEx::Open() {
    ZopResult rc = analyze();
    if (rc == kOk) rc = readInfo(m_subfile);
    if (rc != kOk) Close();
    return rc;
}

void TIFF_RGBReaderEx::Close() {
    clearInfo();
    releaseSegments();
    m_width = m_height = 0;
}

ZopResult TIFF_RGBReaderEx::ReadDIB(uint8_t* buffer, size_t size) {
    Image_RGB dib;
    ZopResult rc = wrapDIB(dib, buffer, size, imageWidth, imageHeight);
    if (rc != kOk) return rc;
    // Counts output rows across chunks, starting from the reader's own progress: if that is 0, a
    // first chunk of 16 fills rows 0 to 15 and the next starts at 16.
    uint32_t row = m_rowsDone;
    do {
        Image_RGB* lines = nullptr;
        rc = readRGBLines(lines, kChunkRows);
        std::unique_ptr<Image_RGB> owned(lines);
        for (int32_t y = 0; rc == kOk && y < lines->height(); ++y, ++row) {
            const uint8_t* in = lines->row(y);
            uint8_t* out = dib.row(int32_t(row));
            for (int32_t x = 0; x < lines->width(); ++x) {
                // The file's R, G, B order becomes the DIB's B, G, R: bytes 10, 20, 30 are stored
                // as 30, 20, 10.
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    } while (rc == kOk && !isCompleted());
    dib.detach();
    if (rc == kOk) writeDIBHeader(buffer, imageWidth, imageHeight);
    return rc;
}

// ---- TiffFileReader ----

template <class Reader>
ZopResult TiffFileReader<Reader>::Open() {
    if (m_reader) return kBadState;
    // Releases whatever was built so far, so a failed Open leaves the object closed and able to be
    // opened again.
    const auto fail = [this](ZopResult rc) {
        Close();
        return rc;
    };
    m_storage.reset(new (std::nothrow) TIFF_Storage(m_stream));
    if (!m_storage) return fail(kNoMemory);
    ZopResult rc = m_storage->open();
    // Runs before the first directory is parsed, so a damaged link later in the chain also rejects
    // the file.
    if (rc == kOk) rc = checkSubfileChain(*m_storage);
    if (rc != kOk) return fail(rc);
    m_ifd.reset(new (std::nothrow) TIFF_Subfile(*m_storage));
    if (!m_ifd) return fail(kNoMemory);
    rc = m_ifd->read(m_storage->firstIFDOffset());
    if (rc != kOk) return fail(rc);
    m_reader.reset(new (std::nothrow) Reader(*m_ifd));
    if (!m_reader) return fail(kNoMemory);
    rc = m_reader->Open();
    return rc == kOk ? kOk : fail(rc);
}

template <class Reader>
void TiffFileReader<Reader>::Close() {
    // Reverse order of construction: the reader was built on the directory, and the directory on
    // the storage.
    m_reader.reset();
    m_ifd.reset();
    m_storage.reset();
}

// The member templates are defined in this source file, so a further reader type needs its own
// instantiation here to link.
template class TiffFileReader<TIFF_YCCReaderEx>;
template class TiffFileReader<TIFF_RGBReaderEx>;

// ---- TiffFileWriter ----

TiffFileWriter::TiffFileWriter(IO_Stream& stream, uint16_t byteOrder, const TIFF_Entry* descriptors)
    : m_storage(stream),
      m_byteOrder(byteOrder),
      m_descriptors(descriptors ? descriptors : TIFF_WriterTags) {}

ZopResult TiffFileWriter::openFile() {
    ZopResult rc = m_storage.createAs(m_byteOrder);
    // Records the position reached right after creation as the first directory's offset, so
    // nothing may be written between these two calls.
    if (rc == kOk) rc = m_storage.setFirstIFDOffset(m_storage.position());
    if (rc != kOk) return rc;
    m_ifd.reset(new (std::nothrow) TIFF_Subfile(m_storage));
    if (!m_ifd) return kNoMemory;
    rc = m_ifd->addAll(m_descriptors);
    // A directory left in place would make the next Open report kBadState.
    if (rc != kOk) m_ifd.reset();
    return rc;
}

ZopResult TiffFileWriter::closeFile() {
    ZopResult rc = kOk;
    // Skips a directory that already has its place in the file, which also makes a second Close
    // harmless: with no directory left it returns kOk.
    if (m_ifd && !m_ifd->isPlaced()) rc = m_ifd->write();
    m_ifd.reset();
    return rc;
}

// ---- TiffYCCWriter ----

ZopResult TiffYCCWriter::Open() {
    if (m_ifd) return kBadState;
    ZopResult rc = openFile();
    if (rc != kOk) return rc;
    m_writer.reset(new (std::nothrow) TIFF_YCCWriter(*m_ifd));
    if (!m_writer) {
        Close();
        return kNoMemory;
    }
    return kOk;
}

ZopResult TiffYCCWriter::Close() {
    m_writer.reset();
    return closeFile();
}

ZopResult TiffYCCWriter::SetYCCParams(int16_t horizontalFactor, int16_t verticalFactor,
                                      int16_t positioning, const Image_Rational* coefficients) {
    if (!m_writer) return kBadState;
    // The values set here are fetched again by WriteDIB, so they must be set after Open and before
    // the bitmap is written.
    return m_writer->setYCCParams(horizontalFactor, verticalFactor, positioning, coefficients);
}

ZopResult TiffYCCWriter::WriteDIB(const Exif_BITMAPINFOHEADER* header, const uint8_t* bits) {
    if (!m_writer) return kBadState;
    Image_RGB dib;
    ZopResult rc = attachDIB(dib, header, bits);
    if (rc != kOk) return rc;
    int16_t hf = 0, vf = 0, positioning = 0;
    Image_Rational coefficients[3];
    m_writer->getYCCParams(hf, vf, positioning, coefficients);
    // Rounds up to an even width for chroma shared by column pairs: 5 becomes 6 and 6 stays 6. The
    // height is rounded the same way only when chroma is also shared between two rows.
    const int32_t width = (dib.width() + 1) & ~1;
    const int32_t height = vf == 2 ? (dib.height() + 1) & ~1 : dib.height();
    Image_YCC ycc(hf, vf);
    rc = ycc.create(width, height);
    if (rc == kOk) rc = ycc.setCoefficients(coefficients);
    if (rc == kOk) {
        ycc.setPositioning(positioning);
        // Any conversion failure is reported as kNoMemory, whatever code the copy returned.
        if (ycc.copyFromDIB(&dib) != kOk) rc = kNoMemory;
    }
    dib.detach();
    if (rc == kOk) rc = m_writer->writeInformation(&ycc, TIFF_YCCWriterTags);
    if (rc == kOk) rc = m_writer->writeYCC(ycc);
    return rc;
}

// ---- TiffRGBWriter ----

ZopResult TiffRGBWriter::Open(uint16_t planarConfiguration) {
    // Only 1 selects interleaved pixels; every other value selects separate planes and is stored
    // as 2.
    const bool chunky = planarConfiguration == 1;
    if ((chunky && m_chunky) || (!chunky && m_planar) || m_ifd) return kBadState;
    ZopResult rc = openFile();
    if (rc != kOk) return rc;
    if (chunky)
        m_chunky.reset(new (std::nothrow) TIFF_RGBWriter(*m_ifd));
    else
        m_planar.reset(new (std::nothrow) TIFF_PlanarRGBWriter(*m_ifd));
    if (!m_chunky && !m_planar) {
        Close();
        return kNoMemory;
    }
    // Set only once a writer exists; WriteDIB uses it to choose between the two.
    m_planarConfiguration = chunky ? 1 : 2;
    return kOk;
}

ZopResult TiffRGBWriter::Close() {
    m_chunky.reset();
    m_planar.reset();
    return closeFile();
}

ZopResult TiffRGBWriter::WriteDIB(const Exif_BITMAPINFOHEADER* header, const uint8_t* bits) {
    const bool chunky = m_planarConfiguration == 1;
    // Tests just the writer for the current layout, which is null before Open and after Close.
    if ((chunky && !m_chunky) || (!chunky && !m_planar)) return kBadState;
    // The strip writers take the bitmap's rows as they stand, bottom-up B, G, R.
    Image_RGB dib;
    ZopResult rc = attachDIB(dib, header, bits);
    if (rc != kOk) return rc;
    if (chunky) {
        rc = m_chunky->writeInformation(dib);
        if (rc == kOk) rc = m_chunky->writeRGB(dib);
    } else {
        rc = m_planar->writeInformation(dib);
        if (rc == kOk) rc = m_planar->writeRGB(dib);
    }
    dib.detach();
    return rc;
}

}  // namespace zopfmt
