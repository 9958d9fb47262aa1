// Colour groups of the analysis thumbnail and the choice of a likely subject among them.
#pragma once

#include "presetta/presetta.h"

namespace presetta {

// 8-connected labelling of pixels similar in yy, Cb and Cr within the grouping tolerances, in
// one pass that merges labels as soon as a pixel joins two of them.
void LabelColourGroups(const _ThumbnailData& thumb);
// Numbers the groups in pixel order and measures each (count, means, box). Returns 1, with
// only the group count computed, when there are more than 5888 groups; else 0.
int CollectGroupStatistics(const _ThumbnailData& thumb);
// The mean density of the picture without the (at most 12) largest groups far from mid grey.
void ComputeEffectiveDensity();
// The skin-coloured groups of plausible size, shape and place, their density and the level
// the tone curve should favour. Rejected groups get a count of 0.
void SelectSubjectGroups();

// Internal steps, exposed for tests.
bool IsSkinHue(int meanCb, int meanCr);
int LevelAtTopFraction(float fraction);

}  // namespace presetta
