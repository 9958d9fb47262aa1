/*
 * Reads, builds and copies the directories of a TIFF file held in a stream. The storage layer
 * takes the byte order from the header and swaps 16-bit and 32-bit words on the way in and out, so
 * the code above it works in machine order. A subfile keeps one directory in memory: values of up
 * to four bytes sit in the entries, larger ones stay in the stream at an offset. Entries are added
 * before the first write(), which fixes the directory's place; inline values and offsets set after
 * it reach the stream only with another write(). Descriptor lists name the tags to add, fetch or
 * store.
 */
#include "zopfmt/tiff_container.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

static_assert(std::endian::native == std::endian::little, "the machine byte order is II");

namespace zopfmt {
namespace {

// Bytes per value, indexed by the TIFF field type code: type 3 (SHORT) takes 2, type 5 (RATIONAL)
// takes 8. The 0 in the first slot makes type 0 count as no type at all.
constexpr uint32_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

void swap16(uint16_t* values, uint32_t count) {
    // The shifts are done in int, so the cast is what drops the bits above 16: 0x1234 gives
    // 0x123412, cut to 0x3412.
    for (uint32_t i = 0; i < count; ++i) values[i] = uint16_t((values[i] >> 8) | (values[i] << 8));
}

void swap32(uint32_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) values[i] = __builtin_bswap32(values[i]);
}

// Whether an inline value field holds SHORTs or a LONG, which the byte order changes.
bool isShortType(uint16_t type) {
    return type == kTiffShort || type == kTiffSShort;
}
bool isLongType(uint16_t type) {
    return type == kTiffLong || type == kTiffSLong;
}
bool isRationalType(uint16_t type) {
    return type == kTiffRational || type == kTiffSRational;
}

}  // namespace

uint32_t tiffTypeSize(uint16_t type) {
    return type <= 12 ? kTypeSizes[type] : 0;
}

// Returns 0 for an unknown type, for a count of 0 and for a size that does not fit 32 bits.
// Callers that must tell a huge value from an empty one compute the 64-bit product themselves.
uint32_t tiffValueSize(uint16_t type, uint32_t count) {
    const uint64_t size = uint64_t(tiffTypeSize(type)) * count;
    return size > UINT32_MAX ? 0 : uint32_t(size);
}

// ---- TIFF_Storage ----

ZopResult TIFF_Storage::open() {
    if (isOpen()) return kBadState;
    const uint64_t size = m_stream.size();
    // Eight bytes is the header: the order mark, the magic number 42 and the offset of the first
    // directory.
    if (size < 8) return kNotTiff;
    uint16_t order = 0;
    // The order mark is read raw from the stream. Both its bytes are the same letter, so it reads
    // alike in either byte order.
    if (m_stream.movePosition(0) != kOk || m_stream.readByte(2, &order) != kOk) return kNotTiff;
    if (order != kTiffII && order != kTiffMM) return kNotTiff;
    // Must be set before the header is read on, because readShort() and readLong() refuse a
    // storage that is not open and swap by this order. The failure path below sets it back to 0.
    m_fileOrder = order;
    uint16_t magic = 0;
    uint32_t first = 0;
    uint16_t count = 0;
    // The checks run left to right, each relying on the one before. The last one wants the whole
    // first directory present: 2 bytes of count, 12 per entry and 4 for the next offset. With
    // first = 8 and one entry the stream must hold at least 8 + 12 + 6 = 26 bytes.
    if (readShort(1, &magic) != kOk || readLong(1, &first) != kOk || magic != 42 || first < 8 ||
        size < uint64_t(first) + 2 || movePosition(first) != kOk || readShort(1, &count) != kOk ||
        size < uint64_t(first) + 12u * count + 6) {
        m_fileOrder = 0;
        return kNotTiff;
    }
    m_firstIFDOffset = first;
    return kOk;
}

