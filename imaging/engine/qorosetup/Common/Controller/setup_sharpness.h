// The sharpness service: what unsharp mask the structure builders of the camera, print-scan and
// sRGB classes put into the structure profile. From the input and output device profiles, the
// print size, the magnification and the caller's sharpness choice it gives a one-mask mask
// ("USM", YUsmData), a two-mask mask ("USM_DOUBLE", YUsmDoubleData) or none.
//
// Tags read: the input profile's "V2bP" (four int32 values for CalcYUsmDoubleParam, exactly 16
// bytes) and "SHRP" (a sharpness table), the output profile's "V2bP" (a sharpness table of which
// only the bounds and one-mask powers are read, as the output level). A sharpness table is
// little-endian: uint32 entry count n, uint32 ratio flag, n entries of 13,112 bytes {double upper
// magnification bound (1.0 = 100 %), the one-mask YUsmCurveParam at 8, the two-mask
// YUsmDoubleCurveParam at 4,376}; its size must be exactly 8 + 13,112 x n (computed in 64 bits).
// A table of count 0 is taken as no table. The services point into the profiles' tag bytes: the
// profiles must outlive them.
//
// Errors are CQoroException with sub-code -1 and an empty message: kSetupNullArgument (605) a null
// profile; kSetupSharpnessTable (651) a table of the wrong size, input "V2bP" values not 16 bytes,
// or a curve of a table with a point count outside 0..128; the unsharp-mask table builder's codes
// when it refuses a curve.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_param_records.h"
#include "qorotool/qoro_engine_build.h"
#include "setuprecords/film_records.h"

namespace qoro {

class CQoroProfile;

// The unsharp-mask parameters in breakpoint form: one mask (4,368 bytes) and two masks (8,736
// bytes, the low- and middle-frequency masks, the middle and high powers, and each power's
// density and contrast curves).
using YUsmCurveParam = UsmParams;
using YUsmDoubleCurveParam = UsmDoubleParams;
static_assert(sizeof(YUsmCurveParam) == 4368);
static_assert(sizeof(YUsmDoubleCurveParam) == 8736);
static_assert(offsetof(YUsmDoubleCurveParam, maskML) == 260 &&
              offsetof(YUsmDoubleCurveParam, mPower) == 520 &&
              offsetof(YUsmDoubleCurveParam, mCurve1) == 524 &&
              offsetof(YUsmDoubleCurveParam, mCurve1.points) == 528 &&
              offsetof(YUsmDoubleCurveParam, mCurve2) == 2576 &&
              offsetof(YUsmDoubleCurveParam, mCurve2.points) == 2580 &&
              offsetof(YUsmDoubleCurveParam, hPower) == 4628 &&
              offsetof(YUsmDoubleCurveParam, hCurve1) == 4632 &&
              offsetof(YUsmDoubleCurveParam, hCurve1.points) == 4636 &&
              offsetof(YUsmDoubleCurveParam, hCurve2) == 6684 &&
              offsetof(YUsmDoubleCurveParam, hCurve2.points) == 6688);

inline constexpr uint32_t kSharpnessEntryBytes = 13112;
inline constexpr uint32_t kSharpnessEntryOneMask = 8;
inline constexpr uint32_t kSharpnessEntryTwoMask = 4376;

// Used when no table gives the parameters. One mask: size 3 (32, 64, 32), power 1.0, density and
// contrast (0, 1), (1, 1). Two masks: low-frequency size 11 (1, 3, 8, 15, 23, 28, 23, 15, 8, 3,
// 1), middle-frequency size 3 (32, 64, 32), both powers 1.0, all four curves (0, 1), (1, 1).
YUsmCurveParam DefaultYUsmParam();
YUsmDoubleCurveParam DefaultYUsmDoubleParam();

// The one-mask parameters that the profile service computes from the four values of a
// monitor-ready image at a magnification x 10,000. It belongs to the profile service; until that
// is installed the built-in calculator leaves the parameters off (mask size 3 with 32, 64, 32,
// density (0, 1), (1, 1), power -1,000.0, contrast count 0), which the service answers with the
// one-mask default.
using YUsmDoubleParamCalculator = void (*)(int32_t magnification10000, const int32_t values[4],
                                           YUsmCurveParam* out);
// Installs a calculator and returns the one it replaces; null restores the built-in one.
YUsmDoubleParamCalculator SetYUsmDoubleParamCalculator(YUsmDoubleParamCalculator calculator);

// The density and contrast tables of an unsharp-mask block (8-bit RGB) from two breakpoint
// curves; kSetupSharpnessTable (651) for a point count outside 0..128, the table builder's codes as
// they are.
void BuildYUsmCurveTables(const UsmCurve& density, const UsmCurve& contrast, int16_t* densityTable,
                          int16_t* contrastTable);

// The one-mask data: the mask copied, power 2.0, the contrast curve raised to
// max(-1, a + b + (power - 1) y) (NaN gives -1), both curves made into tables for 8-bit RGB.
void MakeYUsmData(const YUsmCurveParam& param, double a, double b, YUsmData* out);
// The two-mask data: both masks copied, middle power as given when above 0 (else 0), high power
// float(a + b + high power) when above 0 (else 0, NaN too), the four curves made into tables.
void MakeYUsmDoubleData(const YUsmDoubleCurveParam& param, double a, double b, YUsmDoubleData* out);

class CSharpnessService {
  public:
    virtual ~CSharpnessService();
    // The magnification x 10,000 from (a, input resolution, input resolution); see the classes.
    virtual void SetScale(int32_t a, uint32_t b, uint32_t c);
    // Appends the service's parameter to the structure profile (nothing when a step fails).
    virtual void MakeProfile(CQoroProfile* structure) = 0;
    void SetLevelOffset(int16_t offset) { m_levelOffset = offset; }
    int32_t GetMagnification() const { return m_magnification; }

