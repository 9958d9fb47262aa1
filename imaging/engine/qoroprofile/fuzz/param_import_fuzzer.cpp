// One parameter record of any kind at container version 0 or 1: the first byte chooses the
// version, the next four are the data type word, the rest the record. A record the kind accepts
// is written back (version 1) and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qoroprofile/qoro_profile_param.h"
#include "qorotool/qoro_exception.h"

namespace {

std::vector<uint8_t> Record(const qoro::CQoroProfileParam& param) {
    std::vector<uint8_t> bytes(param.GetSize());
    uint32_t written = 0;
    param.Export(bytes.data(), uint32_t(bytes.size()), &written);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1u << 20)) return 0;
    const uint32_t version = data[0] & 1;
    uint32_t type;
    std::memcpy(&type, data + 1, 4);
    std::unique_ptr<qoro::CQoroProfileParam> param;
    uint32_t used = 0;
    try {
        param.reset(qoro::CreateEmptyParam(type));
        param->Import(data + 5, uint32_t(size - 5), &used, version);
    } catch (const qoro::CQoroException&) {
        return 0;
    }
    if (used > size - 5) std::abort();
    const std::vector<uint8_t> once = Record(*param);
    std::unique_ptr<qoro::CQoroProfileParam> again(qoro::CreateEmptyParam(type));
    again->Import(once.data() + 4, uint32_t(once.size() - 4), &used, 1);
    if (Record(*again) != once) std::abort();
    return 0;
}
