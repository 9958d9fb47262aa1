// Canvasleaf: the image object of the kit. One task-allocator block laid out as a bottom-up
// device-independent bitmap, with the metadata that travels with the picture. Errors go to the
// error-message component with category 0.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "qel/com/alloc.h"
#include "qel/com/com.h"
#include "zop/DispatchArgs.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPRegister.h"
#include "zopfmt/exif_param.h"

static_assert(sizeof(zopfmt::tagZOP_EXIFPARAM) == ZOP_EXIFPARAM_SIZE);

namespace {

const ZOPComponentInfo kInfo{&CLSID_ZOPImage, "Canvasleaf.dll", ZOP_CATEGORY_IMAGE};

// The largest block the object makes: sizes are signed 32-bit values throughout the kit, and a
// block whose size does not fit is treated as memory that is not available.
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

bool supportedDepth(LONG bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}
bool indexedDepth(LONG bits) {
    return bits == 1 || bits == 4 || bits == 8;
}
LONG paletteEntriesFor(LONG bits) {
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}
// The stride rule in 64 bits, so that a width too large for 32-bit rows is caught by the block
// size check instead of wrapping.
int64_t stride64(LONG width, LONG bits) {
    return ((int64_t{width} * bits + 31) >> 3) & ~int64_t{3};
}

constexpr qel::DispatchMember kMembers[] = {
    {DISPID_ZOPIMAGE_Attach, "Attach"},
    {DISPID_ZOPIMAGE_Detach, "Detach"},
    {DISPID_ZOPIMAGE_Destroy, "Destroy"},
    {DISPID_ZOPIMAGE_GetPixel, "GetPixel"},
    {DISPID_ZOPIMAGE_GetIndex, "GetIndex"},
    {DISPID_ZOPIMAGE_SetPixel, "SetPixel"},
    {DISPID_ZOPIMAGE_SetIndex, "SetIndex"},
    {DISPID_ZOPIMAGE_GetPosition, "GetPosition"},
    {DISPID_ZOPIMAGE_GetBitmapInfo, "GetBitmapInfo"},
    {DISPID_ZOPIMAGE_GetImageBits, "GetImageBits"},
    {DISPID_ZOPIMAGE_SetPaletteTable, "SetPaletteTable"},
    {DISPID_ZOPIMAGE_Create, "Create"},
    {DISPID_ZOPIMAGE_CvColor32, "CvColor32"},
    {DISPID_ZOPIMAGE_CvColor24, "CvColor24"},
    {DISPID_ZOPIMAGE_CvColor8, "CvColor8"},
    {DISPID_ZOPIMAGE_CvColor4, "CvColor4"},
    {DISPID_ZOPIMAGE_CvColor1, "CvColor1"},
    {DISPID_ZOPIMAGE_CreateRGBRowData, "CreateRGBRowData"},
    {DISPID_ZOPIMAGE_CopyZOPImage, "CopyZOPImage"},
    {DISPID_ZOPIMAGE_ImageWidth, "ImageWidth"},
    {DISPID_ZOPIMAGE_ImageHeight, "ImageHeight"},
    {DISPID_ZOPIMAGE_storageWidth, "storageWidth"},
    {DISPID_ZOPIMAGE_bitsPerPixel, "bitsPerPixel"},
    {DISPID_ZOPIMAGE_GetPixelEx, "GetPixelEx"},
    {DISPID_ZOPIMAGE_CreateCanvas24, "CreateCanvas24"},
    {DISPID_ZOPIMAGE_CreateCanvas32, "CreateCanvas32"},
    {DISPID_ZOPIMAGE_CreateCanvasIndex, "CreateCanvasIndex"},
    {DISPID_ZOPIMAGE_Flash, "Flash"},
    {DISPID_ZOPIMAGE_BrightnessValueChild, "BrightnessValueChild"},
    {DISPID_ZOPIMAGE_BrightnessValueMother, "BrightnessValueMother"},
    {DISPID_ZOPIMAGE_AutoSetupParam, "AutoSetupParam"},
    {DISPID_ZOPIMAGE_AutosetupParamFlg, "AutosetupParamFlg"},
    {DISPID_ZOPIMAGE_SourceFileFormat, "SourceFileFormat"},
    {DISPID_ZOPIMAGE_SourceFileName, "SourceFileName"},
    {DISPID_ZOPIMAGE_SourceFileDirectory, "SourceFileDirectory"},
    {DISPID_ZOPIMAGE_DCFName, "DCFName"},
    {DISPID_ZOPIMAGE_SourcrFileDateTime, "SourcrFileDateTime"},
    {DISPID_ZOPIMAGE_AutoSetupExecFlg, "AutoSetupExecFlg"},
};

class CZOPImage : public CZOPComponent<IZOPImage, IZOPImageEx, IZOPImageExif22> {
  public:
    CZOPImage() : CZOPComponent(kInfo) { ClearMetadata(); }

    HRESULT FinalConstruct() override { return CreateFaultdesk() ? S_OK : E_FAIL; }
    void FinalRelease() override {
        Destroy();
        CZOPComponent::FinalRelease();
    }

