/*
 * Decodes a JPEG held in memory into three-byte pixels, RGB or YCC, through guarded libjpeg calls.
 * After a source is opened, ReadHeader points libjpeg at the bytes, attaches the metadata and sets
 * the size; BeginDecode starts decompression and checks it against that size; ReadRow then
 * delivers one row a call until EndDecode. In error mode 0 the marker stream is first rewritten
 * where libjpeg would stumble over it. The scaled reader runs the same ReadHeader, then picks a
 * reduction and replaces the size.
 */
#include "qorofile/qoro_jpeg_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "qoro_jpeg_guard.h"

#include <jerror.h>
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

struct CQoroJpegReader::Decoder {
    jpeg_decompress_struct cinfo{};
    qoro_jpeg_guard guard{};
    bool created = false;
    bool headerRead = false;
};

CQoroJpegReader::CQoroJpegReader(uint32_t layout, int errorMode)
    : m_decoder(std::make_unique<Decoder>()), m_errorMode(errorMode), m_layout(layout) {
    QoroImageType type = kQoroTypeRgb8;
    QoroTypeSetLayout(&type, layout);
    SetType(type);
    qoro_jpeg_guard_install(&m_decoder->cinfo, &m_decoder->guard, errorMode);
    if (!qoro_jpeg_guarded_create(&m_decoder->cinfo)) RaiseDecoderFailure();
    m_decoder->created = true;
}

CQoroJpegReader::~CQoroJpegReader() {
    // Destroying needs no error handling: it only frees the decoder's pools.
    if (m_decoder->created) jpeg_destroy_decompress(&m_decoder->cinfo);
}

// Turns the code that the guard recorded into an exception, once libjpeg has been left. Mode 0
// also passes the formatted text; the other modes pass the code alone.
void CQoroJpegReader::RaiseDecoderFailure() const {
    const qoro_jpeg_guard& guard = m_decoder->guard;
    if (m_errorMode == 0)
        ThrowQoroErrorAt(kQoroErrJpegLibrary, guard.code, guard.text, "Unknown module name.", -1);
    ThrowQoroErrorSub(kQoroErrJpegLibrary, guard.code);
}

void CQoroJpegReader::OpenFile(const char* path) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    CQoroFileStream file;
    file.Open(path, "rb");
    const long size = file.Size();
    if (size == 0) QORO_THROW(kQoroErrJpegEmpty);
    // The whole file is held in memory, so it must fit the reader's 32-bit lengths.
    if (size < 0 || uint64_t(size) > UINT32_MAX) ThrowQoroError(kQoroErrAlloc);
    CQoroSharedBuffer bytes{uint32_t(size)};
    file.Read(bytes.GetData(), 1, int(size));
    file.Close();
    // The member changes only after the read and the close have succeeded, so a failure above
    // leaves the previous source in place. m_data points into this buffer and is valid only while
    // m_file holds it.
    m_file = std::move(bytes);
    m_data = static_cast<const uint8_t*>(m_file.GetData());
    m_size = uint32_t(size);
}

void CQoroJpegReader::OpenMemory(const void* data, uint32_t size) {
    if (!data) QORO_THROW(kQoroErrNullPointer);
    m_file.Release();
    // The block is borrowed, not copied: it must stay valid until decoding ends, because rows are
    // decoded straight from it.
    m_data = static_cast<const uint8_t*>(data);
    m_size = size;
}

void CQoroJpegReader::InstallErrorHandlers() {
    qoro_jpeg_guard_install(&m_decoder->cinfo, &m_decoder->guard, m_errorMode);
}

void CQoroJpegReader::ReadJpegHeader() {
    j_decompress_ptr cinfo = &m_decoder->cinfo;
    // libjpeg discards application segments unless told beforehand to save them, so this must
    // precede reading the header. The limit of 0xFFFF keeps each segment whole, and
    // AttachAttribute later hands the saved list to CQoroJpegTag.
    for (int marker = JPEG_APP0; marker <= JPEG_APP0 + 15; ++marker)
        jpeg_save_markers(cinfo, marker, 0xFFFF);
    if (!qoro_jpeg_guarded_read_header(cinfo)) RaiseDecoderFailure();
    m_decoder->headerRead = true;
}

