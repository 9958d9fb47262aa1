/*
 * Reads an order file in INI form into members, writes the print result back into its status
 * section, and guards the file with a named lock derived from its path. The lock is separate from
 * reading and writing: neither takes it, so the caller has to hold it around them. The image path
 * named by an order is checked apart from this, against the print folder and a list of further
 * permitted roots.
 */
#include "pressdeck/iif_order.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "pressdeck/file_lock.h"
#include "pressdeck/strings.h"
#include "qel/base/ini.h"
#include "qel/base/strings.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {

// A value longer than the buffer arrives cut to MAX_PATH - 1 characters.
std::string readText(const std::string& path, const char* section, const char* key,
                     const char* fallback) {
    char buf[MAX_PATH] = {};
    GetPrivateProfileStringA(section, key, fallback, buf, sizeof buf, path.c_str());
    return buf;
}

// The fallback applies to a missing key only; a key whose text has no leading number gives 0.
int32_t readNumber(const std::string& path, const char* section, const char* key,
                   const char* fallback) {
    return int32_t(std::strtol(readText(path, section, key, fallback).c_str(), nullptr, 10));
}

// Compares whole path pieces, not text prefixes, so /data/print2 is not inside /data/print.
bool inside(const fs::path& child, const fs::path& root) {
    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (c == child.end() || *c != *r) return false;
    }
    return true;
}

}  // namespace

void IifOrderFile::ClearIifData() {
    SCSI_ID = 0xFFFF;
    PrintNum = 0;
    ImageFilePath.clear();
    PaperSize.clear();
    PrintedNum = 0;
    ErrorString.clear();
}

BOOL IifOrderFile::ReadIifFile(const std::string& path) {
    ClearIifData();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return FALSE;
    // A missing SCSI-ID reads as -1, which the cast turns into 0xFFFF, the same value ClearIifData
    // sets.
    SCSI_ID = uint16_t(readNumber(path, "PrinterNo", "SCSI-ID", "-1"));
    PrintNum = readNumber(path, "PrintInfo", "PrintNum", "-1");
    ImageFilePath = readText(path, "PrintInfo", "ImageFilePath", "");
    PaperSize = readText(path, "PrintInfo", "PaperSize", "");
    PrintedNum = readNumber(path, "PrinterStatus", "PrintedNum", "0");
    ErrorString = readText(path, "PrinterStatus", "ErrorString", "0");
    ErrorCode = uint16_t(readNumber(path, "PrinterStatus", "ErrorCode", "0"));
    return TRUE;
}

bool IifOrderFile::WriteIifResult(const std::string& path, int printed, const std::string& state,
                                  int errorCode) {
    // The spooling state, as an identifier or as its display text in any case, is stored as the
    // printing text; other states are stored unchanged.
    const std::string text =
        IsJobState(state, ids::kSpooling) || qel::equalsNoCase(state, LoadResString(ids::kSpooling))
            ? LoadResString(ids::kPrinting)
            : state;
    bool ok = WritePrivateProfileStringA("PrinterStatus", "PrintedNum",
                                         std::to_string(printed).c_str(), path.c_str()) != FALSE;
    // The call stands before "&& ok" so that this key is still written after an earlier one
    // failed; the result is true only if all three succeed.
    ok = WritePrivateProfileStringA("PrinterStatus", "ErrorString", text.c_str(), path.c_str()) &&
         ok;
    ok = WritePrivateProfileStringA("PrinterStatus", "ErrorCode", std::to_string(errorCode).c_str(),
                                    path.c_str()) &&
         ok;
    return ok;
}

BOOL IifOrderFile::LockIifFile(const std::string& orderFilePath) {
    // One object holds one lock at a time, so the previous file's lock is given up before the name
    // changes.
    m_lock.Unlock();
    m_lockName = FileLockName(orderFilePath);
    return m_lock.Lock(m_lockName);
}

void IifOrderFile::UnlockIifFile() {
    m_lock.Unlock();
}

bool ResolveIifImagePath(const std::string& printFolder, const std::string& imageFilePath,
                         const std::vector<std::string>& extraRoots, std::string* resolved) {
    std::string native = std::string(qel::trimmed(imageFilePath));
    for (char& c : native)
        if (c == '\\') c = '/';
    if (native.empty() || printFolder.empty()) return false;
    fs::path p(native);
    // Refused before any resolving, even where the path would end up inside the folder again.
    for (const fs::path& piece : p)
        if (piece == "..") return false;
    if (p.is_relative()) p = fs::path(printFolder) / p;
    std::error_code ec;
    // Resolves symbolic links, so a link inside the print folder is judged by its target. The file
    // itself need not exist yet.
    const fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return false;
    std::vector<std::string> roots{printFolder};
    roots.insert(roots.end(), extraRoots.begin(), extraRoots.end());
    for (const std::string& root : roots) {
        const fs::path realRoot = fs::weakly_canonical(root, ec);
        if (ec || realRoot.empty()) continue;
        // With the root /p/in, the entry a\b.jpg becomes /p/in/a/b.jpg and passes; the root itself
        // does not, as it cannot be a picture.
        if (inside(real, realRoot) && real != realRoot) {
            if (resolved) *resolved = real.string();
            return true;
        }
    }
    return false;
}

}  // namespace pressdeck
