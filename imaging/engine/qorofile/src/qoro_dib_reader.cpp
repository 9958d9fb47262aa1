/*
 * Decodes uncompressed and run-length coded bitmaps of 1, 4, 8 or 24 bits into rows of three bytes
 * a pixel. Reading the headers validates them, loads the palette, locates the pixel data and fixes
 * the order in which rows are delivered. Run-length data is expanded completely at that point,
 * while uncompressed rows are fetched from the stream one at a time. Open must therefore come
 * first, then the header, then the bands or a whole frame. The mode decides between tight R G B
 * rows and padded B G R rows, and must be settled before the header is read.
 */
#include "qorofile/qoro_dib_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "qoro_open_stream.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// In bytes, 2147483648. It needs 64 bits because it is one more than an int32_t can hold.
constexpr int64_t kLargestImage = int64_t(1) << 31;

// Three bytes a pixel rounded up to a multiple of four: width 5 gives 15 + 3 = 18, cut down to 16.
uint32_t PaddedRow(int32_t width) {
    return (3 * uint32_t(width) + 3) & ~3u;
}

// Writes into the decoded image only inside its rows.
class RlePlane {
  public:
    RlePlane(std::vector<uint8_t>& image, uint32_t rowBytes, int64_t rows, int64_t width)
        : m_image(image), m_rowBytes(rowBytes), m_rows(rows), m_width(width) {}
    void Put8(int64_t x, int64_t y, uint8_t value) {
        if (Inside(x, y)) m_image[size_t(y * m_rowBytes + x)] = value;
    }
    // The even pixel is the high nibble, so x = 3 changes the low half of byte 1 and keeps its
    // neighbour. The nibble must be at most 15, since it is not masked here.
    void Put4(int64_t x, int64_t y, uint8_t nibble) {
        if (!Inside(x, y)) return;
        uint8_t& byte = m_image[size_t(y * m_rowBytes + x / 2)];
        byte = x % 2 == 0 ? uint8_t((byte & 0x0F) | nibble << 4) : uint8_t((byte & 0xF0) | nibble);
    }

  private:
    bool Inside(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < m_width && y < m_rows;
    }
    std::vector<uint8_t>& m_image;
    uint32_t m_rowBytes;
    int64_t m_rows;
    int64_t m_width;
};

}  // namespace

void CQoroDibReader::OpenFile(const char* path) {
    // Dropping the old stream first means that a failed open leaves no stream at all, and Stream()
    // then throws instead of reading the previous picture.
    m_stream.reset();
    m_stream = OpenFileStream(path, "rb");
}

void CQoroDibReader::OpenMemory(const void* data, uint32_t size) {
    m_stream.reset();
    m_stream = OpenMemoryStream(data, size, "rb");
}

CQoroIOStream& CQoroDibReader::Stream() const {
    if (!m_stream) QORO_THROW(kQoroErrNullPointer);
    return *m_stream;
}

void CQoroDibReader::ReadHeader(CQoroImageInfo& info) {
    ReadHeaders(info, 0, nullptr);
}

// A BMP is a DIB behind a file header, so this checks the mark and hands over the start of the
// info header together with the file header.
void CQoroBmpReader::ReadHeader(CQoroImageInfo& info) {
    QoroBitmapFileHeader file{};
    Stream().Seek(0, 0);
    Stream().Read(&file, sizeof file, 1);
    if (file.type != uint16_t('B' | 'M' << 8)) QORO_THROW(kQoroErrNoBmMark);
    ReadHeaders(info, sizeof file, &file);
}