void CQoroJpegReader::ReadHeader(CQoroImageInfo& info) {
    InstallErrorHandlers();
    const uint8_t* bytes = m_data;
    size_t length = m_size;
    if (m_errorMode == 0) {
        // Kept in a member because libjpeg goes on reading these bytes during the whole decode; a
        // local vector would be gone by the first row. An empty result means that nothing needed
        // changing, and the original bytes are used.
        m_repaired = QoroRepairJpegMarkers(m_data, m_size);
        if (!m_repaired.empty()) {
            bytes = m_repaired.data();
            length = m_repaired.size();
        }
    }
    if (!bytes) QORO_THROW(kQoroErrNullPointer);
    if (!qoro_jpeg_guarded_memory_source(&m_decoder->cinfo, bytes, length)) RaiseDecoderFailure();
    ReadJpegHeader();
    // Must follow the header, since jpeg_read_header sets a default output colour space that this
    // call overrides, and must precede BeginDecode, which fixes it.
    AttachAttribute(info);
    info.m_width = ImageWidth();
    info.m_height = ImageHeight();
    info.m_type = GetType();
    SetWidth(info.m_width);
    SetHeight(info.m_height);
}

void CQoroJpegReader::AttachAttribute(CQoroImageInfo& info) {
    jpeg_decompress_struct& cinfo = m_decoder->cinfo;
    const int components = cinfo.num_components;
    // Gray is expanded to three equal channels for either layout, so output always has three
    // components; for YCC, ReadRow corrects the chroma afterwards.
    if (components == 1)
        cinfo.out_color_space = JCS_RGB;
    else if (components == 3)
        cinfo.out_color_space = m_layout == kQoroLayoutYcc ? JCS_YCbCr : JCS_RGB;
    else
        QORO_THROW(kQoroErrJpegComponents);

    int horizontal[4] = {};
    int vertical[4] = {};
    for (int i = 0; i < components; ++i) {
        horizontal[i] = cinfo.comp_info[i].h_samp_factor;
        vertical[i] = cinfo.comp_info[i].v_samp_factor;
    }
    const int32_t sampling = QoroSamplingWord(components, horizontal, vertical);
    // A table that the file does not define stays all zero here.
    uint16_t tables[2][64] = {};
    for (int t = 0; t < 2; ++t)
        if (cinfo.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k) tables[t][k] = cinfo.quant_tbl_ptrs[t]->quantval[k];

    // An EXIF block that does not read never fails the image: the JPEG segments stand in.
    int result = -1;
    // EXIF is read from the original bytes, not from the repaired copy. A source longer than
    // INT_MAX skips the attempt, since ReadMemory takes an int length, and result stays -1.
    CQoroExifTag exif(tables[0], tables[1], sampling);
    try {
        if (m_size <= uint32_t(INT_MAX)) result = exif.ReadMemory(m_data, int(m_size), 0);
    } catch (...) {
        result = -1;
    }
    if (result == 0) {
        info.CopyAttribute(&exif);
        return;
    }
    CQoroJpegTag jpeg(cinfo.marker_list, tables[0], tables[1], sampling);
    info.CopyAttribute(&jpeg);
}

// One byte a sample and no padding: a width of 640 with 3 channels gives 1920.
uint32_t CQoroJpegReader::CalcRowBytes() const {
    return uint32_t(GetWidth()) * uint32_t(QoroTypeChannels(GetType()));
}

uint32_t CQoroJpegReader::CalcFrameBytes() const {
    return uint32_t(GetHeight()) * CalcRowBytes();
}

// Needs a completed ReadHeader. The size limit is tested in 64 bits before libjpeg starts:
// 30000x30000x3 is 2700000000, above INT32_MAX, and is refused, while 26000x26000x3 is 2028000000
// and passes.
void CQoroJpegReader::BeginDecode() {
    if (GetWidth() == 0) QORO_THROW(kQoroErrWidthZero);
    if (GetHeight() == 0) QORO_THROW(kQoroErrHeightZero);
    if (QoroTypeDepthBits(GetType()) == 0) QORO_THROW(kQoroErrNoSampleDepth);
    if (!m_decoder->headerRead) QORO_THROW(kQoroErrNullPointer);
    // A file's dimensions whose image does not fit the 32-bit sizes of the chain's buffers would
    // have them sized short.
    if (uint64_t(GetWidth()) * uint64_t(GetHeight()) * 3 > uint64_t(INT32_MAX))
        ThrowQoroErrorSub(kQoroErrJpegLibrary, JERR_IMAGE_TOO_BIG);
    j_decompress_ptr cinfo = &m_decoder->cinfo;
    if (!qoro_jpeg_guarded_start(cinfo)) RaiseDecoderFailure();
    // Rows are written into buffers sized from the description: the decoder must agree with it.
    if (cinfo->output_width != JDIMENSION(GetWidth()) ||
        cinfo->output_height != JDIMENSION(GetHeight()) || cinfo->output_components != 3)
        ThrowQoroErrorSub(kQoroErrJpegLibrary, -1);
}

