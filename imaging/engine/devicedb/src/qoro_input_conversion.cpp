/*
 * Computes the conversion from 8-bit RGB or YCbCr to density codes as matrices and tables added to
 * a profile. ReadOwnColorDescription bounds the numbers found in an image's tags, and
 * BuildOwnColorConversion turns them into steps in this order: a YCbCr matrix when needed, a
 * decode table, a matrix to BT.709 light, a density table. BuildStandardYccConversion works from
 * fixed numbers and has no primaries matrix. Between steps a 12-bit code holds 0.0 at 768 and 1.0
 * at 1792, which leaves room below black and above white. CQoroMatrix solves the linear systems,
 * and Guarded turns what is thrown into result codes.
 */
#include "devicedb/qoro_input_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr QoroImageType kRgb8 = 0x120;
constexpr QoroImageType kYcc8 = 0x320;
constexpr QoroImageType kRgb12 = 0x124;
constexpr uint32_t kLayoutYcc = 0x300;

// The first three tags are looked up in the main directory, the gamma tag in the EXIF one.
constexpr uint16_t kTagWhitePoint = 318;
constexpr uint16_t kTagPrimaries = 319;
constexpr uint16_t kTagYccCoefficients = 529;
constexpr uint16_t kTagGamma = 42240;

// Add 0.5, clamp to the 12-bit range, drop the fraction.
uint16_t EntryCode(double value) {
    // The clamp has to precede the cast, because converting a double outside the target's range is
    // undefined. A value of 775.11 gives 775 and 775.6 gives 776.
    return static_cast<uint16_t>(ClampValue(value + 0.5, 0.0, 4095.0));
}

// A table of n entries whose three channels are one curve.
class SharedTable {
  public:
    explicit SharedTable(size_t entries) : m_values(entries) {
        // The three channel pointers share one buffer, which is why the table makers below write R
        // alone. The vector must not be resized after this, or the pointers would dangle.
        m_table = {m_values.data(), m_values.data(), m_values.data()};
    }
    // The pointer is good for as long as this object lives.
    const Table1D* Get() const { return &m_table; }

  private:
    std::vector<uint16_t> m_values;
    Table1D m_table;
};

// A four-term matrix: rows of (c0, c1, c2, constant).
void FillMatrix(ColorMatrix* out, const double rows[3][4]) {
    // Clears the terms beyond the 3 by 4 block, so that none is left uninitialised.
    std::memset(out, 0, sizeof *out);
    for (int r = 0; r < 3; ++r)
        for (int t = 0; t < 4; ++t) out->term[r][t] = rows[r][t];
    out->cols = 4;
}

// The rationals of an entry, each numerator / denominator read unsigned; false when the entry is
// not a RATIONAL of at least the count or a denominator is 0.
bool ReadRationals(const CQoroTagEntry* entry, uint32_t count, double* values) {
    if (!entry || entry->Type() != kQoroRational || entry->Count() < count) return false;
    const uint32_t* pairs = entry->GetRationals();
    for (uint32_t i = 0; i < count; ++i) {
        // Values before the bad pair are already written, so the caller must not use the array
        // after false.
        if (pairs[2 * i + 1] == 0) return false;
        values[i] = double(pairs[2 * i]) / double(pairs[2 * i + 1]);
    }
    return true;
}

void SetZ(double* colour) {
    colour[2] = ClampValue(1.0 - colour[0] - colour[1], 0.0, 1.0);
}

// The profile takes ownership of the raw pointer handed in.
void Add(CQoroProfile* out, CQoroProfileParam* param) {
    out->Add(std::unique_ptr<CQoroProfileParam>(param));
}

// Runs a builder, turning every failure raised inside into its code.
int Guarded(const std::function<void()>& body, int integerCode) {
    // Two kinds of throw are handled: CQoroException brings its own code, while the plain int
    // thrown by CQoroMatrix for a bad size or index is replaced by the caller's code. Other
    // exceptions pass through.
    try {
        body();
    } catch (const CQoroException& e) {
        return e.GetCode();
    } catch (int) {
        return integerCode;
    }
    return 0;
}

