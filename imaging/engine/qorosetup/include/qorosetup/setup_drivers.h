// The numeric set-up drivers that the camera and reflection-scan controllers and the camera
// structure builder call, reached through one installable table so that the controllers stay
// free of the numerics they drive.
//
//   SetupDrivers()        the table in use (never null members)
//   SetSetupDrivers(t)    installs a table and returns the one it replaces; null restores the
//                         built-in table; a null member of t keeps the built-in member
//
// The built-in table holds the engine's drivers (Dsc/dsc_drivers.h, Scnrref/renewal_curves.h,
// the film numerics through Film/film_drivers.h, Film/film_tone_adapter.h and, for reversal
// film, Film/rev_drivers.h) over these records.
// NeutralSetupDrivers() gives stand-ins that leave the picture as it is, for a set-up that is to
// run end to end without the numerics:
//   dscAnalyzeScene      the six curve channels enabled and {0, 1, 0, 0} (no balance, no
//                        density shift); the scene result untouched (zero for a new frame)
//   dscBuildToneTables   CONTRAST the identity table (entry i = i) in all three channels; both
//                        tone table sets off (all zero); the statistics zero
//   buildRenewalCurves   the renewal tables and matrix untouched
//   fillYUsm(Double)Defaults  the unsharp-mask source parameters (Struct/struct_numeric.h)
//   film*, rev*          the outputs left as the caller cleared them, result 0 (the built-in
//                        table holds the film numerics)
//   composeCurves        kind 0 (no curve), so a composed chain maps every level to itself (the
//                        built-in table holds the engine's curve composition)
//
// Every driver runs on the calling thread, keeps nothing between calls and reads only what it
// is given. Results are set-up codes (0 success); the controllers do not look at the results of
// the scene analysis, the tone tables or the renewal (those always succeed), and raise the
// unsharp-mask defaults' non-zero results. Installing a table is not synchronised with
// running set-ups: a program installs its drivers once, before the first set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Film/nega_records.h"
#include "Film/rev_records.h"
#include "qoroprofile/qoro_profile_param.h"
#include "setuprecords/dsc_records.h"
#include "setuprecords/film_records.h"
#include "setuprecords/renewal_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_error.h"

