// Folding two colour conversions applied one after the other (A, then B) into one parameter.
//
// Arithmetic is double precision and real-to-integer conversions truncate toward zero. The fast
// forms of the linear steps work in 12 fractional bits on 32-bit words: their products and sums
// are formed in 64 bits and wrapped to 32 bits, which is what 32-bit arithmetic gives where it
// does not overflow and stays defined where it does. A real value outside the 32-bit range
// saturates before it is clamped, so it ends at 0 or at the output maximum.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kernel/loops/conv_color3d_variants.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

using ImpPtr = std::unique_ptr<CQoroProfileParamImp>;

// The largest input type, counted in entries, for which a linear step takes the 12-bit fixed-point
// form. The count compared with it belongs to A's input type, even where the values multiplied are
// A's outputs.
constexpr uint32_t kFastLimit = 4096;

// The column count includes the constant, so 2 columns mean a straight line (degree 1) and 4 a
// cubic. A count of 0 is read as degree 0, not -1.
int32_t Degree(const ColorCoef& coef) {
    return coef.cols > 0 ? coef.cols - 1 : 0;
}

// Four columns hold x, y, z and the constant, which is a linear matrix. From the fifth column on
// the squares and mixed products take part.
int32_t Order(const ColorMatrix& matrix) {
    return matrix.cols < 5 ? 1 : 2;
}

// This and the three accessors below cast without a check. The caller must already have matched
// the data type (1 table, 2 coefficients, 3 grid, 4 matrix) and know that the data is not null.
const ColorCoef& CoefOf(const CQoroProfileParamImp& imp) {
    return *static_cast<const ColorCoef*>(imp.GetData());
}

const ColorMatrix& MatrixOf(const CQoroProfileParamImp& imp) {
    return *static_cast<const ColorMatrix*>(imp.GetData());
}

const Table1D& TableOf(const CQoroProfileParamImp& imp) {
    return *static_cast<const Table1D*>(imp.GetData());
}

const Table3D& GridOf(const CQoroProfileParamImp& imp) {
    return *static_cast<const Table3D*>(imp.GetData());
}

// The largest sample value of a type, which is also the last index of a full table: 4096 entries
// give 4095.
uint32_t MaxOf(QoroImageType type) {
    return ProfTypeEntries(type) - 1;
}

// The entries a 1D implementation really holds (a table built elsewhere may hold fewer than its
// type names); lookups never go past them.
uint32_t EntriesOf(const CQoroProfileParamImp& imp) {
    // The real count is known for this class alone. Another implementation is taken to hold as
    // many entries as its input type names.
    if (const auto* table = dynamic_cast<const CQoroTable1DParamImp*>(&imp))
        return table->Entries();
    return ProfTypeEntries(imp.GetHeader().m_inType);
}

// Folding a result again extends the chain, so "A+B" followed by C becomes "A+B+C".
std::string JoinedId(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    return a.GetHeader().m_id + "+" + b.GetHeader().m_id;
}