    // --- IZOPImage ---

    HRESULT Attach(BITMAPINFOHEADER* pBitmapInfo, BYTE* pImageBits) override {
        if (!pBitmapInfo || !pImageBits) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        const LONG bits = pBitmapInfo->biBitCount;
        if (!supportedDepth(bits) || pBitmapInfo->biWidth <= 0 || pBitmapInfo->biHeight <= 0 ||
            stride64(pBitmapInfo->biWidth, bits) * pBitmapInfo->biHeight > kMaxBlock)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        Destroy();
        m_header = pBitmapInfo;
        m_bits = pImageBits;
        m_width = pBitmapInfo->biWidth;
        m_height = pBitmapInfo->biHeight;
        m_stride = ZOPStride(m_width, bits);
        return S_OK;
    }

    HRESULT Detach() override {
        m_header = nullptr;
        m_bits = nullptr;
        ClearMetadata();
        return S_OK;
    }

    HRESULT Destroy() override {
        CoTaskMemFree(m_header);
        return Detach();
    }

    HRESULT GetPixel(LONG xPos, LONG yPos, BYTE* r, BYTE* g, BYTE* b) override {
        if (HRESULT hr = CheckPixelCall(xPos, yPos, Depth() != 0); FAILED(hr)) return hr;
        if (!r || !g || !b) return E_FAIL;
        PixelAt(xPos, yPos, r, g, b);
        return S_OK;
    }

    HRESULT GetIndex(LONG xPos, LONG yPos, BYTE* index) override {
        if (HRESULT hr = CheckPixelCall(xPos, yPos, indexedDepth(Depth())); FAILED(hr)) return hr;
        if (!index) return E_FAIL;
        *index = IndexAt(xPos, yPos);
        return S_OK;
    }

    HRESULT SetPixel(LONG xPos, LONG yPos, BYTE r, BYTE g, BYTE b) override {
        const LONG bits = Depth();
        if (HRESULT hr = CheckPixelCall(xPos, yPos, bits == 24 || bits == 32); FAILED(hr))
            return hr;
        BYTE* p = Address(xPos, yPos);
        p[0] = b, p[1] = g, p[2] = r;
        return S_OK;
    }

    HRESULT SetIndex(LONG xPos, LONG yPos, BYTE index) override {
        const LONG bits = Depth();
        const bool fits = indexedDepth(bits) && index < paletteEntriesFor(bits);
        if (HRESULT hr = CheckPixelCall(xPos, yPos, fits); FAILED(hr)) return hr;
        PutIndex(xPos, yPos, index);
        return S_OK;
    }

    // The coordinates are not checked: callers copy whole rows through it and keep inside.
    HRESULT GetPosition(LONG xPos, LONG yPos, BYTE** ppImageAddress) override {
        if (!ppImageAddress) return E_FAIL;
        *ppImageAddress = Address(xPos, yPos);
        return S_OK;
    }

    HRESULT GetBitmapInfo(BITMAPINFOHEADER** ppBitmapInfo) override {
        return Give(m_header, ppBitmapInfo);
    }
    HRESULT GetImageBits(BYTE** ppImageBits) override { return Give(m_bits, ppImageBits); }

