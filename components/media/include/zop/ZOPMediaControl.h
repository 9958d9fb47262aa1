// The media control (Cardbay): reads and writes image files through the image format
// components, which it finds by their component category, and puts the source file's metadata
// on the image object after a read. The print manager reads every job image with
// IZOPMediaControl3::ReadImageEx3 and, on failure, the reason from the low word of IZOPErrInfo's
// ErrorCode: 1002 no component reads the file, 1005 the read failed, 1006 the image size lies
// outside the limits (MEDIA_ERR_* below).
//
// All interfaces are dual; "method n" is the n-th declared after IUnknown and IDispatch. Every
// method returns an HRESULT; pUnknown is the caller's image object (an IZOPImage), pProcessID an
// in/out operation id passed on to the format component.
#pragma once

#include "zop/ZOPImage.h"
#include "zop/ZOPInterfaces.h"

struct IZOPMediaControl : IDispatch {
    static constexpr IID iid = qel::guid("{EF661E71-BA49-11D2-930E-00C04F9C428D}");
    // The image list of one folder (its files only; a Linux path). GetImageFileName then gives
    // the bare file names; GetCurrentPath the folder (pExt always null).
    virtual HRESULT SetCurrentPath(BSTR pathName) = 0;
    virtual HRESULT GetCurrentPath(BSTR* pPathName, BSTR* pExt) = 0;
    virtual HRESULT GetImageFileName(LONG id, BSTR* pFileName, ULONG* pFormatType) = 0;
    virtual HRESULT ReadThumbnailImage(LONG id, IUnknown* pUnknown, LONG* pProcessID) = 0;
    virtual HRESULT ReadImage(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                              LONG* pProcessID) = 0;
    virtual HRESULT WriteImage(BSTR filePath, ULONG formatType, IUnknown* pUnknown,
                               LONG* pProcessID) = 0;
    virtual HRESULT GetNumSupportFormat(SHORT* numSupport, ULONG* pFormatType) = 0;
    // The insertion watch: polls the drives of CheckDrive (bit n: letter A + n), interval ms
    // apart, until one holds a readable medium, then fires OnCommand(0,
    // ZOP_EVENT_MEDIA_INSERTED, drive number, instance) on the starting thread (which must
    // dispatch messages) and ends; a drive error fires OnAbortThread once per pass. One watch
    // per process: S_FALSE while one runs. End stops and joins this component's watch (S_FALSE
    // without one); releasing the media control does the same.
    virtual HRESULT StartCheckInsertMedia(ULONG interval) = 0;
    virtual HRESULT EndCheckInsertMedia() = 0;
    // The first listed component of the type, with a reference for the caller.
    virtual HRESULT GetImageFormatCom(ULONG formatType, IUnknown** ppUnknown) = 0;
    virtual HRESULT GetComMenuText(LONG index, BSTR* pMenuText) = 0;
    virtual HRESULT GetComDefaultExtByIndex(LONG index, BSTR* pExt, SHORT* numExt) = 0;
    virtual HRESULT GetComDefaultExtByFormatType(ULONG formatType, BSTR* pExt, SHORT* numExt) = 0;
    virtual HRESULT get_CheckDrive(ULONG* pVal) = 0;
    virtual HRESULT put_CheckDrive(ULONG newVal) = 0;
    virtual HRESULT get_NumImage(SHORT* pVal) = 0;
    // The image list of a whole drive (the first character names it): DCF pictures by folder and
    // file number, then the older camera folders, then the other pictures; GetImageFileName gives
    // paths below the drive in its "X:\" form ("DCIM\100ABCDE\ABCD0001.JPG").
    virtual HRESULT SetCurrentDrive(BSTR drive) = 0;
    virtual HRESULT ReadImageEx(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                                LONG* pProcessID) = 0;
    virtual HRESULT ReadThumbnailImageEx(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID) = 0;
    virtual HRESULT SetMinImageSize(LONG hPix, LONG vPix) = 0;
    virtual HRESULT GetMinImageSize(LONG* hPix, LONG* vPix) = 0;
    // A bound of 0 means no limit on that side.
    virtual HRESULT SetMaxImageSize(LONG hPix, LONG vPix) = 0;
    virtual HRESULT GetMaxImageSize(LONG* hPix, LONG* vPix) = 0;
    virtual HRESULT GetNumImageEx(SHORT* NumImage, SHORT* numDisable) = 0;
    virtual HRESULT IsAccessFile(BSTR filePath, ULONG* formatType) = 0;
    virtual HRESULT get_ListSizeLimit(USHORT* pVal) = 0;
    virtual HRESULT put_ListSizeLimit(USHORT newVal) = 0;

  protected:
    ~IZOPMediaControl() = default;
};

