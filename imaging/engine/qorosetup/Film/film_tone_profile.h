// The film tone-profile object: analyses the frames of a negative roll when they are set and
// keeps, per frame, the analysis and the frame's own tone results; and the frame combiners,
// which turn the results of several frames into the combined profile of one frame. The numeric
// work is the film drivers' (qorosetup/setup_drivers.h); this object decides which frames'
// data each driver sees, owns the per-frame buffers and follows the result protocol below.
//
// CalToneProfile results: -1 the frame's results exist (computed now or before); 81 the frame
// lies beyond the roll; 0..79 (window form only) a frame of the window that was never set;
// 690 and above a driver's code + kFilmDriverBias (690). A frame whose driver failed is released,
// so that a later call computes it again. Raised: kSetupBadArgument (621) a frame at or beyond the
// roll size when analysed (or above 79 in the window form), kSetupNoRollSize (603) a whole-roll or
// one-frame profile without a roll size, kSetupFrameNeverSet (630) a frame never analysed,
// kQoroErrExportAlloc (2001) memory. One thread at a time; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Film/nega_records.h"
#include "setuprecords/film_records.h"

namespace qoro {

inline constexpr int kFilmFrameBeyondRoll = 81;
inline constexpr int kFilmResultsReady = -1;

// The per-frame tone results: the tone block with its lens plane, the tone profile and the
// feature block with its face map, each of the frame's size.
class ToneResultStore {
  public:
    virtual ~ToneResultStore() = default;
    bool Computed(int frame) const { return m_computed[frame] == 1; }
    // Allocates and clears the frame's results for a w x h frame and marks them computed.
    void Allocate(int frame, int width, int height);
    // Frees the frame's results; nothing when they were not computed.
    void Release(int frame);
    FrameToneBlock* Tone(int frame) { return m_tone[frame].get(); }
    FilmToneProfile* Profile(int frame) { return m_profile[frame].get(); }
    FilmToneResult* Features(int frame) { return m_features[frame].get(); }

  private:
    std::uint8_t m_computed[kMaxFilmFrames] = {};
    std::unique_ptr<FrameToneBlock> m_tone[kMaxFilmFrames];
    std::unique_ptr<FilmToneProfile> m_profile[kMaxFilmFrames];
    std::unique_ptr<FilmToneResult> m_features[kMaxFilmFrames];
    std::vector<std::int16_t> m_lensPlane[kMaxFilmFrames];
    std::vector<std::uint8_t> m_faceMap[kMaxFilmFrames];
};

// What CalToneProfile hands the tone driver besides the frame number.
struct FilmToneInputs {
    const NegaFrameImage* frame;
    const NegaFrameCondition* condition;
    const FilmStructRecord* structRecord;
    const std::uint8_t* paramArea;
    const std::uint8_t* lensRef;
    const NegaAwbTables* awb;
    const std::uint8_t* aeParam;
};

class CToneProfile {
  public:
    virtual ~CToneProfile() = default;
    virtual void ReleaseFrame(std::int32_t frame);
    // 0, or the analysis driver's code + kFilmDriverBias (690).
    virtual int AnalyzeImage(std::int32_t frame, const NegaFrameImage* image,
                             const std::int32_t scan[3], const std::uint8_t* paramArea);
    // The first frame below n without an analysis, else n; n itself for n <= 0.
    virtual int SetAnalyzeSize(std::int32_t n);
    virtual int CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) = 0;
    // The statistics block of the frame's analysis; the frame's tone results as text.
    // kSetupBadArgument (621) a frame of 80 or more, kSetupNotProfiled (612) a frame without the
    // blocks; the file codes of the stream.
    virtual int DumpAnalysis(const char* path, std::int32_t frame);
    virtual int DumpTone(const char* path, std::int32_t frame);
    virtual void OnProfileStart(std::int32_t) {}
    virtual void OnRangeReady(std::int32_t) {}
    virtual void OnProfileEnd(std::int32_t) {}

