/*
 * Decides from the text of a path alone whether it follows a camera naming rule or is a special
 * folder or thumbnail; the disk is never touched. The DCF and CIFF tests first check the common
 * fixed layout and then read characters at fixed positions, which is valid only after that length
 * check. The helpers do no bounds checks of their own.
 */
#include "FileNames.h"

#include <cctype>
#include <cstring>

namespace cardbay {

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool inTable(char c) {
    return alnum(c) || c == '_';
}
// With ignoreCase only the path is raised to upper case, so text must be given in capitals.
bool same(const std::string& path, size_t at, const char* text, bool ignoreCase) {
    for (size_t i = 0; text[i]; ++i) {
        const char a = path[at + i], b = text[i];
        if (ignoreCase ? std::toupper(static_cast<unsigned char>(a)) != b : a != b) return false;
    }
    return true;
}
// Digits at [at, at + n): their value, or -1.
long number(const std::string& path, size_t at, size_t n) {
    long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!digit(path[at + i])) return -1;
        v = v * 10 + (path[at + i] - '0');
    }
    return v;
}
// Five digits, or an underscore and four digits.
long cameraNumber(const std::string& path, size_t at) {
    // Both forms fill five characters: "00012" and "_0012" each give 12.
    return path[at] == '_' ? number(path, at + 1, 4) : number(path, at, 5);
}
// The layout both rules share: drive, separators at 2 and 16, the dot at 25.
bool shaped(const std::string& path) {
    return path.size() == 29 && path[1] == ':' && path[2] == '\\' && path[16] == '\\' &&
           path[25] == '.' && path.find('\\', 17) == std::string::npos;
}
}  // namespace

bool IsDCFFileName(const std::string& path) {
    if (!shaped(path) || !same(path, 3, "DCIM", true)) return false;
    // The folder number runs from 100 to 999, as its first digit may not be 0.
    if (!digit(path[8]) || path[8] == '0' || number(path, 8, 3) < 0) return false;
    for (size_t i = 11; i <= 15; ++i)
        if (!inTable(path[i])) return false;
    for (size_t i = 17; i <= 20; ++i)
        if (!inTable(path[i])) return false;
    // Rejects both non-digits (-1) and the number 0000.
    if (number(path, 21, 4) <= 0) return false;
    return same(path, 26, "JPG", true) || same(path, 26, "TIF", true);
}

bool IsCiffFileName(const std::string& path) {
    if (!shaped(path) || !same(path, 3, "DC97", false) || !same(path, 8, "CTG", false))
        return false;
    const long folder = cameraNumber(path, 11);
    if (folder < 0 || folder > 99899) return false;
    for (size_t i = 17; i <= 19; ++i)
        if (!alnum(path[i])) return false;
    const long file = cameraNumber(path, 20);
    // Each folder number owns fifty file numbers, starting again every 2000 folders. Folder 3 and
    // folder 2003 both allow 151 to 200, so C:\DC97\CTG00003\IMG00151.JPG passes.
    const long f = folder % 2000;
    if (file < 50 * f + 1 || file > 50 * f + 50) return false;
    return same(path, 26, "JPG", true);
}

bool IsExifFileName(const std::string& path) {
    // X: \ folder(8) \ name . ext
    if (path.size() < 2 || path[1] != ':') return false;
    const size_t slash = path.find_last_of('\\');
    // A last separator at 11 leaves exactly eight characters for the folder, and the letter test
    // below rules out further separators among them.
    if (slash == std::string::npos || slash != 11 || path[2] != '\\') return false;
    if (!same(path, 3, "IM", true)) return false;
    for (size_t i = 3; i < 11; ++i)
        if (!alnum(path[i])) return false;
    const std::string file = path.substr(12);
    const size_t dot = file.find_last_of('.');
    // The name has at most eight characters; a second dot fails the letter test that follows.
    if (dot == std::string::npos || dot > 8) return false;
    for (size_t i = 0; i < dot; ++i)
        if (!alnum(file[i])) return false;
    const std::string ext = file.substr(dot + 1);
    // The length is tested first because same reads three characters.
    return ext.size() == 3 && (same(ext, 0, "JPG", true) || same(ext, 0, "TIF", true));
}

bool IsCiffThumbnailFileName(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the first three characters of the file name count, whatever its extension.
    return file.size() >= 3 && same(file, 0, "THM", true);
}

bool IsRootTrashDir(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    // Only the last component is compared, in any case; a bare name works too.
    const std::string name = Upper(slash == std::string::npos ? path : path.substr(slash + 1));
    return name == "TRASH" || name == "RECYCLED";
}

bool IsCameraPreviewDir(const std::string& path) {
    // The length fits a form such as E:\DCIM\100ABCDE\PREVIEW, without a trailing separator, and
    // makes the fixed positions below readable.
    if (path.size() != 24 || !same(path, 3, "DCIM", true)) return false;
    if (!digit(path[8]) || path[8] == '0' || number(path, 8, 3) < 0) return false;
    for (size_t i = 11; i <= 15; ++i)
        if (!inTable(path[i])) return false;
    return same(path, 17, "PREVIEW", true);
}

}  // namespace cardbay
