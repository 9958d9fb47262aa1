// Bitleaf: the BMP format component. Reads BI_RGB files of 1, 4, 8, 16, 24 and 32 bits (stored
// bottom-up or top-down) and BI_RLE8 files into the image object; writes any depth the image
// object holds as an uncompressed BMP.
#include <cmath>
#include <cstring>
#include <vector>

#include "BmpFile.h"
#include "zop/ImageFormatModule.h"

namespace {

constexpr GUID LIBID_BITLEAFLib = qel::guid("{F06E7381-C264-11D2-8CDB-0004AC440E9A}");

const ZOPFormatDescription kBitleaf{
    {&CLSID_BitleafImageFormat, "Bitleaf.dll", ZOP_CATEGORY_FORMAT},
    ZOP_FORMAT_BMP,
    "BMP (*.BMP)",
    "BMP",
};

constexpr SHORT kModeRead = 1;
constexpr SHORT kModeWrite = 2;
// The number of an `open` on an open component.
constexpr LONG kErrAlreadyOpen = 1000;

// The low byte goes first, so the header fields come out little-endian on a host of either byte
// order.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// There are 0.0254 metres to the inch, and adding 0.5 before floor rounds to the nearest whole
// number. 2835 pels per metre give 72.009 and so 72; 11811 give 299.9994 and so 300, where plain
// truncation would give 299.
SHORT dotsPerInch(int32_t pelsPerMeter) {
    return static_cast<SHORT>(std::floor(pelsPerMeter * 0.0254 + 0.5));
}

class CZOPImageFormat final : public CZOPImageFormatBase {
  public:
    CZOPImageFormat() : CZOPImageFormatBase(kBitleaf) {
        // Start events are held back while frozen like abort events, whatever the delete switch.
        m_queue.SetHoldStartEvents(true);
    }

    // The value comes from the headers that ReaderOpen parsed, so it is there before any pixel is
    // read. While the component is closed or writing it is 0.
    HRESULT get_ImageXResolution(SHORT* pVal) override {
        return Give(Reading() ? dotsPerInch(m_layout.xPelsPerMeter) : 0, pVal);
    }
    HRESULT get_ImageYResolution(SHORT* pVal) override {
        return Give(Reading() ? dotsPerInch(m_layout.yPelsPerMeter) : 0, pVal);
    }
    HRESULT get_ImageResolutionUnit(SHORT* pVal) override { return Give(4, pVal); }

  protected:
    // Looks at the first two bytes alone. A file that passes here can still be refused by
    // ReaderOpen, which checks the whole header.
    bool Probe(zopfmt::FileStream& stream) override {
        uint8_t signature[2];
        return stream.size() >= 2 && stream.readByte(2, signature) == zopfmt::kOk &&
               signature[0] == 'B' && signature[1] == 'M';
    }

    HRESULT ReaderOpen(const std::string& path) override {
        if (!OpenInput(path, false)) return E_FAIL;
        const uint32_t size = m_stream->size();
        // Both headers take 54 bytes. A shorter file gets the file-open error, while one that is
        // long enough but malformed gets the bad-file error below, and callers can tell the two
        // apart.
        if (size <= 53) {
            SetErrInfo(ZOP_ERR_FILE_OPEN, 0, nullptr, 1);
            Clear();
            return E_FAIL;
        }
        uint8_t headers[bitleaf::kHeadersSize];
        if (m_stream->movePosition(0) != zopfmt::kOk ||
            m_stream->readByte(sizeof headers, headers) != zopfmt::kOk ||
            bitleaf::ParseBmpHeaders(headers, size, m_layout) != bitleaf::BmpFault::kOk) {
            SetErrInfo(ZOP_ERR_BAD_FILE, 0, nullptr, 1);
            Clear();
            return E_FAIL;
        }
        // The raw information header is kept as well as the parsed layout, because DecodeImage
        // starts from it and overwrites just the fields that differ in memory.
        std::memcpy(m_info, headers + bitleaf::kFileHeaderSize, sizeof m_info);
        m_imageWidth = m_thumbnailWidth = m_layout.width;
        m_imageLength = m_thumbnailLength = m_layout.height;
        // Set last: a refused file has returned before this line.
        m_mode = kModeRead;
        return S_OK;
    }

    // Nothing is written here. EncodeImage later writes the headers, table and rows in one go.
    HRESULT WriterOpen() override {
        m_mode = kModeWrite;
        return S_OK;
    }
    bool CloseCoder() override { return true; }
    bool Reading() const override { return m_mode == kModeRead; }
    bool Writing() const override { return m_mode == kModeWrite; }
    LONG AlreadyOpenError() const override { return kErrAlreadyOpen; }
    bool ProbesImage() const override { return false; }
    bool ReportsLibraryCodes() const override { return false; }
    bool ReportsFinalProgress() const override { return true; }

