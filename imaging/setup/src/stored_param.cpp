// The analysis exports (GetAtParam family), the conversion by a stored analysis
// (ImageDataConvertEx) and the analysis dump.
#include "stored_param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "conversion.h"
#include "curves.h"
#include "groups.h"
#include "pixels.h"
#include "state.h"
#include "statistics.h"
#include "thumbnail.h"

namespace presetta {

namespace {

// Turns a picture into a stored tone table, chroma offsets and saturation table, and later applies
// such a result to a picture. The analysis exports meet in analyse(), which builds a thumbnail,
// lets RunAutoSetupAnalysis clear the setup_mode bits the picture does not suit, and then has
// SelectAutoSetupCurves build curves from the bits that are left, so that order matters.
// ImageDataConvertEx loads the stored values back into the state, rebuilds the combined table and
// runs it over pixels or planes. Both paths share one PresettaState, which the exports use under a
// StateLock.
bool analysableSize(int w, int h) {
    // The least size is 128 x 92 in either orientation, so 92 x 128 passes while 127 x 127 fails
    // both halves.
    return ((w >= 128 && h >= 92) || (w >= 92 && h >= 128)) && w <= 6144 && h <= 6144;
}

// Loosens the limits for a second grouping, with bigger steps for bigger tolerances: toler 9
// becomes 10, 10 becomes 12 and 20 becomes 23, while a chroma tolerance grows by 1 below 10 and by
// 2 from there.
void widenTolerances(AnalysisResults& a) {
    a.toler += a.toler < 10 ? 1 : a.toler >= 20 ? 3 : 2;
    a.tol_cb += a.tol_cb >= 10 ? 2 : 1;
    a.tol_cr += a.tol_cr >= 10 ? 2 : 1;
}

bool labelAndCollect(const _ThumbnailData& thumb) {
    LabelColourGroups(thumb);
    return CollectGroupStatistics(thumb) == 0;
}

using Builder = void (*)(const uint8_t*, const Rect&, const Rect&, _ThumbnailData&);

// GetAtParamEx and its bitmap form: checks, thumbnail, analysis, curves, result.
int analyse(const uint8_t* bits, int width, int height, AutoSetupParam* out, short flash,
            long brightnessMother, long brightnessChild, int layout, Builder build) {
    // Held until return, so the curves copied out belong to this picture and not to another
    // thread's call.
    StateLock lock;
    PresettaState& s = State();
    // Runs before the size test, so the return code tells the two apart: a width of 0 or 40000 is
    // a bad argument, a width of 7000 a bad size.
    if (!bits || !out || width < 1 || height < 1 || width > 32767 || height > 32767)
        return PRESETTA_BAD_ARGUMENT;
    if (!analysableSize(width, height)) return PRESETTA_BAD_SIZE;
    std::unique_ptr<_ThumbnailData> thumb(new (std::nothrow) _ThumbnailData{});
    if (!thumb || !s.work) return PRESETTA_NO_MEMORY;

    const Rect full = FullRect(width, height);
    build(bits, FindContentRect(bits, layout, full), full, *thumb);
    // Flash and brightness go into the state before the analysis because the statistics step reads
    // them there; child is the numerator and mother the denominator.
    s.flash = flash;
    s.exif.base.BrightnessValueNumerator = static_cast<int32_t>(brightnessChild);
    s.exif.base.BrightnessValueDenominator = static_cast<int32_t>(brightnessMother);
    RunAutoSetupAnalysis(*thumb);
    SelectAutoSetupCurves();

    std::memcpy(out->tone, s.tone, sizeof out->tone);
    out->cr_ofs = s.cr_ofs;
    out->cb_ofs = s.cb_ofs;
    std::memcpy(out->sat_coef, s.sat_coef, sizeof out->sat_coef);
    return PRESETTA_OK;
}

// Cuts the fraction off and limits the result to a byte, so 114.52 gives 114 and 300 gives 255; a
// caller that wants rounding adds 0.5 first.
uint8_t held(double v) {
    return static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
}

// Edges are inclusive: a rectangle with left equal to right is one pixel wide, and right may be at
// most width - 1. Null counts as outside.
bool rectInside(const RECT* r, int width, int height) {
    return r && r->left >= 0 && r->top >= 0 && r->left <= r->right && r->top <= r->bottom &&
           r->right < width && r->bottom < height;
}

// 9 unless the descriptor holds three planes that fit a w x h picture.
int checkPlanes(const YCbCrPlanes* p, int w, int h) {
    if (!p || !p->y || !p->cb || !p->cr) return PRESETTA_BAD_PLANES;
    for (uint32_t size : {p->ySize, p->cbSize, p->crSize})
        if (size == 0 || size > 0x7FFFFFFFu) return PRESETTA_BAD_PLANES;
    if ((p->hFactor != 1 && p->hFactor != 2) || (p->vFactor != 1 && p->vFactor != 2))
        return PRESETTA_BAD_PLANES;
    const uint64_t luma = uint64_t(w) * uint64_t(h);
    // Chroma dimensions round up, so an odd edge still has its sample: 5 x 3 with both factors 2
    // needs 3 x 2 = 6 chroma bytes beside 15 luma bytes.
    const uint64_t chroma =
        uint64_t((w + p->hFactor - 1) / p->hFactor) * uint64_t((h + p->vFactor - 1) / p->vFactor);
    if (p->ySize < luma || p->cbSize < chroma || p->crSize < chroma) return PRESETTA_BAD_PLANES;
    return PRESETTA_OK;
}

void writeRaw(FILE* f, const uint8_t* a, const uint8_t* b, const uint8_t* c) {
    for (int i = 0; i < kThumbPixels; ++i) {
        const uint8_t triple[3] = {a[i], b[i], c[i]};
        std::fwrite(triple, 1, 3, f);
    }
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

void RunAutoSetupAnalysis(_ThumbnailData& thumb) {
    PresettaState& s = State();
    AnalysisResults& a = s.analysis;
    // A result of 0 means the picture is unsuitable, and only the manual bits stay set.
    if (AnalyseThumbnailStatistics(thumb) == 0) s.setup_mode &= kModeManual;
    if (s.setup_mode & kModeAllAuto) {
        MeasureThumbnailDifferences(thumb);
        // Pictures too busy or too flat for grouping, or too colourful between neighbours.
        if (a.dif_av >= 50 || a.dif_av < 1 || a.cb_dif + a.cr_dif > 28)
            s.setup_mode &= static_cast<uint16_t>(~kModeTone);
    }
    if (s.setup_mode & kModeTone) {
        // The labelling starts afresh on the same thumbnail with wider limits, which join more
        // neighbours; a second failure gives up grouping, not the remaining steps.
        if (!labelAndCollect(thumb)) {
            widenTolerances(a);
            if (!labelAndCollect(thumb)) s.setup_mode &= static_cast<uint16_t>(~kModeTone);
        }
    }
    if (s.setup_mode & kModeTone) {
        ComputeEffectiveDensity();
        SelectSubjectGroups();
    } else if (s.setup_mode & kModeDensity) {
        // Without groups the picture average stands for both the effective and the selected
        // density, and all thumbnail pixels count as kept.
        a.yy_select = a.yy_av;
        s.dens_eff = s.dens_av;
        s.dens_sel = s.dens_eff;
        s.kept_count = kThumbPixels;
        s.sel_count = 1200;
    }
}

void SelectAutoSetupCurves() {
    PresettaState& s = State();
    if (!(s.setup_mode & kModeColourBalance)) {
        s.cr_ofs = s.cb_ofs = 0;
        for (float& g : s.channel_gain) g = 1.0f;
    }
    if (s.setup_mode & (kModeSaturation | kModeManual))
        BuildSaturationCurve();
    else
        std::fill(std::begin(s.sat_coef), std::end(s.sat_coef), uint16_t{1024});
    if (s.setup_mode & (kModeDensity | kModeTone))
        BuildAutoTone();
    else
        BuildContrastTone();
    BuildGammaCurve();
}

// Works in place on tightly packed planes and takes no lock itself; the combined table must match
// the state's curves before the call.
void ConvertYCbCrPlanes(const YCbCrPlanes& p, int width, int height) {
    const uint8_t* lut = State().combined_lut.get();
    const int fh = p.hFactor, fv = p.vFactor;
    const int chromaWidth = (width + fh - 1) / fh;
    // Block by block, so that every pixel of a block reads the block's original chroma sample
    // and the sample pixel (the block's top-left one) writes the new one.
    for (int by = 0; by < height; by += fv)
        for (int bx = 0; bx < width; bx += fh) {
            // With factors 2 and a width of 640, the block at (6, 4) reads chroma sample 2 * 320 +
            // 3 = 643.
            const size_t c = size_t(by / fv) * size_t(chromaWidth) + size_t(bx / fh);
            const double cb = p.cb[c] - 128.0, cr = p.cr[c] - 128.0;
            for (int y = by; y < std::min(by + fv, height); ++y)
                for (int x = bx; x < std::min(bx + fh, width); ++x) {
                    uint8_t& luma = p.y[size_t(y) * size_t(width) + size_t(x)];
                    const double Y = luma;
                    uint8_t rgb[3];
                    // With Y 100, Cb 128 and Cr 138 this looks up (114, 92, 100).
                    LookupLut32(held(Y + 1.402 * cr + 0.5), held(Y - 0.34414 * cb - 0.71414 * cr),
                                held(Y + 1.772 * cb + 0.5), lut, rgb);
                    const double r = rgb[0], g = rgb[1], b = rgb[2];
                    luma = held(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
                    if (y == by && x == bx) {
                        p.cb[c] = held(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
                        p.cr[c] = held(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
                    }
                }
        }
}

}  // namespace presetta

using namespace presetta;

PRESETTA_API int GetAtParam(const unsigned char* rgb, int width, int height, AutoSetupParam* out) {
    return GetAtParamEx(rgb, width, height, out, 255, 0, 0);
}

PRESETTA_API int GetAtParamEx(const unsigned char* rgb, int width, int height, AutoSetupParam* out,
                              short flash, long brightnessMother, long brightnessChild) {
    return analyse(rgb, width, height, out, flash, brightnessMother, brightnessChild, kLayoutRgb,
                   BuildThumbnailFromRgb);
}

PRESETTA_API int GetAtParamFromDIBits(unsigned char* bits, int width, int height,
                                      AutoSetupParam* out) {
    return GetAtParamFromDIBitsEx(bits, width, height, out, 255, 0, 0);
}

PRESETTA_API int GetAtParamFromDIBitsEx(unsigned char* bits, int width, int height,
                                        AutoSetupParam* out, short flash, long brightnessMother,
                                        long brightnessChild) {
    return analyse(bits, width, height, out, flash, brightnessMother, brightnessChild, kLayoutBgr,
                   BuildThumbnailFromDib);
}

PRESETTA_API int ImageDataConvertEx(void* image, int width, int height, int layout,
                                    void* autoSetupParam, RECT* content, RECT* full) {
    StateLock lock;
    PresettaState& s = State();
    // image is a pixel buffer for layouts 0 (RGB) and 2 (BGR) but a YCbCrPlanes descriptor for
    // layout 1.
    if (!image || !autoSetupParam || layout < 0 || layout > 2) return PRESETTA_BAD_ARGUMENT;
    if (!analysableSize(width, height)) return PRESETTA_BAD_SIZE;
    if (s.init_status == PRESETTA_NO_MEMORY) return PRESETTA_NO_MEMORY;
    int planeWidth = 0, planeHeight = 0;
    if (layout == 1) {
        if (!full) return PRESETTA_BAD_ARGUMENT;
        // Layout 1 takes its size from the inclusive full rectangle, so 0 to 639 is 640 wide, and
        // does not look at content.
        planeWidth = full->right - full->left + 1;
        planeHeight = full->bottom - full->top + 1;
        if (planeWidth < 1 || planeHeight < 1) return PRESETTA_BAD_ARGUMENT;
        if (int e = checkPlanes(static_cast<const YCbCrPlanes*>(image), planeWidth, planeHeight))
            return e;
    } else if (!rectInside(content, width, height)) {
        return PRESETTA_BAD_ARGUMENT;
    }

    const auto* param = static_cast<const AutoSetupParam*>(autoSetupParam);
    // Reached after the argument checks, so a refused call leaves the curves in the state
    // untouched. The table is rebuilt last because it takes its input from these fields.
    std::memcpy(s.tone, param->tone, sizeof s.tone);
    s.cr_ofs = param->cr_ofs;
    s.cb_ofs = param->cb_ofs;
    std::memcpy(s.sat_coef, param->sat_coef, sizeof s.sat_coef);
    BuildCombinedLut();

    if (layout == 1) {
        ConvertYCbCrPlanes(*static_cast<const YCbCrPlanes*>(image), planeWidth, planeHeight);
        return PRESETTA_OK;
    }
    const Rect rect{content->left, content->top, content->right, content->bottom};
    return ConvertWithCombinedLut(static_cast<uint8_t*>(image), width,
                                  layout == 0 ? kLayoutRgb : kLayoutBgr, rect);
}

PRESETTA_API void DumpAutoSetupParam(const char* folder, const char* baseName, RECT* content,
                                     _ThumbnailData* thumbnail) {
    if (!folder || !baseName || !content || !thumbnail) return;
    StateLock lock;
    const PresettaState& s = State();
    // The parts are joined without a separator, so folder has to end with one.
    std::string base = std::string(folder) + baseName;
    std::replace(base.begin(), base.end(), '\\', '/');

    File text(std::fopen((base + "_AutoSetupParam.txt").c_str(), "w"));
    if (!text) return;
    const AnalysisResults& a = s.analysis;
    FILE* f = text.get();
    std::fprintf(f, "orig_width\t%d\n", content->right - content->left + 1);
    std::fprintf(f, "orig_height\t%d\n", content->bottom - content->top + 1);
    std::fprintf(f, "\n");
    std::fprintf(f, "setup_mode\t%d\n", static_cast<int16_t>(s.setup_mode));
    std::fprintf(f, "\n");
    std::fprintf(f, "Flash : %d\n", s.flash);
    std::fprintf(f, "BrightnessValueChild\t%d\n", s.exif.base.BrightnessValueNumerator);
    std::fprintf(f, "BrightnessValueMother\t%d\n", s.exif.base.BrightnessValueDenominator);
    std::fprintf(f, "\n");
    std::fprintf(f, "cb_ofs\t%d\n", s.cb_ofs);
    std::fprintf(f, "cr_ofs\t%d\n", s.cr_ofs);
    std::fprintf(f, "\n");
    const std::pair<const char*, int> values[] = {
        {"nextgrp", a.nextgrp},     {"allgrpno", a.allgrpno}, {"dens_av", s.dens_av},
        {"dens_sel", s.dens_sel},   {"dens_eff", s.dens_eff}, {"yy_av", a.yy_av},
        {"yy_mn", a.yy_mn},         {"yy_mx", a.yy_mx},       {"y_mn", a.y_mn},
        {"y_mx", a.y_mx},           {"bk_clp", s.bk_clp},     {"wt_clp", s.wt_clp},
        {"yy_select", a.yy_select}, {"cb_av", a.cb_av},       {"cr_av", a.cr_av},
        {"sat_av", s.sat_av},       {"dif_av", a.dif_av},     {"toler", a.toler}};
    // Printed as signed 16-bit numbers, so a value of 40000 would show as -25536.
    for (const auto& [name, value] : values)
        std::fprintf(f, "%s\t%d\n", name, static_cast<int16_t>(value));
    std::fprintf(f, "\n");
    for (int i = 0; i < 256; ++i) std::fprintf(f, "tone[%3d]\t%4d\n", i, s.tone[i]);
    std::fprintf(f, "\n");
    for (int i = 0; i < 100; ++i)
        std::fprintf(f, "sat_coef[%3d]\t%4d\n", i, static_cast<int16_t>(s.sat_coef[i]));
    text.reset();

    File ycc(std::fopen((base + "_ThumbYCC128x92.raw").c_str(), "wb"));
    if (!ycc) return;
    // Bytes go out in the order ch1, ch2, ch3, which is Cr + 128, Y, Cb + 128 once the statistics
    // have converted the thumbnail.
    writeRaw(ycc.get(), thumbnail->ch1, thumbnail->ch2, thumbnail->ch3);
    ycc.reset();

    File rgb(std::fopen((base + "_ThumbRGB128x92.raw").c_str(), "wb"));
    if (!rgb) return;
    // Used in place of the RGB copy when there is no work memory, so the file still gets its full
    // length.
    static const uint8_t kZeros[kThumbPixels] = {};
    const uint8_t* planes[3] = {kZeros, kZeros, kZeros};
    if (s.work)
        for (int c = 0; c < 3; ++c) planes[c] = s.work->thumb_rgb_copy[c];
    writeRaw(rgb.get(), planes[0], planes[1], planes[2]);
    rgb.reset();

    File yy(std::fopen((base + "_th_yy128x92.raw").c_str(), "wb"));
    if (!yy) return;
    std::fwrite(thumbnail->yy, 1, kThumbPixels, yy.get());
}
