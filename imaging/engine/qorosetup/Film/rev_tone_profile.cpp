/*
 * Produces the reversal tone results of a single frame on request and keeps them until the frame
 * is released. AnalyzeImage only readies empty per-frame records, and SetAnalyzeSize fixes the
 * roll size; CalToneProfile needs both before it allocates the result blocks and runs the driver.
 * Later requests and DumpTone read the stored blocks. The combiner draws on one frame alone,
 * passing its profile and features through unchanged.
 */
#include "Film/rev_tone_profile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Controller/setup_errors.h"
#include "Film/Numeric/film_dumps.h"
#include "Film/film_setup_dumps.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {


// Value-initialisation with T() zeroes plain records, and a failed allocation is raised as
// kQoroErrExportAlloc instead of std::bad_alloc.
template <typename T>
std::unique_ptr<T> Cleared() {
    std::unique_ptr<T> block(new (std::nothrow) T());
    if (!block) ThrowQoroError(kQoroErrExportAlloc);
    return block;
}

}  // namespace

// A negative side counts as 0, so the plane is then empty.
void RevToneResultStore::Allocate(int frame, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    try {
        m_lensPlane[frame].assign(pixels, 0);
    } catch (const std::bad_alloc&) {
        ThrowQoroError(kQoroErrExportAlloc);
    }
    m_tone[frame] = Cleared<FrameToneBlock>();
    m_profile[frame] = Cleared<FilmToneProfile>();
    m_features[frame] = Cleared<RevFeatureBlock>();
    // The lens record borrows the plane's storage, so m_lensPlane[frame] must not be resized while
    // the tone block is in use.
    m_tone[frame]->lens =
        LensShadingRecord{0, 0.0, m_lensPlane[frame].data(), static_cast<std::int16_t>(width),
                          static_cast<std::int16_t>(height)};
    m_profileList[frame] = m_profile[frame].get();
    m_featureList[frame] = m_features[frame].get();
    // Set last, so that an allocation that throws part way does not mark a fresh frame as
    // computed.
    m_computed[frame] = 1;
}

void RevToneResultStore::Release(int frame) {
    if (m_computed[frame] != 1) return;
    m_tone[frame].reset();
    m_profile[frame].reset();
    m_features[frame].reset();
    m_lensPlane[frame] = {};
    m_profileList[frame] = nullptr;
    m_featureList[frame] = nullptr;
    m_computed[frame] = 0;
}

// An out-of-range frame is ignored, not raised. The records made by AnalyzeImage stay, so the
// frame can be computed again without another AnalyzeImage call.
void CRevToneProfile::ReleaseFrame(std::int32_t frame) {
    if (frame >= 0 && frame < kMaxFilmFrames) m_store.Release(frame);
}

// Image arguments are ignored here. Stored tone results are not dropped either: for a changed
// image, ReleaseFrame must also run, or CalToneProfile keeps answering from the old ones.
int CRevToneProfile::AnalyzeImage(std::int32_t frame, const NegaFrameImage*, const std::int32_t*,
                                  const std::uint8_t*) {
    // A roll size of 0 means not yet set and leaves only the array bound; with a size of 24, frame
    // 24 is refused.
    if ((m_analyze_size != 0 && frame >= m_analyze_size) || frame < 0 || frame >= kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument,
                        "CRevToneProfile::AnalyzeImage no(%d) >= m_analyze_size(%d)", frame,
                        m_analyze_size);
    }
    if (!m_analysis[frame]) m_analysis[frame] = Cleared<std::uint8_t>();
    if (!m_rmem_dat[frame]) m_rmem_dat[frame] = Cleared<RevExpCondData>();
    if (!m_featureVector[frame]) {
        m_featureVector[frame] = Cleared<std::array<std::uint8_t, kFeatureVectorBytes>>();
    }
    *m_analysis[frame] = 0;
    *m_rmem_dat[frame] = RevExpCondData{};
    m_featureVector[frame]->fill(0);
    return 0;
}

