/*
 * Computes film tone results frame by frame and keeps them in a store until they are released.
 * AnalyzeImage has to run first, because it creates the analysis and the exposure record that the
 * later steps read. CalToneProfile then chooses which analyses the tone driver sees: the frame
 * alone, a window around it or the whole roll. Compute allocates the frame's blocks, lets the
 * driver fill them in place and releases them if it reports a failure. The combiners are a
 * separate step that makes one output from the profiles and features of a set of frames.
 */
#include "Film/film_tone_profile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Controller/setup_errors.h"
#include "Film/Numeric/film_dumps.h"
#include "Film/film_setup_dumps.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {


template <typename T>
std::unique_ptr<T> Cleared() {
    // The nothrow form gives null on exhaustion, so the failure is raised as kQoroErrExportAlloc
    // rather than as std::bad_alloc; the parentheses value-initialize the block.
    std::unique_ptr<T> block(new (std::nothrow) T());
    if (!block) ThrowQoroError(kQoroErrExportAlloc);
    return block;
}

// "%x" takes an unsigned, so a 64-bit pointer is cut to its low half; the text serves messages
// only.
unsigned PointerText(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

// Success becomes kFilmResultsReady here, whereas AnalyzeImage adds the same bias to failures but
// reports success as 0.
int WithBias(SetupCode code) {
    return code == kSetupOk ? kFilmResultsReady : code + kFilmDriverBias;
}

}  // namespace

void ToneResultStore::Allocate(int frame, int width, int height) {
    // Negative sizes count as 0 and give empty planes. The product is formed in size_t, so it does
    // not overflow int.
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    try {
        m_lensPlane[frame].assign(pixels, 0);
        m_faceMap[frame].assign(pixels, 0);
    } catch (const std::bad_alloc&) {
        ThrowQoroError(kQoroErrExportAlloc);
    }
    m_tone[frame] = Cleared<FrameToneBlock>();
    m_profile[frame] = Cleared<FilmToneProfile>();
    m_features[frame] = Cleared<FilmToneResult>();
    const auto w = static_cast<std::int16_t>(width);
    const auto h = static_cast<std::int16_t>(height);
    // The records hold plain pointers into the two planes, so a plane must not be resized or
    // reassigned while its records are in use. Sizes are stored as 16-bit values, so width and
    // height must not exceed 32767.
    m_tone[frame]->lens = LensShadingRecord{0, 0.0, m_lensPlane[frame].data(), w, h};
    m_features[frame]->faceMap = m_faceMap[frame].data();
    m_features[frame]->faceMapWidth = w;
    m_features[frame]->faceMapHeight = h;
    // Set last, once all the blocks exist, but before the driver runs: Release ignores a frame
    // without this mark, and Compute relies on Release to drop a failed one.
    m_computed[frame] = 1;
}

void ToneResultStore::Release(int frame) {
    if (m_computed[frame] != 1) return;
    m_tone[frame].reset();
    m_profile[frame].reset();
    m_features[frame].reset();
    m_lensPlane[frame] = {};
    m_faceMap[frame] = {};
    m_computed[frame] = 0;
}

void CToneProfile::ReleaseFrame(std::int32_t frame) {
    if (frame >= 0 && frame < kMaxFilmFrames) m_store.Release(frame);
}

int CToneProfile::AnalyzeImage(std::int32_t frame, const NegaFrameImage* image,
                               const std::int32_t scan[3], const std::uint8_t* paramArea) {
    // A roll size of 0 means that none has been set, and then only kMaxFilmFrames limits the frame
    // number.
    if ((m_analyze_size != 0 && frame >= m_analyze_size) || frame < 0 || frame >= kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument,
                        "CToneProfile::AnalyzeImage no(%d) >= m_analyze_size(%d)", frame,
                        m_analyze_size);
    }
    // Blocks that already exist are reused, so analysing a frame again keeps the addresses held in
    // m_analysisList. Tone results in the store are not touched here; ReleaseFrame drops them.
    if (!m_analysis[frame]) m_analysis[frame] = Cleared<FilmFrameAnalysis>();
    if (!m_rmem_dat[frame]) m_rmem_dat[frame] = Cleared<ExpCondData>();
    if (!m_featureVector[frame]) {
        m_featureVector[frame] = Cleared<std::array<std::uint8_t, kFeatureVectorBytes>>();
    }
    // Everything is cleared before the driver runs, so nothing from an earlier analysis of this
    // frame shows through.
    std::memset(static_cast<void*>(m_analysis[frame].get()), 0, sizeof(FilmFrameAnalysis));
    *m_rmem_dat[frame] = ExpCondData{};
    m_featureVector[frame]->fill(0);
    m_analysisList[frame] = m_analysis[frame].get();
    const SetupCode r =
        SetupDrivers().filmAnalyzeFrame(image, scan, paramArea, m_analysis[frame].get(),
                                        m_rmem_dat[frame].get(), m_featureVector[frame]->data());
    return r == kSetupOk ? 0 : r + kFilmDriverBias;
}

