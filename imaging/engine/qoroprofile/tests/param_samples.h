// One parameter of every data type with patterned data, and the helpers the profile tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "qoroprofile/qoro_param_kinds.h"
#include "qorotool/qoro_exception.h"

namespace qoro::test {

// Turns an error into a number tests can compare: the exception's code, or 0 when the call
// finishes. Exceptions of other types pass through and fail the test.
inline int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

// The stored record of a parameter.
inline std::vector<uint8_t> RecordOf(const CQoroProfileParam& param) {
    std::vector<uint8_t> bytes(param.GetSize());
    uint32_t written = 0;
    param.Export(bytes.data(), uint32_t(bytes.size()), &written);
    // The buffer is sized from GetSize but cut to what Export reports, so record comparisons cover
    // just the bytes written.
    bytes.resize(written);
    return bytes;
}

// A parameter read back from a stored record (data type word included).
inline std::unique_ptr<CQoroProfileParam> ReadRecord(const std::vector<uint8_t>& record,
                                                     uint32_t version = 1) {
    uint32_t type = 0;
    // The record must hold at least these four type bytes. Copying them avoids an unaligned read,
    // and the type then picks which empty parameter receives the remaining bytes.
    std::memcpy(&type, record.data(), 4);
    std::unique_ptr<CQoroProfileParam> param(CreateEmptyParam(type));
    uint32_t used = 0;
    param->Import(record.data() + 4, uint32_t(record.size() - 4), &used, version);
    return param;
}

template <class T>
void Fill(T& record, uint8_t seed) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    // Seed 1 gives the bytes 1, 8, 15 and so on, wrapping at 256. Different seeds differ at every
    // position, so mixed-up records show. The record must be plain data, since its bytes are
    // overwritten directly.
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = uint8_t(seed + i * 7);
}

// Entry i is start + i * step, cut to 16 bits: Ramp(3, 100) gives 0, 100, 200.
inline std::vector<uint16_t> Ramp(size_t n, uint16_t step, uint16_t start = 0) {
    std::vector<uint16_t> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = uint16_t(start + i * step);
    return values;
}

inline std::unique_ptr<CQoroProfileParam> SampleTable1D(const char* name = "TBL1D",
                                                        QoroImageType in = 0x120,
                                                        QoroImageType out = 0x122) {
    const uint32_t n = ProfTypeEntries(in);
    // Each channel has its own slope and start (0, 3, 6; 1, 3, 5; 5, 6, 7), so swapped channels
    // would be noticed. The length follows the input type.
    auto r = Ramp(n, 3), g = Ramp(n, 2, 1), b = Ramp(n, 1, 5);
    const Table1D table{r.data(), g.data(), b.data()};
    return std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(name, in, out, &table));
}

inline std::unique_ptr<CQoroProfileParam> SampleCoef(const char* name = "COEF") {
    // The braces zero the entries not set below. The values are exact binary fractions, so they
    // survive storage without rounding.
    ColorCoef coef{};
    coef.coef[0][0] = 0.25;
    coef.coef[0][1] = 1.5;
    coef.coef[1][1] = 1.0;
    coef.coef[2][2] = -0.125;
    return std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, 0x122, 0x122, &coef));
}

inline std::unique_ptr<CQoroProfileParam> SampleMatrix(const char* name = "MATRIX") {
    ColorMatrix matrix{};
    // Row 0 has 0.9 at k = 0, 3, 6 and 9; elsewhere small values such as term[1][2] = 0.03 appear.
    // Square and product terms are non-zero too, which makes this a second-order matrix.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 10; ++k) matrix.term[c][k] = (c == k % 3) ? 0.9 : 0.01 * (k + c);
    return std::unique_ptr<CQoroProfileParam>(CreateMatrixParam(name, 0x120, 0x120, &matrix));
}

inline std::unique_ptr<CQoroProfileParam> SampleTable3D(const char* name = "LUT3D", int n = 3) {
    std::vector<uint16_t> a1 = Ramp(size_t(n), 100), a2 = Ramp(size_t(n), 110),
                          a3 = Ramp(size_t(n), 120);
    // Each of the n * n * n grid points has three values, so n = 3 needs 81. The axes use
    // different steps (100, 110, 120) to tell them apart.
    std::vector<uint16_t> values = Ramp(size_t(3 * n * n * n), 5, 7);
    const Table3D table{n, a1.data(), n, a2.data(), n, a3.data(), values.data()};
    return std::unique_ptr<CQoroProfileParam>(CreateTable3DParam(name, 0x120, 0x124, &table));
}

