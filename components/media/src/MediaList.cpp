// The media control's file lists: the walk of a folder (SetCurrentPath) or of a whole drive
// (SetCurrentDrive), the camera file-name rules that sort what it finds, and the methods that
// read the list.
//
// The walk works on absolute paths and never changes the process's current folder, so that
// other threads of the host that use relative paths are not disturbed while a list is built.
// Entries of one folder are taken in byte order of their names, so that the lists do not
// depend on the order in which the file system returns them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "FileNames.h"
#include "MediaControl.h"

namespace cardbay {

namespace {

constexpr ULONG kAttrReadOnly = 0x01;
constexpr ULONG kAttrHidden = 0x02;
constexpr ULONG kAttrDirectory = 0x10;
constexpr ULONG kAttrArchive = 0x20;
constexpr long kMsdosSuperMagic = 0x4d44;
// The longest path the lists take (in its drive form): 260 characters with the terminator.
constexpr size_t kMaxPath = 259;
constexpr LONG kExtendedConversion = 101;

bool sameNoCase(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

// The attributes of a folder entry: those the FAT file system keeps, where it does, else what
// Linux shows (a dot-file is hidden, a file without write permission read-only).
ULONG attributesOf(const std::string& path, const std::string& name, const struct stat& st,
                   bool fat) {
    // On FAT the stored attribute byte is asked for first. When the open or the ioctl fails, known
    // stays false and the file mode decides.
    ULONG attributes = 0;
    bool known = false;
    if (fat) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            __u32 value = 0;
            if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value) == 0)
                attributes = value & 0xFF, known = true;
            ::close(fd);
        }
    }
    if (!known) {
        attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
        if ((st.st_mode & 0222) == 0) attributes |= kAttrReadOnly;
    }
    // These two bits are added in both cases, so a dot-folder on a FAT card is hidden too and
    // CreateFileList does not walk it.
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
    return attributes;
}

// The entry of a folder whose name matches without regard to case, else folder/name.
std::string findNoCase(const std::string& folder, const std::string& name) {
    // A folder that cannot be read gives an empty loop and thus folder/name; whether that exists
    // is left to the caller.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (sameNoCase(e.path().filename().string(), name)) return e.path().string();
    return (std::filesystem::path(folder) / name).string();
}

std::string directoryOf(const std::string& driveForm) {
    // E:\DCIM\100ABCDE\ABCD0001.JPG gives E:\DCIM\100ABCDE. Upper case makes folders that differ
    // only in case count as one in CheckMaxDirectories.
    const size_t slash = driveForm.find_last_of('\\');
    return Upper(slash == std::string::npos ? std::string() : driveForm.substr(0, slash));
}

void sortByPath(CFileInfoArray& list) {
    std::stable_sort(list.begin(), list.end(), [](const FileInfo& a, const FileInfo& b) {
        return a.driveForm < b.driveForm;
    });
}

}  // namespace

LONG CZOPMediaControl::BlockFlag() const {
    LONG block = 0;
    if (m_cuStatus) m_cuStatus->GetBlockFlag(&block);
    return block;
}

PathParts CZOPMediaControl::CurrentParts() const {
    // In drive mode m_currentPath is "X:", which is no Linux path to split, so the parts come from
    // the mount point and the letter; directory, name and ext stay empty.
    if (!m_driveMode) return Split(m_currentPath);
    PathParts p;
    p.path = m_drives->MountPoint(m_currentDrive);
    p.driveForm = m_currentPath;
    p.drive = m_currentDrive;
    return p;
}

void CZOPMediaControl::ClearLists() {
    m_imageList.clear();
    m_dcfList.clear();
    m_exifList.clear();
    m_otherList.clear();
}

