// CZOPMediaControl: the media control object (Cardbay). Finds the image format components at
// construction, files them by format type and extension, and drives them for every read and
// write; the source file's metadata goes onto the image object after a read.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qel/clock/clock.h"
#include "qel/com/ptr.h"
#include "zop/MediaDrives.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPImageFormat.h"
#include "zop/ZOPMediaControl.h"

namespace cardbay {

// The parts of a path the reads use: the Linux path split, and its drive form.
struct PathParts {
    std::string path;       // as given
    std::string directory;  // with its trailing '/'
    std::string name;       // without the extension
    std::string ext;        // without its dot
    std::string driveForm;  // "X:\..." (MediaDrives.h)
    char drive = 'C';
};

class CMediaEventSink;
class CEventWnd;
struct WatchState;

// One entry of the file lists.
struct FileInfo {
    std::string ext;        // without the dot, as on disk
    std::string fullPath;   // the Linux path the reads use
    std::string driveForm;  // "X:\..." (MediaDrives.h): the name rules and the list order see this
    LONG position = -1;     // the chosen component's position in the component list
    ULONG size = 0;
    ULONG attributes = 0;  // FILE_ATTRIBUTE_* bits
    SYSTEMTIME time{};     // last write, local time
};
using CFileInfoArray = std::vector<FileInfo>;

class CZOPMediaControl final
    : public CZOPEventComponent<IZOPMediaControl, IZOPMediaControl2, IZOPMediaControl3,
                                IZOPMediaControl4, IZOPMediaControlEx, IZOPMediaControlEx2,
                                IFileOperation, IFileOperation2, IFileInformation, ICuOperation,
                                IDriverInfo, IZOPErrInfo2> {
  public:
    CZOPMediaControl();
    ~CZOPMediaControl() override;
    HRESULT FinalConstruct() override;
    void FinalRelease() override;

    // IZOPMediaControl
    HRESULT SetCurrentPath(BSTR pathName) override;
    HRESULT GetCurrentPath(BSTR* pPathName, BSTR* pExt) override;
    HRESULT GetImageFileName(LONG id, BSTR* pFileName, ULONG* pFormatType) override;
    HRESULT ReadThumbnailImage(LONG id, IUnknown* pUnknown, LONG* pProcessID) override;
    HRESULT ReadImage(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                      LONG* pProcessID) override;
    HRESULT WriteImage(BSTR filePath, ULONG formatType, IUnknown* pUnknown,
                       LONG* pProcessID) override;
    HRESULT GetNumSupportFormat(SHORT* numSupport, ULONG* pFormatType) override;
    HRESULT StartCheckInsertMedia(ULONG interval) override;
    HRESULT EndCheckInsertMedia() override;
    HRESULT GetImageFormatCom(ULONG formatType, IUnknown** ppUnknown) override;
    HRESULT GetComMenuText(LONG index, BSTR* pMenuText) override;
    HRESULT GetComDefaultExtByIndex(LONG index, BSTR* pExt, SHORT* numExt) override;
    HRESULT GetComDefaultExtByFormatType(ULONG formatType, BSTR* pExt, SHORT* numExt) override;
    HRESULT get_CheckDrive(ULONG* pVal) override;
    HRESULT put_CheckDrive(ULONG newVal) override;
    HRESULT get_NumImage(SHORT* pVal) override;
    HRESULT SetCurrentDrive(BSTR drive) override;
    HRESULT ReadImageEx(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                        LONG* pProcessID) override;
    HRESULT ReadThumbnailImageEx(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID) override;
    HRESULT SetMinImageSize(LONG hPix, LONG vPix) override;
    HRESULT GetMinImageSize(LONG* hPix, LONG* vPix) override;
    HRESULT SetMaxImageSize(LONG hPix, LONG vPix) override;
    HRESULT GetMaxImageSize(LONG* hPix, LONG* vPix) override;
    HRESULT GetNumImageEx(SHORT* NumImage, SHORT* numDisable) override;
    HRESULT IsAccessFile(BSTR filePath, ULONG* formatType) override;
    HRESULT get_ListSizeLimit(USHORT* pVal) override;
    HRESULT put_ListSizeLimit(USHORT newVal) override;
    // IZOPMediaControl2
    HRESULT get_MaxDirectories(USHORT* pVal) override;
    HRESULT put_MaxDirectories(USHORT newVal) override;
    // IZOPMediaControl3
    HRESULT ReadImageEx3(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                         LONG* pProcessID) override;
    // IZOPMediaControl4
    HRESULT ReadThumbnail2(LONG id, IUnknown* pUnknown, LONG* pProcessID, LONG* lplMainW,
                           LONG* lplMainH) override;
    HRESULT ReadImage2(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                       LONG* pProcessID) override;
    // IZOPMediaControlEx: only GetImageSize does anything.
    HRESULT SetFTPServerInfo(BSTR, BSTR, BSTR) override { return S_OK; }
    HRESULT ConnectFTPServer() override { return S_OK; }
    HRESULT DisconnectFTPServer() override { return S_OK; }
    HRESULT IsAccess(BSTR, SHORT, SHORT*) override { return S_OK; }
    HRESULT GetImageSize(BSTR filePath, LONG* pImageWidth, LONG* pImageHeight) override;
    HRESULT EVALampOn(ULONG, ULONG) override { return S_OK; }
    HRESULT EVALampOff(ULONG) override { return S_OK; }
    HRESULT GetCFStatus(ULONG*, ULONG*, ULONG*) override { return S_OK; }
    HRESULT GetSMStatus(ULONG*, ULONG*, ULONG*) override { return S_OK; }
    // IZOPMediaControlEx2
    HRESULT ReadThumbnail(LONG id, IUnknown* pUnknown, LONG* pProcessID, LONG* lplMainW,
                          LONG* lplMainH) override;
    HRESULT ReadThumbnailEx(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID, LONG* lplMainW,
                            LONG* lplMainH) override;
    // IFileOperation
    HRESULT get_MaxFileSize(ULONG* pVal) override;
    HRESULT put_MaxFileSize(ULONG newVal) override;
    HRESULT get_Supoort_NormalTiff(LONG* pVal) override;
    HRESULT put_Supoort_NormalTiff(LONG newVal) override;
    HRESULT SetMaxImageSize_NoCmpImg(LONG hPix, LONG vPix) override;
    HRESULT GetMaxImageSize_NoCmpImg(LONG* pHPix, LONG* pVPix) override;
    // IFileOperation2
    HRESULT get_SortListFlg(LONG* pVal) override;
    HRESULT put_SortListFlg(LONG newVal) override;
    // IFileInformation
    HRESULT GetFileInfo(LONG id, void* pTime, ULONG* pFIleSize, ULONG* pFIleAttribute,
                        BSTR* pFilePath, LONG* pReserved1, LONG* pReserved2) override;
    // ICuOperation
    HRESULT get_CuCtrl(IUnknown** pVal) override;
    HRESULT put_CuCtrl(IUnknown* newVal) override;
    // IDriverInfo
    HRESULT GetErrInfo(IUnknown*) override { return S_OK; }
    // IZOPErrInfo2
    HRESULT SetDay(LONG yy, LONG mm, LONG dd) override;
    HRESULT SetTime(LONG hh, LONG mm, LONG ss) override;
    HRESULT put_ComCategory(SHORT v) override;
    HRESULT put_ErrorLevel(SHORT v) override;
    HRESULT put_ErrorCode(LONG v) override;
    HRESULT put_ErrorString(BSTR v) override;
    HRESULT put_ErrorCodeEx(LONG v) override;
    HRESULT put_ErrorStringEx(BSTR v) override;
    // IZOPLanguage: stored, and passed on to every listed format component.
    HRESULT put_LanguageCode(SHORT code) override;
    // The event window's handlers (on the thread that started the watch).
    void OnZOPCommand(WPARAM wParam, LPARAM lParam);
    void OnZOPAbort(WPARAM wParam, LPARAM lParam);

    // ISupportErrorInfo: IZOPMediaControl only.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IZOPMediaControl ? S_OK : S_FALSE;
    }

