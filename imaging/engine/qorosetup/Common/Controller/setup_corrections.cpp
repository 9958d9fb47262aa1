/*
 * Turns the user's corrections into straight-line coefficient sets and carries such sets, or curve
 * tables, into a profile's parameters. The two Calc functions clamp the caller's values in place,
 * pick a constant by device class and write a line into all three channels. The Add and Replace
 * functions inspect the channel types first, build the matching parameter through the local
 * helpers and hand the new object to the profile. Parameters that must be present without acting
 * are marked NOP, and the mark can be set only once the name is in the profile.
 */
#include "Controller/setup_corrections.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "setuprecords/setup_checks.h"

namespace qoro {

namespace {

constexpr int kNegaPivotOffset = 44;
constexpr int kReversalPivotOffset = 242432;

// A null class matches no name, so the callers fall through to their default constants and strcmp
// is not reached.
bool IsClass(const char* deviceClass, const char* name) {
    return deviceClass && std::strcmp(deviceClass, name) == 0;
}

bool IsNegativeFilm(const char* deviceClass) {
    return IsClass(deviceClass, "Scnrng") || IsClass(deviceClass, "Scnrbw");
}

int32_t DcmyDivisor(const char* deviceClass) {
    if (IsNegativeFilm(deviceClass)) return 4296;
    if (IsClass(deviceClass, "Scnrrv")) return 3187;
    if (IsClass(deviceClass, "Dsc")) return 3515;
    return 1953;
}

void SetLine(CompactCurve* channel, double c0, double c1) {
    channel->type = kCurveCubic;
    std::memset(channel->pad, 0, sizeof channel->pad);
    channel->p[0] = c0;
    channel->p[1] = c1;
    channel->p[2] = 0.0;
    channel->p[3] = 0.0;
}

// Copying the bytes avoids any alignment demand on the data. The caller must supply at least
// offset + 2 bytes, because the length is not known here.
int16_t ReadInt16At(const void* data, int offset) {
    int16_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof value);
    return value;
}

// Entries of one channel of a 1D table at the image type (2^(8 + depth code), one entry for a
// code above 8).
size_t TableEntries(QoroImageType type) {
    // Depth code 0 gives 256 entries, code 2 gives 1,024, code 4 gives 4,096 and code 8 gives
    // 65,536.
    const uint32_t code = static_cast<uint32_t>(type) & 0xFu;
    return code <= 8 ? size_t{1} << (8 + code) : 1;
}

bool AllCurvesOfType(const ChannelCurveSet& set, int32_t type) {
    return std::all_of(set.begin(), set.end(),
                       [type](const ChannelCurve& c) { return c.type == type; });
}

bool NoChannelEnabled(const ChannelCoefSet& set) {
    return std::all_of(set.begin(), set.end(), [](const CompactCurve& c) { return c.type == 0; });
}

// Reads p of every channel whatever its type, so callers check first that all three are
// coefficient curves.
std::unique_ptr<CQoroProfileParam> CurveCoefParam(const char* name, const ChannelCurveSet& set,
                                                  QoroImageType in, QoroImageType out) {
    ColorCoef coef{};
    for (int c = 0; c < 3; ++c) std::copy_n(set[c].p, 4, coef.coef[c]);
    coef.cols = 0;  // recomputed by the parameter
    return std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, in, out, &coef));
}

// The three 4,096-entry tables; a table of another size at the input type is filled from them
// (entries beyond 4,096 zero).
std::unique_ptr<CQoroProfileParam> CurveTableParam(const char* name, const ChannelCurveSet& set,
                                                   QoroImageType in, QoroImageType out) {
    // The maximum keeps the copy loop below inside the vectors when the input type asks for fewer
    // entries, as with 1,024 at depth code 2.
    const size_t entries = std::max(TableEntries(in), static_cast<size_t>(kDensityCodes));
    std::vector<uint16_t> channels[3];
    for (int c = 0; c < 3; ++c) {
        channels[c].assign(entries, 0);
        for (int i = 0; i < kDensityCodes; ++i)
            channels[c][i] = static_cast<uint16_t>(set[c].table[i]);
    }
    // Table1D only points into the local vectors, so the parameter has to take its copy before
    // this function returns.
    Table1D table{channels[0].data(), channels[1].data(), channels[2].data()};
    return std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(name, in, out, &table));
}

std::unique_ptr<CQoroProfileParam> CoefSetParam(const char* name, const ChannelCoefSet& set,
                                                QoroImageType in, QoroImageType out) {
    ColorCoef coef{};
    for (int c = 0; c < 3; ++c) {
        if (set[c].type != 0) {
            std::copy_n(set[c].p, 4, coef.coef[c]);
        } else {
            // The block starts as zeros, which would map every input to 0; a slope of 1 lets a
            // disabled channel pass through unchanged.
            coef.coef[c][1] = 1.0;
        }
    }
    coef.cols = 0;
    return std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, in, out, &coef));
}

}  // namespace

