// Fixtures of the service's tests: parameters of the kinds the chains are made of, and the
// chain read back from the converter as one line per engine.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_param_records.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroservice/qoro_service.h"
#include "qorotool/qoro_exception.h"

namespace service_test {

using namespace qoro;

inline int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

// A 1D table of n(in) entries, value f(code) clamped to the output range.
inline std::unique_ptr<CQoroProfileParam> Curve(const char* name, QoroImageType in,
                                                QoroImageType out,
                                                const std::function<double(double)>& f) {
    const uint32_t n = ProfTypeEntries(in), top = ProfTypeEntries(out) - 1;
    std::vector<uint16_t> values(n);
    for (uint32_t i = 0; i < n; ++i)
        values[i] = uint16_t(std::clamp(std::lround(f(double(i))), 0L, long(top)));
    const Table1D table{values.data(), values.data(), values.data()};
    return std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(name, in, out, &table));
}

inline std::unique_ptr<CQoroProfileParam> Identity8(const char* name) {
    return Curve(name, 0x120, 0x120, [](double v) { return v; });
}

// A hybrid tone parameter of 12-bit RGB whose first word picks the engine (bits 2 and 3: 0 tone,
// 1 light tone, 2 hybrid, 3 hybrid light).
inline std::unique_ptr<CQoroProfileParam> HybridTone(const char* name, int32_t variant) {
    auto data = std::make_unique<HybridLumivexData>();
    std::memset(data.get(), 0, sizeof *data);
    data->type = variant << 2;
    for (int i = 0; i < 4096; ++i) data->TBL[i] = int16_t(i);
    return std::unique_ptr<CQoroProfileParam>(
        CreateHybridLumivexParam(name, 0x124, 0x124, data.get()));
}

inline std::unique_ptr<CQoroProfileParam> To12(const char* name) {
    return Curve(name, 0x120, 0x124, [](double v) { return v * 16; });
}
inline std::unique_ptr<CQoroProfileParam> To8(const char* name) {
    return Curve(name, 0x124, 0x120, [](double v) { return v / 16; });
}

inline std::unique_ptr<CQoroProfileParam> Nop(const char* name) {
    return std::unique_ptr<CQoroProfileParam>(CreateNopParam(name));
}

// One line per engine after the reader: the name, the requested size of a resize, the
// orientation code of a turn, the light flag of a hybrid light tone.
inline std::vector<std::string> Describe(const CQoroConverter& converter, int32_t from = 1) {
    std::vector<std::string> lines;
    for (int32_t i = from; i < converter.GetEngineCount(); ++i) {
        const CQoroEngine* engine = converter.GetEngineAt(i);
        std::string line = engine->GetName();
        char detail[40] = "";
        if (const auto* resize = dynamic_cast<const CQoroEngineResize*>(engine))
            std::snprintf(detail, sizeof detail, " %dx%d", resize->GetRequestedWidth(),
                          resize->GetRequestedHeight());
        if (const auto* turn = dynamic_cast<const CQoroEngineRotate*>(engine))
            std::snprintf(detail, sizeof detail, " 0x%x",
                          unsigned(turn->GetCondition() | turn->GetTurnCode()));
        if (const auto* tone = dynamic_cast<const CQoroEngineHybridLumivexLight*>(engine))
            std::snprintf(detail, sizeof detail, " light %d", tone->GetLightFlag());
        lines.push_back(line + detail);
    }
    return lines;
}

// Any pixels: the chain tests do not run.
inline std::unique_ptr<CQoroEngine> Reader(uint32_t width, uint32_t height) {
    static const uint8_t block[4] = {};
    return CreateRawReader(block, sizeof block, int32_t(width), int32_t(height), 0x120);
}

}  // namespace service_test