namespace qoro {

// The camera set-up's analysis image: 12-bit RGB, three uint16 samples a pixel, rows packed.
struct DscImageRecord {
    const std::uint16_t* pixels;
    std::int32_t width;
    std::int32_t height;
};

// The automatic corrections of one camera frame: the density set (profile parameter DENSITY)
// and the gray-balance set (GRAY_BALANCE), each three channel records R, G, B; c0 holds the
// shift in 12-bit code values. Stored in the exported state and the set-up structure.
struct DscCurveRecord {
    ChannelCoefSet density;
    ChannelCoefSet grayBalance;
};
static_assert(sizeof(DscCurveRecord) == 240);
static_assert(offsetof(DscCurveRecord, grayBalance) == 120);

// The tone-table step's statistics, only printed by the camera dump ("bayo", "H", "L").
struct DscToneStats {
    double values[3];
    std::int32_t high;
    std::int32_t low;
};
static_assert(sizeof(DscToneStats) == 32);

// The condition's mode values as the tone-table step reads them.
struct DscToneMode {
    std::uint8_t modeSwitch;
    std::uint8_t pad;
    std::int16_t mode;
    std::int16_t value1;
    std::int16_t value2;
};
static_assert(sizeof(DscToneMode) == 8);

// The bytes of "Awb.dat", the auto-white-balance data handed to the scene analysis.
inline constexpr std::size_t kDscAwbBytes = 117010;

// The reflection-scan analysis image: 12-bit RGB as above with 16-bit sizes.
struct ReflectImageRecord {
    const std::uint16_t* pixels;
    std::int16_t width;
    std::int16_t height;
};

inline constexpr int kRenewalTableEntries = 4096;

struct SetupDriverTable {
    // Camera scene analysis of one frame: fills curves (density and balance shifts) and scene
    // (features, confidences x 1,000, faces, density shift) from the image, its Exif values,
    // the exposure parameters, the awb data (kDscAwbBytes) and the two light-source models
    // (tungsten, sunlight). Returns 0.
    SetupCode (*dscAnalyzeScene)(const DscImageRecord* image, const DscExifInfo* exif,
                                 const DscExposureParams* exposure, const std::uint8_t* awb,
                                 const LightSourceModel* lightModels, DscCurveRecord* curves,
                                 DscSceneResult* scene) = nullptr;
    // Camera tone tables: the CONTRAST curve set, both hybrid tone sources and the statistics
    // from the scene, the scaled curves, the user's adjustments (a coefficient set whose
    // channels may be off) and the mode values. Returns 0.
    SetupCode (*dscBuildToneTables)(const DscSceneResult* scene, const DscCurveRecord* scaledCurves,
                                    const ChannelCoefSet* adjustments, const DscToneMode* mode,
                                    DscToneArea* tone, DscToneStats* stats) = nullptr;
    // Reflection-scan renewal: overwrites the three tables (kRenewalTableEntries each, R, G,
    // B) and terms 0..2 of each matrix row from the image and the renewal parameters.
    void (*buildRenewalCurves)(const ReflectImageRecord* image, const RenewalParams* params,
                               std::uint16_t* const tables[3], ColorMatrix* matrix) = nullptr;
    // Unsharp-mask source parameters of the camera builder at magnification x 10,000; the five
    // middle arguments (dpm in, dpm out, structure block copy, its Exif record, its scaled
    // curves) may be read by a driver that wants them. 0 or a code to raise.
    SetupCode (*fillYUsmDoubleDefaults)(std::uint32_t magnification, const void* dpmIn,
                                        const void* dpmOut, const void* structure, const void* exif,
                                        const void* scaledCurves,
                                        UsmDoubleParams* record) = nullptr;
    SetupCode (*fillYUsmDefaults)(std::uint32_t magnification, const void* dpmIn,
                                  const void* dpmOut, const void* structure, const void* exif,
                                  const void* scaledCurves, UsmParams* record) = nullptr;
    // Negative film: the analysis of one frame into its analysis block, exposure block and
    // feature vector (kFeatureVectorBytes); every sample at most 4095. 0 or a code.
    SetupCode (*filmAnalyzeFrame)(const NegaFrameImage* frame, const std::int32_t scan[3],
                                  const std::uint8_t* paramArea, FilmFrameAnalysis* analysis,
                                  ExpCondData* expCond, std::uint8_t* featureVector) = nullptr;
    // Negative film: a frame's tone block, tone profile, feature block and exposure block from
    // the listed analyses (list->count blocks, the frame at list->position). 0 or a code.
    SetupCode (*filmCalcToneProfile)(const NegaFrameImage* frame,
                                     const NegaFrameCondition* condition,
                                     const FilmStructRecord* structRecord,
                                     FilmFrameAnalysis* const* analyses, const FrameSet* list,
                                     const std::uint8_t* paramArea, const std::uint8_t* lensRef,
                                     const NegaAwbTables* awb, const std::uint8_t* aeParam,
                                     FrameToneBlock* tone, FilmToneProfile* profile,
                                     FilmToneResult* features, ExpCondData* expCond) = nullptr;
    // Negative film: the combined profile of a frame from the listed frames' profiles and
    // feature blocks, over a window, the whole roll or a linked group. 0 or a code.
    using FilmCombiner = SetupCode (*)(FilmToneProfile* const* profiles,
                                       FilmToneResult* const* features, const FrameSet* list,
                                       const std::uint8_t* paramArea, FilmToneProfile* out,
                                       FilmToneResult* outFeatures, ExpCondData* outExpCond);
    FilmCombiner filmCombineWindow = nullptr;
    FilmCombiner filmCombineRoll = nullptr;
    FilmCombiner filmCombineGroup = nullptr;
    // Negative film: the alternative profile of a frame for an exposure condition into the work
    // area, with the caller's exposure data (size bytes, at least an ExpCondData). 0 or a code.
    SetupCode (*filmCalcExpCond)(const NegaFrameImage* frame, const ExpCondSnapshot* snapshot,
                                 const FilmStructRecord* structRecord,
                                 const std::uint8_t* paramArea, const std::uint8_t* lensRef,
                                 std::uint8_t* expCond, std::uint32_t size,
                                 ExpCondWork* work) = nullptr;
    // Reversal film: a frame's tone block, tone profile, feature block (the reference area and
    // tail copied from the parameter area, the selector set) and exposure block (the DENSITY
    // coefficients) from its image and condition. 0 or a code.
    SetupCode (*revCalcToneProfile)(const NegaFrameImage* frame,
                                    const NegaFrameCondition* condition,
                                    const FilmStructRecord* structRecord, const FrameSet* list,
                                    const std::uint8_t* paramArea, FrameToneBlock* tone,
                                    FilmToneProfile* profile, RevFeatureBlock* features,
                                    RevExpCondData* expCond) = nullptr;
    // Reversal film: the alternative tone sets of a frame for the caller's exposure block (96
    // bytes, updated in place) into the work area; rewrites the frame's feature block. 0 or a
    // code.
    SetupCode (*revCalcExpCond)(const NegaFrameImage* frame, const RevExpCondSnapshot* snapshot,
                                const std::uint8_t* paramArea, std::uint8_t* expCond,
                                RevFeatureBlock* features, RevExpCondWork* work) = nullptr;
    // B(A(x)), A applied first: each curve as (kind 0 none, 1 coefficients, 2 table of 2^bits
    // entries; four coefficients; table or null). Writes the result's coefficients or its
    // table of 2^bitsA entries and returns its kind.
    std::int32_t (*composeCurves)(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                                  const double* coefA, const std::int16_t* tableA,
                                  std::int32_t bitsA, std::int32_t kindB, const double* coefB,
                                  const std::int16_t* tableB, std::int32_t bitsB) = nullptr;
};

const SetupDriverTable& SetupDrivers();
SetupDriverTable SetSetupDrivers(const SetupDriverTable* table);
// The engine's own drivers, which a null table or member restores.
const SetupDriverTable& BuiltInSetupDrivers();
// The neutral stand-ins described above.
const SetupDriverTable& NeutralSetupDrivers();

}  // namespace qoro
