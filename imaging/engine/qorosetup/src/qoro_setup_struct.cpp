#include "qorosetup/qoro_setup_struct.h"

#include <cstring>

#include "Controller/setup_errors.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr uint32_t kStructVersion = 1;

// One bounded step through a buffer: kSetupBufferSmall (606) when the piece does not fit in what
// is left, else the piece copied and the cursor moved on.
template <typename Byte>
class BoundedCursor {
  public:
    BoundedCursor(Byte* start, uint32_t size) : m_at(start), m_left(size) {}
    Byte* Take(uint32_t piece) {
        if (piece > m_left) QORO_THROW(kSetupBufferSmall);
        Byte* at = m_at;
        m_at += piece;
        m_left -= piece;
        return at;
    }

  private:
    Byte* m_at;
    uint32_t m_left;
};

}  // namespace

CSetupStruct::CSetupStruct() : m_block(std::make_unique<uint8_t[]>(kBlockSize)) {}

CSetupStruct::~CSetupStruct() = default;

uint32_t CSetupStruct::Export(void* buffer, uint32_t size, uint32_t* written) const {
    if (!buffer || !written) QORO_THROW(kSetupNullArgument);
    BoundedCursor<uint8_t> out(static_cast<uint8_t*>(buffer), size);
    std::memcpy(out.Take(4), &kStructVersion, 4);
    std::memcpy(out.Take(kBlockSize), m_block.get(), kBlockSize);
    *written = kStoredSize;
    return kStoredSize;
}

uint32_t CSetupStruct::Import(const void* data, uint32_t size, uint32_t* consumed) {
    if (!data || !consumed) QORO_THROW(kSetupNullArgument);
    BoundedCursor<const uint8_t> in(static_cast<const uint8_t*>(data), size);
    in.Take(4);  // the version word: any value is accepted
    std::memcpy(m_block.get(), in.Take(kBlockSize), kBlockSize);
    *consumed = kStoredSize;
    return kStoredSize;
}

void CSetupStruct::SetData(const void* image) {
    std::memcpy(m_block.get(), image, kBlockSize);
}

void CSetupStruct::GetData(void* out) const {
    std::memcpy(out, m_block.get(), kBlockSize);
}

}  // namespace qoro
