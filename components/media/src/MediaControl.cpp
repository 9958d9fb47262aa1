/*
 * Reads, measures and writes picture files by passing each job to one of a set of format
 * components found through their COM category when the control is built. A read splits the path,
 * tests the drive, asks the components in a chosen order whether they take the file, then opens,
 * reads, tags and closes it with the one that agrees. The public read calls fill in a request and
 * share one routine; reads by list position first turn the position into a recorded type. The
 * component vector owns the components, while the registry beside it holds plain pointers into it,
 * so the two must be filled and emptied together. Failures leave a code in the inherited error
 * record and come back as E_FAIL, and the medium is usually checked first so that a missing card
 * is reported as such.
 */
#include "MediaControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "EventWnd.h"
#include "FileNames.h"
#include "qel/com/categories.h"
#include "qel/com/com.h"
#include "qel/com/connection.h"
#include "qel/com/object.h"

namespace cardbay {

namespace {

// The search in Connect takes classes that implement the first category and require no category
// other than the second.
const CATID kImageFormatCategory = CATID_IZOPImageFormatComponent;
const CATID kRequiredCategory = CATID_IZOPComponentRequired;
const ZOPComponentInfo kMediaInfo{&CLSID_ZOPMediaControl, "Slotbay.dll", ZOP_CATEGORY_MEDIA};
constexpr SHORT kCategorySize = 2;  // the size errors' category
// Recorded when a list entry's component position lies outside m_components.
constexpr LONG kErrorNoComponentAtPosition = 32767;

// The order matters: m_registry[i] belongs to kTypes[i], and Slot and Present both rely on that
// pairing and on there being eight entries in each.
constexpr ULONG kTypes[8] = {ZOP_FORMAT_BMP,      ZOP_FORMAT_EXIF,    ZOP_FORMAT_DCF,
                             ZOP_FORMAT_CIFF,     ZOP_FORMAT_FPX,     ZOP_FORMAT_JFIF,
                             ZOP_FORMAT_TIFF_RGB, ZOP_FORMAT_TIFF_YCC};

// Only the extension is raised to upper case, so the name passed in must already be in capitals.
bool is(const std::string& ext, const char* name) {
    return Upper(ext) == name;
}

// The extension list of a DefaultExt text: cut at backslashes, each token at most 4
// characters, "*.*" as "*", empty tokens dropped.
std::vector<std::string> analyzeExt(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    // Text between two backslashes in a row is empty and adds no token. "JPG\\JPEG2" with a
    // doubled backslash therefore gives "JPG" and "JPEG".
    auto close = [&] {
        if (!token.empty()) tokens.push_back(token == "*.*" ? "*" : token.substr(0, 4));
        token.clear();
    };
    for (char c : text) {
        if (c == '\\')
            close();
        else
            token += c;
    }
    // The last token has no backslash after it, so it is closed here.
    close();
    return tokens;
}

// A null out pointer is passed over and still counts as success; the getters below that use this
// share the rule.
HRESULT giveLong(LONG v, LONG* out) {
    if (out) *out = v;
    return S_OK;
}

}  // namespace

// The media control's own sink on each format component: the events go to the media control's
// queue and on to its own sinks. A separate object, so that the format components hold no
// reference to the media control.
class CMediaEventSink : public qel::ComObject<IZOPEvent> {
  public:
    explicit CMediaEventSink(IZOPEvent* owner) : m_owner(owner) {}
    // From here on each event is answered with S_OK and goes nowhere, so a component that still
    // holds the sink may keep firing after the media control has gone.
    void Disconnect() { m_owner = nullptr; }

    HRESULT OnStartThread(LONG id) override { return m_owner ? m_owner->OnStartThread(id) : S_OK; }
    HRESULT OnProcess(LONG id, SHORT p) override {
        return m_owner ? m_owner->OnProcess(id, p) : S_OK;
    }
    HRESULT OnEndThread(LONG id) override { return m_owner ? m_owner->OnEndThread(id) : S_OK; }
    HRESULT OnCancelThread(LONG id) override {
        return m_owner ? m_owner->OnCancelThread(id) : S_OK;
    }
    HRESULT OnAbortThread(LONG id, SHORT cat, SHORT level, LONG code, BSTR text, LONG codeEx,
                          BSTR textEx, LONG yy, LONG mm, LONG dd, LONG hh, LONG mn,
                          LONG ss) override {
        return m_owner ? m_owner->OnAbortThread(id, cat, level, code, text, codeEx, textEx, yy, mm,
                                                dd, hh, mn, ss)
                       : S_OK;
    }
    HRESULT OnCommand(SHORT cat, LONG eventID, LONG d0, LONG d1) override {
        return m_owner ? m_owner->OnCommand(cat, eventID, d0, d1) : S_OK;
    }
    HRESULT FreezeEvent(LONG freeze, LONG drop) override {
        return m_owner ? m_owner->FreezeEvent(freeze, drop) : S_OK;
    }

