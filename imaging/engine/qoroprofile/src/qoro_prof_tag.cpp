/*
 * Stores byte blocks under 32-bit ids and converts them to and from one flat layout: a header, a
 * directory of id, offset and size, then the blocks. Import fills the tag map from such a layout
 * and returns its version, which CQoroProfile passes on to the records it reads. Export writes the
 * map back, and GetSize adds up the same padded parts, so it gives the buffer size Export needs.
 */
#include "qoroprofile/qoro_prof_tag.h"

#include "qoroprofile/qoro_profile_param.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr uint32_t kMagic = QoroTagId("KVRT");
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kEntryBytes = 12;

uint32_t Padded(size_t size) {
    return uint32_t((size + 3) & ~size_t(3));
}

}  // namespace

uint32_t CQoroProfTag::Import(const void* data, uint32_t length) {
    if (!data) QORO_THROW(kQoroErrProfNullArgument);
    ProfReader in(data, length);
    // The whole header is read before any of it is judged.
    uint32_t header[4];
    in.Bytes(header, sizeof header);
    const uint32_t version = header[1];
    const uint32_t count = header[3];
    if (header[0] != kMagic) QORO_THROW(kQoroErrProfTagMagic);
    if (version > 1) QORO_THROW(kQoroErrProfTagVersion);
    if (count == 0) QORO_THROW(kQoroErrProfTagNoTags);
    // With 52 bytes of input 36 are left after the header, so three entries pass and four are
    // refused.
    if (count > in.Left() / kEntryBytes) QORO_THROW(kQoroErrProfReadPastEnd);
    const auto* base = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = in.Get<uint32_t>();
        const uint32_t offset = in.Get<uint32_t>();
        const uint32_t size = in.Get<uint32_t>();
        // Summed in 64 bits, since offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32. Past
        // this check, length - offset cannot wrap either.
        if (uint64_t(offset) + size > length) QORO_THROW(kQoroErrProfReadPastEnd);
        if (size == 0) QORO_THROW(kQoroErrProfTagEmpty);
        std::vector<uint8_t> bytes(size);
        ReadProfBytes(bytes.data(), base + offset, length - offset, size);
        // Of two entries with one id the later wins; tags held under other ids stay.
        m_tags[id] = std::move(bytes);
    }
    return version;
}

uint32_t CQoroProfTag::GetSize() const {
    uint64_t size = kHeaderBytes + uint64_t(kEntryBytes) * m_tags.size();
    for (const auto& tag : m_tags) size += Padded(tag.second.size());
    return uint32_t(size);
}

void CQoroProfTag::Export(void* buffer, uint32_t size, uint32_t* written) const {
    if (!buffer || !written) QORO_THROW(kQoroErrProfNullArgument);
    const uint32_t count = GetCount();
    ProfWriter header(buffer, size);
    header.Put<uint32_t>(kMagic);
    header.Put<uint32_t>(kQoroProfVersion);
    header.Put<uint32_t>(0);
    header.Put<uint32_t>(count);
    // Offsets count from the start of the buffer. A single 5-byte tag gets offset 28, length 5 and
    // three zero bytes, so 36 is written.
    uint32_t offset = kHeaderBytes + kEntryBytes * count;
    if (size < offset) QORO_THROW(kQoroErrProfWritePastEnd);
    ProfWriter blocks(static_cast<uint8_t*>(buffer) + offset, size - offset);
    for (const auto& [id, bytes] : m_tags) {
        const uint32_t length = uint32_t(bytes.size());
        header.Put<uint32_t>(id);
        header.Put<uint32_t>(offset);
        header.Put<uint32_t>(length);
        blocks.Bytes(bytes.data(), length);
        blocks.Zeros(Padded(length) - length);
        offset += Padded(length);
    }
    *written = offset;
}

void CQoroProfTag::SetTag(uint32_t id, const void* data, uint32_t size) {
    if (!data) QORO_THROW(kQoroErrProfTagNullData);
    if (size == 0) QORO_THROW(kQoroErrProfTagEmpty);
    // A copy first: the bytes may be those of the tag being replaced.
    const auto* first = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes(first, first + size);
    m_tags[id] = std::move(bytes);
}

// The pointer leads into the stored block and holds until that id is set or imported again. An
// unknown id gives null and size 0, not an error.
const void* CQoroProfTag::GetTag(uint32_t id, uint32_t* size) const {
    if (!size) QORO_THROW(kQoroErrProfTagEmpty);
    const auto found = m_tags.find(id);
    if (found == m_tags.end()) {
        *size = 0;
        return nullptr;
    }
    *size = uint32_t(found->second.size());
    return found->second.data();
}

}  // namespace qoro
