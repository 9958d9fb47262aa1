// Warpgrid: the affine transform component. One plane transform in 32-bit floats, built from
// elementary image operations. All arithmetic is single precision with every stored value
// rounded to float (and no fused multiply-adds), so that the geometry of every warp is the same
// on every build.
#include <cmath>

#include "qel/com/com.h"
#include "zop/DispatchArgs.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPRegister.h"
#include "zop/ZOPWarpgrid.h"

namespace {

// Holds one 3 x 3 matrix per object that takes a position in the result to the position in the
// source it comes from. The elementary operations build a small matrix, about wraps it around a
// centre, and compose multiplies it onto the stored one. Set4Points gets its matrix from solve8
// and goes through compose as well, while GetPosition applies the stored matrix to a point.
// Late-bound calls enter through invokeMember, which unpacks the arguments and calls the same
// methods. An operation that fails leaves the stored matrix as it was.
const ZOPComponentInfo kInfo{&CLSID_ZOPWarpgrid, "Warpgrid.dll", 0};

// Rows (a, c, x0), (b, d, y0), (px, py, 1) of the transform.
struct Matrix {
    // Indexed by row, then column, and applied to the column (x, y, 1). The bottom-right element
    // of a stored matrix is 1: GetPosition and Inverse rely on that and do not read it.
    float m[3][3];

    static Matrix identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
    // The arguments run down the columns, not along the rows: affine(1, 2, 3, 4, 5, 6) has the
    // rows (1, 3, 5), (2, 4, 6) and (0, 0, 1).
    static Matrix affine(float a, float b, float c, float d, float x0, float y0) {
        return {{{a, c, x0}, {b, d, y0}, {0, 0, 1}}};
    }
    static Matrix move(float dx, float dy) { return affine(1, 0, 0, 1, dx, dy); }
};

// The product left * right divided element by element by its bottom-right element. False when
// that element is 0 (the product has no normalised form).
bool multiply(const Matrix& left, const Matrix& right, Matrix* out) {
    // The product is built in a local, so out may be one of the factors and stays untouched on
    // failure.
    Matrix p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The sum is taken in separate steps in a fixed order; regrouping it could change the
            // last bits of the result.
            float s = left.m[i][0] * right.m[0][j];
            s = s + left.m[i][1] * right.m[1][j];
            s = s + left.m[i][2] * right.m[2][j];
            p.m[i][j] = s;
        }
    const float w = p.m[2][2];
    if (w == 0 || !std::isfinite(w)) return false;
    for (auto& row : p.m)
        for (float& v : row) v = v / w;
    *out = p;
    return true;
}

