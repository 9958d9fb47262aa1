// Baseline JPEG decoding: 8-bit samples, Huffman coding, one interleaved scan, restart markers,
// one or three components with chroma sampled once per MCU. Progressive, lossless,
// hierarchical and arithmetic-coded files and 12-bit samples are refused.
//
// Every size and index read from a file is checked before it drives an allocation or a loop;
// corrupt entropy-coded data ends the decoding with kBadEntropyData (1302), a bad restart marker
// with kRestartMarker (1304).
#pragma once

#include <cstdint>
#include <memory>

#include "zopfmt/image_model.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/result.h"

namespace zopfmt {

// Bytes of entropy-coded data to bits, with byte stuffing removed. The reader stops in front of
// the first marker (0xFF followed by anything but 0x00) or at the end of the stream; bits asked
// for beyond that point make readBits fail with kEndOfData.
class JPEG_ReadBitStream {
  public:
    explicit JPEG_ReadBitStream(IO_Stream& stream);
    ~JPEG_ReadBitStream();
    JPEG_ReadBitStream(const JPEG_ReadBitStream&) = delete;
    JPEG_ReadBitStream& operator=(const JPEG_ReadBitStream&) = delete;

    // The next n bits (n up to 16), consumed or not.
    ZopResult readBits(int n, uint32_t& value);
    ZopResult peekBits(int n, uint32_t& value);

    // The restart step: drops the bits of the current byte, skips to the next marker and checks
    // that it is 0xFFD0 + expected.
    ZopResult nextRestart(int expected);

    // The fast path of the decoder: at least 32 bits are held after fill() (zeros past the end),
    // enough for one code and its magnitude bits, so most symbols need no refill.
    void fill() {
        if (m_count < 32) refillBits();
    }
    uint32_t peek16() const { return static_cast<uint32_t>(m_bits >> 48); }
    // Consumes n bits; false when they lie beyond the end of the data.
    bool consume(int n) {
        if (n > m_count - m_padding) return false;
        m_bits <<= n;
        m_count -= n;
        return true;
    }
    ZopResult error() const { return m_streamError ? m_streamError : kEndOfData; }

  private:
    void refillBits();
    bool loadBytes();  // more bytes into the byte buffer; false at the end of the stream
    int nextByte();    // the next raw byte, or -1 at the end of the stream

    IO_Stream& m_stream;
    uint64_t m_bits = 0;  // pending bits, oldest at the top
    int m_count = 0;      // bits held, padding included
    int m_padding = 0;    // zero bits added after the end of the data
    bool m_atMarker = false;
    ZopResult m_streamError = kOk;
    uint32_t m_streamEnd = 0;
    uint32_t m_read = 0;  // read position in the byte buffer
    uint32_t m_held = 0;  // bytes held in the byte buffer
    uint32_t m_capacity = 0;
    uint8_t* m_buffer = nullptr;
    std::unique_ptr<uint8_t[]> m_heap;
    uint8_t m_fallback[128];
};

// One component of a scan: Huffman decoding, dequantisation, inverse DCT, sample output.
class JPEG_Decoder {
  public:
    class HuffmanDecodeTable {
      public:
        // Builds the lookup from 16 counts and the symbols: kBadArgument for null,
        // kHuffmanTable for no codes or more codes than the lengths allow.
        ZopResult initialize(const uint8_t* definition);
        void release();
        // Decodes one symbol; -1 when no code matches or the data ends.
        int decode(JPEG_ReadBitStream& bits) const {
            bits.fill();
            const uint32_t v = bits.peek16();
            const uint16_t entry = m_fast[v >> (16 - kFastBits)];
            if (entry >> 8) return bits.consume(entry >> 8) ? entry & 0xFF : -1;
            return decodeLong(bits, v);
        }

        // For AC tables: a code and its magnitude bits that fit in the look-ahead together, as
        // value << 16 | run << 8 | bits used; 0 when the slow path must decode.
        int32_t fastAC(uint32_t lookahead) const { return m_fastAC[lookahead]; }

        static constexpr int kFastBits = 9;

