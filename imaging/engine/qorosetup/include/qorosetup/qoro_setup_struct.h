// The set-up structure: the analysis of a set-up that the structure builders turn into the
// structure profile when an image is rendered. Stored as a 32-bit version word and its block.
#pragma once

#include <cstdint>
#include <memory>

namespace qoro {

class CSetupStruct {
  public:
    static constexpr uint32_t kBlockSize = 229976;
    static constexpr uint32_t kStoredSize = kBlockSize + 4;

    // The block zeroed.
    CSetupStruct();
    CSetupStruct(const CSetupStruct&) = delete;
    CSetupStruct& operator=(const CSetupStruct&) = delete;
    virtual ~CSetupStruct();

    uint32_t GetDataSize() const { return kStoredSize; }
    // Writes the version word 1 and the block; 605 for a null argument, 606 when the buffer is
    // shorter than the stored size.
    void Export(void* buffer, uint32_t size, uint32_t* written) const;
    // Reads a version word (not checked) and the block; 605 null, 606 shorter than the stored
    // size.
    void Import(const void* data, uint32_t size, uint32_t* consumed);

    uint8_t* Block() { return m_block.get(); }
    const uint8_t* Block() const { return m_block.get(); }

  private:
    std::unique_ptr<uint8_t[]> m_block;
};

}  // namespace qoro
