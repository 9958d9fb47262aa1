// The 10-bit work image of a film frame through the frame's tone curves, which the film face and
// tone analyses read. The user's DCMY and CONTRAST_KEY corrections are accepted and not applied:
// the work image carries none (the face analysis accounts for the DCMY shift itself).
#pragma once

#include "setuprecords/film_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"
#include "setuprecords/setup_records.h"

namespace qoro {

enum : SetupCode {
    kToneFrameNullArgument = 0x4021,
    kToneFrameStep = 0x4000,
};

// Two curve sets are composed, each acting in the order given: T1 = FILM_END, GRAY_BALANCE (of
// the roll's profile), UNDER_OVER (of the frame); T2 = DENSITY, BLSL, CONTRAST, RANGE_ADJ,
// 12TO10_1DTBL. Per pixel, with L the frame's lens plane value: offset = (lens weight x L)
// truncated, taken as an unsigned 32-bit value, >> 11; each sample v (limited to 0..4095) becomes
// clamp(T2[clamp(T1[v] + offset, 0, 4095)], 0, 1023). The work image's buffer is the caller's,
// of the frame's size.
//
// Results: 0; 0x4021 for a null argument (the frame's, the work image's or the lens plane's
// pixels included) or a lens plane or work image of another size than the frame; the frame
// check's code | 0x4000; 17 | 0x4000 when the scratch images cannot be had (nothing kept); a
// composition's code.
SetupCode ApplyToneToFrame(const FilmFrameImage* frame, const FrameToneBlock* block,
                           const FilmToneProfile* profile, const ChannelCoefSet* dcmy,
                           const ChannelCoefSet* contrastKey, ImageRgb16* work);

}  // namespace qoro