void CZOPMediaControl::RecordPathError(char drive, DWORD systemError, bool blocked, LONG lastRow) {
    // The drive number counts from A as 1, so E gives 5.
    const LONG d = std::toupper(static_cast<unsigned char>(drive)) - 'A' + 1;
    LONG code = 0;
    // The order of the tests is the precedence: a drive not ready wins over a blocked one, which
    // wins over the other system errors. An error without its own row, such as 3 for an unknown
    // letter, ends in lastRow.
    if (systemError == 21)
        code = ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, d);
    else if (blocked)
        code = ZOPErrorCode(MEDIA_ERR_DRIVE_BLOCKED, 2);
    else if (systemError == 87)
        code = ZOPErrorCode(MEDIA_ERR_DRIVE_INVALID, d);
    else if (systemError == 1005)
        code = ZOPErrorCode(MEDIA_ERR_DRIVE_UNRECOGNIZED, d);
    else
        code = lastRow == MEDIA_ERR_FILE_ACCESS ? lastRow : ZOPErrorCode(lastRow, d);
    Record(code, 1);
}

bool CZOPMediaControl::IsEnableExtension(const std::string& ext) const {
    const std::string e = Upper(ext);
    // On a picture CD JPG is taken even if no component declared it.
    if (m_cdDcim) return e == "JPG";
    return std::any_of(m_extensions.begin(), m_extensions.end(),
                       [&](const Extension& x) { return x.ext == e; });
}

// False means that a medium test failed and the caller must drop what was collected; a folder that
// is empty or cannot be opened still gives true. The test is repeated after each entry, so a long
// walk ends soon after the card is gone. It reads the current path and drive, which must therefore
// be set before the call.
bool CZOPMediaControl::CreateFileList(const std::string& folder, bool recursive) {
    const PathParts current = CurrentParts();
    auto medium = [&] { return CheckMediaOut(&current, nullptr) == TRUE; };
    if (!medium()) return false;

    struct Entry {
        std::string name, path, driveForm;
        struct stat st;
        ULONG attributes;
    };
    std::vector<Entry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;  // a folder that cannot be entered gives no entries and no error
    struct statfs fs {};
    const bool fat = ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == kMsdosSuperMagic;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry e;
        e.name = name;
        e.path = prefix + name;
        // stat follows links: a link to a folder is walked as a folder, and a dangling link is
        // left out.
        if (::stat(e.path.c_str(), &e.st) != 0) continue;
        e.driveForm = m_drives->DriveForm(e.path);
        // The limit applies to the drive form, not to the Linux path. As each level lengthens the
        // path, it also ends a descent through links that lead back up.
        if (e.driveForm.size() > kMaxPath) continue;
        e.attributes = attributesOf(e.path, name, e.st, fat);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    // Subfolders: hidden ones, trash and camera preview folders are not walked.
    std::vector<const Entry*> folders;
    // folders points into entries, so entries must not grow or be sorted from here on.
    for (const Entry& e : entries) {
        if (S_ISDIR(e.st.st_mode) && !(e.attributes & kAttrHidden) &&
            !IsRootTrashDir(e.driveForm) && !IsCameraPreviewDir(e.driveForm))
            folders.push_back(&e);
        if (!medium()) return false;
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Entry* a, const Entry* b) { return a->driveForm < b->driveForm; });
    if (!medium()) return false;

    // Files, hidden ones included.
    for (const Entry& e : entries) {
        if (!S_ISDIR(e.st.st_mode)) {
            // The last dot counts: A.B.JPG gives JPG. A name without a dot gives an empty
            // extension.
            const size_t dot = e.name.find_last_of('.');
            const std::string ext =
                dot == std::string::npos ? std::string() : e.name.substr(dot + 1);
            if (IsEnableExtension(ext)) {
                FileInfo f;
                f.ext = ext;
                f.fullPath = e.path;
                f.driveForm = e.driveForm;
                f.size = static_cast<ULONG>(e.st.st_size);
                f.attributes = e.attributes;
                // The offset is the one in force at the moment of the write, not now, so a file
                // written in summer shows its summer time in winter too.
                const int64_t ms =
                    int64_t{e.st.st_mtim.tv_sec} * 1000 + e.st.st_mtim.tv_nsec / 1000000;
                f.time = qel::toSystemTime(ms, qel::Clock::utcOffsetSecondsAt(ms));
                Classify(std::move(f), recursive);
            }
        }
        if (!medium()) return false;
    }

    // A folder's own files are classified before those below it, and a false from below goes
    // straight up to the first caller.
    if (recursive)
        for (const Entry* e : folders)
            if (!CreateFileList(e->path, true)) return false;
    return true;
}