void AddInputMatrix(const OwnColorDescription& d, CQoroProfile* out) {
    // Each column is one primary and the rows are x, y and z, the layout MakeRgbToXyzMatrix
    // expects.
    const double primaries[3][3] = {{d.red[0], d.green[0], d.blue[0]},
                                    {d.red[1], d.green[1], d.blue[1]},
                                    {d.red[2], d.green[2], d.blue[2]}};
    // Scales the white point to Y = 1. White at 0.3127, 0.3290 becomes about 0.950, 1, 1.089. The
    // division relies on white[1] having been clamped to at least 0.3.
    const double white[3] = {d.white[0] / d.white[1], 1.0, d.white[2] / d.white[1]};
    ColorMatrix toXyz, toBt709;
    MakeRgbToXyzMatrix(primaries, white, &toXyz);
    MakeXyzToBt709Matrix(&toBt709);
    std::unique_ptr<CQoroProfileParam> first(
        CreateMatrixParam("RGB12ToXYZ12", kRgb12, kRgb12, &toXyz));
    std::unique_ptr<CQoroProfileParam> second(
        CreateMatrixParam("XYZ12ToRGB12", kRgb12, kRgb12, &toBt709));
    // The order matters: the first matrix takes the 768 offset away and the second puts it back,
    // so neither can stand alone between 12-bit codes.
    first->Cascade(second.get());
    Add(out, CreateMatrixParam("INPUT_MTX", first->GetInType(), first->GetOutType(),
                               first->GetMatrix()));
}

// The Tagforge build's sRGB hub: its light is sRGB-linear light, re-encoded as BT.709 first.
constexpr const char* kSrgbHub = "HubClass,7,ExSrgbD,HubImageDepth,2,12";

// Samples a curve at each 12-bit code, so that it can be cascaded with other tables.
std::unique_ptr<CQoroProfileParam> ExtendedCodeTable(const char* name, double (*curve)(double)) {
    SharedTable table(4096);
    MakeExtendedCodeTable(curve, table.Get());
    return std::unique_ptr<CQoroProfileParam>(
        CreateTable1DParam(name, kRgb12, kRgb12, table.Get()));
}

void AddDensityTable(CQoroProfile* out, const char* hubClass) {
    SharedTable density(4096);
    MakeLumiToDensTable(density.Get());
    std::unique_ptr<CQoroProfileParam> lumiToDens(
        CreateTable1DParam("LumiToDens", kRgb12, kRgb12, density.Get()));
    // The text must match the hub string exactly. A null hub class, as the standard YCbCr
    // conversion passes, takes the plain density table.
    if (kTagforgeBuild && hubClass && std::strcmp(hubClass, kSrgbHub) == 0) {
        // The chain starts from linear light, encodes it as BT.709, decodes that result with the
        // sRGB curve and ends in density. The three tables collapse into the one that is added
        // below.
        std::unique_ptr<CQoroProfileParam> cascade =
            ExtendedCodeTable("SrgbLinearToBT709", &SrgbLinearToBt709);
        cascade->Cascade(ExtendedCodeTable("SrgbToSrgbLinear", &SrgbToSrgbLinear).get());
        cascade->Cascade(lumiToDens.get());
        lumiToDens = std::move(cascade);
    }
    Add(out, CreateTable1DParam("INPUT_1DTBL2", kRgb12, kRgb12, lumiToDens->GetTable1D()));
}

}  // namespace

