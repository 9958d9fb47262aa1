/*
 * Writes picture rows as a JPEG stream or as a small header followed by plain pixels, to a file or
 * to a caller's buffer. A writer is opened first, then started with a description, fed rows and,
 * for JPEG, finished; WriteFrame does all after opening in one call. JPEG library errors come back
 * as failed return values, which Fail turns into engine exceptions after the compressor is torn
 * down. The two factory functions wrap a writer opened on memory in an engine that can end a
 * conversion chain.
 */
#include "frame_writers.h"

#include <algorithm>
#include <cstring>

#include "jpeg_modules.h"
#include "qel/base/station_root.h"
#include "qoro_jpeg_guard.h"
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"

namespace tagforge {

namespace {

constexpr int kJpegFileNotCreated = 353;
constexpr int kJpegBufferFull = 344;

[[noreturn]] void Raise(int code, const char* source, int line) {
    qoro::ThrowQoroErrorAt(code, -1, "", source, line);
}

// The copied JPEG tables of the description's attribute, or null.
const qoro::CQoroJpegTables* CopiedTables(const qoro::CQoroImageInfo& info) {
    // The kind is tested before each cast, because static_cast itself checks nothing. The tables
    // stay the property of the tag.
    const qoro::CQoroImageTag* tag = info.m_attribute;
    if (qoro::QoroTagIsKind(tag, "JPEG"))
        return static_cast<const qoro::CQoroJpegTag*>(tag)->Tables();
    if (qoro::QoroTagIsKind(tag, "EXIF"))
        return static_cast<const qoro::CQoroExifTag*>(tag)->Tables();
    return nullptr;
}

// One-byte table entries in the merged segment: copied values are held to 1..255, so that the
// decoder divides by what the encoder used and no entry is 0.
void CopyTable(const uint16_t* source, JQUANT_TBL* table) {
    for (int i = 0; i < DCTSIZE2; ++i) table->quantval[i] = std::clamp<uint16_t>(source[i], 1, 255);
}

}  // namespace

// Holds the library's state together with the guard, destination and modules that it is given by
// address. It therefore lives on the heap and is not moved while compression runs.
struct JpegWriter::Compressor {
    jpeg_compress_struct cinfo{};
    qoro_jpeg_guard guard{};
    struct tagforge_jpeg_memory_dest dest {};
    struct tagforge_jpeg_modules modules {};
    // Set once creation has succeeded, so the destructor does not destroy a compressor that was
    // never made.
    bool created = false;

    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

JpegWriter::JpegWriter() = default;

JpegWriter::~JpegWriter() {
    // The compressor may still refer to the open file, so it goes before the file is closed.
    m_compressor.reset();
    Close();
}

void JpegWriter::OpenFile(const char* path) {
    if (!path) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    Close();
    m_file = std::fopen(qel::nativePath(path).c_str(), "wb");
    if (!m_file) Raise(kJpegFileNotCreated, "JpegWriter", __LINE__);
    // Forgets an earlier memory target, so that one writer does not keep two targets.
    m_buffer = nullptr;
    m_size = 0;
}

void JpegWriter::OpenMemory(void* buffer, uint32_t size) {
    if (!buffer || size == 0) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    m_buffer = static_cast<uint8_t*>(buffer);
    m_size = size;
}

void JpegWriter::Close() {
    // The pointer is cleared below, so closing twice does no harm.
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void JpegWriter::CheckType(const qoro::CQoroImageInfo& info) const {
    if (info.GetType() != qoro::kQoroTypeRgb8 && info.GetType() != qoro::kQoroTypeYcc8)
        Raise(qoro::kQoroErrNoBandWrite, "JpegWriter", __LINE__);
}

void JpegWriter::Fail(int line) {
    // Code, text and marker state live inside the compressor, so they are copied before it is
    // destroyed. The writer is then left without a compressor, and a further WriteLine raises an
    // error.
    const Compressor& c = *m_compressor;
    const int code = c.guard.code;
    const bool inMarkers = c.modules.in_markers != 0;
    std::string text = c.guard.text;
    m_compressor.reset();
    // The module name tells whether the buffer ran out while markers were being written or during
    // the coded data.
    if (code == TAGFORGE_JPEG_BUFFER_FULL)
        Raise(kJpegBufferFull, inMarkers ? "jcmarker_mod" : "jchuff_mod", line);
    qoro::ThrowQoroErrorAt(qoro::kQoroErrJpegLibrary, code, text.c_str(), "Unknown module name.",
                           -1);
}

void JpegWriter::Configure(const qoro::CQoroImageInfo& info) {
    jpeg_compress_struct& cinfo = m_compressor->cinfo;
    cinfo.image_width = JDIMENSION(GetWidth());
    cinfo.image_height = JDIMENSION(GetHeight());
    cinfo.input_components = 3;
    cinfo.in_color_space =
        qoro::QoroTypeLayout(GetType()) == qoro::kQoroLayoutYcc ? JCS_YCbCr : JCS_RGB;
    // Needs the component count and colour space set above. It also sets tables, sampling and
    // marker flags, so the changes to those have to follow it.
    if (!qoro_jpeg_guarded_set_defaults(&cinfo)) Fail(__LINE__);
    if (!qoro_jpeg_guarded_set_quality(&cinfo, m_quality, TRUE)) Fail(__LINE__);
    int mode = m_samplingMode;
    const qoro::CQoroJpegTables* tables = m_copyTables == 1 ? CopiedTables(info) : nullptr;
    if (tables) {
        // Copied after the quality call, which would otherwise overwrite both tables with scaled
        // standard ones.
        CopyTable(tables->m_quant0, cinfo.quant_tbl_ptrs[0]);
        CopyTable(tables->m_quant1, cinfo.quant_tbl_ptrs[1]);
        // This sampling overrides the mode that was set, including modes 2 and 3, so the last
        // argument of the module installation becomes false too.
        if (tables->m_sampling == 0x211111) mode = 1;
    }
    // Modes 1 and 3 halve the colour components across only; the others halve them in both
    // directions, with luma factors of 2 x 2 against 1 x 1.
    const bool horizontalOnly = mode == 1 || mode == 3;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = horizontalOnly ? 1 : 2;
    for (int ci = 1; ci < 3; ++ci)
        cinfo.comp_info[ci].h_samp_factor = cinfo.comp_info[ci].v_samp_factor = 1;
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
    if (!qoro_jpeg_guarded_start_compress(&cinfo, TRUE)) Fail(__LINE__);
    // Has to follow the start call, because that is where the library builds its own modules. The
    // frame header goes out only with the first row, so it comes after this installation.
    tagforge_jpeg_install_modules(&cinfo, &m_compressor->modules, mode == 2 || mode == 3);
}

void JpegWriter::Start(const qoro::CQoroImageInfo& info) {
    if (GetWidth() == 0) Raise(qoro::kQoroErrWidthZero, "JpegWriter", __LINE__);
    if (GetHeight() == 0) Raise(qoro::kQoroErrHeightZero, "JpegWriter", __LINE__);
    CheckType(info);
    m_written = 0;
    m_compressor = std::make_unique<Compressor>();
    Compressor& c = *m_compressor;
    // Installed before creation, so that an error inside the create call is already caught by the
    // guard.
    qoro_jpeg_guard_install_compress(&c.cinfo, &c.guard, 1);
    if (!qoro_jpeg_guarded_create_compress(&c.cinfo)) Fail(__LINE__);
    c.created = true;
    // An open file takes precedence over a memory buffer.
    if (m_file) {
        if (!qoro_jpeg_guarded_stdio_dest(&c.cinfo, m_file)) Fail(__LINE__);
    } else {
        if (!m_buffer) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
        tagforge_jpeg_set_memory_dest(&c.cinfo, &c.dest, m_buffer, m_size);
    }
    Configure(info);
}

void JpegWriter::WriteLine(const void* row) {
    if (!row || !m_compressor) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    // The library's row type is not const, hence the cast; compression only reads the samples.
    auto* samples = static_cast<JSAMPLE*>(const_cast<void*>(row));
    if (!qoro_jpeg_guarded_write_row(&m_compressor->cinfo, samples)) Fail(__LINE__);
}

void JpegWriter::Finish() {
    if (!m_compressor) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    if (!qoro_jpeg_guarded_finish_compress(&m_compressor->cinfo)) Fail(__LINE__);
    // The count is read before the reset, as the destination is part of the compressor. For a
    // file, the value stays at the 0 set by Start.
    if (!m_file) m_written = uint32_t(tagforge_jpeg_memory_written(&m_compressor->dest));
    m_compressor.reset();
}

void JpegWriter::WriteFrame(const void* data, const qoro::CQoroImageInfo& info) {
    CheckType(info);
    if (!data) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    Start(info);
    const auto* rows = static_cast<const uint8_t*>(data);
    // The offset is computed as size_t, so that large pictures do not overflow a 32-bit product.
    for (int32_t y = 0; y < GetHeight(); ++y) WriteLine(rows + size_t(y) * GetRowBytes());
    Finish();
}

void BrixWriter::OpenFile(const char* path) {
    if (!path) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    // The new stream replaces the old one only after Open has returned, so an exception there
    // leaves the former stream in place.
    auto file = std::make_unique<qoro::CQoroFileStream>();
    file->Open(qel::nativePath(path).c_str(), "wb");
    m_stream = std::move(file);
}

void BrixWriter::OpenMemory(void* buffer, uint32_t size) {
    if (!buffer) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    // Sizes beyond the stream's int count as too large rather than wrap to a negative size.
    const int streamSize = int(std::min<uint32_t>(size, INT32_MAX));
    m_stream = std::make_unique<qoro::CQoroMemoryStream>(buffer, streamSize, "wb");
}

uint32_t BrixWriter::GetRowBytes() const {
    // Bits are rounded up to whole bytes for each sample: 8 bits take 1 byte and 10 bits take 2.
    // Rows are not padded, so 100 pixels of three 8-bit channels take 300 bytes.
    const uint32_t sampleBytes = uint32_t(qoro::QoroTypeDepthBits(GetType()) + 7) / 8;
    return sampleBytes * uint32_t(qoro::QoroTypeChannels(GetType())) * uint32_t(GetWidth());
}

void BrixWriter::CheckType(const qoro::CQoroImageInfo& info) const {
    const qoro::QoroImageType type = info.GetType();
    if (type != 0x120 && type != 0x122 && type != 0x124)
        Raise(qoro::kQoroErrNoBandWrite, "BrixWriter", __LINE__);
}

void BrixWriter::Start(const qoro::CQoroImageInfo& info) {
    if (GetWidth() == 0) Raise(qoro::kQoroErrWidthZero, "BrixWriter", __LINE__);
    if (GetHeight() == 0) Raise(qoro::kQoroErrHeightZero, "BrixWriter", __LINE__);
    CheckType(info);
    if (!m_stream) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    uint8_t header[kHeaderBytes] = {'D', 'R', 1, 1, 32, 0, 0, 0};
    const auto width = uint16_t(GetWidth());
    const auto height = uint16_t(GetHeight());
    const uint16_t depth = qoro::QoroTypeDepthBits(GetType()) == 8 ? 24 : 6;
    // Split into bytes by hand, low byte first, so that the result does not depend on the
    // machine's byte order. A width of 640 is stored as 128, 2. The rest of the header stays 0.
    const uint8_t fields[6] = {uint8_t(width),       uint8_t(width >> 8), uint8_t(height),
                               uint8_t(height >> 8), uint8_t(depth),      uint8_t(depth >> 8)};
    std::memcpy(header + 8, fields, sizeof fields);
    m_stream->Write(header, 1, int(kHeaderBytes));
}

void BrixWriter::WriteBand(const void* row) {
    if (!row || !m_stream) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    m_stream->Write(row, int(GetRowBytes()), 1);
}

void BrixWriter::WriteFrame(const void* data, const qoro::CQoroImageInfo& info) {
    if (!data) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    CheckType(info);
    Start(info);
    // Written in one piece, so the rows must follow each other without gaps. No finishing step is
    // needed after it.
    m_stream->Write(data, int(GetImageBytes()), 1);
}

std::unique_ptr<qoro::CQoroEngineWriter> CreateJpegMemoryWriter(void* buffer, uint32_t size,
                                                                int32_t quality,
                                                                int32_t samplingMode,
                                                                int32_t copyTables) {
    if (!buffer) Raise(qoro::kQoroErrNullPointer, "JpegWriter", __LINE__);
    // The settings are stored before the writer is wrapped and take effect when Start configures
    // the compressor. The engine owns the writer, while the buffer stays with the caller and must
    // outlive it.
    auto writer = std::make_unique<JpegWriter>();
    writer->SetQuality(quality);
    writer->SetSamplingMode(samplingMode);
    writer->SetCopyTables(copyTables);
    writer->OpenMemory(buffer, size);
    return std::make_unique<qoro::CQoroEngineWriter>(std::move(writer));
}

std::unique_ptr<qoro::CQoroEngineWriter> CreateBrixMemoryWriter(void* buffer, uint32_t size) {
    if (!buffer) Raise(qoro::kQoroErrNullPointer, "BrixWriter", __LINE__);
    auto writer = std::make_unique<BrixWriter>();
    // A size of 0 is not refused here, unlike in the JPEG writer.
    writer->OpenMemory(buffer, size);
    return std::make_unique<qoro::CQoroEngineWriter>(std::move(writer));
}

}  // namespace tagforge
