// Jpegleaf: the JFIF format component. Reads baseline JPEG files (with or without a JFIF header)
// and writes JFIF files with 2 x 2 chroma subsampling.
#include <atomic>
#include <cstring>
#include <memory>

#include "qel/messages/messages.h"
#include "zop/ImageFormatModule.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/jfif.h"

namespace {

using namespace zopfmt;

constexpr GUID LIBID_JPEGLEAFLib = qel::guid("{B6B59CE9-34EC-11D3-B327-08004211304E}");

const ZOPFormatDescription kJpegleaf{
    {&CLSID_JpegleafImageFormat, "Jpegleaf.dll", ZOP_CATEGORY_FORMAT},
    ZOP_FORMAT_JFIF,
    "JPEG (*.JPG)",
    "JPG",
};

constexpr SHORT kModeRead = 1;
constexpr SHORT kModeWrite = 3;
constexpr int32_t kImageScaleFactor = 108;

// One read of the module at a time: the mark is set from the preparation of a read to its end.
std::atomic<bool> s_readBusy{false};

class CZOPImageFormat final : public CZOPImageFormatBase {
  public:
    CZOPImageFormat() : CZOPImageFormatBase(kJpegleaf) {}

    HRESULT FinalConstruct() override {
        Exif_MakeTable::makeTables();
        return CZOPImageFormatBase::FinalConstruct();
    }

    HRESULT get_ImageXResolution(SHORT* pVal) override {
        if (m_aspectOnly) return Give(SHORT(m_aspectX), pVal);
        return Give(m_reader ? SHORT(m_reader->horizontalDensity()) : 72, pVal);
    }
    HRESULT get_ImageYResolution(SHORT* pVal) override {
        if (m_aspectOnly) return Give(SHORT(m_aspectY), pVal);
        return Give(m_reader ? SHORT(m_reader->verticalDensity()) : 72, pVal);
    }
    // 4 for dots per inch; dots per centimetre and a header that gives only the aspect ratio
    // (units 0) report 2.
    HRESULT get_ImageResolutionUnit(SHORT* pVal) override {
        return Give(!m_reader || (m_reader->densityUnit() == 1 && !m_aspectOnly) ? 4 : 2, pVal);
    }

  protected:
    bool Probe(FileStream& stream) override {
        JFIFReader reader(stream);
        return reader.Open() == kOk;
    }

    HRESULT ReaderOpen(const std::string& path) override {
        if (!OpenInput(path)) return E_FAIL;
        m_reader = std::make_unique<JFIFReader>(*m_stream);
        if (FAILED(CoderOpened(m_reader->Open(), kModeRead))) {
            m_reader.reset();
            Clear();
            return E_FAIL;
        }
        m_imageWidth = m_thumbnailWidth = m_reader->width();
        m_imageLength = m_thumbnailLength = m_reader->height();
        ReadAspectOnlyHeader();
        return S_OK;
    }

    // A JFIF header right after the start of image whose units are 0 gives an aspect ratio, not
    // a density; the reader keeps its defaults for it, so it is looked at here.
    void ReadAspectOnlyHeader() {
        m_aspectOnly = false;
        uint8_t h[18];
        const uint32_t at = m_stream->position();
        if (m_stream->movePosition(0) == kOk && m_stream->readByte(sizeof h, h) == kOk &&
            h[2] == 0xFF && h[3] == 0xE0 && std::memcmp(h + 6, "JFIF", 5) == 0 && h[13] == 0) {
            m_aspectOnly = true;
            m_aspectX = uint16_t(h[14] << 8 | h[15]);
            m_aspectY = uint16_t(h[16] << 8 | h[17]);
        }
        m_stream->movePosition(at);
    }

    HRESULT WriterOpen() override {
        m_writer = std::make_unique<JFIFWriter>(*m_stream);
        HRESULT hr = CoderOpened(m_writer->Open(), kModeWrite);
        if (FAILED(hr)) m_writer.reset();
        return hr;
    }

    bool CloseCoder() override {
        bool ok = true;
        if (m_writer) ok = m_writer->Close() == kOk;
        m_writer.reset();
        m_reader.reset();
        m_aspectOnly = false;
        return ok;
    }
    bool Reading() const override { return m_mode == kModeRead; }
    bool Writing() const override { return m_mode == kModeWrite; }

    // A read waits for the module's running read to end; the events of that read keep arriving
    // meanwhile, since the wait dispatches this thread's messages.
    void BeginRead() override {
        while (s_readBusy.exchange(true))
            qel::pumpUntil([] { return !s_readBusy.load(); }, 100, 100);
    }
    void EndRead() override { s_readBusy.store(false); }

    BOOL DecodeImage(BYTE** out, size_t* headerPart) override {
        if (!m_reader) {
            SetErrInfo(ZOP_ERR_READ, 0, nullptr, 1);
            return FALSE;
        }
        const uint64_t size = ZOPBlockSize(m_imageWidth, m_imageLength, 24, 0);
        return DecodeInto(
            size >= m_reader->dibSize() ? size : 0,
            [&](BYTE* block, uint64_t n) { return m_reader->readDIB(block, uint32_t(n)); }, out,
            headerPart);
    }

    BOOL EncodeImage(IZOPImage*, BITMAPINFOHEADER* header, BYTE* bits) override {
        ZOPBlock packed = PackForWriter(header, bits);
        if (!packed) return FALSE;
        if (ZopResult r = m_writer->SetYCCParams(2, 2, 1, nullptr)) {
            SetLibErr(ZOP_ERR_UNSUPPORTED, r);
            return FALSE;
        }
        m_writer->SetImageScaleFactor(kImageScaleFactor);
        const auto* dib = reinterpret_cast<const ZopBitmapHeader*>(packed.get());
        if (ZopResult r = m_writer->WriteDIB(dib, packed.get() + 40)) {
            SetLibErr(ZOP_ERR_WRITE, r);
            return FALSE;
        }
        return TRUE;
    }

  private:
    std::unique_ptr<JFIFReader> m_reader;
    bool m_aspectOnly = false;
    uint16_t m_aspectX = 0, m_aspectY = 0;
    std::unique_ptr<JFIFWriter> m_writer;
};

}  // namespace

ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, CLSID_JpegleafImageFormat, "Jpegleaf", LIBID_JPEGLEAFLib)
