// The TIFF format components (Lumaleaf: YCbCr data, Chromaleaf: RGB data) share everything but
// their reader and writer: Traits names those and how the writer is opened and prepared.
//
//   struct YCCTraits {
//       using Reader = zopfmt::TiffYCCReader;
//       using Writer = zopfmt::TiffYCCWriter;
//       static zopfmt::ZopResult open(Writer& w);      // after construction on the stream
//       static void prepare(Writer& w);               // before WriteDIB
//   };
//   using CZOPImageFormat = CZOPTiffImageFormat<YCCTraits>;
#pragma once

#include <memory>

#include "zop/ImageFormatComponent.h"
#include "zopfmt/tiff_file.h"

// The reader or writer is built on the base's m_stream and therefore has to be destroyed before
// that stream. At most the reader answers property queries; while a file is being written they
// give the defaults.
template <class Traits>
class CZOPTiffImageFormat : public CZOPImageFormatBase {
  public:
    explicit CZOPTiffImageFormat(const ZOPFormatDescription& description)
        : CZOPImageFormatBase(description) {}

    HRESULT get_ImageXResolution(SHORT* pVal) override {
        // 72 is the answer whenever no reader is open, which includes writing.
        return Give(Info() ? SHORT(Info()->xResolution) : 72, pVal);
    }
    HRESULT get_ImageYResolution(SHORT* pVal) override {
        return Give(Info() ? SHORT(Info()->yResolution) : 72, pVal);
    }
    // 4 for inches; centimetres and files without a unit report 2.
    HRESULT get_ImageResolutionUnit(SHORT* pVal) override {
        // The condition groups as (no reader or unit 2) ? 4 : 2, so without a reader the unit is
        // inches, matching the default of 72.
        return Give(!Info() || Info()->resolutionUnit == 2 ? 4 : 2, pVal);
    }
    HRESULT get_ImageDescription(BSTR* pVal) override {
        return NewText(Info() ? Info()->imageDescription.get() : nullptr, pVal);
    }
    HRESULT get_MakerName(BSTR* pVal) override {
        return NewText(Info() ? Info()->make.get() : nullptr, pVal);
    }
    HRESULT get_ModelName(BSTR* pVal) override {
        return NewText(Info() ? Info()->model.get() : nullptr, pVal);
    }

  protected:
    // CoderOpened stores one of these in m_mode on success, and Reading and Writing compare
    // against them. The initial 0 matches neither.
    static constexpr SHORT kModeRead = 2;
    static constexpr SHORT kModeWrite = 4;

    bool Probe(zopfmt::FileStream& stream) override {
        // A temporary reader on the caller's stream leaves m_reader and m_stream untouched, and it
        // is gone before the caller closes the stream.
        typename Traits::Reader reader(stream);
        return reader.Open() == zopfmt::kOk;
    }

    HRESULT ReaderOpen(const std::string& path) override {
        // OpenInput has already recorded the error and deleted the stream, so nothing is left to
        // undo.
        if (!OpenInput(path)) return E_FAIL;
        m_reader = std::make_unique<typename Traits::Reader>(*m_stream);
        if (FAILED(CoderOpened(m_reader->Open(), kModeRead))) {
            // The reader goes first because Clear deletes the stream it was built on.
            m_reader.reset();
            Clear();
            return E_FAIL;
        }
        // The thumbnail is the image itself here, so both pairs of sizes are equal.
        m_imageWidth = m_thumbnailWidth = LONG(m_reader->reader()->imageWidth);
        m_imageLength = m_thumbnailLength = LONG(m_reader->reader()->imageHeight);
        return S_OK;
    }

    HRESULT WriterOpen() override {
        m_writer = std::make_unique<typename Traits::Writer>(*m_stream);
        HRESULT hr = CoderOpened(Traits::open(*m_writer), kModeWrite);
        // Only the writer is dropped; the stream was created by the caller and stays in place.
        if (FAILED(hr)) m_writer.reset();
        return hr;
    }

    bool CloseCoder() override {
        bool ok = true;
        // The result of Close has to be taken before the writer is destroyed. False tells the base
        // that the file is incomplete and must not get the target's name. With no writer the
        // result is true.
        if (m_writer) ok = m_writer->Close() == zopfmt::kOk;
        m_writer.reset();
        m_reader.reset();
        return ok;
    }
    bool Reading() const override { return m_mode == kModeRead; }
    bool Writing() const override { return m_mode == kModeWrite; }

    BOOL DecodeImage(BYTE** out, size_t* headerPart) override {
        if (!Info()) {
            // No library call was made, so the extended code is 0 and there is no text.
            SetErrInfo(ZOP_ERR_READ, 0, nullptr, 1);
            return FALSE;
        }
        return DecodeInto(
            ZOPBlockSize(m_imageWidth, m_imageLength, 24, 0),
            [&](BYTE* block, uint64_t size) { return m_reader->reader()->ReadDIB(block, size); },
            out, headerPart);
    }

    BOOL EncodeImage(IZOPImage*, BITMAPINFOHEADER* header, BYTE* bits) override {
        // PackForWriter records its own error, so a null block only needs FALSE. The copy is freed
        // on every return.
        ZOPBlock packed = PackForWriter(header, bits);
        if (!packed) return FALSE;
        Traits::prepare(*m_writer);
        const auto* dib = reinterpret_cast<const zopfmt::Exif_BITMAPINFOHEADER*>(packed.get());
        // The packed block is 24-bit and has no colour table, so its rows follow the 40-byte
        // header directly.
        if (zopfmt::ZopResult r = m_writer->WriteDIB(dib, packed.get() + 40)) {
            SetLibErr(ZOP_ERR_WRITE, r);
            return FALSE;
        }
        return TRUE;
    }

  private:
    // Null before a successful open, while writing and after CloseCoder. The pointer belongs to
    // m_reader and must not be kept beyond it.
    const zopfmt::TIFF_ImageInfo* Info() const {
        return m_reader && m_reader->reader() ? m_reader->reader() : nullptr;
    }

    std::unique_ptr<typename Traits::Reader> m_reader;
    std::unique_ptr<typename Traits::Writer> m_writer;
};