      private:
        int decodeLong(JPEG_ReadBitStream& bits, uint32_t v) const;

        int32_t m_maxLength = 0;
        uint16_t m_fast[1 << kFastBits] = {};  // symbol | length << 8; length 0: longer code
        int32_t m_fastAC[1 << kFastBits] = {};
        int32_t m_maxCode[18] = {};  // largest code of each length, -1 for none
        int32_t m_valueOffset[18] = {};
        std::unique_ptr<uint8_t[]> m_symbols;
    };

    ZopResult setHuffmanTable(const uint8_t* dcDefinition, const uint8_t* acDefinition);
    void setQuantizeTable(const int16_t* table) { m_quantize = table; }
    void resetPredictor() { m_predictor = 0; }

    // Decodes one 8 x 8 block and stores its first width columns and height rows (at most 8).
    ZopResult decodeFrom(uint8_t* destination, int32_t rowBytes, JPEG_ReadBitStream& bits,
                         int32_t width, int32_t height);
    // Decodes vertical x horizontal blocks in raster order into a width x height rectangle.
    ZopResult decodeUnitsFrom(uint8_t* destination, int32_t rowBytes, int32_t horizontalBlocks,
                              int32_t verticalBlocks, JPEG_ReadBitStream& bits, int32_t width,
                              int32_t height);

  private:
    ZopResult dehuffman(JPEG_ReadBitStream& bits, int16_t* block);

    HuffmanDecodeTable m_dc;
    HuffmanDecodeTable m_ac;
    const uint8_t* m_dcDefinition = nullptr;
    const uint8_t* m_acDefinition = nullptr;
    const int16_t* m_quantize = nullptr;  // zig-zag order
    int16_t m_predictor = 0;
    bool m_dcOnly = false;  // the last block had no AC coefficient
};

// In place: 64 dequantised coefficients in natural order in, 64 level-shifted samples out (not
// yet limited to 0..255).
void JPEGinverseDCT(int16_t block[64]);

class JPEG_InterleavedDecompressor {
  public:
    JPEG_InterleavedDecompressor(IO_Stream& stream, uint16_t restartInterval)
        : m_stream(stream), m_restartInterval(restartInterval) {}
    virtual ~JPEG_InterleavedDecompressor() = default;

    ZopResult initialize(uint16_t componentCount);
    JPEG_Decoder& decoder(int i) { return m_decoders[i % m_count]; }
    uint16_t componentCount() const { return m_count; }
    void resetRestart(int n);
    ZopResult checkInterval(JPEG_ReadBitStream& bits);

  protected:
    IO_Stream& m_stream;
    uint16_t m_count = 0;
    std::unique_ptr<JPEG_Decoder[]> m_decoders;
    uint16_t m_restartInterval;
    uint16_t m_sinceRestart = 0;
    uint8_t m_expected = 0;
};

class JPEG_YCCInterleavedDecompressor : public JPEG_InterleavedDecompressor {
  public:
    JPEG_YCCInterleavedDecompressor(IO_Stream& stream, uint16_t restartInterval)
        : JPEG_InterleavedDecompressor(stream, restartInterval), m_bits(stream) {}

    // assignment[i]: the plane (0 Y, 1 Cb, 2 Cr) that scan component i feeds; a permutation.
    ZopResult setAssign(const uint8_t* assignment);
    void setTotal(uint32_t total) {
        m_total = total;
        m_done = 0;
    }
    // Decodes the MCU rows that the strip needs.
    ZopResult decompress(Image_YCC* ycc, const uint8_t* assignment);