// Writes a fresh 8-byte header in the given order, or in the machine's when byteOrder is 0. The
// first directory offset is written as 0, which open() rejects, so setFirstIFDOffset() has to
// follow before the file can be opened again.
ZopResult TIFF_Storage::createAs(uint16_t byteOrder) {
    if (isOpen()) return kBadState;
    if (byteOrder == 0) byteOrder = machineByteOrder();
    if (byteOrder != kTiffII && byteOrder != kTiffMM) return kBadArgument;
    m_fileOrder = byteOrder;
    m_firstIFDOffset = 0;
    const uint16_t magic = 42;
    const uint32_t first = 0;
    ZopResult rc = m_stream.movePosition(0);
    if (rc == kOk) rc = m_stream.writeByte(2, &byteOrder);
    if (rc == kOk) rc = writeShort(1, &magic);
    if (rc == kOk) rc = writeLong(1, &first);
    if (rc != kOk) m_fileOrder = 0;
    return rc;
}

// Appends size zero bytes at the end of the stream and returns where they start, at an even offset
// as TIFF wants for directories and values. If the stream ends at 101, one pad byte is written and
// offset becomes 102. The offset is set only on success, though bytes already appended stay there
// after a failure.
ZopResult TIFF_Storage::allocate(uint32_t size, uint32_t& offset) {
    if (!isOpen()) return kBadState;
    ZopResult rc = m_stream.tail();
    if (rc != kOk) return rc;
    uint32_t start = m_stream.position();
    // The sum is 64-bit and counts the possible pad byte, so the end of the block still fits a
    // 32-bit TIFF offset.
    if (uint64_t(start) + 1 + size > UINT32_MAX) return kNoMemory;
    uint8_t small[256] = {};
    if (start & 1) {
        rc = m_stream.writeByte(1, small);
        if (rc != kOk) return rc;
        ++start;
    }
    uint8_t* chunk = small;
    uint32_t chunkSize = sizeof small;
    std::unique_ptr<uint8_t[]> heap;
    if (size > sizeof small) {
        // A larger zeroed buffer only saves write calls. The request is halved from 16384 down to
        // 512 bytes, and if even that fails the 256 bytes on the stack do the job, so a shortage
        // of memory is no error here.
        for (uint32_t want = 16384; want > sizeof small && !heap; want /= 2) {
            heap.reset(new (std::nothrow) uint8_t[want]());
            if (heap) chunkSize = want;
        }
        if (heap) chunk = heap.get();
    }
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = std::min(left, chunkSize);
        rc = m_stream.writeByte(n, chunk);
        if (rc != kOk) return rc;
        left -= n;
    }
    offset = start;
    return kOk;
}

ZopResult TIFF_Storage::readByte(uint32_t count, void* buffer) {
    if (!isOpen()) return kBadState;
    return m_stream.readByte(count, buffer);
}

ZopResult TIFF_Storage::readShort(uint32_t count, uint16_t* buffer) {
    if (!isOpen()) return kBadState;
    // Keeps count * 2 from wrapping around, which would read too few bytes and then swap past
    // them.
    if (count > UINT32_MAX / 2) return kBadArgument;
    const ZopResult rc = m_stream.readByte(count * 2, buffer);
    if (rc == kOk && swapped()) swap16(buffer, count);
    return rc;
}

ZopResult TIFF_Storage::readLong(uint32_t count, uint32_t* buffer) {
    if (!isOpen()) return kBadState;
    if (count > UINT32_MAX / 4) return kBadArgument;
    const ZopResult rc = m_stream.readByte(count * 4, buffer);
    if (rc == kOk && swapped()) swap32(buffer, count);
    return rc;
}

ZopResult TIFF_Storage::readRational(uint32_t count, TIFF_Rational* buffer) {
    if (!isOpen()) return kBadState;
    if (count > UINT32_MAX / 8) return kBadArgument;
    const ZopResult rc = m_stream.readByte(count * 8, buffer);
    // A rational is two separate 32-bit words, so each is swapped on its own. An 8-byte swap would
    // exchange numerator and denominator.
    if (rc == kOk && swapped()) swap32(reinterpret_cast<uint32_t*>(buffer), count * 2);
    return rc;
}

ZopResult TIFF_Storage::writeByte(uint32_t count, const void* buffer) {
    if (!isOpen()) return kBadState;
    return m_stream.writeByte(count, buffer);
}

