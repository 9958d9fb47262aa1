/*
 * Builds the tables and cubic coefficients that carry a frame's 12-bit densities into a film-end
 * image and a density image, and applies them pixel by pixel. The setters fill the frame tables
 * and the reference profile; FilmCurveRenderer::Prepare then composes them into two lookups, one
 * from the profile's FilmEnd and gray balance, one from the frame's FilmEnd alone. Prepare must
 * succeed before anything is rendered or mapped, and later changes to the curves do not reach its
 * lookups. BuildLensShadingPlane has to run before CalcShadowShadingWeight, which reads its
 * enabled flag, and both before Prepare, which copies the shading record.
 */
#include "Film/Numeric/film_tone_curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_work_buffer.h"
#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_curves.h"

namespace qoro {
namespace {

// Takes 64 bits so that a shifted index or a joined curve value can be limited before it is
// narrowed.
int LimitCode(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, kLargestDensityCode));
}

// A + int(g x d + 0.5) with d = D[i] - i, int() toward zero.
std::int32_t GainedEntry(int i, int d, double gain) {
    return i + SaturatingTrunc<std::int32_t>(gain * d + 0.5);
}

// 25 percent gives 1.25. A disabled gain gives 0, not 1, which makes GainedEntry return i itself:
// the curve becomes the identity rather than the unamplified table.
double Gain(bool enabled, int percent) {
    return enabled ? (percent + 100) / 100.0 : 0.0;
}

void ClearFilmEnd(ChannelCurveSet* filmEnd) {
    for (ChannelCurve& c : *filmEnd) {
        c.type = kCurveNone;
        std::memset(c.p, 0, sizeof c.p);
        std::memset(c.table, 0, sizeof c.table);
    }
}

// Writes the text dump and the raw samples of a frame copy with a sample past 12 bits.
void DumpRangeError(int position, const ImageRgb16& frame, int row, int column, int channel) {
    const std::size_t at = (static_cast<std::size_t>(row) * frame.width + column) * 3;
    const int number = position + 1;
    char name[32];
    std::snprintf(name, sizeof name, "npost_dbg%02ld.dat", static_cast<long>(number));
    // Addresses are printed by their low 32 bits: "%x" takes an unsigned int.
    const auto low32 = [](const void* p) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
    };
    // A file that cannot be opened is skipped silently; the dump has no influence on the code
    // CheckRange returns.
    if (std::FILE* text = std::fopen(name, "wt")) {
        std::fprintf(text, "\n*** ERROR! Range Over ***\n");
        std::fprintf(text, "\tpreimage->next_y = %3d\n", frame.width);
        std::fprintf(text, "\tpreimage->data   = %x\n", low32(frame.pixels));
        std::fprintf(text, "\tpp_top           = %x\n",
                     low32(frame.pixels + static_cast<std::size_t>(row) * frame.width * 3));
        std::fprintf(text, "\tpp               = %x\n", low32(frame.pixels + at + channel));
        std::fprintf(text, "\theight = %3d\n", frame.height);
        std::fprintf(text, "\twidth  = %3d\n", frame.width);
        std::fprintf(text, "\tH      = %3d\n", row);
        std::fprintf(text, "\tW      = %3d\n", column);
        std::fprintf(text, "\tcolor  = %3d\n", channel);
        std::fprintf(text, "\tvalue  = %d\n", frame.pixels[at + channel]);
        std::fclose(text);
    }
    std::snprintf(name, sizeof name, "npost_img%02d.raw", number);
    if (std::FILE* raw = std::fopen(name, "wb")) {
        const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height * 3;
        // Samples are split into low byte then high byte by hand, so the raw file has the same
        // byte order on every host.
        std::vector<std::uint8_t> bytes(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(frame.pixels[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(frame.pixels[i] >> 8);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), raw);
        std::fclose(raw);
    }
}

}  // namespace