    // Builds one block of header, full colour table and bottom-up rows. The caller gets the block
    // and the size of its header part only on success; both failure returns come before ownership
    // is released and leave the two outputs untouched.
    BOOL DecodeImage(BYTE** out, size_t* headerPart) override {
        const bitleaf::BmpLayout& l = m_layout;
        ZOPBlock owned = NewBlock(l.blockSize);
        if (!owned) return FALSE;
        BYTE* block = owned.get();
        // Later steps rely on the zeros: colour entries the file does not carry, rows missing from
        // a short file and pixels an RLE delta skips are not written again.
        std::memset(block, 0, l.blockSize);
        // The image block's header: the file's, in its 40-byte form, bottom-up and uncompressed.
        BITMAPINFOHEADER header;
        std::memcpy(&header, m_info, sizeof header);
        header.biSize = bitleaf::kInfoHeaderSize;
        header.biHeight = l.height;
        header.biCompression = bitleaf::kBiRgb;
        header.biSizeImage = 0;
        // The count must match the full table reserved in the block, not the file's shorter one. A
        // 4-bit file with 5 colours fills 20 bytes of table, yet the pixels start at 40 + 4 * 16 =
        // 104.
        header.biClrUsed = l.blockEntries;
        std::memcpy(block, &header, sizeof header);
        BYTE* pixels = block + l.headerPart();
        // The information header may be longer than 40 bytes, so the table's place in the file
        // follows from infoSize, while in the block it is at 40.
        const uint32_t tableAt = bitleaf::kFileHeaderSize + l.infoSize;
        const bool read =
            (l.entries == 0 || (m_stream->movePosition(tableAt) == zopfmt::kOk &&
                                m_stream->readByte(4 * l.entries, block + 40) == zopfmt::kOk)) &&
            (l.compression == bitleaf::kBiRle8 ? ReadRle(pixels) : ReadRows(pixels));
        if (!read) {
            SetErrInfo(ZOP_ERR_READ, 0, nullptr, 1);
            return FALSE;
        }
        *out = owned.release();
        *headerPart = l.headerPart();
        return TRUE;
    }

    // The rows at bfOffBits; a file that ends early leaves the rest of the picture black.
    bool ReadRows(BYTE* pixels) {
        const bitleaf::BmpLayout& l = m_layout;
        // Cannot wrap below zero, since ParseBmpHeaders refuses an offBits beyond the file.
        const uint64_t available = l.fileSize - l.offBits;
        if (m_stream->movePosition(l.offBits) != zopfmt::kOk) return false;
        for (int32_t i = 0; i < l.height; ++i) {
            const uint64_t start = uint64_t(i) * l.rowBytes;
            if (start >= available) break;
            // The last row present may be partial. With rows of 16 bytes and 40 bytes available,
            // rows 0 and 1 are read whole, row 2 gets 8 bytes and the loop then stops.
            const uint32_t n = uint32_t(std::min<uint64_t>(l.rowBytes, available - start));
            // The block is bottom-up, so a top-down file is filled from the other end: with 4
            // rows, the file's row 0 goes to memory row 3.
            const int32_t memoryRow = l.topDown ? l.height - 1 - i : i;
            if (m_stream->readByte(n, pixels + uint64_t(memoryRow) * l.rowBytes) != zopfmt::kOk)
                return false;
        }
        return true;
    }

    bool ReadRle(BYTE* pixels) {
        const bitleaf::BmpLayout& l = m_layout;
        // The compressed length is taken as everything from offBits to the end of the file. It is
        // 0 when offBits equals the file size; the read is then skipped and the picture stays
        // zeroed.
        std::vector<uint8_t> data(l.fileSize - l.offBits);
        if (m_stream->movePosition(l.offBits) != zopfmt::kOk ||
            (!data.empty() &&
             m_stream->readByte(uint32_t(data.size()), data.data()) != zopfmt::kOk)) {
            return false;
        }
        bitleaf::DecodeRle8(data.data(), data.size(), pixels, l.rowBytes, uint32_t(l.height));
        return true;
    }

    BOOL EncodeImage(IZOPImage*, BITMAPINFOHEADER* header, BYTE* bits) override {
        const uint16_t depth = header->biBitCount;
        uint32_t entries = 0;
        // A biClrUsed of 0 stands for the whole table of the depth, 256 entries at 8 bits. Deeper
        // images are written without a table.
        if (depth <= 8) entries = header->biClrUsed != 0 ? header->biClrUsed : 1u << depth;
        const uint64_t rows = uint64_t(ZOPStride(header->biWidth, depth)) *
                              uint64_t(header->biHeight < 0 ? 0 : header->biHeight);
        const uint64_t offBits = bitleaf::kHeadersSize + 4 * uint64_t(entries);
        // Checked before the casts below: the file size and data offset are 32-bit fields, and a
        // larger sum would be cut silently.
        if (entries > 256 || offBits + rows > 0xFFFFFFFFu) {
            SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
            return FALSE;
        }
        uint8_t fileHeader[bitleaf::kFileHeaderSize] = {'B', 'M'};
        put32(fileHeader + 2, uint32_t(offBits + rows));
        put16(fileHeader + 6, 0);
        put16(fileHeader + 8, 0);
        // With 256 colours this is 54 + 1024 = 1078; without a table it is 54.
        put32(fileHeader + 10, uint32_t(offBits));
        // The colour table is expected directly behind the 40-byte header in memory.
        const auto* table = reinterpret_cast<const uint8_t*>(header) + sizeof *header;
        // The writes follow one another without seeking, so their order is the file's layout and
        // must agree with the offset stored above.
        if (m_stream->movePosition(0) != zopfmt::kOk ||
            m_stream->writeByte(sizeof fileHeader, fileHeader) != zopfmt::kOk ||
            m_stream->writeByte(sizeof *header, header) != zopfmt::kOk ||
            (entries != 0 && m_stream->writeByte(4 * entries, table) != zopfmt::kOk) ||
            (rows != 0 && m_stream->writeByte(uint32_t(rows), bits) != zopfmt::kOk)) {
            SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
            return FALSE;
        }
        return TRUE;
    }

  private:
    // Filled by ReaderOpen and used by DecodeImage, its two row readers and the resolution
    // getters.
    bitleaf::BmpLayout m_layout;
    uint8_t m_info[bitleaf::kInfoHeaderSize] = {};
};

}  // namespace

ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, CLSID_BitleafImageFormat, "Bitleaf", LIBID_BITLEAFLib)
