// Model set C (the facial-feature detector's classes 10..27 and 31..37) and its position maps,
// trained on rendered faces drawn in the face patch's own geometry (eyes 60 pixels apart, their
// midpoint 30 pixels above the patch centre, a little jitter in place, size and turn).
//
// Every sample is a window of the detector's own five-scale patch pyramid (built by the
// detector's routine), at one of the search's steps (base level and scale) and inside the class's
// search region there; every weak learner's bin is the code that the detector's feature
// evaluation (ApplyFaceHistNewMain2_Feature) computes, read back through an identity look-up
// table. A class's positives are, at every step, the window whose point is nearest the class's
// rendered landmark; its negatives are windows of the same region whose point lies 3.5 patch
// pixels or more from it, and windows of rendered face-free backgrounds. Real AdaBoost with int8
// tables of one scale; after each feature the thresholds keep 99.5 % (selector 0, the first pass)
// and 99.9 % (selector 1, the lenient second pass) of the class's positives; a cascade whose
// negatives are all out is filled up to its count with features that change nothing.
//
// The position maps count the training faces' landmarks per 2 x 2-pixel cell (own maps) and
// relative to each anchor (pair maps), spread over the neighbouring cells, scaled so the largest
// cell is 15 and every reached cell at least 1.
//
// The half-profile tilts -45 and 45 (classes 31..37: the eye corners, the nose's tip and the
// mouth's corners) are trained alike, each on faces of its own turned by the tilt (give or take
// 5 degrees) and drawn in the half-profile patch geometry (the turned eyes 60 pixels apart, their
// midpoint 50 pixels above the centre), with the same backgrounds; their own maps are counted
// 20 pixels lower, where the selection reads them. The frontal part is trained first and draws
// nothing the profile part changes, so it is the same with or without the profile part.
#pragma once

#include <ostream>

#include "train/train_tool.h"

namespace irisweep::train {

// Trains, writes options.out/irisweep-features-c.qelm, reads it back through the library's
// loader and reports the held-out eye-corner rates. 0, or 1 on a failure (named on err).
int TrainFeaturesC(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
