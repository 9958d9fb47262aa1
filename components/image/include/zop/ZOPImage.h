// The image object of the kit (Canvasleaf): the one picture type that every kit component and the
// print manager hand each other. A device-independent bitmap held in one task-allocator block,
// with the print and source metadata that travel with the picture.
//
// The block: a 40-byte BITMAPINFOHEADER, then the colour table (biClrUsed entries, or 2, 16, 256
// for 1, 4, 8 bits when biClrUsed is 0; none at 24 and 32 bits) of 4-byte RGBQUADs, then the
// pixel rows bottom row first, each row ZOPStride(width, bits) bytes. 1 and 4 bits: the leftmost
// pixel in the most significant bits. 24 bits: blue, green, red. 32 bits: blue, green, red and a
// fourth byte. Position (x, y) counts from the top-left corner, so image row y lies in memory row
// height - y - 1.
//
// All three interfaces are dual: "method n" is the n-th declared after IUnknown and IDispatch,
// and its dispatch id is n (a property's get stands before its put and shares the id).
// Every method returns an HRESULT: S_OK, S_FALSE where noted, or E_FAIL with the reason in the
// object's IZOPErrInfo record (low word the error number, high word a qualifier).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/com/bstr.h"
#include "qel/com/dispatch.h"
#include "qel/com/guid.h"
#include "qel/com/unknown.h"

// --- Device-independent bitmap records (little-endian, as stored in .bmp files) ---

#ifndef QEL_BITMAPINFOHEADER_DEFINED
#define QEL_BITMAPINFOHEADER_DEFINED
struct BITMAPINFOHEADER {
    DWORD biSize;  // 40
    LONG biWidth;
    LONG biHeight;  // positive: rows stored bottom-up
    WORD biPlanes;  // 1
    WORD biBitCount;
    DWORD biCompression;  // BI_RGB
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

constexpr DWORD BI_RGB = 0;
#endif

// Bytes of one pixel row: the row's bit length taken up to whole 32-bit words (signed 32-bit
// arithmetic, as the object computes it).
constexpr LONG ZOPStride(LONG width, LONG bitsPerPixel) {
    return ((width * bitsPerPixel + 31) >> 3) & ~LONG{3};
}

// --- The auto set-up record (512 bytes, exchanged by pointer through AutoSetupParam) ---

// The 40-byte Exif shooting record of the format library (zopfmt/exif_param.h) has this layout:
// Flash, the unsigned 16-bit field at offset 14 (255 = no flash information), the signed 32-bit
// brightness numerator at 4 and its denominator at 8. The image object keeps it as raw bytes.
constexpr size_t ZOP_EXIFPARAM_SIZE = 40;
constexpr size_t ZOP_EXIFPARAM_FLASH = 14;
constexpr size_t ZOP_EXIFPARAM_BRIGHTNESS_CHILD = 4;
constexpr size_t ZOP_EXIFPARAM_BRIGHTNESS_MOTHER = 8;

namespace zopfmt {
struct tagZOP_EXIFPARAM;  // zopfmt/exif_param.h
}

struct tagZOP_AUTOSETUPPARAM {
    // Bytes 0 to 459: an auto set-up result of the image set-up library, stored and returned
    // unchanged.
    BYTE ToneTable[256];
    int16_t CrOffset;
    int16_t CbOffset;
    uint16_t Saturation[100];  // 1024 = 1.0
    int32_t AutosetupParamFlg;
    int32_t AutoSetupExecFlg;
    int16_t SetupType;
    uint8_t padding[2];                  // not written by the get, ignored by the put
    BYTE ExifParam[ZOP_EXIFPARAM_SIZE];  // a tagZOP_EXIFPARAM
};
static_assert(sizeof(tagZOP_AUTOSETUPPARAM) == 512);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, CrOffset) == 256);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, CbOffset) == 258);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, Saturation) == 260);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, AutosetupParamFlg) == 460);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, AutoSetupExecFlg) == 464);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, SetupType) == 468);
static_assert(offsetof(tagZOP_AUTOSETUPPARAM, ExifParam) == 472);

