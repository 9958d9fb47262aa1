#include "zopfmt/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "zopfmt/jpeg_tables.h"

// The block arithmetic is integer-only, so every instruction set gives the same results: where the
// processor has wider vector units, a second copy of the hottest functions uses them.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ZOPFMT_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ZOPFMT_WIDE_VECTORS
#endif

namespace zopfmt {

// ---- JPEG_WriteBitStream ------------------------------------------------------------------

JPEG_WriteBitStream::JPEG_WriteBitStream(IO_Stream& stream) : m_stream(stream) {
    for (uint32_t size = 16384; size >= 256; size /= 2) {
        m_heap.reset(new (std::nothrow) uint8_t[size]);
        if (m_heap) {
            m_capacity = size;
            break;
        }
    }
    m_buffer = m_heap ? m_heap.get() : m_fallback;
    if (!m_heap) m_capacity = sizeof m_fallback;
}

JPEG_WriteBitStream::~JPEG_WriteBitStream() = default;

ZopResult JPEG_WriteBitStream::drain() {
    if (m_held && !m_error) m_error = m_stream.writeByte(m_held, m_buffer);
    m_held = 0;
    return m_error;
}

ZopResult JPEG_WriteBitStream::emit() {
    // Four whole bytes without 0xFF among them go out as one word.
    while (m_count >= 32 && m_capacity - m_held >= 4) {
        const uint32_t word = static_cast<uint32_t>(m_bits >> (m_count - 32));
        if ((~word - 0x01010101u) & word & 0x80808080u) break;  // some byte is 0xFF
        m_buffer[m_held] = static_cast<uint8_t>(word >> 24);
        m_buffer[m_held + 1] = static_cast<uint8_t>(word >> 16);
        m_buffer[m_held + 2] = static_cast<uint8_t>(word >> 8);
        m_buffer[m_held + 3] = static_cast<uint8_t>(word);
        m_held += 4;
        m_count -= 32;
        if (m_held == m_capacity && drain()) return m_error;
    }
    while (m_count >= 8) {
        m_count -= 8;
        const uint8_t byte = static_cast<uint8_t>(m_bits >> m_count);
        if (ZopResult r = put(byte)) return r;
        if (byte == 0xFF) {
            if (ZopResult r = put(0x00)) return r;
        }
    }
    return m_error;
}

ZopResult JPEG_WriteBitStream::skipToBoundary() {
    if (m_count & 7) {
        const int pad = 8 - (m_count & 7);
        m_bits = (m_bits << pad) | ((1u << pad) - 1);
        m_count += pad;
    }
    return emit();
}

ZopResult JPEG_WriteBitStream::flushBits() {
    if (ZopResult r = skipToBoundary()) return r;
    return drain();
}

ZopResult JPEG_WriteBitStream::writeMarker(uint8_t code) {
    if (ZopResult r = skipToBoundary()) return r;
    if (ZopResult r = put(0xFF)) return r;
    return put(code);
}

// ---- Huffman coding -----------------------------------------------------------------------

ZopResult JPEG_Encoder::HuffmanEncodeTable::initialize(const uint8_t* definition) {
    release();
    if (!definition) return kBadArgument;
    std::memset(m_length, 0, sizeof m_length);
    std::memset(m_packed, 0, sizeof m_packed);
    const uint8_t* symbol = definition + 16;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < definition[l - 1]; ++i, ++code, ++symbol) {
            if (code >= (1u << l)) return kHuffmanTable;
            m_code[*symbol] = static_cast<uint16_t>(code);
            m_length[*symbol] = static_cast<uint16_t>(l);
            m_packed[*symbol] = code << 5 | static_cast<uint32_t>(l);
            m_count = std::max(m_count, *symbol + 1);
        }
        code <<= 1;
    }
    return kOk;
}

ZopResult JPEG_Encoder::setHuffmanTables(const uint8_t* dcDefinition,
                                         const uint8_t* acDefinition) {
    if (ZopResult r = m_dc.initialize(dcDefinition)) return r;
    if (ZopResult r = m_ac.initialize(acDefinition)) {
        m_dc.release();
        return r;
    }
    m_dcDefinition = dcDefinition;
    m_acDefinition = acDefinition;
    return kOk;
}

