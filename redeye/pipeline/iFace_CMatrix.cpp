/*
 * Does arithmetic on small matrices held in a fixed array inside the record, so changing the size
 * neither allocates nor moves memory. Get and Set check their position against the current size,
 * while the internal At does not and relies on its callers' loop bounds. Inverse eliminates in
 * place in the destination and notes its row exchanges in rowOrder, which UndoExchanges then
 * applies to the columns. SetSize, SetIdentity, Multiply and Inverse return 0 for input they
 * refuse.
 */
#include "iFace_CMatrix.h"

#include <cmath>
#include <utility>

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CMatrix.cpp");
// Compared with the pivot's absolute value, without scaling, so a matrix whose elements are all
// below this counts as singular.
constexpr double kPivotThreshold = 0.000001;

void DestroyMatrix(iFace_IObject* object) {
    delete_iFace_CMatrix(reinterpret_cast<iFace_CMatrix*>(object));
}

const ObjectClass kClass{"iFace_CMatrix", 0, DestroyMatrix};

// Rows lie 10 elements apart whatever the size: (2, 1) of a 3 x 3 matrix is element 21.
double& At(iFace_CMatrix* m, std::uint32_t r, std::uint32_t c) {
    return m->elements[r * kMatrixCapacity + c];
}
double At(const iFace_CMatrix* m, std::uint32_t r, std::uint32_t c) {
    return m->elements[r * kMatrixCapacity + c];
}

void SwapRows(iFace_CMatrix* m, std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t j = 0; j < m->columns; ++j) std::swap(At(m, a, j), At(m, b, j));
}

void SwapColumns(iFace_CMatrix* m, std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t i = 0; i < m->rows; ++i) std::swap(At(m, i, a), At(m, i, b));
}

// The row exchanges of the elimination, undone on the columns: every cycle of the order is
// followed until each position holds its own index.
void UndoExchanges(iFace_CMatrix* m) {
    const std::uint32_t n = m->rows;
    for (std::uint32_t pos = 0; pos < n; ++pos) {
        // Each swap puts at least one index in its place, so the loop ends. For the order 1, 2, 0,
        // swapping columns 0 and 1 gives 2, 1, 0, and swapping columns 0 and 2 then gives 0, 1, 2.
        while (m->rowOrder[pos] != pos) {
            const std::uint32_t other = m->rowOrder[pos];
            SwapColumns(m, pos, other);
            std::swap(m->rowOrder[pos], m->rowOrder[other]);
        }
    }
}

}  // namespace

iFace_CMatrix* new_iFace_CMatrix(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CMatrix", kFile);
    auto* m = NewEngineObject<iFace_CMatrix>(env, op, kClass, __LINE__);
    op.finish(__LINE__);
    return m;
}

void delete_iFace_CMatrix(iFace_CMatrix* matrix) {
    FreeObjectBlock(reinterpret_cast<iFace_IObject*>(matrix), "delete_iFace_CMatrix", kFile);
}

std::uint32_t iFace_CMatrix_GetRows(const iFace_CMatrix* matrix) {
    return matrix->rows;
}

std::uint32_t iFace_CMatrix_GetCols(const iFace_CMatrix* matrix) {
    return matrix->columns;
}

std::int32_t iFace_CMatrix_SetSize(iFace_CMatrix* matrix, std::uint32_t rows,
                                   std::uint32_t columns) {
    if (rows > kMatrixCapacity || columns > kMatrixCapacity) return 0;
    matrix->rows = rows;
    matrix->columns = columns;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) At(matrix, r, c) = 0.0;
    return 1;
}

double iFace_CMatrix_Get(const iFace_CMatrix* matrix, std::uint32_t row, std::uint32_t column) {
    if (row >= matrix->rows || column >= matrix->columns) return 0.0;
    return At(matrix, row, column);
}

void iFace_CMatrix_Set(iFace_CMatrix* matrix, std::uint32_t row, std::uint32_t column,
                       double value) {
    if (row >= matrix->rows || column >= matrix->columns) return;
    At(matrix, row, column) = value;
}

