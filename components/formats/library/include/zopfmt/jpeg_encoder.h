// Baseline JPEG encoding: 8-bit samples, Huffman coding with caller-supplied tables, three
// components in one interleaved scan (luma sampled H x V with H and V 1 or 2, chroma once per
// MCU), optional restart intervals. Input is Image_YCC strips of whole MCU rows.
//
// Restart intervals are counted in MCUs across MCU rows and strips, so any interval gives a
// conforming stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "zopfmt/image_model.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/result.h"

namespace zopfmt {

// Bits to bytes, with a 0x00 stuffed after every 0xFF.
class JPEG_WriteBitStream {
  public:
    explicit JPEG_WriteBitStream(IO_Stream& stream) : m_stream(stream) {}
    JPEG_WriteBitStream(const JPEG_WriteBitStream&) = delete;
    JPEG_WriteBitStream& operator=(const JPEG_WriteBitStream&) = delete;

    // Appends the low n bits of value (n from 1 to 32).
    ZopResult writeBits(int n, uint32_t value);

    // The bytes one block can need at most: 64 codes of up to 16 + 11 bits, every byte stuffed,
    // and one word of slack for the whole-word stores.
    static constexpr uint32_t kBlockBytes = 2 * (64 * 27 + 7) / 8 + 8;
    // Makes room for one block in the byte buffer; also returns an earlier write failure.
    ZopResult reserve() { return kCapacity - m_held < kBlockBytes ? drain() : m_error; }

    // A copy of the bit buffer in registers for the block coder, after reserve(). Codes gather
    // in a 64-bit word that goes out whole when it is full: eight bytes in one store unless
    // one of them is 0xFF.
    class Writer {
      public:
        explicit Writer(JPEG_WriteBitStream& s)
            : m_s(s), m_bits(s.m_bits), m_free(s.m_free), m_out(s.m_buffer + s.m_held) {}
        ~Writer() {
            m_s.m_bits = m_bits, m_s.m_free = m_free;
            m_s.m_held = static_cast<uint32_t>(m_out - m_s.m_buffer);
        }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // value must be below 2^n, n from 1 to 32.
        void put(int n, uint64_t value) {
            m_free -= n;
            if (m_free >= 0) {
                m_bits = (m_bits << n) | value;
                return;
            }
            // The word fills with the high bits of value; its low -m_free bits start the next.
            const int fit = n + m_free;  // 0 to n - 1
            m_out = JPEG_WriteBitStream::store(m_out, (m_bits << fit) | (value >> -m_free));
            m_bits = value;  // bits above the valid ones leave on later shifts
            m_free += 64;
        }

      private:
        JPEG_WriteBitStream& m_s;
        uint64_t m_bits;
        int m_free;
        uint8_t* m_out;
    };

    // Completes a partial byte with 1-bits and writes everything held to the stream.
    ZopResult flushBits();
    // Appends as many 1-bits as complete the current byte and moves the whole bytes out of the
    // bit buffer.
    ZopResult skipToBoundary();
    // Writes a marker (0xFF, code) unstuffed; the bits must be on a byte boundary.
    ZopResult writeMarker(uint8_t code);

  private:
    // Eight bytes of a full word, most significant first, each 0xFF followed by 0x00.
    static uint8_t* store(uint8_t* out, uint64_t word) {
        const uint64_t inverted = ~word;  // 0xFF bytes become zero bytes
        if (!((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull)) {
            const uint64_t big = __builtin_bswap64(word);
            std::memcpy(out, &big, 8);
            return out + 8;
        }
        for (int shift = 56; shift >= 0; shift -= 8) {
            const uint8_t byte = static_cast<uint8_t>(word >> shift);
            *out++ = byte;
            if (byte == 0xFF) *out++ = 0x00;
        }
        return out;
    }
    ZopResult drain();

    static constexpr uint32_t kCapacity = 8192;
    IO_Stream& m_stream;
    uint64_t m_bits = 0;  // 64 - m_free pending bits at the low end, oldest first
    int m_free = 64;
    uint32_t m_held = 0;
    ZopResult m_error = kOk;
    uint8_t m_buffer[kCapacity];
};

// One component: forward DCT, quantisation, Huffman coding.
class JPEG_Encoder {
  public:
    class HuffmanEncodeTable {
      public:
        // Codes as the standard assigns them from 16 counts and the symbols.
        ZopResult initialize(const uint8_t* definition);
        void release() { m_count = 0; }
        uint16_t code(int symbol) const { return m_code[symbol]; }
        uint16_t length(int symbol) const { return m_length[symbol]; }  // 0: not in the table
        // For the block coder, in one load: the code shifted left by the magnitude size that
        // the symbol's low nibble gives, so that the magnitude bits only need to be or-ed in,
        // and above it (from bit 8) the length of code and magnitude together; 0 for a symbol
        // that is not in the table.
        uint64_t withMagnitude(int symbol) const { return m_withMagnitude[symbol]; }
        int count() const { return m_count; }

      private:
        int m_count = 0;  // largest symbol + 1
        uint16_t m_code[256] = {};
        uint16_t m_length[256] = {};
        uint64_t m_withMagnitude[256] = {};
    };

    // Integer forward DCT of one 8 x 8 block of samples; natural order out, scaled as the
    // standard defines the transform.
    static void JPEGforwardDCT(const uint8_t* samples, int32_t rowBytes, int32_t out[64]);

    ZopResult setHuffmanTables(const uint8_t* dcDefinition, const uint8_t* acDefinition);
    // A table of 64 values in zig-zag order, each 1 to 255 (kBadArgument otherwise).
    ZopResult setQuantizeTable(const int16_t* table);
    void resetPredictor() { m_previousDC = 0; }