// Returns the first frame without records, or n if none is missing: with n = 5 and frames 0, 1 and
// 3 prepared, the result is 2. The size is stored in either case.
int CRevToneProfile::SetAnalyzeSize(std::int32_t n) {
    m_analyze_size = n;
    if (n <= 0) return n;
    for (int i = 0; i < std::min(n, kMaxFilmFrames); ++i) {
        if (!m_analysis[i]) return i;
    }
    return n;
}

int CRevToneProfileOne::CalToneProfile(std::int32_t frame, const NegaFrameImage* image,
                                       const NegaFrameCondition* condition,
                                       const FilmStructRecord* structRecord,
                                       const std::uint8_t* paramArea) {
    if (m_analyze_size == 0) {
        ThrowQoroErrorF(kSetupNoRollSize, "CRevToneProfileOne::CalToneProfile m_analyze_size(%d)",
                        m_analyze_size);
    }
    // Returned as a code, whereas a missing roll size or an unprepared frame raises.
    if (frame >= m_analyze_size || frame >= kMaxFilmFrames) return kFilmFrameBeyondRoll;
    if (!m_rmem_dat[frame]) {
        ThrowQoroErrorF(kSetupFrameNeverSet, "CRevToneProfileOne::CalToneProfile m_rmem_dat[%d](%x)", frame,
                        0u);
    }
    // Once results exist, the image, condition and parameters passed in have no effect.
    if (m_store.Computed(frame)) return kFilmResultsReady;
    m_store.Allocate(frame, image->width, image->height);
    // The same set serves whichever frame is asked for, because the driver receives this frame's
    // own blocks and not the per-frame lists.
    const FrameSet list{1, 0, 0};
    const SetupCode r = SetupDrivers().revCalcToneProfile(
        image, condition, structRecord, &list, paramArea, m_store.Tone(frame),
        m_store.Profile(frame), m_store.Features(frame), m_rmem_dat[frame].get());
    if (r == kSetupOk) return kFilmResultsReady;
    // A failed frame is not kept, so that the next request runs the driver again.
    m_store.Release(frame);
    // The bias shifts driver codes into their own range: with 690, driver code 5 comes back as
    // 695.
    return r + kFilmDriverBias;
}

// The empty callback leaves an empty file at path.
int CRevToneProfile::DumpAnalysis(const char* path, std::int32_t) {
    WithFile(path, "wt", [](CQoroIOStream&) {});
    return 0;
}

int CRevToneProfile::DumpTone(const char* path, std::int32_t frame) {
    if (frame < 0 || frame >= kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument, "CRevToneProfile::DumpTone no(%d) >= MAX_FRAME_NUM(%d)",
                        frame, kMaxFilmFrames);
    }
    // Dumping never starts the analysis; CalToneProfile must have succeeded first.
    if (!m_store.Computed(frame)) {
        ThrowQoroErrorF(kSetupNotProfiled, "CRevToneProfile::DumpTone m_tone[%d](%x)", frame, 0u);
    }
    const FilmToneProfile& profile = *m_store.Profile(frame);
    const FrameToneBlock& tone = *m_store.Tone(frame);
    WriteTextDump(path, [&](CQoroIOStream& s) {
        DumpFilmEndTables(s, profile);
        DumpUnderOver(s, tone);
        DumpGrayBalanceDensity(s, profile);
        DumpBlsl(s, tone);
        DumpContrastTables(s, profile);
        DumpLensWeightLine(s, tone);
        DumpRangeAdjCoef(s, tone);
        DumpClip(s, tone);
    });
    return 0;
}

void RevFrameCombiner::SetRange(std::int32_t frame, std::int32_t, std::int32_t* start,
                                std::int32_t* end) {
    *start = frame;
    *end = frame;
}

// Whole records are copied bytewise from the entry at list.position, so the outputs must not
// overlap it.
int RevFrameCombiner::Execute(FilmToneProfile* const* profiles, RevFeatureBlock* const* features,
                              const FrameSet& list, const std::uint8_t*, FilmToneProfile* out,
                              RevFeatureBlock* outFeatures, RevExpCondData*) {
    std::memcpy(static_cast<void*>(out), profiles[list.position], sizeof *out);
    std::memcpy(static_cast<void*>(outFeatures), features[list.position], sizeof *outFeatures);
    return 0;
}

}  // namespace qoro
