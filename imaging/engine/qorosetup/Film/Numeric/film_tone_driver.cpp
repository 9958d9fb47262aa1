/*
 * Computes the tone tables, reference profile and result values of one negative frame, using the
 * other frames of its set for balance. The entry point checks the arguments, copies the parameter
 * block to aligned words and hands a shared context to a fixed sequence of steps. Sampling, face
 * search, cross-frame balance and classification come first; then the FilmEnd tables and lens
 * shading are built and the frame is rendered through the curves. Region analysis reads those
 * renderings and settles the levels that the closing curve setters use. The steps communicate
 * through the context's records, so their order is part of the algorithm, and the first failing
 * code ends the run.
 */
#include "Film/Numeric/film_tone_driver.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_roll_average.h"
#include "Film/Numeric/film_tone_curves.h"
#include "Film/Numeric/film_work_buffer.h"
#include "face/face_finding.h"
#include "film/colour_regions.h"
#include "film/face_marks.h"
#include "film/film_buffer.h"
#include "film/gray_balance.h"
#include "film/region_profile.h"
#include "film/region_verify.h"
#include "film/tone_class.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_image.h"

namespace qoro {
namespace {

// A complete code that already carries the 0x2000 bits, so it is returned without going through
// Prefixed.
constexpr SetupCode kNullArgument = 0x2021;
// Each step prefix leaves the low byte zero, so OR-ing keeps both parts readable: the memory code
// 17 (0x11) from the face search becomes 0x2711.
constexpr SetupCode kToneStep = 0x2000;
constexpr SetupCode kFaceStep = 0x2700;
constexpr SetupCode kGrayStep = 0x2100;
constexpr SetupCode kClassStep = 0x2400;
constexpr SetupCode kFilmEndStep = 0x2200;
constexpr SetupCode kCurveStep = 0x2600;
constexpr SetupCode kVerifyStep = 0x2800;
constexpr SetupCode kRegionStep = 0x2900;
constexpr int kFaceTargetSize = 384;
// Both table positions are byte offsets into the parameter block and must be halved before they
// index the int16 words.
constexpr std::size_t kFewFramesColourTable = 46466;
constexpr std::size_t kManyFramesColourTable = 38274;
constexpr int kFewFrames = 13;

// The region analysis writes the words the roll averaging reads.
static_assert(int{kBlockWidthWord} == int{kWordBlockWidth} &&
              int{kChannelMeanWords} == int{kWordBalancedMeans} &&
              int{kSpreadWords} == int{kWordSpreads} && int{kMidLevelWords} == int{kWordMids} &&
              int{kTargetLevelWord} == int{kWordTargetLevel} &&
              int{kImageMeanWord} == int{kWordImageMean});

// Everything the run allocates, released on every path.
struct DriverImages {
    ImageRgb16* sampled = nullptr;  // the record, from KernelAlloc
    ImageRgb16 filmEnd{};
    ImagePlane8 regionMap{};
    ImageRgb16 density{};

