#include "qorosetup/setup_drivers.h"

#include <cstring>

#include "Struct/struct_numeric.h"

namespace qoro {

namespace {

void SetIdentity(ChannelCoefSet& set) {
    for (auto& channel : set) {
        channel = CompactCurve{};
        channel.type = 1;
        channel.p[1] = 1.0;
    }
}

SetupCode NeutralScene(const DscImageRecord*, const DscExifInfo*, const DscExposureParams*,
                       const std::uint8_t*, const LightSourceModel*, DscCurveRecord* curves,
                       DscSceneResult*) {
    SetIdentity(curves->density);
    SetIdentity(curves->grayBalance);
    return kSetupOk;
}

SetupCode NeutralToneTables(const DscSceneResult*, const DscCurveRecord*, const ChannelCoefSet*,
                            const DscToneMode*, DscToneArea* tone, DscToneStats* stats) {
    std::memset(static_cast<void*>(tone), 0, sizeof *tone);
    for (auto& channel : tone->contrast) {
        channel.type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i) channel.table[i] = static_cast<std::int16_t>(i);
    }
    *stats = DscToneStats{};
    return kSetupOk;
}

void RenewalUntouched(const ReflectImageRecord*, const RenewalParams*, std::uint16_t* const[3],
                      ColorMatrix*) {}

const SetupDriverTable kBuiltIn = {&NeutralScene, &NeutralToneTables, &RenewalUntouched,
                                   &FillYUsmDoubleDefaults, &FillYUsmDefaults};

SetupDriverTable g_drivers = kBuiltIn;

template <typename F>
void Take(F& slot, F given, F builtIn) {
    slot = given ? given : builtIn;
}

}  // namespace

const SetupDriverTable& SetupDrivers() {
    return g_drivers;
}

const SetupDriverTable& BuiltInSetupDrivers() {
    return kBuiltIn;
}

SetupDriverTable SetSetupDrivers(const SetupDriverTable* table) {
    const SetupDriverTable previous = g_drivers;
    const SetupDriverTable given = table ? *table : SetupDriverTable{};
    Take(g_drivers.dscAnalyzeScene, given.dscAnalyzeScene, kBuiltIn.dscAnalyzeScene);
    Take(g_drivers.dscBuildToneTables, given.dscBuildToneTables, kBuiltIn.dscBuildToneTables);
    Take(g_drivers.buildRenewalCurves, given.buildRenewalCurves, kBuiltIn.buildRenewalCurves);
    Take(g_drivers.fillYUsmDoubleDefaults, given.fillYUsmDoubleDefaults,
         kBuiltIn.fillYUsmDoubleDefaults);
    Take(g_drivers.fillYUsmDefaults, given.fillYUsmDefaults, kBuiltIn.fillYUsmDefaults);
    return previous;
}

}  // namespace qoro
