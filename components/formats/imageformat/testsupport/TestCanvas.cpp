// A stand-in for the image object and the deformation component in the format components'
// tests, registered under their class ids when the station's own libraries are not built: the
// block hand-over, the metadata the format components and the media control set, and nearest-
// pixel scaling of a source rectangle.
#include <cstring>
#include <string>

#include "qel/com/alloc.h"
#include "qel/com/object.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPRegister.h"
#include "zopfmt/exif_param.h"

namespace {

// Holds one picture as a single CoTaskMemAlloc block, with m_header at its start and m_bits
// pointing at the pixels, plus the metadata. Attach takes a block over, Detach gives it up unfreed
// and Destroy frees it. Freeing m_header releases the pixels too, so m_bits must not be freed on
// its own.
class CTestImage : public qel::ComObject<IZOPImage, IZOPImageEx, IZOPImageExif22> {
  public:
    ~CTestImage() override { Destroy(); }
    // The depth is checked before the held picture is destroyed, so a refused block leaves that
    // picture in place and still belongs to the caller. h must not be the block already held,
    // because that one is freed first.
    HRESULT Attach(BITMAPINFOHEADER* h, BYTE* bits) override {
        if (!h) return E_FAIL;
        const WORD b = h->biBitCount;
        if (b != 1 && b != 4 && b != 8 && b != 24 && b != 32) return E_FAIL;
        Destroy();
        m_header = h, m_bits = bits;
        return S_OK;
    }
    // Forgets the block without freeing it, so the caller must have fetched the pointer before, as
    // ResizeImage does. The metadata goes with the picture.
    HRESULT Detach() override {
        m_header = nullptr, m_bits = nullptr;
        clearMeta();
        return S_OK;
    }
    HRESULT Destroy() override {
        CoTaskMemFree(m_header);
        return Detach();
    }
    HRESULT GetPixel(LONG x, LONG y, BYTE* r, BYTE* g, BYTE* b) override {
        // Pictures with a colour table are refused, because their pixels hold indexes. The bytes
        // lie blue, green, red in memory.
        if (!m_header || m_header->biBitCount < 24) return E_FAIL;
        BYTE* p = nullptr;
        GetPosition(x, y, &p);
        *b = p[0], *g = p[1], *r = p[2];
        return S_OK;
    }
    HRESULT GetIndex(LONG, LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT SetPixel(LONG, LONG, BYTE, BYTE, BYTE) override { return E_NOTIMPL; }
    HRESULT SetIndex(LONG, LONG, BYTE) override { return E_NOTIMPL; }
    // Rows lie bottom up, so y 0 is the top of the picture and the last row in memory: at 3 x 10
    // pixels of 24 bits the stride is 12, and x 2, y 0 lies at 9 * 12 + 3 * 2 = 114. A picture
    // must be held, and x and y must lie inside it.
    HRESULT GetPosition(LONG x, LONG y, BYTE** p) override {
        const LONG stride = ZOPStride(m_header->biWidth, m_header->biBitCount);
        *p = m_bits + (m_header->biHeight - y - 1) * stride + m_header->biBitCount / 8 * x;
        return S_OK;
    }
    // An empty image gives null with S_OK, so callers such as ResizeImage and WriteWork must test
    // the pointer as well as the result.
    HRESULT GetBitmapInfo(BITMAPINFOHEADER** p) override {
        *p = m_header;
        return S_OK;
    }
    HRESULT GetImageBits(BYTE** p) override {
        *p = m_bits;
        return S_OK;
    }
    HRESULT SetPaletteTable(SHORT, SHORT, BYTE*, BYTE*, BYTE*) override { return E_NOTIMPL; }
    HRESULT Create(BYTE*, LONG, LONG, LONG, SHORT, SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT CvColor32() override { return E_NOTIMPL; }
    // Any held depth to 24 bits through the colour table (clears the metadata, as a new block).
    HRESULT CvColor24() override {
        if (!m_header) return E_FAIL;
        const LONG w = m_header->biWidth, h = m_header->biHeight, bits = m_header->biBitCount;
        const LONG from = ZOPStride(w, bits), to = ZOPStride(w, 24);
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(40 + size_t(to) * h));
        BITMAPINFOHEADER out{40, w, h, 1, 24, 0, 0, 0, 0, 0, 0};
        std::memcpy(block, &out, 40);
        const BYTE* table = reinterpret_cast<const BYTE*>(m_header) + 40;
        // Same rule as colourEntries in the format components: a 4-bit picture with biClrUsed 0
        // has 16 entries, directly after the 40-byte header.
        const uint32_t entries = bits > 8              ? 0
                                 : m_header->biClrUsed ? m_header->biClrUsed
                                                       : 1u << bits;
        static const BYTE black[4] = {};
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                const BYTE* row = m_bits + size_t(y) * from;
                // The leftmost pixel sits in the highest bits: at 4 bits, x 0 is the upper half of
                // byte 0 and x 1 the lower; at 1 bit, x 10 is bit 5 of byte 1. For 24 and 32 bits
                // the index is worked out but not used.
                const uint32_t index = bits == 8 ? row[x]
                                       : bits == 4
                                           ? uint32_t(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                           : uint32_t((row[x / 8] >> (7 - x % 8)) & 1);
                // An index past the table becomes black instead of reading pixel bytes as a
                // colour, for example index 12 with biClrUsed 10.
                const BYTE* s = bits >= 24        ? row + x * (bits / 8)
                                : index < entries ? table + 4 * index
                                                  : black;
                BYTE* d = block + 40 + size_t(y) * to + 3 * x;
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
        // Attach frees the old block, so it can come only after the last pixel has been read from
        // it.
        return Attach(reinterpret_cast<BITMAPINFOHEADER*>(block), block + 40);
    }
    // S_FALSE passes a FAILED test, so a caller carries on with the picture unchanged, unlike
    // after the E_NOTIMPL calls.
    HRESULT CvColor8() override { return S_FALSE; }
    HRESULT CvColor4() override { return S_FALSE; }
    HRESULT CvColor1(SHORT) override { return S_FALSE; }
    HRESULT CreateRGBRowData(BYTE**) override { return E_NOTIMPL; }
    HRESULT CopyZOPImage(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_ImageWidth(LONG* p) override { return give(m_header ? m_header->biWidth : 0, p); }
    HRESULT get_ImageHeight(LONG* p) override { return give(m_header ? m_header->biHeight : 0, p); }
    HRESULT get_storageWidth(LONG* p) override {
        return give(m_header ? ZOPStride(m_header->biWidth, m_header->biBitCount) : 0, p);
    }
    HRESULT get_bitsPerPixel(SHORT* p) override {
        return give(SHORT(m_header ? m_header->biBitCount : 0), p);
    }
    HRESULT GetPixelEx(float, float, BYTE*, BYTE*, BYTE*) override { return E_NOTIMPL; }
    // cx and cy must be positive, which scale checks before calling. The pad bytes at the row ends
    // are not set, so compare pixels and not whole rows.
    HRESULT CreateCanvas24(LONG cx, LONG cy, BYTE r, BYTE g, BYTE b) override {
        const LONG stride = ZOPStride(cx, 24);
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(40 + size_t(stride) * cy));
        BITMAPINFOHEADER h{40, cx, cy, 1, 24, 0, 0, 0, 0, 0, 0};
        std::memcpy(block, &h, 40);
        for (LONG y = 0; y < cy; ++y)
            for (LONG x = 0; x < cx; ++x) {
                BYTE* p = block + 40 + y * stride + 3 * x;
                p[0] = b, p[1] = g, p[2] = r;
            }
        return Attach(reinterpret_cast<BITMAPINFOHEADER*>(block), block + 40);
    }
    HRESULT CreateCanvas32(LONG, LONG, BYTE, BYTE, BYTE, BYTE) override { return E_NOTIMPL; }
    HRESULT CreateCanvasIndex(LONG, LONG, SHORT, BYTE*, BYTE*, BYTE*, SHORT, BYTE) override {
        return E_NOTIMPL;
    }
    HRESULT get_Flash(SHORT* p) override { return give(SHORT(m_exif.Flash), p); }
    HRESULT put_Flash(SHORT v) override {
        m_exif.Flash = uint16_t(v);
        return S_OK;
    }
    HRESULT get_BrightnessValueChild(LONG* p) override {
        return give(m_exif.BrightnessValueNumerator, p);
    }
    HRESULT put_BrightnessValueChild(LONG v) override {
        m_exif.BrightnessValueNumerator = v;
        return S_OK;
    }
    HRESULT get_BrightnessValueMother(LONG* p) override {
        return give(m_exif.BrightnessValueDenominator, p);
    }
    HRESULT put_BrightnessValueMother(LONG v) override {
        m_exif.BrightnessValueDenominator = v;
        return S_OK;
    }
    HRESULT get_AutoSetupParam(tagZOP_AUTOSETUPPARAM*) override { return E_NOTIMPL; }
    HRESULT put_AutoSetupParam(tagZOP_AUTOSETUPPARAM*) override { return E_NOTIMPL; }
    HRESULT get_AutosetupParamFlg(LONG*) override { return E_NOTIMPL; }
    HRESULT put_AutosetupParamFlg(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceFileFormat(ULONG* p) override { return give(m_format, p); }
    HRESULT put_SourceFileFormat(ULONG v) override {
        m_format = v;
        return S_OK;
    }
    HRESULT get_SourceFileName(BSTR* p) override { return text(m_name, p); }
    HRESULT put_SourceFileName(BSTR v) override { return store(m_name, v); }
    HRESULT get_SourceFileDirectory(BSTR* p) override { return text(m_directory, p); }
    HRESULT put_SourceFileDirectory(BSTR v) override { return store(m_directory, v); }
    HRESULT get_DCFName(BSTR* p) override { return text(m_dcf, p); }
    HRESULT put_DCFName(BSTR v) override { return store(m_dcf, v); }
    HRESULT get_SourcrFileDateTime(BSTR* p) override { return text(m_date, p); }
    HRESULT put_SourcrFileDateTime(BSTR v) override { return store(m_date, v); }
    HRESULT get_AutoSetupExecFlg(LONG*) override { return E_NOTIMPL; }
    HRESULT put_AutoSetupExecFlg(LONG) override { return E_NOTIMPL; }
    HRESULT get_SetupType(SHORT* p) override { return give(m_setupType, p); }
    HRESULT put_SetupType(SHORT v) override {
        m_setupType = v;
        return S_OK;
    }
    HRESULT get_ExifParam(zopfmt::tagZOP_EXIFPARAM* p) override {
        if (!p) return E_FAIL;
        std::memcpy(p, &m_exif, sizeof m_exif);
        return S_OK;
    }
    // PutExifRecord finds IZOPImageExif22 on this class and hands the whole record over here, in
    // place of the three separate values.
    HRESULT put_ExifParam(zopfmt::tagZOP_EXIFPARAM* p) override {
        if (!p) return E_FAIL;
        std::memcpy(&m_exif, p, sizeof m_exif);
        return S_OK;
    }

  private:
    template <class T>
    static HRESULT give(T v, T* p) {
        if (!p) return E_FAIL;
        *p = v;
        return S_OK;
    }
    static HRESULT text(const std::string& s, BSTR* p) {
        if (!p) return E_FAIL;
        *p = qel::bstrFromUtf8(s);
        return S_OK;
    }
    // A null string is refused and the old text stays.
    static HRESULT store(std::string& s, BSTR v) {
        if (!v) return E_FAIL;
        s = qel::utf8FromBstr(v);
        return S_OK;
    }
    // Runs on every Detach, and so on each successful Attach, CreateCanvas24 and CvColor24.
    // Metadata must therefore be set after the block is in place, the order that ReadWork keeps.
    void clearMeta() {
        zopfmt::Clear_ExifParam(&m_exif);
        m_format = 0;
        m_setupType = 0;
        m_name.clear(), m_directory.clear(), m_dcf.clear(), m_date.clear();
    }

    BITMAPINFOHEADER* m_header = nullptr;
    BYTE* m_bits = nullptr;
    zopfmt::tagZOP_EXIFPARAM m_exif;
    ULONG m_format = 0;
    SHORT m_setupType = 0;
    std::string m_name, m_directory, m_dcf, m_date;
};

// Carries out just the two calls that ResizeImage uses, both through scale, so kernel and plain
// scaling follow the same pixel rule here. The work is finished on return, and the process
// arguments are ignored.
class CTestDavivarizer : public qel::ComObject<IZOPDavivarizerImage> {
  public:
    HRESULT Rotate(SHORT, BYTE, BYTE, BYTE, IUnknown*, IUnknown*, SHORT, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT Scale(float, float, IUnknown*, IUnknown*, SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT SkewHorizontal(SHORT, BYTE, BYTE, BYTE, IUnknown*, IUnknown*, SHORT, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT SkewVertical(SHORT, BYTE, BYTE, BYTE, IUnknown*, IUnknown*, SHORT, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT FlipHorizontal(IUnknown*, IUnknown*, SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT FlipVertical(IUnknown*, IUnknown*, SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT ScaleEx(LONG x, LONG y, LONG dx, LONG dy, LONG w, LONG h, IUnknown* src, IUnknown* dst,
                    SHORT, LONG*) override {
        return scale(x, y, dx, dy, w, h, src, dst);
    }
    HRESULT ScaleInterpolation(LONG, LONG, LONG, LONG, IUnknown*, IUnknown*, SHORT,
                               LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT ScaleInterpolationEx(LONG cx, LONG mx, LONG cy, LONG my, LONG x, LONG y, LONG dx,
                                 LONG dy, IUnknown* src, IUnknown* dst, SHORT, LONG*) override {
        // The target size is the source part times cx / mx and cy / my. ResizeImage passes the
        // part's own size as mx and my, so 480 * 100 / 480 gives the wanted 100. mx and my must
        // not be 0.
        return scale(x, y, dx, dy, LONG(int64_t(dx) * cx / mx), LONG(int64_t(dy) * cy / my), src,
                     dst);
    }

  private:
    // Nearest pixel of the source rectangle for each destination pixel (24 or 32 bits).
    static HRESULT scale(LONG x0, LONG y0, LONG dx, LONG dy, LONG w, LONG h, IUnknown* src,
                         IUnknown* dst) {
        qel::ComPtr<IZOPImage> s, d;
        // Bad arguments still return S_OK but leave the target without a new block; ResizeImage
        // notices that by the null header.
        if (!src || !dst || FAILED(src->QueryInterface(IID_IZOPImage, s.out())) ||
            FAILED(dst->QueryInterface(IID_IZOPImage, d.out())) || w <= 0 || h <= 0)
            return S_OK;
        if (FAILED(d->CreateCanvas24(w, h, 0, 0, 0))) return S_OK;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                BYTE r, g, b, *p;
                // Multiplying before dividing spreads the source evenly: from 480 to 100 pixels, x
                // 1 reads source pixel 4 and x 99 reads 475, so the last position stays below x0 +
                // dx.
                s->GetPixel(x0 + LONG(int64_t(x) * dx / w), y0 + LONG(int64_t(y) * dy / h), &r, &g,
                            &b);
                d->GetPosition(x, y, &p);
                p[0] = b, p[1] = g, p[2] = r;
            }
        return S_OK;
    }
};

// The class ids are the ones FinalConstruct asks for, so the format components get these classes
// without any change of their own.
const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPImage, &qel::classFactoryOf<CTestImage>},
    {&CLSID_ZOPDavivarizerImage, &qel::classFactoryOf<CTestDavivarizer>},
};

// The empty braces stand for the categories and the type library, which these two classes do not
// register.
ZOPModuleRegistration registration() {
    qel::ClassRegistration image;
    image.clsid = CLSID_ZOPImage;
    image.description = "ZOPImage Class";
    image.progId = "Canvasleaf.ZOPImage.1";
    image.versionIndependentProgId = "Canvasleaf.ZOPImage";
    qel::ClassRegistration scaler;
    scaler.clsid = CLSID_ZOPDavivarizerImage;
    scaler.description = "ZOPDavivarizerImage Class";
    return {{}, {image, scaler}, {}};
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