struct IZOPMediaControl2 : IDispatch {
    static constexpr IID iid = qel::guid("{75A72CD1-CCE0-11D3-BD3B-00C04F31FEBF}");
    virtual HRESULT get_MaxDirectories(USHORT* pVal) = 0;
    virtual HRESULT put_MaxDirectories(USHORT newVal) = 0;

  protected:
    ~IZOPMediaControl2() = default;
};

struct IZOPMediaControl3 : IDispatch {
    static constexpr IID iid = qel::guid("{AE348DB6-CFB3-4AE6-B284-FC94DCE34712}");
    // The print manager's read: synchronous, into the image object as a 24-bit DIB (for the
    // station's JPEG, TIFF and 24-bit BMP files), with SourceFileFormat, SourcrFileDateTime,
    // SourceFileDirectory, SourceFileName, DCFName and SetupType set. The error record is
    // cleared first, so after S_OK it reads 0.
    virtual HRESULT ReadImageEx3(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                                 LONG* pProcessID) = 0;

  protected:
    ~IZOPMediaControl3() = default;
};

struct IZOPMediaControl4 : IDispatch {
    static constexpr IID iid = qel::guid("{9F1B64AF-6E93-418E-A8E3-E68F5C324495}");
    virtual HRESULT ReadThumbnail2(LONG id, IUnknown* pUnknown, LONG* pProcessID, LONG* lplMainW,
                                   LONG* lplMainH) = 0;
    virtual HRESULT ReadImage2(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                               LONG* pProcessID) = 0;

  protected:
    ~IZOPMediaControl4() = default;
};

struct IZOPMediaControlEx : IDispatch {
    static constexpr IID iid = qel::guid("{7ED63825-6B6E-435B-B8EE-E95539A25544}");
    virtual HRESULT SetFTPServerInfo(BSTR server, BSTR userName, BSTR password) = 0;
    virtual HRESULT ConnectFTPServer() = 0;
    virtual HRESULT DisconnectFTPServer() = 0;
    virtual HRESULT IsAccess(BSTR path, SHORT mode, SHORT* pResult) = 0;
    virtual HRESULT GetImageSize(BSTR filePath, LONG* pImageWidth, LONG* pImageHeight) = 0;
    virtual HRESULT EVALampOn(ULONG unit, ULONG speed) = 0;
    virtual HRESULT EVALampOff(ULONG unit) = 0;
    virtual HRESULT GetCFStatus(ULONG* pStatus, ULONG* pWriteProtect, ULONG* pInformation) = 0;
    virtual HRESULT GetSMStatus(ULONG* pStatus, ULONG* pWriteProtect, ULONG* pInformation) = 0;

  protected:
    ~IZOPMediaControlEx() = default;
};

struct IZOPMediaControlEx2 : IDispatch {
    static constexpr IID iid = qel::guid("{B5E7CA77-1E11-4057-8D61-FF9E753E6C76}");
    virtual HRESULT ReadThumbnail(LONG id, IUnknown* pUnknown, LONG* pProcessID, LONG* lplMainW,
                                  LONG* lplMainH) = 0;
    virtual HRESULT ReadThumbnailEx(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID,
                                    LONG* lplMainW, LONG* lplMainH) = 0;

  protected:
    ~IZOPMediaControlEx2() = default;
};

struct IFileOperation : IDispatch {
    static constexpr IID iid = qel::guid("{80729D0F-0AA3-483D-AFC8-D896D71A3062}");
    virtual HRESULT get_MaxFileSize(ULONG* pVal) = 0;
    virtual HRESULT put_MaxFileSize(ULONG newVal) = 0;
    virtual HRESULT get_Supoort_NormalTiff(LONG* pVal) = 0;
    virtual HRESULT put_Supoort_NormalTiff(LONG newVal) = 0;
    virtual HRESULT SetMaxImageSize_NoCmpImg(LONG hPix, LONG vPix) = 0;
    virtual HRESULT GetMaxImageSize_NoCmpImg(LONG* pHPix, LONG* pVPix) = 0;

  protected:
    ~IFileOperation() = default;
};

struct IFileOperation2 : IDispatch {
    static constexpr IID iid = qel::guid("{D603B811-28F8-4E8A-8566-CBF13FC71EDA}");
    virtual HRESULT get_SortListFlg(LONG* pVal) = 0;
    virtual HRESULT put_SortListFlg(LONG newVal) = 0;

  protected:
    ~IFileOperation2() = default;
};

struct IFileInformation : IDispatch {
    static constexpr IID iid = qel::guid("{D6B3B4F4-DE38-468E-B991-C16EEF0BF235}");
    // pTime: the file's time as a SYSTEMTIME-shaped record of eight 16-bit fields.
    virtual HRESULT GetFileInfo(LONG id, void* pTime, ULONG* pFIleSize, ULONG* pFIleAttribute,
                                BSTR* pFilePath, LONG* pReserved1, LONG* pReserved2) = 0;

