// The tag container in which profiles are stored: a 16-byte header ("KVRT", version, a reserved
// word, the tag count), a directory of {id, offset, size} entries in ascending id order, and the
// tags' bytes back to back, each padded with zeros to a multiple of 4. The reader takes each block
// where its entry says, so it accepts any order, gaps and padding.
//
// Tag ids are four characters read as a little-endian word: "DATA" is 0x41544144.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace qoro {

// The id of a four-character tag name.
constexpr uint32_t QoroTagId(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 |
           uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[3])) << 24;
}

class CQoroProfTag {
  public:
    CQoroProfTag() = default;
    CQoroProfTag(const CQoroProfTag&) = delete;
    CQoroProfTag& operator=(const CQoroProfTag&) = delete;
    ~CQoroProfTag() = default;

    // Reads a container and adds its tags, replacing tags of the same ids; returns its version
    // (0 or 1). 725 null data, 707 short input or a block beyond the container, 708 wrong magic,
    // 709 version above 1, 710 no tags, 724 an empty block. An entry is checked before the tag of
    // its id is touched; the tags read before a failure stay.
    uint32_t Import(const void* data, uint32_t length);
    // Writes the container, version 1; 725 on null, 716 when the area is smaller than GetSize.
    void Export(void* buffer, uint32_t size, uint32_t* written) const;
    uint32_t GetSize() const;
    // A copy of the bytes under the id; 723 null data, 724 size 0.
    void SetTag(uint32_t id, const void* data, uint32_t size);
    // The tag's bytes (owned by the container) and size, or null and 0; 724 for a null size.
    const void* GetTag(uint32_t id, uint32_t* size) const;
    void Clear() { m_tags.clear(); }
    uint32_t GetCount() const { return uint32_t(m_tags.size()); }

  private:
    std::map<uint32_t, std::vector<uint8_t>> m_tags;
};

}  // namespace qoro