SetupCode BuildShiftedFilmEnd(const FilmEndSettings& settings, const FilmDensityRecord& density,
                              const std::uint8_t* defaultFilmEnd, ChannelCurveSet* filmEnd) {
    KernelBuffer<std::int32_t> a;
    KernelBuffer<std::int32_t> b;
    KernelBuffer<std::int32_t> c;
    // Allocation comes before any write to filmEnd, so on kSetupNoMemory the caller's curves are
    // unchanged.
    if (!a.Allocate(kDensityCodes) || !b.Allocate(kDensityCodes) || !c.Allocate(kDensityCodes)) {
        return kSetupNoMemory;
    }
    const double g1 = Gain(settings.gain1Enable, settings.gain1Percent);
    const double g2 = Gain(settings.gain2Enable, settings.gain2Percent);
    for (int i = 0; i < kDensityCodes; ++i) {
        // A film with its own tables supplies only table 1, and the resulting curve goes to all
        // three channels.
        const int source =
            density.ownTables != 0 ? density.tables[1][i] : RefInt16(defaultFilmEnd, 0, i);
        // The gains act on the table's departure from the identity, so entries that equal their
        // index are nearly untouched whatever the gain.
        const int d = source - i;
        a[i] = GainedEntry(i, d, g1);
        b[i] = GainedEntry(i, d, g2);
    }
    // The knee comes from the data file: below 0 it would read before the tables.
    const int knee = std::clamp(settings.kneeK + settings.startS, 0, kDensityCodes);
    // From the knee on, curve b is moved by a[knee] - b[knee], so the pieces meet without a step:
    // with a 1030 and b 1010 at the knee, b is raised by 20. A knee of kDensityCodes keeps every
    // entry on curve a, and a[knee] is then not read.
    for (int i = 0; i < kDensityCodes; ++i) {
        c[i] = i < knee
                   ? a[i]
                   : static_cast<std::int32_t>(static_cast<long long>(a[knee]) - b[knee] + b[i]);
    }
    for (int i = 0; i < kDensityCodes; ++i) {
        // Entry i takes the joined curve's value at i + shift, and the limited index repeats the
        // end values: with shift 40, entry 0 takes c[40] and entries from 4055 up take c[4095].
        const auto v = static_cast<std::int16_t>(LimitCode(c[LimitCode(i + settings.shift)]));
        for (ChannelCurve& curve : *filmEnd) curve.table[i] = v;
    }
    for (ChannelCurve& curve : *filmEnd) curve.type = kCurveTable;
    return kSetupOk;
}

SetupCode BuildFilmEndTables(const ToneCondition& condition, const FilmDensityRecord& density,
                             int kneeK, int startS, const std::uint8_t* defaultFilmEnd,
                             const std::int32_t filmBase[3], FrameToneTables* tables,
                             ExpCondData* paramOutput) {
    // A green base of 0 counts as no base: the curves are switched off and the record gets the
    // marker kNoFilmEndShift instead of a shift.
    if (condition.kind != 0 || filmBase[1] == 0) {
        ClearFilmEnd(&tables->filmEnd);
        for (std::int16_t& shift : paramOutput->filmEndShifts) shift = kNoFilmEndShift;
        return kSetupOk;
    }
    // Chosen so that the green film base reads the curve at the start level: with S 350 and base
    // 310 the shift is 40, and entry 310 takes c[350]. Red and blue use the same shift.
    const long long shift = static_cast<long long>(startS) - filmBase[1];
    const FilmEndSettings settings{condition.gain1Enable != 0,
                                   condition.gain2Enable != 0,
                                   condition.gain1Percent,
                                   condition.gain2Percent,
                                   kneeK,
                                   startS,
                                   shift};
    if (const SetupCode code =
            BuildShiftedFilmEnd(settings, density, defaultFilmEnd, &tables->filmEnd);
        code != kSetupOk) {
        return code;
    }
    for (std::int16_t& s : paramOutput->filmEndShifts) s = static_cast<std::int16_t>(shift);
    return kSetupOk;
}

