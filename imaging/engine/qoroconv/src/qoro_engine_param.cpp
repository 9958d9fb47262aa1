// The engine for one profile parameter, by the parameter's data type.
#include <cstring>

#include "qoroconv/qoro_engines.h"

namespace qoro {

namespace {

// The index counts 4-byte words, so index 1 reads bytes 4 to 7. The copy needs no alignment, but
// data must not be null.
int32_t DataWord(const void* data, int index) {
    int32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(data) + 4 * index, sizeof word);
    return word;
}

}  // namespace

// A null result means that the parameter adds no step: it is missing, switched off, without its
// record or of a type that has no engine. Callers must accept it. The colour conversions get their
// image types from the parameter, while the other engines receive just the record.
std::unique_ptr<CQoroEngine> CreateEngineForParam(const CQoroProfileParam* param) {
    if (!param || param->IsNop()) return nullptr;
    const QoroImageType in = param->GetInType();
    const QoroImageType out = param->GetOutType();
    void* data = param->GetData();
    switch (param->GetDataType()) {
        case kQoroParamTable1D:
            return CreateConvColor1DEngine(param->GetTable1D(), in, out);
        case kQoroParamCoef:
            return CreateConvColorCoefEngine(param->GetCoef(), in, out);
        case kQoroParamTable3D:
            return CreateConvColor3DEngine(param->GetTable3D(), in, out);
        case kQoroParamMatrix:
            return CreateConvColorMtxEngine(param->GetMatrix(), in, out);
        case kQoroParamLumivex:
            return CreateLumivexEngine(data);
        case kQoroParamHybridLumivex:
            // The light flag is fixed at 0 here; it reaches an engine just for a record of variant
            // 3.
            return CreateHybridLumivexEngine(data, 0);
        case kQoroParamFilmAcutrix:
            return CreateFilmAcutrixEngine(data);
        case kQoroParamFilmYMixAcutrix:
            return CreateFilmYMixAcutrixEngine(data);
        case kQoroParamYUsmDouble:
            return CreateYUsmDoubleEngine(data);
        case kQoroParamYUsm:
            return CreateYUsmParamEngine(data);
        case kQoroParamLumivexLight:
            return CreateLumivexLightEngine(data);
        // A parameter without its record has no words to read.
        case kQoroParamNoiseReduction:
            if (!data) return nullptr;
            // The two settings are the record's first and second words, so it must be at least 8
            // bytes long.
            return CreateNoiseReductionEngine(DataWord(data, 0), DataWord(data, 1));
        case kQoroParamDermalis:
            if (!data) return nullptr;
            return CreateDermalisEngine(DataWord(data, 0));
        default:
            // Lens and face data, opaque and NOP types make no engine.
            return nullptr;
    }
}

std::unique_ptr<CQoroEngine> CreateEngineForParamName(const CQoroProfile* profile,
                                                      const char* name) {
    if (!profile || !name) return nullptr;
    // CreateEngineForParam accepts a null parameter, so a name that finds nothing needs no test
    // here.
    return CreateEngineForParam(profile->Find(name));
}

}  // namespace qoro
