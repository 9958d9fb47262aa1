/*
 * Builds 3x3 matrices for column points, so x' = m00*x + m01*y + m02, and combines a turn with a
 * shift into the rotate-fit transform. The two makers fill a matrix the caller owns; the
 * rotate-fit calls both on temporaries and multiplies them into its result. Nested return values
 * are dropped: failures are noticed through op.failed(), which works because the temporaries share
 * the result matrix's managers.
 */
#include "iFace_UAffine.h"

#include <algorithm>
#include <cmath>

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_UAffine.cpp");
constexpr double kRadiansPerDegree = 0.017453292519943295;

ErrManager* ErrorsOf(iFace_CMatrix* matrix) {
    return matrix->object.errManager;
}

}  // namespace

EngineResult iFace_UAffine_Make3x3Mtx_Rotate(double angle, iFace_CMatrix* matrix) {
    EngineOp op(ErrorsOf(matrix), "iFace_UAffine_Make3x3Mtx_Rotate", kFile);
    // Checked before the matrix is touched, so a refused angle leaves it as it was. Negative
    // angles pass and take the cosine and sine path.
    if (angle >= 360.0) {
        op.fail(ArgumentErrorId(1), __LINE__);
        return op.finish(__LINE__);
    }
    double c = 0.0, s = 0.0;
    // The quarter turns exactly, so that they keep whole-pixel positions.
    if (angle == 0.0) {
        c = 1.0;
    } else if (angle == 90.0) {
        s = 1.0;
    } else if (angle == 180.0) {
        c = -1.0;
    } else if (angle == 270.0) {
        s = -1.0;
    } else {
        c = std::cos(angle * kRadiansPerDegree);
        s = std::sin(angle * kRadiansPerDegree);
    }
    iFace_CMatrix_SetSize(matrix, 3, 3);
    iFace_CMatrix_SetIdentity(matrix);
    iFace_CMatrix_Set(matrix, 0, 0, c);
    // With s above and -s below the diagonal, 90 degrees sends (x, y) to (y, -x).
    iFace_CMatrix_Set(matrix, 0, 1, s);
    iFace_CMatrix_Set(matrix, 1, 0, -s);
    iFace_CMatrix_Set(matrix, 1, 1, c);
    return op.finish(__LINE__);
}

EngineResult iFace_UAffine_Make3x3Mtx_Translate(double tx, double ty, iFace_CMatrix* matrix) {
    EngineOp op(ErrorsOf(matrix), "iFace_UAffine_Make3x3Mtx_Translate", kFile);
    iFace_CMatrix_SetSize(matrix, 3, 3);
    iFace_CMatrix_SetIdentity(matrix);
    iFace_CMatrix_Set(matrix, 0, 2, tx);
    iFace_CMatrix_Set(matrix, 1, 2, ty);
    return op.finish(__LINE__);
}

EngineResult iFace_UAffine_CalcRotateFitParam(std::uint32_t width, std::uint32_t height,
                                              double angle, std::uint32_t* outWidth,
                                              std::uint32_t* outHeight, iFace_CMatrix* result) {
    EngineOp op(ErrorsOf(result), "iFace_UAffine_CalcRotateFitParam", kFile);
    if (width == 0) op.fail(ArgumentErrorId(1), __LINE__);
    if (!op.failed() && height == 0) op.fail(ArgumentErrorId(2), __LINE__);
    if (op.failed()) return op.finish(__LINE__);

    const EngineEnv env = EnvOf(result->object);
    iFace_CMatrix* rotation = new_iFace_CMatrix(&env);
    // Not attempted once the first creation has failed; the null then goes on to the delete below.
    iFace_CMatrix* translation = op.failed() ? nullptr : new_iFace_CMatrix(&env);
    if (!op.failed()) iFace_UAffine_Make3x3Mtx_Rotate(angle, rotation);
    if (!op.failed()) {
        const double r00 = iFace_CMatrix_Get(rotation, 0, 0),
                     r01 = iFace_CMatrix_Get(rotation, 0, 1);
        const double r10 = iFace_CMatrix_Get(rotation, 1, 0),
                     r11 = iFace_CMatrix_Get(rotation, 1, 1);
        // Pixel positions run from 0 to side - 1, so a side of 1 adds no extent; a zero side would
        // wrap here, hence the checks above.
        const double corners[3][2] = {{double(width - 1), 0.0},
                                      {0.0, double(height - 1)},
                                      {double(width - 1), double(height - 1)}};
        // The origin maps onto itself and counts as the fourth corner.
        double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
        for (const auto& p : corners) {
            const double x = r00 * p[0] + r01 * p[1];
            const double y = r10 * p[0] + r11 * p[1];
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        iFace_UAffine_Make3x3Mtx_Translate(-minX, -minY, translation);
        if (!op.failed()) {
            iFace_CMatrix_SetSize(result, 3, 3);
            // The translation on the left acts second, on points already turned.
            iFace_CMatrix_Multiply(result, translation, rotation);
            // The + 1.0 turns a distance between positions into a pixel count and the + 0.5
            // rounds: 100 x 100 at 45 degrees spans 99 * 1.4142 = 140.007, and floor(141.507) is
            // 141.
            if (outWidth != nullptr)
                *outWidth = static_cast<std::uint32_t>(std::floor(maxX - minX + 1.0 + 0.5));
            if (outHeight != nullptr)
                *outHeight = static_cast<std::uint32_t>(std::floor(maxY - minY + 1.0 + 0.5));
        }
    }
    op.cleanup();
    delete_iFace_CMatrix(rotation);
    delete_iFace_CMatrix(translation);
    return op.leave(__LINE__);
}

}  // namespace irisweep