void BuildLensShadingPlane(int lensKey, const std::uint8_t* lensTable, std::uint32_t radiusScale,
                           LensShadingRecord* shading) {
    const std::uint8_t* lens = nullptr;
    // The first record with the key ends the search; if its leading word is not 1, the lens counts
    // as not found even when a later record has the same key.
    for (int n = 0; n < kLensRecordCount; ++n) {
        const std::uint8_t* record = lensTable + n * kLensRecordBytes;
        if (RefInt16(record, 2) == lensKey) {
            if (RefInt16(record, 0) == 1) lens = record;
            break;
        }
    }
    const int width = std::max<int>(0, shading->planeWidth);
    const int height = std::max<int>(0, shading->planeHeight);
    if (!lens || !shading->plane) {
        // The plane is cleared as well as disabled, so values from an earlier lens cannot remain
        // in it.
        if (shading->plane) {
            std::memset(shading->plane, 0, sizeof(std::int16_t) * width * height);
        }
        shading->enabled = 0;
        return;
    }
    double c[5];
    // Five doubles from byte 8 end exactly at the 48-byte record's end.
    for (int k = 0; k < 5; ++k) c[k] = RefDouble(lens, 8, k);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto dx = static_cast<std::int16_t>(width / 2 - x);
            const auto dy = static_cast<std::int16_t>(height / 2 - y);
            // The distance from the centre is expressed in percent of radiusScale: 500 pixels at a
            // scale of 1000 give r = 50.
            const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy)) * 100 / radiusScale;
            const double v =
                (c[0] + c[1] * r + c[2] * r * r + c[3] * r * r * r + c[4] * r * r * r * r) * (-8) *
                512;
            // The polynomial was multiplied by -4096, so -0.25 gives 1024 while positive values
            // end at 0. NaN is caught first because std::clamp lets it through and converting it
            // to an integer is undefined; it can arise from a radiusScale of 0.
            const double limited = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 4095.0);
            shading->plane[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::int16_t>(limited);
        }
    }
    shading->enabled = 1;
}

void CalcShadowShadingWeight(const ImageRgb16& sampled, const ToneCondition& condition,
                             const std::int32_t defaultFilmBase[3], const std::int32_t filmBase[3],
                             LensShadingRecord* shading, ExpCondData* paramOutput) {
    const std::size_t count = static_cast<std::size_t>(std::max<int>(0, sampled.width)) *
                              static_cast<std::size_t>(std::max<int>(0, sampled.height));
    // One non-zero given base is enough to measure all three channels against filmBase rather than
    // the defaults.
    const bool given = condition.baseR != 0 || condition.baseG != 0 || condition.baseB != 0;
    const std::int32_t* reference = given ? filmBase : defaultFilmBase;
    double w = 1.0;
    for (int ch = 0; ch < 3; ++ch) {
        unsigned bins[128] = {};
        // Each bin spans 32 codes; the limit of 127 keeps samples above 12 bits inside the array.
        for (std::size_t p = 0; p < count; ++p)
            ++bins[std::min(sampled.pixels[3 * p + ch] >> 5, 127)];
        const auto t = static_cast<unsigned>(count * 3 / 100);
        unsigned acc = 0;
        unsigned long long weighted = 0;
        for (unsigned bin = 0; bin < 128; ++bin) {
            // The bin that crosses the 3 percent mark is included whole. With 1,000 pixels the
            // mark is 30; 20 in bin 10 and 20 in bin 11 stop the walk at 40, and the level is 420
            // * 32 / 40 = 336.
            acc += bins[bin];
            weighted += static_cast<unsigned long long>(bins[bin]) * bin;
            if (acc > t) break;
        }
        // An empty sampled image has no shadow level.
        const long long level = acc == 0 ? 0 : static_cast<long long>(weighted * 32 / acc);
        const long long r = reference[ch];
        // Between 25 and 76 codes above the reference the weight rises linearly from 0 to 1. Level
        // 336 against reference 300 gives 11 / 51, about 0.22. The channel closest to its film
        // base decides, since the minimum is kept.
        const double channel = level > r + 76   ? 1.0
                               : level > r + 25 ? static_cast<double>(level - r - 25) / 51
                                                : 0.0;
        w = std::min(w, channel);
    }
    paramOutput->shading[0] = 0.5;
    paramOutput->shading[1] = 1.0;
    paramOutput->shading[2] = w;
    // The record for the caller holds the full weight w, while rendering uses half of it.
    shading->weight = w * 0.5;
    shading->enabled = (shading->enabled == 1 && condition.shadingEnable != 0) ? 1 : 0;
}