  protected:
    int32_t m_magnification = 10000;
    int16_t m_levelOffset = 0;
};

// No unsharp mask.
class CNoSharpnessService : public CSharpnessService {
  public:
    void MakeProfile(CQoroProfile* structure) override;
};

// A sharpness table's bytes (null when absent or of count 0); checked at construction.
struct SharpnessTable {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    uint32_t ratioFlag = 0;
    // The entry whose bound first reaches x = magnification (unsigned) / 10,000.0, else the last.
    const uint8_t* Entry(int32_t magnification10000) const;
};
// kSetupSharpnessTable (651) unless the size is exactly 8 + 13,112 x count; a null tag gives no
// table.
SharpnessTable CheckSharpnessTable(const void* tag, uint32_t size);

// One mask, strengthened by the output level.
class CUsmService : public CSharpnessService {
  public:
    explicit CUsmService(SharpnessTable output) : m_output(output) {}
    void MakeProfile(CQoroProfile* structure) override;
    // trunc(one-mask power x 100) of the output table's entry (the product in float); 0 without
    // an output table.
    virtual int16_t GetLevel();
    virtual YUsmCurveParam GetUsmParam() = 0;

  protected:
    SharpnessTable m_output;
};

// From the input profile's four monitor-ready values.
class CUsmQuadService : public CUsmService {
  public:
    // kSetupSharpnessTable (651) when the input values are absent or not 16 bytes.
    CUsmQuadService(SharpnessTable output, const void* values, uint32_t size);
    // The default above a magnification of 12,000 (unsigned), or when the calculator leaves the
    // contrast count at 0.
    YUsmCurveParam GetUsmParam() override;

  private:
    int32_t m_values[4] = {};
};

// From the input profile's sharpness table.
class CUsmTableService : public CUsmService {
  public:
    CUsmTableService(SharpnessTable output, SharpnessTable input)
        : CUsmService(output), m_input(input) {}
    // With the input table's ratio flag set and c not 0, the magnification is 10,000 x b / c
    // (double, truncated); else a.
    void SetScale(int32_t a, uint32_t b, uint32_t c) override;
    // The entry's one-mask parameters copied whole; the default without an input table.
    YUsmCurveParam GetUsmParam() override;

  protected:
    SharpnessTable m_input;
};

// Two masks from the input profile's sharpness table; the NOP test uses the high power.
class CUsmDoubleService : public CUsmTableService {
  public:
    using CUsmTableService::CUsmTableService;
    void MakeProfile(CQoroProfile* structure) override;
    YUsmDoubleCurveParam GetUsmDoubleParam();
};

// Input "V2bP": the quad service. Else no "SHRP": none. Else, with long and short the larger and
// smaller print side, mode 0 with long <= 2,138 and short <= 1,536: two masks; mode 1: one mask
// from the table; anything else none.
std::unique_ptr<CSharpnessService> CreateSharpnessService(const CQoroProfile* input,
                                                          const CQoroProfile* output, int16_t mode,
                                                          uint32_t width, uint32_t height);

// The service's one entry for the structure builders: creates the service, gives it the level
// offset and the scale (the input resolution twice), makes the profile and frees the service.
// An engine error of any step is raised again with its code, sub-code -1, an empty message and
// this routine's own location.
void AddSharpnessProfile(int32_t magnification10000, int32_t inputResolution, int32_t reserved1,
                         const CQoroProfile* input, const CQoroProfile* output,
                         int16_t sharpnessMode, int16_t sharpnessLevel, int32_t printWidth,
                         int32_t printHeight, CQoroProfile* structure, uint8_t reserved2);

#if QORO_TAGFORGE_BUILD
// The sharpness routine of the Tagforge build, in the place of the service for its builders:
// only the output profile's "SHRP" is read (kSetupSharpnessTable (651) for a table of the wrong
// size; the ratio flag is not read). The entry is the first whose bound is not below x =
// magnification (unsigned) / 10,000; past the last bound nothing is added. Mode 1 gives "USM": the
// entry's one mask with power (1 + level / 10) x its one-mask power (as float); mode 0
// "USM_DOUBLE": the entry's two masks and M power, with H power (1 + level / 10) x the entry's
// one-mask power. A power below 1.0, any other mode, or no tag adds nothing. With auto flag 0 the
// parameter is added NOP. No print-size limit.
void AddSharpnessProfile(int32_t magnification10000, const CQoroProfile* input,
                         const CQoroProfile* output, int16_t sharpnessMode, int16_t sharpnessLevel,
                         CQoroProfile* structure, uint8_t autoFlag);
#endif

}  // namespace qoro
