/*
 * Writes pixels to a stream as 24-bit bitmaps, with or without a BMP file header, or as bare rows
 * without any header. A bitmap goes through BeginWrite, one WriteRow for each row and EndWrite,
 * and WriteFrame runs that sequence for a whole picture. Rows that already come in DIB order go
 * straight to the stream. RGB rows arrive top first while the bitmap is stored bottom first, so
 * they are collected in memory and written by EndWrite. The stream must be opened before
 * BeginWrite, which writes the headers at once.
 */
#include "qorofile/qoro_dib_writer.h"

#include <climits>
#include <cstring>

#include "qoro_open_stream.h"
#include "qorofile/qoro_attributes.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int32_t kPixelsPerMetre = 2835;
// From 32 MiB upwards EndWrite hands the image over in pieces of kPiece, 1 MiB each.
constexpr uint32_t kOnePieceLimit = 0x2000000;
constexpr uint32_t kPiece = 0x100000;

uint32_t DibRowBytes(int32_t width) {
    return (3 * uint32_t(width) + 3) & ~3u;
}

void WriteBytes(CQoroIOStream& stream, const void* data, uint32_t bytes) {
    if (bytes != 0) stream.Write(data, 1, int(bytes));
}

// Takes at most 4 bytes, the size of the array; row padding needs 0 to 3.
void WriteZeros(CQoroIOStream& stream, uint32_t bytes) {
    static const uint8_t zeros[4] = {};
    WriteBytes(stream, zeros, bytes);
}

bool IsBitmapInput(QoroImageType type) {
    return type == kQoroTypeRgb8 || type == kQoroTypeDibRows;
}

}  // namespace

void CQoroDibWriter::OpenFile(const char* path) {
    m_stream = OpenFileStream(path, "wb");
}

void CQoroDibWriter::OpenMemory(void* buffer, uint32_t size) {
    m_stream = OpenMemoryStream(buffer, size, "wb");
}

CQoroIOStream& CQoroDibWriter::Stream() const {
    if (!m_stream) QORO_THROW(kQoroErrNullPointer);
    return *m_stream;
}

uint32_t CQoroDibWriter::GetRowBytes() const {
    return DibRowBytes(GetWidth());
}

// The positive height declares the bottom row first, which is the order WriteRow and EndWrite
// produce. The size fields must be set before this runs.
void CQoroDibWriter::WriteHeaders() {
    QoroBitmapInfoHeader info{};
    info.size = 40;
    info.width = GetWidth();
    info.height = GetHeight();
    info.planes = 1;
    info.bitCount = 24;
    info.xPixelsPerMetre = kPixelsPerMetre;
    info.yPixelsPerMetre = kPixelsPerMetre;
    Stream().Write(&info, sizeof info, 1);
}

void CQoroBmpWriter::WriteHeaders() {
    QoroBitmapFileHeader file{};
    file.type = uint16_t('B' | 'M' << 8);
    // The 54 bytes are the 14 of this header and the 40 of the info header, so the pixels follow
    // directly.
    file.fileSize = GetImageBytes() + 54;
    file.bitsOffset = 54;
    Stream().Write(&file, sizeof file, 1);
    CQoroDibWriter::WriteHeaders();
}

void CQoroDibWriter::BeginWrite(const CQoroImageInfo& info) {
    if (info.m_width == 0) QORO_THROW(kQoroErrWidthZero);
    if (info.m_height == 0) QORO_THROW(kQoroErrHeightZero);
    if (!IsBitmapInput(info.m_type)) QORO_THROW(kQoroErrNoBandWrite);
    SetWidth(info.m_width);
    SetHeight(info.m_height);
    SetType(info.m_type);
    WriteHeaders();
    // An empty m_image tells EndWrite that the rows were streamed, so a buffer left from an
    // earlier picture must not survive here.
    m_image.Release();
    if (info.m_type == kQoroTypeRgb8) {
        // Filled from the last stored row upwards: with 4 rows the first one delivered goes to
        // index 3.
        m_nextRow = info.m_height - 1;
        m_image = CQoroSharedBuffer(GetImageBytes());
        // Clears the row padding, which WriteRow never touches, and any row that is not delivered.
        std::memset(m_image.GetData(), 0, GetImageBytes());
    }
}