// Puts a file into one of the three lists or drops it; the first rule that fits wins, DCF before
// Exif before the extension. The DCF and Exif lists are filled by a drive walk only, so in a
// folder build each file that is kept goes to m_otherList.
void CZOPMediaControl::Classify(FileInfo&& file, bool recursive) {
    auto position = [&](ULONG type) {
        const Registered* r = Present(type);
        return r ? r->position : -1;
    };
    // path refers into file and must not be read once file has been moved into a list.
    const std::string& path = file.driveForm;
    if (recursive && Present(ZOP_FORMAT_DCF) && IsDCFFileName(path)) {
        file.position = position(ZOP_FORMAT_DCF);
        m_dcfList.push_back(std::move(file));
        return;
    }
    if (m_cdDcim) return;  // a picture CD lists its DCF files only
    if (recursive && Present(ZOP_FORMAT_EXIF) && IsExifFileName(path)) {
        file.position = position(ZOP_FORMAT_EXIF);
        m_exifList.push_back(std::move(file));
        return;
    }
    const std::string ext = Upper(file.ext);
    if (ext == "JPG") {
        // plain marks a JPG that still needs the Exif or JFIF component. A CIFF picture stays
        // plain when no CIFF component is registered; a CIFF thumbnail is dropped.
        bool plain = true;
        if (IsCiffFileName(path)) {
            if (IsCiffThumbnailFileName(path)) return;
            if (Present(ZOP_FORMAT_CIFF)) file.position = position(ZOP_FORMAT_CIFF), plain = false;
        } else if (path.size() >= 7 && path.compare(3, 4, "DC97") == 0) {
            return;  // a camera's CIFF folder holds nothing else worth listing
        }
        if (plain) {
            // Exif is preferred to JFIF; with neither registered the JPG is not listed.
            if (Present(ZOP_FORMAT_EXIF))
                file.position = position(ZOP_FORMAT_EXIF);
            else if (Present(ZOP_FORMAT_JFIF))
                file.position = position(ZOP_FORMAT_JFIF);
            else
                return;
        }
    } else if (ext == "TIF") {
        // With none of the three registered this gives -1. The file is listed all the same, and
        // GetImageFileName and GetNumImageEx test for such a position.
        file.position = Present(ZOP_FORMAT_EXIF)       ? position(ZOP_FORMAT_EXIF)
                        : Present(ZOP_FORMAT_TIFF_RGB) ? position(ZOP_FORMAT_TIFF_RGB)
                                                       : position(ZOP_FORMAT_TIFF_YCC);
    } else if (ext == "BMP" && Present(ZOP_FORMAT_BMP)) {
        file.position = position(ZOP_FORMAT_BMP);
    } else if (ext == "FPX" && Present(ZOP_FORMAT_FPX)) {
        file.position = position(ZOP_FORMAT_FPX);
    } else {
        for (size_t i = 0; i < m_extensions.size(); ++i)
            if (m_extensions[i].ext == ext) file.position = LONG(i);
    }
    m_otherList.push_back(std::move(file));
}