SetupCode FilmCurveRenderer::Prepare(const FrameToneTables& tables,
                                     const FilmToneProfile& refProfile) {
    auto set = std::make_unique<ChannelCurveSet>();
    // The set must start cleared, because it is composed into before anything else fills it.
    std::memset(static_cast<void*>(set.get()), 0, sizeof *set);
    m_lutA.assign(kChannelTableEntries, 0);
    m_lutB.assign(kChannelTableEntries, 0);
    SetupCode code = ComposeCurveSets(set.get(), &refProfile.filmEnd, kChannelSource);
    if (code == kSetupOk)
        code = ComposeCurveSets(set.get(), refProfile.grayBalance.data(), kCompactSource);
    if (code != kSetupOk) return code;
    // The first lookup has to be built here, since the same set is composed again for the second
    // one.
    BuildCurveLuts(ChannelTables(m_lutA.data(), kChannelTableEntries), *set);
    code = ComposeCurveSets(set.get(), &tables.filmEnd, kChannelSource);
    if (code != kSetupOk) return code;
    BuildCurveLuts(ChannelTables(m_lutB.data(), kChannelTableEntries), *set);
    // The weight is fixed at this point, but the plane is held by pointer, so its memory must
    // outlive the rendering calls.
    m_shading = tables.shading;
    const auto term = [&](double plane) {
        return SaturatingTrunc<std::int32_t>(m_shading.weight / 8 * plane);
    };
    m_terms.resize(kDensityCodes);
    // One term per plane value spares the multiplication for each pixel: with weight 0.5, plane
    // value 1024 gives 64.
    for (int p = 0; p < kDensityCodes; ++p) m_terms[p] = term(p);
    m_outsideTerm = term(0);
    return kSetupOk;
}

SetupCode FilmCurveRenderer::CheckRange(int position, const ImageRgb16& frame) const {
    const std::size_t count = static_cast<std::size_t>(std::max<int>(frame.width, 0)) *
                              static_cast<std::size_t>(std::max<int>(frame.height, 0)) * 3;
    if (SamplesWithin12Bits(frame.pixels, count)) return kSetupOk;
    // The quick test only says that some sample is too large; this second search finds the first
    // one for the dump.
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(frame.pixels, frame.pixels + count,
                     [](std::uint16_t s) { return s > kLargestDensityCode; }) -
        frame.pixels);
    // Samples are interleaved: with width 100, sample 3307 is channel 1 of pixel 1102, which lies
    // in row 11, column 2.
    const std::size_t pixel = at / 3;
    DumpRangeError(position, frame, static_cast<int>(pixel / frame.width),
                   static_cast<int>(pixel % frame.width), static_cast<int>(at % 3));
    return kSetupSampleRange;
}

int FilmCurveRenderer::ShadingTerm(int x, int y) const {
    // The plane may be smaller than the frame; pixels beyond it are treated as plane value 0.
    // Negative coordinates are not tested, so callers must pass x and y from 0 up.
    if (!m_shading.plane || x >= m_shading.planeWidth || y >= m_shading.planeHeight) {
        return m_outsideTerm;
    }
    const std::int16_t p = m_shading.plane[static_cast<std::size_t>(y) * m_shading.planeWidth + x];
    // BuildLensShadingPlane writes 0 to 4095, which the table covers; other values go through the
    // same formula directly.
    return p >= 0 && p < kDensityCodes
               ? m_terms[p]
               : SaturatingTrunc<std::int32_t>(m_shading.weight / 8 * static_cast<double>(p));
}