ZopResult JPEG_Encoder::setQuantizeTable(const int16_t* table) {
    if (!table) return kBadArgument;
    for (int k = 0; k < 64; ++k) {
        if (table[k] < 1 || table[k] > 255) return kBadArgument;
    }
    m_quantize = table;
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        m_half[n] = table[k] / 2;
        m_reciprocal[n] = ((1u << 20) + table[k] - 1) / table[k];
    }
    return kOk;
}

int32_t JPEG_Encoder::quantize(int32_t c, int32_t q) {
    const int32_t a = c < 0 ? -c : c;
    if (a < q - q / 2) return 0;
    const int32_t v = (a + q / 2) / q;
    return c < 0 ? -v : v;
}

ZOPFMT_WIDE_VECTORS void JPEG_Encoder::JPEGforwardDCT(const uint8_t* samples, int32_t rowBytes,
                                                      int32_t out[64]) {
    for (int r = 0; r < 8; ++r) {
        const uint8_t* s = samples + static_cast<int64_t>(r) * rowBytes;
        int32_t* d = out + 8 * r;
        const int32_t tmp0 = s[0] + s[7] - 256, tmp7 = s[0] - s[7];
        const int32_t tmp1 = s[1] + s[6] - 256, tmp6 = s[1] - s[6];
        const int32_t tmp2 = s[2] + s[5] - 256, tmp5 = s[2] - s[5];
        const int32_t tmp3 = s[3] + s[4] - 256, tmp4 = s[3] - s[4];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        d[0] = (tmp10 + tmp11) * 4;
        d[4] = (tmp10 - tmp11) * 4;
        int32_t z1 = (tmp12 + tmp13) * 4433;
        d[2] = (z1 + tmp13 * 6270 + 1024) >> 11;
        d[6] = (z1 + tmp12 * -15137 + 1024) >> 11;
        z1 = tmp4 + tmp7;
        int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        const int32_t z5 = (z3 + z4) * 9633;
        const int32_t t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        d[7] = (t4 + z1 + z3 + 1024) >> 11;
        d[5] = (t5 + z2 + z4 + 1024) >> 11;
        d[3] = (t6 + z2 + z3 + 1024) >> 11;
        d[1] = (t7 + z1 + z4 + 1024) >> 11;
    }
    for (int c = 0; c < 8; ++c) {
        int32_t* d = out + c;
        const int32_t tmp0 = d[0] + d[56], tmp7 = d[0] - d[56];
        const int32_t tmp1 = d[8] + d[48], tmp6 = d[8] - d[48];
        const int32_t tmp2 = d[16] + d[40], tmp5 = d[16] - d[40];
        const int32_t tmp3 = d[24] + d[32], tmp4 = d[24] - d[32];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        d[0] = (tmp10 + tmp11 + 16) >> 5;
        d[32] = (tmp10 - tmp11 + 16) >> 5;
        int32_t z1 = (tmp12 + tmp13) * 4433;
        d[16] = (z1 + tmp13 * 6270 + 131072) >> 18;
        d[48] = (z1 + tmp12 * -15137 + 131072) >> 18;
        z1 = tmp4 + tmp7;
        int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        const int32_t z5 = (z3 + z4) * 9633;
        const int32_t t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        d[56] = (t4 + z1 + z3 + 131072) >> 18;
        d[40] = (t5 + z2 + z4 + 131072) >> 18;
        d[24] = (t6 + z2 + z3 + 131072) >> 18;
        d[8] = (t7 + z1 + z4 + 131072) >> 18;
    }
}