double ClampValue(double value, double low, double high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// Leaves *out untouched unless it returns 0, because the numbers are gathered in a local
// description first.
int ReadOwnColorDescription(const CQoroImageTag* exif, OwnColorDescription* out) {
    if (!exif || !out) return kQoroErrDbNullArgument;
    const auto* tags = dynamic_cast<const CQoroExifTag*>(exif);
    if (!tags) return kQoroErrColorDescription;
    double white[2], primaries[6], luma[3], gamma;
    // The six primaries are x and y pairs for red, green and blue in that order. A gamma stored as
    // 22/10 reads as 2.2.
    if (!ReadRationals(tags->FindMainTag(kTagWhitePoint), 2, white) ||
        !ReadRationals(tags->FindMainTag(kTagPrimaries), 6, primaries) ||
        !ReadRationals(tags->FindMainTag(kTagYccCoefficients), 3, luma) ||
        !ReadRationals(tags->FindExifTag(kTagGamma), 1, &gamma))
        return kQoroErrColorDescription;
    // Tested before the clamp, which would otherwise lift a zero y to 0.3 and hide it.
    if (white[1] == 0.0) return kQoroErrColorDescription;
    OwnColorDescription d;
    // Out-of-range numbers are pulled to the nearest bound instead of being refused; a red x of
    // 0.9 becomes 0.75.
    d.white[0] = ClampValue(white[0], 0.3, 0.5);
    d.white[1] = ClampValue(white[1], 0.3, 0.45);
    d.red[0] = ClampValue(primaries[0], 0.6, 0.75);
    d.red[1] = ClampValue(primaries[1], 0.25, 0.35);
    d.green[0] = ClampValue(primaries[2], 0.15, 0.35);
    d.green[1] = ClampValue(primaries[3], 0.55, 0.85);
    d.blue[0] = ClampValue(primaries[4], 0.0, 0.2);
    d.blue[1] = ClampValue(primaries[5], 0.0, 0.1);
    // z is derived from the clamped x and y, so this has to follow the clamps above.
    for (double* colour : {d.white, d.red, d.green, d.blue}) SetZ(colour);
    for (int i = 0; i < 3; ++i) d.luma[i] = ClampValue(luma[i], 0.0, 1.0);
    d.gamma = ClampValue(gamma, 1.0, 3.0);
    // MakeYccToRgb12Matrix divides by 1 - kr and 1 - kb. Weights above 1 were clamped to exactly
    // 1.0, so this equality test catches them as well.
    if (d.luma[0] == 1.0 || d.luma[2] == 1.0) return kQoroErrColorDescription;
    *out = d;
    return 0;
}

int BuildOwnColorConversion(const CQoroImageTag* exif, uint32_t layout, const char* hubClass,
                            CQoroProfile* out) {
    // Steps are added to out as they are made, so a failure part-way leaves the earlier ones in
    // the profile.
    if (!out) return kQoroErrDbNullArgument;
    OwnColorDescription d;
    if (int rc = ReadOwnColorDescription(exif, &d)) return rc;
    int integerCode = kQoroErrYccNoInverse;
    return Guarded(
        [&] {
            if (layout == kLayoutYcc) {
                ColorMatrix ycc;
                MakeYccToRgb12Matrix(d.luma[0], d.luma[1], d.luma[2], &ycc);
                Add(out, CreateMatrixParam("YCC08ToRGB12", kYcc8, kRgb12, &ycc));
                // The YCbCr matrix has already produced 12-bit codes, so this table needs 4096
                // entries.
                SharedTable decode(4096);
                MakeDecodeTable12(d.gamma, decode.Get());
                Add(out, CreateTable1DParam("INPUT_1DTBL1", kRgb12, kRgb12, decode.Get()));
            } else {
                // Layouts other than YCbCr are taken as 8-bit RGB. The 256-entry table both
                // decodes and widens to 12 bits, so no matrix comes before it.
                SharedTable decode(256);
                MakeDecodeTable8(d.gamma, decode.Get());
                Add(out, CreateTable1DParam("INPUT_1DTBL1", kRgb8, kRgb12, decode.Get()));
            }
            integerCode = kQoroErrPrimariesSingular;
            AddInputMatrix(d, out);
            AddDensityTable(out, hubClass);
        },
        integerCode);
}

// Uses the fixed YCbCr matrix and exponent 2.2, and treats the decoded light as ready for the
// density table.
int BuildStandardYccConversion(CQoroProfile* out) {
    if (!out) return kQoroErrDbNullArgument;
    return Guarded(
        [&] {
            ColorMatrix ycc;
            MakeStandardYccMatrix(&ycc);
            Add(out, CreateMatrixParam("YCC08ToRGB12", kYcc8, kRgb12, &ycc));
            SharedTable decode(4096);
            MakeDecodeTable12(2.2, decode.Get());
            Add(out, CreateTable1DParam("INPUT_1DTBL1", kRgb12, kRgb12, decode.Get()));
            AddDensityTable(out, nullptr);
        },
        kQoroErrYccNoInverse);
}

// Writes the forward RGB to YCbCr matrix from the luma weights, inverts it by solving against the
// identity, then rescales the inverse from 8-bit input to 12-bit codes.
void MakeYccToRgb12Matrix(double kr, double kg, double kb, ColorMatrix* out) {
    // These factors bring Cb and Cr to the range -0.5 to 0.5. With kb = 0.114, cb is about 0.564.
    const double cb = 0.5 / (1.0 - kb);
    const double cr = 0.5 / (1.0 - kr);
    const double a[3][3] = {{kr, kg, kb}, {-kr * cb, -kg * cb, 0.5}, {0.5, -kg * cr, -kb * cr}};
    CQoroMatrix toYcc(3, 3), identity(3, 3), inverse(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) toYcc.Set(r, c, a[r][c]);
    identity.SetIdentity();
    if (toYcc.Solve(&identity, &inverse) != 0) ThrowQoroError(kQoroErrYccNoInverse);
    double rows[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) rows[r][c] = 4.0 * inverse.Get(r, c);
        // Removes the 128 bias of Cb and Cr, since 4 * 128 = 512, and adds the code for zero. With
        // weights that sum to 1, Y = 255 and Cb = Cr = 128 give 4 * 255 + 768 = 1788 in each
        // channel.
        rows[r][3] = -512.0 * (inverse.Get(r, 1) + inverse.Get(r, 2)) + 768.0;
    }
    FillMatrix(out, rows);
}