namespace {

void CheckDumpFrame(const char* slot, std::int32_t frame, bool present) {
    if (frame < 0 || frame >= kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument, "CToneProfile::%s no(%d) >= MAX_FRAME_NUM(%d)", slot,
                        frame, kMaxFilmFrames);
    }
    if (!present) ThrowQoroErrorF(kSetupNotProfiled, "CToneProfile::%s frame(%d)", slot, frame);
}

}  // namespace

int CToneProfile::DumpAnalysis(const char* path, std::int32_t frame) {
    // The range test is repeated in the argument because it is evaluated before CheckDumpFrame
    // runs; without it a bad number would index the array first.
    CheckDumpFrame("DumpAnalysis", frame,
                   frame >= 0 && frame < kMaxFilmFrames && m_analysis[frame]);
    const FilmFrameAnalysis& analysis = *m_analysis[frame];
    WriteTextDump(path, [&](CQoroIOStream& s) { DumpAnalysisStats(s, analysis); });
    return 0;
}

int CToneProfile::DumpTone(const char* path, std::int32_t frame) {
    CheckDumpFrame("DumpTone", frame,
                   frame >= 0 && frame < kMaxFilmFrames && m_store.Computed(frame));
    const FilmToneProfile& profile = *m_store.Profile(frame);
    const FrameToneBlock& tone = *m_store.Tone(frame);
    WriteTextDump(path, [&](CQoroIOStream& s) {
        DumpFilmEndTables(s, profile);
        DumpUnderOver(s, tone);
        DumpGrayBalanceDensity(s, profile);
        DumpBlsl(s, tone);
        DumpContrastCoef(s, profile);
        DumpLensWeight(s, tone);
        DumpRevGamma(s, tone);
        DumpClip(s, tone);
    });
    return 0;
}

// Returns the first frame that has no analysis yet, or n when none is missing. With n = 5 and
// frames 0, 1 and 3 analysed the result is 2. The size is stored as given, even above
// kMaxFilmFrames, which is why CalToneProfile tests both limits.
int CToneProfile::SetAnalyzeSize(std::int32_t n) {
    m_analyze_size = n;
    if (n <= 0) return n;
    for (int i = 0; i < std::min(n, kMaxFilmFrames); ++i) {
        if (!m_analysis[i]) return i;
    }
    return n;
}

int CToneProfile::Compute(std::int32_t frame, const FilmToneInputs& in,
                          FilmFrameAnalysis* const* analyses, FrameSet list) {
    m_store.Allocate(frame, in.frame->width, in.frame->height);
    const SetupCode r = SetupDrivers().filmCalcToneProfile(
        in.frame, in.condition, in.structRecord, analyses, &list, in.paramArea, in.lensRef, in.awb,
        in.aeParam, m_store.Tone(frame), m_store.Profile(frame), m_store.Features(frame),
        m_rmem_dat[frame].get());
    // A failed frame is not kept, so that the next request computes it again.
    if (r != kSetupOk) m_store.Release(frame);
    return WithBias(r);
}

int CToneProfileOne::CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) {
    if (m_analyze_size == 0) {
        ThrowQoroErrorF(kSetupNoRollSize, "CToneProfileOne::CalToneProfile m_analyze_size(%d)",
                        m_analyze_size);
    }
    if (frame >= m_analyze_size || frame >= kMaxFilmFrames) return kFilmFrameBeyondRoll;
    if (!m_rmem_dat[frame]) {
        ThrowQoroErrorF(kSetupFrameNeverSet, "CToneProfileOne::CalToneProfile m_rmem_dat[%d](%x)", frame,
                        PointerText(nullptr));
    }
    // A kept result is returned without looking at the inputs, so changed inputs take effect only
    // after ReleaseFrame.
    if (m_store.Computed(frame)) return kFilmResultsReady;
    // The list starts at the frame itself, hence one entry at position 0.
    return Compute(frame, inputs, AnalysisList(frame), FrameSet{1, 0, 0});
}

int CToneProfileAll::CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) {
    if (m_analyze_size == 0) {
        ThrowQoroErrorF(kSetupNoRollSize, "CToneProfileAll::CalToneProfile m_analyze_size(%d)",
                        m_analyze_size);
    }
    if (frame >= m_analyze_size || frame >= kMaxFilmFrames) return kFilmFrameBeyondRoll;
    if (!m_rmem_dat[frame]) {
        ThrowQoroErrorF(kSetupFrameNeverSet, "CToneProfileAll::CalToneProfile m_rmem_dat[%d](%x)", frame,
                        PointerText(nullptr));
    }
    if (m_store.Computed(frame)) return kFilmResultsReady;
    // The list starts at frame 0, so position and frame number agree: frame 7 of 24 gives {24, 7,
    // 7}.
    return Compute(frame, inputs, AnalysisList(0), FrameSet{m_analyze_size, frame, frame});
}

