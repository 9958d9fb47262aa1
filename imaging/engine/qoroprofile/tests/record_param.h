// A parameter kind for tests: any data type over a byte record that the parameter owns, so that
// tests can build profiles of every kind before the kinds' own classes exist.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qoroprofile/qoro_profile_param.h"

namespace qoro::test {

class RecordParamImp : public CQoroProfileParamImp {
  public:
    RecordParamImp(uint32_t dataType, std::string name, QoroImageType in, QoroImageType out,
                   std::vector<uint8_t> record, bool nop = false)
        : CQoroProfileParamImp(dataType), m_record(std::move(record)) {
        GetHeader().m_id = std::move(name);
        GetHeader().m_inType = in;
        GetHeader().m_outType = out;
        GetHeader().m_nopFlag = nop ? 1 : 0;
        SetData(m_record.empty() ? nullptr : m_record.data());
    }

  private:
    std::vector<uint8_t> m_record;
};

inline std::unique_ptr<CQoroProfileParam> MakeParam(uint32_t dataType, std::string name,
                                                    QoroImageType in, QoroImageType out,
                                                    std::vector<uint8_t> record, bool nop = false) {
    return std::make_unique<CQoroProfileParam>(
        new RecordParamImp(dataType, std::move(name), in, out, std::move(record), nop));
}

// A 1D table over three curves that the parameter owns.
class Table1DParamImp : public CQoroProfileParamImp {
  public:
    Table1DParamImp(std::string name, QoroImageType in, QoroImageType out,
                    std::vector<uint16_t> curve)
        : CQoroProfileParamImp(kQoroParamTable1D), m_curves{curve, curve, curve} {
        GetHeader().m_id = std::move(name);
        GetHeader().m_inType = in;
        GetHeader().m_outType = out;
        m_table = {m_curves[0].data(), m_curves[1].data(), m_curves[2].data()};
        SetData(&m_table);
    }

  private:
    std::vector<uint16_t> m_curves[3];
    Table1D m_table;
};

// The same curve for the three channels.
inline std::unique_ptr<CQoroProfileParam> MakeTable1DParam(std::string name, QoroImageType in,
                                                           QoroImageType out,
                                                           std::vector<uint16_t> curve) {
    return std::make_unique<CQoroProfileParam>(
        new Table1DParamImp(std::move(name), in, out, std::move(curve)));
}

// A 3D table of n points an axis, evenly spread over 8-bit codes (the last at 256), whose values
// are the grid point's own colour: an identity conversion of 8-bit images.
class Table3DParamImp : public CQoroProfileParamImp {
  public:
    Table3DParamImp(std::string name, QoroImageType in, QoroImageType out, int n)
        : CQoroProfileParamImp(kQoroParamTable3D) {
        GetHeader().m_id = std::move(name);
        GetHeader().m_inType = in;
        GetHeader().m_outType = out;
        for (int i = 0; i < n; ++i) m_axis.push_back(uint16_t(256 * i / (n - 1)));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                for (int c = 0; c < n; ++c)
                    for (int v : {a, b, c}) m_values.push_back(m_axis[size_t(v)]);
        m_table = {n, m_axis.data(), n, m_axis.data(), n, m_axis.data(), m_values.data()};
        SetData(&m_table);
    }

  private:
    std::vector<uint16_t> m_axis;
    std::vector<uint16_t> m_values;
    Table3D m_table;
};

// The bytes of a flat record.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

}  // namespace qoro::test
