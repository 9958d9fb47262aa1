/*
 * Keeps tag values in memory as typed byte blocks, files them by tag number in directories, and
 * groups those into the two sets of an EXIF block. An entry gets its block by copy or by adoption
 * and then goes into a directory, which holds it as const, so a tag is changed by putting in a new
 * entry. Typed getters check the stored type and return pointers into the entry's own block. The
 * byte sizes worked out here must agree with what the writer puts out, since file offsets are
 * derived from them.
 */
#include "qorofile/qoro_tag.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace QORO_FILE_NS {

// Multiplies in 64 bits, so even the largest 32-bit count cannot wrap: three RATIONAL values give
// 8 * 3 = 24. A type outside 1 to 12 gives 0, which ReadEntry and WriteEntry take as a refusal.
uint64_t TagValueSize(int type, uint64_t count) {
    static const uint8_t kWidth[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    if (type < 1 || type > 12) return 0;
    return kWidth[type] * count;
}

// ---- byte buffer ----

CQoroByteBuffer& CQoroByteBuffer::operator=(const CQoroByteBuffer& other) {
    if (this != &other) Assign(other.Data(), other.Size());
    return *this;
}

// The copy is complete before the old block is released, so data may point into this very buffer,
// and a failed allocation leaves the old contents. Size 0 ends with a null block.
void CQoroByteBuffer::Assign(const void* data, uint32_t size) {
    std::unique_ptr<uint8_t[]> copy;
    if (size > 0) {
        copy.reset(new uint8_t[size]);
        std::memcpy(copy.get(), data, size);
    }
    m_data = std::move(copy);
    m_size = size;
}

// ---- entry ----

int CQoroTagEntry::Set(uint16_t tag, uint16_t type, uint32_t count, const void* value) {
    // The value must hold as many bytes as type and count call for; they are copied, so the caller
    // keeps its own.
    if (!value) QORO_FAIL(307, 0x2000000);
    const uint64_t size = TagValueSize(type, count);
    // Filled apart from the members, so that an allocation failure leaves the old tag, type and
    // count beside the block they describe.
    CQoroByteBuffer values;
    values.Assign(value, uint32_t(size));
    m_tag = tag;
    m_type = type;
    m_count = count;
    m_values = std::move(values);
    return 0;
}

// Takes over the block instead of copying it. Its length is not checked: it must have at least
// TagValueSize(type, count) bytes, as the one ReadEntry allocates does.
int CQoroTagEntry::Adopt(uint16_t tag, uint16_t type, uint32_t count,
                         std::unique_ptr<uint8_t[]> block) {
    if (!block) QORO_FAIL(307, 0x2000000);
    m_tag = tag;
    m_type = type;
    m_count = count;
    m_values = CQoroByteBuffer(std::move(block), uint32_t(TagValueSize(type, count)));
    return 0;
}

// Success is 1 here and in GetLong, whereas Set and Adopt return 0.
int CQoroTagEntry::GetProp(uint16_t* type, int32_t* count) const {
    if (!type || !count) QORO_FAIL(390, 0x4000000);
    *type = m_type;
    *count = int32_t(m_count);
    return 1;
}

// Gives the first value only. Other types, signed ones included, and blocks too short for one
// value return 0 and leave the output as it was.
int CQoroTagEntry::GetLong(int32_t* value) const {
    if (!value) QORO_FAIL(390, 0x4000000);
    const uint8_t* v = m_values.Data();
    switch (m_type) {
        case kQoroByte:
        case kQoroAscii:
            if (m_values.Size() < 1) return 0;
            *value = v[0];
            return 1;
        case kQoroShort: {
            if (m_values.Size() < 2) return 0;
            uint16_t s;
            std::memcpy(&s, v, 2);
            *value = s;
            return 1;
        }
        case kQoroLong: {
            if (m_values.Size() < 4) return 0;
            // The bits are copied unchanged, so a LONG of 0xFFFFFFFF arrives as -1; GetUnsigned
            // casts it back.
            std::memcpy(value, v, 4);
            return 1;
        }
        default:
            return 0;
    }
}

const uint8_t* CQoroTagEntry::GetBytes() const {
    if (m_type != kQoroByte && m_type != kQoroAscii && m_type != kQoroSByte &&
        m_type != kQoroUndefined)
        QORO_FAIL(355, 0x4000001);
    return m_values.Data();
}

const uint16_t* CQoroTagEntry::GetShorts() const {
    if (m_type != kQoroShort && m_type != kQoroSShort) QORO_FAIL(355, 0x4000001);
    return reinterpret_cast<const uint16_t*>(m_values.Data());
}

const uint32_t* CQoroTagEntry::GetLongs() const {
    // Rationals pass as pairs of 32-bit words, and signed types come out as their bit patterns.
    if (m_type != kQoroLong && m_type != kQoroRational && m_type != kQoroSLong &&
        m_type != kQoroSRational)
        QORO_FAIL(355, 0x4000001);
    return reinterpret_cast<const uint32_t*>(m_values.Data());
}

const uint32_t* CQoroTagEntry::GetRationals() const {
    return GetLongs();
}

const float* CQoroTagEntry::GetFloats() const {
    if (m_type != kQoroFloat) QORO_FAIL(355, 0x4000001);
    return reinterpret_cast<const float*>(m_values.Data());
}

const double* CQoroTagEntry::GetDoubles() const {
    if (m_type != kQoroDouble) QORO_FAIL(355, 0x4000001);
    return reinterpret_cast<const double*>(m_values.Data());
}

// The caller's array needs room for Count() numbers, or twice that for rationals. An unknown type
// writes nothing, while FLOAT and DOUBLE fail because they have no integer form here.
void CQoroTagEntry::GetValues(int32_t* values) const {
    if (!values) QORO_FAIL(390, 0x4000000);
    if (m_type < 1 || m_type > 12) return;
    if (m_type == kQoroFloat || m_type == kQoroDouble) QORO_FAIL(385, 0x4000002);
    const uint8_t* v = m_values.Data();
    // A rational fills two slots, numerator first: a count of 3 writes 6 numbers.
    const uint32_t n =
        (m_type == kQoroRational || m_type == kQoroSRational) ? 2 * m_count : m_count;
    for (uint32_t i = 0; i < n; ++i) {
        switch (m_type) {
            case kQoroSByte:
                values[i] = int8_t(v[i]);
                break;
            case kQoroShort: {
                uint16_t s;
                std::memcpy(&s, v + 2 * i, 2);
                values[i] = s;
                break;
            }
            case kQoroSShort: {
                int16_t s;
                std::memcpy(&s, v + 2 * i, 2);
                values[i] = s;
                break;
            }
            case kQoroLong:
            case kQoroSLong:
            case kQoroRational:
            case kQoroSRational:
                std::memcpy(values + i, v + 4 * i, 4);
                break;
            default:
                values[i] = v[i];
                break;  // BYTE, ASCII, UNDEFINED
        }
    }
}

// Values of up to 4 bytes sit inside the directory entry and cost nothing extra. Longer ones are
// padded to an even length, so 5 bytes count as 6, just as WriteEntry advances its position.
uint32_t CQoroTagEntry::GetExtraSize() const {
    const uint32_t size = m_values.Size();
    if (size <= 4) return 0;
    return size + (size & 1);
}

// ---- directory ----

const CQoroTagEntry* CQoroTagDirectory::Find(uint16_t tag) const {
    // The directory keeps ownership, so do not rely on the pointer once the tag has been replaced
    // or removed.
    const auto it = m_entries.find(tag);
    return it == m_entries.end() ? nullptr : it->second.get();
}

int CQoroTagDirectory::SetTag(uint16_t tag, uint16_t type, uint32_t count, const void* value) {
    auto entry = std::make_unique<CQoroTagEntry>();
    // Set fails by leaving this method, so a null value never reaches Insert and the old entry
    // stays.
    entry->Set(tag, type, count, value);
    return Insert(std::move(entry));
}

int CQoroTagDirectory::Insert(std::unique_ptr<CQoroTagEntry> entry) {
    if (!entry) QORO_FAIL(307, 0x2000000);
    // Read before the entry is moved from. A tag that is already present has its entry replaced.
    const uint16_t tag = entry->Tag();
    m_entries[tag] = std::shared_ptr<const CQoroTagEntry>(std::move(entry));
    return 0;
}

void CQoroTagDirectory::Remove(uint16_t tag) {
    m_entries.erase(tag);
}

const CQoroTagEntry* CQoroTagDirectory::EntryAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    // Walks from the beginning in the map's own order, so the cost grows with the index.
    return std::next(m_entries.begin(), index)->second.get();
}