  private:
    // Borrowed, with no reference taken. The owner has to call Disconnect before it goes away.
    IZOPEvent* m_owner;
};

CZOPMediaControl::CZOPMediaControl() : CZOPEventComponent(kMediaInfo) {
    // Tells the insertion events of several media controls apart.
    static std::atomic<LONG> s_instances{0};
    // The first control gets 1. The atomic increment keeps the numbers distinct when controls are
    // made on different threads.
    m_instance = ++s_instances;
}

CZOPMediaControl::~CZOPMediaControl() = default;

// The sink must exist before Connect runs, because Connect hands m_sink to each component it
// creates. A missing error desk or sink fails the construction; the result of Connect does not.
HRESULT CZOPMediaControl::FinalConstruct() {
    if (!CreateFaultdesk()) return E_FAIL;
    m_drives = ZOPConfiguredDrives();
    qel::ComPtr<IZOPEvent> sink;
    if (FAILED(qel::createInstance<CMediaEventSink>(IID_IZOPEvent, sink.out(),
                                                    static_cast<IZOPEvent*>(this)))) {
        SetErrInfo(ZOP_ERR_CREATE_COMPONENT, 0, nullptr, 1);
        return E_FAIL;
    }
    m_sink = qel::ComPtr<CMediaEventSink>(static_cast<CMediaEventSink*>(sink.get()));
    Connect();  // a station without format components still has a media control
    return S_OK;
}

// The order follows who points at whom: connections are ended while the components still live, the
// sink then loses its way back to this object, and the registry's plain pointers are cleared
// before m_components lets the components go. The base class comes last. A cookie of 0 marks a
// component whose advise failed, so there is nothing to end for it.
void CZOPMediaControl::FinalRelease() {
    for (Component& c : m_components)
        if (c.cookie) qel::connectionUnadvise(c.format.get(), IID_IZOPEvent, c.cookie);
    if (m_sink) m_sink->Disconnect();
    m_sink.reset();
    for (Registered& r : m_registry) r = Registered{};
    m_components.clear();
    if (m_list) m_list->RemoveAll();
    m_list.reset();
    StopWatch();
    m_cuControl = nullptr;
    m_cuStatus = nullptr;
    CZOPEventComponent::FinalRelease();
}

// Creates the component list, then every class of the category that can be created, and files them
// by type and extension. FALSE comes back only when the list itself cannot be created; m_list is
// then null, which the other methods test for. A failing category manager just leaves m_components
// empty, and the result is still TRUE.
BOOL CZOPMediaControl::Connect() {
    if (FAILED(CoCreateInstance(CLSID_ZOPKitroster, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IZOPKitroster,
                                m_list.out()))) {
        SetErrInfo(ZOP_ERR_CREATE_COMPONENT, 0, nullptr, 1);
        return FALSE;
    }
    qel::ComPtr<ICatInformation> categories;
    qel::ComPtr<IEnumGUID> classes;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatInformation, categories.out())) &&
        SUCCEEDED(categories->EnumClassesOfCategories(1, &kImageFormatCategory, 1,
                                                      &kRequiredCategory, classes.put()))) {
        classes->Reset();
        CLSID clsid;
        ULONG fetched = 0;
        // One class is fetched at a time; at the end of the enumeration Next stops returning S_OK.
        // A class that cannot be created is skipped, so one bad registration does not cost the
        // others.
        while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) {
            qel::ComPtr<IClassFactory> factory;
            qel::ComPtr<IUnknown> unknown;
            if (FAILED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr,
                                        IID_IClassFactory, factory.out())) ||
                FAILED(factory->CreateInstance(nullptr, IID_IUnknown, unknown.out())))
                continue;
            factory.reset();
            qel::ComPtr<IZOPImageFormat> format = unknown.as<IZOPImageFormat>();
            // Skipped classes take no place in m_components, so a position counts only the
            // components that were accepted.
            if (!format) continue;
            m_list->Add(format.get(), 0);
            Component c;
            c.format = format;
            // A component that refuses the connection is still used for pictures; only its events
            // are lost. Cookie 0 tells FinalRelease to leave it alone.
            if (FAILED(qel::connectionAdvise(format.get(), static_cast<IZOPEvent*>(m_sink.get()),
                                             IID_IZOPEvent, &c.cookie)))
                c.cookie = 0;
            m_components.push_back(std::move(c));
        }
    }
    // File by type; the JFIF component's extensions come last (only the last one's).
    LONG jfif = -1;
    for (size_t i = 0; i < m_components.size(); ++i) {
        Component& c = m_components[i];
        ULONG type = 0;
        // The type is asked for once and kept in c.type; TypeOf and the searches by type read that
        // copy.
        c.format->getFormatType(&type);
        c.type = type;
        bool known = false;
        for (ULONG t : kTypes) known = known || t == type;
        // The test keeps an unlisted type out of Slot's scratch entry. When two components share a
        // type the later one takes the slot, whereas searches through m_components, as in
        // WriteImage, stop at the first.
        if (known) Slot(type) = {c.format.get(), LONG(i), TRUE};
        // JFIF is put off because FileExtensions keeps the first claim on an extension. If an EXIF
        // and a JFIF component both name "JPG", the extension goes to the EXIF one whatever order
        // the classes were found in. A DCF component files no extensions at all.
        if (type == ZOP_FORMAT_JFIF)
            jfif = LONG(i);
        else if (type != ZOP_FORMAT_DCF)
            FileExtensions(c.format.get(), LONG(i));
    }
    if (jfif >= 0) FileExtensions(m_components[size_t(jfif)].format.get(), jfif);
    return TRUE;
}

// Each extension is kept once, in upper case, with the position of the component that named it
// first; later claims are dropped. A component that cannot give its text adds nothing.
void CZOPMediaControl::FileExtensions(IZOPImageFormat* component, LONG position) {
    qel::Bstr text;
    if (FAILED(component->get_DefaultExt(text.out()))) return;
    for (const std::string& token : analyzeExt(text.utf8())) {
        const std::string ext = Upper(token);
        const bool known = std::any_of(m_extensions.begin(), m_extensions.end(),
                                       [&](const Extension& e) { return e.ext == ext; });
        if (!known) m_extensions.push_back({ext, position});
    }
}

// An unlisted type gets a scratch entry that is wiped on each such call, so what is written to it
// never reaches the registry. Callers that only want to look use Present, which answers null
// instead.
CZOPMediaControl::Registered& CZOPMediaControl::Slot(ULONG type) {
    for (size_t i = 0; i < 8; ++i)
        if (kTypes[i] == type) return m_registry[i];
    static Registered none;
    none = Registered{};
    return none;
}

// Null means that the type is unlisted or that no component was filed for it; Choose uses this to
// pass over types that are not installed.
const CZOPMediaControl::Registered* CZOPMediaControl::Present(ULONG type) const {
    for (size_t i = 0; i < 8; ++i)
        if (kTypes[i] == type && m_registry[i].present && m_registry[i].component)
            return &m_registry[i];
    return nullptr;
}

// Compares the pointers themselves, so it works only with the IZOPImageFormat pointer held in
// m_components. 0 means the component is not one of ours.
ULONG CZOPMediaControl::TypeOf(IZOPImageFormat* component) const {
    for (const Component& c : m_components)
        if (c.format.get() == component) return c.type;
    return 0;
}

// --- Error record ---

void CZOPMediaControl::Record(LONG code, SHORT level, SHORT category, LONG codeEx) {
    // The arguments change places here: Record takes the code first, SetErrInfo the category.
    SetErrInfo(category, code, codeEx, "", level);
}