ZopResult JPEG_Encoder::encode(const uint8_t* samples, int32_t rowBytes, JPEG_WriteBitStream& bits,
                               int last, bool alwaysEnd) {
    if (!m_quantize) return kBadState;
    int32_t coefficients[64];
    JPEGforwardDCT(samples, rowBytes, coefficients);
    // Quantised coefficients in zig-zag order, and which of them are non-zero, as bits, so runs
    // of zeros cost nothing.
    int32_t quantized[64];
    for (int i = 0; i < 64; ++i) {
        const int32_t c = coefficients[i];
        const int32_t sign = c >> 31;
        const uint32_t a =
            std::min<uint32_t>(static_cast<uint32_t>((c ^ sign) - sign) + m_half[i], 2047);
        const int32_t v = static_cast<int32_t>((a * m_reciprocal[i]) >> 20);
        quantized[i] = (v ^ sign) - sign;
    }
    int32_t zigzag[64];
    for (int k = 0; k < 64; ++k) zigzag[k] = quantized[kZigzagToNatural[k]];
    uint8_t set[64];
    for (int k = 0; k < 64; ++k) set[k] = zigzag[k] != 0;
    uint64_t nonZero = 0;
    for (int g = 0; g < 8; ++g) {
        // Eight 0/1 bytes to eight bits: each byte's bit lands on its own bit of the top byte.
        uint64_t bytes = 0;
        for (int i = 0; i < 8; ++i) bytes |= uint64_t{set[8 * g + i]} << (8 * i);
        nonZero |= ((bytes * 0x0102040810204080ull) >> 56) << (8 * g);
    }
    nonZero &= ((uint64_t{2} << last) - 1) & ~uint64_t{1};

    // Code and magnitude bits go out in one piece (at most 16 + 11 bits).
    JPEG_WriteBitStream::Writer out(bits);
    const auto put = [&](const HuffmanEncodeTable& t, int symbol, int32_t v,
                         int size) -> ZopResult {
        const uint32_t entry = t.packed(symbol);
        if (!entry) return kHuffmanTable;  // the table lacks a symbol the data needs
        const uint32_t magnitude = static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1);
        return out.put(static_cast<int>(entry & 31) + size, (entry >> 5) << size | magnitude);
    };
    const int32_t diff = zigzag[0] - m_previousDC;
    m_previousDC = static_cast<int16_t>(zigzag[0]);
    const int dcSize = std::bit_width(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    if (ZopResult r = put(m_dc, dcSize, diff, dcSize)) return r;
    int k = 0;
    while (nonZero) {
        const int position = std::countr_zero(nonZero);
        nonZero &= nonZero - 1;
        int run = position - k - 1;
        k = position;
        for (; run > 15; run -= 16) {
            if (ZopResult r = put(m_ac, 0xF0, 0, 0)) return r;
        }
        const int32_t v = zigzag[position];
        const int size = std::bit_width(static_cast<uint32_t>(v < 0 ? -v : v));
        if (ZopResult r = put(m_ac, run << 4 | size, v, size)) return r;
    }
    if (k < last || alwaysEnd) return put(m_ac, 0x00, 0, 0);
    return kOk;
}

ZopResult JPEG_Encoder::encodeTo(const uint8_t* samples, int32_t rowBytes,
                                 JPEG_WriteBitStream& bits) {
    return encode(samples, rowBytes, bits, 63, false);
}

ZopResult JPEG_Encoder::encode62To(const uint8_t* samples, int32_t rowBytes,
                                   JPEG_WriteBitStream& bits) {
    return encode(samples, rowBytes, bits, 61, true);
}

// ---- compressors --------------------------------------------------------------------------

ZopResult JPEG_InterleavedCompressor::initialize(uint16_t count) {
    if (count == 0) return kBadArgument;
    m_encoders.reset(new (std::nothrow) JPEG_Encoder[count]);
    m_count = m_encoders ? count : 0;
    return m_encoders ? kOk : kNoMemory;
}

ZopResult JPEG_YCCInterleavedCompressor::compress(const Image_YCC* strip) {
    if (!strip || !strip->yPlane() || m_count < 3) return kBadArgument;
    const int32_t H = strip->horizontalFactor(), V = strip->verticalFactor();
    const int32_t w = strip->width(), cw = strip->chromaWidth();
    const int32_t mcuRows = strip->height() / (8 * V), mcuColumns = w / (8 * H);
    for (int32_t row = 0; row < mcuRows; ++row) {
        if (m_total && callback(m_done, m_total)) return kStopped;
        m_done += 8 * V;
        for (int32_t col = 0; col < mcuColumns; ++col) {
            for (int32_t by = 0; by < V; ++by) {
                const uint8_t* y =
                    strip->yPlane() + static_cast<int64_t>(row * 8 * V + by * 8) * w + col * 8 * H;
                for (int32_t bx = 0; bx < H; ++bx) {
                    if (ZopResult r = m_encoders[0].encodeTo(y + 8 * bx, w, m_bits)) return r;
                }
            }
            const int64_t c = static_cast<int64_t>(row * 8) * cw + col * 8;
            if (ZopResult r = m_encoders[1].encode62To(strip->cbPlane() + c, cw, m_bits)) return r;
            if (ZopResult r = m_encoders[2].encode62To(strip->crPlane() + c, cw, m_bits)) return r;
            if (m_restartInterval && ++m_sinceRestart == m_restartInterval) {
                // Counted over the whole image, not per MCU row.
                if (ZopResult r = m_bits.writeMarker(static_cast<uint8_t>(0xD0 + m_nextMarker))) {
                    return r;
                }
                m_nextMarker = (m_nextMarker + 1) & 7;
                m_sinceRestart = 0;
                for (int i = 0; i < m_count; ++i) m_encoders[i].resetPredictor();
            }
        }
    }
    if (m_total && callback(m_done, m_total)) return kStopped;
    return kOk;
}