// Takes files with clashing numbers out of the DCF list, hands them to the Exif component's
// position and appends them to m_otherList, then orders the rest by file number. The list must
// come in sorted by path, because the last step finds its runs by comparing neighbours.
void CZOPMediaControl::CheckDCFNumber() {
    const Registered* exif = Present(ZOP_FORMAT_EXIF);
    const LONG exifPosition = exif ? exif->position : -1;
    // The offsets fit a drive form such as E:\DCIM\100ABCDE\ABCD0001.JPG: 0 to 15 is the folder, 8
    // to 10 its number 100, the last 12 characters the file name, and 21 to 24 the file number
    // 0001. What Classify lets into m_dcfList must have this shape.
    auto folderKey = [](const FileInfo& e) { return Upper(e.driveForm.substr(0, 16)); };
    auto folderNumber = [](const FileInfo& e) { return e.driveForm.substr(8, 3); };
    auto fileName = [](const FileInfo& e) {
        return Upper(e.driveForm.substr(e.driveForm.size() - 12));
    };
    auto fileNumber = [&](const FileInfo& e) { return fileName(e).substr(4, 4); };
    CFileInfoArray aside;
    // Replaces m_dcfList, so indexes and references into it no longer hold afterwards; the entries
    // kept stay in their order.
    auto setAside = [&](auto belongs) {
        CFileInfoArray kept;
        for (FileInfo& e : m_dcfList) {
            if (belongs(e)) {
                e.position = exifPosition;
                aside.push_back(std::move(e));
            } else {
                kept.push_back(std::move(e));
            }
        }
        m_dcfList = std::move(kept);
    };
    // Folders of one number under different names (100ABCDE and 100FGHIJ): all set aside.
    for (bool found = true; found;) {
        // One clash is handled per round: setAside changes the list, so found ends both inner
        // loops and the search starts anew. Each round removes at least two files, so the rounds
        // come to an end.
        found = false;
        for (size_t i = 0; i < m_dcfList.size() && !found; ++i)
            for (size_t j = i + 1; j < m_dcfList.size() && !found; ++j)
                if (folderNumber(m_dcfList[i]) == folderNumber(m_dcfList[j]) &&
                    folderKey(m_dcfList[i]) != folderKey(m_dcfList[j])) {
                    // Worked out beforehand, because setAside moves entries away while it runs and
                    // the test must not read m_dcfList[i] then.
                    const std::string number = folderNumber(m_dcfList[i]);
                    setAside([&](const FileInfo& e) { return folderNumber(e) == number; });
                    found = true;
                }
    }
    // Files of one number under different names in one folder (ABCD0001 and WXYZ0001).
    for (bool found = true; found;) {
        // The same scheme inside one folder. File 0001 in both 100ABCDE and 101ABCDE is no clash,
        // since the folder keys differ, and names that differ only in case count as equal.
        found = false;
        for (size_t i = 0; i < m_dcfList.size() && !found; ++i)
            for (size_t j = i + 1; j < m_dcfList.size() && !found; ++j)
                if (folderKey(m_dcfList[i]) == folderKey(m_dcfList[j]) &&
                    fileNumber(m_dcfList[i]) == fileNumber(m_dcfList[j]) &&
                    fileName(m_dcfList[i]) != fileName(m_dcfList[j])) {
                    const std::string key = folderKey(m_dcfList[i]);
                    const std::string number = fileNumber(m_dcfList[i]);
                    setAside([&](const FileInfo& e) {
                        return folderKey(e) == key && fileNumber(e) == number;
                    });
                    found = true;
                }
    }
    // Within each run of one folder number, pictures go in the order of their file numbers.
    for (size_t begin = 0; begin < m_dcfList.size();) {
        size_t end = begin + 1;
        while (end < m_dcfList.size() &&
               folderNumber(m_dcfList[end]) == folderNumber(m_dcfList[begin]))
            ++end;
        std::stable_sort(m_dcfList.begin() + ptrdiff_t(begin), m_dcfList.begin() + ptrdiff_t(end),
                         [](const FileInfo& a, const FileInfo& b) {
                             // Compares the digits alone: WXYZ0001 goes before ABCD0002, although
                             // the path order has them the other way round.
                             return a.driveForm.compare(21, 4, b.driveForm, 21, 4) < 0;
                         });
        begin = end;
    }
    // The files set aside are sorted among themselves and follow the other files the walk found.
    sortByPath(aside);
    for (FileInfo& e : aside) m_otherList.push_back(std::move(e));
}