// The two texts are overwritten with empty strings and not with null, because the string setters
// ignore null and would keep the old text.
void CZOPMediaControl::ClearMediaComError() {
    SetDay(0, 0, 0);
    SetTime(0, 0, 0);
    put_ComCategory(0);
    put_ErrorLevel(0);
    put_ErrorCode(0);
    put_ErrorCodeEx(0);
    qel::Bstr empty("");
    put_ErrorString(empty.get());
    put_ErrorStringEx(empty.get());
}

HRESULT CZOPMediaControl::SetDay(LONG yy, LONG mm, LONG dd) {
    m_yy = yy, m_mm = mm, m_dd = dd;
    return S_OK;
}
HRESULT CZOPMediaControl::SetTime(LONG hh, LONG mm, LONG ss) {
    m_hh = hh, m_mn = mm, m_ss = ss;
    return S_OK;
}
HRESULT CZOPMediaControl::put_ComCategory(SHORT v) {
    m_ComCategory = v;
    return S_OK;
}
HRESULT CZOPMediaControl::put_ErrorLevel(SHORT v) {
    m_ErrorLevel = v;
    return S_OK;
}
HRESULT CZOPMediaControl::put_ErrorCode(LONG v) {
    m_ErrorCode = v;
    return S_OK;
}
// Null leaves the stored text as it was. Otherwise the record takes its own copy, by counted
// length so that embedded zero characters survive, and the caller keeps ownership of v.
HRESULT CZOPMediaControl::put_ErrorString(BSTR v) {
    if (!v) return S_OK;
    SysFreeString(m_ErrorString);
    m_ErrorString = SysAllocStringLen(v, SysStringLen(v));
    return S_OK;
}
HRESULT CZOPMediaControl::put_ErrorCodeEx(LONG v) {
    m_ErrorCodeEx = v;
    return S_OK;
}
HRESULT CZOPMediaControl::put_ErrorStringEx(BSTR v) {
    if (!v) return S_OK;
    SysFreeString(m_ErrorStringEx);
    m_ErrorStringEx = SysAllocStringLen(v, SysStringLen(v));
    return S_OK;
}

// The code goes to the control's own record first and then to each component that offers
// IZOPLanguage. Components without it are passed over, and their answers do not change the result.
HRESULT CZOPMediaControl::put_LanguageCode(SHORT code) {
    CZOPErrorRecord::put_LanguageCode(code);
    for (const Component& c : m_components)
        if (auto language = c.format.as<IZOPLanguage>()) language->put_LanguageCode(code);
    return S_OK;
}

// --- Paths, drives and media ---

PathParts CZOPMediaControl::Split(const std::string& path) const {
    // "/card/DCIM/100ABCDE/ABCD0001.JPG" is cut into directory "/card/DCIM/100ABCDE/", name
    // "ABCD0001" and ext "JPG". The directory ends in a slash and the extension has no dot, so
    // callers that join the parts again must add the dot themselves.
    PathParts p;
    p.path = path;
    const std::filesystem::path fs(path);
    p.directory = fs.parent_path().string();
    if (p.directory.empty() || p.directory.back() != '/') p.directory += '/';
    p.name = fs.stem().string();
    p.ext = fs.extension().string();
    if (!p.ext.empty() && p.ext[0] == '.') p.ext.erase(0, 1);
    if (fs.filename().string().front() == '.' && p.ext.empty()) p.name = fs.filename().string();
    p.driveForm = m_drives->DriveForm(path);
    // A path without a drive form counts as drive C, so the drive tests always have a letter to
    // ask about.
    p.drive = p.driveForm.empty() ? 'C' : p.driveForm[0];
    return p;
}

// Puts the drive number into the error code: 'A' is 1, and both 'D' and 'd' give 4. The cast is
// needed because toupper is undefined for negative char values.
LONG CZOPMediaControl::DriveCode(char drive, DWORD systemError) const {
    const LONG d = std::toupper(static_cast<unsigned char>(drive)) - 'A' + 1;
    switch (systemError) {
        case 21:
            return ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, d);
        case 87:
            return ZOPErrorCode(MEDIA_ERR_DRIVE_INVALID, d);
        case 1005:
            return ZOPErrorCode(MEDIA_ERR_DRIVE_UNRECOGNIZED, d);
        default:
            return ZOPErrorCode(MEDIA_ERR_DRIVE, d);
    }
}

// The test made before a file is touched; on FALSE the reason has been recorded. If the drive is
// blocked and also reports an error, the block is what gets recorded, except with error 21, where
// the drive's own code wins. A blocked drive with error 0 is recorded as blocked.
BOOL CZOPMediaControl::IsExistDrive(const PathParts& parts) {
    const DWORD error = m_drives->DriveError(parts.drive);
    const bool blocked = BlockFlag() == 1;
    if (error == 0 && !blocked) return TRUE;
    if (error != 21 && blocked)
        Record(ZOPErrorCode(MEDIA_ERR_DRIVE_BLOCKED, 2), 1);
    else
        Record(DriveCode(parts.drive, error), 1);
    return FALSE;
}

// Mostly called after something has failed, to learn whether the medium explains it. TRUE means
// the medium gives no reason and nothing was recorded, so the caller records its own error; FALSE
// means the reason is already on record and must not be overwritten. The tests run from the
// general to the particular: drive, block, file. Null parts skip them all, a null file only the
// last.
BOOL CZOPMediaControl::CheckMediaOut(const PathParts* parts, const std::string* file) {
    if (!parts) return TRUE;
    const LONG d = std::toupper(static_cast<unsigned char>(parts->drive)) - 'A' + 1;
    if (m_drives->DriveError(parts->drive) != 0) {
        Record(ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, d), 1);
        return FALSE;
    }
    if (BlockFlag() != 0) {
        Record(ZOPErrorCode(MEDIA_ERR_DRIVE_BLOCKED, 2), 1);
        return FALSE;
    }
    // F_OK asks only whether the file exists, so an unreadable file is not reported as gone.
    if (file && ::access(file->c_str(), F_OK) != 0) {
        Record(ZOPErrorCode(MEDIA_ERR_FILE_GONE, d), 1);
        return FALSE;
    }
    return TRUE;
}

