// The set-up structure: the analysis of a set-up that the structure builders turn into the
// structure profile when an image is rendered. One zeroed block of 229,976 bytes, owned by the
// object; its meaning belongs to the controller that wrote it and the builder of its class.
//
// Stored form (what the profile handle exports as kind 4 and takes back), little-endian: a uint32
// version word, written as 1 and read without a check, then the block. Errors are raised with
// sub-code -1, an empty message and the source location: 605 a null argument, 606 a buffer too
// short for the next piece (see Export and Import for what is left).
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

    // The stored size, 229,980 (no object needed).
    static uint32_t GetDataSize() { return kStoredSize; }
    // Writes the version word 1 and the block at the start of the buffer; stores and returns the
    // bytes written. 606 when fewer than 4 bytes are given (nothing written) or fewer than the
    // stored size (the version word written, the block not).
    uint32_t Export(void* buffer, uint32_t size, uint32_t* written) const;
    // Reads the version word (any value) and the block; stores and returns the bytes consumed
    // (bytes beyond the stored size are not looked at). 606 when shorter than the stored size;
    // the structure is then unchanged.
    uint32_t Import(const void* data, uint32_t size, uint32_t* consumed);

    // Copies kBlockSize bytes into the block, or out of it.
    void SetData(const void* image);
    void GetData(void* out) const;

    uint8_t* Block() { return m_block.get(); }
    const uint8_t* Block() const { return m_block.get(); }

  private:
    std::unique_ptr<uint8_t[]> m_block;
};

}  // namespace qoro