// Writes count values of unit bytes, each made of swapUnit-byte words swapped to the file order
// through a 256-byte buffer, so the caller's buffer is never changed.
ZopResult TIFF_Storage::writeSwapped(uint32_t count, const void* buffer, uint32_t unit,
                                     uint32_t swapUnit) {
    if (!isOpen()) return kBadState;
    if (count > UINT32_MAX / unit) return kBadArgument;
    const uint32_t total = count * unit;
    if (!swapped()) return m_stream.writeByte(total, buffer);
    // 256 is a multiple of every unit used here (2, 4 and 8), so no value is split between two
    // rounds. 100 rationals, 800 bytes, go out as 256, 256, 256 and 32. The alignment allows the
    // casts to wider words below.
    alignas(8) uint8_t chunk[256];
    const auto* source = static_cast<const uint8_t*>(buffer);
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = std::min<uint32_t>(total - done, sizeof chunk);
        std::memcpy(chunk, source + done, n);
        if (swapUnit == 2)
            swap16(reinterpret_cast<uint16_t*>(chunk), n / 2);
        else
            swap32(reinterpret_cast<uint32_t*>(chunk), n / 4);
        const ZopResult rc = m_stream.writeByte(n, chunk);
        if (rc != kOk) return rc;
        done += n;
    }
    return kOk;
}

ZopResult TIFF_Storage::writeShort(uint32_t count, const uint16_t* buffer) {
    return writeSwapped(count, buffer, 2, 2);
}

ZopResult TIFF_Storage::writeLong(uint32_t count, const uint32_t* buffer) {
    return writeSwapped(count, buffer, 4, 4);
}

ZopResult TIFF_Storage::writeRational(uint32_t count, const TIFF_Rational* buffer) {
    return writeSwapped(count, buffer, 8, 4);
}

// Patches the header at byte 4, after the order mark and the magic number. The stream is left just
// past the header, so a caller must move it before going on elsewhere.
ZopResult TIFF_Storage::setFirstIFDOffset(uint32_t offset) {
    if (!isOpen()) return kBadState;
    m_firstIFDOffset = offset;
    const ZopResult rc = m_stream.movePosition(4);
    return rc != kOk ? rc : writeLong(1, &offset);
}

// ---- TIFF_Subfile ----

void TIFF_Subfile::clear() {
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_ifdOffset = 0;
    m_nextIFDOffset = 0;
}

// Reads the last four bytes of a directory entry. A value that fits is kept in entry.value as it
// would lie in an array in machine order, which is why the swap depends on the type. In a
// big-endian file a single SHORT 256 is stored as 01 00 00 00; swapped as two SHORTs it gives 256
// and 0, while swapped as a LONG the first SHORT would come out as 0.
ZopResult TIFF_Subfile::readValueField(TIFF_DirectoryEntry& entry) {
    const uint32_t size = tiffValueSize(entry.type, entry.count);
    const uint64_t wide = uint64_t(tiffTypeSize(entry.type)) * entry.count;
    entry.value = 0;
    // More than four bytes means the field is an offset, itself a LONG whatever the entry's type
    // is. The 64-bit size catches counts for which tiffValueSize() gives 0 on overflow.
    if (wide > 4 || size == 0) return m_storage.readLong(1, &entry.value);
    if (isShortType(entry.type))
        return m_storage.readShort(2, reinterpret_cast<uint16_t*>(&entry.value));
    if (isLongType(entry.type)) return m_storage.readLong(1, &entry.value);
    return m_storage.readByte(4, &entry.value);
}

// The reverse of readValueField(): offsets go out as a LONG, inline values by the word size of
// their type.
ZopResult TIFF_Subfile::writeValueField(const TIFF_DirectoryEntry& entry) {
    const uint64_t wide = uint64_t(tiffTypeSize(entry.type)) * entry.count;
    if (wide > 4) return m_storage.writeLong(1, &entry.value);
    if (isShortType(entry.type))
        return m_storage.writeShort(2, reinterpret_cast<const uint16_t*>(&entry.value));
    if (isLongType(entry.type)) return m_storage.writeLong(1, &entry.value);
    return m_storage.writeByte(4, &entry.value);
}

