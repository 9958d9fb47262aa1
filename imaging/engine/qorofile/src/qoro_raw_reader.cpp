/*
 * Reads headerless pixel rows from a file or memory block. The size and type come from the
 * constructor or SetImageInfo and must be set before ReadHeader reports them or rows are read;
 * BeginRows checks them, and ReadRow then takes consecutive rows from the stream.
 */
#include "qorofile/qoro_raw_reader.h"

#include "qoro_open_stream.h"
#include "qorofile/qoro_attributes.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroRawReader::CQoroRawReader(int32_t width, int32_t height, QoroImageType type) {
    SetWidth(width);
    SetHeight(height);
    SetType(type);
}

void CQoroRawReader::OpenFile(const char* path) {
    // The old stream goes first, so after a failed open no stream remains and ReadRow raises the
    // null-pointer error instead of reading the previous source.
    m_stream.reset();
    m_stream = OpenFileStream(path, "rb");
}

void CQoroRawReader::OpenMemory(const void* data, uint32_t size) {
    m_stream.reset();
    m_stream = OpenMemoryStream(data, size, "rb");
}

void CQoroRawReader::ReadHeader(CQoroImageInfo& info) {
    info.m_width = GetWidth();
    info.m_height = GetHeight();
    info.m_type = GetType();
    CQoroRawTag raw;
    info.CopyAttribute(&raw);
}

void CQoroRawReader::SetImageInfo(int32_t width, int32_t height, int bitsPerSample) {
    SetWidth(width);
    SetHeight(height);
    QoroImageType type = kQoroTypeRgb8;
    QoroTypeSetDepth(&type, bitsPerSample);
    SetType(type);
}

uint32_t CQoroRawReader::CalcRowBytes() const {
    // Measured as an image one row high, so the row size follows the type's depth and channels.
    return CalcImageByteSize(GetWidth(), 1, GetType());
}

uint32_t CQoroRawReader::CalcFrameBytes() const {
    return uint32_t(GetHeight()) * CalcRowBytes();
}

void CQoroRawReader::BeginRows() {
    if (GetWidth() == 0) QORO_THROW(kQoroErrWidthZero);
    if (GetHeight() == 0) QORO_THROW(kQoroErrHeightZero);
    if (QoroTypeDepthBits(GetType()) == 0) QORO_THROW(kQoroErrNoSampleDepth);
}

void CQoroRawReader::ReadRow(void* row) {
    if (!row || !m_stream) QORO_THROW(kQoroErrNullPointer);
    // Asks for the row as a single item, so a source that ends in mid-row raises an error instead
    // of giving a short row.
    m_stream->Read(row, int(CalcRowBytes()), 1);
}

int CQoroRawReader::ReadAllRows(void* buffer) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    BeginRows();
    auto* row = static_cast<uint8_t*>(buffer);
    for (int32_t y = 0; y < GetHeight(); ++y, row += CalcRowBytes()) ReadRow(row);
    return GetHeight();
}

}  // namespace qoro
