// Table files: the printer's "3D" text table reduced to the 32-point grid, the library's "1D"
// text table, and the binary 3D table of the system folder.
#include "lut_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "presetta/presetta.h"
#include "qel/base/files.h"
#include "qel/base/find.h"
#include "qel/base/station_root.h"
#include "state.h"

namespace fs = std::filesystem;

namespace presetta {

namespace {

// The file's text with a NUL after it, as the record helpers read fields up to a NUL.
std::optional<std::vector<char>> readTableText(const fs::path& path) {
    std::optional<std::vector<char>> data = qel::readWholeFile<char>(path);
    // An empty file still yields one NUL, so a reader can take size() - 1 without going below
    // zero.
    if (data) data->push_back('\0');
    return data;
}

// The text of a file, walked line by line.
class RecordReader {
  public:
    // The added NUL is left out of the count. The reader keeps a pointer into data, so the vector
    // must outlive it and must not grow meanwhile.
    explicit RecordReader(std::vector<char>& data)
        : m_cursor(data.data()), m_remaining(static_cast<unsigned long>(data.size() - 1)) {}
    // The next line, or null when none remains or it does not fit.
    char* next() {
        // A line holding nothing but LF has length 0 and so ends the reading like the end of the
        // text, while an empty CR LF line comes back with length 2.
        const unsigned long n = NextRecord(&m_cursor, &m_remaining, m_line, sizeof m_line);
        return n == 0 || n == kRecordTooLong ? nullptr : m_line;
    }