    HRESULT SetPaletteTable(SHORT startIndex, SHORT endIndex, BYTE* r, BYTE* g, BYTE* b) override {
        const LONG bits = Depth();
        if (bits == 24 || bits == 32) return Fail(ZOP_ERR_INVALID_ARG, 2);
        // A negative start would write in front of the table.
        if (startIndex < 0) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        const LONG size = PaletteSize();
        if (startIndex <= endIndex && startIndex < size && (!r || !g || !b))
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, !r ? 3 : !g ? 4 : 5), 2);
        RGBQUAD* table = Palette();
        LONG k = 0;
        for (LONG i = startIndex; i <= endIndex; ++i) {
            if (i >= size) continue;
            table[i].rgbBlue = b[k];
            table[i].rgbGreen = g[k];
            table[i].rgbRed = r[k];
            ++k;
        }
        return S_OK;
    }

    HRESULT Create(BYTE* pSrcBuf, LONG cx, LONG cy, LONG storageWidth, SHORT bitsPerPixel,
                   SHORT colorType, SHORT orgSw) override {
        if ((orgSw != 0 && orgSw != 1) || (colorType != 0 && colorType != 1))
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        if (!pSrcBuf) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        if (cx <= 0 || cy <= 0 || storageWidth <= 0)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, cx <= 0 ? 2 : cy <= 0 ? 3 : 4), 2);
        // Depths are taken as given, but a row needs a length.
        if (bitsPerPixel <= 0 || bitsPerPixel > 32)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 5), 2);
        const LONG entries = paletteEntriesFor(bitsPerPixel);
        BYTE* block = NewBlock(cx, cy, bitsPerPixel, entries, static_cast<DWORD>(entries));
        if (!block) return Fail(ZOP_ERR_NO_MEMORY, 1);
        const bool pixels = bitsPerPixel == 24 || bitsPerPixel == 32;
        const int bytes = bitsPerPixel / 8;
        // Rows shorter than the caller's are copied whole; longer ones only as far as the
        // caller's row goes.
        const size_t rowCopy = static_cast<size_t>(std::min(m_stride, storageWidth));
        for (LONG i = 0; i < cy; ++i) {
            const BYTE* src = pSrcBuf + int64_t{orgSw == 0 ? i : cy - i - 1} * storageWidth;
            BYTE* dst = m_bits + int64_t{i} * m_stride;
            if (pixels && colorType == 1) {
                for (LONG x = 0; x < cx; ++x, src += bytes, dst += bytes) {
                    dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                    if (bytes == 4) dst[3] = src[3];
                }
            } else {
                std::memcpy(dst, src, rowCopy);
            }
        }
        return S_OK;
    }

    HRESULT CvColor32() override { return ConvertTo(32); }
    HRESULT CvColor24() override { return ConvertTo(24); }
    HRESULT CvColor8() override { return S_FALSE; }
    HRESULT CvColor4() override { return S_FALSE; }
    HRESULT CvColor1(SHORT) override { return S_FALSE; }

    HRESULT CreateRGBRowData(BYTE** ppImageBuf) override {
        if (!ppImageBuf) return E_FAIL;
        if (!m_bits) return Fail(ZOP_ERR_INVALID_ARG, 2);
        const int64_t size = int64_t{m_width} * m_height * 3;
        BYTE* out = size <= kMaxBlock ? static_cast<BYTE*>(CoTaskMemAlloc(size)) : nullptr;
        if (!out) return Fail(ZOP_ERR_NO_MEMORY, 1);
        *ppImageBuf = out;
        for (LONG y = 0; y < m_height; ++y)
            for (LONG x = 0; x < m_width; ++x, out += 3) PixelAt(x, y, &out[0], &out[1], &out[2]);
        return S_OK;
    }

    HRESULT CopyZOPImage(IUnknown* pZOPImage) override {
        qel::ComPtr<IZOPImage> dst;
        if (!pZOPImage || FAILED(pZOPImage->QueryInterface(IZOPImage::iid, dst.out())) || !dst)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        if (!m_bits) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        // Onto itself: the picture already is its own copy (and Create would free the source).
        qel::ComPtr<IZOPImage> self;
        QueryInterface(IZOPImage::iid, self.out());
        if (self.get() == dst.get()) return S_OK;
        HRESULT hr =
            dst->Create(m_bits, m_width, m_height, m_stride, static_cast<SHORT>(Depth()), 0, 0);
        const LONG size = PaletteSize();
        if (SUCCEEDED(hr) && size != 0) {
            std::vector<BYTE> r(size), g(size), b(size);
            const RGBQUAD* table = Palette();
            for (LONG i = 0; i < size; ++i)
                r[i] = table[i].rgbRed, g[i] = table[i].rgbGreen, b[i] = table[i].rgbBlue;
            // The last index is size - 1: one more would read past the three arrays.
            hr =
                dst->SetPaletteTable(0, static_cast<SHORT>(size - 1), r.data(), g.data(), b.data());
        }
        if (FAILED(hr)) return TakeOverError(dst.get());
        dst->put_AutoSetupParam(&m_param);
        dst->put_AutoSetupExecFlg(m_param.AutoSetupExecFlg);
        dst->put_SourceFileFormat(m_format);
        // Strings absent here stay absent there.
        if (BSTR v = m_strings[0].get()) dst->put_SourceFileName(v);
        if (BSTR v = m_strings[1].get()) dst->put_SourceFileDirectory(v);
        if (BSTR v = m_strings[2].get()) dst->put_DCFName(v);
        if (BSTR v = m_strings[3].get()) dst->put_SourcrFileDateTime(v);
        return S_OK;
    }

    HRESULT get_ImageWidth(LONG* p) override { return Give(m_width, p); }
    HRESULT get_ImageHeight(LONG* p) override { return Give(m_height, p); }
    HRESULT get_storageWidth(LONG* p) override { return Give(m_stride, p); }
    HRESULT get_bitsPerPixel(SHORT* p) override { return Give(static_cast<SHORT>(Depth()), p); }

    HRESULT GetPixelEx(float xPos, float yPos, BYTE* r, BYTE* g, BYTE* b) override {
        const LONG bits = Depth();
        if (bits != 24 && bits != 32) return E_FAIL;
        // Truncation toward zero lands inside for -1 < pos < size (NaN fails both tests).
        if (!(xPos > -1.0f && xPos < static_cast<float>(m_width)) ||
            !(yPos > -1.0f && yPos < static_cast<float>(m_height)))
            return E_FAIL;
        if (!r || !g || !b) return E_FAIL;
        const LONG ix = static_cast<LONG>(xPos), iy = static_cast<LONG>(yPos);
        const bool right = ix + 1 < m_width, below = iy + 1 < m_height;
        BYTE p[4][3];
        PixelAt(ix, iy, &p[0][0], &p[0][1], &p[0][2]);
        for (int k = 1; k < 4; ++k) std::memcpy(p[k], p[0], 3);
        if (right) PixelAt(ix + 1, iy, &p[1][0], &p[1][1], &p[1][2]);
        if (below) PixelAt(ix, iy + 1, &p[2][0], &p[2][1], &p[2][2]);
        if (right && below) PixelAt(ix + 1, iy + 1, &p[3][0], &p[3][1], &p[3][2]);
        const double dx = xPos - ix, dy = yPos - iy;
        BYTE* out[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            float v = static_cast<float>((1 - dy) * ((1 - dx) * p[0][c] + dx * p[1][c]) +
                                         dy * ((1 - dx) * p[2][c] + dx * p[3][c]));
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            *out[c] = static_cast<BYTE>(v);
        }
        return S_OK;
    }

    HRESULT CreateCanvas24(LONG cx, LONG cy, BYTE r, BYTE g, BYTE b) override {
        return Canvas(cx, cy, 24, r, g, b, 0);
    }
    HRESULT CreateCanvas32(LONG cx, LONG cy, BYTE r, BYTE g, BYTE b, BYTE a) override {
        return Canvas(cx, cy, 32, r, g, b, a);
    }

    HRESULT CreateCanvasIndex(LONG cx, LONG cy, SHORT bitsPerPixel, BYTE* pRTable, BYTE* pGTable,
                              BYTE* pBTable, SHORT numPalette, BYTE colIndex) override {
        const LONG entries = paletteEntriesFor(bitsPerPixel);
        if (entries == 0 || colIndex >= entries)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        const LONG fill = std::min<LONG>(numPalette, entries);
        if (cx <= 0 || cy <= 0) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, cx <= 0 ? 1 : 2), 2);
        if (fill > 0 && (!pRTable || !pGTable || !pBTable))
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, !pRTable ? 4 : !pGTable ? 5 : 6), 2);
        if (!NewBlock(cx, cy, bitsPerPixel, entries, 0)) return Fail(ZOP_ERR_NO_MEMORY, 1);
        RGBQUAD* table = Palette();
        for (LONG i = 0; i < fill; ++i) {
            table[i].rgbBlue = pBTable[i];
            table[i].rgbGreen = pGTable[i];
            table[i].rgbRed = pRTable[i];
        }
        // Every pixel holds colIndex: the same byte pattern in every whole byte of a row.
        const BYTE pattern = bitsPerPixel == 8   ? colIndex
                             : bitsPerPixel == 4 ? static_cast<BYTE>(colIndex * 0x11)
                                                 : static_cast<BYTE>(colIndex ? 0xFF : 0x00);
        std::memset(m_bits, pattern, static_cast<size_t>(m_stride) * m_height);
        return S_OK;
    }

    HRESULT get_Flash(SHORT* p) override {
        uint16_t flash;
        std::memcpy(&flash, m_param.ExifParam + ZOP_EXIFPARAM_FLASH, 2);
        return Give(static_cast<SHORT>(flash), p);
    }
    HRESULT put_Flash(SHORT v) override {
        std::memcpy(m_param.ExifParam + ZOP_EXIFPARAM_FLASH, &v, 2);
        return S_OK;
    }
    HRESULT get_BrightnessValueChild(LONG* p) override {
        return Give(ExifLong(ZOP_EXIFPARAM_BRIGHTNESS_CHILD), p);
    }
    HRESULT put_BrightnessValueChild(LONG v) override {
        std::memcpy(m_param.ExifParam + ZOP_EXIFPARAM_BRIGHTNESS_CHILD, &v, 4);
        return S_OK;
    }
    HRESULT get_BrightnessValueMother(LONG* p) override {
        return Give(ExifLong(ZOP_EXIFPARAM_BRIGHTNESS_MOTHER), p);
    }
    HRESULT put_BrightnessValueMother(LONG v) override {
        std::memcpy(m_param.ExifParam + ZOP_EXIFPARAM_BRIGHTNESS_MOTHER, &v, 4);
        return S_OK;
    }

    HRESULT get_AutoSetupParam(tagZOP_AUTOSETUPPARAM* p) override {
        if (!p) return E_FAIL;
        CopyRecord(reinterpret_cast<BYTE*>(p), reinterpret_cast<const BYTE*>(&m_param));
        return S_OK;
    }
    HRESULT put_AutoSetupParam(tagZOP_AUTOSETUPPARAM* p) override {
        if (!p) return E_FAIL;
        CopyRecord(reinterpret_cast<BYTE*>(&m_param), reinterpret_cast<const BYTE*>(p));
        return S_OK;
    }
    HRESULT get_AutosetupParamFlg(LONG* p) override { return Give(m_param.AutosetupParamFlg, p); }
    HRESULT put_AutosetupParamFlg(LONG v) override {
        m_param.AutosetupParamFlg = v;
        return S_OK;
    }
    HRESULT get_SourceFileFormat(ULONG* p) override { return Give(m_format, p); }
    HRESULT put_SourceFileFormat(ULONG v) override {
        m_format = v;
        return S_OK;
    }
    HRESULT get_SourceFileName(BSTR* p) override { return GetString(0, p); }
    HRESULT put_SourceFileName(BSTR v) override { return PutString(0, v); }
    HRESULT get_SourceFileDirectory(BSTR* p) override { return GetString(1, p); }
    HRESULT put_SourceFileDirectory(BSTR v) override { return PutString(1, v); }
    HRESULT get_DCFName(BSTR* p) override { return GetString(2, p); }
    HRESULT put_DCFName(BSTR v) override { return PutString(2, v); }
    HRESULT get_SourcrFileDateTime(BSTR* p) override { return GetString(3, p); }
    HRESULT put_SourcrFileDateTime(BSTR v) override { return PutString(3, v); }
    HRESULT get_AutoSetupExecFlg(LONG* p) override { return Give(m_param.AutoSetupExecFlg, p); }
    HRESULT put_AutoSetupExecFlg(LONG v) override {
        m_param.AutoSetupExecFlg = v;
        return S_OK;
    }

    // --- IZOPImageEx ---
    HRESULT get_SetupType(SHORT* p) override { return Give(m_param.SetupType, p); }
    HRESULT put_SetupType(SHORT v) override {
        m_param.SetupType = v;
        return S_OK;
    }

    // --- IZOPImageExif22 ---
    HRESULT get_ExifParam(zopfmt::tagZOP_EXIFPARAM* p) override {
        if (!p) return E_FAIL;
        std::memcpy(static_cast<void*>(p), m_param.ExifParam, ZOP_EXIFPARAM_SIZE);
        return S_OK;
    }
    HRESULT put_ExifParam(zopfmt::tagZOP_EXIFPARAM* p) override {
        if (!p) return E_FAIL;
        std::memcpy(m_param.ExifParam, static_cast<const void*>(p), ZOP_EXIFPARAM_SIZE);
        return S_OK;
    }

    // --- Late binding (IDispatch) of IZOPImage, by the dispatch ids of its slots ---
    // Members whose arguments are raw memory (blocks, rows, colour arrays, the record) cannot
    // travel in a VARIANT and answer DISP_E_TYPEMISMATCH.

    qel::DispatchMembers dispatchMembers() const override { return kMembers; }

    HRESULT invokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override {
        CDispatchArgs a(params);
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        LONG l = 0;
        SHORT s = 0;
        ULONG u = 0;
        BSTR b = nullptr;
        VARTYPE vt = VT_EMPTY;  // what a get hands back
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        auto ready = [&] { return SUCCEEDED(a.result()); };
        switch (id) {
            case DISPID_ZOPIMAGE_Detach:
                hr = Detach();
                break;
            case DISPID_ZOPIMAGE_Destroy:
                hr = Destroy();
                break;
            case DISPID_ZOPIMAGE_GetPixel:
            case DISPID_ZOPIMAGE_GetPixelEx: {
                const bool ex = id == DISPID_ZOPIMAGE_GetPixelEx;
                const float fx = ex ? a.R4(0) : 0, fy = ex ? a.R4(1) : 0;
                const LONG x = ex ? 0 : a.I4(0), y = ex ? 0 : a.I4(1);
                BYTE *r = a.Ref<BYTE>(2, VT_UI1), *g = a.Ref<BYTE>(3, VT_UI1),
                     *bl = a.Ref<BYTE>(4, VT_UI1);
                if (ready()) hr = ex ? GetPixelEx(fx, fy, r, g, bl) : GetPixel(x, y, r, g, bl);
                break;
            }
            case DISPID_ZOPIMAGE_GetIndex: {
                const LONG x = a.I4(0), y = a.I4(1);
                BYTE* index = a.Ref<BYTE>(2, VT_UI1);
                if (ready()) hr = GetIndex(x, y, index);
                break;
            }
            case DISPID_ZOPIMAGE_SetPixel: {
                const LONG x = a.I4(0), y = a.I4(1);
                const BYTE r = a.UI1(2), g = a.UI1(3), bl = a.UI1(4);
                if (ready()) hr = SetPixel(x, y, r, g, bl);
                break;
            }
            case DISPID_ZOPIMAGE_SetIndex: {
                const LONG x = a.I4(0), y = a.I4(1);
                const BYTE index = a.UI1(2);
                if (ready()) hr = SetIndex(x, y, index);
                break;
            }
            case DISPID_ZOPIMAGE_CvColor32:
                hr = CvColor32();
                break;
            case DISPID_ZOPIMAGE_CvColor24:
                hr = CvColor24();
                break;
            case DISPID_ZOPIMAGE_CvColor8:
                hr = CvColor8();
                break;
            case DISPID_ZOPIMAGE_CvColor4:
                hr = CvColor4();
                break;
            case DISPID_ZOPIMAGE_CvColor1: {
                const SHORT level = a.I2(0);
                if (ready()) hr = CvColor1(level);
                break;
            }
            case DISPID_ZOPIMAGE_CopyZOPImage: {
                IUnknown* other = a.Unknown(0);
                if (ready()) hr = CopyZOPImage(other);
                break;
            }
            case DISPID_ZOPIMAGE_ImageWidth:
                hr = get_ImageWidth(&l), vt = VT_I4;
                break;
            case DISPID_ZOPIMAGE_ImageHeight:
                hr = get_ImageHeight(&l), vt = VT_I4;
                break;
            case DISPID_ZOPIMAGE_storageWidth:
                hr = get_storageWidth(&l), vt = VT_I4;
                break;
            case DISPID_ZOPIMAGE_bitsPerPixel:
                hr = get_bitsPerPixel(&s), vt = VT_I2;
                break;
            case DISPID_ZOPIMAGE_CreateCanvas24:
            case DISPID_ZOPIMAGE_CreateCanvas32: {
                const bool four = id == DISPID_ZOPIMAGE_CreateCanvas32;
                const LONG cx = a.I4(0), cy = a.I4(1);
                const BYTE r = a.UI1(2), g = a.UI1(3), bl = a.UI1(4), al = four ? a.UI1(5) : 0;
                if (ready())
                    hr = four ? CreateCanvas32(cx, cy, r, g, bl, al)
                              : CreateCanvas24(cx, cy, r, g, bl);
                break;
            }
            case DISPID_ZOPIMAGE_Flash:
                if (put) {
                    const SHORT v = a.I2(0);
                    if (ready()) hr = put_Flash(v);
                } else {
                    hr = get_Flash(&s), vt = VT_I2;
                }
                break;
            case DISPID_ZOPIMAGE_BrightnessValueChild:
            case DISPID_ZOPIMAGE_BrightnessValueMother:
            case DISPID_ZOPIMAGE_AutosetupParamFlg:
            case DISPID_ZOPIMAGE_AutoSetupExecFlg: {
                using Get = HRESULT (CZOPImage::*)(LONG*);
                using Put = HRESULT (CZOPImage::*)(LONG);
                const Get getter = id == DISPID_ZOPIMAGE_BrightnessValueChild
                                       ? &CZOPImage::get_BrightnessValueChild
                                   : id == DISPID_ZOPIMAGE_BrightnessValueMother
                                       ? &CZOPImage::get_BrightnessValueMother
                                   : id == DISPID_ZOPIMAGE_AutosetupParamFlg
                                       ? &CZOPImage::get_AutosetupParamFlg
                                       : &CZOPImage::get_AutoSetupExecFlg;
                const Put putter = id == DISPID_ZOPIMAGE_BrightnessValueChild
                                       ? &CZOPImage::put_BrightnessValueChild
                                   : id == DISPID_ZOPIMAGE_BrightnessValueMother
                                       ? &CZOPImage::put_BrightnessValueMother
                                   : id == DISPID_ZOPIMAGE_AutosetupParamFlg
                                       ? &CZOPImage::put_AutosetupParamFlg
                                       : &CZOPImage::put_AutoSetupExecFlg;
                if (put) {
                    const LONG v = a.I4(0);
                    if (ready()) hr = (this->*putter)(v);
                } else {
                    hr = (this->*getter)(&l), vt = VT_I4;
                }
                break;
            }
            case DISPID_ZOPIMAGE_SourceFileFormat:
                if (put) {
                    const ULONG v = a.UI4(0);
                    if (ready()) hr = put_SourceFileFormat(v);
                } else {
                    hr = get_SourceFileFormat(&u), vt = VT_UI4;
                }
                break;
            case DISPID_ZOPIMAGE_SourceFileName:
            case DISPID_ZOPIMAGE_SourceFileDirectory:
            case DISPID_ZOPIMAGE_DCFName:
            case DISPID_ZOPIMAGE_SourcrFileDateTime: {
                const int i = id - DISPID_ZOPIMAGE_SourceFileName;
                if (put) {
                    BSTR v = a.Bstr(0);
                    if (ready()) hr = PutString(i, v);
                } else {
                    hr = GetString(i, &b), vt = VT_BSTR;
                }
                break;
            }
            case DISPID_ZOPIMAGE_Attach:
            case DISPID_ZOPIMAGE_GetPosition:
            case DISPID_ZOPIMAGE_GetBitmapInfo:
            case DISPID_ZOPIMAGE_GetImageBits:
            case DISPID_ZOPIMAGE_SetPaletteTable:
            case DISPID_ZOPIMAGE_Create:
            case DISPID_ZOPIMAGE_CreateRGBRowData:
            case DISPID_ZOPIMAGE_CreateCanvasIndex:
            case DISPID_ZOPIMAGE_AutoSetupParam:
                hr = DISP_E_TYPEMISMATCH;
                break;
        }
        if (FAILED(a.result())) return a.result();
        if (SUCCEEDED(hr) && result && vt != VT_EMPTY) {
            VariantClear(result);
            result->vt = vt;
            if (vt == VT_I4) result->lVal = l;
            if (vt == VT_I2) result->iVal = s;
            if (vt == VT_UI4) result->ulVal = u;
            if (vt == VT_BSTR) result->bstrVal = std::exchange(b, nullptr);
        }
        SysFreeString(b);
        return hr;
    }

  private:
    static constexpr int kStrings = 4;

    LONG Depth() const { return m_header ? m_header->biBitCount : 0; }
    RGBQUAD* Palette() const {
        return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(m_header) + sizeof *m_header);
    }
    // Entries of the held colour table.
    LONG PaletteSize() const {
        const LONG bits = Depth();
        if (!indexedDepth(bits)) return 0;
        if (m_header->biClrUsed != 0)
            return static_cast<LONG>(std::min<DWORD>(m_header->biClrUsed, 256));
        return paletteEntriesFor(bits);
    }

    BYTE* Address(LONG x, LONG y) const {
        return m_bits + (int64_t{m_height} - y - 1) * m_stride +
               static_cast<int64_t>(Depth() * 0.125 * x);
    }

    BYTE IndexAt(LONG x, LONG y) const {
        const BYTE v = *Address(x, y);
        switch (Depth()) {
            case 1:
                return (v & (0x80 >> (x % 8))) ? 1 : 0;
            case 4:
                return x % 2 == 0 ? (v & 0xF0) >> 4 : v & 0x0F;
            default:
                return v;
        }
    }

    void PutIndex(LONG x, LONG y, BYTE index) {
        BYTE* p = Address(x, y);
        switch (Depth()) {
            case 1: {
                const int shift = 7 - x % 8;
                *p = static_cast<BYTE>((*p & ~(1 << shift)) | (index << shift));
                break;
            }
            case 4:
                *p = x % 2 == 0 ? static_cast<BYTE>((*p & 0x0F) | (index << 4))
                                : static_cast<BYTE>((*p & 0xF0) | index);
                break;
            default:
                *p = index;
        }
    }

    // The colour of an inside pixel of a held picture.
    void PixelAt(LONG x, LONG y, BYTE* r, BYTE* g, BYTE* b) const {
        if (indexedDepth(Depth())) {
            const BYTE index = IndexAt(x, y);
            if (index >= PaletteSize()) {
                *r = *g = *b = 0;  // a short colour table: no entry to read
                return;
            }
            const RGBQUAD& q = Palette()[index];
            *r = q.rgbRed, *g = q.rgbGreen, *b = q.rgbBlue;
            return;
        }
        const BYTE* p = Address(x, y);
        *b = p[0], *g = p[1], *r = p[2];
    }

    // The tests shared by the pixel calls: a depth they serve (error 32756) and a position inside
    // the picture (error 32756 with the 1-based position of the bad coordinate).
    HRESULT CheckPixelCall(LONG x, LONG y, bool depthServed) {
        if (!depthServed || !m_bits) return Fail(ZOP_ERR_INVALID_ARG, 2);
        if (x < 0 || x >= m_width) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        if (y < 0 || y >= m_height) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2), 2);
        return S_OK;
    }

    // The header of a block the object makes: every field not named here is 0.
    static BITMAPINFOHEADER* InitHeader(BYTE* block, LONG width, LONG height, LONG bits,
                                        DWORD clrUsed) {
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
        std::memset(header, 0, sizeof *header);
        header->biSize = sizeof *header;
        header->biWidth = width;
        header->biHeight = height;
        header->biPlanes = 1;
        header->biBitCount = static_cast<WORD>(bits);
        header->biCompression = BI_RGB;
        header->biClrUsed = clrUsed;
        return header;
    }

    // Replaces the held block with a new one of cx x cy at that depth, with room for `entries`
    // colour-table entries; the header filled as the object fills its own blocks. Null when the
    // memory is not available (the old block is gone and width, height, stride are the new ones,
    // as after any block-replacing call).
    BYTE* NewBlock(LONG cx, LONG cy, LONG bits, LONG entries, DWORD clrUsed) {
        Destroy();
        m_width = cx;
        m_height = cy;
        const int64_t stride = stride64(cx, bits);
        m_stride = stride <= kMaxBlock ? static_cast<LONG>(stride) : 0;
        const int64_t size = int64_t{40} + 4 * entries + stride * cy;
        if (size > kMaxBlock) return nullptr;
        BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(size)));
        if (!block) return nullptr;
        m_header = InitHeader(block, cx, cy, bits, clrUsed);
        m_bits = block + 40 + 4 * entries;
        return block;
    }

    HRESULT Canvas(LONG cx, LONG cy, LONG bits, BYTE r, BYTE g, BYTE b, BYTE a) {
        if (cx <= 0 || cy <= 0) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, cx <= 0 ? 1 : 2), 2);
        if (!NewBlock(cx, cy, bits, 0, 0)) return Fail(ZOP_ERR_NO_MEMORY, 1);
        const int bytes = bits / 8;
        BYTE pixel[4] = {b, g, r, a};
        BYTE* row0 = m_bits;
        for (LONG x = 0; x < cx; ++x) std::memcpy(row0 + x * bytes, pixel, bytes);
        for (LONG i = 1; i < cy; ++i) std::memcpy(m_bits + int64_t{i} * m_stride, row0, m_stride);
        return S_OK;
    }

    HRESULT ConvertTo(LONG bits) {
        if (!m_bits) return Fail(ZOP_ERR_INVALID_ARG, 2);
        const int64_t stride = stride64(m_width, bits);
        const int64_t size = 40 + stride * m_height;
        BYTE* block = size <= kMaxBlock
                          ? static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(size)))
                          : nullptr;
        if (!block) return Fail(ZOP_ERR_NO_MEMORY, 1);
        BYTE* bitsOut = block + 40;
        const int bytes = bits / 8;
        for (LONG i = 0; i < m_height; ++i) {
            BYTE* p = bitsOut + i * stride;
            for (LONG x = 0; x < m_width; ++x, p += bytes) {
                PixelAt(x, m_height - i - 1, &p[2], &p[1], &p[0]);
                if (bytes == 4) p[3] = 0;
            }
        }
        const LONG width = m_width, height = m_height;
        Destroy();
        m_header = InitHeader(block, width, height, bits, 0);
        m_bits = bitsOut;
        m_stride = static_cast<LONG>(stride);
        return S_OK;
    }

    // Every byte of the record except the two padding bytes at 470 and 471.
    static void CopyRecord(BYTE* to, const BYTE* from) {
        constexpr size_t pad = offsetof(tagZOP_AUTOSETUPPARAM, padding);
        std::memcpy(to, from, pad);
        std::memcpy(to + pad + 2, from + pad + 2, sizeof(tagZOP_AUTOSETUPPARAM) - pad - 2);
    }

    LONG ExifLong(size_t offset) const {
        LONG v;
        std::memcpy(&v, m_param.ExifParam + offset, 4);
        return v;
    }

    void ClearMetadata() {
        std::memset(&m_param, 0, sizeof m_param);
        zopfmt::tagZOP_EXIFPARAM exif;  // cleared by its constructor
        std::memcpy(m_param.ExifParam, static_cast<const void*>(&exif), ZOP_EXIFPARAM_SIZE);
        m_format = 0;
        for (qel::Bstr& s : m_strings) s = qel::Bstr();
    }

    HRESULT GetString(int i, BSTR* p) {
        if (!p) return E_FAIL;
        *p = m_strings[i].get() ? m_strings[i].copy() : qel::bstrFromUtf8("");
        return S_OK;
    }
    HRESULT PutString(int i, BSTR v) {
        if (!v) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        m_strings[i] = qel::Bstr::attach(SysAllocStringLen(v, SysStringLen(v)));
        return S_OK;
    }

    // Every get tests its out pointer: E_FAIL, nothing recorded.
    template <class T>
    static HRESULT Give(T v, T* p) {
        if (!p) return E_FAIL;
        *p = v;
        return S_OK;
    }

    HRESULT Fail(LONG code, SHORT level) {
        SetErrInfo(code, 0, nullptr, level);
        return E_FAIL;
    }

    // A failure of the destination of a copy becomes this object's own error.
    HRESULT TakeOverError(IZOPImage* dst) {
        qel::ComPtr<IZOPErrInfo> info;
        if (FAILED(dst->QueryInterface(IZOPErrInfo::iid, info.out())) || !info)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        BSTR text = nullptr, textEx = nullptr;
        info->get_ErrorLevel(&m_ErrorLevel);
        info->get_ErrorCode(&m_ErrorCode);
        info->get_ErrorString(&text);
        info->get_ErrorCodeEx(&m_ErrorCodeEx);
        info->get_ErrorStringEx(&textEx);
        info->GetDay(&m_yy, &m_mm, &m_dd);
        info->GetTime(&m_hh, &m_mn, &m_ss);
        SysFreeString(m_ErrorString);
        SysFreeString(m_ErrorStringEx);
        m_ErrorString = text;
        m_ErrorStringEx = textEx;
        return E_FAIL;
    }

    BITMAPINFOHEADER* m_header = nullptr;
    BYTE* m_bits = nullptr;
    LONG m_width = 0, m_height = 0, m_stride = 0;
    tagZOP_AUTOSETUPPARAM m_param;
    ULONG m_format = 0;
    // SourceFileName, SourceFileDirectory, DCFName, SourcrFileDateTime; null while absent.
    qel::Bstr m_strings[kStrings];
};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPImage, &qel::classFactoryOf<CZOPImage>},
};

ZOPModuleRegistration registration() {
    return ZOPOtherComponentRegistration(CLSID_ZOPImage, "Canvasleaf", "ZOPImage",
                                         LIBID_CANVASLEAFLib,
                                         {{IID_IZOPImage, "IZOPImage"},
                                          {IID_IZOPImageEx, "IZOPImageEx"},
                                          {IID_IZOPImageExif22, "IZOPImageExif22"}});
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
