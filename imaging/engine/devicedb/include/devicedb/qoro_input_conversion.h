// The computed input profiles: what an image is converted with when no profile file serves it.
// Both bring the image into 12-bit extended RGB with BT.709 primaries (a value v is the code
// 1024 v + 768, so 0 is 768 and 1 is 1792), then into 12-bit density codes (768 + 512 D).
//
//   own colour description (Exif white point, primaries, YCbCr coefficients, gamma):
//     YCbCr image: "YCC08ToRGB12" (0x320 -> 0x124), "INPUT_1DTBL1" (4,096 entries, 0x124)
//     RGB image:   "INPUT_1DTBL1" (256 entries, 0x120 -> 0x124)
//     both:        "INPUT_MTX" (primaries to XYZ cascaded with XYZ to BT.709, 0x124),
//                  "INPUT_1DTBL2" (light to density, 0x124)
//   standard YCbCr: "YCC08ToRGB12" (fixed), "INPUT_1DTBL1" (exponent 2.2), "INPUT_1DTBL2"
//
// In the Tagforge build, an own colour description at the hub "HubClass,7,ExSrgbD,HubImageDepth,
// 2,12" gets as "INPUT_1DTBL2" the cascade "SrgbLinearToBT709", "SrgbToSrgbLinear", "LumiToDens"
// (three 4,096-entry tables, 0x124); at the ExBT709D hub it is "LumiToDens" as here.
//
// Every table entry is made by one rule: add 0.5, clamp to 0..4,095, drop the fraction. The
// builders return 0 or a code and raise nothing: kQoroErrDbNullArgument (908) a null argument,
// kQoroErrYccNoInverse (911) YCbCr coefficients that give no inverse, kQoroErrPrimariesSingular
// (912) primaries that give no white balance, kQoroErrColorDescription (913) a zero denominator,
// white y 0, or a luma red or blue of 1 after clamping; engine errors raised inside are returned
// as their code.
// Parameters added before a failure stay in the profile.
#pragma once

#include <cstdint>
#include <vector>

#include "devicedb/devicedb_errors.h"
#include "qoroprofile/qoro_profile_param.h"

namespace qoro {

class CQoroImageTag;
class CQoroProfile;

// White, red, green, blue (x, y, z), the luma coefficients of red, green, blue, and the gamma.
struct OwnColorDescription {
    double white[3] = {};
    double red[3] = {};
    double green[3] = {};
    double blue[3] = {};
    double luma[3] = {};
    double gamma = 0.0;
};

int BuildOwnColorConversion(const CQoroImageTag* exif, uint32_t layout, const char* hubClass,
                            CQoroProfile* out);
int BuildStandardYccConversion(CQoroProfile* out);
int ReadOwnColorDescription(const CQoroImageTag* exif, OwnColorDescription* out);

// Matrix data (terms 0 to 2 the input channels, term 3 the constant, four terms in use).
void MakeYccToRgb12Matrix(double lumaRed, double lumaGreen, double lumaBlue, ColorMatrix* out);
void MakeRgbToXyzMatrix(const double primaries[3][3], const double white[3], ColorMatrix* out);
void MakeXyzToBt709Matrix(ColorMatrix* out);
void MakeStandardYccMatrix(ColorMatrix* out);
// Fill the table the first channel pointer names (4,096 or 256 entries).
void MakeDecodeTable12(double exponent, const Table1D* table);
void MakeDecodeTable8(double exponent, const Table1D* table);
void MakeLumiToDensTable(const Table1D* table);
// The Tagforge build's sRGB hub conversions on extended codes: v = (i - 768) / 1024, the result
// stored as the entry code of 1024 a + 768. BT.709 encoding of linear light (4.5 v within 0.018,
// odd about 0), and sRGB decoding (v / 12.92 within 0.04045, odd about 0).
double SrgbLinearToBt709(double v);
double SrgbToSrgbLinear(double v);
void MakeExtendedCodeTable(double (*curve)(double), const Table1D* table);

double ClampValue(double value, double low, double high);

// A dense matrix of doubles. The constructor and the accessors raise the integer -1 for sizes
// below one and for a place outside the matrix; the other operations return 0 or -1.
class CQoroMatrix {
  public:
    CQoroMatrix(int rows, int columns);
    CQoroMatrix(const CQoroMatrix& other) = default;
    CQoroMatrix& operator=(const CQoroMatrix& other) = default;
    virtual ~CQoroMatrix() = default;

    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }
    void Set(int row, int column, double value);
    double Get(int row, int column) const;
    int SwapRows(int i, int j);
    int SetIdentity();
    // out = this x b.
    int Multiply(const CQoroMatrix& b, CQoroMatrix* out) const;
    // Solves this x X = B by LU decomposition with row pivoting on the largest magnitude (the
    // first row on ties); -1 for sizes that do not fit, a zero row or column, or a pivot that
    // becomes exactly 0.0.
    int Solve(const CQoroMatrix* b, CQoroMatrix* x) const;

  private:
    int m_rows;
    int m_columns;
    std::vector<std::vector<double>> m_values;
};

}  // namespace qoro