uint32_t CQoroTagDirectory::GetByteSize() const {
    if (m_entries.empty()) return 0;
    // 12 bytes for each entry, 2 for the entry count and 4 for the link to the next directory. One
    // RATIONAL gives 12 + 6 + 8 = 26. An empty directory counts 0 because WriteIfd skips it.
    uint32_t size = 12 * uint32_t(m_entries.size()) + 6;
    for (const auto& [tag, entry] : m_entries) size += entry->GetExtraSize();
    return size;
}

uint32_t CQoroDirectorySet::GetByteSize() const {
    return m_main.GetByteSize() + m_exif.GetByteSize() + m_gps.GetByteSize() +
           m_interop.GetByteSize();
}

// ---- directory data ----

const CQoroTagDirectory& CQoroExifData::Directory(QoroExifIfd ifd) const {
    switch (ifd) {
        case QoroExifIfd::kMain:
            return m_setA.m_main;
        case QoroExifIfd::kExif:
            return m_setA.m_exif;
        case QoroExifIfd::kGps:
            return m_setA.m_gps;
        case QoroExifIfd::kInterop:
            return m_setA.m_interop;
        case QoroExifIfd::kThumbnailMain:
            return m_setB.m_main;
        case QoroExifIfd::kThumbnailExif:
            return m_setB.m_exif;
    }
    // Reached by values without a case above; the second set offers just its main and EXIF
    // directories here.
    QORO_FAIL(307, 0x2000000);
}