// Splits the neighbours around the frame, the odd one going after it: 4 frames give span 3, 1
// before and 2 after. The later members read the earlier ones, so their declaration order must
// stay span, before, after.
CToneProfilePart::CToneProfilePart(std::uint16_t rangeNumTone)
    : m_span(static_cast<std::uint16_t>(rangeNumTone - 1)),
      m_before(static_cast<std::uint16_t>(m_span / 2)),
      m_after(static_cast<std::uint16_t>(m_before + m_span % 2)) {}

// Near either end the window is shifted, not shortened. With 10 frames and a range of 4, frame 5
// gets 4..7, frame 0 gets 0..3 and frame 9 gets 6..9. Clamping shortens it only when the roll is
// smaller than the range.
void CToneProfilePart::GetRange(std::int32_t frame, std::int32_t* start, std::int32_t* end) const {
    const int last = m_analyze_size != 0 ? m_analyze_size - 1 : kLastFilmFrame;
    const int s = frame + m_after > last ? last - m_span : frame - m_before;
    const int e = frame < m_before ? m_span : frame + m_after;
    *start = std::clamp(s, 0, std::max(last, 0));
    *end = std::clamp(e, 0, std::max(last, 0));
}

int CToneProfilePart::CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) {
    if (frame < 0 || frame > kLastFilmFrame) {
        ThrowQoroErrorF(kSetupBadArgument, "CToneProfilePart::CalToneProfile no=%d", frame);
    }
    if (m_analyze_size != 0 && frame >= m_analyze_size) return kFilmFrameBeyondRoll;
    std::int32_t start = 0, end = 0;
    GetRange(frame, &start, &end);
    // A gap in the window is reported as the number of the first frame still to be analysed: 6 if
    // window 4..7 lacks frame 6. This comes before the check for a kept result.
    for (int i = start; i <= end; ++i) {
        if (!m_analysis[i]) return i;
    }
    if (m_store.Computed(frame)) return kFilmResultsReady;
    if (!m_rmem_dat[frame]) {
        ThrowQoroErrorF(kSetupFrameNeverSet, "CToneProfilePart::CalToneProfile m_rmem_dat[%d](%x)",
                        frame, PointerText(m_rmem_dat[frame].get()));
    }
    // Position counts from the window's start, as the list does: frame 5 in window 4..7 gives {4,
    // 1, 5}.
    return Compute(frame, inputs, AnalysisList(start),
                   FrameSet{end - start + 1, frame - start, frame});
}

void SingleFrameCombiner::SetRange(std::int32_t frame, std::int32_t, std::int32_t* start,
                                   std::int32_t* end) {
    *start = *end = frame;
}

// Copies the entry at list.position unchanged and leaves the exposure output unwritten.
int SingleFrameCombiner::Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                                 const FrameSet& list, const std::uint8_t*, FilmToneProfile* out,
                                 FilmToneResult* outFeatures, ExpCondData*) {
    *out = *profiles[list.position];
    *outFeatures = *features[list.position];
    return kSetupOk;
}

// Unlike CToneProfilePart::GetRange, the window shrinks at the ends: half width 2 and last 9 give
// 0..2 for frame 0. last must not be negative, since std::clamp needs ordered bounds.
void WindowCombiner::SetRange(std::int32_t frame, std::int32_t last, std::int32_t* start,
                              std::int32_t* end) {
    *start = std::clamp(frame - m_halfWidth, 0, last);
    *end = std::clamp(frame + m_halfWidth, 0, last);
}

int WindowCombiner::Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                            const FrameSet& list, const std::uint8_t* paramArea,
                            FilmToneProfile* out, FilmToneResult* outFeatures,
                            ExpCondData* outExpCond) {
    // The driver's code goes back as it is, without kFilmDriverBias.
    return SetupDrivers().filmCombineWindow(profiles, features, &list, paramArea, out, outFeatures,
                                            outExpCond);
}

int RollCombiner::Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                          const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                          FilmToneResult* outFeatures, ExpCondData* outExpCond) {
    return SetupDrivers().filmCombineRoll(profiles, features, &list, paramArea, out, outFeatures,
                                          outExpCond);
}

int GroupCombiner::Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                           const FrameSet& list, const std::uint8_t* paramArea,
                           FilmToneProfile* out, FilmToneResult* outFeatures,
                           ExpCondData* outExpCond) {
    return SetupDrivers().filmCombineGroup(profiles, features, &list, paramArea, out, outFeatures,
                                           outExpCond);
}

}  // namespace qoro