void CQoroDibWriter::WriteRow(const void* row) {
    if (!row) QORO_THROW(kQoroErrNullPointer);
    const auto* in = static_cast<const uint8_t*>(row);
    const uint32_t width = uint32_t(GetWidth());
    if (GetType() == kQoroTypeDibRows) {
        // Only the 3 * width pixel bytes are taken from the caller; the padding is written as
        // zeros whatever the input row holds there.
        WriteBytes(Stream(), in, 3 * width);
        WriteZeros(Stream(), GetRowBytes() - 3 * width);
        return;
    }
    // More rows than the image holds have no place in it.
    if (m_nextRow < 0 || !m_image.GetData()) QORO_THROW(kQoroErrWritePastEnd);
    auto* out = static_cast<uint8_t*>(m_image.GetData()) + size_t(m_nextRow) * GetRowBytes();
    for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    // Reaches -1 after the top row, which makes a further WriteRow throw.
    --m_nextRow;
}

// For RGB input this is where the pixels reach the stream; without it only the headers are there.
// For DIB rows nothing is pending and it returns.
void CQoroDibWriter::EndWrite() {
    if (!m_image.GetData()) return;
    const auto* data = static_cast<const uint8_t*>(m_image.GetData());
    const uint32_t total = GetImageBytes();
    if (total < kOnePieceLimit) {
        WriteBytes(Stream(), data, total);
    } else {
        uint32_t done = 0;
        // Comparing the remainder avoids adding to done, and a remainder of zero after the loop is
        // ignored by WriteBytes.
        for (; total - done >= kPiece; done += kPiece) WriteBytes(Stream(), data + done, kPiece);
        WriteBytes(Stream(), data + done, total - done);
    }
    m_image.Release();
}

void CQoroDibWriter::WriteFrame(const void* data, const CQoroImageInfo& info) {
    if (!data) QORO_THROW(kQoroErrNullPointer);
    if (!IsBitmapInput(info.m_type)) QORO_THROW(kQoroErrNoBandWrite);
    BeginWrite(info);
    // Distance between input rows: DIB rows are padded and RGB rows are tight, so width 5 steps by
    // 16 or by 15 bytes.
    const uint32_t step =
        info.m_type == kQoroTypeDibRows ? DibRowBytes(info.m_width) : 3 * uint32_t(info.m_width);
    const auto* row = static_cast<const uint8_t*>(data);
    for (int32_t y = 0; y < info.m_height; ++y, row += step) WriteRow(row);
    EndWrite();
}

void CQoroRawWriter::OpenFile(const char* path) {
    m_stream = OpenFileStream(path, "wb");
}

void CQoroRawWriter::OpenMemory(void* buffer, uint32_t size) {
    m_stream = OpenMemoryStream(buffer, size, "wb");
}

uint32_t CQoroRawWriter::GetRowBytes() const {
    return CalcImageByteSize(GetWidth(), 1, GetType());
}

// Writes nothing itself, as this format has no header. A type without a sample depth is refused
// because the size of a row is worked out from the type.
void CQoroRawWriter::BeginWrite(const CQoroImageInfo& info) {
    if (info.m_width == 0) QORO_THROW(kQoroErrWidthZero);
    if (info.m_height == 0) QORO_THROW(kQoroErrHeightZero);
    if (QoroTypeDepthBits(info.m_type) == 0) QORO_THROW(kQoroErrNoSampleDepth);
    SetWidth(info.m_width);
    SetHeight(info.m_height);
    SetType(info.m_type);
}

void CQoroRawWriter::WriteRow(const void* row) {
    if (!row || !m_stream) QORO_THROW(kQoroErrNullPointer);
    WriteBytes(*m_stream, row, GetRowBytes());
}

void CQoroRawWriter::WriteFrame(const void* data, const CQoroImageInfo& info) {
    if (!data) QORO_THROW(kQoroErrNullPointer);
    BeginWrite(info);
    const auto* row = static_cast<const uint8_t*>(data);
    // The input advances by exactly the bytes written for each row, so the rows must follow each
    // other without gaps.
    for (int32_t y = 0; y < info.m_height; ++y, row += GetRowBytes()) WriteRow(row);
}

}  // namespace qoro