// Answers on two channels. FALSE is a hard failure, already recorded, that ends the search. TRUE
// means the search may go on, and status then says whether this component takes the file (1) or
// not (0). error is written only for a refused plain TIFF, so the caller must set it to 0
// beforehand.
BOOL CZOPMediaControl::IsEnableImage(IZOPImageFormat* component, const PathParts& file,
                                     SHORT& status, LONG& error) {
    status = 0;
    const ULONG type = TypeOf(component);
    // With the setting at 0 the component is not even asked. The refusal is recorded but returned
    // as TRUE, so that a later component in the order can still take the file.
    if (m_supportNormalTiff == 0 && (type == ZOP_FORMAT_TIFF_RGB || type == ZOP_FORMAT_TIFF_YCC)) {
        Record(MEDIA_ERR_NORMAL_TIFF, 1);
        error = MEDIA_ERR_NORMAL_TIFF;
        return TRUE;
    }
    // A limit of 0 switches the check off. A file exactly at the limit passes: with 1000 set, 1000
    // bytes are accepted and 1001 refused.
    if (m_maxFileSize != 0) {
        struct stat st {};
        if (::stat(file.path.c_str(), &st) != 0) {
            if (CheckMediaOut(&file, &file.path)) Record(MEDIA_ERR_FILE_ACCESS, 1);
            return FALSE;
        }
        if (uint64_t(st.st_size) > m_maxFileSize) {
            Record(MEDIA_ERR_FILE_TOO_LARGE, 1);
            return FALSE;
        }
    }
    SHORT accepted = 0;
    qel::Bstr name(file.path);
    const HRESULT hr = component->isEnableImageFile(name.get(), &accepted);
    if (FAILED(hr)) {
        if (CheckMediaOut(&file, &file.path))
            Record(MEDIA_ERR_BROKEN_DATA, 1, ZOP_CATEGORY_MEDIA, LONG(type));
        return FALSE;
    }
    // A success code other than S_OK, such as S_FALSE, counts as not accepted, even if the flag
    // was set to 1.
    status = hr == S_OK && accepted == 1 ? 1 : 0;
    return TRUE;
}

// Builds a list of types to try and returns the first present component that accepts the file. The
// pointer is borrowed from m_components and must not be released. Null always comes with an error
// on record; broke tells whether a component or file check failed outright (true) or no component
// wanted the file (false).
IZOPImageFormat* CZOPMediaControl::Choose(const PathParts& file, Choice choice, bool& broke,
                                          ULONG recordedType) {
    broke = false;
    std::vector<ULONG> order;
    bool normalTiffRefused = false;
    if (choice == Choice::kByExtension) {
        // The extension only decides who is asked first. "BMP" gives the order BMP, EXIF, JFIF,
        // TIFF RGB, TIFF YCC, FPX, so a picture with the wrong extension can still find its
        // component. DCF and CIFF components are not asked in this mode.
        const std::string ext = Upper(file.ext);
        if (ext == "JPG" || ext == "JPEG" || ext == "JPE")
            order = {ZOP_FORMAT_EXIF, ZOP_FORMAT_JFIF};
        else if (ext == "TIF" || ext == "TIFF")
            order = {ZOP_FORMAT_EXIF, ZOP_FORMAT_TIFF_RGB, ZOP_FORMAT_TIFF_YCC};
        else if (ext == "BMP" || ext == "DIB")
            order = {ZOP_FORMAT_BMP};
        else if (ext == "FPX")
            order = {ZOP_FORMAT_FPX};
        // Then every registered type not tried yet, in a fixed order.
        for (ULONG t : {ZOP_FORMAT_EXIF, ZOP_FORMAT_JFIF, ZOP_FORMAT_TIFF_RGB, ZOP_FORMAT_TIFF_YCC,
                        ZOP_FORMAT_BMP, ZOP_FORMAT_FPX})
            if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
    } else {
        // Works on the last three characters of the whole path, not on the extension: "A.JPEG"
        // gives "PEG", which matches nothing and leaves the order empty. Shorter paths are taken
        // whole, as size() - 3 would wrap around.
        const std::string last =
            Upper(file.path.size() >= 3 ? file.path.substr(file.path.size() - 3) : file.path);
        ULONG first = 0;
        if (choice == Choice::kRecorded)
            first = recordedType;
        else if (last == "JPG")
            first = Present(ZOP_FORMAT_EXIF) ? ZOP_FORMAT_EXIF : ZOP_FORMAT_JFIF;
        else if (last == "TIF")
            first = Present(ZOP_FORMAT_EXIF)       ? ZOP_FORMAT_EXIF
                    : Present(ZOP_FORMAT_TIFF_RGB) ? ZOP_FORMAT_TIFF_RGB
                                                   : ZOP_FORMAT_TIFF_YCC;
        else if (last == "BMP")
            first = ZOP_FORMAT_BMP;
        else if (last == "FPX")
            first = ZOP_FORMAT_FPX;
        // A first type of 0 means there is no candidate; the loop below then does nothing and the
        // format is recorded as unsupported.
        if (first) order.push_back(first);
        // A DCF picture is an EXIF, JFIF or TIFF file under a special name, so the plain
        // components for its ending stand behind the DCF one.
        if (first == ZOP_FORMAT_DCF) {
            if (last == "TIF")
                order.insert(order.end(), {ZOP_FORMAT_TIFF_RGB, ZOP_FORMAT_TIFF_YCC});
            if (last == "JPG") order.insert(order.end(), {ZOP_FORMAT_EXIF, ZOP_FORMAT_JFIF});
        } else if (first && first != ZOP_FORMAT_BMP && first != ZOP_FORMAT_FPX &&
                   first != ZOP_FORMAT_CIFF) {
            // Adds the remaining components that could read the same ending. EXIF with "TIF"
            // becomes EXIF, RGB, YCC; a recorded YCC becomes YCC, RGB. BMP, FPX and CIFF have no
            // substitute and stand alone.
            if (last == "JPG" && first != ZOP_FORMAT_JFIF) order.push_back(ZOP_FORMAT_JFIF);
            if (last == "TIF") {
                if (first == ZOP_FORMAT_EXIF)
                    order.insert(order.end(), {ZOP_FORMAT_TIFF_RGB, ZOP_FORMAT_TIFF_YCC});
                else if (first == ZOP_FORMAT_TIFF_RGB)
                    order.push_back(ZOP_FORMAT_TIFF_YCC);
                else if (first == ZOP_FORMAT_TIFF_YCC)
                    order.push_back(ZOP_FORMAT_TIFF_RGB);
            }
        }
    }
    for (ULONG type : order) {
        const Registered* r = Present(type);
        if (!r) continue;
        SHORT status = 0;
        LONG error = 0;
        // Later components are not asked after a hard failure, so the error just recorded stays
        // the one the caller sees.
        if (!IsEnableImage(r->component, file, status, error)) {
            broke = true;
            return nullptr;
        }
        if (error == MEDIA_ERR_NORMAL_TIFF) normalTiffRefused = true;
        if (status == 1) return r->component;
    }
    // Decides whether a more exact error is already on record, which the general "unsupported"
    // must not replace. By extension this looks at the low 16 bits of the stored code, which an
    // earlier call may have left there; ReadImageEx3 therefore clears the record before choosing.
    // The other modes rely on the local flag alone.
    const bool recorded =
        choice == Choice::kByExtension ? (m_ErrorCode & 0xFFFF) != 0 : normalTiffRefused;
    // A recorded component of a type the registry does not file (none of the eight) is tried
    // as it stands.
    if (!recorded) Record(MEDIA_ERR_UNSUPPORTED_FORMAT, 2);
    return nullptr;
}