// Going through unsigned types keeps the low 32 bits without signed overflow: 2147483648 becomes
// -2147483648.
int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// trunc(value) as a 32-bit word, saturating outside the range; a value that is not a number
// gives 0 (it has no integer to stand for).
int32_t Trunc32(double value) {
    // The three tests must come before the cast, because converting a NaN or an out-of-range
    // double to an integer is undefined. In range, 1.9 gives 1 and -1.9 gives -1.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The limit is widened to a signed 64-bit value for the comparison, so a negative value is not
// mistaken for a huge unsigned one.
uint16_t Clamp(int64_t value, uint32_t max) {
    return static_cast<uint16_t>(value < 0 ? 0 : value > int64_t(max) ? max : value);
}

// A real result clamped to [0, max] and truncated; one that is not a number becomes max.
uint16_t ClampReal(double value, uint32_t max) {
    if (std::isnan(value) || value >= double(max)) return static_cast<uint16_t>(max);
    if (value <= 0) return 0;
    return static_cast<uint16_t>(value);
}

// ((y x k) >> 12) + o on 32-bit words, clamped.
uint16_t FastLinear(int64_t y, int32_t k, int32_t o, uint32_t max) {
    // With slope 1.5, k is 6144 and y = 101 gives 620544, which shifts down to 151 (151.5
    // exactly). The shift rounds a negative product downwards, not toward zero, so a product of -1
    // becomes -1.
    const int32_t product = Wrap32(y * k);
    return Clamp(Wrap32(int64_t(product >> 12) + o), max);
}

// One channel's coefficient row applied to a value, the fast form or the general one.
struct RowCurve {
    // Borrowed from the coefficient block, which must outlive the curve. Four values are read in
    // the general form.
    const double* row;
    // May be set only for a row of degree 0 or 1, because the fast form ignores row[2] and row[3].
    bool fast;
    uint32_t max;
    uint16_t operator()(uint16_t y) const {
        if (fast) return FastLinear(y, Trunc32(row[1] * 4096.0), Trunc32(row[0]), max);
        const double v = double(y);
        const double value = row[0] + row[1] * v + row[2] * v * v + row[3] * v * v * v;
        // Truncated as a 32-bit word, then clamped: the same as clamping the real value.
        return ClampReal(value, max);
    }
};

// The table gets one entry per code of the input type. The callers fill three vectors of that
// length and hand them over with Adopt.
std::unique_ptr<CQoroTable1DParamImp> NewTable1D(const std::string& id, QoroImageType in,
                                                 QoroImageType out) {
    return std::make_unique<CQoroTable1DParamImp>(id.c_str(), in, out, ProfTypeEntries(in));
}

std::unique_ptr<CQoroTable3DParamImp> NewTable3D(const std::string& id, QoroImageType in,
                                                 QoroImageType out, const Table3D& axesFrom) {
    return std::make_unique<CQoroTable3DParamImp>(id.c_str(), in, out, axesFrom);
}

// ---- polynomials in x, y, z of total degree up to 2, in the matrix's term order ----

struct Poly2 {
    // Index 3 is the constant term, and kExponents gives the powers behind the other indices.
    double t[10] = {};
};

// The powers of x, y and z for terms 0 to 9: x, y, z, 1, x², y², z², xy, yz, xz. RowPoly and
// MatrixResult copy term for term and EvaluateRow has its own pair list in this order, so they
// must change together.
constexpr int kExponents[10][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {2, 0, 0},
                                   {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};

// Finds the slot of a product's exponents. (1,1,0) is slot 7, while a total degree above 2, such
// as (2,1,0), has no slot and gives -1.
int TermIndex(int ex, int ey, int ez) {
    for (int k = 0; k < 10; ++k)
        if (kExponents[k][0] == ex && kExponents[k][1] == ey && kExponents[k][2] == ez) return k;
    return -1;
}

Poly2 Constant(double value) {
    Poly2 p;
    p.t[3] = value;
    return p;
}

void AddScaled(Poly2& to, const Poly2& p, double scale) {
    // Besides saving work, the early return keeps an infinite or NaN term of p from turning the
    // sum into NaN through 0 x infinity.
    if (scale == 0.0) return;
    for (int k = 0; k < 10; ++k) to.t[k] += scale * p.t[k];
}

// The product; the allowed combinations keep it within degree 2 (704 otherwise).
Poly2 Multiply(const Poly2& a, const Poly2& b) {
    Poly2 p;
    for (int i = 0; i < 10; ++i) {
        // Zero terms are skipped, so the degree check below judges the terms really present and
        // not the order a matrix declares.
        if (a.t[i] == 0.0) continue;
        for (int j = 0; j < 10; ++j) {
            if (b.t[j] == 0.0) continue;
            const int k =
                TermIndex(kExponents[i][0] + kExponents[j][0], kExponents[i][1] + kExponents[j][1],
                          kExponents[i][2] + kExponents[j][2]);
            if (k < 0) QORO_THROW(kQoroErrCascadeDegree);
            // Several pairs can land in one slot, so the products are summed: (x + y)(x + y)
            // reaches the xy slot twice and gives 2xy.
            p.t[k] += a.t[i] * b.t[j];
        }
    }
    return p;
}

// c0 + c1 P + c2 P^2 + c3 P^3; powers are formed only as far as a coefficient needs them.
Poly2 ComposeCubic(const double* c, const Poly2& p) {
    // Stopping at the highest nonzero coefficient matters for more than speed. Forming an unneeded
    // square of a quadratic P would raise the degree error although its factor is 0.
    int top = 3;
    while (top > 0 && c[top] == 0.0) --top;
    Poly2 result = Constant(c[0]);
    Poly2 power = p;
    for (int k = 1; k <= top; ++k) {
        // The power starts as P, so multiplying begins at k = 2. With c = {1, 0, 2, 0} and P = x +
        // 3, the square is x² + 6x + 9 and the result 19 + 12x + 2x².
        if (k > 1) power = Multiply(power, p);
        AddScaled(result, power, c[k]);
    }
    return result;
}

// The polynomial of one channel's coefficients in the variable of term index `variable`.
Poly2 ChannelPoly(const double* c, int variable) {
    Poly2 v;
    v.t[variable] = 1.0;
    return ComposeCubic(c, v);
}

// A matrix row as a polynomial.
Poly2 RowPoly(const double* row) {
    Poly2 p;
    for (int k = 0; k < 10; ++k) p.t[k] = row[k];
    return p;
}

// A matrix row evaluated at three polynomials (X, Y, Z).
Poly2 EvaluateRow(const double* row, const Poly2 (&xyz)[3]) {
    Poly2 result = Constant(row[3]);
    for (int k = 0; k < 3; ++k) AddScaled(result, xyz[k], row[k]);
    // The factors of terms 4 to 9, in the order of kExponents from x² to xz.
    const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {0, 2}};
    for (int k = 4; k < 10; ++k) {
        // A zero quadratic term must not form its product. This is what lets a linear matrix B
        // accept X, Y and Z that are already quadratic.
        if (row[k] == 0.0) continue;
        AddScaled(result, Multiply(xyz[pairs[k - 4][0]], xyz[pairs[k - 4][1]]), row[k]);
    }
    return result;
}

// The result takes A's input type and B's output type. The rows were combined as real numbers, so
// A's intermediate results are neither rounded nor clamped to the type between the two steps.
ImpPtr MatrixResult(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b,
                    const Poly2 (&rows)[3]) {
    ColorMatrix matrix{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 10; ++k) matrix.term[c][k] = rows[c].t[k];
    return std::make_unique<CQoroMatrixParamImp>(JoinedId(a, b).c_str(), a.GetHeader().m_inType,
                                                 b.GetHeader().m_outType, matrix);
}

// ---- the eleven operations ----

ImpPtr Cascade1D1D(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    // The result runs over A's input codes, and each channel looks up B at A's output: if A maps
    // 100 to 200 and B maps 200 to 50, entry 100 becomes 50.
    auto result = NewTable1D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType);
    const uint32_t n = result->Entries();
    // If A's table is shorter than its type, the codes beyond it repeat its last entry. Both
    // tables need at least one entry for the subtraction to hold.
    const uint32_t aLast = EntriesOf(a) - 1;
    // A's output is limited to the smaller of B's type range and B's real length, so neither an
    // oversized sample nor a short table leads past the end.
    const uint32_t m = std::min(MaxOf(b.GetHeader().m_inType), EntriesOf(b) - 1);
    const Table1D& ta = TableOf(a);
    const Table1D& tb = TableOf(b);
    const uint16_t* inA[3] = {ta.R, ta.G, ta.B};
    const uint16_t* inB[3] = {tb.R, tb.G, tb.B};
    std::vector<uint16_t> out[3];
    for (int c = 0; c < 3; ++c) {
        out[c].resize(n);
        for (uint32_t i = 0; i < n; ++i)
            out[c][i] = inB[c][std::min<uint32_t>(inA[c][std::min(i, aLast)], m)];
    }
    result->Adopt(std::move(out[0]), std::move(out[1]), std::move(out[2]));
    return result;
}