void CQoroJpegReader::ReadRow(void* row) {
    if (!row) QORO_THROW(kQoroErrNullPointer);
    j_decompress_ptr cinfo = &m_decoder->cinfo;
    if (!qoro_jpeg_guarded_read_row(cinfo, static_cast<JSAMPROW>(row))) RaiseDecoderFailure();
    // libjpeg wrote gray as three equal values. The first already is the luma, and 128 is neutral
    // chroma, so 90,90,90 becomes 90,128,128.
    if (m_layout == kQoroLayoutYcc && cinfo->num_components == 1) {
        auto* pixel = static_cast<uint8_t*>(row);
        for (int32_t x = 0; x < GetWidth(); ++x, pixel += 3) pixel[1] = pixel[2] = 128;
    }
}

// libjpeg reports an error when finishing before every row has been read, so a caller that stops
// early cannot end this way.
void CQoroJpegReader::EndDecode() {
    if (!qoro_jpeg_guarded_finish(&m_decoder->cinfo)) RaiseDecoderFailure();
}

// The buffer must hold CalcFrameBytes bytes; rows are packed without gaps.
void CQoroJpegReader::ReadAllRows(void* buffer) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    BeginDecode();
    auto* row = static_cast<uint8_t*>(buffer);
    for (int32_t y = 0; y < GetHeight(); ++y, row += CalcRowBytes()) ReadRow(row);
    EndDecode();
}

int32_t CQoroJpegReader::ImageWidth() const {
    return int32_t(m_decoder->cinfo.image_width);
}
int32_t CQoroJpegReader::ImageHeight() const {
    return int32_t(m_decoder->cinfo.image_height);
}
// Takes effect only between ReadHeader and BeginDecode: reading the header resets the scale, and
// starting computes the output size from it.
void CQoroJpegReader::SetScale(int denominator) {
    m_decoder->cinfo.scale_num = 1;
    m_decoder->cinfo.scale_denom = unsigned(denominator);
}

int QoroJpegScaleDenominator(uint32_t imageWidth, uint32_t imageHeight, uint32_t width,
                             uint32_t height) {
    // A zero request, or one that reaches the image size on either side, means no reduction.
    if (width == 0 || height == 0 || width >= imageWidth || height >= imageHeight) return 1;
    // Taking the smaller whole ratio keeps both sides at or above the request. For 4000x3000
    // requested at 600x600 the ratios are 6 and 5, so r is 5, the denominator is 4 and the output
    // 1000x750.
    const uint32_t r = std::min(imageWidth / width, imageHeight / height);
    return r >= 8 ? 8 : r >= 4 ? 4 : r >= 2 ? 2 : 1;
}

void CQoroScaledJpegReader::ReadHeader(CQoroImageInfo& info) {
    CQoroJpegReader::ReadHeader(info);
    const uint32_t w = uint32_t(ImageWidth());
    const uint32_t h = uint32_t(ImageHeight());
    const int d = QoroJpegScaleDenominator(w, h, m_requestedWidth, m_requestedHeight);
    SetScale(d);
    // Rounds up as libjpeg does, because BeginDecode rejects a size that differs from the
    // decoder's: 1001 at a denominator of 4 gives 1004 / 4 = 251.
    info.m_width = int32_t((w + uint32_t(d) - 1) / uint32_t(d));
    info.m_height = int32_t((h + uint32_t(d) - 1) / uint32_t(d));
    SetWidth(info.m_width);
    SetHeight(info.m_height);
}

// ---- marker repair ----

namespace {

// Codes whose whole segment is cut out during repair. 0xFE, the comment marker, lies just outside
// the last range and is kept.
bool IsUnsupportedMarker(uint8_t m) {
    return (m >= 0x02 && m <= 0xBF) || m == 0xDE || m == 0xDF || (m >= 0xF0 && m <= 0xFD);
}
// The frame types that libjpeg can decode: sequential and progressive, each with Huffman or
// arithmetic coding.
bool IsDecodedSof(uint8_t m) {
    return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA;
}
bool IsProgressiveSof(uint8_t m) {
    return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
}
// These markers have no length field, so the bytes after them must not be read as one.
bool IsStandalone(uint8_t m) {
    return m == 0x01 || (m >= 0xD0 && m <= 0xD7);
}

// The marker at or after pos: the index of its 0xFF and its code; size when there is none.
struct Marker {
    size_t at;
    size_t after;  // first byte after the code
    uint8_t code;
};
// Repeated 0xFF bytes count as fill before one marker: in 12 FF FF DB, at is 1, after is 4 and the
// code is DB. A 0xFF with no code after it is not a marker.
bool NextMarker(const uint8_t* data, size_t size, size_t pos, Marker* marker) {
    for (size_t i = pos; i + 1 < size; ++i) {
        if (data[i] != 0xFF) continue;
        size_t j = i + 1;
        while (j < size && data[j] == 0xFF) ++j;
        if (j >= size) return false;
        *marker = {i, j + 1, data[j]};
        return true;
    }
    return false;
}

// The end of the segment whose length field starts at pos, or 0 when it does not fit.
size_t SegmentEnd(const uint8_t* data, size_t size, size_t pos) {
    if (pos + 2 > size) return 0;
    // The big-endian length counts its own two bytes, so less than 2 is invalid: 00 10 at position
    // 20 ends the segment at 36. A valid end is at least 2, which leaves 0 free to mean failure.
    const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
    if (length < 2 || pos + length > size) return 0;
    return pos + length;
}

}  // namespace