  protected:
    ~IFileInformation() = default;
};

struct ICuOperation : IDispatch {
    static constexpr IID iid = qel::guid("{64487A82-ECCE-4165-9B26-F29BA936578A}");
    virtual HRESULT get_CuCtrl(IUnknown** pVal) = 0;
    virtual HRESULT put_CuCtrl(IUnknown* newVal) = 0;

  protected:
    ~ICuOperation() = default;
};

// The card unit, an outside object a host may attach through ICuOperation. Only the calls named
// here are made.
struct ICuControl : IDispatch {
    static constexpr IID iid = qel::guid("{054057DE-8DBF-4B82-8612-722F1BD6CE05}");
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    // 9. Called before every read by list position; the result is not looked at.
    virtual HRESULT PrepareRead() = 0;

  protected:
    ~ICuControl() = default;
};

struct ICuStatus : IDispatch {
    static constexpr IID iid = qel::guid("{55B9E13E-9344-4A4E-823D-9FC27B001333}");
    virtual HRESULT Reserved1() = 0;
    // 2. 1 when the card unit does not allow its drive to be used.
    virtual HRESULT GetBlockFlag(LONG* pBlock) = 0;

  protected:
    ~ICuStatus() = default;
};

struct IDriverInfo : IDispatch {
    static constexpr IID iid = qel::guid("{F9008BDE-DDF8-4348-87D8-12D788BE39BB}");
    virtual HRESULT GetErrInfo(IUnknown* pErrInfo) = 0;

  protected:
    ~IDriverInfo() = default;
};

inline constexpr IID IID_IZOPMediaControl = IZOPMediaControl::iid;
inline constexpr IID IID_IZOPMediaControl2 = IZOPMediaControl2::iid;
inline constexpr IID IID_IZOPMediaControl3 = IZOPMediaControl3::iid;
inline constexpr IID IID_IZOPMediaControl4 = IZOPMediaControl4::iid;
inline constexpr IID IID_IZOPMediaControlEx = IZOPMediaControlEx::iid;
inline constexpr IID IID_IZOPMediaControlEx2 = IZOPMediaControlEx2::iid;
inline constexpr IID IID_IFileOperation = IFileOperation::iid;
inline constexpr IID IID_IFileOperation2 = IFileOperation2::iid;
inline constexpr IID IID_IFileInformation = IFileInformation::iid;
inline constexpr IID IID_ICuOperation = ICuOperation::iid;
inline constexpr IID IID_IDriverInfo = IDriverInfo::iid;
inline constexpr IID IID_ICuControl = ICuControl::iid;
inline constexpr IID IID_ICuStatus = ICuStatus::iid;

// The insertion watch's event: OnCommand(0, ZOP_EVENT_MEDIA_INSERTED, drive number (1 = A:),
// the media control's instance number).
constexpr LONG ZOP_EVENT_MEDIA_INSERTED = 101;

inline constexpr CLSID CLSID_ZOPMediaControl = qel::guid("{EE751DBF-5638-4736-8D70-63915C9F50BA}");
inline constexpr GUID LIBID_CARDBAYLib = qel::guid("{42E0DF55-223C-4D95-95E3-90E793BC820D}");
inline constexpr const char* ZOP_MEDIA_PROGID = "Cardbay.ZOPMediaControl";

// Error numbers of the media control (low word of ErrorCode; category 1, the size errors 2).
constexpr LONG MEDIA_ERR_DRIVE = 1001;            // drive test (also 1003, 1008, 1009), drive in
constexpr LONG MEDIA_ERR_DRIVE_NOT_READY = 1003;  // the high word; 1004: the file is gone;
constexpr LONG MEDIA_ERR_FILE_GONE = 1004;        // 1014 (qualifier 2): the card unit blocks
constexpr LONG MEDIA_ERR_DRIVE_UNRECOGNIZED = 1008;
constexpr LONG MEDIA_ERR_DRIVE_INVALID = 1009;
constexpr LONG MEDIA_ERR_DRIVE_BLOCKED = 1014;
constexpr LONG MEDIA_ERR_UNSUPPORTED_FORMAT = 1002;
constexpr LONG MEDIA_ERR_BROKEN_DATA = 1005;
constexpr LONG MEDIA_ERR_IMAGE_SIZE = 1006;
constexpr LONG MEDIA_ERR_FILE_ACCESS = 1007;
constexpr LONG MEDIA_ERR_FILE_TOO_LARGE = 1015;
constexpr LONG MEDIA_ERR_NORMAL_TIFF = 1016;
constexpr LONG MEDIA_ERR_NO_COMPONENT_LIST = 32754;