// Applies B's curve to A's table entries, so the result stays a table. For an entry of 200 and a
// row {10, 0.5}, the fast form computes (200 x 2048 >> 12) + 10 = 110.
ImpPtr Cascade1DCoef(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    auto result = NewTable1D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType);
    const uint32_t n = result->Entries();
    const uint32_t aLast = EntriesOf(a) - 1;
    const ColorCoef& coef = CoefOf(b);
    // n counts A's input codes, while the factor in the product is A's output, which may be
    // larger. FastLinear's wrapping keeps that case defined.
    const bool fast = Degree(coef) < 2 && n <= kFastLimit;
    const uint32_t m = MaxOf(b.GetHeader().m_outType);
    const Table1D& ta = TableOf(a);
    const uint16_t* inA[3] = {ta.R, ta.G, ta.B};
    std::vector<uint16_t> out[3];
    for (int c = 0; c < 3; ++c) {
        const RowCurve curve{coef.coef[c], fast, m};
        out[c].resize(n);
        for (uint32_t i = 0; i < n; ++i) out[c][i] = curve(inA[c][std::min(i, aLast)]);
    }
    result->Adopt(std::move(out[0]), std::move(out[1]), std::move(out[2]));
    return result;
}

// The coefficient parameter as a 1D table of its own ID and types; the cube term is not used.
std::unique_ptr<CQoroTable1DParamImp> CoefToTable1D(const CQoroProfileParamImp& a) {
    const CQoroParamHeader& header = a.GetHeader();
    auto result = NewTable1D(header.m_id, header.m_inType, header.m_outType);
    const uint32_t n = result->Entries();
    const ColorCoef& coef = CoefOf(a);
    const bool fast = Degree(coef) < 2 && n <= kFastLimit;
    const uint32_t m = MaxOf(header.m_outType);
    std::vector<uint16_t> out[3];
    for (int c = 0; c < 3; ++c) {
        const double* row = coef.coef[c];
        out[c].resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            if (fast) {
                // Here the index itself is the sample, at most 4095 in this branch, so slopes up
                // to 128 in magnitude stay within 32 bits.
                out[c][i] = FastLinear(i, Trunc32(row[1] * 4096.0), Trunc32(row[0]), m);
            } else {
                const double v = double(i);
                out[c][i] = ClampReal(row[0] + row[1] * v + row[2] * v * v, m);
            }
        }
    }
    result->Adopt(std::move(out[0]), std::move(out[1]), std::move(out[2]));
    return result;
}

