// The exposure-condition profile of a negative frame: after the frame's tone profile is made,
// the operator may change its exposure condition (film kind, the two FilmEnd gains, the lens and
// its shading). BuildNegaExpCondProfile rebuilds the frame's curves for the changed condition
// from the values the tone profile left in the frame's parameter output record, without
// analysing the frame again: the frame tone tables, the condition profile, the frame rendered
// through them (FilmFrameServices) and, when the stored statistics ask for it, the frame's
// weight plane. The condition profile depends only on the stored values.
//
// Every record belongs to the caller, who clears the output first. Work buffers are freed on
// every path; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

enum : SetupCode {
    kExpCondNullArgument = 0x7021,
    kExpCondStep = 0x7000,  // ORed with the failing step's code
};

// The parts of the frame's exposure-condition record that the profile writes. The lens
// shading plane (int16) and the weight plane (bytes) are the caller's buffers of at least the
// frame's width x height elements; their sizes are set to the frame's here.
struct NegaExpCondParts {
    FrameToneTables frameTables;
    FilmToneProfile conditionProfile;
    ChannelCurveSet furtherTables;  // the further curve group: types set to 0
    ChannelCoefSet furtherCoefs;
    ChannelCoefSet dcmy;  // the two compact groups handed to the rendering: types set to 0
    ChannelCoefSet contrastKey;
    ImagePlane8 weightPlane;
};

// 0; 0x7021 for a null argument or plane buffer; else 0x7000 | the first failing step's code:
// 145 condition out of range (the clamped fields are clamped in place), 17 memory, 1 rendering,
// or the weight plane's code (the plane is then cleared).
SetupCode BuildNegaExpCondProfile(const FilmFrameImage* frameImage, ExpCondition* condition,
                                  const FilmDensityRecord* frameDensity,
                                  const std::uint8_t* negaRef, const std::uint8_t* lensRef,
                                  const ExpCondData* paramOutput, NegaExpCondParts* record);

}  // namespace qoro