void FilmCurveRenderer::RenderFilmEndArea(const ImageRgb16& frame, int x0, int y0, int x1, int y1,
                                          ImageRgb16* filmEnd) const {
    const std::int16_t* red = m_lutA.data();
    const std::int16_t* green = red + kDensityCodes;
    const std::int16_t* blue = green + kDensityCodes;
    // The area is half-open and its bounds are not checked. Offsets come from the input frame's
    // width, so the output must have the same row length. Only the area's own pixels are written,
    // so areas may be rendered in any order.
    for (int y = y0; y < y1; ++y) {
        const std::size_t from = (static_cast<std::size_t>(y) * frame.width + x0) * 3;
        const std::size_t to = (static_cast<std::size_t>(y) * frame.width + x1) * 3;
        const std::uint16_t* in = frame.pixels;
        std::uint16_t* out = filmEnd->pixels;
        for (std::size_t i = from; i < to; i += 3) {
            out[i] = static_cast<std::uint16_t>(red[DensityIndex(in[i])]);
            out[i + 1] = static_cast<std::uint16_t>(green[DensityIndex(in[i + 1])]);
            out[i + 2] = static_cast<std::uint16_t>(blue[DensityIndex(in[i + 2])]);
        }
    }
}

void FilmCurveRenderer::RenderDensityPixel(const ImageRgb16& frame, int x, int y,
                                           ImageRgb16* density) const {
    const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 3;
    const int term = ShadingTerm(x, y);
    for (int c = 0; c < 3; ++c) {
        // The sum is not limited to 12 bits: a negative one is stored as its 16-bit pattern, so -5
        // becomes 65531, and readers must take the sample as signed to get it back.
        density->pixels[at + c] = static_cast<std::uint16_t>(static_cast<std::int16_t>(
            m_lutB[c * kDensityCodes + DensityIndex(frame.pixels[at + c])] + term));
    }
}

void FilmCurveRenderer::RenderDensityRows(const ImageRgb16& frame, int y0, int y1,
                                          ImageRgb16* density) const {
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < frame.width; ++x) RenderDensityPixel(frame, x, y, density);
    }
}

void FilmCurveRenderer::MapFilmBases(std::int32_t bases[3]) const {
    // The bases are replaced in place by the density image's lookup, without a shading term; a
    // second call would map them twice.
    for (int c = 0; c < 3; ++c) bases[c] = m_lutB[c * kDensityCodes + LimitCode(bases[c])];
}

SetupCode ApplyFilmCurves(int position, const ImageRgb16& frameCopy, ImageRgb16* filmEndImage,
                          std::int32_t resultFilmBase[3], const FrameToneTables& tables,
                          const FilmToneProfile& refProfile, ImageRgb16* densityImage) {
    FilmCurveRenderer curves;
    SetupCode code = curves.Prepare(tables, refProfile);
    // The range check comes before any rendering, so a failing frame leaves both images and the
    // film bases as they were.
    if (code == kSetupOk) code = curves.CheckRange(position, frameCopy);
    if (code != kSetupOk) return code;
    curves.RenderFilmEndArea(frameCopy, 0, 0, frameCopy.width, frameCopy.height, filmEndImage);
    curves.RenderDensityRows(frameCopy, 0, frameCopy.height, densityImage);
    curves.MapFilmBases(resultFilmBase);
    return kSetupOk;
}

void SetGrayBalanceCurves(const ToneCondition& condition, const std::int32_t meanOffsets[3],
                          FrameToneTables* tables, ExpCondData* paramOutput) {
    constexpr int kPivots[3] = {297, 321, 363};
    for (int c = 0; c < 3; ++c) {
        // For red, a mean offset of 437 gives d = 140; with midSlope 100 and grayBase 10 the shift
        // is 50 and the level 60, so p0 is 60 * -233 / 100 = -139 in whole numbers.
        const long long d = static_cast<long long>(meanOffsets[c]) - kPivots[c];
        long long shift;
        if (d < 0) {
            // The negative divisor turns a negative d into a positive share, so a positive shadow
            // slope raises the level below the pivot: d = -78 with slope 100 gives 50.
            shift = d * condition.shadowSlope[c] / -156;
        } else {
            shift = d * condition.midSlope[c] / 280;
            // Added to the mid term rather than replacing it, and 0 at d = 280, so the level has
            // no jump there.
            if (d >= 280) shift += (d - 280) * condition.highlightSlope[c] / 197;
        }
        const auto level = static_cast<std::int16_t>(condition.grayBase[c] + shift);
        paramOutput->grayBalanceLevels[c] = level;
        const double p0 = level * -233 / 100;
        tables->grayBalance[c] = CompactCurve{kCurveCubic, {}, {p0, 1.0, 0.0, 0.0}};
    }
}