// Composes the two polynomials channel by channel. With A = 1 + 2v and B = 3 + v² the result is 4
// + 4v + 4v².
ImpPtr CascadeCoefCoef(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const ColorCoef& ca = CoefOf(a);
    const ColorCoef& cb = CoefOf(b);
    // One side must be at most linear, since a square of a square would already need v^4, which a
    // coefficient row cannot hold.
    if (Degree(ca) > 1 && Degree(cb) > 1) QORO_THROW(kQoroErrCascadeDegree);
    ColorCoef result{};
    for (int c = 0; c < 3; ++c) {
        // B(A(v)) = sum of b_k A^k, multiplied out; the allowed degrees keep it within v^3.
        const double* ra = ca.coef[c];
        // Holds A^k, starting with A^0 = 1. Ten slots suffice because a cubic raised to the third
        // power ends at v^9.
        double power[10] = {1};
        double out[10] = {};
        for (int k = 0; k < 4; ++k) {
            if (k > 0) {
                double next[10] = {};
                // Polynomial multiplication: the factors of v^d and v^e add to the factor of
                // v^(d+e). The bound on d + e keeps empty high slots from writing past the array.
                for (int d = 0; d < 10; ++d)
                    for (int e = 0; e < 4 && d + e < 10; ++e) next[d + e] += power[d] * ra[e];
                std::copy(next, next + 10, power);
            }
            for (int d = 0; d < 10; ++d) out[d] += cb.coef[c][k] * power[d];
        }
        for (int d = 0; d < 4; ++d) result.coef[c][d] = out[d];
    }
    return std::make_unique<CQoroCoefParamImp>(JoinedId(a, b).c_str(), a.GetHeader().m_inType,
                                               b.GetHeader().m_outType, result);
}