// Loads the directory at offset into an empty subfile, with its entries sorted by tag. Any failure
// clears the subfile, so no partly read directory is left behind.
ZopResult TIFF_Subfile::read(uint32_t offset) {
    if (!m_entries.empty()) return kBadState;
    auto fail = [this](ZopResult rc) {
        clear();
        return rc;
    };
    uint16_t count = 0;
    if (!m_storage.holds(offset, 2)) return fail(kNotTiff);
    ZopResult rc = m_storage.movePosition(offset);
    if (rc == kOk) rc = m_storage.readShort(1, &count);
    if (rc != kOk) return fail(rc);
    if (count > kTiffMaxEntries) return fail(kNotTiff);
    // The whole directory and its next-IFD offset must lie within the stream.
    if (!m_storage.holds(uint64_t(offset) + 2, 12u * count + 4)) return fail(kNotTiff);
    try {
        m_entries.reserve(count);
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory);
    }
    for (uint32_t i = 0; i < count; ++i) {
        TIFF_DirectoryEntry entry{};
        rc = m_storage.readShort(1, &entry.tag);
        if (rc == kOk) rc = m_storage.readShort(1, &entry.type);
        if (rc == kOk) rc = m_storage.readLong(1, &entry.count);
        if (rc != kOk) return fail(rc);
        if (tiffTypeSize(entry.type) == 0) {
            // Not a field type: its value field is passed over and the entry is not kept.
            uint32_t skipped;
            // Reading these four bytes brings the stream to the start of the next 12-byte entry.
            rc = m_storage.readLong(1, &skipped);
            if (rc != kOk) return fail(rc);
            continue;
        }
        rc = readValueField(entry);
        if (rc != kOk) return fail(rc);
        m_entries.push_back(entry);
    }
    rc = m_storage.readLong(1, &m_nextIFDOffset);
    if (rc != kOk) return fail(rc);
    // Marks the directory as placed. From here search() relies on tag order, so the sort has to
    // come before any lookup.
    m_ifdOffset = offset;
    sortEntries();
    return kOk;
}

// A bidirectional bubble sort: stable, and cheap on the nearly sorted directories files hold.
void TIFF_Subfile::sortEntries() {
    // Also keeps size() - 1 below from wrapping around on an empty directory.
    if (m_entries.size() < 2) return;
    size_t low = 0;
    size_t high = m_entries.size() - 1;
    bool swappedAny = true;
    while (swappedAny && low < high) {
        swappedAny = false;
        for (size_t i = low; i < high; ++i) {
            // The strict comparison leaves equal tags in the order they were in, so for a
            // duplicated tag search() returns the first one.
            if (m_entries[i].tag > m_entries[i + 1].tag) {
                std::swap(m_entries[i], m_entries[i + 1]);
                swappedAny = true;
            }
        }
        // The forward pass has carried the largest tag to high, and the backward pass below
        // carries the smallest to low, so each leaves one slot less to look at. For tags 256, 258,
        // 257, 259 the first pass makes one swap, the backward pass finds nothing and the sort
        // ends.
        --high;
        if (!swappedAny) break;
        swappedAny = false;
        for (size_t i = high; i > low; --i) {
            if (m_entries[i - 1].tag > m_entries[i].tag) {
                std::swap(m_entries[i - 1], m_entries[i]);
                swappedAny = true;
            }
        }
        ++low;
    }
}

// Returns the first entry with the tag, or null. The pointer goes into the entry vector, so adding
// an entry or clearing the subfile may leave it dangling.
const TIFF_DirectoryEntry* TIFF_Subfile::search(uint16_t tag) const {
    for (const auto& entry : m_entries) {
        if (entry.tag == tag) return &entry;
        // A placed directory is sorted, so a larger tag proves this one absent. Before that,
        // entries stand in the order they were added and all must be scanned.
        if (isPlaced() && entry.tag > tag) return nullptr;
    }
    return nullptr;
}

TIFF_DirectoryEntry* TIFF_Subfile::find(uint16_t tag) {
    return const_cast<TIFF_DirectoryEntry*>(search(tag));
}

const TIFF_DirectoryEntry* TIFF_Subfile::indexAt(uint32_t i) const {
    return i < m_entries.size() ? &m_entries[i] : nullptr;
}

uint16_t TIFF_Subfile::typeAt(uint16_t tag) const {
    const auto* entry = search(tag);
    return entry ? entry->type : 0;
}

uint32_t TIFF_Subfile::countAt(uint16_t tag) const {
    const auto* entry = search(tag);
    return entry ? entry->count : 0;
}

uint32_t TIFF_Subfile::sizeAt(uint16_t tag) const {
    const auto* entry = search(tag);
    return entry ? tiffValueSize(entry->type, entry->count) : 0;
}