// Here start is where the info header begins, and file is null for a bare DIB. This also resets
// the row counters, so reading the header again is what allows a second pass over the picture.
void CQoroDibReader::ReadHeaders(CQoroImageInfo& info, int64_t start,
                                 const QoroBitmapFileHeader* file) {
    CQoroIOStream& stream = Stream();
    QoroBitmapInfoHeader header{};
    stream.Seek(long(start), 0);
    stream.Read(&header, sizeof header, 1);
    // INT32_MIN is refused because its magnitude does not fit the int32_t height reported below.
    // Other negative heights are legal and mean the top row is stored first.
    if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN)
        QORO_THROW(kQoroErrDibSize);
    if (header.bitCount != 1 && header.bitCount != 4 && header.bitCount != 8 &&
        header.bitCount != 24)
        QORO_THROW(kQoroErrDibBitCount);
    if (header.compression > 2) QORO_THROW(kQoroErrDibCompression);

    m_bits = header.bitCount;
    m_compression = header.compression;
    m_rows = header.height < 0 ? -int64_t(header.height) : header.height;
    // Stored rows are padded to 32 bits: 10 pixels of 1 bit take 4 bytes, and 5 pixels of 24 bits
    // take 16.
    const int64_t fileRow = (int64_t(m_bits) * header.width + 31) / 32 * 4;
    if (fileRow * m_rows > kLargestImage ||
        int64_t(PaddedRow(header.width)) * m_rows > kLargestImage)
        QORO_THROW(kQoroErrDibSize);
    m_fileRowBytes = uint32_t(fileRow);

    // Entries the file does not supply stay white, so a pixel index beyond a short palette still
    // finds a defined colour.
    std::memset(m_palette, 0xFF, sizeof m_palette);
    int64_t colours = header.coloursUsed;
    if (m_bits <= 8) {
        // A count of zero stands for the full palette, 16 entries for 4 bits.
        if (colours == 0) colours = int64_t(1) << m_bits;
        stream.Seek(long(start + uint32_t(header.size)), 0);
        stream.Read(m_palette, 4, int(std::min<int64_t>(colours, 256)));
    }
    m_row.assign(m_fileRowBytes, 0);
    // Without an offset in a file header the pixels follow the info header and palette: a bare
    // 8-bit DIB with a 40-byte header and no colour count starts at 40 + 1024 = 1064.
    m_dataOffset = file && file->bitsOffset != 0
                       ? int64_t(file->bitsOffset)
                       : start + int64_t(uint32_t(header.size)) + 4 * colours;

    m_decoded.clear();
    if (m_compression != 0) {
        stream.Seek(0, 2);
        const int64_t available = int64_t(stream.Tell()) - m_dataOffset;
        if (available < 1) QORO_THROW(kQoroErrDibCompression);
        // The stated size is used only if it fits in what the stream still holds; otherwise
        // everything up to the end is taken.
        const int64_t size = header.imageSize != 0 && header.imageSize <= available
                                 ? int64_t(header.imageSize)
                                 : available;
        std::vector<uint8_t> data(static_cast<size_t>(size));
        stream.Seek(long(m_dataOffset), 0);
        stream.Read(data.data(), int(size), 1);
        // Zero filled, so pixels that the run-length data skips or never reaches have palette
        // index 0.
        m_decoded.assign(size_t(fileRow * m_rows), 0);
        DecodeRle(data);
    }

    // Mode 0 delivers the top row first, mode 1 the bottom row; a positive height stores the
    // bottom row first.
    const bool bottomUp = header.height > 0;
    const bool forward = (m_mode == 1) == bottomUp;
    // A bottom-up picture of 10 rows in mode 0 starts at stored row 9 and counts down; in mode 1
    // it starts at row 0 and counts up.
    m_nextStored = forward ? 0 : m_rows - 1;
    m_step = forward ? 1 : -1;
    m_delivered = 0;

    info.m_width = header.width;
    info.m_height = int32_t(m_rows);
    info.m_type = m_mode == 1 ? kQoroTypeDibRows : kQoroTypeRgb8;
    CQoroBmpTag tag(file, header);
    info.CopyAttribute(&tag);
    // GetRowBytes, GetFrameBytes and ReadFrame work from these values, so they mean nothing before
    // the header is read.
    SetWidth(info.m_width);
    SetHeight(info.m_height);
    SetType(info.m_type);
}