// The default type has bit 28 set. The parameter is built directly on its implementation class,
// with ten distinct bytes as payload.
inline std::unique_ptr<CQoroProfileParam> SampleOpaque(const char* name = "OPAQUE",
                                                       uint32_t type = 0x10000005) {
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return std::make_unique<CQoroProfileParam>(
        new CQoroOpaqueParamImp(type, name, 0x120, 0x120, bytes, sizeof bytes));
}

// Serves the kinds whose data is one fixed-size record with no separate arrays. Lumivex and its
// light variant share a record type, so different seeds are needed to make their contents differ.
template <class Imp, class Record>
std::unique_ptr<CQoroProfileParam> SampleFlat(const char* name, uint8_t seed) {
    Record record;
    Fill(record, seed);
    return std::make_unique<CQoroProfileParam>(new Imp(name, 0x124, 0x124, record));
}

inline std::unique_ptr<CQoroProfileParam> SampleLens(const char* name = "LENS", int32_t w = 3,
                                                     int32_t h = 2) {
    // The mask needs w * h entries; the default 3 by 2 gives 1, 12, 23, 34, 45, 56.
    std::vector<uint16_t> mask = Ramp(size_t(w * h), 11, 1);
    const LensData lens{0.75, w, h, mask.data(), 2835};
    return std::unique_ptr<CQoroProfileParam>(CreateLensParam(name, 0, 0, &lens));
}

inline std::unique_ptr<CQoroProfileParam> SampleFace(const char* name = "FACE", int32_t w = 2,
                                                     int32_t h = 3) {
    std::vector<uint8_t> mask(size_t(w * h));
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(40 + i);
    FaceData face{};
    // The three weights add up to 1.
    face.yWeight[0] = 0.3;
    face.yWeight[1] = 0.59;
    face.yWeight[2] = 0.11;
    // The table runs from -512 to 511, so both signs are covered in signed 16-bit storage.
    for (int i = 0; i < 1024; ++i) face.TBL[i] = int16_t(i - 512);
    face.w = w;
    face.h = h;
    face.mask = mask.data();
    face.DPM = 11811;
    return std::unique_ptr<CQoroProfileParam>(CreateFaceParam(name, 0, 0, &face));
}

inline std::unique_ptr<CQoroProfileParam> SampleNamedNop(const char* name) {
    return std::unique_ptr<CQoroProfileParam>(CreateNopParam(name));
}

// One parameter of every data type (a NOP and a bit-28 opaque one included), distinct names.
inline std::vector<std::unique_ptr<CQoroProfileParam>> EverySample() {
    // Tests that loop over this list cover a new data type once it is added here. Flat records
    // take the seeds 1 to 9, one each.
    std::vector<std::unique_ptr<CQoroProfileParam>> all;
    all.push_back(SampleTable1D());
    all.push_back(SampleCoef());
    all.push_back(SampleTable3D());
    all.push_back(SampleMatrix());
    all.push_back(SampleFlat<CQoroLumivexParamImp, LumivexData>("LUMIVEX", 1));
    all.push_back(SampleFlat<CQoroHybridLumivexParamImp, HybridLumivexData>("HYBRID", 2));
    all.push_back(SampleLens());
    all.push_back(SampleFace());
    all.push_back(SampleFlat<CQoroFilmAcutrixParamImp, FilmAcutrixData>("ACUTRIX", 3));
    all.push_back(SampleFlat<CQoroFilmYMixAcutrixParamImp, FilmYMixAcutrixData>("YMIX", 4));
    all.push_back(SampleFlat<CQoroYUsmDoubleParamImp, YUsmDoubleData>("USM2", 5));
    all.push_back(SampleFlat<CQoroYUsmParamImp, YUsmData>("USM", 6));
    all.push_back(SampleFlat<CQoroLumivexLightParamImp, LumivexData>("LIGHT", 7));
    all.push_back(SampleFlat<CQoroNoiseReductionParamImp, NoiseReductionData>("NOISE", 8));
    all.push_back(SampleFlat<CQoroDermalisParamImp, DermalisData>("SKIN", 9));
    all.push_back(std::unique_ptr<CQoroProfileParam>(CreateNopParam("NOP")));
    all.push_back(SampleOpaque());
    return all;
}

}  // namespace qoro::test
