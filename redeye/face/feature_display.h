// The feature drawing aid's primitives (ShowFeaturesDLL is declared in irisweep_faces.h). Every
// primitive stamps a t x t square (offsets -(t / 2) .. t - t / 2 - 1) at each of its points, the
// pixels clamped into a width x height image of 3-byte pixels without row padding.
#pragma once

#include <cstdint>

namespace irisweep {

void DrawThickSegment(unsigned char* image, long width, long height, long x0, long y0, long x1,
                      long y1, long t, unsigned char c1, unsigned char c2, unsigned char c3);
// From near (x0, y0) to near (x1, y1), bulging by bend x length / 4 at the middle.
void DrawBentSegment(unsigned char* image, long width, long height, long x0, long y0, long x1,
                     long y1, long t, unsigned char c1, unsigned char c2, unsigned char c3,
                     double bend);
// The circle about the centre through the point, a stamp every 3 degrees.
void DrawThickCircle(unsigned char* image, long width, long height, long centreX, long centreY,
                     long pointX, long pointY, long t, unsigned char c1, unsigned char c2,
                     unsigned char c3);
// The colour of a frontal feature class; other classes leave the outputs as they are.
void FeatureClassColour(std::int32_t featureClass, unsigned char* c1, unsigned char* c2,
                        unsigned char* c3);

}  // namespace irisweep