// --- Format type codes (SourceFileFormat, the format components' getFormatType, the media
// control's format arguments): single bits ---
constexpr ULONG ZOP_FORMAT_BMP = 1;
constexpr ULONG ZOP_FORMAT_EXIF = 2;
constexpr ULONG ZOP_FORMAT_DCF = 4;
constexpr ULONG ZOP_FORMAT_CIFF = 8;
constexpr ULONG ZOP_FORMAT_FPX = 16;
constexpr ULONG ZOP_FORMAT_JFIF = 32;
constexpr ULONG ZOP_FORMAT_TIFF_RGB = 512;
constexpr ULONG ZOP_FORMAT_TIFF_YCC = 1024;
constexpr ULONG ZOP_FORMAT_2048 = 2048;  // the layout component applies its sharpness object

// --- Interfaces ---

struct IZOPImage : IDispatch {
    static constexpr IID iid = qel::guid("{B4E34580-A4FD-11D2-BC19-0004AC441EC1}");

    // 1. Takes ownership of a task-allocator block that starts with pBitmapInfo; pImageBits is
    // its bottom row. Depths other than 1, 4, 8, 24, 32: error 32756 (high word 1), nothing
    // changes. Otherwise the old block is freed and the metadata cleared.
    virtual HRESULT Attach(BITMAPINFOHEADER* pBitmapInfo, BYTE* pImageBits) = 0;
    // 2. Forgets the block without freeing it (the caller, holding the header pointer, owns it);
    // clears the metadata.
    virtual HRESULT Detach() = 0;
    // 3. Frees the block; clears the metadata. Width, height and stride keep their values.
    virtual HRESULT Destroy() = 0;
    // 4. The colour of a pixel at any depth (indexed pictures through the colour table).
    virtual HRESULT GetPixel(LONG xPos, LONG yPos, BYTE* r, BYTE* g, BYTE* b) = 0;
    // 5. The colour-table index of a pixel, 1, 4, 8 bits.
    virtual HRESULT GetIndex(LONG xPos, LONG yPos, BYTE* index) = 0;
    // 6. Writes a pixel, 24 and 32 bits (the fourth byte stays).
    virtual HRESULT SetPixel(LONG xPos, LONG yPos, BYTE r, BYTE g, BYTE b) = 0;
    // 7. Writes an index, 1, 4, 8 bits.
    virtual HRESULT SetIndex(LONG xPos, LONG yPos, BYTE index) = 0;
    // 8. The address of the byte that holds pixel (x, y). Not range-checked: callers that copy
    // rows rely on its speed and keep within the picture.
    virtual HRESULT GetPosition(LONG xPos, LONG yPos, BYTE** ppImageAddress) = 0;
    // 9. The held header itself (null when none is held); the caller must not free it.
    virtual HRESULT GetBitmapInfo(BITMAPINFOHEADER** ppBitmapInfo) = 0;
    // 10. The held bottom-row pointer itself.
    virtual HRESULT GetImageBits(BYTE** ppImageBits) = 0;
    // 11. Writes colour-table entries startIndex..endIndex (inclusive) from the three arrays;
    // indices beyond the table are skipped.
    virtual HRESULT SetPaletteTable(SHORT startIndex, SHORT endIndex, BYTE* r, BYTE* g,
                                    BYTE* b) = 0;
    // 12. A new block of cx x cy from caller rows of storageWidth bytes: orgSw 0 bottom-up, 1
    // top-down; colorType 1 swaps red and blue of 24/32-bit pixels. The colour table is left to
    // SetPaletteTable.
    virtual HRESULT Create(BYTE* pSrcBuf, LONG cx, LONG cy, LONG storageWidth, SHORT bitsPerPixel,
                           SHORT colorType, SHORT orgSw) = 0;
    // 13, 14. Converts the picture to 32 or 24 bits (clears the metadata).
    virtual HRESULT CvColor32() = 0;
    virtual HRESULT CvColor24() = 0;
    // 15 to 17. Not provided: S_FALSE, nothing changes.
    virtual HRESULT CvColor8() = 0;
    virtual HRESULT CvColor4() = 0;
    virtual HRESULT CvColor1(SHORT thresholdLevel) = 0;
    // 18. A new task-allocator buffer (the caller frees it) of packed top-down red, green, blue.
    virtual HRESULT CreateRGBRowData(BYTE** ppImageBuf) = 0;
    // 19. Copies pixels, colour table and metadata into another image object.
    virtual HRESULT CopyZOPImage(IUnknown* pZOPImage) = 0;
    // 20 to 23.
    virtual HRESULT get_ImageWidth(LONG* pWidth) = 0;
    virtual HRESULT get_ImageHeight(LONG* pHeight) = 0;
    virtual HRESULT get_storageWidth(LONG* pStorageWidth) = 0;
    virtual HRESULT get_bitsPerPixel(SHORT* pBitsPerPixel) = 0;  // 0 when no block is held
    // 24. Bilinear sample, 24 and 32 bits; E_FAIL (nothing recorded) outside the picture.
    virtual HRESULT GetPixelEx(float xPos, float yPos, BYTE* r, BYTE* g, BYTE* b) = 0;
    // 25 to 27. New pictures of one colour / one index.
    virtual HRESULT CreateCanvas24(LONG cx, LONG cy, BYTE r, BYTE g, BYTE b) = 0;
    virtual HRESULT CreateCanvas32(LONG cx, LONG cy, BYTE r, BYTE g, BYTE b, BYTE a) = 0;
    virtual HRESULT CreateCanvasIndex(LONG cx, LONG cy, SHORT bitsPerPixel, BYTE* pRTable,
                                      BYTE* pGTable, BYTE* pBTable, SHORT numPalette,
                                      BYTE colIndex) = 0;
    // 28 to 30. Fields of the Exif record.
    virtual HRESULT get_Flash(SHORT* pFlash) = 0;
    virtual HRESULT put_Flash(SHORT flash) = 0;
    virtual HRESULT get_BrightnessValueChild(LONG* pValue) = 0;
    virtual HRESULT put_BrightnessValueChild(LONG value) = 0;
    virtual HRESULT get_BrightnessValueMother(LONG* pValue) = 0;
    virtual HRESULT put_BrightnessValueMother(LONG value) = 0;
    // 31. Copies the whole record out or in (bytes 470 and 471 are neither written nor read).
    virtual HRESULT get_AutoSetupParam(tagZOP_AUTOSETUPPARAM* pParam) = 0;
    virtual HRESULT put_AutoSetupParam(tagZOP_AUTOSETUPPARAM* pParam) = 0;
    // 32.
    virtual HRESULT get_AutosetupParamFlg(LONG* pValue) = 0;
    virtual HRESULT put_AutosetupParamFlg(LONG value) = 0;
    // 33. A ZOP_FORMAT_* code, 0 when not set.
    virtual HRESULT get_SourceFileFormat(ULONG* pFormat) = 0;
    virtual HRESULT put_SourceFileFormat(ULONG format) = 0;
    // 34 to 37. A get returns a new copy (empty when not set); a put keeps a copy and refuses a
    // null string (error 32756, high word 1).
    virtual HRESULT get_SourceFileName(BSTR* pName) = 0;
    virtual HRESULT put_SourceFileName(BSTR name) = 0;
    virtual HRESULT get_SourceFileDirectory(BSTR* pDirectory) = 0;
    virtual HRESULT put_SourceFileDirectory(BSTR directory) = 0;
    virtual HRESULT get_DCFName(BSTR* pName) = 0;
    virtual HRESULT put_DCFName(BSTR name) = 0;
    virtual HRESULT get_SourcrFileDateTime(BSTR* pDateTime) = 0;
    virtual HRESULT put_SourcrFileDateTime(BSTR dateTime) = 0;
    // 38.
    virtual HRESULT get_AutoSetupExecFlg(LONG* pValue) = 0;
    virtual HRESULT put_AutoSetupExecFlg(LONG value) = 0;

