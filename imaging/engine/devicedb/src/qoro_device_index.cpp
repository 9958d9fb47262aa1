/*
 * Finds device profiles by a seven-part, comma-joined key and reads coded text tables that map
 * entries to section names. The index constructor walks a folder, builds a key from seven text
 * tags of each profile and stores the path under it. On the other side, a record parsed from a
 * descriptor builds a key of the same shape with MakeKey, so the field order and the "None" filler
 * must agree in both places. Loading happens in the constructors; later look-ups are exact and
 * give an empty string on a miss.
 */
#include "devicedb/qoro_device_index.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qel/base/find.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// One read takes at most 255 characters; a longer line arrives in pieces, and each piece is then
// handled as a line of its own.
constexpr int kTableLineBytes = 256;
constexpr size_t kMaxTagText = 255;

// Fills absent fields in index keys and record keys alike, so a profile without a maker still
// matches a key made at level 1.
const char* const kNone = "None";

// The index's seven tags, in key order.
const char kKeyTags[7][5] = {"DEVC", "MAKE", "MODL", "MATR", "DDEP", "HUBC", "HDEP"};

// Line feeds and control characters count as blank too. The cast is needed because isgraph is
// undefined for negative char values.
bool IsBlank(char c) {
    return !std::isgraph(static_cast<unsigned char>(c));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The text after "[" up to the first "]" (or the line's end).
std::string SectionName(const char* line) {
    const char* start = line + 1;
    const char* end = std::strchr(start, ']');
    return end ? std::string(start, end) : std::string(start);
}

// Expects a "[Type]" line, a coded type line, then headings in brackets with coded entries
// beneath. An empty file returns early with both outputs untouched; a malformed one raises the
// table error.
void ReadTable(std::FILE* file, std::map<std::string, std::string>& sections, std::string& type) {
    char buffer[kTableLineBytes];
    const char* line = ReadTableLine(file, buffer, sizeof buffer);
    if (!line) return;
    if (std::strncmp(line, "[Type]", 6) != 0) ThrowQoroError(kQoroErrDeviceTableInvalid);
    line = ReadTableLine(file, buffer, sizeof buffer);
    if (!line) ThrowQoroError(kQoroErrDeviceTableInvalid);
    type = DecodeCharCodes(line);
    if (type.empty()) ThrowQoroError(kQoroErrDeviceTableInvalid);
    std::string section;
    while ((line = ReadTableLine(file, buffer, sizeof buffer)) != nullptr) {
        if (line[0] == '[') {
            section = SectionName(line);
            if (section.empty()) ThrowQoroError(kQoroErrDeviceTableInvalid);
            continue;
        }
        std::string entry = DecodeCharCodes(line);
        if (entry.empty()) ThrowQoroError(kQoroErrDeviceTableInvalid);
        // emplace keeps the first section when an entry is repeated.
        sections.emplace(std::move(entry), section);
    }
}

}  // namespace

// Writes name, length and value triples; the length lets a value hold commas, so "a,b" goes out as
// "3,a,b,".
std::string FormatDeviceDescriptor(const std::string& deviceClass, const std::string& maker,
                                   const std::string& model) {
    auto field = [](const char* name, const std::string& value) {
        return std::string(name) + "," + std::to_string(value.size()) + "," + value + ",";
    };
    return field(kDeviceClass, deviceClass) + field(kDeviceMaker, maker) +
           field(kDeviceModel, model) + "DeviceHandlingMaterial,4,None,DeviceImageDepth,1,8,";
}

// The last three fields start empty rather than "None", which is how IsComplete can tell that they
// have not been supplied.
CQoroDeviceRecord::CQoroDeviceRecord() {
    for (const char* name : {kDeviceClass, kDeviceMaker, kDeviceModel, kDeviceHandlingMaterial})
        m_fields[name] = kNone;
    for (const char* name : {kDeviceImageDepth, kHubClass, kHubImageDepth}) m_fields[name] = "";
}

// Stores fields until two more commas can't be found, keeping what was read so far. Null changes
// nothing, and a repeated name takes the later value.
void CQoroDeviceRecord::Parse(const char* descriptor) {
    if (!descriptor) return;
    const std::string text(descriptor);
    size_t p = 0;
    while (p <= text.size()) {
        const size_t nameEnd = text.find(',', p);
        if (nameEnd == std::string::npos) return;
        const size_t lengthEnd = text.find(',', nameEnd + 1);
        if (lengthEnd == std::string::npos) return;
        const std::string name = text.substr(p, nameEnd - p);
        // Text that is not a number, or a negative length, counts as zero and yields an empty
        // value.
        const int length = std::atoi(text.substr(nameEnd + 1, lengthEnd - nameEnd - 1).c_str());
        const size_t n = length > 0 ? size_t(length) : 0;
        const std::string value = text.substr(lengthEnd + 1, n);
        SetField(name, value);
        // Steps over the value and its comma. In "A,2,xy,B,1,z," the length ends at index 3, so p
        // becomes 3+1+2+1 = 7, the "B".
        p = lengthEnd + 1 + n + 1;
    }
}

void CQoroDeviceRecord::SetField(const std::string& name, const std::string& value) {
    m_fields[name] = value;
}

// An unknown name is inserted with an empty value, which is why this method and its callers are
// not const.
const std::string& CQoroDeviceRecord::GetField(const std::string& name) {
    return m_fields[name];
}

bool CQoroDeviceRecord::IsComplete() {
    return !GetField(kDeviceImageDepth).empty() && !GetField(kHubClass).empty() &&
           !GetField(kHubImageDepth).empty();
}

// Level 2 adds the maker, 3 the model and 4 the material; other levels act as 1. Class C, maker M,
// depth 8, hub H and hub depth 8 at level 2 give "C,M,None,None,8,H,8".
std::string CQoroDeviceRecord::MakeKey(int level) {
    if (level < 2 || level > 4) level = 1;
    std::string key = GetField(kDeviceClass) + ",";
    key += (level >= 2 ? GetField(kDeviceMaker) : std::string(kNone)) + ",";
    key += (level >= 3 ? GetField(kDeviceModel) : std::string(kNone)) + ",";
    key += (level >= 4 ? GetField(kDeviceHandlingMaterial) : std::string(kNone)) + ",";
    key += GetField(kDeviceImageDepth) + "," + GetField(kHubClass) + "," + GetField(kHubImageDepth);
    return key;
}

CQoroDeviceIndex::CQoroDeviceIndex(const char* folder) {
    std::vector<std::string> paths;
    CollectFilesByExtension(paths, folder ? folder : "", "prf");
    for (const std::string& path : paths) {
        CQoroProfile profile;
        try {
            profile.LoadFile(path.c_str());
        } catch (const CQoroException&) {
            // One profile that fails to load ends the whole construction, whatever its own error
            // code was.
            ThrowQoroError(kQoroErrDeviceIndexLoad);
        }
        std::string texts[7];
        for (int i = 0; i < 7; ++i) {
            if (!ReadProfileTagText(profile, kKeyTags[i], &texts[i]) || texts[i].empty())
                texts[i] = kNone;
        }
        // A profile without a device class is left out of the index.
        if (texts[0] == kNone) continue;
        std::string key = texts[0];
        for (int i = 1; i < 7; ++i) key += "," + texts[i];
        if (!m_paths.emplace(std::move(key), path).second)
            ThrowQoroError(kQoroErrDeviceIndexDuplicate);
    }
}

std::string CQoroDeviceIndex::Lookup(const std::string& key) const {
    const auto found = m_paths.find(key);
    return found == m_paths.end() ? std::string() : found->second;
}

// A null path or a file that can't be opened leaves the table empty without an error; bad content
// does throw.
CQoroDeviceTable::CQoroDeviceTable(const char* path) {
    FilePtr file(path ? std::fopen(path, "r") : nullptr);
    if (!file) return;
    try {
        ReadTable(file.get(), m_sections, m_type);
    } catch (const CQoroException& e) {
        file.reset();
        ThrowQoroError(e.GetCode());
    }
}

std::string CQoroDeviceTable::Lookup(const std::string& entry) const {
    const auto found = m_sections.find(entry);
    return found == m_sections.end() ? std::string() : found->second;
}

void CollectFilesByExtension(std::vector<std::string>& paths, const std::string& folder,
                             const char* extension) {
    for (const qel::FileEntry& entry : qel::listFiles(folder, "*.*")) {
        const std::string path = folder + "/" + entry.name;
        if (entry.isDirectory()) {
            // Linked directories are not entered, so a link back to a parent can't make the
            // recursion endless.
            std::error_code error;
            if (!std::filesystem::is_symlink(path, error))
                CollectFilesByExtension(paths, path, extension);
            continue;
        }
        // The text after the last dot must equal the extension, case included: "a.b.prf" matches
        // "prf", "a.PRF" does not.
        const size_t dot = entry.name.rfind('.');
        if (dot != std::string::npos &&
            entry.name.compare(dot + 1, std::string::npos, extension) == 0)
            paths.push_back(path);
    }
}

// The result points into the caller's buffer past the leading blanks, so the next read overwrites
// it. Trailing blanks stay.
char* ReadTableLine(std::FILE* file, char* buffer, int size) {
    while (std::fgets(buffer, size, file)) {
        char* p = buffer;
        while (*p && IsBlank(*p)) ++p;
        if (*p) return p;
    }
    return nullptr;
}

// Every three characters are one decimal code: "065066" gives "AB". A zero code ends the text, and
// a remainder shorter than three, such as the line feed, is dropped.
std::string DecodeCharCodes(const char* line) {
    std::string text;
    if (!line) return text;
    while (*line && IsBlank(*line)) ++line;
    size_t left = std::strlen(line);
    for (; left >= 3; left -= 3, line += 3) {
        const char group[4] = {line[0], line[1], line[2], 0};
        const char c = static_cast<char>(std::atoi(group) & 0xFF);
        if (c == 0) break;
        text += c;
    }
    return text;
}

bool ReadProfileTagText(const CQoroProfile& profile, const char (&tag)[5], std::string* text) {
    uint32_t size = 0;
    const auto* data = static_cast<const char*>(profile.GetTag(QoroTagId(tag), &size));
    if (!data) return false;
    // The tag's size bounds the scan, so its text need not end in a zero byte.
    const size_t length = strnlen(data, size);
    *text = std::string(data, std::min(length, kMaxTagText));
    return true;
}

}  // namespace qoro
