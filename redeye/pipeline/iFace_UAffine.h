// Matrix makers of the affine engine: rotations, translations and the rotate-fit transform, which
// turns a whole source image by an angle into the smallest upright rectangle that holds it. Each
// reports through the matrix it makes (the rotate-fit through its result matrix, with whose
// managers it also makes its temporary matrices).
#pragma once

#include <cstdint>

#include "iFace_CMatrix.h"

namespace irisweep {

// 27 for an angle of 360 degrees or more (the matrix unchanged); exact at 0, 90, 180, 270.
EngineResult iFace_UAffine_Make3x3Mtx_Rotate(double angle, iFace_CMatrix* matrix);
EngineResult iFace_UAffine_Make3x3Mtx_Translate(double tx, double ty, iFace_CMatrix* matrix);
// result := T x R, R the rotation and T the translation that brings the turned image's corners
// to non-negative coordinates; the fitted size through the pointers that are not null. 27 for
// width 0, 28 for height 0.
EngineResult iFace_UAffine_CalcRotateFitParam(std::uint32_t width, std::uint32_t height,
                                              double angle, std::uint32_t* outWidth,
                                              std::uint32_t* outHeight, iFace_CMatrix* result);

}  // namespace irisweep