// The component must already be open, since the sizes come from the picture itself. FALSE means a
// limit was broken; with record false it is reported only through the return value.
bool CZOPMediaControl::SizeLimits(IZOPImageFormat* component, const PathParts& file, LONG& width,
                                  LONG& height, bool record) {
    width = height = 0;
    const bool general = m_minWidth || m_minHeight || m_maxWidth || m_maxHeight;
    // The second pair of limits applies to the extensions TIF and BMP only, in either case; "TIFF"
    // does not count.
    const bool noCmp =
        (m_noCmpMaxWidth || m_noCmpMaxHeight) && (is(file.ext, "TIF") || is(file.ext, "BMP"));
    // Without a limit in force the component is not asked for its size, and width and height stay
    // 0.
    if (!general && !noCmp) return true;
    component->get_ImageWidth(&width);
    component->get_ImageLength(&height);
    // Each bound of 0 sets no limit on its side.
    if (general) {
        // One side below its minimum is enough: with 640 by 480 set, a picture of 640 by 400 is
        // refused. Too small is recorded with detail 1 and too large with the bare code, which
        // lets a caller tell them apart.
        if ((m_minWidth && width < m_minWidth) || (m_minHeight && height < m_minHeight)) {
            if (record) Record(ZOPErrorCode(MEDIA_ERR_IMAGE_SIZE, 1), 1, kCategorySize);
            return false;
        }
        if ((m_maxHeight && height > m_maxHeight) || (m_maxWidth && width > m_maxWidth)) {
            if (record) Record(MEDIA_ERR_IMAGE_SIZE, 1, kCategorySize);
            return false;
        }
    }
    // Comes on top of the general limits, so the stricter of the two decides.
    if (noCmp && ((m_noCmpMaxWidth && width > m_noCmpMaxWidth) ||
                  (m_noCmpMaxHeight && height > m_noCmpMaxHeight))) {
        if (record) Record(MEDIA_ERR_IMAGE_SIZE, 1, kCategorySize);
        return false;
    }
    return true;
}

// Fills the image's source fields after a successful read, while the component is still open.
// byType decides how DCF and CIFF pictures are recognised: by the component's type for reads from
// the list, by the pattern of the path for reads by file name.
void CZOPMediaControl::PutMetadata(IZOPImage* image, IZOPImageFormat* component,
                                   const PathParts& file, bool byType) {
    const ULONG type = TypeOf(component);
    image->put_SourceFileFormat(type);
    std::string date;
    if (type == ZOP_FORMAT_EXIF || type == ZOP_FORMAT_DCF) {
        LONG y, mo, d, h, mi, s;
        // The six values are set only by a successful call and must not be used otherwise. Other
        // types, and pictures without a date, get an empty text, so no date from an earlier
        // picture stays in a reused image object.
        if (SUCCEEDED(component->GetDateTime(&y, &mo, &d, &h, &mi, &s))) {
            char text[64];
            std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", int(y), int(mo),
                          int(d), int(h), int(mi), int(s));
            date = text;
        }
    }
    image->put_SourcrFileDateTime(qel::Bstr(date).get());
    image->put_SourceFileDirectory(qel::Bstr(file.directory).get());
    image->put_SourceFileName(
        qel::Bstr(file.ext.empty() ? file.name : file.name + "." + file.ext).get());
    if (byType ? type == ZOP_FORMAT_DCF : IsDCFFileName(file.driveForm)) {
        // "X:\DCIM\100ABCDE\ABCD0001.JPG" gives "100-0001": the folder number stands at 8 to 10,
        // the file number at 21 to 24.
        const std::string dcf = file.driveForm.substr(8, 3) + "-" + file.driveForm.substr(21, 4);
        image->put_DCFName(qel::Bstr(dcf).get());
        // Replaces the type put above, because a picture with a DCF name may well have been read
        // by the EXIF or JFIF component.
        image->put_SourceFileFormat(ZOP_FORMAT_DCF);
    } else if (byType ? type == ZOP_FORMAT_CIFF : IsCiffFileName(file.driveForm)) {
        image->put_SourceFileFormat(ZOP_FORMAT_CIFF);
    }
    // The extended interface is optional; an image without it simply gets no setup type.
    if (auto ex = qel::ComPtr<IZOPImage>(image).as<IZOPImageEx>())
        ex->put_SetupType(m_cdDcim ? 1 : 0);
}