std::int32_t iFace_CMatrix_SetIdentity(iFace_CMatrix* matrix) {
    if (matrix->rows != matrix->columns) return 0;
    for (std::uint32_t r = 0; r < matrix->rows; ++r)
        for (std::uint32_t c = 0; c < matrix->columns; ++c) At(matrix, r, c) = r == c ? 1.0 : 0.0;
    return 1;
}

void iFace_CMatrix_Copy(iFace_CMatrix* destination, const iFace_CMatrix* source) {
    EngineOp op(destination->object.errManager, "iFace_CMatrix_Copy", kFile);
    // Plain assignment carries size and elements together, because the arrays lie inside the
    // record.
    if (destination != source) *destination = *source;
    op.leave(__LINE__);
}

// The caller sizes the destination beforehand, 3 x 1 for a 3 x 3 matrix times a 3 x 1 vector, for
// example. It must be a separate matrix because sums are stored while later ones still read a and
// b.
std::int32_t iFace_CMatrix_Multiply(iFace_CMatrix* destination, const iFace_CMatrix* a,
                                    const iFace_CMatrix* b) {
    if (a->columns != b->rows || destination == a || destination == b) return 0;
    for (std::uint32_t i = 0; i < a->rows; ++i) {
        for (std::uint32_t j = 0; j < b->columns; ++j) {
            double sum = 0.0;
            for (std::uint32_t k = 0; k < a->columns; ++k) sum += At(a, i, k) * At(b, k, j);
            // Elements outside the destination's own size are not its to hold.
            iFace_CMatrix_Set(destination, i, j, sum);
        }
    }
    return 1;
}

std::int32_t iFace_CMatrix_Inverse(iFace_CMatrix* destination, const iFace_CMatrix* source) {
    if (source->rows != source->columns || source->rows < 2 || destination == source) return 0;
    const std::uint32_t n = source->rows;
    destination->rows = n;
    destination->columns = n;
    for (std::uint32_t r = 0; r < n; ++r)
        for (std::uint32_t c = 0; c < n; ++c) At(destination, r, c) = At(source, r, c);
    for (std::uint32_t i = 0; i < n; ++i) destination->rowOrder[i] = i;

    iFace_CMatrix* m = destination;
    bool complete = true;
    for (std::uint32_t k = 0; k < n; ++k) {
        // The row with the largest element in column k, from row k down, becomes the pivot row;
        // dividing by the largest candidate keeps rounding errors small.
        std::uint32_t p = k;
        double largest = std::fabs(At(m, k, k));
        for (std::uint32_t i = k + 1; i < n; ++i) {
            if (std::fabs(At(m, i, k)) > largest) {
                largest = std::fabs(At(m, i, k));
                p = i;
            }
        }
        if (largest < kPivotThreshold) {
            complete = false;
            break;
        }
        if (p != k) {
            SwapRows(m, p, k);
            // Keeps rowOrder[k] naming the source row that now stands at k, which UndoExchanges
            // needs.
            std::swap(m->rowOrder[p], m->rowOrder[k]);
        }
        const double pivot = At(m, k, k);
        // Column k of this row becomes 1 here, but nothing reads it: the inner loop below skips j
        // == k, and 1 / pivot is stored there at the end of the step.
        for (std::uint32_t j = 0; j < n; ++j) At(m, k, j) /= pivot;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            const double f = At(m, i, k);
            if (f == 0.0) continue;
            for (std::uint32_t j = 0; j < n; ++j)
                if (j != k) At(m, i, j) -= f * At(m, k, j);
            // Column k is finished in the source but starts in the inverse, so its place holds the
            // inverse's element and no second matrix is needed.
            At(m, i, k) = -f / pivot;
        }
        At(m, k, k) = 1.0 / pivot;
    }
    // The elimination inverted the matrix with its rows exchanged. For rows (0, 2) and (4, 0) it
    // leaves (0.25, 0) and (0, 0.5); swapping the columns gives the inverse, (0, 0.25) and (0.5,
    // 0).
    UndoExchanges(m);
    return complete ? 1 : 0;
}

}  // namespace irisweep
