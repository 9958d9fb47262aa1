// A small dense matrix of doubles with room for 10 x 10 elements: the affine engine's 3 x 3
// homogeneous transforms, their products and inverses, and 3 x 1 work vectors. An engine object
// without interface sections. Only the constructor, the destructor and Copy report through the
// error manager; the other operations answer with their result and report nothing.
#pragma once

#include <cstdint>

#include "iFace_IObject.h"

namespace irisweep {

inline constexpr std::uint32_t kMatrixCapacity = 10;

struct iFace_CMatrix {
    iFace_IObject object;
    std::uint32_t rows;
    std::uint32_t columns;
    double elements[kMatrixCapacity * kMatrixCapacity];  // (r, c) at r x 10 + c
    std::uint32_t rowOrder[kMatrixCapacity];             // Inverse's work area
};

// 0 x 0; null (7) when memory runs out.
iFace_CMatrix* new_iFace_CMatrix(const EngineEnv* env);
void delete_iFace_CMatrix(iFace_CMatrix* matrix);
std::uint32_t iFace_CMatrix_GetRows(const iFace_CMatrix* matrix);
std::uint32_t iFace_CMatrix_GetCols(const iFace_CMatrix* matrix);
// 0 when either count exceeds 10 (unchanged); else the size, with its elements zeroed.
std::int32_t iFace_CMatrix_SetSize(iFace_CMatrix* matrix, std::uint32_t rows,
                                   std::uint32_t columns);
// 0.0 outside the size.
double iFace_CMatrix_Get(const iFace_CMatrix* matrix, std::uint32_t row, std::uint32_t column);
// Ignored outside the size.
void iFace_CMatrix_Set(iFace_CMatrix* matrix, std::uint32_t row, std::uint32_t column,
                       double value);
// 0 when not square (unchanged).
std::int32_t iFace_CMatrix_SetIdentity(iFace_CMatrix* matrix);
// The whole record, header included: the copy reports to the source's managers.
void iFace_CMatrix_Copy(iFace_CMatrix* destination, const iFace_CMatrix* source);
// destination := a x b over a's rows and b's columns, in the destination's own size; 0 (nothing
// changed) when a's columns differ from b's rows or the destination is a or b.
std::int32_t iFace_CMatrix_Multiply(iFace_CMatrix* destination, const iFace_CMatrix* a,
                                    const iFace_CMatrix* b);
// Gauss-Jordan with partial pivoting; 0 when the source is not square, smaller than 2 x 2, the
// destination itself, or singular (a pivot below 1e-6): the destination is then unusable.
std::int32_t iFace_CMatrix_Inverse(iFace_CMatrix* destination, const iFace_CMatrix* source);

}  // namespace irisweep
