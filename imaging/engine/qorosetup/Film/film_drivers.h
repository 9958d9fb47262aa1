// The film numerics as the negative-film controller's drivers: small adapters from the driver
// table's forms (the controller's records) to the frame analysis, the roll averages and the
// exposure-condition profile of Film/Numeric, and the controller's frame rendering and weight
// plane as the services those numerics call (installed when the engine library loads).
//
// The adapters keep the numerics' results as they are; null arguments reach the numerics, which
// answer with their own null-argument codes.
#pragma once

#include <cstdint>

#include "Film/Numeric/film_frame_services.h"
#include "Film/Numeric/film_roll_average.h"
#include "Film/nega_records.h"
#include "setuprecords/film_records.h"

namespace qoro {

// filmAnalyzeFrame: AnalyzeFilmFrame with the scan's film bases as the given ones.
SetupCode FilmAnalyzeFrameDriver(const NegaFrameImage* frame, const std::int32_t scan[3],
                                 const std::uint8_t* paramArea, FilmFrameAnalysis* analysis,
                                 ExpCondData* expCond, std::uint8_t* featureVector);

// filmCombineRoll / Group / Window: FilmCombineDriver of AverageToneResultsFixed / Plain /
// Weighted.
template <typename Averager>
SetupCode FilmCombineDriver(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                            const FrameSet* list, const std::uint8_t* paramArea,
                            FilmToneProfile* out, FilmToneResult* outFeatures,
                            ExpCondData* outExpCond) {
    const ToneAverageArgs args{profiles, features, list, paramArea, out, outFeatures, outExpCond};
    return Averager{}.Execute(args);
}

// filmCalcExpCond: BuildNegaExpCondProfile of the snapshot's condition from the caller's
// exposure data (its first ExpCondData; 0x7021 when size is shorter), into the work area: the
// frame tables as its tone block (with its lens plane), the condition profile, the further
// groups in its driver work space, its DCMY and CONTRAST_KEY sets, and its FACE mask as the
// weight plane.
SetupCode FilmExpCondDriver(const NegaFrameImage* frame, const ExpCondSnapshot* snapshot,
                            const FilmStructRecord* structRecord, const std::uint8_t* paramArea,
                            const std::uint8_t* lensRef, std::uint8_t* expCond, std::uint32_t size,
                            ExpCondWork* work);

// The controller's ApplyToneToFrame, AllocFacePlane and BuildFaceLocusPlane for the numerics.
class CNegaFrameServices : public CFilmFrameServices {
  public:
    SetupCode ApplyToneToFrame(const FilmFrameImage& frame, const FrameToneTables& tables,
                               const FilmToneProfile& profile, const ChannelCoefSet& dcmy,
                               const ChannelCoefSet& contrastKey, ImageRgb16* work) override;
    SetupCode AllocFacePlane(const ImagePlane8& mask, ImagePlaneF64* plane,
                             std::int16_t filter[3]) override;
    SetupCode BuildFaceLocusPlane(const ImageRgb16& work, const std::uint8_t* faceStats,
                                  ImagePlaneF64* plane) override;
    void FreeFacePlane(ImagePlaneF64* plane) override;
};

// The frame tables of the numerics as the controller's tone block (the same groups in the same
// order, under the profile parameters' names).
void ToToneBlock(const FrameToneTables& tables, FrameToneBlock* block);

}  // namespace qoro
