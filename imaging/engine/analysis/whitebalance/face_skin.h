// The faces of the frame as a skin reference for the white balance: their rectangles on the
// sample grid, the skin samples of each face chosen by brightness, how skin-like they are,
// and the green and red gains that would move their mean colour onto the skin locus.
#pragma once

#include "whitebalance/awb_model.h"

namespace qoro {

// Marks every grid cell of the first work.faceCount faces in the face map (a later face
// overwrites an earlier one) and counts their cells in faceAreaSamples (overlaps twice).
void MapFacesToGrid(const FaceRectList& faces, WbWorkRecord& work, const WbSamples& samples);

// Picks each face's skin samples by luma (face map value + 50) and measures their count,
// likelihood score, brightness and mean chromaticity (defaults without skin).
void MeasureFaceSkin(const FaceRectList& faces, WbWorkRecord& work, const AwbView& params,
                     const WbSamples& samples);

// After the pre-balance: the likelihood-weighted skin colour of the chosen samples, its
// reference on the skin locus and the limited face gains. Sets faceCount to 0 when the skin
// carries too little weight.
void ComputeFaceSkinGains(const AwbView& params, WbWorkRecord& work, const WbSamples& samples);

}  // namespace qoro
