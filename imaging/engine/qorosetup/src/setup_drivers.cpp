#include "qorosetup/setup_drivers.h"

#include <array>
#include <cstring>
#include <span>

#include "Dsc/dsc_drivers.h"
#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_roll_average.h"
#include "Film/film_drivers.h"
#include "Film/film_tone_adapter.h"
#include "Film/rev_drivers.h"
#include "Scnrref/renewal_curves.h"
#include "Struct/struct_numeric.h"

namespace qoro {

namespace {

// Type 1 is the coefficient form, and {0, 1, 0, 0} gives 0 + 1·x, so a level of 1000 stays 1000.
// The reset comes first because it would otherwise wipe the type and p[1].
void SetIdentity(ChannelCoefSet& set) {
    for (auto& channel : set) {
        channel = CompactCurve{};
        channel.type = 1;
        channel.p[1] = 1.0;
    }
}

// Both sets must be written here, since this driver is what fills the curves; with c0 at 0 neither
// the density nor the balance is shifted.
SetupCode NeutralScene(const DscImageRecord*, const DscExifInfo*, const DscExposureParams*,
                       const std::uint8_t*, const LightSourceModel*, DscCurveRecord* curves,
                       DscSceneResult*) {
    SetIdentity(curves->density);
    SetIdentity(curves->grayBalance);
    return kSetupOk;
}

SetupCode NeutralToneTables(const DscSceneResult*, const DscCurveRecord*, const ChannelCoefSet*,
                            const DscToneMode*, DscToneArea* tone, DscToneStats* stats) {
    // The clearing has to come before the contrast tables are filled, as it covers the whole tone
    // area, contrast included. It also leaves both hybrid tone sources zero, which means off.
    std::memset(static_cast<void*>(tone), 0, sizeof *tone);
    for (auto& channel : tone->contrast) {
        channel.type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i) channel.table[i] = static_cast<std::int16_t>(i);
    }
    *stats = DscToneStats{};
    return kSetupOk;
}

// There is no result to report, so the tables and matrix must already hold usable values when the
// caller gets here.
void RenewalUntouched(const ReflectImageRecord*, const RenewalParams*, std::uint16_t* const[3],
                      ColorMatrix*) {}

SetupCode FilmFrameUntouched(const NegaFrameImage*, const std::int32_t*, const std::uint8_t*,
                             FilmFrameAnalysis*, ExpCondData*, std::uint8_t*) {
    return kSetupOk;
}

SetupCode FilmToneUntouched(const NegaFrameImage*, const NegaFrameCondition*,
                            const FilmStructRecord*, FilmFrameAnalysis* const*, const FrameSet*,
                            const std::uint8_t*, const std::uint8_t*, const NegaAwbTables*,
                            const std::uint8_t*, FrameToneBlock*, FilmToneProfile*, FilmToneResult*,
                            ExpCondData*) {
    return kSetupOk;
}

// One function serves the window, roll and group slots, which share the FilmCombiner signature.
SetupCode FilmCombineUntouched(FilmToneProfile* const*, FilmToneResult* const*, const FrameSet*,
                               const std::uint8_t*, FilmToneProfile*, FilmToneResult*,
                               ExpCondData*) {
    return kSetupOk;
}

SetupCode FilmExpCondUntouched(const NegaFrameImage*, const ExpCondSnapshot*,
                               const FilmStructRecord*, const std::uint8_t*, const std::uint8_t*,
                               std::uint8_t*, std::uint32_t, ExpCondWork*) {
    return kSetupOk;
}

SetupCode RevToneUntouched(const NegaFrameImage*, const NegaFrameCondition*,
                           const FilmStructRecord*, const FrameSet*, const std::uint8_t*,
                           FrameToneBlock*, FilmToneProfile*, RevFeatureBlock*, RevExpCondData*) {
    return kSetupOk;
}

SetupCode RevExpCondUntouched(const NegaFrameImage*, const RevExpCondSnapshot*, const std::uint8_t*,
                              std::uint8_t*, RevFeatureBlock*, RevExpCondWork*) {
    return kSetupOk;
}

// The 0 returned is a curve kind (none), not a success code. Neither output is written, so a
// caller must look at the kind before reading coefficients or a table.
std::int32_t NoComposition(double*, std::int16_t*, std::int32_t, const double*, const std::int16_t*,
                           std::int32_t, std::int32_t, const double*, const std::int16_t*,
                           std::int32_t) {
    return 0;
}

// The entries are matched to the members by position, so their order must follow the declaration
// of SetupDriverTable. The three combiner slots have one type, so exchanging them would still
// compile. The unsharp-mask entries are the same functions as in the built-in table.
const SetupDriverTable kNeutral = {
    &NeutralScene,         &NeutralToneTables,    &RenewalUntouched,     &FillYUsmDoubleDefaults,
    &FillYUsmDefaults,     &FilmFrameUntouched,   &FilmToneUntouched,    &FilmCombineUntouched,
    &FilmCombineUntouched, &FilmCombineUntouched, &FilmExpCondUntouched, &RevToneUntouched,
    &RevExpCondUntouched,  &NoComposition};

// The controllers' records and the drivers' records hold the same bytes under other names: the
// six balance curves are DENSITY R, G, B then GRAY_BALANCE R, G, B; the tone statistics are the
// contrast parameters (three doubles, then the shape code as "high" and the colour class as
// "low"); the mode record is the tone settings.
SetupCode EngineScene(const DscImageRecord* image, const DscExifInfo* exif,
                      const DscExposureParams* exposure, const std::uint8_t* awb,
                      const LightSourceModel* lightModels, DscCurveRecord* curves,
                      DscSceneResult* scene) {
    // The view borrows the caller's pixels without copying them. Its pointer is not const, hence
    // the cast, but the frame is input only and has to stay unchanged.
    const DscImageRgb16 analysed{const_cast<std::uint16_t*>(image->pixels), image->width,
                                 image->height};
    std::array<CompactCurve, 6> six{};
    // The references and the fixed-size span need real objects behind them: image, exif, exposure
    // and awb may not be null, awb must be laid out as a DscWhiteBalanceModel, and lightModels
    // must point at two models, tungsten first.
    const SetupCode code = DscAnalyzeScene(
        analysed, *exif, *exposure, *reinterpret_cast<const DscWhiteBalanceModel*>(awb),
        std::span<const LightSourceModel, 2>(lightModels, 2), six, scene);
    // Splits the flat run by channel: for G, c is 1, so density takes six[1] and gray balance
    // six[4]. This happens whatever the code, so a failed analysis also overwrites the caller's
    // curves.
    for (std::size_t c = 0; c < 3; ++c) {
        curves->density[c] = six[c];
        curves->grayBalance[c] = six[3 + c];
    }
    return code;
}

SetupCode EngineToneTables(const DscSceneResult* scene, const DscCurveRecord* scaledCurves,
                           const ChannelCoefSet* adjustments, const DscToneMode* mode,
                           DscToneArea* tone, DscToneStats* stats) {
    std::array<CompactCurve, 6> scaled{};
    // Packs the two sets in the order EngineScene unpacks them; both loops must change together,
    // or density and balance would be exchanged.
    for (std::size_t c = 0; c < 3; ++c) {
        scaled[c] = scaledCurves->density[c];
        scaled[3 + c] = scaledCurves->grayBalance[c];
    }
    DscToneSettings settings{};
    settings.on = mode->modeSwitch;
    settings.mode = mode->mode;
    settings.further[0] = mode->value1;
    settings.further[1] = mode->value2;
    DscContrastParams contrast{};
    // The scene, the adjustments and the mode are read without a null test. The adjustments go in
    // as a view of the caller's three channels, not a copy.
    const SetupCode code =
        DscBuildToneTables(*scene, scaled, std::span<const CompactCurve, 3>(adjustments->data(), 3),
                           settings, tone, &contrast);
    // The statistics are filled even when the code is not 0, from a record that was zeroed before
    // the call.
    stats->values[0] = contrast.contrast;
    stats->values[1] = contrast.blackLevel;
    stats->values[2] = contrast.pivotLevel;
    stats->high = contrast.shapeCode;
    stats->low = contrast.colourClass;
    return code;
}

void EngineRenewal(const ReflectImageRecord* image, const RenewalParams* params,
                   std::uint16_t* const tables[3], ColorMatrix* matrix) {
    // As in the scene analysis, the pixels are borrowed and the cast only satisfies the type of
    // the view.
    const ImageRgb16 scan{const_cast<std::uint16_t*>(image->pixels), image->width, image->height};
    // The three table pointers are handed on as they are, so the curves land directly in the
    // caller's tables, each of which needs room for kRenewalTableEntries values.
    BuildRenewalCurves(scan, *params, std::span<std::uint16_t* const, 3>(tables, 3), matrix);
}

// The curve composition of the reversal corrections.
std::int32_t EngineComposition(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                               const double* coefA, const std::int16_t* tableA, std::int32_t bitsA,
                               std::int32_t kindB, const double* coefB, const std::int16_t* tableB,
                               std::int32_t bitsB) {
    // The order of the two curves matters, A being applied first: with A = x + 10 and B = 2x,
    // level 5 gives 30, while the reverse order would give 20.
    return ComposeCurves(outCoef, outTable, kindA, coefA, tableA, bitsA, kindB, coefB, tableB,
                         bitsB);
}

// The film numerics through their adapters (Film/film_drivers.h, Film/film_tone_adapter.h,
// Film/rev_drivers.h).
const SetupDriverTable kBuiltIn = {&EngineScene,
                                   &EngineToneTables,
                                   &EngineRenewal,
                                   &FillYUsmDoubleDefaults,
                                   &FillYUsmDefaults,
                                   &FilmAnalyzeFrameDriver,
                                   &FilmCalcToneProfileDriver,
                                   &FilmCombineDriver<AverageToneResultsWeighted>,
                                   &FilmCombineDriver<AverageToneResultsFixed>,
                                   &FilmCombineDriver<AverageToneResultsPlain>,
                                   &FilmExpCondDriver,
                                   &RevCalcToneProfileDriver,
                                   &RevCalcExpCondDriver,
                                   &EngineComposition};

// A copy rather than a pointer, so an installed table need not outlive the call that installs it.
SetupDriverTable g_drivers = kBuiltIn;

// An empty slot goes back to the built-in driver, not to the one in use. If the neutral table is
// active and a table with only composeCurves set is installed, the other thirteen slots become
// built-in, not neutral. F is one type for the three arguments, so mixing members of different
// signatures does not compile.
template <typename F>
void Take(F& slot, F given, F builtIn) {
    slot = given ? given : builtIn;
}

}  // namespace