// Expands the data into m_decoded with the layout of uncompressed stored rows, so ReadBand treats
// both alike. Data that ends early is no error: the pixels decoded so far stay and the rest remain
// zero.
void CQoroDibReader::DecodeRle(const std::vector<uint8_t>& data) {
    // Pixels of a stored row: bytes for RLE8, nibbles for RLE4.
    const bool rle4 = m_compression == 2;
    // The limit is the padded row, not the picture width. In RLE8 at width 5 the row has 8 bytes,
    // so pixels 5 to 7 land in padding that ReadBand ignores, and later ones are dropped.
    const int64_t rowPixels = rle4 ? int64_t(m_fileRowBytes) * 2 : int64_t(m_fileRowBytes);
    RlePlane plane(m_decoded, m_fileRowBytes, m_rows, rowPixels);
    auto put = [&](int64_t x, int64_t y, uint8_t value) {
        if (rle4)
            plane.Put4(x, y, value);
        else
            plane.Put8(x, y, value);
    };
    const size_t n = data.size();
    int64_t x = 0;
    int64_t y = 0;
    size_t i = 0;
    while (i + 1 < n && y < m_rows) {
        const unsigned count = data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) {
            // An RLE4 run alternates the two nibbles: count 5 with value 0x12 gives 1 2 1 2 1.
            for (unsigned k = 0; k < count; ++k, ++x)
                put(x, y, rle4 ? uint8_t(k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // move right and down
            if (i + 1 >= n) return;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to an even number of bytes
            const size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
            for (unsigned k = 0; k < value; ++k, ++x) {
                const size_t at = i + (rle4 ? k / 2 : k);
                // Checked for each pixel, so a run cut off by the end of the data keeps the pixels
                // that are there.
                if (at >= n) return;
                put(x, y, rle4 ? uint8_t(k % 2 == 0 ? data[at] >> 4 : data[at] & 0x0F) : data[at]);
            }
            // An RLE4 run of 5 pixels has 3 data bytes and 1 padding byte, so i moves on by 4.
            i += bytes + (bytes % 2);
        }
    }
}

uint32_t CQoroDibReader::GetRowBytes() const {
    return m_mode == 1 ? PaddedRow(GetWidth()) : 3 * uint32_t(GetWidth());
}

uint32_t CQoroDibReader::GetFrameBytes() const {
    return GetRowBytes() * uint32_t(GetHeight());
}

// Delivers the rows through ReadBand, which counts them, so a second frame without a new header
// read throws kQoroErrReadPastEnd.
void CQoroDibReader::ReadFrame(void* buffer) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    auto* row = static_cast<uint8_t*>(buffer);
    for (int32_t y = 0; y < GetHeight(); ++y, row += GetRowBytes()) ReadBand(row);
}

void CQoroDibReader::ReadBand(void* out) {
    if (!out) QORO_THROW(kQoroErrNullPointer);
    if (m_delivered >= m_rows) QORO_THROW(kQoroErrReadPastEnd);
    auto* o = static_cast<uint8_t*>(out);
    // Stored and delivered alike (24 bits, B G R, padded rows): the stored row is read straight
    // into the caller's row, whose padding is cleared below. The row streams of camera-sized
    // bitmaps take this road, one copy a row.
    const bool asStored = m_bits == 24 && m_mode == 1;
    const uint8_t* in;
    if (m_compression != 0) {
        in = m_decoded.data() + size_t(m_nextStored) * m_fileRowBytes;
    } else {
        // For 24 bits the stored row and the padded output row have the same length, so reading
        // directly into the caller's row cannot overrun it.
        uint8_t* into = asStored ? o : m_row.data();
        // Each row is located afresh because the stored rows may be visited backwards.
        Stream().Seek(long(m_dataOffset + m_nextStored * m_fileRowBytes), 0);
        Stream().Read(into, int(m_fileRowBytes), 1);
        in = into;
    }
    m_nextStored += m_step;
    ++m_delivered;

    const int32_t width = GetWidth();
    // Output order: R G B in mode 0, B G R in mode 1.
    const int first = m_mode == 1 ? 0 : 2;
    const int last = 2 - first;
    if (asStored) {
        // The pointers differ only when the row came from m_decoded; a row read from the stream is
        // already in place.
        if (in != o) std::memcpy(o, in, 3 * size_t(width));
        o += 3 * size_t(width);
    } else if (m_bits == 24) {
        for (int32_t x = 0; x < width; ++x, o += 3, in += 3) {
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
        }
    } else {
        for (int32_t x = 0; x < width; ++x, o += 3) {
            // At 4 bits x = 3 is the low nibble of byte 1; at 1 bit the leftmost pixel is the
            // highest bit, so x = 10 is bit 5 of byte 1.
            unsigned index;
            if (m_bits == 8)
                index = in[x];
            else if (m_bits == 4)
                index = x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F;
            else
                index = (in[x / 8] >> (7 - x % 8)) & 1;
            const uint8_t* bgr = m_palette + 4 * index;
            o[0] = bgr[first];
            o[1] = bgr[1];
            o[2] = bgr[last];
        }
    }
    // Every branch above leaves o just past the last pixel, so this clears the padding alone, one
    // byte for width 5.
    if (m_mode == 1) std::memset(o, 0, PaddedRow(width) - 3 * uint32_t(width));
}

}  // namespace qoro