// Joins the lists into m_imageList in the order DCF, Exif, other; an index there is the id the
// list methods take. A limit of 0 joins everything, another value admits files from at most that
// many folders.
void CZOPMediaControl::CheckMaxDirectories() {
    m_imageList.clear();
    if (m_maxDirectories == 0) {
        for (CFileInfoArray* list : {&m_dcfList, &m_exifList, &m_otherList})
            for (FileInfo& e : *list) m_imageList.push_back(std::move(e));
    } else {
        std::vector<std::string> taken;
        auto isTaken = [&](const std::string& folder) {
            return std::find(taken.begin(), taken.end(), folder) != taken.end();
        };
        for (CFileInfoArray* list : {&m_dcfList, &m_exifList}) {
            size_t next = 0;
            // With a limit of 1 and DCF files in 100ABCDE and 101ABCDE, the first folder goes in
            // whole; then taken is full, and the rest of this list and the whole Exif list are
            // dropped. The inner loop takes at least the entry that gave folder, so next moves on
            // in each round.
            while (next < list->size() && taken.size() < m_maxDirectories) {
                const std::string folder = directoryOf((*list)[next].driveForm);
                if (!isTaken(folder)) taken.push_back(folder);
                while (next < list->size() && directoryOf((*list)[next].driveForm) == folder)
                    m_imageList.push_back((*list)[next++]);
            }
        }
        // The loop goes on when taken is full, because a later file may lie in a folder already
        // taken and is then still listed.
        for (FileInfo& e : m_otherList) {
            const std::string folder = directoryOf(e.driveForm);
            if (!isTaken(folder)) {
                if (taken.size() >= m_maxDirectories) continue;
                taken.push_back(folder);
            }
            m_imageList.push_back(std::move(e));
        }
    }
    m_dcfList.clear();
    m_exifList.clear();
    m_otherList.clear();
}

void CZOPMediaControl::CheckListSizeLimit() {
    // The cut is made at the end, so files from the other list are lost before Exif and DCF ones.
    // 0 means no limit.
    if (m_listSizeLimit != 0 && m_imageList.size() > m_listSizeLimit)
        m_imageList.resize(m_listSizeLimit);
}

// --- The list builds ---

HRESULT CZOPMediaControl::SetCurrentPath(BSTR pathName) {
    // The old state goes first, so a call that fails leaves an empty list and no current path.
    m_cdDcim = 0;
    m_currentPath.clear();
    m_driveMode = false;
    ClearLists();
    if (!pathName) {
        Record(ZOP_ERR_THREAD, 2, ZOP_CATEGORY_MEDIA, kExtendedConversion);
        return E_FAIL;
    }
    std::string path = qel::utf8FromBstr(pathName);
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    // A relative path is resolved against the process's current folder, since mount points are
    // matched against full paths.
    if (!path.empty() && path[0] != '/') path = std::filesystem::absolute(path).string();
    const PathParts parts = Split(path);
    const bool blocked = BlockFlag() != 0;
    const DWORD driveError = m_drives->DriveError(parts.drive);
    // For a missing folder on a ready, unblocked drive driveError is 0, so RecordPathError reaches
    // its last row and records MEDIA_ERR_FILE_ACCESS without a drive number.
    if (driveError != 0 || blocked || path.empty() || ::access(path.c_str(), F_OK) != 0) {
        RecordPathError(parts.drive, driveError, blocked, MEDIA_ERR_FILE_ACCESS);
        return E_FAIL;
    }
    // Must be set before the walk: CreateFileList takes the drive for its medium test from it,
    // through CurrentParts.
    m_currentPath = path;
    if (!CreateFileList(path, false)) {
        m_currentPath.clear();
        ClearLists();
        return E_FAIL;
    }
    sortByPath(m_dcfList);
    sortByPath(m_exifList);
    CheckMaxDirectories();
    CheckListSizeLimit();
    // Sorting after the cut changes the order of the listed files, not the choice of them.
    if (m_sortListFlg == 1) sortByPath(m_imageList);
    return S_OK;
}