// A polynomial followed by a table is no polynomial, so A is tabulated first. Its values are
// therefore truncated and clamped to A's output type before B's lookup. The temporary table keeps
// A's ID and input type, so the joined header comes out as for A itself.
ImpPtr CascadeCoef1D(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const auto table = CoefToTable1D(a);
    return Cascade1D1D(*table, b);
}

ImpPtr CascadeCoefMatrix(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const ColorCoef& ca = CoefOf(a);
    const ColorMatrix& mb = MatrixOf(b);
    // Degrees multiply, and the result may hold total degree 2: a linear matrix takes channels up
    // to squares, a quadratic one needs straight lines. CanCascadeTypes applies the same limits
    // and must be kept in step.
    const bool allowed = Order(mb) == 1 ? Degree(ca) <= 2 : Degree(ca) <= 1;
    if (!allowed) QORO_THROW(kQoroErrCascadeDegree);
    // A treats the channels separately, so X depends on x alone, Y on y and Z on z. The mixing
    // comes from B's rows.
    const Poly2 xyz[3] = {ChannelPoly(ca.coef[0], 0), ChannelPoly(ca.coef[1], 1),
                          ChannelPoly(ca.coef[2], 2)};
    Poly2 rows[3];
    for (int c = 0; c < 3; ++c) rows[c] = EvaluateRow(mb.term[c], xyz);
    return MatrixResult(a, b, rows);
}

ImpPtr CascadeMatrixCoef(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const ColorMatrix& ma = MatrixOf(a);
    const ColorCoef& cb = CoefOf(b);
    // The mirror of CascadeCoefMatrix: a curve with a square may follow a linear matrix but not a
    // quadratic one.
    const bool allowed = Order(ma) == 1 ? Degree(cb) <= 2 : Degree(cb) <= 1;
    if (!allowed) QORO_THROW(kQoroErrCascadeDegree);
    Poly2 rows[3];
    for (int c = 0; c < 3; ++c) rows[c] = ComposeCubic(cb.coef[c], RowPoly(ma.term[c]));
    return MatrixResult(a, b, rows);
}

ImpPtr CascadeMatrixMatrix(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const ColorMatrix& ma = MatrixOf(a);
    const ColorMatrix& mb = MatrixOf(b);
    // Two quadratic matrices would give degree 4, so at least one must be linear. The other may
    // come first or second.
    if (Order(ma) != 1 && Order(mb) != 1) QORO_THROW(kQoroErrCascadeDegree);
    const Poly2 xyz[3] = {RowPoly(ma.term[0]), RowPoly(ma.term[1]), RowPoly(ma.term[2])};
    Poly2 rows[3];
    for (int c = 0; c < 3; ++c) rows[c] = EvaluateRow(mb.term[c], xyz);
    return MatrixResult(a, b, rows);
}

// Three interleaved values per grid node, widened before multiplying so that the product is formed
// in size_t: 33 nodes per axis give 107811.
size_t GridValues(const Table3D& grid) {
    return 3 * size_t(grid.N1) * size_t(grid.N2) * size_t(grid.N3);
}

// Keeps A's axes and passes the node values through B. Between nodes a reader of the grid works
// from the converted values, so B's curve is met exactly at the nodes alone.
ImpPtr Cascade3D1D(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const Table3D& grid = GridOf(a);
    auto result = NewTable3D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType, grid);
    const uint32_t m = std::min(MaxOf(b.GetHeader().m_inType), EntriesOf(b) - 1);
    const Table1D& tb = TableOf(b);
    const uint16_t* inB[3] = {tb.R, tb.G, tb.B};
    std::vector<uint16_t> values(GridValues(grid));
    // The position modulo 3 selects the channel, because the three values of a node lie side by
    // side.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = inB[i % 3][std::min<uint32_t>(grid.values[i], m)];
    result->AdoptValues(std::move(values));
    return result;
}