SetupCode CalcDcmyCoef(int16_t values[9], const char* deviceClass, ChannelCoefSet* out) {
    if (!values || !out) return kDcmyNullArgument;
    // Clamping comes before the sums: it bounds each shift to 2,023 either way (512 + 512 + 999),
    // so the product with 10,000 stays well within 32 bits.
    ClampUserAdjustValues(values);
    const int32_t divisor = DcmyDivisor(deviceClass);
    for (int k = 0; k < 3; ++k) {
        int32_t shift = int32_t{values[k]} + values[3 + k] + values[6 + k];
        if (IsNegativeFilm(deviceClass)) shift = -shift;
        // The division is done in integers before the conversion. A shift of 10 for "Dsc" gives
        // 100,000 / 3515 = 28, not 28.45; for negative film it becomes -100,000 / 4296 = -23.
        SetLine(&(*out)[k], static_cast<double>(shift * 10000 / divisor), 1.0);
    }
    return kSetupOk;
}

SetupCode CalcContrastKeyCoef(int16_t* value, const void* parameterData, const char* deviceClass,
                              ChannelCoefSet* out) {
    if (!value || !out) return kContrastKeyNullArgument;
    ClampAdjustRate(value);
    double pivot = 1066.0;
    if (IsNegativeFilm(deviceClass) || IsClass(deviceClass, "Scnrrv")) {
        // The value has already been clamped when this returns, although no channel has been
        // written.
        if (!parameterData) return kContrastKeyNoParameters;
        pivot = ReadInt16At(parameterData, IsClass(deviceClass, "Scnrrv") ? kReversalPivotOffset
                                                                          : kNegaPivotOffset);
    } else if (IsClass(deviceClass, "Dsc")) {
        pivot = 512.0;
    }
    // With value 20 and pivot 512, f is 1,200, so c1 = 1.2 and c0 = 512 x (-200) / 1,000 = -102.4.
    // The input 512 then gives 614.4 - 102.4 = 512: the pivot stays put while the slope around it
    // changes.
    const double f = (*value + 100) / 100.0 * 1000.0;
    for (auto& channel : *out) SetLine(&channel, pivot * (1000.0 - f) / 1000.0, f / 1000.0);
    return kSetupOk;
}

void AddCurveParam(const char* name, const ChannelCurveSet& set, CQoroProfile* profile,
                   QoroImageType in, QoroImageType out) {
    if (AllCurvesOfType(set, kCurveCubic)) {
        profile->Add(CurveCoefParam(name, set, in, out));
        return;
    }
    profile->Add(CurveTableParam(name, set, in, out));
    // The mark follows Add because SetNop needs the name to be present. Keeping an inactive entry
    // also lets a later Replace find it.
    if (!AllCurvesOfType(set, kCurveTable)) profile->SetNop(name, true);
}

void AddFileTableParam(const char* name, const int16_t (&tables)[3][4096], CQoroProfile* profile,
                       QoroImageType in, QoroImageType out) {
    // The table is copied by the parameter; the file's int16 entries are its uint16 codes.
    auto* channels = const_cast<int16_t(*)[4096]>(tables);
    // The const had to be cast away because these pointers are to non-const entries; nothing is
    // written through them here.
    const Table1D table{reinterpret_cast<uint16_t*>(channels[0]),
                        reinterpret_cast<uint16_t*>(channels[1]),
                        reinterpret_cast<uint16_t*>(channels[2])};
    profile->Add(std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(name, in, out, &table)));
}

void AddCoefParam(const char* name, const ChannelCoefSet& set, CQoroProfile* profile,
                  QoroImageType in, QoroImageType out) {
    profile->Add(CoefSetParam(name, set, in, out));
    if (NoChannelEnabled(set)) profile->SetNop(name, true);
}

void ReplaceCurveParam(const char* name, const ChannelCurveSet& set, CQoroProfile* profile,
                       QoroImageType in, QoroImageType out) {
    if (AllCurvesOfType(set, kCurveCubic)) {
        profile->Replace(CurveCoefParam(name, set, in, out));
    } else if (AllCurvesOfType(set, kCurveTable)) {
        profile->Replace(CurveTableParam(name, set, in, out));
    } else {
        profile->SetNop(name, true);
    }
}

void ReplaceCoefParam(const char* name, const ChannelCoefSet& set, CQoroProfile* profile,
                      QoroImageType in, QoroImageType out) {
    // Returns before anything is built, so the profile keeps its existing parameter object under
    // the NOP mark.
    if (NoChannelEnabled(set)) {
        profile->SetNop(name, true);
        return;
    }
    profile->Replace(CoefSetParam(name, set, in, out));
}

}  // namespace qoro