HRESULT CZOPMediaControl::SetCurrentDrive(BSTR drive) {
    m_cdDcim = 0;
    m_currentPath.clear();
    m_driveMode = false;
    ClearLists();
    const std::string text = drive ? qel::utf8FromBstr(drive) : std::string();
    if (text.empty()) {
        Record(ZOP_ERR_THREAD, 2, ZOP_CATEGORY_MEDIA, kExtendedConversion);
        return E_FAIL;
    }
    // The first character alone counts, so "e", "E:" and "E:\DCIM" name the same drive.
    const char letter = char(std::toupper(static_cast<unsigned char>(text[0])));
    const bool blocked = BlockFlag() != 0;
    const DWORD driveError = m_drives->DriveError(letter);
    if (driveError != 0 || blocked) {
        RecordPathError(letter, driveError, blocked, MEDIA_ERR_DRIVE);
        return E_FAIL;
    }
    const std::string root = m_drives->MountPoint(letter);
    if (m_drives->IsCDROM(letter)) {
        // A picture CD says so in its Image.inf: the tens digit of the value at offset 2.
        const std::string inf = findNoCase(root, "Image.inf");
        if (::access(inf.c_str(), R_OK) == 0 || BlockFlag() != 0) {
            if (FILE* f = std::fopen(inf.c_str(), "rb")) {
                unsigned char head[4] = {};
                if (std::fread(head, 1, 4, f) == 4) {
                    char digits[16];
                    // The low byte comes first: 0x23 0x00 is 35, printed as 0035, and index 2
                    // holds the tens digit 3. The padding to four places is what puts the tens
                    // there.
                    std::snprintf(digits, sizeof digits, "%04d", head[2] | (head[3] << 8));
                    if (digits[2] == '3' || digits[2] == '4') m_cdDcim = 1;
                }
                std::fclose(f);
            }
        }
    }
    // All three are needed before the walk, as CurrentParts builds the medium test from them.
    m_currentPath = std::string(1, letter) + ":";
    m_currentDrive = letter;
    m_driveMode = true;
    // m_cdDcim must be settled by now, as it also narrows IsEnableExtension to JPG and Classify to
    // DCF files. Without a DCIM folder the walk finds nothing, which is no error.
    const std::string start = m_cdDcim ? findNoCase(root, "DCIM") : root;
    if (!CreateFileList(start, true)) {
        m_currentPath.clear();
        m_driveMode = false;
        ClearLists();
        return E_FAIL;
    }
    // The order of these steps matters: CheckDCFNumber needs the sorted and still separate lists,
    // CheckMaxDirectories empties them into m_imageList, and the size limit cuts the joined
    // result.
    sortByPath(m_dcfList);
    sortByPath(m_exifList);
    CheckDCFNumber();
    CheckMaxDirectories();
    CheckListSizeLimit();
    return S_OK;
}

// --- Reading the list ---

HRESULT CZOPMediaControl::GetCurrentPath(BSTR* pPathName, BSTR* pExt) {
    // Without a current path the caller gets a null string and S_OK. Otherwise detach hands the
    // string over, and the caller has to free it.
    if (pExt) *pExt = nullptr;
    if (!pPathName) return E_POINTER;
    *pPathName = m_currentPath.empty() ? nullptr : qel::Bstr(m_currentPath).detach();
    return S_OK;
}

HRESULT CZOPMediaControl::get_NumImage(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SHORT(m_imageList.size());
    return S_OK;
}

HRESULT CZOPMediaControl::GetImageFileName(LONG id, BSTR* pFileName, ULONG* pFormatType) {
    if (!pFileName || !pFormatType) return E_POINTER;
    *pFileName = nullptr;
    *pFormatType = 0;
    if (id < 0 || size_t(id) >= m_imageList.size()) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    const FileInfo& e = m_imageList[size_t(id)];
    // The path below the current path: "DCIM\100ABCDE\ABCD0001.JPG" on a drive, the file's name
    // in a folder.
    const std::string& full = m_driveMode ? e.driveForm : e.fullPath;
    // On a drive "E:" is 2 characters plus 1 for the backslash, so the name starts at 3; the
    // folder "/" needs no extra 1, as it ends in its own slash. back() needs a path that is not
    // empty, which holds because the list has entries only while a path is set.
    const size_t skip = m_currentPath.size() + (m_currentPath.back() == '/' ? 0 : 1);
    *pFileName = qel::Bstr(full.size() > skip ? full.substr(skip) : std::string()).detach();
    // The file name is already handed out here, so it can come back together with E_FAIL.
    if (!m_list || e.position < 0 || size_t(e.position) >= m_components.size()) {
        Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
        return E_FAIL;
    }
    ULONG type = 0;
    m_components[size_t(e.position)].format->getFormatType(&type);
    *pFormatType |= type;
    return S_OK;
}

HRESULT CZOPMediaControl::GetFileInfo(LONG id, void* pTime, ULONG* pFIleSize, ULONG* pFIleAttribute,
                                      BSTR* pFilePath, LONG*, LONG*) {
    if (id < 0 || size_t(id) >= m_imageList.size()) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    const FileInfo& e = m_imageList[size_t(id)];
    // Each output may be null and is then skipped. pTime must point to a SYSTEMTIME; the two
    // reserved outputs are left untouched.
    if (pTime) *static_cast<SYSTEMTIME*>(pTime) = e.time;
    if (pFIleSize) *pFIleSize = e.size;
    if (pFIleAttribute) *pFIleAttribute = e.attributes;
    if (pFilePath) *pFilePath = qel::Bstr(e.fullPath).detach();
    return S_OK;
}