ImpPtr Cascade3DCoef(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const Table3D& grid = GridOf(a);
    auto result = NewTable3D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType, grid);
    const ColorCoef& coef = CoefOf(b);
    // As in Cascade1DCoef, the choice rests on A's input type, not on the size of the node values
    // being multiplied.
    const bool fast = Degree(coef) < 2 && ProfTypeEntries(a.GetHeader().m_inType) <= kFastLimit;
    const uint32_t m = MaxOf(b.GetHeader().m_outType);
    const RowCurve curves[3] = {
        {coef.coef[0], fast, m}, {coef.coef[1], fast, m}, {coef.coef[2], fast, m}};
    std::vector<uint16_t> values(GridValues(grid));
    for (size_t i = 0; i < values.size(); ++i) values[i] = curves[i % 3](grid.values[i]);
    result->AdoptValues(std::move(values));
    return result;
}

ImpPtr Cascade3DMatrix(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const Table3D& grid = GridOf(a);
    auto result = NewTable3D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType, grid);
    const ColorMatrix& matrix = MatrixOf(b);
    const bool fast = Order(matrix) == 1 && ProfTypeEntries(a.GetHeader().m_inType) <= kFastLimit;
    const uint32_t m = MaxOf(b.GetHeader().m_outType);
    int32_t k[3][4];
    for (int c = 0; c < 3; ++c) {
        // The factors carry 12 fractional bits. The constant in column 3 stays a whole number,
        // because it is added after the shift.
        for (int t = 0; t < 3; ++t) k[c][t] = Trunc32(matrix.term[c][t] * 4096.0);
        k[c][3] = Trunc32(matrix.term[c][3]);
    }
    std::vector<uint16_t> values(GridValues(grid));
    // A matrix needs the whole triple at once, so the loop steps by node. It reads A's grid and
    // writes a separate vector, so one output channel cannot disturb the next.
    for (size_t i = 0; i < values.size(); i += 3) {
        const uint16_t p = grid.values[i], q = grid.values[i + 1], r = grid.values[i + 2];
        for (int c = 0; c < 3; ++c) {
            if (fast) {
                // The products are summed before the shift, so their fractions add up: 101, 101,
                // 101 with factors 0.5, 0.25, 0.25 gives 101, where shifting each product first
                // would give 100.
                const int32_t sum =
                    Wrap32(int64_t(p) * k[c][0] + int64_t(q) * k[c][1] + int64_t(r) * k[c][2]);
                values[i + size_t(c)] = Clamp(Wrap32(int64_t(sum >> 12) + k[c][3]), m);
                continue;
            }
            const double* t = matrix.term[c];
            const double x = p, y = q, z = r;
            const double value = t[0] * x + t[1] * y + t[2] * z + t[3] + t[4] * x * x +
                                 t[5] * y * y + t[6] * z * z + t[7] * x * y + t[8] * y * z +
                                 t[9] * x * z;
            values[i + size_t(c)] = ClampReal(value, m);
        }
    }
    result->AdoptValues(std::move(values));
    return result;
}

::Table3D KernelGrid(const Table3D& grid) {
    // Initialised by position, so the order must follow the kernel struct. The view shares the
    // grid's value storage, which is how the conversion below reaches the result.
    return {grid.N1, grid.axis1, grid.N2, grid.axis2, grid.N3, grid.axis3, grid.values};
}

ImpPtr Cascade3D3D(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const Table3D& grid = GridOf(a);
    auto result = NewTable3D(JoinedId(a, b), a.GetHeader().m_inType, b.GetHeader().m_outType, grid);
    // The copy's values are read as 16-bit samples whatever their scale, and come back as 12-bit
    // colours through B's table.
    ::Table3D through = KernelGrid(GridOf(b));
    ::Table3D converted = KernelGrid(*static_cast<const Table3D*>(result->GetData()));
    // Converts the result's node values in place, so nothing is adopted afterwards. A nonzero
    // return is raised as the error code itself.
    if (const int rc = CascadeConvColor3D(&converted, &through)) QORO_THROW(rc);
    return result;
}

