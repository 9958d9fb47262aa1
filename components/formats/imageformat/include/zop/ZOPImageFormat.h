// The contract of the image format components: IZOPImageFormat, the format type codes and the
// category under which the media component finds the format components.
//
// A format component reads image files of one format into an image object (optionally scaled),
// reads their thumbnails, writes an image object into a new file, and answers questions about the
// open file. Only one file is open at a time: `open` ("R" or "W"), the operations, `close`.
#pragma once

#include "zop/ZOPImage.h"  // the image object and the format type codes
#include "zop/ZOPInterfaces.h"

struct IZOPImageFormat : IDispatch {
    static constexpr IID iid = qel::guid("{F119A67D-B0D1-11D2-92FA-00C04F9C428D}");
    virtual HRESULT getFormatType(ULONG* pFormatType) = 0;
    // *pStatus 1 when this component reads the file, else 0. E_FAIL when the file cannot be
    // opened (the error record then names the file-open failure).
    virtual HRESULT isEnableImageFile(BSTR imageFileName, SHORT* pStatus) = 0;
    // mode "R" reads, "W" writes (only the first character counts, upper case only).
    virtual HRESULT open(BSTR imageFileName, BSTR mode) = 0;
    // Closes whatever is open. After a successful writeImage the file appears under its name
    // only here; a write that failed, or none at all, leaves no file behind.
    virtual HRESULT close() = 0;
    // Decodes the open file into the image object (an IZOPImage), scaled to width x length when
    // both are positive. enableProcess not 0 runs the work on a thread of its own (events
    // through IZOPEvent on the caller's thread); *pProcessID names the operation.
    virtual HRESULT readImage(IUnknown* pUnknown, LONG width, LONG length, LONG enableProcess,
                              LONG* pProcessID) = 0;
    virtual HRESULT readThumbnail(IUnknown* pUnknown, LONG enableProcess, LONG* pProcessID) = 0;
    virtual HRESULT writeImage(IUnknown* pUnknown, LONG enableProcess, LONG* pProcessID) = 0;
    virtual HRESULT get_MenuText(BSTR* pVal) = 0;
    // Extensions separated by a backslash, e.g. "JPG\TIF".
    virtual HRESULT get_DefaultExt(BSTR* pVal) = 0;
    virtual HRESULT get_ImageWidth(LONG* pVal) = 0;
    virtual HRESULT get_ImageLength(LONG* pVal) = 0;
    virtual HRESULT get_ImageXResolution(SHORT* pVal) = 0;
    virtual HRESULT get_ImageYResolution(SHORT* pVal) = 0;
    // 4 inches, 2 centimetres (the kit's own codes).
    virtual HRESULT get_ImageResolutionUnit(SHORT* pVal) = 0;
    virtual HRESULT get_ThumbnailWidth(LONG* pVal) = 0;
    virtual HRESULT get_ThumbnailLength(LONG* pVal) = 0;
    virtual HRESULT get_ThumbnailXResolution(SHORT* pVal) = 0;
    virtual HRESULT get_ThumbnailYResolution(SHORT* pVal) = 0;
    virtual HRESULT get_ThumbnailResolutionUnit(SHORT* pVal) = 0;
    virtual HRESULT get_ImageDescription(BSTR* pVal) = 0;
    virtual HRESULT get_MakerName(BSTR* pVal) = 0;
    virtual HRESULT get_ModelName(BSTR* pVal) = 0;
    // Shooting date and time, else the file's modification time (local time).
    virtual HRESULT GetDateTime(LONG* year, LONG* month, LONG* day, LONG* hour, LONG* minute,
                                LONG* second) = 0;
    virtual HRESULT get_Flash(SHORT* pVal) = 0;
    virtual HRESULT put_Flash(SHORT newVal) = 0;
    virtual HRESULT get_BrightnessValueChild(LONG* pVal) = 0;
    virtual HRESULT put_BrightnessValueChild(LONG newVal) = 0;
    virtual HRESULT get_BrightnessValueMother(LONG* pVal) = 0;
    virtual HRESULT put_BrightnessValueMother(LONG newVal) = 0;

  protected:
    ~IZOPImageFormat() = default;
};
inline constexpr IID IID_IZOPImageFormat = IZOPImageFormat::iid;

// Class ids of the five format components.
inline constexpr CLSID CLSID_TagleafImageFormat =
    qel::guid("{4D31F940-A90B-11D2-92E3-00C04F9C428D}");
inline constexpr CLSID CLSID_JpegleafImageFormat =
    qel::guid("{B6B59CF7-34EC-11D3-B327-08004211304E}");
inline constexpr CLSID CLSID_LumaleafImageFormat =
    qel::guid("{6137146E-397E-11D3-B332-08004211304E}");
inline constexpr CLSID CLSID_ChromaleafImageFormat =
    qel::guid("{FE961BCA-38BC-11D3-B330-08004211304E}");
inline constexpr CLSID CLSID_BitleafImageFormat =
    qel::guid("{00EF2792-DC62-11D2-8CFE-0004AC440E9A}");
