/*
 * Converts between TIFF or JPEG bytes and tag directories in memory. Reading goes from the header
 * to a directory and its entries, then follows the offsets stored in some entries to further
 * directories, and the link after the first directory to the thumbnail's set. Writing first adds
 * default tags, then measures the directories, stores the resulting offsets as tags and puts the
 * bytes out in that same order. Values are little-endian in memory and are swapped at the stream
 * when the data is big-endian. Because offsets depend on sizes, the tags that hold them must be in
 * place before anything is measured.
 */
#include "qorofile/qoro_tag_io.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "qorofile/qoro_stream.h"

namespace QORO_FILE_NS {

namespace {

// Tags of the directories that the reader follows and the writer fills.
constexpr uint16_t kExifPointer = 34665;
constexpr uint16_t kGpsPointer = 34853;
constexpr uint16_t kInteropPointer = 40965;
constexpr uint16_t kThumbnailOffset = 513;
constexpr uint16_t kThumbnailLength = 514;
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;

uint64_t TypeWidth(uint16_t type) {
    return TagValueSize(type, 1);
}

void Reverse(uint8_t* p, int n) {
    std::reverse(p, p + n);
}

// The flag tells the stream's order, and the swap is its own inverse, so reading and writing share
// it: 0x002A becomes 0x2A00.
uint16_t Swap16(uint16_t v, bool bigEndian) {
    return bigEndian ? uint16_t(v >> 8 | v << 8) : v;
}
uint32_t Swap32(uint32_t v, bool bigEndian) {
    return bigEndian ? __builtin_bswap32(v) : v;
}

uint16_t ReadU16(CQoroIOStream& s, bool bigEndian) {
    uint16_t v;
    s.Read(&v, 2, 1);
    return Swap16(v, bigEndian);
}
uint32_t ReadU32(CQoroIOStream& s, bool bigEndian) {
    uint32_t v;
    s.Read(&v, 4, 1);
    return Swap32(v, bigEndian);
}
void WriteU16(CQoroIOStream& s, uint16_t v, bool bigEndian) {
    v = Swap16(v, bigEndian);
    s.Write(&v, 2, 1);
}
void WriteU32(CQoroIOStream& s, uint32_t v, bool bigEndian) {
    v = Swap32(v, bigEndian);
    s.Write(&v, 4, 1);
}

// The length of the stream, the position kept.
int64_t StreamLength(CQoroIOStream& s) {
    const long here = s.Tell();
    // Origins follow fseek: 0 is the start, 1 the current position, 2 the end.
    s.Seek(0, 2);
    const long end = s.Tell();
    s.Seek(here, 0);
    return end;
}

// The first value of an entry as an offset or length (LONG values above 2^31 included).
bool GetUnsigned(const CQoroTagEntry* entry, uint32_t* value) {
    // The output stays untouched on failure, so callers must test the result. BYTE, ASCII and
    // SHORT entries are accepted as well as LONG.
    int32_t v = 0;
    if (!entry || !entry->GetLong(&v)) return false;
    *value = uint32_t(v);
    return true;
}

// Replaces whatever the tag held, type included. A single LONG fits in the entry, so overwriting
// another LONG of count 1 does not change the directory's size.
void SetLong(CQoroTagDirectory& d, uint16_t tag, uint32_t value) {
    d.SetTag(tag, kQoroLong, 1, &value);
}

bool Present(const CQoroTagDirectory& d, uint16_t tag) {
    return d.Find(tag) != nullptr;
}

}  // namespace

// ---- byte order and typed I/O ----

void SwapShorts(void* array, uint32_t count, bool bigEndian) {
    if (!bigEndian) return;
    for (uint32_t i = 0; i < count; ++i) Reverse(static_cast<uint8_t*>(array) + 2 * size_t(i), 2);
}
void SwapLongs(void* array, uint32_t count, bool bigEndian) {
    if (!bigEndian) return;
    for (uint32_t i = 0; i < count; ++i) Reverse(static_cast<uint8_t*>(array) + 4 * size_t(i), 4);
}
void SwapRationals(void* array, uint32_t count, bool bigEndian) {
    // Numerator and denominator are swapped separately. Reversing all 8 bytes at once would also
    // exchange them, turning 72/1 into 1/72.
    SwapLongs(array, 2 * count, bigEndian);
}
void SwapDoubles(void* array, uint32_t count, bool bigEndian) {
    if (!bigEndian) return;
    for (uint32_t i = 0; i < count; ++i) Reverse(static_cast<uint8_t*>(array) + 8 * size_t(i), 8);
}
void ByteSwap16(uint16_t* value) {
    *value = uint16_t(*value >> 8 | *value << 8);
}

// The byte length is passed as int, so it must stay within that range; ReadEntry sees to this by
// refusing values above 0x7FFFFFFF bytes.
int ReadShorts(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    s.Read(array, int(2 * count), 1);
    SwapShorts(array, count, bigEndian);
    return 0;
}
int ReadLongs(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    s.Read(array, int(4 * count), 1);
    SwapLongs(array, count, bigEndian);
    return 0;
}
int ReadRationals(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    s.Read(array, int(8 * count), 1);
    SwapRationals(array, count, bigEndian);
    return 0;
}
int ReadDoubles(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    s.Read(array, int(8 * count), 1);
    SwapDoubles(array, count, bigEndian);
    return 0;
}

namespace {
template <void (*Swap)(void*, uint32_t, bool)>
int WriteSwapped(CQoroIOStream& s, void* array, uint32_t count, uint32_t width, bool bigEndian) {
    // The caller's array is itself turned to stream order and turned back afterwards, also when
    // the write throws. It must therefore be writable, and nobody may read it during the call.
    Swap(array, count, bigEndian);
    try {
        s.Write(array, int(width * count), 1);
    } catch (...) {
        Swap(array, count, bigEndian);
        throw;
    }
    Swap(array, count, bigEndian);
    return 0;
}
}  // namespace

int WriteShorts(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    return WriteSwapped<SwapShorts>(s, array, count, 2, bigEndian);
}
int WriteLongs(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    return WriteSwapped<SwapLongs>(s, array, count, 4, bigEndian);
}
int WriteRationals(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    return WriteSwapped<SwapRationals>(s, array, count, 8, bigEndian);
}
int WriteDoubles(CQoroIOStream& s, void* array, uint32_t count, bool bigEndian) {
    return WriteSwapped<SwapDoubles>(s, array, count, 8, bigEndian);
}

int ReadBytes(CQoroIOStream& s, void* buffer, uint32_t size) {
    s.Read(buffer, int(size), 1);
    return 0;
}
int WriteBytes(CQoroIOStream& s, const void* buffer, uint32_t size) {
    s.Write(buffer, int(size), 1);
    return 0;
}

// Puts out exactly count bytes and makes the last one zero: the three bytes "ABC" are written as
// 'A', 'B', 0. The byte count must not change because the entry has already announced it.
int WriteAscii(CQoroIOStream& s, const void* text, uint32_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(text);
    if (count > 0 && bytes[count - 1] != 0) {
        if (count > 1) s.Write(bytes, int(count - 1), 1);
        const uint8_t zero = 0;
        s.Write(&zero, 1, 1);
        return 0;
    }
    s.Write(bytes, int(count), 1);
    return 0;
}

int SeekTo(CQoroIOStream& s, long offset, int origin) {
    s.Seek(offset, origin);
    return 0;
}

// ---- entries and directories ----

int ReadEntry(CQoroIOStream& s, CQoroTagEntry& entry, bool bigEndian, uint32_t entryOffset) {
    const int refused = QoroCode(376, 0x4000004);
    s.Seek(long(entryOffset), 0);
    const uint16_t tag = ReadU16(s, bigEndian);
    const uint16_t type = ReadU16(s, bigEndian);
    const uint32_t count = ReadU32(s, bigEndian);
    // Meaningful as an offset only when the value is longer than 4 bytes. Shorter values are read
    // again from entryOffset + 8, since the swapping depends on their type: two SHORTs must not be
    // turned as one 32-bit number.
    const uint32_t field = ReadU32(s, bigEndian);
    const uint64_t size = TagValueSize(type, count);
    // Size 0 means an unknown type or a count of 0. The upper limit keeps the length within the
    // int that the stream calls take.
    if (size < 1 || size > 0x7FFFFFFF) return refused;
    // A value that cannot lie inside the data is refused before anything is reserved for it.
    const uint64_t at = size > 4 ? field : uint64_t(entryOffset) + 8;
    // The sum is made in 64 bits, so an offset close to 0xFFFFFFFF cannot wrap round and appear to
    // lie inside the stream.
    if (size > 4 && at + size > uint64_t(StreamLength(s))) return refused;
    s.Seek(long(at), 0);
    std::unique_ptr<uint8_t[]> values(new uint8_t[size]);
    switch (type) {
        case kQoroShort:
        case kQoroSShort:
            ReadShorts(s, values.get(), count, bigEndian);
            break;
        case kQoroLong:
        case kQoroSLong:
        // A FLOAT is swapped as a 32-bit word, so its bits are never interpreted here.
        case kQoroFloat:
            ReadLongs(s, values.get(), count, bigEndian);
            break;
        case kQoroRational:
        case kQoroSRational:
            ReadRationals(s, values.get(), count, bigEndian);
            break;
        case kQoroDouble:
            ReadDoubles(s, values.get(), count, bigEndian);
            break;
        default:  // BYTE, ASCII, SBYTE, UNDEFINED
            ReadBytes(s, values.get(), uint32_t(size));
            // The last byte is forced to zero so that the text ends within its own block; count
            // still includes that byte. Size is at least 1 at this point.
            if (type == kQoroAscii) values[size - 1] = 0;
            break;
    }
    entry.Adopt(tag, type, count, std::move(values));
    return 0;
}

// Reads the entry count, the entries and the link to the next directory. Entries are added to what
// the directory already holds, and a repeated tag replaces the earlier one.
int ReadIfd(CQoroIOStream& s, CQoroTagDirectory& directory, bool bigEndian, uint32_t offset,
            uint32_t* next) {
    if (next) *next = 0;
#if QORO_SETUP_BUILD
    // This build keeps what it read before the data ran out and reports the stream's code.
    try {
#endif
        s.Seek(long(offset), 0);
        const uint16_t n = ReadU16(s, bigEndian);
        for (uint32_t i = 0; i < n; ++i) {
            auto entry = std::make_unique<CQoroTagEntry>();
            // A refused entry is passed over and the rest are still read. Offsets are worked out
            // afresh because reading a value moves the stream: in a directory at 8, entry 2 starts
            // at 8 + 2 + 24 = 34.
            if (ReadEntry(s, *entry, bigEndian, offset + 2 + 12 * i) != 0) continue;
            directory.Insert(std::move(entry));
        }
        // The link comes straight after the table, and the last value may have left the position
        // elsewhere. With three entries at offset 8 it lies at 46.
        s.Seek(long(offset) + 2 + 12 * long(n), 0);
        const uint32_t following = ReadU32(s, bigEndian);
        if (next) *next = following;
#if QORO_SETUP_BUILD
    } catch (const CQoroFailure& failure) {
        // Entries inserted before the failure stay in the directory, and next stays 0 unless the
        // link was read.
        return FailureCode(failure);
    }
#endif
    return 0;
}

// Writes one entry at entryOffset. A value longer than 4 bytes goes to *valuePosition, which then
// moves past it, so successive calls lay values end to end.
int WriteEntry(CQoroIOStream& s, const CQoroTagEntry& entry, bool bigEndian, uint32_t entryOffset,
               uint32_t* valuePosition) {
    s.Seek(long(entryOffset), 0);
    WriteU16(s, entry.Tag(), bigEndian);
    WriteU16(s, entry.Type(), bigEndian);
    WriteU32(s, entry.Count(), bigEndian);
    const uint64_t size = TagValueSize(entry.Type(), entry.Count());
    // Type and count must describe the block exactly, because size bytes are taken from it below.
    if (size == 0 || size != entry.ValueSize()) return QoroCode(377, 0x4000005);
    if (size > 4) {
        WriteU32(s, *valuePosition, bigEndian);
        s.Seek(long(*valuePosition), 0);
    }
    if (entry.Type() == kQoroAscii) {
        // Text takes its own path so that a final zero is written whatever the block ends with.
        WriteAscii(s, entry.GetData(), uint32_t(size));
    } else if (!bigEndian || TypeWidth(entry.Type()) == 1) {
        // Values are held little-endian: written as they stand.
        WriteBytes(s, entry.GetData(), uint32_t(size));
    } else {
        // The swapping writers turn the array in place, and the entry is const, so they are given
        // a copy.
        std::vector<uint8_t> values(entry.GetData(), entry.GetData() + size);
        switch (entry.Type()) {
            case kQoroShort:
            case kQoroSShort:
                WriteShorts(s, values.data(), entry.Count(), bigEndian);
                break;
            case kQoroRational:
            case kQoroSRational:
                WriteRationals(s, values.data(), entry.Count(), bigEndian);
                break;
            case kQoroDouble:
                WriteDoubles(s, values.data(), entry.Count(), bigEndian);
                break;
            default:  // LONG, SLONG, FLOAT
                WriteLongs(s, values.data(), entry.Count(), bigEndian);
                break;
        }
    }
    const uint8_t zeros[4] = {};
    // Short values stand at the start of the 4-byte field in either byte order: one SHORT is
    // followed by two zero bytes.
    if (size < 4) {
        WriteBytes(s, zeros, uint32_t(4 - size));
    } else if (size > 4) {
        // Keeps the next value on an even offset, in step with GetExtraSize: a value of 5 bytes
        // moves the position by 6.
        if (size & 1) WriteBytes(s, zeros, 1);
        *valuePosition += uint32_t(size + (size & 1));
    }
    return 0;
}

int WriteIfd(CQoroIOStream& s, const CQoroTagDirectory& directory, bool bigEndian, uint32_t offset,
             uint32_t* end, uint32_t next) {
    // Nothing is written and *end is not set, so the caller must already have put a usable
    // position there.
    if (directory.Empty()) return 0;
    const uint32_t n = uint32_t(directory.GetCount());
    s.Seek(long(offset), 0);
    WriteU16(s, uint16_t(n), bigEndian);
    *end = offset + 12 * n + 6;
    // At this point *end is the first byte after the table, where the long values start, and
    // WriteEntry pushes it on. Two entries at offset 8 put the first value at 8 + 24 + 6 = 38.
    // When the loop is over, it marks the end of the directory with its values.
    for (uint32_t i = 0; i < n; ++i) {
        if (WriteEntry(s, *directory.EntryAt(int(i)), bigEndian, offset + 2 + 12 * i, end) != 0)
            return QoroCode(378, 0x4000003);
    }
    // Goes back for the link, which leaves the stream after the table rather than after the
    // values. Whoever writes next must seek first.
    s.Seek(long(offset + 2 + 12 * n), 0);
    WriteU32(s, next, bigEndian);
    return 0;
}

// Prints an entry as one text line, with tag, type group, count and values. An unknown type prints
// nothing, not even the line end.
int DumpEntry(CQoroIOStream& s, const CQoroTagEntry& entry) {
    const int tag = entry.Tag();
    const long count = long(entry.Count());
    const uint8_t* v = entry.GetData();
    // Copies the bytes out rather than casting the pointer, so the block needs no particular
    // alignment.
    auto u32 = [&](uint32_t i) {
        uint32_t x;
        std::memcpy(&x, v + 4 * size_t(i), 4);
        return x;
    };
    const bool isSigned = entry.Type() == kQoroSLong || entry.Type() == kQoroSRational;
    // LONG values as the 32-bit type gives them, passed as long for the %ld conversions.
    auto asLong = [&](uint32_t i) { return isSigned ? long(int32_t(u32(i))) : long(u32(i)); };
    switch (entry.Type()) {
        case kQoroByte:
        case kQoroAscii:
        case kQoroSByte:
        case kQoroUndefined:
            s.Printf("%d(%x):BYTE:%ld:", tag, tag, count);
            for (uint32_t i = 0; i < entry.ValueSize(); ++i) s.Printf("%c", v[i]);
            break;
        case kQoroShort:
        case kQoroSShort:
            s.Printf("%d(%x):SHORT:%ld:", tag, tag, count);
            for (uint32_t i = 0; i < entry.Count(); ++i) {
                uint16_t x;
                std::memcpy(&x, v + 2 * size_t(i), 2);
                s.Printf("%d(%x),", int(x), unsigned(x));
            }
            break;
        case kQoroLong:
        case kQoroSLong:
            s.Printf("%d(%x):LONG:%ld:", tag, tag, count);
            for (uint32_t i = 0; i < entry.Count(); ++i)
                s.Printf("%ld(%lx),", asLong(i), asLong(i));
            break;
        case kQoroRational:
        case kQoroSRational:
            s.Printf("%d(%x):RATIONAL:%ld:", tag, tag, count);
            // Value i occupies words 2i and 2i + 1, numerator first.
            for (uint32_t i = 0; i < entry.Count(); ++i)
                s.Printf("%ld/%ld,", asLong(2 * i), asLong(2 * i + 1));
            break;
        case kQoroFloat:
            s.Printf("%d(%x):FLOAT:%ld:", tag, tag, count);
            for (uint32_t i = 0; i < entry.Count(); ++i) {
                float f;
                std::memcpy(&f, v + 4 * size_t(i), 4);
                s.Printf("%f,", double(f));
            }
            break;
        case kQoroDouble:
            s.Printf("%d(%x):DOUBLE:%ld:", tag, tag, count);
            for (uint32_t i = 0; i < entry.Count(); ++i) {
                double d;
                std::memcpy(&d, v + 8 * size_t(i), 8);
                s.Printf("%f,", d);
            }
            break;
        default:
            return 0;
    }
    s.Printf("\n");
    return 0;
}

// ---- directory sets and TIFF structures ----

namespace {
// Reads the directory unless its offset was read before; false when skipped.
bool ReadOnce(CQoroIOStream& s, CQoroTagDirectory& d, bool bigEndian, uint32_t offset,
              uint32_t* next, std::set<uint32_t>* visited) {
    // The offset is recorded before the read, so a directory that points back to itself or to a
    // parent is not read again. Without a set there is no such check.
    if (visited && !visited->insert(offset).second) return false;
    // The result code is not passed on: a directory cut short in the setup build still counts as
    // read, and the caller goes on with the entries it got.
    ReadIfd(s, d, bigEndian, offset, next);
    return true;
}
}  // namespace

// Reads the main directory and then those that its tags point to. The interoperability pointer is
// looked up in the EXIF directory, not in the main one.
int ReadDirectorySet(CQoroIOStream& s, CQoroDirectorySet& set, bool bigEndian, uint32_t offset,
                     uint32_t* next, std::set<uint32_t>* visited) {
    if (next) *next = 0;
    if (!ReadOnce(s, set.m_main, bigEndian, offset, next, visited)) return 0;
    uint32_t pointer = 0;
    if (set.m_main.Find(kExifPointer)) {
        // A pointer tag without a usable integer ends the set here with 0, keeping what was read
        // so far.
        if (!GetUnsigned(set.m_main.Find(kExifPointer), &pointer)) return 0;
        // Only the main directory's link is wanted, so none is asked for here.
        ReadOnce(s, set.m_exif, bigEndian, pointer, nullptr, visited);
        if (set.m_exif.Find(kInteropPointer)) {
            if (!GetUnsigned(set.m_exif.Find(kInteropPointer), &pointer)) return 0;
            ReadOnce(s, set.m_interop, bigEndian, pointer, nullptr, visited);
        }
    }
    if (set.m_main.Find(kGpsPointer)) {
        if (!GetUnsigned(set.m_main.Find(kGpsPointer), &pointer)) return 0;
        ReadOnce(s, set.m_gps, bigEndian, pointer, nullptr, visited);
    }
    return 0;
}

namespace {
// Reads the byte-order mark: 1 for "MM", 0 for "II", -1 for anything else.
int ReadByteOrder(CQoroIOStream& s) {
    char mark[2];
    s.Read(mark, 2, 1);
    if (mark[0] == 'I' && mark[1] == 'I') return 0;
    if (mark[0] == 'M' && mark[1] == 'M') return 1;
    return -1;
}
}  // namespace

// Offsets in the data count from the start of the stream, so the TIFF header must stand at
// position 0. Once the header is accepted the result is 0, whatever the directories yield.
int ReadTiffStructure(CQoroIOStream& s, CQoroDirectorySet& setA, CQoroDirectorySet& setB) {
    s.Seek(0, 0);
    const int order = ReadByteOrder(s);
    if (order < 0) return QoroCode(332, 0x6000000);
    const bool bigEndian = order == 1;
    // Read in the order just found, so the mark and this number must agree: "II" needs the bytes
    // 2A 00 and "MM" needs 00 2A.
    if (ReadU16(s, bigEndian) != 42) return QoroCode(333, 0x6000001);
    const uint32_t ifd0 = ReadU32(s, bigEndian);
    // Shared by both sets, so a link from the first directory back to itself leaves the second set
    // empty instead of repeating the first.
    std::set<uint32_t> visited;
    uint32_t next = 0;
    ReadDirectorySet(s, setA, bigEndian, ifd0, &next, &visited);
    if (next != 0) {
        // The link after the second directory is read but not followed.
        uint32_t ignored = 0;
        ReadDirectorySet(s, setB, bigEndian, next, &ignored, &visited);
    }
    return 0;
}

// Writes main, EXIF, interoperability and GPS directories one after another. The pointer tags must
// already be present when this is called: replacing one keeps the size, but adding one would
// lengthen the directory by 12 bytes after it was measured. Complete puts them in.
int WriteDirectorySet(CQoroIOStream& s, CQoroDirectorySet& set, bool bigEndian, uint32_t offset,
                      uint32_t* end, uint32_t next) {
    const uint32_t m = set.m_main.GetByteSize();
    const uint32_t e = set.m_exif.GetByteSize();
    const uint32_t i = set.m_interop.GetByteSize();
    const uint32_t g = set.m_gps.GetByteSize();
    if (e != 0) SetLong(set.m_main, kExifPointer, offset + m);
    // GPS comes last, behind the interoperability directory. With offset 8 and sizes m = 100, e =
    // 60, i = 30, EXIF starts at 108, interoperability at 168 and GPS at 198.
    if (g != 0) SetLong(set.m_main, kGpsPointer, offset + m + e + i);
    if (i != 0) SetLong(set.m_exif, kInteropPointer, offset + m + e);
    uint32_t position = offset;
    int r = WriteIfd(s, set.m_main, bigEndian, offset, &position, next);
    // The start is passed by value, so position can serve as both start and end. An empty
    // directory leaves it alone, which matches its size of 0 in the offsets above.
    if (r == 0) r = WriteIfd(s, set.m_exif, bigEndian, position, &position, 0);
    if (r == 0) r = WriteIfd(s, set.m_interop, bigEndian, position, &position, 0);
    if (r == 0) r = WriteIfd(s, set.m_gps, bigEndian, position, &position, 0);
    *end = position;
    return r;
}

// ---- EXIF directory data ----

namespace {

// An uncompressed EXIF TIFF file must carry these in IFD0.
int CheckBaselineTags(const CQoroTagDirectory& ifd0) {
    int32_t v = 0;
    // Leaves the tag's first value in the shared v, so the conditions on v below must come after
    // the call in the same expression.
    auto value = [&](uint16_t tag) {
        const CQoroTagEntry* e = ifd0.Find(tag);
        return e && e->GetLong(&v);
    };
    if (!Present(ifd0, kExifPointer)) return QoroCode(320, 0x5000000);
    if (!value(256)) return QoroCode(322, 0x7000000);
    if (!value(257)) return QoroCode(323, 0x7000001);
    if (!value(258)) return QoroCode(324, 0x7000002);
    // Just 1 and 6 are accepted here; the next check accepts 2 and 6.
    if (!value(259) || (v != 1 && v != 6)) return QoroCode(325, 0x7000003);
    if (!value(262) || (v != 2 && v != 6)) return QoroCode(326, 0x7000004);
    if (!Present(ifd0, 273)) return QoroCode(326, 0x7000005);
    if (!value(277) || v != 3) return QoroCode(329, 0x7000006);
    if (!value(278) || v == 0) return QoroCode(328, 0x7000007);
    return 0;
}

// JPEG markers and segment lengths are big-endian, whatever order the TIFF data inside uses.
uint16_t ReadMarker(CQoroIOStream& s) {
    return ReadU16(s, true);
}

}  // namespace

// The JPEG walk: segments kept by marker (the first of each wins), then the EXIF APP1 payload
// read as a TIFF structure.
int CQoroExifData::ReadJpeg(CQoroIOStream& s) {
    s.Seek(0, 0);
    if (ReadMarker(s) != 0xFFD8) return QoroCode(337, 0x6000007);
    uint16_t marker = ReadMarker(s);
    if (marker < 0xFF00) return QoroCode(338, 0x6000008);
    std::map<uint16_t, std::vector<uint8_t>> segments;
    // The walk ends at the end-of-image marker, or after the start-of-scan segment, since the
    // coded image data behind that is not divided into segments with lengths.
    while (marker != 0xFFD9) {
        const uint16_t length = ReadMarker(s);
        // A length below 2 cannot hold itself: taken as a segment of length 0.
        if (length < 2) return QoroCode(340, 0x6000005);
        // The length counts its own two bytes and smaller values have already returned, so this is
        // never negative: a length of 16 leaves 14.
        const int payload = length - 2;
        if (segments.count(marker)) {
            // A repeated marker is not an error. It is noted in m_warning and its payload skipped
            // so that the next marker is found.
            m_warning = QoroCode(363, 0x5000002);
            if (payload > 0) s.Seek(payload, 1);
        } else {
            std::vector<uint8_t>& kept = segments[marker];
            kept.resize(size_t(payload));
            if (payload > 0) s.Read(kept.data(), payload, 1);
        }
        if (marker == 0xFFDA) break;
        marker = ReadMarker(s);
    }
    // As the first segment of each marker is the one kept, the EXIF data has to be in the first
    // APP1.
    const auto app1 = segments.find(0xFFE1);
    if (app1 == segments.end()) return QoroCode(343, 0x6000007);
    const std::vector<uint8_t>& segment = app1->second;
    static const char kExif[] = "EXIF";
    // Guards the four bytes compared below.
    if (segment.size() < 4) return QoroCode(339, 0x6000009);
    // Clearing bit 0x20 makes the comparison ignore case: 'x' (0x78) becomes 'X' (0x58).
    for (int i = 0; i < 4; ++i)
        if ((segment[size_t(i)] & ~0x20) != kExif[i]) return QoroCode(339, 0x6000009);
    // The TIFF header follows a 6-byte identifier. A segment of 4 or 5 bytes gives size 0, and the
    // min in the call keeps the pointer from going past its end.
    const int tiffSize = segment.size() > 6 ? int(segment.size() - 6) : 0;
    return ReadTiffBlock(segment.data() + std::min<size_t>(6, segment.size()), tiffSize);
}

// Tries TIFF first. Data with a valid TIFF header is judged by its baseline tags alone and is not
// tried as JPEG afterwards.
int CQoroExifData::Parse(CQoroIOStream& s) {
    if (ReadTiffStructure(s, m_setA, m_setB) == 0) return CheckBaselineTags(m_setA.m_main);
    // Works on the same stream because ReadJpeg goes back to the start. Its detailed code gives
    // way to this one, whose second number is what the setup build's Read tests to set m_notExif.
    if (ReadJpeg(s) != 0) return QoroCode(330, 0x2000002);
    if (!Present(m_setA.m_main, kExifPointer)) return QoroCode(321, 0x5000001);
    return 0;
}

// Parses a bare TIFF block through a stream of its own, so that offsets count from the block's
// first byte, and then copies the thumbnail out. The data is not needed after the call.
int CQoroExifData::ReadTiffBlock(const uint8_t* data, int size) {
#if QORO_SETUP_BUILD
    CQoroMemoryStream s;
    // Open takes a non-const pointer; the stream is opened for reading.
    s.Open(const_cast<uint8_t*>(data), size, "rb");
#else
    CQoroMemoryStream s(data, size, "rb");
#endif
    const int r = ReadTiffStructure(s, m_setA, m_setB);
    if (r != 0) return r;
    uint32_t t = 0, l = 0;
    // The thumbnail is taken when both tags give a number and the range lies inside the block,
    // with the sum made in 64 bits. Otherwise it is left out and the block still counts as read.
    if (GetUnsigned(m_setB.m_main.Find(kThumbnailOffset), &t) &&
        GetUnsigned(m_setB.m_main.Find(kThumbnailLength), &l) &&
        uint64_t(t) + l <= uint64_t(size)) {
        std::unique_ptr<uint8_t[]> bytes(l > 0 ? new uint8_t[l] : nullptr);
        s.Seek(long(t), 0);
        s.Read(bytes.get(), int(l), 1);
        m_thumbnail = CQoroByteBuffer(std::move(bytes), l);
    }
    return 0;
}

namespace {

// 19 spaces and a closing zero, which makes up the count of 20 in the tags that use it.
const uint8_t kSpaces20[20] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                               ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
// 720000 / 10000, which is 72.
const uint32_t kResolution72[2] = {0xAFC80, 0x2710};
// Fills a LONG whose real value is known only later. The tag has to exist early so that its 12
// bytes are counted when sizes are measured.
const uint8_t kPlaceholder[4] = {' ', ' ', ' ', ' '};

struct Default {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const void* value;
};

// A tag that is already there keeps its value and type. The default is copied by SetTag, so def
// need not outlive the call.
void AddAbsent(CQoroTagDirectory& d, const Default& def) {
    if (!d.Find(def.tag)) d.SetTag(def.tag, def.type, def.count, def.value);
}

}  // namespace

// Brings the directories into the form that is written: image data tags go, missing defaults come
// in and pointer tags are reserved. It must run before BlockSize and WriteBlock. Running it again
// changes no sizes, as none of the removed tags is added back, so a size asked for earlier still
// holds at export if the tags were not changed between.
void CQoroExifData::Complete() {
    static const uint16_t kImageDataTags0[] = {256, 257, 258, 259, 262, 273, 277,
                                               278, 279, 284, 513, 514, 530};
    static const uint16_t kImageDataTags1[] = {256, 257, 258, 262, 273, 277, 278, 279, 284, 530};
    static const uint16_t kTwo = 2, kOne = 1, kSix = 6;
    static const uint8_t kExifVersion[4] = {'0', '2', '1', '0'};
    static const uint8_t kComponents[4] = {1, 2, 3, 0};
    static const uint8_t kVersion0100[4] = {'0', '1', '0', '0'};
    static const uint8_t kR98[4] = {'R', '9', '8', 0};

    for (uint16_t tag : kImageDataTags0) m_setA.m_main.Remove(tag);
    // This list leaves out 259, 513 and 514, which describe the thumbnail and are filled in below
    // when absent.
    if (HasThumbnail())
        for (uint16_t tag : kImageDataTags1) m_setB.m_main.Remove(tag);

    for (const Default& d :
         {Default{282, kQoroRational, 1, kResolution72},
          Default{283, kQoroRational, 1, kResolution72}, Default{296, kQoroShort, 1, &kTwo},
          Default{531, kQoroShort, 1, &kOne}, Default{kExifPointer, kQoroLong, 1, kPlaceholder}})
        AddAbsent(m_setA.m_main, d);
    for (const Default& d :
         {Default{36864, kQoroUndefined, 4, kExifVersion},
          Default{37121, kQoroUndefined, 4, kComponents},
          Default{40960, kQoroUndefined, 4, kVersion0100}, Default{40961, kQoroShort, 1, &kOne},
          Default{kPixelXDimension, kQoroLong, 1, kPlaceholder},
          Default{kPixelYDimension, kQoroLong, 1, kPlaceholder}})
        AddAbsent(m_setA.m_exif, d);

    // Extra tags in three directories depend on this one having content. An empty directory stays
    // empty, gets no pointer and is not written.
    if (!m_setA.m_interop.Empty()) {
        AddAbsent(m_setA.m_interop, {1, kQoroAscii, 4, kR98});
        AddAbsent(m_setA.m_interop, {2, kQoroUndefined, 4, kVersion0100});
        AddAbsent(m_setA.m_main, {271, kQoroAscii, 20, kSpaces20});
        AddAbsent(m_setA.m_main, {272, kQoroAscii, 20, kSpaces20});
        AddAbsent(m_setA.m_exif, {36867, kQoroUndefined, 20, kSpaces20});
        AddAbsent(m_setA.m_exif, {36868, kQoroUndefined, 20, kSpaces20});
        AddAbsent(m_setA.m_exif, {kInteropPointer, kQoroLong, 1, kPlaceholder});
    }
    // The 0 merely reserves the tag; WriteDirectorySet puts the real offset in.
    if (!m_setA.m_gps.Empty()) SetLong(m_setA.m_main, kGpsPointer, 0);
    if (HasThumbnail()) {
        for (const Default& d :
             {Default{259, kQoroShort, 1, &kSix}, Default{282, kQoroRational, 1, kResolution72},
              Default{283, kQoroRational, 1, kResolution72}, Default{296, kQoroShort, 1, &kTwo},
              Default{kThumbnailOffset, kQoroLong, 1, kPlaceholder},
              Default{kThumbnailLength, kQoroLong, 1, kPlaceholder}})
            AddAbsent(m_setB.m_main, d);
        // IFD1 points to a thumbnail EXIF directory given to it; the pointer is counted in the
        // block's size before the writer fills it, as IFD0's is.
        if (!m_setB.m_exif.Empty())
            AddAbsent(m_setB.m_main, {kExifPointer, kQoroLong, 1, kPlaceholder});
    }
}

// 8 bytes of TIFF header, the first set and, with a thumbnail, the second set and the image. The
// second set is left out without a thumbnail because WriteBlock does not write it then.
uint32_t CQoroExifData::BlockSize() const {
    uint32_t size = 8 + m_setA.GetByteSize();
    if (HasThumbnail()) size += m_thumbnail.Size() + m_setB.GetByteSize();
    return size;
}

// Lays out the header, the first set, the second set and the thumbnail in that order,
// little-endian throughout.
int CQoroExifData::WriteBlock(CQoroIOStream& s) {
    const uint32_t sizeA = m_setA.GetByteSize();
    if (HasThumbnail()) {
        // With a first set of 300 bytes and a second of 100, the second starts at 308 and the
        // image at 408. The second set is measured before this tag is stored, so the result is
        // right only if Complete has already reserved it.
        SetLong(m_setB.m_main, kThumbnailOffset, 8 + sizeA + m_setB.GetByteSize());
        SetLong(m_setB.m_main, kThumbnailLength, m_thumbnail.Size());
    }
    s.Seek(0, 0);
    s.Write("II", 1, 2);
    WriteU16(s, 42, false);
    WriteU32(s, 8, false);
    uint32_t end = 8;
    // The link after the first directory leads to the second set, at the position that end reaches
    // after this call; 0 tells readers that nothing follows.
    if (WriteDirectorySet(s, m_setA, false, 8, &end, HasThumbnail() ? 8 + sizeA : 0) != 0)
        return QoroCode(360, 0x600000d);
    if (HasThumbnail()) {
        if (WriteDirectorySet(s, m_setB, false, end, &end, 0) != 0) return QoroCode(361, 0x600000e);
        // Needed because WriteIfd leaves the stream behind the last directory's table, which may
        // be followed by values.
        s.Seek(long(end), 0);
        s.Write(m_thumbnail.Data(), int(m_thumbnail.Size()), 1);
    }
    return 0;
}

#if QORO_SETUP_BUILD
int CQoroExifData::DumpSet(CQoroIOStream& s, const CQoroDirectorySet& set) const {
    const struct {
        const char* banner;
        const CQoroTagDirectory* directory;
    } parts[] = {
        {"************************** TIFF IFD ***********************\n", &set.m_main},
        {"************************** EXIF IFD ***********************\n", &set.m_exif},
        {"************************** GPS IFD ***********************\n", &set.m_gps},
        {"************************** DCF IFD ***********************\n", &set.m_interop},
    };
    // Holds the first failure. Once it is set no more entries are printed, although the remaining
    // banners are still tried.
    int result = 0;
    for (const auto& part : parts) {
        try {
            s.Printf("%s", part.banner);
            for (int i = 0; result == 0 && i < part.directory->GetCount(); ++i)
                DumpEntry(s, *part.directory->EntryAt(i));
        } catch (const CQoroFailure& failure) {
            if (result == 0) result = FailureCode(failure);
        }
    }
    return result;
}

#endif

// ---- the EXIF attribute ----

#if !QORO_SETUP_BUILD

int CQoroExifTag::ReadFile(const char* path) {
    if (!path) QORO_FAIL(307, 0);
    CQoroFileStream file;
    file.Open(path, "rb");
    const int r = m_data->Parse(file);
    file.Close();
    return r;
}

// Mode 0 takes a whole TIFF or JPEG file and checks it as ReadFile does. Mode 1 takes a bare TIFF
// block, skips the baseline check and turns a CQoroException into its code.
int CQoroExifTag::ReadMemory(const void* data, int size, int mode) {
    if (!data) QORO_FAIL(307, 0);
    if (mode == 0) {
        CQoroMemoryStream memory(data, size, "rb");
        return m_data->Parse(memory);
    }
    if (mode == 1) {
        try {
            return m_data->ReadTiffBlock(static_cast<const uint8_t*>(data), size);
        } catch (const CQoroException& e) {
            return e.GetCode();
        }
    }
    QORO_FAIL(398, 0);
}

// Completes the tags as a side effect, since the size is only right for the form that will be
// written. A failure while doing so is reported as 0.
int CQoroExifTag::GetDataSize(int format) {
    if (format != 0) QORO_FAIL(399, 0);
    try {
        m_data->Complete();
        return int(m_data->BlockSize());
    } catch (const CQoroException&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CQoroExifTag::ExportData(void* buffer, int size, int width, int height, int format) {
    if (!buffer) QORO_FAIL(307, 0);
    if (format != 0) QORO_FAIL(399, 0);
    // Repeats the step GetDataSize takes, so a buffer of the size it gave fits.
    m_data->Complete();
    // The dimensions passed in win over those stored. A LONG of count 1 stays inside the entry, so
    // the size just completed does not change.
    SetLong(m_data->m_setA.m_exif, kPixelXDimension, uint32_t(width));
    SetLong(m_data->m_setA.m_exif, kPixelYDimension, uint32_t(height));
    CQoroMemoryStream out(buffer, size, "wb");
    return m_data->WriteBlock(out);
}

#else

template <typename Char>
int CQoroExifTag::Read(const Char* path) {
    int r = 0;
    try {
        if (!path) QORO_FAIL(307, 0x2000000);
        CQoroFileStream file;
        // Chosen at compile time, so the mode string has the same character type as the path.
        if constexpr (sizeof(Char) == 1)
            file.Open(path, "rb");
        else
            file.Open(path, L"rb");
        r = m_data->Parse(file);
        file.Close();
    } catch (const CQoroFailure& failure) {
        r = FailureCode(failure);
    } catch (const std::bad_alloc&) {
        r = 0x2000003;
    }
    // This code means that the data was taken neither as TIFF nor as JPEG with EXIF. GetDataSize
    // then answers with size 0 instead of completing empty directories.
    if (r == 0x2000002)
        m_notExif = 1;
    else if (r != 0)
        m_notExif = 0;
    return r;
}

int CQoroExifTag::ReadFile(const char* path) {
    return Read(path);
}
int CQoroExifTag::ReadFile(const wchar_t* path) {
    return Read(path);
}

int CQoroExifTag::GetDataSize(uint32_t* size) {
    if (!size) return 0x2000000;
    *size = 0;
    // Having no EXIF data is no error: the size stays 0 and so does the result.
    if (m_notExif == 1) return 0;
    try {
        m_data->Complete();
    } catch (const CQoroFailure& failure) {
        return FailureCode(failure);
    } catch (const std::bad_alloc&) {
        return 0x2000003;
    }
    *size = m_data->BlockSize();
    return 0;
}

// Failures come back as codes here, while the other build lets them out as exceptions. The
// dimensions come from the stored tags instead of parameters.
int CQoroExifTag::ExportData(void* buffer, uint32_t size) {
    if (!buffer) return 0x2000000;
    if (size == 0) return 0;
    // Bytes behind the written block read as zero when the buffer is larger than needed.
    std::memset(buffer, 0, size);
    int32_t width = 0, height = 0;
    // Looked up before Complete, which would add placeholders for absent dimensions and so hide
    // that they were missing.
    const CQoroTagEntry* x = m_data->m_setA.m_exif.Find(kPixelXDimension);
    const CQoroTagEntry* y = m_data->m_setA.m_exif.Find(kPixelYDimension);
    if (!x || !y || !x->GetLong(&width) || !y->GetLong(&height)) return 0x2000004;
    try {
        CQoroMemoryStream out;
        // The stream takes its size as int, so a larger buffer is used up to 0x7FFFFFFF bytes.
        out.Open(buffer, int(std::min<uint32_t>(size, 0x7FFFFFFF)), "wb");
        try {
            m_data->Complete();
        } catch (const CQoroFailure&) {
            return 0x2000003;
        }
        if (m_data->m_setA.m_main.Empty() || m_data->m_setA.m_exif.Empty()) return 0x2000005;
        try {
            // Stores the dimensions again as LONG, so a width held as SHORT changes its type but
            // not its value.
            SetLong(m_data->m_setA.m_exif, kPixelXDimension, uint32_t(width));
            SetLong(m_data->m_setA.m_exif, kPixelYDimension, uint32_t(height));
        } catch (const CQoroFailure&) {
            return 0x2000003;
        }
        return m_data->WriteBlock(out);
    } catch (const CQoroFailure& failure) {
        return FailureCode(failure);
    } catch (const std::bad_alloc&) {
        return 0x2000003;
    }
}

#endif

}  // namespace QORO_FILE_NS
