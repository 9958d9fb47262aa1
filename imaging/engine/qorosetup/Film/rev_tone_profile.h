// The reversal tone-profile object: keeps per frame of a reversal roll the blocks that the
// reversal tone driver fills. Setting a frame only prepares its marker, exposure block and
// feature vector; the frame is analysed, from its own data alone, when its tone profile is
// requested, in one driver call. RevFrameCombiner hands the controller the frame's own results.
//
// CalToneProfile results: -1 the frame's results exist (computed now or before); 81 the frame
// lies at or beyond the roll size; a driver's code + kFilmDriverBias (690) (the frame's results are
// then released, so the next request runs the driver again). Raised: kSetupBadArgument (621) a
// frame at or beyond a non-zero roll size when set, kSetupNoRollSize (603) a profile before the
// roll size, kSetupFrameNeverSet (630) a frame never set, kQoroErrExportAlloc (2001) memory, and 1,
// 4, 41 by the dumps. One thread at a time; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Film/film_tone_profile.h"
#include "Film/rev_records.h"

namespace qoro {

// The per-frame results: the tone block with its lens plane, the tone profile and the feature
// block.
class RevToneResultStore {
  public:
    virtual ~RevToneResultStore() = default;
    bool Computed(int frame) const { return m_computed[frame] == 1; }
    void Allocate(int frame, int width, int height);
    void Release(int frame);
    FrameToneBlock* Tone(int frame) { return m_tone[frame].get(); }
    FilmToneProfile* Profile(int frame) { return m_profile[frame].get(); }
    RevFeatureBlock* Features(int frame) { return m_features[frame].get(); }
    FilmToneProfile* const* Profiles() const { return m_profileList; }
    RevFeatureBlock* const* FeatureList() const { return m_featureList; }

  private:
    std::uint8_t m_computed[kMaxFilmFrames] = {};
    std::unique_ptr<FrameToneBlock> m_tone[kMaxFilmFrames];
    std::unique_ptr<FilmToneProfile> m_profile[kMaxFilmFrames];
    std::unique_ptr<RevFeatureBlock> m_features[kMaxFilmFrames];
    std::vector<std::int16_t> m_lensPlane[kMaxFilmFrames];
    FilmToneProfile* m_profileList[kMaxFilmFrames] = {};
    RevFeatureBlock* m_featureList[kMaxFilmFrames] = {};
};

class CRevToneProfile {
  public:
    virtual ~CRevToneProfile() = default;
    virtual void ReleaseFrame(std::int32_t frame);
    // Prepares the frame's blocks; 0.
    virtual int AnalyzeImage(std::int32_t frame, const NegaFrameImage* image,
                             const std::int32_t scan[3], const std::uint8_t* paramArea);
    // The first frame below n that was never set, else n.
    virtual int SetAnalyzeSize(std::int32_t n);
    virtual int CalToneProfile(std::int32_t frame, const NegaFrameImage* image,
                               const NegaFrameCondition* condition,
                               const FilmStructRecord* structRecord,
                               const std::uint8_t* paramArea) = 0;
    // An empty file.
    virtual int DumpAnalysis(const char* path, std::int32_t frame);
    // The frame's tone sets as text; a frame without results or at 80 or more: kSetupNotProfiled
    // (612) / kSetupBadArgument (621).
    virtual int DumpTone(const char* path, std::int32_t frame);

    std::int32_t AnalyzeSize() const { return m_analyze_size; }
    RevToneResultStore& Store() { return m_store; }
    RevExpCondData* ExpCond(int frame) { return m_rmem_dat[frame].get(); }
    std::uint8_t* FeatureVector(int frame) {
        return m_featureVector[frame] ? m_featureVector[frame]->data() : nullptr;
    }

  protected:
    std::int32_t m_analyze_size = 0;
    std::unique_ptr<std::uint8_t> m_analysis[kMaxFilmFrames];
    std::unique_ptr<RevExpCondData> m_rmem_dat[kMaxFilmFrames];
    std::unique_ptr<std::array<std::uint8_t, kFeatureVectorBytes>> m_featureVector[kMaxFilmFrames];
    RevToneResultStore m_store;
};

class CRevToneProfileOne : public CRevToneProfile {
  public:
    int CalToneProfile(std::int32_t frame, const NegaFrameImage* image,
                       const NegaFrameCondition* condition, const FilmStructRecord* structRecord,
                       const std::uint8_t* paramArea) override;
};

// The frame's own tone profile and feature block; no state.
class RevFrameCombiner {
  public:
    virtual ~RevFrameCombiner() = default;
    virtual void SetRange(std::int32_t frame, std::int32_t last, std::int32_t* start,
                          std::int32_t* end);
    // Copies the listed profile and feature block at the list's position; the exposure output
    // is left as it is. 0.
    virtual int Execute(FilmToneProfile* const* profiles, RevFeatureBlock* const* features,
                        const FrameSet& list, const std::uint8_t* paramArea, FilmToneProfile* out,
                        RevFeatureBlock* outFeatures, RevExpCondData* outExpCond);
};

}  // namespace qoro