// The reference is to the live table, so one that is kept shows later installations; copy the
// table to hold on to a fixed set.
const SetupDriverTable& SetupDrivers() {
    return g_drivers;
}

// Installing never alters this table, so a replacement driver can call the engine's own through
// it.
const SetupDriverTable& BuiltInSetupDrivers() {
    return kBuiltIn;
}

// Every member is set, so installing this table leaves no slot to fall back to a built-in driver.
const SetupDriverTable& NeutralSetupDrivers() {
    return kNeutral;
}

// Both copies are taken before the first slot changes, so the argument may even be the live table
// itself. The returned table has no null member, and passing it back therefore restores exactly
// what was in use. A null argument becomes an empty table, which sends each slot to its built-in
// driver.
SetupDriverTable SetSetupDrivers(const SetupDriverTable* table) {
    const SetupDriverTable previous = g_drivers;
    const SetupDriverTable given = table ? *table : SetupDriverTable{};
    // Each member needs its own line here; a member added to the struct without one would keep its
    // old driver through every installation.
    Take(g_drivers.dscAnalyzeScene, given.dscAnalyzeScene, kBuiltIn.dscAnalyzeScene);
    Take(g_drivers.dscBuildToneTables, given.dscBuildToneTables, kBuiltIn.dscBuildToneTables);
    Take(g_drivers.buildRenewalCurves, given.buildRenewalCurves, kBuiltIn.buildRenewalCurves);
    Take(g_drivers.fillYUsmDoubleDefaults, given.fillYUsmDoubleDefaults,
         kBuiltIn.fillYUsmDoubleDefaults);
    Take(g_drivers.fillYUsmDefaults, given.fillYUsmDefaults, kBuiltIn.fillYUsmDefaults);
    Take(g_drivers.filmAnalyzeFrame, given.filmAnalyzeFrame, kBuiltIn.filmAnalyzeFrame);
    Take(g_drivers.filmCalcToneProfile, given.filmCalcToneProfile, kBuiltIn.filmCalcToneProfile);
    Take(g_drivers.filmCombineWindow, given.filmCombineWindow, kBuiltIn.filmCombineWindow);
    Take(g_drivers.filmCombineRoll, given.filmCombineRoll, kBuiltIn.filmCombineRoll);
    Take(g_drivers.filmCombineGroup, given.filmCombineGroup, kBuiltIn.filmCombineGroup);
    Take(g_drivers.filmCalcExpCond, given.filmCalcExpCond, kBuiltIn.filmCalcExpCond);
    Take(g_drivers.revCalcToneProfile, given.revCalcToneProfile, kBuiltIn.revCalcToneProfile);
    Take(g_drivers.revCalcExpCond, given.revCalcExpCond, kBuiltIn.revCalcExpCond);
    Take(g_drivers.composeCurves, given.composeCurves, kBuiltIn.composeCurves);
    return previous;
}

}  // namespace qoro
