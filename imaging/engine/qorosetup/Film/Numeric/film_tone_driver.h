// The tone profile of one negative frame: its arguments checked, its sampled analysis image and
// work images made, then in a fixed order the face search, the gray balance across the frames
// of its comparison set, the exposure classification, the FilmEnd tables, the lens shading, the
// curve application, the colour-region search when no face was found, the region analysis with
// its target level, and the frame's tone curves. The first failing step ends the run; its code
// carries the step's prefix (see below) and everything allocated is freed on every path. The
// records written (frame tables, reference profile, result, parameter output) belong to the
// caller; a failed run may leave them partly written.
//
// Codes (an error has its low four bits 1): 0x2021 a null argument, a set without frames or a
// position outside it; 0x2000 | c the condition check or the sampled image (97 window or grid,
// 17 memory; the sampled-image record itself 0x2011); 17 a work image; 0x2700 | c the face or
// colour-region search; 0x2100 | c the gray balance; 0x2400 | c the classification; 0x2200 | c
// the FilmEnd tables; 0x2600 | c the curve application; 0x2800 | c the region verification;
// 0x2900 | c the region analysis.
#pragma once

#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"
#include "setuprecords/setup_records.h"

namespace qoro {

// frames: set->count records, the current one at set->position. negaRef: "NegaRefParam.dat"
// (58,664 bytes); lensRef: "LensRefParam.dat"; aeParams: "NegaAeParam.dat" (34,872 bytes).
// frameTables->shading.plane, when not null, holds the frame's width x height values.
SetupCode CalcFilmToneProfile(const FilmFrameImage* frameImage, ToneCondition* condition,
                              const FilmDensityRecord* frameDensity,
                              FilmFrameAnalysis* const* frames, const FrameSet* set,
                              const std::uint8_t* negaRef, const std::uint8_t* lensRef,
                              const ToneClassModel* awbModel, const std::uint8_t* aeParams,
                              FrameToneTables* frameTables, FilmToneProfile* refProfile,
                              FilmToneResult* result, ExpCondData* paramOutput);

// The face search's highlight level of the sampled image: its three channels' values counted
// into histograms (3 x 4,096 zeroed bins, R, G, B), then the count-weighted level of the
// brightest T = int(3 x pixels / 100 + 0.5) values (at least 1) divided by T, even when the
// image holds fewer values.
double FilmHighlightLevel(const ImageRgb16& sampled, std::int32_t* histograms);

// The face search's 8-bit picture of the frame's window (windowWidth x windowHeight pixels, R, G,
// B bytes into rgb): the window's levels as a positive against the film bases (or, when all three
// are 0, the default bases of negaRef, "NegaRefParam.dat") and the highlight level above. The
// window must lie inside the frame. False when memory is short.
bool FilmFaceImage(const FilmFrameImage& frame, const std::int32_t filmBases[3],
                   const std::uint8_t* negaRef, double highlight, std::uint8_t* rgb);

}  // namespace qoro