// ---- JPEG_JIFWriter -----------------------------------------------------------------------

JPEG_JIFWriter::JPEG_JIFWriter(IO_Stream& stream) : m_stream(stream) {
    resetRecords();
}

void JPEG_JIFWriter::resetRecords() {
    for (auto& c : m_component) c = {0x11, 0, 0};
}

ZopResult JPEG_JIFWriter::open() {
    return writeMarker(0xD8);
}

ZopResult JPEG_JIFWriter::close() {
    resetRecords();
    std::fill(std::begin(m_quantize), std::end(m_quantize), nullptr);
    std::fill(std::begin(m_huffman), std::end(m_huffman), nullptr);
    m_restartInterval = 0;
    // A restart marker after the last MCU is overwritten by the end of image.
    const uint32_t end = m_stream.position();
    if (end >= 2) {
        uint8_t last[2];
        if (!m_stream.movePosition(end - 2) && !m_stream.readByte(2, last) && last[0] == 0xFF &&
            last[1] != 0) {
            if (ZopResult r = m_stream.movePosition(end - 2)) return r;
        } else if (ZopResult r = m_stream.movePosition(end)) {
            return r;
        }
    }
    return writeMarker(0xD9);
}

void JPEG_JIFWriter::selectQuantizeTable(int a, int b, int c) {
    m_component[0].quantize = static_cast<uint8_t>(a & 3);
    m_component[1].quantize = static_cast<uint8_t>(b & 3);
    m_component[2].quantize = static_cast<uint8_t>(c & 3);
}

void JPEG_JIFWriter::addHuffmanTable(int key, const uint8_t* definition) {
    if ((key >> 4) > 1 || (key & 15) > 1) return;
    m_huffman[(key & 15) * 2 + (key >> 4)] = definition;
}

const uint8_t* JPEG_JIFWriter::huffmanTable(int key) const {
    if ((key >> 4) > 1 || (key & 15) > 1) return nullptr;
    return m_huffman[(key & 15) * 2 + (key >> 4)];
}

void JPEG_JIFWriter::selectHuffmanTable(int a, int b, int c) {
    m_component[0].huffman = static_cast<uint8_t>(a & 0x11);
    m_component[1].huffman = static_cast<uint8_t>(b & 0x11);
    m_component[2].huffman = static_cast<uint8_t>(c & 0x11);
}

ZopResult JPEG_JIFWriter::write1Byte(uint8_t value) {
    return m_stream.writeByte(1, &value);
}

ZopResult JPEG_JIFWriter::write2Bytes(uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return m_stream.writeByte(2, b);
}

ZopResult JPEG_JIFWriter::writeMarker(uint8_t code) {
    const uint8_t b[2] = {0xFF, code};
    return m_stream.writeByte(2, b);
}

ZopResult JPEG_JIFWriter::writeMarker(uint8_t code, uint16_t length) {
    if (ZopResult r = writeMarker(code)) return r;
    return write2Bytes(length);
}