// The one routine behind all reads; the request holds what differs between them. The steps are:
// check the arguments, choose a component, open, test the size limits, read, perhaps retry with
// JFIF, perhaps convert to 24 bits, put the metadata, close. Every way out after open has been
// tried closes the component.
HRESULT CZOPMediaControl::Read(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID,
                               const ReadRequest& request) {
    if (!filePath) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    if (!pUnknown) {
        // The number of the image parameter differs between the public calls, so the request
        // carries it for the error code.
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, request.imageArgument), 2);
        return E_FAIL;
    }
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    qel::ComPtr<IZOPImage> image;
    if (FAILED(pUnknown->QueryInterface(IID_IZOPImage, image.out())) || !image) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, request.imageArgument), 2);
        return E_FAIL;
    }
    if (request.clearFirst) ClearMediaComError();
    const PathParts file = Split(qel::utf8FromBstr(filePath));
    // A read by list position has tested the current path's drive already.
    if (!request.current && !IsExistDrive(file)) return E_FAIL;
    // The medium to blame when a read fails: the current path's for a read from the list,
    // otherwise that of the file itself.
    const PathParts& medium = request.current ? *request.current : file;
    bool broke = false;
    IZOPImageFormat* component = Choose(file, request.choice, broke, request.recordedType);
    if (!component) return E_FAIL;

    qel::Bstr path(file.path), read("R");
    LONG width = 0, height = 0;
    // A failed open does not return here. It falls through to the end, where the component is
    // closed and the medium checked.
    bool ok = SUCCEEDED(component->open(path.get(), read.get()));
    // SizeLimits has recorded the reason, so this returns before the broken-data record below
    // could replace it.
    if (ok && !SizeLimits(component, file, width, height)) {
        component->close();
        return E_FAIL;
    }
    // Handed out before the picture is read, so the caller has these values even if the read then
    // fails. After a failed open they are 0.
    if (request.mainWidth) *request.mainWidth = width;
    if (request.mainHeight) *request.mainHeight = height;
    if (ok) {
        ok = SUCCEEDED(request.thumbnail ? component->readThumbnail(pUnknown, 0, pProcessID)
                                         : component->readImage(pUnknown, request.width,
                                                                request.height, 0, pProcessID));
        // A JPG that the EXIF component accepted but could not read gets a second try as plain
        // JFIF. The first component is closed before the other one opens the same file.
        if (!ok && request.retryJfif && TypeOf(component) == ZOP_FORMAT_EXIF &&
            is(file.ext, "JPG")) {
            component->close();
            // Without a JFIF component the read simply failed.
            const Registered* jfif = Present(ZOP_FORMAT_JFIF);
            if (jfif) {
                // From here on the JFIF component is the one in charge: the metadata, the close
                // and any error code refer to it.
                component = jfif->component;
                ok = SUCCEEDED(component->open(path.get(), read.get())) &&
                     SUCCEEDED(request.thumbnail
                                   ? component->readThumbnail(pUnknown, 0, pProcessID)
                                   : component->readImage(pUnknown, request.width, request.height,
                                                          0, pProcessID));
            }
        }
    }
    if (ok && request.toDIB24) {
        // Pictures of other depths are converted before the metadata goes on.
        SHORT bits = 0;
        image->get_bitsPerPixel(&bits);
        ok = bits == 24 || SUCCEEDED(image->CvColor24());
    }
    if (ok) {
        PutMetadata(image.get(), component, file, request.current != nullptr);
        // With closeCounts a failed close turns the whole read into a failure and goes on to the
        // record below; without it the result is ignored, since the picture is already in the
        // image.
        const HRESULT closed = component->close();
        if (FAILED(closed) && request.closeCounts) ok = false;
        if (ok) return S_OK;
    } else {
        component->close();
    }
    // If the medium is gone, that has been recorded and stands; only otherwise is the picture
    // called broken, with the component's type as the extra code.
    if (CheckMediaOut(&medium, &file.path))
        Record(MEDIA_ERR_BROKEN_DATA, 1, ZOP_CATEGORY_MEDIA, LONG(TypeOf(component)));
    return E_FAIL;
}

// The most forgiving read: it asks every kind of component listed for this mode, retries with JFIF
// and delivers 24 bits per pixel. A failed close is ignored.
HRESULT CZOPMediaControl::ReadImageEx3(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                                       LONG* pProcessID) {
    ReadRequest r{Choice::kByExtension};
    // Needed for more than tidiness: Choose reads the stored error code in this mode, and an old
    // one would hide that no component took the file.
    r.clearFirst = true;
    r.retryJfif = true;
    r.toDIB24 = true;
    r.width = width, r.height = height;
    return Read(filePath, pUnknown, pProcessID, r);
}

// Stricter than ReadImageEx3: only components that fit the last three characters are asked, the
// depth is left as read, and a failed close fails the call.
HRESULT CZOPMediaControl::ReadImageEx(BSTR filePath, LONG width, LONG height, IUnknown* pUnknown,
                                      LONG* pProcessID) {
    ReadRequest r{Choice::kByLastThree};
    r.closeCounts = true;
    r.width = width, r.height = height;
    return Read(filePath, pUnknown, pProcessID, r);
}

HRESULT CZOPMediaControl::ReadThumbnailImageEx(BSTR filePath, IUnknown* pUnknown,
                                               LONG* pProcessID) {
    ReadRequest r{Choice::kByLastThree};
    r.closeCounts = true;
    r.thumbnail = true;
    // The image is the second parameter here; this number goes into the invalid-argument code.
    r.imageArgument = 2;
    return Read(filePath, pUnknown, pProcessID, r);
}

HRESULT CZOPMediaControl::ReadThumbnailEx(BSTR filePath, IUnknown* pUnknown, LONG* pProcessID,
                                          LONG* lplMainW, LONG* lplMainH) {
    ReadRequest r{Choice::kByLastThree};
    r.closeCounts = true;
    r.thumbnail = true;
    r.imageArgument = 2;
    // Read writes the main picture's size through these pointers, not the thumbnail's; either may
    // be null.
    r.mainWidth = lplMainW, r.mainHeight = lplMainH;
    return Read(filePath, pUnknown, pProcessID, r);
}

// Needs no image object and applies no limits on the picture's dimensions, though Choose still
// applies the limit on the file size. Either out pointer may be null. The component is closed even
// when open failed.
HRESULT CZOPMediaControl::GetImageSize(BSTR filePath, LONG* pImageWidth, LONG* pImageHeight) {
    if (!filePath) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    const PathParts file = Split(qel::utf8FromBstr(filePath));
    if (!IsExistDrive(file)) return E_FAIL;
    bool broke = false;
    IZOPImageFormat* component = Choose(file, Choice::kByLastThree, broke);
    if (!component) return E_FAIL;
    qel::Bstr path(file.path), read("R");
    if (FAILED(component->open(path.get(), read.get()))) {
        component->close();
        if (CheckMediaOut(&file, &file.path)) Record(MEDIA_ERR_BROKEN_DATA, 1);
        return E_FAIL;
    }
    if (pImageWidth) component->get_ImageWidth(pImageWidth);
    if (pImageHeight) component->get_ImageLength(pImageHeight);
    component->close();
    return S_OK;
}

// --- Reads by list position: the list is built by SetCurrentPath / SetCurrentDrive ---