  private:
    char* m_cursor;
    unsigned long m_remaining;
    char m_line[kRecordBufferSize];
};

bool startsWith(const char* line, const char* tag) {
    return line && std::strncmp(line, tag, 2) == 0;
}

// Whether the file is the one last parsed, unchanged; fills the stamp for a new parse.
bool sameAsParsed(const fs::path& path, Parsed3dFile* stamp) {
    // The stamp's table stays empty here; the caller fills it if it parses. A file whose time or
    // size cannot be read counts as changed, and an empty last table means that no parse has
    // succeeded yet.
    std::error_code ec;
    stamp->path = path;
    stamp->time = fs::last_write_time(path, ec);
    if (ec) return false;
    stamp->size = fs::file_size(path, ec);
    if (ec) return false;
    const Parsed3dFile& last = LastParsed3dFile();
    return !last.table.empty() && last.path == path && last.time == stamp->time &&
           last.size == stamp->size;
}

std::optional<fs::path> default3dFile() {
    for (const qel::FileEntry& e : qel::listFiles(DataFolder(), "VX3D*.DAT"))
        if (!e.isDirectory()) return DataFolder() / e.name;
    return std::nullopt;
}

// Parses a whole "3D" file into a zeroed block: the 32-point layout drops the file's grid
// point 1 (input 7) on every axis, the 33-point layout keeps all.
bool parse3d(std::vector<char>& data, bool keepAllPoints, std::vector<uint8_t>* table) {
    // The tag line is followed by 33 x 33 x 33 = 35,937 lines, blue running fastest. At 3 bytes
    // each, keeping all of them fills kLutBlockSize (107,811) exactly; dropping one point per axis
    // leaves 32 x 32 x 32 x 3 = 98,304 bytes, with zeros after them.
    RecordReader reader(data);
    if (!startsWith(reader.next(), "3D")) return false;
    table->assign(kLutBlockSize, 0);
    uint8_t* out = table->data();
    for (int r = 0; r <= 32; ++r)
        for (int g = 0; g <= 32; ++g)
            for (int b = 0; b <= 32; ++b) {
                // The line is read before the skip below, so that the file stays in step with the
                // three counters. A dropped line must exist, but its fields are not checked.
                char* line = reader.next();
                if (!line) return false;
                if (!keepAllPoints && (r == 1 || g == 1 || b == 1)) continue;
                if (!ParseRecord(line, 6, 4, out)) return false;
                out += 3;
            }
    return true;
}

// Any failure returns before the copy, so the printer table and its status keep their earlier
// values.
int load3d(const char* name, bool keepAllPoints) {
    PresettaState& s = State();
    std::optional<fs::path> path = name ? std::optional(DataPath(name)) : default3dFile();
    if (!path || !s.printer_lut) return PRESETTA_NO_3D_TABLE;
    Parsed3dFile stamp;
    // The stamp is taken before the file is read, so a change of time or size during the read
    // shows up at the next load and causes a new parse.
    const bool cached = !keepAllPoints && sameAsParsed(*path, &stamp);
    if (!cached) {
        std::optional<std::vector<char>> data = readTableText(*path);
        if (!data || !parse3d(*data, keepAllPoints, &stamp.table)) return PRESETTA_NO_3D_TABLE;
    }
    Parsed3dFile& last = LastParsed3dFile();
    // Only the 32-point result is remembered; a 33-point table stays in the local stamp. The move
    // must come before the copy below, which reads the 32-point table from last in both the cached
    // and the new case.
    if (!cached && !keepAllPoints) last = std::move(stamp);
    std::memcpy(s.printer_lut.get(), keepAllPoints ? stamp.table.data() : last.table.data(),
                kLutBlockSize);
    s.lut3d_status = PRESETTA_OK;
    return PRESETTA_OK;
}

}  // namespace

// Leading slashes are removed because joining a rooted name would replace the data folder:
// "\sub\a.dat" becomes "sub/a.dat" below it. The name must not be null, which both callers check
// first.
fs::path DataPath(const char* name) {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    while (!n.empty() && n.front() == '/') n.erase(0, 1);
    return DataFolder() / n;
}

unsigned long NextRecord(char** cursor, unsigned long* remaining, char* line, size_t lineSize) {
    if (!cursor || !*cursor || !remaining || !line || lineSize == 0 || *remaining == 0) return 0;
    const char* p = *cursor;
    unsigned long n = 0;
    while (n < *remaining && p[n] != '\n') ++n;
    // The last line may lack its LF; it then ends where the remaining count does.
    if (n < *remaining) ++n;  // the LF belongs to the line
    *cursor += n;
    *remaining -= n;
    // An empty CR LF line (two characters ending in LF) is handed on as it stands.
    if (n == 2 && p[1] == '\n') {
        if (lineSize < 3) {
            line[0] = '\0';
            return kRecordTooLong;
        }
        std::memcpy(line, p, 2);
        line[2] = '\0';
        return 2;
    }
    // All CR and LF characters at the end go, so "ab\r\n" takes 4 characters from the text and
    // returns 2.
    unsigned long len = n;
    while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r')) --len;
    if (len >= lineSize) {
        line[0] = '\0';
        return kRecordTooLong;
    }
    std::memcpy(line, p, len);
    line[len] = '\0';
    return len;
}

// The comma is passed over but not copied. From "12,7" the calls give 2, then 1, then 0, as the
// cursor rests on the NUL; an empty field between two commas also gives 0, but moves the cursor
// on.
unsigned long NextField(char** cursor, char* field, size_t fieldSize) {
    if (!field || fieldSize == 0) return 0;
    field[0] = '\0';
    if (!cursor || !*cursor) return 0;
    const char* p = *cursor;
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    *cursor += comma ? len + 1 : len;
    if (len >= fieldSize) return kRecordTooLong;
    std::memcpy(field, p, len);
    field[len] = '\0';
    return len;
}

// With 6 fields and first 4, "0,0,8,12,34,56" gives 12, 34, 56. Fields beyond the count are
// ignored. Bytes are written as they are met, so a record that fails at field 6 has already
// changed out[0] and out[1]; callers therefore parse into scratch memory.
bool ParseRecord(char* record, int fields, int first, uint8_t out[3]) {
    char* cursor = record;
    char field[kRecordBufferSize];
    for (int i = 1; i <= fields; ++i) {
        const unsigned long n = NextField(&cursor, field, sizeof field);
        if (n == 0 || n == kRecordTooLong) return false;
        if (i >= first && i < first + 3) {
            // Text without digits reads as 0 and does not fail the record; 256 is stored as 0 and
            // -1 as 255.
            const long v = std::strtol(field, nullptr, 10);
            out[i - first] = static_cast<uint8_t>(static_cast<unsigned long>(v) & 0xFF);
        }
    }
    return true;
}

int Load3dTable(const char* name) {
    return load3d(name, false);
}

int Load3dTableOld(const char* name) {
    return load3d(name, true);
}

// Unlike the 3D loaders, this one has no default file for a null name.
int Load1dTable(const char* name) {
    PresettaState& s = State();
    if (!name || !s.lut1d) return PRESETTA_NO_1D_TABLE;
    std::optional<std::vector<char>> data = readTableText(DataPath(name));
    if (!data) return PRESETTA_NO_1D_TABLE;
    RecordReader reader(*data);
    if (!startsWith(reader.next(), "1D")) return PRESETTA_NO_1D_TABLE;
    // Line i after the tag fills entry i, whatever its first field says. The local table keeps the
    // one in use whole if a later line fails.
    uint8_t table[kLut1dSize] = {};
    for (int i = 0; i < 256; ++i) {
        char* line = reader.next();
        if (!line || !ParseRecord(line, 4, 2, table + 3 * i)) return PRESETTA_NO_1D_TABLE;
    }
    std::memcpy(s.lut1d.get(), table, kLut1dSize);
    s.lut1d_status = PRESETTA_OK;
    return PRESETTA_OK;
}

int LoadBinary3dTable(const char* name) {
    if (!name) return PRESETTA_3DP_FILE_ERROR;
    const fs::path path = qel::systemDir() / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return PRESETTA_3DP_FILE_ERROR;
    const std::optional<uint64_t> size = qel::fileSize(path);
    uint8_t word[4];
    if (!size || !in.seekg(16) || !in.read(reinterpret_cast<char*>(word), 4))
        return PRESETTA_3DP_FILE_ERROR;
    // The little-endian word at offset 16 plus 8 gives the start of the table: a word of 100 means
    // byte 108. The sum is made in 64 bits so that a large word cannot wrap round to a small
    // start.
    const uint64_t start = (uint64_t{word[0]} | uint64_t{word[1]} << 8 | uint64_t{word[2]} << 16 |
                            uint64_t{word[3]} << 24) +
                           8;
    // The table data must lie inside the file, and at least one whole 32-point table.
    if (start > *size || *size - start < kLut32Size) return PRESETTA_3DP_FILE_ERROR;
    PresettaState& s = State();
    if (!s.printer_lut) return PRESETTA_NO_MEMORY;
    // Data beyond the block size is not read, and a shorter table leaves zeros behind it.
    const size_t amount = static_cast<size_t>(std::min<uint64_t>(*size - start, kLutBlockSize));
    std::vector<uint8_t> table(kLutBlockSize, 0);
    if (!in.seekg(static_cast<std::streamoff>(start)) ||
        !in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(amount)))
        return PRESETTA_3DP_FILE_ERROR;
    std::memcpy(s.printer_lut.get(), table.data(), kLutBlockSize);
    return PRESETTA_OK;
}

}  // namespace presetta