// The types must be equal, because folding inserts no change of bit depth between the two steps.
bool Match(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    return a.GetHeader().m_outType == b.GetHeader().m_inType;
}

}  // namespace

bool CanCascadeTypes(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b) {
    const uint32_t ta = a.GetDataType(), tb = b.GetDataType();
    if (ta < 1 || ta > 4 || tb < 1 || tb > 4 || !a.GetData() || !b.GetData()) return false;
    if (!Match(a, b)) return false;
    // The tens digit is A's data type and the units digit B's, which is unambiguous because both
    // are 1 to 4. Order matters: 24 is coefficients then matrix, 42 the reverse. The pairs 13, 14,
    // 23, 41 and 43 cannot be folded.
    switch (ta * 10 + tb) {
        case 11:
        case 12:
        case 21:
        case 31:
        case 32:
        case 33:
        case 34:
            return true;
        case 22:
            return Degree(CoefOf(a)) < 2 || Degree(CoefOf(b)) < 2;
        case 24:
            return Order(MatrixOf(b)) == 1 ? Degree(CoefOf(a)) < 3 : Degree(CoefOf(a)) < 2;
        case 42:
            return Order(MatrixOf(a)) == 1 ? Degree(CoefOf(b)) < 3 : Degree(CoefOf(b)) < 2;
        case 44:
            return Order(MatrixOf(a)) == 1 || Order(MatrixOf(b)) == 1;
        default:
            return false;
    }
}

// Expects a pair that CanCascadeTypes has accepted, since neither matching sample types nor null
// data is checked here. A data type outside 1 to 4 gives null, whereas an unsupported pair raises
// an error.
std::unique_ptr<CQoroProfileParamImp> CascadeTypes(const CQoroProfileParamImp& a,
                                                   const CQoroProfileParamImp& b) {
    const uint32_t ta = a.GetDataType(), tb = b.GetDataType();
    if (ta < 1 || ta > 4 || tb < 1 || tb > 4) return nullptr;
    switch (ta * 10 + tb) {
        case 11:
            return Cascade1D1D(a, b);
        case 12:
            return Cascade1DCoef(a, b);
        case 21:
            return CascadeCoef1D(a, b);
        case 22:
            return CascadeCoefCoef(a, b);
        case 24:
            return CascadeCoefMatrix(a, b);
        case 31:
            return Cascade3D1D(a, b);
        case 32:
            return Cascade3DCoef(a, b);
        case 33:
            return Cascade3D3D(a, b);
        case 34:
            return Cascade3DMatrix(a, b);
        case 42:
            return CascadeMatrixCoef(a, b);
        case 44:
            return CascadeMatrixMatrix(a, b);
        default:
            QORO_THROW(kQoroErrCascadeTypes);
    }
}

// A missing or no-op side is accepted because Cascade then has nothing to compute. The
// implementations are dereferenced after that test.
bool CQoroProfileParam::CanCascade(const CQoroProfileParam* other) const {
    if (!other || other->IsNop() || IsNop()) return true;
    return CanCascadeTypes(*m_imp, *other->m_imp);
}

// Folds other into this parameter, as the step applied after it, and returns this. The other
// parameter is left unchanged.
CQoroProfileParam* CQoroProfileParam::Cascade(const CQoroProfileParam* other) {
    if (!other || other->IsNop()) return this;
    if (IsNop()) {
        // A no-op followed by B is just B. Cloning leaves the other parameter with its own
        // implementation.
        m_imp = other->m_imp->Clone();
        return this;
    }
    // Pairs whose degrees are too high are refused here too, so they raise the types error before
    // an operation can raise its degree error.
    if (!CanCascadeTypes(*m_imp, *other->m_imp)) QORO_THROW(kQoroErrCascadeTypes);
    // The new implementation is complete before the old one is replaced, so an exception during
    // folding leaves this parameter as it was.
    m_imp = CascadeTypes(*m_imp, *other->m_imp);
    return this;
}

}  // namespace qoro