// Copies the whole value in machine order to destination; capacity is in bytes. A buffer that is
// too small gives kBadArgument and no partial copy. Two SHORTs, 4 bytes, come straight from the
// entry, while three, 6 bytes, are read from the stream.
ZopResult TIFF_Subfile::valueAt(uint16_t tag, void* destination, uint32_t capacity) {
    const auto* entry = search(tag);
    if (!entry) return kTagAbsent;
    const uint32_t unit = tiffTypeSize(entry->type);
    if (unit == 0) return kFieldType;
    const uint64_t size = uint64_t(unit) * entry->count;
    // As capacity is 32-bit, passing this test also means that size fits the 32-bit counts used in
    // the reads below.
    if (size > capacity) return kBadArgument;
    if (size <= 4) {
        std::memcpy(destination, &entry->value, size);
        return kOk;
    }
    // The offset comes from the file, so the range is checked against the stream before anything
    // is read from it.
    if (!m_storage.holds(entry->value, size)) return kNotTiff;
    ZopResult rc = m_storage.movePosition(entry->value);
    if (rc != kOk) return rc;
    if (isShortType(entry->type))
        return m_storage.readShort(entry->count, static_cast<uint16_t*>(destination));
    if (isLongType(entry->type))
        return m_storage.readLong(entry->count, static_cast<uint32_t*>(destination));
    if (isRationalType(entry->type))
        return m_storage.readRational(entry->count, static_cast<TIFF_Rational*>(destination));
    return m_storage.readByte(uint32_t(size), destination);
}

// Fetches SHORT or LONG values as 32-bit integers. Here capacity counts values, not bytes, and the
// buffer must have room for four bytes each even when the field holds SHORTs.
ZopResult TIFF_Subfile::intValueAt(uint16_t tag, uint32_t* destination, uint32_t capacity) {
    const auto* entry = search(tag);
    if (!entry) return kTagAbsent;
    if (entry->type != kTiffShort && entry->type != kTiffLong) return kFieldType;
    if (entry->count > capacity) return kBadArgument;
    const uint32_t count = entry->count;
    ZopResult rc = valueAt(tag, destination, capacity * 4u);
    if (rc != kOk || entry->type == kTiffLong) return rc;
    // Widen in place from the back: the SHORTs occupy the first half of the buffer.
    const auto* shorts = reinterpret_cast<const uint16_t*>(destination);
    // Writing element i covers the SHORTs 2i and 2i + 1, which are i itself or ones already read.
    // With three values, element 2 is written to bytes 8 to 11, then element 1 to bytes 4 to 7,
    // over the third SHORT that has been used by then. Going forward, element 0 would destroy the
    // second SHORT.
    for (uint32_t i = count; i-- > 0;) {
        uint16_t v;
        std::memcpy(&v, shorts + i, 2);
        destination[i] = v;
    }
    return kOk;
}