  private:
    JPEG_ReadBitStream m_bits;
    uint8_t m_assign[3] = {0, 1, 2};
    uint32_t m_done = 0;
    uint32_t m_total = 0;
};

// A caller's 32-bit PixMap, in natural alignment.
struct JPEG_PixMap {
    uint8_t* baseAddr;
    int16_t rowBytes;
    int16_t boundsTop, boundsLeft, boundsBottom, boundsRight;
    int16_t pmVersion;
    int16_t packType;
    int32_t packSize;
    int32_t hRes;
    int32_t vRes;
    int16_t pixelType;
    int16_t pixelSize;
    int16_t cmpCount;
    int16_t cmpSize;
    int32_t planeBytes;
    void* pmTable;
    int32_t pmReserved;
};

class JPEG_JIFReader {
  public:
    explicit JPEG_JIFReader(IO_Stream& stream) : m_stream(stream) {}
    virtual ~JPEG_JIFReader();
    JPEG_JIFReader(const JPEG_JIFReader&) = delete;
    JPEG_JIFReader& operator=(const JPEG_JIFReader&) = delete;

    // Parses the markers up to the first start of scan.
    ZopResult analyze();
    ZopResult readYCC(Image_YCC*& ycc);
    ZopResult readRGB(Image_RGB*& rgb);
    // A 40-byte bitmap header followed by bottom-up rows of B, G, R padded to 4 bytes.
    ZopResult readDIB(uint8_t* buffer, uint32_t size);
    ZopResult readPixMap(const JPEG_PixMap& descriptor);
    // The next strip of at most `lines` rows (a multiple of the MCU height unless it is the rest).
    ZopResult readYCCLines(Image_YCC*& ycc, int32_t lines);

    // Stored definitions: key class x 16 + number (class 0 DC, 1 AC; number 0 or 1).
    const uint8_t* huffmanTable(int key) const;
    const int16_t* quantizeTable(int number) const;

    uint16_t width() const { return m_width; }
    uint16_t height() const { return m_height; }
    int16_t frameComponentCount() const { return m_frameCount; }
    uint16_t restartInterval() const { return m_restartInterval; }
    int16_t maxHorizontalFactor() const { return m_maxH; }
    int16_t maxVerticalFactor() const { return m_maxV; }

    // Bytes a readDIB buffer needs for this picture (0 before analyze).
    uint64_t dibSize() const;

  protected:
    struct FrameComponent {
        uint8_t id, h, v, table;
    };
    struct ScanComponent {
        uint8_t frameIndex, acTable, dcTable, assign;
    };

    void initialize();
    void release();
    ZopResult checkFormat();
    ZopResult read2Bytes(uint16_t& value);
    ZopResult read1Byte(uint8_t& value);
    // Dispatch of one marker during the analysis; derived readers add their own segments.
    virtual ZopResult readSegmentEx(uint16_t marker) { return readSegment(marker); }
    ZopResult readSegment(uint16_t marker);
    ZopResult checkComplete();
    void setComponentAssign(const uint8_t* assignment);
    ZopResult initialDecompressor();
    void releaseDecompressor();
    ZopResult startOfFrame();
    ZopResult startOfScan();
    ZopResult defineQuantizTable();
    ZopResult defineHuffmanTable();
    ZopResult defineRestartInterval();
    ZopResult adobeSegment();
    ZopResult unknownSegment();
    // Whether the three components hold R, G, B rather than Y, Cb, Cr.
    bool rgbComponents() const;
    ZopResult readInto(Image_RGB& target);
    // Reads a segment length and checks it against the stream.
    ZopResult segmentLength(uint16_t& length);

    IO_Stream& m_stream;
    FrameComponent m_frame[3] = {};
    ScanComponent m_scan[3] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}};
    int16_t m_frameCount = 0;
    int16_t m_scanCount = 0;
    std::unique_ptr<int16_t[]> m_quantize[4];
    std::unique_ptr<uint8_t[]> m_huffman[4];  // DC 0, AC 0, DC 1, AC 1
    uint16_t m_height = 0;
    uint16_t m_width = 0;
    int16_t m_maxH = 0;
    int16_t m_maxV = 0;
    uint32_t m_scanPosition = 0;
    uint16_t m_restartInterval = 0;
    int16_t m_adobeTransform = -1;  // the colour transform of an APP14 "Adobe" segment; -1 none
    std::unique_ptr<JPEG_YCCInterleavedDecompressor> m_decompressor;
    int32_t m_linesDone = 0;
};

}  // namespace zopfmt
