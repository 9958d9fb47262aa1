// Imports fuzzed bytes of any length into a set-up structure: a short input must be refused with
// 606 and leave the block as it was; a long one must consume exactly the stored size and export
// it back with version 1; nothing may read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace {

using qoro::CSetupStruct;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so that reading past it is caught (one byte for an
    // empty input, which is then given as length 0).
    std::vector<uint8_t> input(data, data + size);
    // An odd first byte stretches the input (repeated) to around the stored size, so that whole
    // structures are read as often as short ones are refused.
    if (size > 1 && (data[0] & 1)) {
        const size_t stretched = CSetupStruct::kStoredSize - 8 + (data[1] & 15);
        for (size_t i = size; i < stretched; ++i) input.push_back(data[i % size]);
        size = input.size();
    }
    if (input.empty()) input.push_back(0);
    CSetupStruct structure;
    structure.Block()[0] = 0xA5;
    uint32_t consumed = 0;
    const uint32_t length = static_cast<uint32_t>(size);
    try {
        Require(structure.Import(input.data(), length, &consumed) == CSetupStruct::kStoredSize);
    } catch (const qoro::CQoroException& e) {
        Require(e.GetCode() == 606 && length < CSetupStruct::kStoredSize);
        Require(structure.Block()[0] == 0xA5);
        return 0;
    }
    Require(consumed == CSetupStruct::kStoredSize);
    Require(std::memcmp(structure.Block(), input.data() + 4, CSetupStruct::kBlockSize) == 0);
    std::vector<uint8_t> out(CSetupStruct::kStoredSize);
    uint32_t written = 0;
    structure.Export(out.data(), CSetupStruct::kStoredSize, &written);
    Require(written == CSetupStruct::kStoredSize && out[0] == 1 && out[1] == 0);
    return 0;
}
