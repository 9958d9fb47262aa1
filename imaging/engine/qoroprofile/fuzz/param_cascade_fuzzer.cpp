// Two parameter records (the first one's length as a 32-bit word, then both), each imported at
// version 1, then folded into one: the check, the fold and the folded parameter's stored form
// end in a result or an engine error code, never in a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qoroprofile/qoro_param_kinds.h"
#include "qorotool/qoro_exception.h"

namespace {

std::unique_ptr<qoro::CQoroProfileParam> Read(const uint8_t* data, size_t size) {
    if (size < 4) return nullptr;
    uint32_t type;
    std::memcpy(&type, data, 4);
    std::unique_ptr<qoro::CQoroProfileParam> param(qoro::CreateEmptyParam(type));
    uint32_t used = 0;
    param->Import(data + 4, uint32_t(size - 4), &used, 1);
    return param;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 18)) return 0;
    uint32_t first;
    std::memcpy(&first, data, 4);
    if (first > size - 4) return 0;
    try {
        auto a = Read(data + 4, first);
        auto b = Read(data + 4 + first, size - 4 - first);
        if (!a || !b) return 0;
        // Large 16-bit tables make the folds slow without finding more.
        for (const auto* p : {a.get(), b.get()})
            if (p->GetDataType() <= 4 && qoro::ProfTypeEntries(p->GetInType()) > 4096) return 0;
        const bool allowed = a->CanCascade(b.get());
        a->Cascade(b.get());
        if (!allowed) __builtin_trap();  // a refused pair must raise
        std::vector<uint8_t> record(a->GetSize());
        uint32_t written = 0;
        a->Export(record.data(), uint32_t(record.size()), &written);
    } catch (const qoro::CQoroException&) {
    }
    return 0;
}