HRESULT CZOPMediaControl::ReadByListPosition(LONG id, IUnknown* pUnknown, LONG* pProcessID,
                                             ReadRequest request) {
    // An empty current path means that no list has been built, so no position can be valid yet.
    if (m_currentPath.empty()) {
        Record(ZOP_ERR_NOT_READY, 1);
        return E_FAIL;
    }
    if (m_cuControl) m_cuControl->PrepareRead();
    const PathParts current = CurrentParts();
    // Tested here for the current path's drive; Read skips its own test when request.current is
    // set.
    if (!IsExistDrive(current)) return E_FAIL;
    if (id < 0 || size_t(id) >= m_imageList.size()) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    qel::ComPtr<IZOPImage> image;
    // Checked before the list entry is looked at, so a bad image object is reported ahead of a bad
    // entry. Read asks for the interface again for its own use.
    if (!pUnknown || FAILED(pUnknown->QueryInterface(IID_IZOPImage, image.out())) || !image) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, request.imageArgument), 2);
        return E_FAIL;
    }
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    // id counts from 0 in the image list, while entry.position counts in m_components; both are
    // checked before use.
    const FileInfo& entry = m_imageList[size_t(id)];
    if (entry.position < 0 || size_t(entry.position) >= m_components.size()) {
        Record(kErrorNoComponentAtPosition, 1);
        return E_FAIL;
    }
    request.choice = Choice::kRecorded;
    request.recordedType = m_components[size_t(entry.position)].type;
    // Points at a local that outlives the call to Read. Setting it also switches Read to the
    // current path's medium and PutMetadata to recognition by component type.
    request.current = &current;
    qel::Bstr path(entry.fullPath);
    return Read(path.get(), pUnknown, pProcessID, request);
}

// The choice given in this and the following calls is set again by ReadByListPosition, which adds
// the recorded type and the current path.
HRESULT CZOPMediaControl::ReadThumbnailImage(LONG id, IUnknown* pUnknown, LONG* pProcessID) {
    ReadRequest r{Choice::kRecorded};
    r.thumbnail = true;
    r.imageArgument = 2;
    return ReadByListPosition(id, pUnknown, pProcessID, r);
}
HRESULT CZOPMediaControl::ReadImage(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                                    LONG* pProcessID) {
    ReadRequest r{Choice::kRecorded};
    r.width = width, r.height = height;
    return ReadByListPosition(id, pUnknown, pProcessID, r);
}
// Differs from ReadImage only in the second try with JFIF when the EXIF component fails on a JPG.
HRESULT CZOPMediaControl::ReadImage2(LONG id, LONG width, LONG height, IUnknown* pUnknown,
                                     LONG* pProcessID) {
    ReadRequest r{Choice::kRecorded};
    r.width = width, r.height = height;
    r.retryJfif = true;
    return ReadByListPosition(id, pUnknown, pProcessID, r);
}
HRESULT CZOPMediaControl::ReadThumbnail(LONG id, IUnknown* pUnknown, LONG* pProcessID,
                                        LONG* lplMainW, LONG* lplMainH) {
    ReadRequest r{Choice::kRecorded};
    r.thumbnail = true;
    r.imageArgument = 2;
    r.mainWidth = lplMainW, r.mainHeight = lplMainH;
    return ReadByListPosition(id, pUnknown, pProcessID, r);
}
// ReadThumbnail with the same second try as ReadImage2.
HRESULT CZOPMediaControl::ReadThumbnail2(LONG id, IUnknown* pUnknown, LONG* pProcessID,
                                         LONG* lplMainW, LONG* lplMainH) {
    ReadRequest r{Choice::kRecorded};
    r.thumbnail = true;
    r.imageArgument = 2;
    r.retryJfif = true;
    r.mainWidth = lplMainW, r.mainHeight = lplMainH;
    return ReadByListPosition(id, pUnknown, pProcessID, r);
}

// --- Writes ---

HRESULT CZOPMediaControl::WriteImage(BSTR filePath, ULONG formatType, IUnknown* pUnknown,
                                     LONG* pProcessID) {
    if (!filePath) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    const PathParts file = Split(qel::utf8FromBstr(filePath));
    if (!IsExistDrive(file)) return E_FAIL;
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    IZOPImageFormat* component = nullptr;
    // Searches the components themselves and not the registry, so a type outside the eight listed
    // ones can be written too. The first match is taken.
    for (const Component& c : m_components)
        if (c.type == formatType) {
            component = c.format.get();
            break;
        }
    if (component) {
        qel::Bstr path(file.path), write("W");
        bool ok = SUCCEEDED(component->open(path.get(), write.get())) &&
                  SUCCEEDED(component->writeImage(pUnknown, 0, pProcessID));
        // Close stands on the left so that it runs even after a failed open or write. Its own
        // failure counts, as data may reach the file only then.
        ok = SUCCEEDED(component->close()) && ok;
        if (ok) return S_OK;
    }
    // Also reached when no component has the type. The medium checked is the current path's, not
    // the target file's; without a current path the check passes and the general error is
    // recorded.
    const PathParts current = Split(m_currentPath);
    if (CheckMediaOut(m_currentPath.empty() ? nullptr : &current, nullptr))
        Record(MEDIA_ERR_BROKEN_DATA, 1, ZOP_CATEGORY_MEDIA, LONG(formatType));
    return E_FAIL;
}

// --- The registry of format components ---

HRESULT CZOPMediaControl::GetNumSupportFormat(SHORT* numSupport, ULONG* pFormatType) {
    if (numSupport) *numSupport = 0;
    if (pFormatType) *pFormatType = 0;
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    ULONG types = 0;
    // The types are combined as bits. Two components of one type count twice in numSupport but add
    // nothing new here.
    for (const Component& c : m_components) types |= c.type;
    if (numSupport) *numSupport = SHORT(m_components.size());
    if (pFormatType) *pFormatType = types;
    // The count has been handed out by now, so a caller may find a number above 0 together with a
    // failure if the components report no type.
    if (types == 0) {
        Record(MEDIA_ERR_UNSUPPORTED_FORMAT, 2);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CZOPMediaControl::GetImageFormatCom(ULONG formatType, IUnknown** ppUnknown) {
    if (!ppUnknown) return E_POINTER;
    *ppUnknown = nullptr;
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    for (const Component& c : m_components)
        if (c.type == formatType)  // with a reference of the caller's own
            return c.format->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnknown));
    Record(MEDIA_ERR_UNSUPPORTED_FORMAT, 2);
    return E_FAIL;
}