    std::int32_t AnalyzeSize() const { return m_analyze_size; }
    bool Analysed(int frame) const { return m_analysis[frame] != nullptr; }
    FrameToneBlock* ToneBlock(int frame) { return m_store.Tone(frame); }
    FilmToneProfile* ToneProfile(int frame) { return m_store.Profile(frame); }
    FilmToneResult* Features(int frame) { return m_store.Features(frame); }
    ExpCondData* ExpCond(int frame) { return m_rmem_dat[frame].get(); }
    std::uint8_t* FeatureVector(int frame) {
        return m_featureVector[frame] ? m_featureVector[frame]->data() : nullptr;
    }

  protected:
    // Allocates the frame's results and runs the tone driver over the listed analyses.
    int Compute(std::int32_t frame, const FilmToneInputs& inputs,
                FilmFrameAnalysis* const* analyses, FrameSet list);
    FilmFrameAnalysis* const* AnalysisList(int first) { return &m_analysisList[first]; }

    std::int32_t m_analyze_size = 0;
    std::unique_ptr<FilmFrameAnalysis> m_analysis[kMaxFilmFrames];
    std::unique_ptr<ExpCondData> m_rmem_dat[kMaxFilmFrames];
    std::unique_ptr<std::array<std::uint8_t, kFeatureVectorBytes>> m_featureVector[kMaxFilmFrames];
    FilmFrameAnalysis* m_analysisList[kMaxFilmFrames] = {};  // raw view of m_analysis
    ToneResultStore m_store;
};

// Mode 0: a frame's profile from its own analysis.
class CToneProfileOne : public CToneProfile {
  public:
    int CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) override;
};

// Modes other than 0 and 2: from the analyses of the whole roll.
class CToneProfileAll : public CToneProfile {
  public:
    int CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) override;
};

// Mode 2: from a window of rangeNumTone frames around the frame, shifted (not cut) at the
// ends of the roll.
class CToneProfilePart : public CToneProfile {
  public:
    explicit CToneProfilePart(std::uint16_t rangeNumTone);
    int CalToneProfile(std::int32_t frame, const FilmToneInputs& inputs) override;
    void GetRange(std::int32_t frame, std::int32_t* start, std::int32_t* end) const;

  private:
    std::uint16_t m_span;
    std::uint16_t m_before;
    std::uint16_t m_after;
};

// A frame combiner lives for one profile request.
class FrameCombiner {
  public:
    virtual ~FrameCombiner() = default;
    virtual void SetRange(std::int32_t frame, std::int32_t last, std::int32_t* start,
                          std::int32_t* end) = 0;
    // 0 or a driver code.
    virtual int Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                        const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                        FilmToneResult* outFeatures, ExpCondData* outExpCond) = 0;
};

// Copies the frame's own profile and feature block; the exposure output is left as it is.
class SingleFrameCombiner : public FrameCombiner {
  public:
    void SetRange(std::int32_t frame, std::int32_t, std::int32_t* start,
                  std::int32_t* end) override;
    int Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                const FrameSet& list, const std::uint8_t*, FilmToneProfile* out,
                FilmToneResult* outFeatures, ExpCondData*) override;
};

// [frame - n, frame + n], both ends clamped to 0..last.
class WindowCombiner : public FrameCombiner {
  public:
    explicit WindowCombiner(std::uint16_t halfWidth) : m_halfWidth(halfWidth) {}
    void SetRange(std::int32_t frame, std::int32_t last, std::int32_t* start,
                  std::int32_t* end) override;
    int Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                FilmToneResult* outFeatures, ExpCondData* outExpCond) override;

  private:
    std::uint16_t m_halfWidth;
};

// The caller sets the window (the whole roll, or the linked group).
class RollCombiner : public FrameCombiner {
  public:
    void SetRange(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) override {}
    int Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                FilmToneResult* outFeatures, ExpCondData* outExpCond) override;
};

class GroupCombiner : public FrameCombiner {
  public:
    void SetRange(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) override {}
    int Execute(FilmToneProfile* const* profiles, FilmToneResult* const* features,
                const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                FilmToneResult* outFeatures, ExpCondData* outExpCond) override;
};

}  // namespace qoro