// Registers a tag with its type and count but no value yet. It is refused once the directory is
// placed, since a rewrite in the same place has no room for more entries. A full directory reports
// kNoMemory, as a failed allocation does.
ZopResult TIFF_Subfile::add(uint16_t tag, uint16_t type, uint32_t count) {
    if (isPlaced()) return kBadState;
    if (search(tag)) return kTagRegistered;
    if (tiffTypeSize(type) == 0) return kFieldType;
    if (count == 0 || tiffValueSize(type, count) == 0) return kFieldCount;
    if (m_entries.size() >= kTiffMaxEntries) return kNoMemory;
    try {
        if (m_entries.size() == m_entries.capacity()) m_entries.reserve(m_entries.size() + 64);
        // For values over four bytes, 0 in the last field means that no space in the stream has
        // been given out yet; atPut() and write() both test for it.
        m_entries.push_back({tag, type, count, 0});
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

// Stores the value of a registered tag; source must hold as many values as the entry's count.
// Inline values change only the entry in memory and need a later write(). Larger ones go to the
// stream at once, but a newly allocated offset still needs write() to get into the stored
// directory.
ZopResult TIFF_Subfile::atPut(uint16_t tag, const void* source) {
    auto* entry = find(tag);
    if (!entry) return kTagAbsent;
    const uint32_t size = tiffValueSize(entry->type, entry->count);
    if (size == 0) return kFieldType;
    if (size <= 4) {
        // Clears the bytes a short value does not cover, so nothing of an earlier value remains in
        // the field.
        entry->value = 0;
        std::memcpy(&entry->value, source, size);
        return kOk;
    }
    ZopResult rc = kOk;
    // Space is taken only once. Type and count do not change after add(), so a later value fits
    // over the earlier one.
    if (entry->value == 0) {
        uint32_t offset = 0;
        rc = m_storage.allocate(size, offset);
        if (rc != kOk) return rc;
        entry->value = offset;
    }
    rc = m_storage.movePosition(entry->value);
    if (rc != kOk) return rc;
    if (isShortType(entry->type))
        return m_storage.writeShort(entry->count, static_cast<const uint16_t*>(source));
    if (isLongType(entry->type))
        return m_storage.writeLong(entry->count, static_cast<const uint32_t*>(source));
    if (isRationalType(entry->type))
        return m_storage.writeRational(entry->count, static_cast<const TIFF_Rational*>(source));
    return m_storage.writeByte(size, source);
}

// Writes the directory, at the end of the stream the first time and over itself after that. The
// first call also gives space to large values that have none.
ZopResult TIFF_Subfile::write() {
    ZopResult rc = kOk;
    const bool placing = !isPlaced();
    if (placing) {
        sortEntries();
        uint32_t offset = 0;
        // Two bytes are enough to get an even offset at the end of the stream. The entries written
        // below run on past them and extend the stream.
        rc = m_storage.allocate(2, offset);
        if (rc != kOk) return rc;
        m_ifdOffset = offset;
    }
    const uint16_t count = entryCount();
    rc = m_storage.movePosition(m_ifdOffset);
    if (rc == kOk) rc = m_storage.writeShort(1, &count);
    for (size_t i = 0; rc == kOk && i < m_entries.size(); ++i) {
        const auto& entry = m_entries[i];
        rc = m_storage.writeShort(1, &entry.tag);
        if (rc == kOk) rc = m_storage.writeShort(1, &entry.type);
        if (rc == kOk) rc = m_storage.writeLong(1, &entry.count);
        if (rc == kOk) rc = writeValueField(entry);
    }
    if (rc == kOk) rc = m_storage.writeLong(1, &m_nextIFDOffset);
    if (rc != kOk) return rc;
    // This has to wait until the directory is written: only its first two bytes were allocated, so
    // space taken earlier would lie where the entries go. The offsets given out here are in memory
    // only and reach the stream with the next write().
    for (auto& entry : m_entries) {
        const uint32_t size = tiffValueSize(entry.type, entry.count);
        if (size > 4 && entry.value == 0) {
            uint32_t offset = 0;
            rc = m_storage.allocate(size, offset);
            if (rc != kOk) return rc;
            entry.value = offset;
        }
    }
    return kOk;
}

ZopResult TIFF_Subfile::setNextIFDOffset(uint32_t offset) {
    m_nextIFDOffset = offset;
    if (!isPlaced()) return kOk;
    // The field follows the 2-byte count and the 12-byte entries: for a directory at 100 with
    // three entries it is at 100 + 2 + 36 = 138. A directory not yet placed just keeps the number
    // for write().
    const ZopResult rc = m_storage.movePosition(m_ifdOffset + 2 + 12u * entryCount());
    return rc != kOk ? rc : m_storage.writeLong(1, &offset);
}

// Takes over tags, types and counts, not values. Tags already present here keep their own type and
// count.
ZopResult TIFF_Subfile::addEntries(const TIFF_Subfile& other) {
    for (const auto& entry : other.m_entries) {
        if (search(entry.tag)) continue;
        const ZopResult rc = add(entry.tag, entry.type, entry.count);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Takes over only the tags in the descriptor list, which ends at a count of 0; tags missing from
// other are passed over. An entry added before a mismatch is found stays in place.
ZopResult TIFF_Subfile::addEntries(const TIFF_Subfile& other, const TIFF_Entry* descriptors) {
    if (!descriptors) return addEntries(other);
    for (const TIFF_Entry* d = descriptors; d->count != 0; ++d) {
        if (search(d->tag)) continue;
        const auto* entry = other.search(d->tag);
        if (!entry) continue;
        const uint16_t type = d->fieldType();
        // Descriptor type 0 stands for either SHORT or LONG. The new entry gets the type and count
        // found in other, not those of the descriptor.
        const bool typeFits =
            entry->type == type ||
            (type == 0 && (entry->type == kTiffShort || entry->type == kTiffLong));
        if (!typeFits) return kFieldType;
        if (entry->count != d->count && !d->variableCount()) return kFieldCount;
        const ZopResult rc = add(entry->tag, entry->type, entry->count);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Copies the values of tags that both directories hold with equal type and count, and silently
// passes over the rest. Values pass through machine order, so the two storages may differ in byte
// order.
ZopResult TIFF_Subfile::copyFrom(TIFF_Subfile& other) {
    for (size_t i = 0; i < other.m_entries.size(); ++i) {
        const TIFF_DirectoryEntry entry = other.m_entries[i];
        const uint32_t size = tiffValueSize(entry.type, entry.count);
        const auto* mine = search(entry.tag);
        if (size == 0 || !mine || mine->type != entry.type || mine->count != entry.count) continue;
        try {
            // The scratch buffer only grows and is kept between calls, so its size may exceed that
            // of the current value.
            if (m_scratch.size() < size) m_scratch.resize(size);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        ZopResult rc = other.valueAt(entry.tag, m_scratch.data(), size);
        if (rc == kOk) rc = atPut(entry.tag, m_scratch.data());
        if (rc != kOk) return rc;
    }
    return kOk;
}

// The order matters: add() works only before the directory is placed, and write() then places it
// and gives out the space that copyFrom() fills. Inline values and offsets are in memory only at
// the end, so the caller has to call write() once more.
ZopResult TIFF_Subfile::copyEntries(TIFF_Subfile& other, const TIFF_Entry* descriptors) {
    ZopResult rc = addEntries(other, descriptors);
    if (rc == kOk) rc = write();
    if (rc == kOk) rc = copyFrom(other);
    return rc;
}

// A descriptor of type 0 names no single type, so add() refuses it with kFieldType unless the tag
// is already present.
ZopResult TIFF_Subfile::addAll(const TIFF_Entry* descriptors) {
    for (const TIFF_Entry* d = descriptors; d && d->count != 0; ++d) {
        if (search(d->tag)) continue;
        const ZopResult rc = add(d->tag, d->fieldType(), d->count);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Fills the caller's buffers from the directory, falling back on defaults. For a descriptor with a
// variable count, count is the room in the buffer on entry and the number of values on return.
// Descriptors without a buffer are skipped.
ZopResult TIFF_Subfile::getAll(TIFF_Entry* list, const TIFF_Entry* defaults) {
    for (TIFF_Entry* d = list; d->count != 0; ++d) {
        if (!d->data) continue;
        if (d->fieldType() > 12) return kBadArgument;
        // The list names the caller's own buffers, so writing through them is intended.
        void* destination = const_cast<void*>(d->data);
        const auto* entry = search(d->tag);
        if (entry) {
            ZopResult rc;
            if (d->variableCount()) {
                rc = d->get(destination, d->count, *this);
                if (rc == kOk) d->count = entry->count;
            } else {
                rc = d->get(destination, *this);
            }
            if (rc != kOk) return rc;
            continue;
        }
        if (!defaults) {
            // Without defaults an absent tag is reported by a count of 0. The loop still goes on,
            // as it tests the next descriptor's count, but the list now ends here for code that
            // walks it afterwards.
            d->count = 0;
            continue;
        }
        // Unlike the other lists, defaults ends at the first entry without data, not at a count of
        // 0.
        const TIFF_Entry* def = defaults;
        while (def->data && def->tag != d->tag) ++def;
        if (!def->data) return kTagAbsent;
        if (def->fieldType() != d->fieldType()) return kFieldType;
        // A variable count may be smaller than the buffer but not larger, which keeps the copy
        // below within the caller's memory.
        if (def->count > d->count || (def->count != d->count && !d->variableCount()))
            return kFieldCount;
        std::memcpy(destination, def->data, def->dataSize(def->count));
        d->count = def->count;
    }
    return kOk;
}

// Stores the listed values that have data. An absent tag stops with an error, while a differing
// type or count is passed over silently, so kOk does not mean that every value was stored.
ZopResult TIFF_Subfile::putAll(const TIFF_Entry* list) {
    for (const TIFF_Entry* d = list; d->count != 0; ++d) {
        if (!d->data) continue;
        const auto* entry = search(d->tag);
        if (!entry) return kTagAbsent;
        if (entry->type != d->fieldType() || entry->count != d->count) continue;
        const ZopResult rc = atPut(d->tag, d->data);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// ---- TIFF_Entry ----

uint32_t TIFF_Entry::dataSize(uint32_t values) const {
    const uint16_t type = fieldType();
    // Type 0 values are handed over as 32-bit integers, whether the file holds SHORTs or LONGs.
    return type == 0 ? values * 4u : tiffValueSize(type, values);
}

// The search starts at this descriptor and walks on through memory, so it must be part of an array
// closed by a count of 0. Tags before it are not found.
const TIFF_Entry* TIFF_Entry::lookup(uint16_t wanted) const {
    for (const TIFF_Entry* d = this; d->count != 0; ++d)
        if (d->tag == wanted) return d;
    return nullptr;
}

ZopResult TIFF_Entry::add(TIFF_Subfile& subfile) const {
    // An entry already present counts as success, even if its type or count differs from the
    // descriptor's.
    if (subfile.search(tag)) return kOk;
    return subfile.add(tag, fieldType(), count);
}

ZopResult TIFF_Entry::add(uint16_t wanted, TIFF_Subfile& subfile) const {
    const TIFF_Entry* d = lookup(wanted);
    return d ? d->add(subfile) : kBadArgument;
}

ZopResult TIFF_Entry::get(void* destination, TIFF_Subfile& subfile) const {
    return fetch(destination, count, true, subfile);
}

ZopResult TIFF_Entry::get(uint16_t wanted, void* destination, TIFF_Subfile& subfile) const {
    const TIFF_Entry* d = lookup(wanted);
    return d ? d->get(destination, subfile) : kBadArgument;
}

ZopResult TIFF_Entry::get(void* destination, uint32_t maximum, TIFF_Subfile& subfile) const {
    return fetch(destination, maximum, false, subfile);
}

// Common part of the get() calls: the subfile's entry comes first, and the descriptor's own data
// serves as default if the tag is absent. An exact fetch wants the descriptor's count, otherwise
// up to maximum values are accepted. A null destination only runs the checks on tag, type and
// count.
ZopResult TIFF_Entry::fetch(void* destination, uint32_t maximum, bool exact,
                            TIFF_Subfile& subfile) const {
    const uint16_t type = fieldType();
    if (type > 12) return kBadArgument;
    const auto* entry = subfile.search(tag);
    if (entry) {
        if (exact ? entry->count != count : entry->count > maximum) return kFieldCount;
        if (type == 0) {
            if (entry->type != kTiffShort && entry->type != kTiffLong) return kFieldType;
            return destination
                       ? subfile.intValueAt(tag, static_cast<uint32_t*>(destination), maximum)
                       : kOk;
        }
        if (entry->type != type) return kFieldType;
        // The capacity in bytes follows from maximum: three SHORTs allow 6 bytes.
        return destination ? subfile.valueAt(tag, destination, dataSize(maximum)) : kOk;
    }
    if (!data) return kTagAbsent;
    if (count > maximum) return kFieldCount;
    if (destination) std::memcpy(destination, data, dataSize(count));
    return kOk;
}

ZopResult TIFF_Entry::get(uint16_t wanted, void* destination, uint32_t maximum,
                          TIFF_Subfile& subfile) const {
    const TIFF_Entry* d = lookup(wanted);
    return d ? d->get(destination, maximum, subfile) : kBadArgument;
}

ZopResult TIFF_Entry::put(const void* source, TIFF_Subfile& subfile) const {
    const uint16_t type = fieldType();
    if (type > 12) return kBadArgument;
    const auto* entry = subfile.search(tag);
    if (!entry) return kTagAbsent;
    if (entry->type != type) return kFieldType;
    // With a variable count the entry's own count decides how much atPut() reads, so source must
    // hold that many values rather than the descriptor's count.
    if (entry->count != count && !variableCount()) return kFieldCount;
    return subfile.atPut(tag, source);
}

ZopResult TIFF_Entry::put(uint16_t wanted, const void* source, TIFF_Subfile& subfile) const {
    const TIFF_Entry* d = lookup(wanted);
    return d ? d->put(source, subfile) : kBadArgument;
}

}  // namespace zopfmt
