/*
 * Adapts format readers and writers to the processing chain, as its first and last stage. Each
 * side works either on a whole frame or on one row at a time, through matching start, execute and
 * end steps. The start step calls SetInput, which settles size and type once and remembers that it
 * has done so. In row mode the reader drives the chain, passing each row to the next engine, and
 * the writer takes its row from its own buffer. The reader object is released at the end, while
 * the writer is closed but kept.
 */
#include "qorofile/qoro_engine_io.h"

#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroEngineReader::CQoroEngineReader(std::unique_ptr<CQoroFormatReader> reader)
    : m_reader(std::move(reader)) {
    // Tests the member, because the parameter is already empty after the move.
    if (!m_reader) QORO_THROW(kQoroErrNullPointer);
}

CQoroEngineReader::~CQoroEngineReader() = default;

CQoroFormatReader& CQoroEngineReader::Reader() const {
    // Released by FrameEnd or BandEnd; a step used after that has nothing to read from.
    if (!m_reader) QORO_THROW(kQoroErrNullPointer);
    return *m_reader;
}

// Answers false once the reader has been released, where Reader() would throw.
bool CQoroEngineReader::IsBandCapable() const {
    return m_reader && m_reader->IsModeSupported(kQoroModeRows);
}

void CQoroEngineReader::FrameStart(CQoroImageInfo& info) {
    SetInput(&info);
}

void CQoroEngineReader::FrameExecute(void* in, void*) {
    Reader().ReadFrame(in);
}

void CQoroEngineReader::FrameEnd() {
    m_reader.reset();
}

// Gives 0 after the reader is released. The size comes from values SetInput stores in the reader,
// so it is meaningful only after a start step.
uint32_t CQoroEngineReader::GetOutputSize() const {
    if (!m_reader) return 0;
    return CalcImageByteSize(m_reader->GetWidth(), m_reader->GetHeight(), m_reader->GetType());
}

void CQoroEngineReader::BandStart(CQoroImageInfo& info, CQoroLog* log) {
    SetInput(&info);
    // Must follow SetInput, which reads the header that the rows depend on.
    Reader().BeginBands();
    CQoroEngine::BandStart(info, log);
}

// Runs the whole picture in one call: each row is read into the buffer for the next engine, which
// then carries it down the rest of the chain.
void CQoroEngineReader::BandExecute(CQoroLog* log) {
    CQoroEngine* next = GetNext();
    // Checked before the loop so that no row is consumed when there is nobody to take it.
    if (!next) QORO_THROW(kQoroErrReaderNoNext);
    CQoroFormatReader& reader = Reader();
    for (int32_t row = 0; row < m_height; ++row) {
        reader.ReadBand(NextBandBuffer());
        next->ExecuteBandChain(log);
    }
}

void CQoroEngineReader::BandEnd(CQoroLog* log) {
    Reader().EndBands();
    m_reader.reset();
    CQoroEngine::BandEnd(log);
}

// Reads the header on the first call only. Later calls fill in width, height and type from the
// stored values without touching the reader.
void CQoroEngineReader::SetInput(CQoroImageInfo* info) {
    if (!info) QORO_THROW(kQoroErrNullPointer);
    if (m_prepared) {
        info->m_width = m_width;
        info->m_height = m_height;
        info->m_type = GetOutType();
        return;
    }
    CQoroFormatReader& reader = Reader();
    reader.ReadHeader(*info);
    m_width = info->m_width;
    m_height = info->m_height;
    m_bitsPerSample = info->GetDepthBits();
    // The first stage of a chain has no incoming pixels, so only the output type is known.
    SetInType(kQoroTypeUnknown);
    SetOutType(info->m_type);
    reader.SetWidth(info->m_width);
    reader.SetHeight(info->m_height);
    reader.SetType(info->m_type);
    // Set last, so a header that fails to read leaves the engine unprepared and the next call
    // tries again.
    m_prepared = true;
}