// Copies the stream marker by marker into out, dropping what libjpeg would reject. Returns an
// empty vector when nothing changed or when the data does not begin with an SOI, and the caller
// then uses its own bytes.
std::vector<uint8_t> QoroRepairJpegMarkers(const uint8_t* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    std::vector<uint8_t> out(data, data + 2);
    bool changed = false;
    size_t pos = 2;
    long sofAt = -1;  // where the SOF kept so far lies in out
    size_t sofLength = 0;
    int sofComponents = 0;
    bool progressive = false;
    // Ends the repair by copying the rest verbatim from the given position, or reports no change.
    // It moves out away, so each call must be returned at once.
    auto finish = [&](size_t from) {
        if (!changed) return std::vector<uint8_t>();
        out.insert(out.end(), data + from, data + size);
        return std::move(out);
    };

    Marker m;
    while (NextMarker(data, size, pos, &m)) {
        out.insert(out.end(), data + pos, data + m.at);  // bytes libjpeg skips itself
        pos = m.at;
        // libjpeg fails on a second SOI, so any found after the first two bytes is dropped.
        if (m.code == 0xD8) {
            pos = m.after;
            changed = true;
            continue;
        }
        if (IsStandalone(m.code)) {
            out.insert(out.end(), data + pos, data + m.after);
            pos = m.after;
            continue;
        }
        if (m.code == 0xD9) return finish(pos);
        const size_t end = SegmentEnd(data, size, m.after);
        // A segment that does not fit ends the rewriting; the remainder is passed on untouched for
        // libjpeg to judge.
        if (end == 0) return finish(pos);
        if (IsUnsupportedMarker(m.code)) {
            pos = end;
            changed = true;
            continue;
        }
        if (IsDecodedSof(m.code) || (m.code >= 0xC0 && m.code <= 0xCF && m.code != 0xC4 &&
                                     m.code != 0xC8 && m.code != 0xCC)) {
            // libjpeg also refuses a second frame header, so the later one wins: DQT, SOF, DHT,
            // SOF leaves DQT, DHT, SOF. The erase must come before sofAt is taken, because it
            // shortens out.
            if (IsDecodedSof(m.code) && sofAt >= 0) {
                out.erase(out.begin() + sofAt, out.begin() + sofAt + long(sofLength));
                changed = true;
            }
            sofAt = long(out.size());
            sofLength = end - pos;
            // The component count follows the length (2 bytes), precision (1), height (2) and
            // width (2), hence offset 7 and the need for 8 bytes.
            sofComponents = end - m.after >= 8 ? data[m.after + 7] : 0;
            progressive = IsProgressiveSof(m.code);
        }
        out.insert(out.end(), data + pos, data + end);
        pos = end;
        if (m.code != 0xDA) continue;

        // The first scan. A file whose first scan holds every component has no other scan.
        const int scanComponents = end - m.after >= 3 ? data[m.after + 2] : 0;
        // Progressive files, and those whose first scan holds only some components, legitimately
        // have more scans, so the rest is kept whole.
        if (progressive || scanComponents != sofComponents) return finish(pos);
        size_t at = pos;
        Marker next;
        while (NextMarker(data, size, at, &next)) {
            // FF 00 is a stuffed data byte and restart markers belong to the scan, so neither ends
            // it.
            if (next.code == 0x00 || IsStandalone(next.code)) {
                at = next.after;
                continue;
            }
            // The first scan was complete, so the stream is cut before this extra one and closed
            // with an EOI.
            if (next.code == 0xDA) {
                out.insert(out.end(), data + pos, data + next.at);
                out.push_back(0xFF);
                out.push_back(0xD9);
                return out;
            }
            if (next.code == 0xD9) break;
            const size_t segmentEnd = SegmentEnd(data, size, next.after);
            if (segmentEnd == 0) break;
            at = segmentEnd;
        }
        return finish(pos);
    }
    return finish(pos);
}

}  // namespace qoro