// The index is a position in m_components, from 0 up to one less than the count
// GetNumSupportFormat gives.
HRESULT CZOPMediaControl::GetComMenuText(LONG index, BSTR* pMenuText) {
    if (!pMenuText) return E_POINTER;
    if (index < 0 || size_t(index) >= m_components.size()) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    return m_components[size_t(index)].format->get_MenuText(pMenuText);
}

namespace {
// Counts by the same rules as the extension table: "JPG\JPEG" gives 2, and empty tokens are not
// counted. The text is returned uncut, and the caller has to free it.
HRESULT defaultExt(IZOPImageFormat* component, BSTR* pExt, SHORT* numExt) {
    HRESULT hr = component->get_DefaultExt(pExt);
    if (SUCCEEDED(hr) && numExt) *numExt = SHORT(analyzeExt(qel::utf8FromBstr(*pExt)).size());
    return hr;
}
}  // namespace

// A null pExt is answered with E_POINTER and leaves no error record. Otherwise both results are
// cleared first, so they hold nothing stale after a failure.
HRESULT CZOPMediaControl::GetComDefaultExtByIndex(LONG index, BSTR* pExt, SHORT* numExt) {
    if (!pExt) return E_POINTER;
    *pExt = nullptr;
    if (numExt) *numExt = 0;
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    if (index < 0 || size_t(index) >= m_components.size()) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    return defaultExt(m_components[size_t(index)].format.get(), pExt, numExt);
}

// With several components of one type, the text is that of the first in m_components.
HRESULT CZOPMediaControl::GetComDefaultExtByFormatType(ULONG formatType, BSTR* pExt,
                                                       SHORT* numExt) {
    if (!pExt) return E_POINTER;
    *pExt = nullptr;
    if (numExt) *numExt = 0;
    if (!m_list) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    for (const Component& c : m_components)
        if (c.type == formatType) return defaultExt(c.format.get(), pExt, numExt);
    Record(MEDIA_ERR_UNSUPPORTED_FORMAT, 2);
    return E_FAIL;
}

// --- Limits and settings ---

HRESULT CZOPMediaControl::SetMinImageSize(LONG hPix, LONG vPix) {
    // 0 is allowed and means no minimum on that side. If both values are negative the first
    // argument is the one reported, and neither bound changes.
    if (hPix < 0 || vPix < 0) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, hPix < 0 ? 1 : 2), 2);
        return E_FAIL;
    }
    m_minWidth = hPix, m_minHeight = vPix;
    return S_OK;
}
HRESULT CZOPMediaControl::GetMinImageSize(LONG* hPix, LONG* vPix) {
    giveLong(m_minWidth, hPix);
    return giveLong(m_minHeight, vPix);
}
HRESULT CZOPMediaControl::SetMaxImageSize(LONG hPix, LONG vPix) {
    // A bound of 0 is no limit; any other must not lie below the minimum.
    if (hPix != 0 && hPix < m_minWidth) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    if (vPix != 0 && vPix < m_minHeight) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2), 2);
        return E_FAIL;
    }
    m_maxWidth = hPix, m_maxHeight = vPix;
    return S_OK;
}
HRESULT CZOPMediaControl::GetMaxImageSize(LONG* hPix, LONG* vPix) {
    giveLong(m_maxWidth, hPix);
    return giveLong(m_maxHeight, vPix);
}
HRESULT CZOPMediaControl::get_MaxFileSize(ULONG* pVal) {
    if (pVal) *pVal = m_maxFileSize;
    return S_OK;
}
// In bytes; 0 turns the check off. IsEnableImage reads it anew for each component it asks, so a
// change takes effect with the next file.
HRESULT CZOPMediaControl::put_MaxFileSize(ULONG newVal) {
    m_maxFileSize = newVal;
    return S_OK;
}
HRESULT CZOPMediaControl::get_Supoort_NormalTiff(LONG* pVal) {
    return giveLong(m_supportNormalTiff, pVal);
}
// 0 refuses the two TIFF types; any other value lets them through.
HRESULT CZOPMediaControl::put_Supoort_NormalTiff(LONG newVal) {
    m_supportNormalTiff = newVal;
    return S_OK;
}
// Stored without any check against the other limits. SizeLimits applies them to TIF and BMP files
// only, and 0 leaves a side open.
HRESULT CZOPMediaControl::SetMaxImageSize_NoCmpImg(LONG hPix, LONG vPix) {
    m_noCmpMaxWidth = hPix, m_noCmpMaxHeight = vPix;
    return S_OK;
}
HRESULT CZOPMediaControl::GetMaxImageSize_NoCmpImg(LONG* pHPix, LONG* pVPix) {
    giveLong(m_noCmpMaxWidth, pHPix);
    return giveLong(m_noCmpMaxHeight, pVPix);
}
HRESULT CZOPMediaControl::get_SortListFlg(LONG* pVal) {
    return giveLong(m_sortListFlg, pVal);
}
HRESULT CZOPMediaControl::put_SortListFlg(LONG newVal) {
    m_sortListFlg = newVal;
    return S_OK;
}
// As in the other getters of this group, a null pointer is passed over and the result is still
// S_OK.
HRESULT CZOPMediaControl::get_ListSizeLimit(USHORT* pVal) {
    if (pVal) *pVal = m_listSizeLimit;
    return S_OK;
}
HRESULT CZOPMediaControl::put_ListSizeLimit(USHORT newVal) {
    m_listSizeLimit = newVal;
    return S_OK;
}
HRESULT CZOPMediaControl::get_MaxDirectories(USHORT* pVal) {
    if (pVal) *pVal = m_maxDirectories;
    return S_OK;
}
HRESULT CZOPMediaControl::put_MaxDirectories(USHORT newVal) {
    m_maxDirectories = newVal;
    return S_OK;
}
HRESULT CZOPMediaControl::get_CheckDrive(ULONG* pVal) {
    if (pVal) *pVal = m_checkDrive;
    return S_OK;
}
HRESULT CZOPMediaControl::put_CheckDrive(ULONG newVal) {
    m_checkDrive = newVal;
    return S_OK;
}
}  // namespace cardbay