CQoroTagDirectory& CQoroExifData::Directory(QoroExifIfd ifd) {
    // Casting const away is valid because this object is not const in this overload.
    return const_cast<CQoroTagDirectory&>(std::as_const(*this).Directory(ifd));
}

int CQoroExifData::SetTag(QoroExifIfd ifd, uint16_t tag, uint16_t type, uint32_t count,
                          const void* value) {
    return Directory(ifd).SetTag(tag, type, count, value);
}

namespace {

// The values of an entry through its typed getter, as many as its value block holds.
template <typename T>
std::span<const T> TypedValues(const CQoroTagEntry* entry, const T* (CQoroTagEntry::*get)() const) {
    // An absent tag gives an empty span, but a tag of the wrong type fails inside the getter.
    if (!entry) return {};
    const T* values = (entry->*get)();
    return {values, entry->ValueSize() / sizeof(T)};
}

}  // namespace

std::span<const uint8_t> CQoroExifData::GetBytes(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetBytes);
}
std::span<const uint16_t> CQoroExifData::GetShorts(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetShorts);
}
std::span<const uint32_t> CQoroExifData::GetLongs(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetLongs);
}
// Two elements per rational: 16 bytes of values make a span of 4.
std::span<const uint32_t> CQoroExifData::GetRationals(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetRationals);
}
std::span<const float> CQoroExifData::GetFloats(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetFloats);
}
std::span<const double> CQoroExifData::GetDoubles(QoroExifIfd ifd, uint16_t tag) const {
    return TypedValues(FindTag(ifd, tag), &CQoroTagEntry::GetDoubles);
}

#if !QORO_SETUP_BUILD

// Packs two 4-bit factors per component, first component highest: 2x2, 1x1, 1x1 gives 0x221111.
// The word has room for at most four components.
int32_t QoroSamplingWord(int components, const int* horizontal, const int* vertical) {
    uint32_t word = 0;
    for (int i = 0; i < components; ++i) {
        const int shift = 8 * (components - i);
        word |= uint32_t(horizontal[i] & 0xF) << (shift - 4);
        word |= uint32_t(vertical[i] & 0xF) << (shift - 8);
    }
    return int32_t(word);
}

CQoroExifTag::CQoroExifTag(const uint16_t* quant0, const uint16_t* quant1, int32_t sampling) {
    // Both tables are needed; with one missing, the sampling word is dropped too.
    if (quant0 && quant1) {
        m_tables = std::make_unique<CQoroJpegTables>();
        std::memcpy(m_tables->m_quant0, quant0, sizeof m_tables->m_quant0);
        std::memcpy(m_tables->m_quant1, quant1, sizeof m_tables->m_quant1);
        m_tables->m_sampling = sampling;
    }
}

CQoroExifTag::CQoroExifTag(const CQoroExifTag& other) : CQoroImageTag(other) {
    *this = other;
}

CQoroExifTag& CQoroExifTag::operator=(const CQoroExifTag& other) {
    if (this == &other) return *this;
    // The copy gets its own directories, so completing or exporting it leaves the source's tags
    // alone.
    m_data = std::make_unique<CQoroExifData>(*other.m_data);
    m_tables = other.m_tables ? std::make_unique<CQoroJpegTables>(*other.m_tables) : nullptr;
    return *this;
}

#endif

}  // namespace QORO_FILE_NS