  protected:
    ~IZOPImage() = default;
};

struct IZOPImageEx : IDispatch {
    static constexpr IID iid = qel::guid("{AB645165-D792-4448-A638-BE848DE0871D}");
    // 1. The record's SetupType (offset 468).
    virtual HRESULT get_SetupType(SHORT* pSetupType) = 0;
    virtual HRESULT put_SetupType(SHORT setupType) = 0;

  protected:
    ~IZOPImageEx() = default;
};

struct IZOPImageExif22 : IDispatch {
    static constexpr IID iid = qel::guid("{E32A97E4-494E-43CD-B398-07C73EA9FC55}");
    // 1. Copies the 40-byte Exif record out or in; a null pointer gives E_FAIL.
    virtual HRESULT get_ExifParam(zopfmt::tagZOP_EXIFPARAM* pParam) = 0;
    virtual HRESULT put_ExifParam(zopfmt::tagZOP_EXIFPARAM* pParam) = 0;

  protected:
    ~IZOPImageExif22() = default;
};

inline constexpr IID IID_IZOPImage = IZOPImage::iid;
inline constexpr IID IID_IZOPImageEx = IZOPImageEx::iid;
inline constexpr IID IID_IZOPImageExif22 = IZOPImageExif22::iid;

inline constexpr CLSID CLSID_ZOPImage = qel::guid("{1FC4AF76-AB74-11D2-BC22-0004AC441EC1}");
inline constexpr GUID LIBID_CANVASLEAFLib = qel::guid("{1FC4AF69-AB74-11D2-BC22-0004AC441EC1}");
inline constexpr const char* ZOP_IMAGE_PROGID = "Canvasleaf.ZOPImage";
inline constexpr const char* ZOP_IMAGE_PROGID_VERSION = "Canvasleaf.ZOPImage.1";