    // Codes one block with all 63 AC coefficients.
    ZopResult encodeTo(const uint8_t* samples, int32_t rowBytes, JPEG_WriteBitStream& bits);
    // Codes one block with the AC coefficients of zig-zag positions 1 to 61 only, always ending
    // with end-of-block.
    ZopResult encode62To(const uint8_t* samples, int32_t rowBytes, JPEG_WriteBitStream& bits);

    // Quantisation of a coefficient by a table value.
    static int32_t quantize(int32_t coefficient, int32_t q);

    // One block after the transform and quantisation, in zig-zag order: the values, their
    // sizes in bits and their magnitude bits as the code words carry them.
    struct Prepared {
        alignas(32) int16_t zigzag[64];
        alignas(32) uint16_t size[64];
        alignas(32) uint16_t bits[64];
    };

  private:
    ZopResult encode(const uint8_t* samples, int32_t rowBytes, JPEG_WriteBitStream& bits, int last,
                     bool alwaysEnd);
    // Forward DCT and quantisation of one block into zig-zag order; a bit per non-zero
    // coefficient.
    uint64_t prepare(const uint8_t* samples, int32_t rowBytes, Prepared& out) const;
    template <bool kChecked>
    ZopResult code(const Prepared& block, uint64_t nonZero, JPEG_WriteBitStream& bits, int last,
                   bool alwaysEnd);

    HuffmanEncodeTable m_dc;
    HuffmanEncodeTable m_ac;
    const uint8_t* m_dcDefinition = nullptr;
    const uint8_t* m_acDefinition = nullptr;
    const int16_t* m_quantize = nullptr;
    // Both tables have a code for every symbol that blocks of 8-bit samples can need, so the
    // block coder can leave out its checks for missing ones.
    bool m_complete = false;
    // Quantisation in natural order: (|c| + half) * reciprocal >> 20 is (|c| + q/2) / q exactly
    // for every |c| + q/2 below 2048, which covers all coefficients of 8-bit samples.
    int32_t m_half[64] = {};
    uint32_t m_reciprocal[64] = {};  // ceil(2^20 / q)
    int16_t m_previousDC = 0;
};

class JPEG_InterleavedCompressor {
  public:
    explicit JPEG_InterleavedCompressor(IO_Stream& stream) : m_stream(stream) {}
    virtual ~JPEG_InterleavedCompressor() = default;
    ZopResult initialize(uint16_t count);
    JPEG_Encoder& encoder(int i) { return m_encoders[i % m_count]; }

  protected:
    IO_Stream& m_stream;
    uint16_t m_count = 0;
    std::unique_ptr<JPEG_Encoder[]> m_encoders;
};

class JPEG_YCCInterleavedCompressor : public JPEG_InterleavedCompressor {
  public:
    explicit JPEG_YCCInterleavedCompressor(IO_Stream& stream)
        : JPEG_InterleavedCompressor(stream), m_bits(stream) {}

    void setTotal(uint32_t rows) {
        m_total = rows;
        m_done = 0;
    }
    void setRestartInterval(uint16_t mcus) { m_restartInterval = mcus; }
    // Codes the whole MCUs of one strip.
    ZopResult compress(const Image_YCC* strip);
    ZopResult flush() { return m_bits.flushBits(); }

  private:
    JPEG_WriteBitStream m_bits;
    uint32_t m_done = 0;
    uint32_t m_total = 0;
    uint16_t m_restartInterval = 0;
    uint8_t m_nextMarker = 0;
    uint32_t m_sinceRestart = 0;
};

// Marker segments and the bookkeeping of tables and selectors.
class JPEG_JIFWriter {
  public:
    explicit JPEG_JIFWriter(IO_Stream& stream);
    virtual ~JPEG_JIFWriter() = default;

    ZopResult open();  // SOI
    // Resets records, tables and restart interval; overwrites a trailing marker with EOI.
    ZopResult close();

    void addQuantizeTable(int number, const int16_t* table) { m_quantize[number & 3] = table; }
    const int16_t* quantizeTable(int number) const { return m_quantize[number & 3]; }
    void selectQuantizeTable(int a, int b, int c);
    // Key: class x 16 + number (class 0 DC, 1 AC; number 0 or 1).
    void addHuffmanTable(int key, const uint8_t* definition);
    const uint8_t* huffmanTable(int key) const;
    void selectHuffmanTable(int a, int b, int c);

    ZopResult writeQuantizeTable();
    ZopResult writeHuffmanTable();
    void setRestartInterval(uint16_t mcus) { m_restartInterval = mcus; }
    uint16_t restartInterval() const { return m_restartInterval; }
    ZopResult writeInterval();
    ZopResult writeFrame(const Image_YCC& ycc);
    ZopResult writeFrame(uint32_t width, uint32_t height, int h, int v);
    ZopResult writeScan();
    ZopResult writeMarker(uint8_t code);
    ZopResult writeMarker(uint8_t code, uint16_t length);
    ZopResult write2Bytes(uint16_t value);
    ZopResult write1Byte(uint8_t value);

    ZopResult initializeCompressor(JPEG_YCCInterleavedCompressor& compressor);
    // The entropy-coded data of one strip holding the whole image.
    ZopResult writeYCCImage(const Image_YCC& strip);

  protected:
    struct Component {
        uint8_t sampling, quantize, huffman;
    };
    void resetRecords();
    static int huffmanIndex(int key) { return ((key & 0x0F) & 1) * 2 + ((key >> 4) & 1); }

    IO_Stream& m_stream;
    Component m_component[3];
    const int16_t* m_quantize[4] = {};
    const uint8_t* m_huffman[4] = {};  // DC 0, AC 0, DC 1, AC 1
    uint16_t m_restartInterval = 0;
};

}  // namespace zopfmt