void CQoroEngineReader::ReadImage(void* buffer) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    // Only serves to trigger the header read; the description itself is dropped on return.
    CQoroImageInfo fresh;
    SetInput(&fresh);
    Reader().ReadFrame(buffer);
}

uint32_t CQoroEngineReader::GetImageBytes() {
    CQoroImageInfo fresh;
    SetInput(&fresh);
    return Reader().GetFrameBytes();
}

CQoroEngineWriter::CQoroEngineWriter(std::unique_ptr<CQoroFormatWriter> writer)
    : m_writer(std::move(writer)) {
    if (!m_writer) QORO_THROW(kQoroErrNullPointer);
}

CQoroEngineWriter::~CQoroEngineWriter() = default;

const CQoroImageInfo& CQoroEngineWriter::Received() const {
    // Writing before any description arrived has nothing to describe the pixels.
    if (!m_received) QORO_THROW(kQoroErrNullPointer);
    return *m_received;
}

bool CQoroEngineWriter::IsBandCapable() const {
    return m_writer->IsModeSupported(kQoroModeRows);
}

void CQoroEngineWriter::FrameStart(CQoroImageInfo& info) {
    SetInput(&info);
}

// Uses the description saved by SetInput, since this step is given only the pixels.
void CQoroEngineWriter::FrameExecute(void* in, void*) {
    m_writer->WriteFrame(in, Received());
}

// Closes the writer without releasing it, so GetWrittenBytes can still ask it afterwards.
void CQoroEngineWriter::FrameEnd() {
    m_writer->Close();
}

uint32_t CQoroEngineWriter::GetOutputSize() const {
    return CalcImageByteSize(m_writer->GetWidth(), m_writer->GetHeight(), m_writer->GetType());
}

void CQoroEngineWriter::BandStart(CQoroImageInfo& info, CQoroLog* log) {
    SetInput(&info);
    // The row size follows from the width and type that SetInput has just passed on, so it cannot
    // be asked for earlier.
    const uint32_t rowBytes = m_writer->GetRowBytes();
    if (rowBytes == 0) QORO_THROW(kQoroErrWriterRowZero);
    m_row = CQoroSharedBuffer(rowBytes);
    m_writer->BeginBands(info);
    CQoroEngine::BandStart(info, log);
}

void CQoroEngineWriter::BandExecute(CQoroLog* log) {
    // Expects m_row to hold the finished row by now; the buffer is allocated once in BandStart and
    // reused for every row.
    m_writer->WriteBand(m_row.GetData());
    CQoroEngine::BandExecute(log);
}

void CQoroEngineWriter::BandEnd(CQoroLog* log) {
    // Rows are ended while the writer is still open, so anything it has held back can go out
    // before the close.
    m_writer->EndBands();
    m_writer->Close();
    CQoroEngine::BandEnd(log);
}

void CQoroEngineWriter::SetInput(CQoroImageInfo* info) {
    if (!info) QORO_THROW(kQoroErrNullPointer);
    // The first description wins; later calls change nothing in the engine.
    if (m_prepared) return;
    m_width = info->m_width;
    m_height = info->m_height;
    m_bitsPerSample = info->GetDepthBits();
    SetInType(info->m_type);
    SetOutType(kQoroTypeUnknown);
    m_writer->SetWidth(info->m_width);
    m_writer->SetHeight(info->m_height);
    m_writer->SetType(info->m_type);
    // Keeps a copy, because the caller's description need not live until the pixels arrive.
    m_received = std::make_unique<CQoroImageInfo>(*info);
    m_prepared = true;
}

// Writes a picture without the chain steps. It does not close the writer, which only FrameEnd and
// BandEnd do here.
void CQoroEngineWriter::WriteImage(const void* data, CQoroImageInfo* info) {
    if (!data || !info) QORO_THROW(kQoroErrNullPointer);
    SetInput(info);
    m_writer->WriteFrame(data, *info);
}

uint32_t CQoroEngineWriter::GetWrittenBytes() const {
    return m_writer->GetOutputBytes();
}

}  // namespace qoro