    DriverImages() = default;
    // A copy would hold the same raw pointers and free them a second time, so copying is ruled
    // out.
    DriverImages(const DriverImages&) = delete;
    DriverImages& operator=(const DriverImages&) = delete;
    ~DriverImages() {
        // The sampled image is two allocations: its pixels go first, because the record that
        // points to them is freed next.
        if (sampled) {
            FreeImageRgb16(sampled);
            KernelFree(sampled);
        }
        // These records are passed on even when the run stopped before allocating them, which is
        // why their members start zeroed.
        FreeImageRgb16(&filmEnd);
        FreeImagePlane8(&regionMap);
        FreeImageRgb16(&density);
    }
};

// Frees the pixels of a local image at whichever return ends the block; ProfileRegions relies on
// this for its many early exits.
struct ImageRgb16Owner {
    ImageRgb16 image{};
    ~ImageRgb16Owner() { FreeImageRgb16(&image); }
};
struct ImagePlane8Owner {
    ImagePlane8 plane{};
    ~ImagePlane8Owner() { FreeImagePlane8(&plane); }
};

// Holds references and raw pointers and owns nothing, so the caller's records and the locals of
// CalcFilmToneProfile must outlive it. Writes through it reach the caller's records directly.
struct DriverContext {
    const FilmFrameImage& frame;
    ToneCondition& condition;
    FilmFrameAnalysis* const* frames;
    const FrameSet& set;
    const std::uint8_t* negaRef;
    std::span<const std::int16_t> words;
    const std::uint8_t* aeParams;
    FrameToneTables& tables;
    FilmToneProfile& profile;
    FilmToneResult& result;
    ExpCondData& output;
    DriverImages& images;
    // Needs no check here: CalcFilmToneProfile has already rejected a position outside the set and
    // null entries in frames.
    const FilmFrameAnalysis& current() const { return *frames[set.position]; }
};

// A work image or plane that its first user overwrites whole, or whose unwritten pixels nobody
// reads (the curves' two outputs, the label map of the region labelling):
// allocated like AllocImageRgb16 and AllocImagePlane8 but not cleared. 17 when memory is short.
template <typename Record, typename Sample>
SetupCode AllocUncleared(Record* record, Sample** data, std::int16_t height, std::int16_t width,
                         int channels) {
    // The size is stored and the pointer cleared before the first check, so a failed call leaves a
    // null pointer behind rather than an old one.
    record->width = width;
    record->height = height;
    *data = nullptr;
    // A negative size would turn into a huge count in the unsigned product below.
    if (width < 0 || height < 0) return kSetupNoMemory;
    // The cast widens before multiplying: 30,000 x 30,000 x 3 is 2.7 billion samples, more than a
    // 32-bit int holds. A count of zero still requests one element, so an empty image is not
    // mistaken for a failed allocation.
    const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
    *data = static_cast<Sample*>(KernelAllocArray(samples > 0 ? samples : 1, sizeof(Sample)));
    return *data ? kSetupOk : kSetupNoMemory;
}
SetupCode AllocWorkImage(ImageRgb16* image, std::int16_t height, std::int16_t width) {
    return AllocUncleared(image, &image->pixels, height, width, 3);
}
SetupCode AllocWorkPlane(ImagePlane8* plane, std::int16_t height, std::int16_t width) {
    return AllocUncleared(plane, &plane->data, height, width, 1);
}

// Leaves success at zero; OR-ing the prefix without this test would make a good step look like a
// failure.
SetupCode Prefixed(SetupCode code, SetupCode prefix) {
    return code == kSetupOk ? kSetupOk : (code | prefix);
}

// The parameter block's default film bases.
void DefaultBases(const std::uint8_t* negaRef, std::int32_t out[3]) {
    // RefInt16 takes a byte offset, hence the word number times two.
    for (int c = 0; c < 3; ++c) out[c] = RefInt16(negaRef, 2 * (kDefaultFilmBaseWord + c));
}

// Step 4: the window sampled on the analysis grid, in place in the frame.
SetupCode MakeSampledImage(DriverContext& d) {
    // The record is cleared right after its allocation because the DriverImages destructor frees
    // its pixels on every later return, including those before the pixels exist.
    d.images.sampled = static_cast<ImageRgb16*>(KernelAlloc(sizeof(ImageRgb16)));
    if (!d.images.sampled) return kToneStep | kSetupNoMemory;
    *d.images.sampled = ImageRgb16{};
    const FilmFrameImage& f = d.frame;
    // The window's rows are read in place by the sampling below and later by the face image, so a
    // bad window has to stop the run here.
    if (const SetupCode code = CheckFrameWindow(f, f.windowWidth, f.windowHeight);
        code != kSetupOk) {
        return Prefixed(code, kToneStep);
    }
    AnalysisBlockGrid grid{};
    if (CalcAnalysisBlockGrid(f.windowWidth, f.windowHeight, RefInt16(d.negaRef, kNegaMarginX),
                              RefInt16(d.negaRef, kNegaMarginY), &grid) != kSetupOk) {
        return kToneStep | kSetupBadWindow;
    }
    // Height is the first size argument: sampled rows, then samples per row.
    if (AllocImageRgb16(d.images.sampled, static_cast<std::int16_t>(grid.sampledRows),
                        static_cast<std::int16_t>(grid.samplesPerRow)) != kSetupOk) {
        return kToneStep | kSetupNoMemory;
    }
    SampleImageBlocks(FrameWindowRows(f), grid.marginX, grid.marginY, grid.stepX, grid.stepY,
                      grid.samplesPerRow, grid.sampledRows, d.images.sampled);
    return kSetupOk;
}

// Step 5: the work images, unprefixed on failure. The curves and the face search read the frame
// itself, which nothing writes, rather than copies of it or of its window.
SetupCode MakeWorkImages(DriverContext& d) {
    DriverImages& im = d.images;
    // The whole frame's size, not the window's, because the renderer writes each pixel at the
    // coordinates it was read from.
    const std::int16_t w = d.frame.width, h = d.frame.height;
    if (AllocWorkImage(&im.filmEnd, h, w) != kSetupOk) return kSetupNoMemory;
    // Kind 3 marks no face or colour region in the region map, so nothing reads it.
    if ((d.condition.kind == 3 ? AllocWorkPlane : AllocImagePlane8)(&im.regionMap, h, w) !=
        kSetupOk) {
        return kSetupNoMemory;
    }
    if (AllocWorkImage(&im.density, h, w) != kSetupOk) return kSetupNoMemory;
    return kSetupOk;
}

// Step 6.
SetupCode SearchFaces(DriverContext& d) {
    const int w = d.frame.windowWidth, h = d.frame.windowHeight;
    // The face image is written whole before the finder reads it.
    KernelBuffer<std::uint8_t> rgb;
    const bool made = rgb.Allocate(static_cast<std::size_t>(w) * h * 3, false);
    // One block for three histograms laid end to end, one per channel, as FilmHighlightLevel
    // indexes them.
    FilmBuffer<std::int32_t> histograms = NewFilmBuffer<std::int32_t>(3 * kDensityCodes);
    if (!made || !histograms) return kFaceStep | kSetupNoMemory;
    // Takes the highlight from the sampled image, so MakeSampledImage must have run.
    const double highlight = FilmHighlightLevel(*d.images.sampled, histograms.get());
    // The window was checked in step 4.
    SetupCode code = FilmFaceImage(d.frame, d.result.filmBases, d.negaRef, highlight, rgb.data())
                         ? kSetupOk
                         : kSetupNoMemory;
    if (code == kSetupOk) {
        FaceRectList faces{};
        code = FilmFindFaces(rgb.data(), static_cast<std::uint32_t>(w),
                             static_cast<std::uint32_t>(h), &faces, kFaceTargetSize);
        // The limit of 100 matches the region tables in ProfileRegions: 130 faces are stored as
        // 100, and a negative count as 0. RunSteps then reads a non-zero count as the sign that
        // faces were found.
        d.result.regionCount = static_cast<std::uint8_t>(std::clamp(faces.count, 0, 100));
        if (code == kSetupOk && faces.count > 0) {
            ToneMarkFaceRegions(d.images.regionMap, w, h, faces, &d.result);
        }
    }
    return Prefixed(code, kFaceStep);
}

// Step 7.
SetupCode BalanceAcrossFrames(DriverContext& d) {
    const ToneFrameSetIndex index{d.set.count, d.set.position};
    // The loop passes over the frame's own position as well; the index record tells the callee
    // which one that is.
    for (std::int32_t i = 0; i < d.set.count; ++i) {
        ToneCollectFrames(*d.images.sampled, d.frames, index, i, &d.result);
    }
    SetupCode code = ToneBuildFrameHistograms(d.frames, index, d.words,
                                              d.images.sampled->width * d.images.sampled->height,
                                              d.condition.kind, &d.result);
    if (code != kSetupOk) return Prefixed(code, kGrayStep);
    ToneGrayBalanceWords words{};
    // Receives the reference profile's FilmEnd set, so it has to run before RenderCurves composes
    // its tables from that profile.
    code = ToneInitGains(d.condition.kind, d.current(), d.words, &d.profile.filmEnd, &d.result,
                         &words);
    return Prefixed(code, kGrayStep);
}

// Step 11: the curves into the pixels that later steps read. The face filter reads both images
// whole; otherwise the colour-region search (any kind but 3) reads the FilmEnd image around the
// window's centre and the region analysis the density image only at its block samples.
SetupCode RenderCurves(DriverContext& d) {
    // A view of the caller's pixels, not a copy; it must not be freed here.
    const ImageRgb16 frame{d.frame.pixels, d.frame.width, d.frame.height};
    FilmCurveRenderer curves;
    SetupCode code = curves.Prepare(d.tables, d.profile);
    // Must precede all rendering: the curve tables have 4,096 entries, so a sample of 4096 or more
    // would index past their end.
    if (code == kSetupOk) code = curves.CheckRange(d.set.position, frame);
    if (code != kSetupOk) return code;
    // Both images were allocated uncleared. Pixels not rendered below hold undefined values, so a
    // later step that reads more of them needs the rendered area widened here.
    ImageRgb16& filmEnd = d.images.filmEnd;
    ImageRgb16& density = d.images.density;
    ToneBlockLayout blocks{};
    // At this point the mode is 2 when faces were found and 0 otherwise; mode 1 is set later, by
    // SearchColourRegions.
    if (d.result.weightingMode == 2) {
        curves.RenderFilmEndArea(frame, 0, 0, frame.width, frame.height, &filmEnd);
        curves.RenderDensityRows(frame, 0, frame.height, &density);
    } else {
        const ToneSearchArea a = ToneColourSearchArea(d.frame);
        // A search area outside the image fails the search, which then reads nothing.
        if (d.condition.kind != 3 && a.x0 >= 0 && a.y0 >= 0 && a.x0 + a.w * a.c <= frame.width &&
            a.y0 + a.h * a.c <= frame.height) {
            curves.RenderFilmEndArea(frame, a.x0, a.y0, a.x0 + a.w * a.c, a.y0 + a.h * a.c,
                                     &filmEnd);
        }
        // A failed layout leaves the density image unrendered and is not reported here;
        // ToneSetupBlocks returns its own code when ProfileRegions starts.
        if (ToneBlockLayoutOf(d.frame, density.width, density.height, d.negaRef, &blocks) ==
            kSetupOk) {
            const AnalysisBlockGrid& g = blocks.grid;
            // The margins count from the block origin, so the two are added to get frame
            // coordinates: origin 100 and margin 20 start the walk at x = 120.
            WalkBlockGrid(blocks.originX + g.marginX, blocks.originY + g.marginY, g.stepX, g.stepY,
                          g.samplesPerRow, g.sampledRows,
                          [&](int x, int y) { curves.RenderDensityPixel(frame, x, y, &density); });
        }
    }
    // From here on result.filmBases holds rendered densities. The face image, the FilmEnd tables
    // and the shadow weight need the bases as measured, so they must stay ahead of this call.
    curves.MapFilmBases(d.result.filmBases);
    return kSetupOk;
}

// Step 12.
SetupCode SearchColourRegions(DriverContext& d) {
    // A set of 12 frames takes the first table, one of 13 the second. The halving below turns the
    // byte offset into a word index, for example 46466 / 2 = 23233.
    const std::size_t table =
        d.set.count < kFewFrames ? kFewFramesColourTable : kManyFramesColourTable;
    const SetupCode code =
        ToneFindColourRegions(d.frame, d.words.data() + table / 2, d.images.filmEnd,
                              d.images.regionMap, d.result.regions, &d.result.regionCount);
    // A code that is neither success nor an error passes this test and is treated below as no
    // region found.
    if (IsSetupError(code)) return code | kFaceStep;
    const bool found = code == kSetupOk && d.result.regionCount > 0;
    if (found) {
        const SetupCode verified =
            ToneVerifyRegions(d.frame, d.words, d.result.regionCount, d.result.regions);
        if (verified != kSetupOk) return verified | kVerifyStep;
        const ImagePlane8& map = d.images.regionMap;
        d.result.faceMapWidth = map.width;
        d.result.faceMapHeight = map.height;
        // The face map buffer is optional, while its size is reported either way. When given, it
        // must hold width x height bytes of the region map, which has the frame's size.
        if (d.result.faceMap) {
            std::memcpy(d.result.faceMap, map.data,
                        static_cast<std::size_t>(map.width) * map.height);
        }
    }
    // Replaces the mode only on the path without faces, since RunSteps does not call this function
    // in mode 2. ProfileRegions reads the mode to choose its weighting.
    d.result.weightingMode = found ? 1 : 0;
    return kSetupOk;
}

// Step 13, unprefixed.
SetupCode ProfileRegions(DriverContext& d) {
    // One work record passes through nearly every call below and gathers their results, so the
    // calls cannot be reordered freely.
    FilmBuffer<ToneRegionWork> work = NewFilmBuffer<ToneRegionWork>(1);
    if (!work) return kSetupNoMemory;
    ToneRegionWork* w = work.get();
    ImageRgb16Owner block;
    if (ToneSetupBlocks(d.frame, d.images.density, d.negaRef, w, &block.image) != kSetupOk ||
        ToneDensityHistogram(block.image, d.negaRef, &d.result, w) != kSetupOk) {
        return kSetupNoMemory;
    }
    const ImageRgb16& sampled = *d.images.sampled;
    // The sampled image is on the same grid of the same window as the block image.
    if (sampled.width != block.image.width || sampled.height != block.image.height) {
        return kSetupNoMemory;
    }
    ImageRgb16Owner balanced;
    if (AllocImageRgb16(&balanced.image, sampled.height, sampled.width) != kSetupOk)
        return kSetupNoMemory;
    // Fills the balanced image from the sampled one; the seed, growth, gray-point and level steps
    // below work on the balanced samples.
    SetupCode code =
        ToneLoadChannelLuts(sampled, d.negaRef, d.profile, &d.result, nullptr, &balanced.image);
    if (code != kSetupOk) return code;
    const ImageRgb16& b = balanced.image;
    if ((code = ToneSelectSeeds(d.negaRef, b, w)) != kSetupOk) return code;
    // Kind 3 keeps the selected seeds without growing them.
    if (d.condition.kind != 3 && (code = ToneGrowRegions(d.negaRef, b, w)) != kSetupOk) return code;
    const ImagePlane8& map = d.images.regionMap;
    const bool faces = d.result.weightingMode == 2;
    const int count = d.result.regionCount;
    const ToneRegionEntry* regions = d.result.regions;
    ImagePlane8Owner blockLabels;
    // Has to be cleared: without faces or regions nothing writes to it, yet the mask, weighting
    // and level steps still read it.
    if (AllocImagePlane8(&blockLabels.plane, b.height, b.width) != kSetupOk) return kSetupNoMemory;
    // Without faces or regions every label is 0, as the cleared block labels already are.
    if (faces || count > 0) {
        // The face filter fills a cleared label map; the labelling clears the map itself.
        ImagePlane8Owner labels;
        if ((faces ? AllocImagePlane8 : AllocWorkPlane)(&labels.plane, map.height, map.width) !=
            kSetupOk) {
            return kSetupNoMemory;
        }
        if (faces) {
            ToneApplyRegionFilter(d.frame, d.negaRef, d.set, d.images.filmEnd, d.images.density,
                                  map, regions, count, w, labels.plane);
        } else {
            // Receives the labelling's own table and is dropped afterwards; the weighting below
            // uses the entries in the result.
            ToneRegionEntry labelTable[100];
            ToneLabelRegions(map, regions, count, labels.plane, labelTable);
        }
        // Brings the frame-sized labels down to the block grid, so that each label lines up with
        // one sample of the balanced image.
        if (ToneExtractRegion(labels.plane, d.frame.windowWidth, d.frame.windowHeight, w,
                              blockLabels.plane) != kSetupOk) {
            return kSetupNoMemory;
        }
    }
    ToneMarkRegionMask(blockLabels.plane, count, w);
    // Entries that the weighting leaves alone stay zero; ToneWeightedLevel later reads the table
    // together with the block labels.
    ToneWeightEntry weights[100] = {};
    if (faces) {
        ToneWeightFaceRegions(blockLabels.plane, regions, count, w, weights);
    } else {
        ToneWeightRegions(blockLabels.plane, regions, count, w, weights);
    }
    ToneBuildRegionMap(blockLabels.plane, w);
    if (ToneGetGrayPoints1(d.negaRef, b, w) != kSetupOk ||
        ToneGetGrayPoints0(d.negaRef, b, w) != kSetupOk) {
        return kSetupNoMemory;
    }
    if ((code = ToneCalcDistribution(d.set.position, b, w)) != kSetupOk) return code;
    if ((code = ToneWeightedLevel(nullptr, d.negaRef, b, w, blockLabels.plane, weights, count)) !=
        kSetupOk) {
        return code;
    }
    // Uses the sampled image as it was before balancing, unlike the steps above.
    ToneBaseOffsets(sampled, d.negaRef, d.current(), &d.result, w);
    ToneTargetLevel(d.condition, d.current(), d.result, d.aeParams, w);
    ToneFillProfileDefaults(d.condition, d.negaRef, d.current(), &d.result, &d.profile, w,
                            &d.output);
    // Positive when the target lies above the image mean: a target of 520 and a mean of 500 give
    // 20. It is read after the last call that is given the work record.
    d.result.targetOffset = static_cast<std::int16_t>(w->targetLevel - w->imageMean);
    return kSetupOk;
}

// Runs the steps in order and returns at the first failure, which leaves the caller's records
// partly filled. Some steps prefix their own codes; for the others the prefix is added here.
SetupCode RunSteps(DriverContext& d, const FilmDensityRecord& density, const std::uint8_t* lensRef,
                   const ToneClassModel& awbModel) {
    // Step 3: the frame's own values into the result.
    FilmToneResult& r = d.result;
    const FilmFrameAnalysis& current = d.current();
    r.windowX = d.frame.windowX;
    r.windowY = d.frame.windowY;
    r.extentX = d.frame.extentX;
    r.extentY = d.frame.extentY;
    r.windowWidth = d.frame.windowWidth;
    r.windowHeight = d.frame.windowHeight;
    // Copied because the run changes its own values, such as the film bases in RenderCurves, while
    // the frame's analysis record stays const.
    for (int c = 0; c < 3; ++c) {
        r.channelMeans[c] = current.stats.channelMeans[c];
        r.filmBases[c] = current.filmBases[c];
    }
    r.skipClassification = current.skipClassification;
    r.rangeClass = current.rangeClass;
    // True for the first and last frame of the set: positions 0 and 23 of 24. A set of one frame
    // counts as both.
    const bool edge = d.set.position == 0 || d.set.position == d.set.count - 1;
    // A wide range on an edge frame overrides the two values just copied from the analysis.
    if (edge && current.wideRange != 0) {
        r.skipClassification = 1;
        r.rangeClass = 1;
    }

    SetupCode code = MakeSampledImage(d);
    if (code != kSetupOk) return code;
    // The memory code 17 goes back to the caller as it is, without a step prefix.
    if ((code = MakeWorkImages(d)) != kSetupOk) return code;
    // Reset because kind 3 skips the face search: a count left in the caller's record would
    // otherwise select mode 2 below.
    r.regionCount = 0;
    if (d.condition.kind != 3 && (code = SearchFaces(d)) != kSetupOk) return code;
    r.weightingMode = r.regionCount != 0 ? 2 : 0;
    if ((code = BalanceAcrossFrames(d)) != kSetupOk) return code;
    // Runs before BuildFilmEndTables, so it is given the FilmEnd tables as the caller passed them
    // in.
    code = ToneClassifyExposure(*d.images.sampled, d.tables.filmEnd, awbModel, d.words,
                                d.condition.kind, &d.profile, &r, &d.output);
    if (code != kSetupOk) return Prefixed(code, kClassStep);
    // Uses the measured green base. With S = 500 and a green base of 420 the shift is 80: table[0]
    // takes C[80], and entries from 4015 upwards take C[4095].
    code = BuildFilmEndTables(d.condition, density, RefInt16(d.negaRef, kNegaRangeK),
                              RefInt16(d.negaRef, kNegaStartLevel), d.negaRef + kNegaDefaultFilmEnd,
                              r.filmBases, &d.tables, &d.output);
    if (code != kSetupOk) return Prefixed(code, kFilmEndStep);
    std::int32_t defaultBases[3];
    DefaultBases(d.negaRef, defaultBases);
    // The size must be set first, since BuildLensShadingPlane takes the plane's dimensions from
    // the record.
    d.tables.shading.planeWidth = d.frame.width;
    d.tables.shading.planeHeight = d.frame.height;
    BuildLensShadingPlane(d.condition.lensKey, lensRef, d.frame.radiusScale, &d.tables.shading);
    // Follows the plane because it can withdraw the enabled flag set there, and precedes
    // RenderCurves, which applies the shading term.
    CalcShadowShadingWeight(*d.images.sampled, d.condition, defaultBases, r.filmBases,
                            &d.tables.shading, &d.output);
    if ((code = RenderCurves(d)) != kSetupOk) return Prefixed(code, kCurveStep);
    // Faces already supply the regions in mode 2, so the colour search would overwrite them.
    if (r.weightingMode != 2 && d.condition.kind != 3) {
        if ((code = SearchColourRegions(d)) != kSetupOk) return code;
    }
    if ((code = ProfileRegions(d)) != kSetupOk) return Prefixed(code, kRegionStep);
    const ImageRgb16& sampled = *d.images.sampled;
    // The curves set from here on do not affect the rendered images, as Prepare was given the
    // tables before these calls. They are output for the caller.
    SetGrayBalanceCurves(d.condition, r.meanOffsets, &d.tables, &d.output);
    // The contrast level goes both to the result and to the parameter output, so the two agree.
    SetContrastCurves(sampled.width, sampled.height, d.condition.kind, current.stats.chromaticCount,
                      d.negaRef, r.brightnessHigh, r.brightnessLow, &r.contrastLevel, &d.profile,
                      &d.output.contrastLevel);
    // An aim level of 400, for example, gives a first coefficient of 400 x 64 / 512 = 50.
    SetDensityCurves(RefInt16(d.negaRef, kNegaAimLevel), &d.tables);
    SetContrastTables(&d.tables);
    return kSetupOk;
}

}  // namespace

// Finds the level from the brightest hundredth of all samples, the three channels pooled. The
// histograms must hold 3 x kDensityCodes counters, all zero on entry, because counts are only
// added.
double FilmHighlightLevel(const ImageRgb16& sampled, std::int32_t* histograms) {
    const std::int64_t pixels = static_cast<std::int64_t>(sampled.width) * sampled.height;
    // Samples are interleaved, so i % 3 is the channel and picks its histogram.
    for (std::int64_t i = 0; i < pixels * 3; ++i) {
        ++histograms[(i % 3) * kDensityCodes + DensityIndex(sampled.pixels[i])];
    }
    // 10,000 pixels give n = 30,000 and t = 300. With 10 pixels n is 30, which rounds to 0 and is
    // raised to 1.
    const std::int64_t n = 3 * pixels;
    // At least one sample, so that a tiny image divides by one.
    const std::int64_t t = std::max<std::int64_t>(static_cast<std::int64_t>(n / 100.0 + 0.5), 1);
    std::int64_t count = 0, weighted = 0;
    // Walks down from the highest level and stops once t samples have been counted.
    for (int level = kDensityCodes - 1; level >= 0; --level) {
        const std::int64_t k = static_cast<std::int64_t>(histograms[level]) +
                               histograms[kDensityCodes + level] +
                               histograms[2 * kDensityCodes + level];
        count += k;
        weighted += k * level;
        if (count >= t) break;
    }
    // The integer division happens before the cast, so the result is a whole number.
    return static_cast<double>(weighted / t);
}

// Converts the window to packed 8-bit samples. The output must hold windowWidth x windowHeight x 3
// bytes; false means the table could not be built, and SearchFaces reports that as short memory.
bool FilmFaceImage(const FilmFrameImage& frame, const std::int32_t filmBases[3],
                   const std::uint8_t* negaRef, double highlight, std::uint8_t* rgb) {
    std::int32_t reference[3];
    // One non-zero base is enough to use the frame's own set, zeros included; the defaults replace
    // it when all three are zero.
    if (filmBases[0] != 0 || filmBases[1] != 0 || filmBases[2] != 0) {
        std::copy_n(filmBases, 3, reference);
    } else {
        DefaultBases(negaRef, reference);
    }
    // From the window's rows in place: no copy of the window.
    TonePositiveTable positive;
    if (!positive.Build(reference, highlight)) return false;
    const ImageRgb16 rows = FrameWindowRows(frame);
    const std::size_t rowSamples = static_cast<std::size_t>(frame.windowWidth) * 3;
    for (int y = 0; y < frame.windowHeight; ++y) {
        // Source and output rows advance differently: with rows.width 3000 and a window 2800 wide,
        // the source moves 9,000 samples per row and the output 8,400 bytes.
        positive.Convert(rows.pixels + static_cast<std::size_t>(y) * rows.width * 3, rowSamples,
                         rgb + y * rowSamples);
    }
    return true;
}

// Checks everything the steps take for granted, then runs them. All pointers are required, and
// nothing is written to the result before the checks have passed.
SetupCode CalcFilmToneProfile(const FilmFrameImage* frameImage, ToneCondition* condition,
                              const FilmDensityRecord* frameDensity,
                              FilmFrameAnalysis* const* frames, const FrameSet* set,
                              const std::uint8_t* negaRef, const std::uint8_t* lensRef,
                              const ToneClassModel* awbModel, const std::uint8_t* aeParams,
                              FrameToneTables* frameTables, FilmToneProfile* refProfile,
                              FilmToneResult* result, ExpCondData* paramOutput) {
    if (!frameImage || !condition || !frameDensity || !frames || !set || !negaRef || !lensRef ||
        !awbModel || !aeParams || !frameTables || !refProfile || !result || !paramOutput) {
        return kNullArgument;
    }
    // The set's records are read by position: every one must be there.
    if (set->count < 1 || set->position < 0 || set->position >= set->count) return kNullArgument;
    for (std::int32_t i = 0; i < set->count; ++i) {
        if (!frames[i]) return kNullArgument;
    }
    if (const SetupCode code = CheckToneCondition(*frameImage, condition); code != kSetupOk) {
        return Prefixed(code, kToneStep);
    }
    // The parameter block as aligned words for the kernels that read it so.
    std::vector<std::int16_t> words(kNegaRefParamBytes / 2);
    // Reads value by value through RefInt16, as the byte block need not be aligned for int16
    // access.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = RefInt16(negaRef, 2 * i);
    // Declared here so that its destructor frees the images however RunSteps returns.
    DriverImages images;
    DriverContext d{*frameImage, *condition,   frames,      *set,    negaRef,      words,
                    aeParams,    *frameTables, *refProfile, *result, *paramOutput, images};
    return RunSteps(d, *frameDensity, lensRef, *awbModel);
}

}  // namespace qoro