// Finds how much of each primary is needed so that equal RGB gives the white point, then scales
// the primaries' columns by those amounts.
void MakeRgbToXyzMatrix(const double primaries[3][3], const double white[3], ColorMatrix* out) {
    CQoroMatrix p(3, 3), w(3, 1), s(3, 1);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p.Set(r, c, primaries[r][c]);
        w.Set(r, 0, white[r]);
    }
    // Solve fails when the primaries lie on one line, as they then span no colour space.
    if (p.Solve(&w, &s) != 0) ThrowQoroError(kQoroErrPrimariesSingular);
    double rows[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) rows[r][c] = primaries[r][c] * s.Get(c, 0);
        // Takes the 768 offset off the input. The XYZ result therefore has zero at 0, not at 768.
        rows[r][3] = -768.0 * (rows[r][0] + rows[r][1] + rows[r][2]);
    }
    FillMatrix(out, rows);
}

// Expects XYZ without an offset, as MakeRgbToXyzMatrix yields it, and adds 768 so that black lands
// on the code for zero again.
void MakeXyzToBt709Matrix(ColorMatrix* out) {
    const double rows[3][4] = {{3.241, -1.5374, -0.4986, 768.0},
                               {-0.9692, 1.876, 0.0416, 768.0},
                               {0.0556, -0.204, 1.057, 768.0}};
    FillMatrix(out, rows);
}

// This is the JFIF matrix times 4 with black moved to 768. The first row has 4 * 1.402 = 5.608 and
// 768 - 128 * 5.608 = 50.176.
void MakeStandardYccMatrix(ColorMatrix* out) {
    const double rows[3][4] = {{4.0, 0.0, 5.608, 50.176},
                               {4.0, -1.376544, -2.856544, 1309.835264},
                               {4.0, 7.088, 0.0, -139.264}};
    FillMatrix(out, rows);
}

// Undoes a BT.709-shaped encoding with a chosen exponent. Code 800 stands for 0.03125, falls on
// the straight part, becomes 0.00694 and is stored as 775; code 1792 maps to itself.
void MakeDecodeTable12(double exponent, const Table1D* table) {
    for (int i = 0; i < 4096; ++i) {
        const double v = (i - 768) / 1024.0;
        double light;
        if (v > 0.081)
            light = std::pow((v + 0.099) / 1.099, exponent);
        else if (v >= -0.081)
            light = v / 4.5;
        else
            light = -std::pow((0.099 - v) / 1.099, exponent);
        // High codes may decode past 4095, and EntryCode holds them there.
        table->R[i] = EntryCode(1024.0 * light + 768.0);
    }
}

// An 8-bit value has no codes below black, so no negative branch is needed. With exponent 2.2,
// entry 128 becomes 1039 and entry 255 becomes 1792.
void MakeDecodeTable8(double exponent, const Table1D* table) {
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        const double light = v > 0.081 ? std::pow((v + 0.099) / 1.099, exponent) : v / 4.5;
        table->R[i] = EntryCode(1024.0 * light + 768.0);
    }
}

double SrgbLinearToBt709(double v) {
    if (v > 0.018) return 1.099 * std::pow(v, 1.0 / 2.2) - 0.099;
    if (v >= -0.018) return 4.5 * v;
    // Negative input is encoded by its magnitude and negated, which keeps the curve odd around
    // zero.
    return -(1.099 * std::pow(-v, 1.0 / 2.2) - 0.099);
}

double SrgbToSrgbLinear(double v) {
    if (v > 0.04045) return std::pow((v + 0.055) / 1.055, 2.4);
    if (v >= -0.04045) return v / 12.92;
    return -std::pow((0.055 - v) / 1.055, 2.4);
}

void MakeExtendedCodeTable(double (*curve)(double), const Table1D* table) {
    for (int i = 0; i < 4096; ++i)
        table->R[i] = EntryCode(1024.0 * curve((i - 768) / 1024.0) + 768.0);
}

void MakeLumiToDensTable(const Table1D* table) {
    // Zero and negative light have no logarithm, so they take the table's highest density, 768 +
    // 512 * 3.5 = 2560.
    for (int i = 0; i <= 768; ++i) table->R[i] = 2560;
    // Set apart from the formula, which would round to 2309 here.
    table->R[769] = 2310;
    // Density falls as light rises, 512 codes per factor of ten. Light of 1.0 at entry 1792 gives
    // 768, and entry 770 gives 2155.
    for (int i = 770; i < 4096; ++i)
        table->R[i] = EntryCode(768.0 + 512.0 * -std::log10((i - 768) / 1024.0));
}

