#include "qorosetup/qoro_setup_struct.h"

#include <cstring>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {
constexpr int kStructNull = 605;
constexpr int kStructShort = 606;
constexpr uint32_t kStructVersion = 1;
}  // namespace

CSetupStruct::CSetupStruct() : m_block(std::make_unique<uint8_t[]>(kBlockSize)) {}

CSetupStruct::~CSetupStruct() = default;

void CSetupStruct::Export(void* buffer, uint32_t size, uint32_t* written) const {
    if (!buffer || !written) QORO_THROW(kStructNull);
    if (size < kStoredSize) QORO_THROW(kStructShort);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, &kStructVersion, 4);
    std::memcpy(out + 4, m_block.get(), kBlockSize);
    *written = kStoredSize;
}

void CSetupStruct::Import(const void* data, uint32_t size, uint32_t* consumed) {
    if (!data || !consumed) QORO_THROW(kStructNull);
    if (size < kStoredSize) QORO_THROW(kStructShort);
    std::memcpy(m_block.get(), static_cast<const uint8_t*>(data) + 4, kBlockSize);
    *consumed = kStoredSize;
}

}  // namespace qoro