void SetContrastCoefficients(int aimV, int level, ChannelCurveSet* contrast) {
    for (ChannelCurve& c : *contrast) {
        c.type = kCurveCubic;
        // The line turns about the aim level, which keeps its value at any contrast: with aim 600
        // and level 900, p[0] is 60 and p[1] 0.9, so 600 stays 600 and 700 becomes 690.
        c.p[0] = static_cast<long long>(aimV) * (1000 - level) / 1000.0;
        c.p[1] = level / 1000.0;
        c.p[2] = 0.0;
        c.p[3] = 0.0;
    }
}

void SetOffsetCurves(const double p0[3], ChannelCoefSet* curves) {
    for (int c = 0; c < 3; ++c)
        (*curves)[c] = CompactCurve{kCurveCubic, {}, {p0[c], 1.0, 0.0, 0.0}};
}

void SetContrastCurves(int width, int height, int kind, int chromaticCount,
                       const std::uint8_t* negaRef, int levelA, int levelB,
                       std::int16_t* resultLevel, FilmToneProfile* refProfile,
                       std::int16_t* workLevel) {
    int level = 1000;
    // A non-zero kind switches the contrast curves off and still reports the neutral level 1000.
    if (kind != 0) {
        for (ChannelCurve& c : refProfile->contrast) {
            c.type = kCurveNone;
            std::memset(c.p, 0, sizeof c.p);
        }
    } else {
        // Half the level difference picks the gain; a negative difference uses entry 0 and one of
        // 510 or more uses entry 255.
        const int i = std::clamp((levelA - levelB) / 2, 0, 255);
        const long long gain = RefInt16(negaRef, kNegaContrastGains, i);
        const long long pixels = static_cast<long long>(width) * height;
        // The sampled image always holds pixels; an empty one counts as without colour.
        const long long share = pixels > 0 ? chromaticCount * 100LL / pixels : 0;
        const long long q = share * 100 / 15;
        // The gain counts in full up to 5 percent coloured pixels and not at all from 20 percent.
        // At 10 percent q is 66 and the weight 67, so a gain of 900 is pulled toward 1000 and
        // gives level 933.
        const long long weight = std::clamp<long long>(133 - q, 0, 100);
        level = static_cast<int>((gain * weight - 1000 * weight) / 100 + 1000);
        SetContrastCoefficients(RefInt16(negaRef, kNegaAimLevel), level, &refProfile->contrast);
    }
    *resultLevel = static_cast<std::int16_t>(level);
    *workLevel = static_cast<std::int16_t>(level);
}

void SetFilmEndFromSlopes(const std::int16_t slopes[3], const std::int16_t offsets[3],
                          ChannelCurveSet* filmEnd) {
    for (int c = 0; c < 3; ++c) {
        ChannelCurve& curve = (*filmEnd)[c];
        curve.type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i) {
            // A slope of 1024 stands for 1.0. With offset -20 and slope 1100, entry 1000 is -20 +
            // 1074 + 512 = 1566.
            const auto s = static_cast<std::int16_t>(offsets[c] + i * slopes[c] / 1024 + 512);
            curve.table[i] = std::clamp<std::int16_t>(s, 0, kLargestDensityCode);
        }
    }
}

void SetDensityCurves(int aimV, FrameToneTables* tables) {
    for (CompactCurve& c : tables->density) {
        // The whole-number offset aimV / 8 and the slope 0.875 keep the aim level in place, apart
        // from the dropped fraction: 600 gives 75 + 525 = 600.
        c = CompactCurve{kCurveCubic, {}, {static_cast<double>(aimV * 64 / 512), 0.875, 0.0, 0.0}};
    }
}

void SetContrastTables(FrameToneTables* tables) {
    for (ChannelCurve& c : tables->contrast) {
        c.type = kCurveTable;
        // The identity up to 1023 and flat above it, so the output stays within 10 bits.
        for (int i = 0; i < kDensityCodes; ++i)
            c.table[i] = static_cast<std::int16_t>(std::min(i, 1023));
    }
}

}  // namespace qoro