CQoroMatrix::CQoroMatrix(int rows, int columns) : m_rows(rows), m_columns(columns) {
    // Throws a plain int, which Guarded catches separately from CQoroException.
    if (rows < 1 || columns < 1) throw -1;
    m_values.assign(size_t(rows), std::vector<double>(size_t(columns), 0.0));
}

void CQoroMatrix::Set(int row, int column, double value) {
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) throw -1;
    m_values[size_t(row)][size_t(column)] = value;
}

double CQoroMatrix::Get(int row, int column) const {
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) throw -1;
    return m_values[size_t(row)][size_t(column)];
}

int CQoroMatrix::SwapRows(int i, int j) {
    if (i < 0 || i >= m_rows || j < 0 || j >= m_rows) return -1;
    std::swap(m_values[size_t(i)], m_values[size_t(j)]);
    return 0;
}

int CQoroMatrix::SetIdentity() {
    if (m_rows != m_columns) return -1;
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c) m_values[size_t(r)][size_t(c)] = r == c ? 1.0 : 0.0;
    return 0;
}

int CQoroMatrix::Multiply(const CQoroMatrix& b, CQoroMatrix* out) const {
    if (!out || m_columns != b.m_rows || out->m_rows != m_rows || out->m_columns != b.m_columns)
        return -1;
    // The product is built apart, so out may be this matrix or b.
    CQoroMatrix product(m_rows, b.m_columns);
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < b.m_columns; ++c) {
            double sum = 0.0;
            for (int k = 0; k < m_columns; ++k) sum += Get(r, k) * b.Get(k, c);
            product.Set(r, c, sum);
        }
    *out = product;
    return 0;
}

// Solves this * x = b for each column of b by LU decomposition with row pivoting. It returns -1 on
// mismatched sizes or a singular matrix and then leaves x alone; on success x may be the same
// object as b.
int CQoroMatrix::Solve(const CQoroMatrix* b, CQoroMatrix* x) const {
    const int n = m_rows;
    if (n != m_columns || !b || !x || b->m_rows != n || x->m_rows != n ||
        b->m_columns != x->m_columns)
        return -1;
    // A zero row or column makes the matrix singular, so it is refused before the decomposition.
    for (int i = 0; i < n; ++i) {
        bool rowZero = true, columnZero = true;
        for (int k = 0; k < n; ++k) {
            rowZero = rowZero && Get(i, k) == 0.0;
            columnZero = columnZero && Get(k, i) == 0.0;
        }
        if (rowZero || columnZero) return -1;
    }
    CQoroMatrix lu(*this), permutation(n, n);
    permutation.SetIdentity();
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(lu.Get(r, i)) > std::fabs(lu.Get(pivot, i))) pivot = r;
        // The largest entry of the column becomes the divisor, which limits rounding error and
        // steps around a zero on the diagonal. The same swap is recorded, to be applied to b
        // later.
        lu.SwapRows(i, pivot);
        permutation.SwapRows(i, pivot);
        const double diagonal = lu.Get(i, i);
        // Only an exact zero counts as singular; a very small pivot is still divided by.
        if (diagonal == 0.0) return -1;
        for (int r = i + 1; r < n; ++r) {
            const double factor = lu.Get(r, i) / diagonal;
            // The factor is kept in the place of the entry it eliminates, so one matrix holds both
            // triangles. The lower one's diagonal of ones is implied.
            lu.Set(r, i, factor);
            for (int c = i + 1; c < n; ++c) lu.Set(r, c, lu.Get(r, c) - factor * lu.Get(i, c));
        }
    }
    CQoroMatrix result(n, b->m_columns);
    permutation.Multiply(*b, &result);
    for (int c = 0; c < b->m_columns; ++c) {
        // Forward substitution through the lower triangle. Row 0 needs no work, as its diagonal is
        // 1.
        for (int r = 1; r < n; ++r) {
            double sum = result.Get(r, c);
            for (int k = 0; k < r; ++k) sum -= lu.Get(r, k) * result.Get(k, c);
            result.Set(r, c, sum);
        }
        // Back substitution from the last row up, since each row needs the results of the rows
        // below it.
        for (int r = n - 1; r >= 0; --r) {
            double sum = result.Get(r, c);
            for (int k = r + 1; k < n; ++k) sum -= lu.Get(r, k) * result.Get(k, c);
            result.Set(r, c, sum / lu.Get(r, r));
        }
    }
    *x = result;
    return 0;
}

}  // namespace qoro