// multiply checks only the bottom-right element, and Inverse only its divisor. Other elements can
// still overflow, so both results pass through here before they are stored.
bool finite(const Matrix& t) {
    for (const auto& row : t.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Computed in double and rounded to float once, at the end.
float cosine(float angle) {
    return static_cast<float>(std::cos(static_cast<double>(angle)));
}
float sine(float angle) {
    return static_cast<float>(std::sin(static_cast<double>(angle)));
}

// Solves A x = rhs (8 x 8) by Crout LU decomposition with implicit partial pivoting, in floats.
// False when a pivot is exactly 0: the points admit no projective transform.
bool solve8(float a[8][8], float rhs[8]) {
    // Works in place: a is replaced by its factors and rhs by the solution, so the caller must not
    // need the old contents of either.
    constexpr int n = 8;
    float scale[n];
    int order[n];
    // Notes one over the largest element of each row, so that pivots are compared relative to
    // their row and a row with large coordinates does not win by size alone. A row of zeros makes
    // the system singular.
    for (int i = 0; i < n; ++i) {
        float big = 0;
        for (int j = 0; j < n; ++j) big = std::fabs(a[i][j]) > big ? std::fabs(a[i][j]) : big;
        if (big == 0) return false;
        scale[i] = 1.0f / big;
    }
    // Goes column by column. The elements above the diagonal are finished first, because the sums
    // for the rows from j down use them.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            float sum = a[i][j];
            for (int k = 0; k < i; ++k) sum = sum - a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        float big = 0;
        int pivot = j;
        // Reduces the rest of the column and looks for the element that is largest relative to its
        // row.
        for (int i = j; i < n; ++i) {
            float sum = a[i][j];
            for (int k = 0; k < j; ++k) sum = sum - a[i][k] * a[k][j];
            a[i][j] = sum;
            const float merit = scale[i] * std::fabs(sum);
            if (merit >= big) {  // a later row wins a tie
                big = merit;
                pivot = i;
            }
        }
        if (pivot != j) {
            // Swaps whole rows, including the multipliers already stored to the left of the
            // diagonal, so they stay with their equation.
            for (int k = 0; k < n; ++k) std::swap(a[pivot][k], a[j][k]);
            // Only this half of the swap is needed: row j is finished and its scale is not read
            // again.
            scale[pivot] = scale[j];
        }
        // The right-hand side has not been touched yet, so the swap is noted here and repeated on
        // it below.
        order[j] = pivot;
        // A zero pivot means the system is singular; replacing it by a tiny value would only
        // hide that behind a meaningless transform.
        if (a[j][j] == 0) return false;
        // The part below the diagonal keeps the multipliers of a lower factor whose diagonal is 1;
        // the diagonal itself belongs to the upper factor.
        const float inverse = 1.0f / a[j][j];
        for (int i = j + 1; i < n; ++i) a[i][j] = a[i][j] * inverse;
    }
    // Index of the first non-zero value on the right-hand side. Until one is found there is
    // nothing to subtract, so the inner loop is skipped.
    int first = -1;
    for (int i = 0; i < n; ++i) {
        // Repeats the row swaps in the order they were made while substituting forwards. The value
        // displaced from i moves to p, where a later step picks it up.
        const int p = order[i];
        float sum = rhs[p];
        rhs[p] = rhs[i];
        if (first >= 0)
            for (int j = first; j < i; ++j) sum = sum - a[i][j] * rhs[j];
        else if (sum != 0)
            first = i;
        rhs[i] = sum;
    }
    // Substitutes backwards from the last unknown, each step using the ones already solved.
    for (int i = n - 1; i >= 0; --i) {
        float sum = rhs[i];
        for (int j = i + 1; j < n; ++j) sum = sum - a[i][j] * rhs[j];
        rhs[i] = sum / a[i][i];
    }
    // A pivot that is tiny but not 0 can still overflow the solution, which counts as a failure
    // too.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(rhs[i])) return false;
    return true;
}

// The ids are what late-bound callers pass, and they must agree with the cases in invokeMember.
// Renumbering an entry here alone would send a name to another method.
constexpr qel::DispatchMember kMembers[] = {
    {1, "SetAffineTransform"},
    {2, "GetAffineTransform"},
    {3, "SetWarpgrid"},
    {4, "GetWarpgrid"},
    {5, "Inverse"},
    {6, "Translate"},
    {7, "Rotate"},
    {8, "Scale"},
    {9, "ShearHorizontal"},
    {10, "ShearVertical"},
    {11, "FlipHorizontal"},
    {12, "FlipVertical"},
    {13, "Set4Points"},
    {14, "GetPosition"},
};

// A new object is the identity. Each operation is multiplied on the right of the matrix, so the
// operation called last acts on a point first.
class CZOPWarpgrid : public CZOPComponent<IZOPWarpgrid> {
  public:
    CZOPWarpgrid() : CZOPComponent(kInfo) {}

    // Reads the other object through its interface and takes over six numbers. A projective part
    // there is not copied, and SetWarpgrid clears the one held here.
    HRESULT SetAffineTransform(IUnknown* pAffineTransform) override {
        qel::ComPtr<IZOPWarpgrid> other = transformOf(pAffineTransform);
        if (!other) return E_FAIL;
        float a, b, c, d, x0, y0;
        other->GetWarpgrid(&a, &b, &c, &d, &x0, &y0);
        return SetWarpgrid(a, b, c, d, x0, y0);
    }

    // The opposite direction: writes this transform's affine part into the object passed in and
    // leaves this one unchanged.
    HRESULT GetAffineTransform(IUnknown* pAffineTransform) override {
        qel::ComPtr<IZOPWarpgrid> other = transformOf(pAffineTransform);
        if (!other) return E_FAIL;
        const auto& m = m_matrix.m;
        return other->SetWarpgrid(m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2]);
    }

    HRESULT SetWarpgrid(float a, float b, float c, float d, float x0, float y0) override {
        // Replaces the whole matrix, with (0, 0, 1) as the bottom row. The values are not checked,
        // so a matrix without an inverse can be stored and only Inverse will refuse it.
        m_matrix = Matrix::affine(a, b, c, d, x0, y0);
        return S_OK;
    }

    HRESULT GetWarpgrid(float* a, float* b, float* c, float* d, float* x0, float* y0) override {
        // The four linear terms are required and the two offsets may be null. The check comes
        // before the first write, so a refused call writes nothing.
        if (!a || !b || !c || !d) return E_POINTER;
        const auto& m = m_matrix.m;
        *a = m[0][0], *b = m[1][0], *c = m[0][1], *d = m[1][1];
        if (x0) *x0 = m[0][2];
        if (y0) *y0 = m[1][2];
        return S_OK;
    }

    HRESULT Inverse() override {
        const auto& m = m_matrix.m;
        // Copies the elements by name to keep the formulas below readable; m_matrix is not
        // replaced until the inverse is complete.
        const float a = m[0][0], c = m[0][1], x0 = m[0][2];
        const float b = m[1][0], d = m[1][1], y0 = m[1][2];
        const float px = m[2][0], py = m[2][1];
        // The divisor is the value that would land in the bottom-right corner of the unscaled
        // inverse, not the full determinant, so that corner becomes exactly 1. After Scale(0, 0,
        // 2, 4), a = 0.5, d = 0.25 and D = 0.125, and the inverse has 0.25 / 0.125 = 2 and 0.5 /
        // 0.125 = 4.
        const float D = a * d - b * c;
        if (D == 0) return E_FAIL;  // no inverse: the transform stays as it is
        Matrix inv;
        inv.m[0][0] = (d - y0 * py) / D;
        inv.m[1][0] = -(b - px * y0) / D;
        inv.m[0][1] = -(c - x0 * py) / D;
        inv.m[1][1] = (a - px * x0) / D;
        inv.m[0][2] = (c * y0 - x0 * d) / D;
        inv.m[1][2] = -(y0 * a - b * x0) / D;
        inv.m[2][0] = (b * py - px * d) / D;
        inv.m[2][1] = -(a * py - px * c) / D;
        inv.m[2][2] = 1;
        // A D close to 0 passes the test above but can make the quotients overflow.
        if (!finite(inv)) return E_FAIL;
        m_matrix = inv;
        return S_OK;
    }

    // Negated because the matrix leads from the result back to the source: after Translate(10, 0),
    // position (0, 0) is taken from (-10, 0).
    HRESULT Translate(float dx, float dy) override { return compose(Matrix::move(-dx, -dy)); }

    // The angle is in radians. A quarter turn gives a = 0, b = -1, c = 1, d = 0, so (1, 0) maps to
    // (0, -1).
    HRESULT Rotate(float x0, float y0, float theta) override {
        const float cs = cosine(theta), sn = sine(theta);
        return about(x0, y0, Matrix::affine(cs, -sn, sn, cs, 0, 0));
    }

    HRESULT Scale(float x0, float y0, float sx, float sy) override {
        if (sx == 0 || sy == 0) return E_FAIL;  // a picture scaled to nothing has no source
        // Uses the reciprocals, again because the mapping leads to the source: at scale 2,
        // position 4 comes from 2.
        return about(x0, y0, Matrix::affine(1.0f / sx, 0, 0, 1.0f / sy, 0, 0));
    }

    // The shear is an angle in radians: x gains sin(sh) * y and y shrinks to cos(sh) * y. With pi
    // / 6 about the origin, (0, 2) maps to about (1, 1.73).
    HRESULT ShearHorizontal(float x0, float y0, float sh) override {
        return about(x0, y0, Matrix::affine(1, 0, sine(sh), cosine(sh), 0, 0));
    }

    // The counterpart along y, with the sign reversed: y loses sin(sh) * x and x becomes cos(sh) *
    // x.
    HRESULT ShearVertical(float x0, float y0, float sh) override {
        return about(x0, y0, Matrix::affine(cosine(sh), -sine(sh), 0, 1, 0, 0));
    }

    // Maps x to 2 * x0 - x. The moves by y0 cancel each other, so y0 has no effect on the result.
    HRESULT FlipHorizontal(float x0, float y0) override {
        return about(x0, y0, Matrix::affine(-1, 0, 0, 1, 0, 0));
    }

    // Maps y to 2 * y0 - y, and here x0 has no effect.
    HRESULT FlipVertical(float x0, float y0) override {
        return about(x0, y0, Matrix::affine(1, 0, 0, -1, 0, 0));
    }

    HRESULT Set4Points(float dstPosX0, float dstPosY0, float dstPosX1, float dstPosY1,
                       float dstPosX2, float dstPosY2, float dstPosX3, float dstPosY3,
                       float srcPosX0, float srcPosY0, float srcPosX1, float srcPosY1,
                       float srcPosX2, float srcPosY2, float srcPosX3, float srcPosY3) override {
        const float X[4] = {dstPosX0, dstPosX1, dstPosX2, dstPosX3};
        const float Y[4] = {dstPosY0, dstPosY1, dstPosY2, dstPosY3};
        const float u[4] = {srcPosX0, srcPosX1, srcPosX2, srcPosX3};
        const float v[4] = {srcPosY0, srcPosY1, srcPosY2, srcPosY3};
        // Unknowns in the order a, c, x0, b, d, y0, px, py; the X equations of the four points
        // are rows 0 to 3, their Y equations rows 4 to 7.
        float A[8][8] = {};
        float rhs[8];
        for (int i = 0; i < 4; ++i) {
            // From X = (a u + c v + x0) / (px u + py v + 1), multiplied out so that the unknowns
            // stand on the left. For u = v = 1 and X = 1.5 the row is (1, 1, 1, 0, 0, 0, -1.5,
            // -1.5) with 1.5 on the right.
            float* x = A[i];
            x[0] = u[i], x[1] = v[i], x[2] = 1;
            x[6] = -(u[i] * X[i]), x[7] = -(v[i] * X[i]);
            rhs[i] = X[i];
            float* y = A[4 + i];
            y[3] = u[i], y[4] = v[i], y[5] = 1;
            y[6] = -(u[i] * Y[i]), y[7] = -(v[i] * Y[i]);
            rhs[4 + i] = Y[i];
        }
        if (!solve8(A, rhs)) return E_FAIL;
        // The solution comes row by row (a, c, x0, b, d, y0) but affine takes a, b, c, d, x0, y0,
        // hence the mixed indices.
        Matrix t = Matrix::affine(rhs[0], rhs[3], rhs[1], rhs[4], rhs[2], rhs[5]);
        t.m[2][0] = rhs[6];
        t.m[2][1] = rhs[7];
        // The fit is added to the operations already made and does not replace them; only on a new
        // object does it stand alone.
        return compose(t);
    }

    HRESULT GetPosition(float x0, float y0, float* x1, float* y1) override {
        if (!x1 || !y1) return E_POINTER;
        const auto& m = m_matrix.m;
        // The divisor of the projective mapping. It is 1 for an affine matrix, so the divisions at
        // the end then change nothing.
        float w = m[2][0] * x0;
        w = w + m[2][1] * y0;
        w = w + 1;
        float x = m[0][0] * x0;
        x = x + m[0][1] * y0;
        x = x + m[0][2];
        float y = m[1][0] * x0;
        y = y + m[1][1] * y0;
        y = y + m[1][2];
        *x1 = x / w;
        *y1 = y / w;
        return S_OK;
    }

    // --- Late binding (IDispatch): the methods by their dispatch ids ---

    qel::DispatchMembers dispatchMembers() const override { return kMembers; }

    HRESULT invokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT*) override {
        // There are methods only, so a pure property access finds no member.
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        CDispatchArgs a(params);
        // A failed read is remembered in a, so a case can read all its arguments first and check
        // result() once before calling.
        auto f = [&](UINT i) { return a.R4(i); };
        auto out = [&](UINT i) { return a.Ref<float>(i, VT_R4); };
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        switch (id) {
            case 1:
                if (IUnknown* other = a.Unknown(0); SUCCEEDED(a.result()))
                    hr = SetAffineTransform(other);
                break;
            case 2:
                if (IUnknown* other = a.Unknown(0); SUCCEEDED(a.result()))
                    hr = GetAffineTransform(other);
                break;
            case 3: {
                // Values in a braced list are read from left to right, while the order of
                // evaluating the arguments of a call is not fixed.
                const float v[6] = {f(0), f(1), f(2), f(3), f(4), f(5)};
                if (SUCCEEDED(a.result())) hr = SetWarpgrid(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            }
            case 4: {
                float* v[6] = {out(0), out(1), out(2), out(3), out(4), out(5)};
                if (SUCCEEDED(a.result())) hr = GetWarpgrid(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            }
            case 5:
                hr = Inverse();
                break;
            case 6: {
                const float v[2] = {f(0), f(1)};
                if (SUCCEEDED(a.result())) hr = Translate(v[0], v[1]);
                break;
            }
            case 7:
            case 9:
            case 10: {
                // These three take the same arguments, a centre and an angle, and differ only in
                // the method called.
                const float v[3] = {f(0), f(1), f(2)};
                if (SUCCEEDED(a.result()))
                    hr = id == 7   ? Rotate(v[0], v[1], v[2])
                         : id == 9 ? ShearHorizontal(v[0], v[1], v[2])
                                   : ShearVertical(v[0], v[1], v[2]);
                break;
            }
            case 8: {
                const float v[4] = {f(0), f(1), f(2), f(3)};
                if (SUCCEEDED(a.result())) hr = Scale(v[0], v[1], v[2], v[3]);
                break;
            }
            case 11:
            case 12: {
                const float v[2] = {f(0), f(1)};
                if (SUCCEEDED(a.result()))
                    hr = id == 11 ? FlipHorizontal(v[0], v[1]) : FlipVertical(v[0], v[1]);
                break;
            }
            case 13: {
                // Destination corners first, then source corners, as x and y pairs in the order
                // Set4Points takes them.
                float v[16];
                for (UINT i = 0; i < 16; ++i) v[i] = f(i);
                if (SUCCEEDED(a.result()))
                    hr = Set4Points(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                    v[10], v[11], v[12], v[13], v[14], v[15]);
                break;
            }
            case 14: {
                const float x = f(0), y = f(1);
                float *x1 = out(2), *y1 = out(3);
                if (SUCCEEDED(a.result())) hr = GetPosition(x, y, x1, y1);
                break;
            }
        }
        // An argument error comes before hr, which still says member not found when the call was
        // skipped. An unknown id reads no argument and so returns that code.
        return FAILED(a.result()) ? a.result() : hr;
    }

  private:
    static qel::ComPtr<IZOPWarpgrid> transformOf(IUnknown* object) {
        qel::ComPtr<IZOPWarpgrid> other;
        // Null, or an object without this interface, ends as an empty pointer, which the callers
        // turn into E_FAIL.
        if (object) object->QueryInterface(IZOPWarpgrid::iid, other.out());
        return other;
    }

    // M = M * t (normalised); M stays as it is when the product has no normalised form.
    HRESULT compose(const Matrix& t) {
        // Built aside and stored only when it is complete and finite, which is how a failed
        // operation keeps the old transform.
        Matrix result;
        if (!multiply(m_matrix, t, &result) || !finite(result)) return E_FAIL;
        m_matrix = result;
        return S_OK;
    }
    // The operation t0 about (x0, y0): Move(x0, y0) * t0 * Move(-x0, -y0).
    HRESULT about(float x0, float y0, const Matrix& t0) {
        // Read from the right: the centre moves to the origin, t0 acts there, and the centre moves
        // back. For Scale(10, 10, 2, 2), x = 12 becomes 2, then 1, then 11. The three are joined
        // before compose, so the stored matrix changes once or not at all.
        Matrix left, t;
        if (!multiply(Matrix::move(x0, y0), t0, &left) ||
            !multiply(left, Matrix::move(-x0, -y0), &t))
            return E_FAIL;
        return compose(t);
    }

    // Until the first operation each position maps to itself.
    Matrix m_matrix = Matrix::identity();
};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPWarpgrid, &qel::classFactoryOf<CZOPWarpgrid>},
};

// The test finds the class under Warpgrid.ZOPWarpgrid, so changing these names would break callers
// that create it by name.
ZOPModuleRegistration registration() {
    return ZOPOtherComponentRegistration(CLSID_ZOPWarpgrid, "Warpgrid", "ZOPWarpgrid",
                                         LIBID_WARPGRIDLib, {{IID_IZOPWarpgrid, "IZOPWarpgrid"}});
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