// Counts the listed files that the present components and limits turn down. NumImage is set even
// when the call fails later, numDisable on success only.
HRESULT CZOPMediaControl::GetNumImageEx(SHORT* NumImage, SHORT* numDisable) {
    if (NumImage) *NumImage = SHORT(m_imageList.size());
    if (m_currentPath.empty()) {
        Record(ZOP_ERR_NOT_READY, 1);
        return E_FAIL;
    }
    const PathParts current = CurrentParts();
    if (!IsExistDrive(current)) return E_FAIL;
    // With no size limit set the files need not be opened for this count.
    const bool limited = m_minWidth || m_minHeight || m_maxWidth || m_maxHeight;
    SHORT disabled = 0;
    for (const FileInfo& e : m_imageList) {
        if (!m_list) {
            Record(MEDIA_ERR_NO_COMPONENT_LIST, 1);
            return E_FAIL;
        }
        if (e.position < 0 || size_t(e.position) >= m_components.size()) {
            Record(ZOP_ERR_THREAD, 1);
            return E_FAIL;
        }
        const PathParts file = Split(e.fullPath);
        bool broke = false;
        IZOPImageFormat* component =
            Choose(file, Choice::kRecorded, broke, m_components[size_t(e.position)].type);
        if (broke) {
            // A file that is too large counts as disabled; any other test that broke off ends the
            // whole count.
            if ((m_ErrorCode & 0xFFFF) != MEDIA_ERR_FILE_TOO_LARGE) return E_FAIL;
            ++disabled;
            continue;
        }
        if (!component) {
            ++disabled;
            continue;
        }
        if (!limited) continue;
        qel::Bstr path(file.path), read("R");
        if (FAILED(component->open(path.get(), read.get()))) {
            component->close();
            // CheckMediaOut is asked first, so a card pulled out during the count is not recorded
            // as broken data.
            if (CheckMediaOut(&current, &file.path)) Record(MEDIA_ERR_BROKEN_DATA, 1);
            return E_FAIL;
        }
        LONG w = 0, h = 0;
        // record is false because a picture outside the limits is a number here, not an error.
        if (!SizeLimits(component, file, w, h, false)) ++disabled;
        component->close();
    }
    if (numDisable) *numDisable = disabled;
    return S_OK;
}

// Checks a file by taking it through the choice of a component, the open and the size limits
// without reading the picture. Once open has been called, each way out has to close the component.
HRESULT CZOPMediaControl::IsAccessFile(BSTR filePath, ULONG* formatType) {
    if (formatType) *formatType = 0;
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
    bool broke = false;
    IZOPImageFormat* component = Choose(file, Choice::kByLastThree, broke);
    if (!component) return E_FAIL;
    qel::Bstr path(file.path), read("R");
    if (FAILED(component->open(path.get(), read.get()))) {
        component->close();
        if (CheckMediaOut(&file, &file.path)) Record(MEDIA_ERR_BROKEN_DATA, 1);
        return E_FAIL;
    }
    LONG w = 0, h = 0;
    if (!SizeLimits(component, file, w, h)) {
        component->close();
        return E_FAIL;
    }
    // The type reported can differ from the component's own: a file with a DCF name gives DCF when
    // that type is registered, whichever component Choose took.
    ULONG type = TypeOf(component);
    if (IsDCFFileName(file.driveForm) && Present(ZOP_FORMAT_DCF))
        type = ZOP_FORMAT_DCF;
    else if (IsCiffFileName(file.driveForm) && Present(ZOP_FORMAT_CIFF))
        type = ZOP_FORMAT_CIFF;
    if (formatType) *formatType = type;
    // formatType is already filled in when a failing close turns the result into E_FAIL.
    if (FAILED(component->close())) {
        if (CheckMediaOut(&file, nullptr)) Record(MEDIA_ERR_BROKEN_DATA, 1);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace cardbay
