// Parameter kinds for tests: any data type over a byte record, and 1D and 3D tables built from a
// curve or a grid size.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qoroprofile/qoro_param_kinds.h"

namespace qoro::test {

// Any data type over a byte record that the parameter owns: GetData is the record. It is stored
// as an opaque record of its data type (a size word and the bytes), which the profile reads back
// with the kind its data type names, so profiles of these are for engine tests, not stored forms.
class RecordParamImp : public CQoroOpaqueParamImp {
  public:
    RecordParamImp(uint32_t dataType, const std::string& name, QoroImageType in, QoroImageType out,
                   const std::vector<uint8_t>& record, bool nop = false)
        : CQoroOpaqueParamImp(dataType, name.c_str(), in, out, record.data(),
                              uint32_t(record.size())) {
        GetHeader().m_nopFlag = nop ? 1 : 0;
    }
};

inline std::unique_ptr<CQoroProfileParam> MakeParam(uint32_t dataType, std::string name,
                                                    QoroImageType in, QoroImageType out,
                                                    std::vector<uint8_t> record, bool nop = false) {
    return std::make_unique<CQoroProfileParam>(
        new RecordParamImp(dataType, name, in, out, record, nop));
}

// A 1D table whose three channels are the same curve, of any length.
class Table1DParamImp : public CQoroTable1DParamImp {
  public:
    Table1DParamImp(const std::string& name, QoroImageType in, QoroImageType out,
                    const std::vector<uint16_t>& curve)
        : CQoroTable1DParamImp(name.c_str(), in, out, uint32_t(0)) {
        Adopt(curve, curve, curve);
    }
};

// The same curve for the three channels.
inline std::unique_ptr<CQoroProfileParam> MakeTable1DParam(std::string name, QoroImageType in,
                                                           QoroImageType out,
                                                           std::vector<uint16_t> curve) {
    return std::make_unique<CQoroProfileParam>(new Table1DParamImp(name, in, out, curve));
}

// A 3D table of n points an axis, evenly spread over 8-bit codes (the last at 256), whose values
// are the grid point's own colour: an identity conversion of 8-bit images.
class Table3DParamImp : public CQoroTable3DParamImp {
  public:
    Table3DParamImp(const std::string& name, QoroImageType in, QoroImageType out, int n)
        : CQoroTable3DParamImp(name.c_str(), in, out, Grid(n).table) {}

  private:
    struct IdentityGrid {
        std::vector<uint16_t> axis;
        std::vector<uint16_t> values;
        Table3D table;
    };
    static const IdentityGrid& Grid(int n) {
        thread_local IdentityGrid grid;
        grid.axis.clear();
        grid.values.clear();
        for (int i = 0; i < n; ++i) grid.axis.push_back(uint16_t(256 * i / (n - 1)));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                for (int c = 0; c < n; ++c)
                    for (int v : {a, b, c}) grid.values.push_back(grid.axis[size_t(v)]);
        grid.table = {
            n, grid.axis.data(), n, grid.axis.data(), n, grid.axis.data(), grid.values.data()};
        return grid;
    }
};

// The bytes of a flat record.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

}  // namespace qoro::test