// Dispatch ids (the slot order above).
enum : DISPID {
    DISPID_ZOPIMAGE_Attach = 1,
    DISPID_ZOPIMAGE_Detach,
    DISPID_ZOPIMAGE_Destroy,
    DISPID_ZOPIMAGE_GetPixel,
    DISPID_ZOPIMAGE_GetIndex,
    DISPID_ZOPIMAGE_SetPixel,
    DISPID_ZOPIMAGE_SetIndex,
    DISPID_ZOPIMAGE_GetPosition,
    DISPID_ZOPIMAGE_GetBitmapInfo,
    DISPID_ZOPIMAGE_GetImageBits,
    DISPID_ZOPIMAGE_SetPaletteTable,
    DISPID_ZOPIMAGE_Create,
    DISPID_ZOPIMAGE_CvColor32,
    DISPID_ZOPIMAGE_CvColor24,
    DISPID_ZOPIMAGE_CvColor8,
    DISPID_ZOPIMAGE_CvColor4,
    DISPID_ZOPIMAGE_CvColor1,
    DISPID_ZOPIMAGE_CreateRGBRowData,
    DISPID_ZOPIMAGE_CopyZOPImage,
    DISPID_ZOPIMAGE_ImageWidth,
    DISPID_ZOPIMAGE_ImageHeight,
    DISPID_ZOPIMAGE_storageWidth,
    DISPID_ZOPIMAGE_bitsPerPixel,
    DISPID_ZOPIMAGE_GetPixelEx,
    DISPID_ZOPIMAGE_CreateCanvas24,
    DISPID_ZOPIMAGE_CreateCanvas32,
    DISPID_ZOPIMAGE_CreateCanvasIndex,
    DISPID_ZOPIMAGE_Flash,
    DISPID_ZOPIMAGE_BrightnessValueChild,
    DISPID_ZOPIMAGE_BrightnessValueMother,
    DISPID_ZOPIMAGE_AutoSetupParam,
    DISPID_ZOPIMAGE_AutosetupParamFlg,
    DISPID_ZOPIMAGE_SourceFileFormat,
    DISPID_ZOPIMAGE_SourceFileName,
    DISPID_ZOPIMAGE_SourceFileDirectory,
    DISPID_ZOPIMAGE_DCFName,
    DISPID_ZOPIMAGE_SourcrFileDateTime,
    DISPID_ZOPIMAGE_AutoSetupExecFlg,
};
static_assert(DISPID_ZOPIMAGE_AutoSetupExecFlg == 38);
constexpr DISPID DISPID_ZOPIMAGEEX_SetupType = 1;
constexpr DISPID DISPID_ZOPIMAGEEXIF22_ExifParam = 1;