using namespace presetta;

// The exports that change a table take the lock here, since the loaders expect their caller to
// hold it.
PRESETTA_API int Set3dFile(const char* name) {
    StateLock lock;
    return Load3dTable(name);
}

PRESETTA_API int Set3dFile_old(const char* name) {
    StateLock lock;
    return Load3dTableOld(name);
}

PRESETTA_API int Set1dFile(const char* name) {
    StateLock lock;
    return Load1dTable(name);
}

PRESETTA_API int Load3dpFile(const char* name) {
    StateLock lock;
    return LoadBinary3dTable(name);
}

// No lock is taken, as only the caller's memory is touched. The line buffer must hold
// kRecordBufferSize bytes.
PRESETTA_API unsigned long Get_Next_Record(char** cursor, unsigned long* remaining, char* line) {
    return NextRecord(cursor, remaining, line, kRecordBufferSize);
}

PRESETTA_API unsigned long Classify_String(char** cursor, char* field) {
    // The whole buffer is cleared, not just ended with a NUL, so the caller's field must really be
    // kRecordBufferSize bytes long.
    if (field) std::memset(field, 0, kRecordBufferSize);
    return NextField(cursor, field, kRecordBufferSize);
}

namespace {

// The values are the last three fields: 4 to 6 of six, or 2 to 4 of four. The outputs are set only
// once the whole record has parsed, and a null output is skipped.
int loadRecord(char* record, int fields, int result, unsigned char* r, unsigned char* g,
               unsigned char* b) {
    uint8_t v[3];
    if (!record || !ParseRecord(record, fields, fields - 2, v)) return result;
    if (r) *r = v[0];
    if (g) *g = v[1];
    if (b) *b = v[2];
    return PRESETTA_OK;
}

}  // namespace

PRESETTA_API int Load_3D_LUT(char* record, unsigned char* r, unsigned char* g, unsigned char* b) {
    return loadRecord(record, 6, PRESETTA_NO_3D_TABLE, r, g, b);
}

PRESETTA_API int Load_1D_LUT(char* record, unsigned char* r, unsigned char* g, unsigned char* b) {
    return loadRecord(record, 4, PRESETTA_NO_1D_TABLE, r, g, b);
}