ZopResult JPEG_JIFWriter::writeQuantizeTable() {
    int defined = 0;
    for (const int16_t* t : m_quantize) {
        if (!t) continue;
        ++defined;
        for (int k = 0; k < 64; ++k) {
            if (t[k] < 1 || t[k] > 255) return kBadArgument;  // one byte per value in the file
        }
    }
    if (!defined) return kBadState;
    if (ZopResult r = writeMarker(0xDB, static_cast<uint16_t>(2 + 65 * defined))) return r;
    for (int n = 0; n < 4; ++n) {
        if (!m_quantize[n]) continue;
        uint8_t bytes[65];
        bytes[0] = static_cast<uint8_t>(n);
        for (int k = 0; k < 64; ++k) bytes[1 + k] = static_cast<uint8_t>(m_quantize[n][k]);
        if (ZopResult r = m_stream.writeByte(65, bytes)) return r;
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeHuffmanTable() {
    uint32_t length = 2;
    for (const uint8_t* s : m_huffman) {
        if (s) length += 17 + huffmanSymbolCount(s);
    }
    if (length == 2) return kBadState;
    if (length > 0xFFFF) return kBadArgument;
    if (ZopResult r = writeMarker(0xC4, static_cast<uint16_t>(length))) return r;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* s = m_huffman[i];
        if (!s) continue;
        const uint8_t key = static_cast<uint8_t>((i & 1) << 4 | (i >> 1));
        if (ZopResult r = write1Byte(key)) return r;
        if (ZopResult r = m_stream.writeByte(16 + huffmanSymbolCount(s), s)) return r;
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeInterval() {
    if (!m_restartInterval) return kOk;
    if (ZopResult r = writeMarker(0xDD, 4)) return r;
    return write2Bytes(m_restartInterval);
}

ZopResult JPEG_JIFWriter::writeFrame(const Image_YCC& ycc) {
    return writeFrame(static_cast<uint32_t>(ycc.width()), static_cast<uint32_t>(ycc.height()),
                      ycc.horizontalFactor(), ycc.verticalFactor());
}

ZopResult JPEG_JIFWriter::writeFrame(uint32_t width, uint32_t height, int h, int v) {
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || h < 1 || h > 2 || v < 1 ||
        v > 2) {
        return kBadArgument;
    }
    m_component[0].sampling = static_cast<uint8_t>(h * 16 + v);
    uint8_t sof[19] = {0xFF,
                       0xC0,
                       0,
                       17,
                       8,
                       static_cast<uint8_t>(height >> 8),
                       static_cast<uint8_t>(height),
                       static_cast<uint8_t>(width >> 8),
                       static_cast<uint8_t>(width),
                       3};
    for (int i = 0; i < 3; ++i) {
        sof[10 + 3 * i] = static_cast<uint8_t>(i + 1);
        sof[11 + 3 * i] = m_component[i].sampling;
        sof[12 + 3 * i] = m_component[i].quantize;
    }
    return m_stream.writeByte(sizeof sof, sof);
}

ZopResult JPEG_JIFWriter::writeScan() {
    uint8_t sos[14] = {0xFF, 0xDA, 0, 12, 3};
    for (int i = 0; i < 3; ++i) {
        sos[5 + 2 * i] = static_cast<uint8_t>(i + 1);
        sos[6 + 2 * i] = m_component[i].huffman;
    }
    sos[11] = 0, sos[12] = 63, sos[13] = 0;
    return m_stream.writeByte(sizeof sos, sos);
}

ZopResult JPEG_JIFWriter::initializeCompressor(JPEG_YCCInterleavedCompressor& compressor) {
    if (ZopResult r = compressor.initialize(3)) return r;
    for (int i = 0; i < 3; ++i) {
        const Component& c = m_component[i];
        const int16_t* q = m_quantize[c.quantize & 3];
        const uint8_t* dc = m_huffman[((c.huffman >> 4) & 1) * 2];
        const uint8_t* ac = m_huffman[(c.huffman & 1) * 2 + 1];
        if (!q || !dc || !ac) return kBadState;
        JPEG_Encoder& e = compressor.encoder(i);
        if (ZopResult r = e.setQuantizeTable(q)) return r;
        if (ZopResult r = e.setHuffmanTables(dc, ac)) return r;
        e.resetPredictor();
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeYCCImage(const Image_YCC& strip) {
    if (strip.width() % 8 || strip.height() % 8 || !strip.yPlane()) return kBadArgument;
    std::unique_ptr<JPEG_YCCInterleavedCompressor> compressor(
        new (std::nothrow) JPEG_YCCInterleavedCompressor(m_stream));
    if (!compressor) return kNoMemory;
    compressor->setTotal(static_cast<uint32_t>(strip.height()));
    compressor->setRestartInterval(m_restartInterval);
    if (ZopResult r = initializeCompressor(*compressor)) return r;
    if (ZopResult r = compressor->compress(&strip)) return r;
    return compressor->flush();
}

}  // namespace zopfmt