  private:
    struct Component {
        qel::ComPtr<IZOPImageFormat> format;
        DWORD cookie = 0;
        ULONG type = 0;
    };
    // One record per format type 1, 2, 4, 8, 16, 32, 512, 1024.
    struct Registered {
        IZOPImageFormat* component = nullptr;  // borrowed from m_components
        LONG position = -1;
        BOOL present = FALSE;
    };
    struct Extension {
        std::string ext;     // upper case
        LONG position = -1;  // the first component that declared it
    };
    // How a read chooses its component: by the extension (ReadImageEx3), by the last three
    // characters of the path, or the component recorded in the list entry; the last two with the
    // fallback chain.
    enum class Choice { kByExtension, kByLastThree, kRecorded };
    struct ReadRequest {
        Choice choice;
        bool thumbnail = false;
        bool clearFirst = false;   // the record starts cleared (ReadImageEx3)
        bool retryJfif = false;    // an Exif component failing on "JPG" hands over to JFIF
        bool closeCounts = false;  // a failing close after the read fails the call
        bool toDIB24 = false;      // the picture ends as 24 bits, as the print manager needs it
        SHORT imageArgument = 4;
        LONG width = 0, height = 0;
        LONG* mainWidth = nullptr;
        LONG* mainHeight = nullptr;
        // A read by list position: the entry's recorded component type (kRecorded), the medium
        // test on the current path, and the DCF and CIFF metadata by the component's type.
        const PathParts* current = nullptr;
        ULONG recordedType = 0;
    };

