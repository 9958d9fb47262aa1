// The curve computations of one negative frame's tone profile: the FilmEnd density tables, the
// lens shading plane and its weight, the application of the composed curves to the frame (with
// a diagnostic dump when the frame holds a sample past 12 bits), and the gray-balance,
// contrast and density curves. Each is called once per frame at its point of the tone-profile
// sequence; none keeps state. Every record belongs to the caller; the parameter output record
// is the frame's ExpCondData.
#pragma once

#include <cstdint>
#include <vector>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"

namespace qoro {

inline constexpr std::int16_t kNoFilmEndShift = 4095;

// The FilmEnd gains and the shift of one table build.
struct FilmEndSettings {
    bool gain1Enable;
    bool gain2Enable;
    int gain1Percent;
    int gain2Percent;
    int kneeK;        // K of "NegaRefParam.dat"
    int startS;       // S of "NegaRefParam.dat"
    long long shift;  // s: the table reads C[i + s]
};

// Builds the three FilmEnd tables of the frame from the frame's own G density table (when its
// flag is set) or the default table (4,096 little-endian int16 bytes), with the gains and the
// knee K + S (limited to 0..4096), each channel's table[i] = C[clamp(i + s, 0, 4095)] limited
// to 0..4095, types 2. 17 when a work table cannot be had (the tables stay as they were).
SetupCode BuildShiftedFilmEnd(const FilmEndSettings& settings, const FilmDensityRecord& density,
                              const std::uint8_t* defaultFilmEnd, ChannelCurveSet* filmEnd);

// The frame's FilmEnd tables: none (types 0, tables cleared, shifts 4095) for a kind other than
// 0 or a green film base of 0; else the tables of BuildShiftedFilmEnd with s = S - green base,
// stored as each channel's FilmEnd start shift. 0 or 17.
SetupCode BuildFilmEndTables(const ToneCondition& condition, const FilmDensityRecord& density,
                             int kneeK, int startS, const std::uint8_t* defaultFilmEnd,
                             const std::int32_t filmBase[3], FrameToneTables* tables,
                             ExpCondData* paramOutput);

// Fills the shading record's plane (planeWidth x planeHeight, the caller's) from the first lens
// record of "LensRefParam.dat" whose key is lensKey: usable only when that record is enabled.
// Not usable: a zero plane and enabled 0; usable: the falloff polynomial at the normalised
// radius, x (-8) x 512, limited to 0..4095, and enabled 1.
void BuildLensShadingPlane(int lensKey, const std::uint8_t* lensTable, std::uint32_t radiusScale,
                           LensShadingRecord* shading);

// The shadow weight w (0..1) from each channel's shadow level of the sampled image against the
// film base (the frame's when the condition gives one, else the default): the output record's
// doubles become {0.5, 1.0, w}, the shading weight w x 0.5; the shading stays enabled only
// with the condition's switch.
void CalcShadowShadingWeight(const ImageRgb16& sampled, const ToneCondition& condition,
                             const std::int32_t defaultFilmBase[3], const std::int32_t filmBase[3],
                             LensShadingRecord* shading, ExpCondData* paramOutput);

// The composed curves of the curve application as 4,096-entry tables of each channel: LUT A
// (the reference FilmEnd then gray balance) for the FilmEnd image, LUT B (that set then the
// frame's FilmEnd, plus the shading term of the pixel) for the density image. The driver renders
// with it only the pixels that its later steps read; ApplyFilmCurves renders them all.
class FilmCurveRenderer {
  public:
    // 209 from the composition.
    SetupCode Prepare(const FrameToneTables& tables, const FilmToneProfile& refProfile);
    // 129 for a sample of the frame above 4095, after the two dump files "npost_dbg%02ld.dat"
    // and "npost_img%02d.raw" (number position + 1, the first such sample in row order) are
    // written to the current directory; else 0. Rendering comes after this check.
    SetupCode CheckRange(int position, const ImageRgb16& frame) const;
    // Columns x0..x1 - 1 of rows y0..y1 - 1 of the frame into the same pixels of the FilmEnd
    // image.
    void RenderFilmEndArea(const ImageRgb16& frame, int x0, int y0, int x1, int y1,
                           ImageRgb16* filmEnd) const;
    // Rows y0..y1 - 1, or the pixel (x, y), of the frame into the density image.
    void RenderDensityRows(const ImageRgb16& frame, int y0, int y1, ImageRgb16* density) const;
    void RenderDensityPixel(const ImageRgb16& frame, int x, int y, ImageRgb16* density) const;
    // The three film-base densities through LUT B (limited to 0..4095 first).
    void MapFilmBases(std::int32_t bases[3]) const;

  private:
    int ShadingTerm(int x, int y) const;

    std::vector<std::int16_t> m_lutA;
    std::vector<std::int16_t> m_lutB;
    std::vector<std::int32_t> m_terms;  // the shading term of the plane values 0..4095
    std::int32_t m_outsideTerm = 0;     // the term of a pixel outside the plane
    LensShadingRecord m_shading{};
};

// Renders the frame copy through LUT A into the FilmEnd image and through LUT B into the
// density image, and maps the three film-base densities through LUT B. 209 from the
// composition; 129 for a sample above 4095, after the two dumps (nothing rendered, the bases
// unchanged).
SetupCode ApplyFilmCurves(int position, const ImageRgb16& frameCopy, ImageRgb16* filmEndImage,
                          std::int32_t resultFilmBase[3], const FrameToneTables& tables,
                          const FilmToneProfile& refProfile, ImageRgb16* densityImage);

// The gray-balance curves of the frame from the three mean offsets (channel mean minus film
// base) and the condition's shadow, base, mid and highlight groups; the levels go to the output
// record.
void SetGrayBalanceCurves(const ToneCondition& condition, const std::int32_t meanOffsets[3],
                          FrameToneTables* tables, ExpCondData* paramOutput);

// The reference profile's contrast curves from the brightness points a, b and the share of
// chromatic pixels in the sampled image (width x height); the contrast level m (per mille) is
// stored in *resultLevel and *workLevel. Kind other than 0: no curves, m 1000.
void SetContrastCurves(int width, int height, int kind, int chromaticCount,
                       const std::uint8_t* negaRef, int levelA, int levelB,
                       std::int16_t* resultLevel, FilmToneProfile* refProfile,
                       std::int16_t* workLevel);

// The contrast curve {1, V (1000 - m) / 1000, m / 1000, 0, 0} of every channel.
void SetContrastCoefficients(int aimV, int level, ChannelCurveSet* contrast);
// A compact curve {1, p0, 1.0, 0, 0} in every channel, p0 given per channel.
void SetOffsetCurves(const double p0[3], ChannelCoefSet* curves);

// FilmEnd tables of the stored slopes (1024 = 1.0) and offsets: table[i] = offset +
// trunc(i x slope / 1024) + 512, taken as a 16-bit value, then limited to 0..4095; types 2.
void SetFilmEndFromSlopes(const std::int16_t slopes[3], const std::int16_t offsets[3],
                          ChannelCurveSet* filmEnd);

// Density curves {1, V x 64 / 512, 0.875, 0, 0}.
void SetDensityCurves(int aimV, FrameToneTables* tables);
// Contrast tables: type 2, table[i] = min(i, 1023).
void SetContrastTables(FrameToneTables* tables);

}  // namespace qoro