    BOOL Connect();
    void FileExtensions(IZOPImageFormat* component, LONG position);
    Registered& Slot(ULONG type);
    const Registered* Present(ULONG type) const;
    ULONG TypeOf(IZOPImageFormat* component) const;

    void Record(LONG code, SHORT level, SHORT category = ZOP_CATEGORY_MEDIA, LONG codeEx = 0);
    void ClearMediaComError();
    PathParts Split(const std::string& path) const;
    LONG DriveCode(char drive, DWORD systemError) const;
    BOOL IsExistDrive(const PathParts& parts);
    BOOL CheckMediaOut(const PathParts* parts, const std::string* file);
    // The acceptance test: TRUE when it could be made (status 1 or 0), FALSE when it broke off.
    BOOL IsEnableImage(IZOPImageFormat* component, const PathParts& file, SHORT& status,
                       LONG& error);
    // The component that takes the file, or null (error recorded); broke is set when a test
    // broke off.
    IZOPImageFormat* Choose(const PathParts& file, Choice choice, bool& broke,
                            ULONG recordedType = 0);
    // False when the picture lies outside the size limits (recorded as 1006 when record is set).
    bool SizeLimits(IZOPImageFormat* component, const PathParts& file, LONG& width, LONG& height,
                    bool record = true);
    void PutMetadata(IZOPImage* image, IZOPImageFormat* component, const PathParts& file,
                     bool byType = false);
    HRESULT Read(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID, const ReadRequest& request);
    HRESULT ReadByListPosition(LONG id, IUnknown* pUnknown, LONG* pProcessID, ReadRequest request);

    // --- The file lists (MediaList.cpp) ---
    // The card unit's block flag (0 without a card unit).
    LONG BlockFlag() const;
    // The current path's drive as the medium test sees it.
    PathParts CurrentParts() const;
    void ClearLists();
    bool IsEnableExtension(const std::string& ext) const;
    bool CreateFileList(const std::string& folder, bool recursive);
    void Classify(FileInfo&& file, bool recursive);
    void CheckDCFNumber();
    void CheckMaxDirectories();
    void CheckListSizeLimit();
    // The path error of SetCurrentPath / SetCurrentDrive; lastRow is the code of the table's last
    // row (1007 without a drive number, or 1001 with it).
    void RecordPathError(char drive, DWORD systemError, bool blocked, LONG lastRow);

    // --- The insertion watch (MediaWatch.cpp) ---
    void StopWatch();

    qel::ComPtr<IZOPKitroster> m_list;
    std::vector<Component> m_components;
    Registered m_registry[8];
    std::vector<Extension> m_extensions;
    qel::ComPtr<CMediaEventSink> m_sink;
    std::unique_ptr<const CMediaDrives> m_drives;
    LONG m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
    LONG m_noCmpMaxWidth = 0, m_noCmpMaxHeight = 0;
    ULONG m_maxFileSize = 0;
    LONG m_supportNormalTiff = 1;
    USHORT m_listSizeLimit = 0, m_maxDirectories = 0;
    LONG m_sortListFlg = 0;
    ULONG m_checkDrive = 0;
    LONG m_cdDcim = 0;
    std::string m_currentPath;  // a Linux folder (SetCurrentPath) or "X:" (SetCurrentDrive)
    bool m_driveMode = false;
    char m_currentDrive = 0;
    CFileInfoArray m_imageList, m_dcfList, m_exifList, m_otherList;
    // The card unit: borrowed, the host keeps it alive while it is attached.
    ICuControl* m_cuControl = nullptr;
    ICuStatus* m_cuStatus = nullptr;
    // The insertion watch.
    ULONG m_interval = 0;
    std::thread m_watch;
    std::shared_ptr<WatchState> m_watchState;
    std::unique_ptr<CEventWnd> m_eventWnd;
    LONG m_instance = 0;
};

}  // namespace cardbay
