// The reversal-film set-up controller ("Scnrrv"): keeps up to 80 frames of a slide roll and
// profiles every frame from its own analysis alone (the reversal tone object analyses a frame
// when its profile is requested), with the frame's local corrections (DCMY, CONTRAST_KEY, the
// RTN_UNDER_OVER curves and RANGE_ADJ coefficients, LUMIVEX from the reversal reference
// parameters) and the eleven parameters of the set-up profile (no GRAY_BALANCE, LENS or FACE).
// The exposure-condition block of a frame is 96 bytes (its DENSITY coefficients).
//
// Raised (CQoroException with the "CReversalSetup::<slot> ..." texts): kSetupBadArgument (621) a
// frame of 80 or more, a frame not below a non-zero roll size (every slot but SetImage and
// SetImageEx), a null argument, an image side outside 10..1,000, a resolution of 0, a roll size
// outside 0..80, a caller's exposure buffer below 96 bytes; kSetupNotProfiled (612) a slot that
// needs the frame's profile or work area before it exists; kSetupRoutineFailed (622) the tone
// object, the combiner or the local corrections failed; kSetupNoRollSize (603) /
// kSetupFrameNeverSet (630) from the tone object; 40 the pixel copy; 1, 4, 11, 13, 21, 23, 41 the
// data and dump files. GetExpCondProfile returns a driver's or routine's code + kFilmDriverBias
// (690) instead of raising it. A failed slot leaves the state it reached. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Film/nega_setup.h"
#include "Film/rev_records.h"
#include "Film/rev_tone_profile.h"
#include "qorosetup/qoro_setup_services.h"

namespace qoro {

class CReversalSetup : public CSetupController {
  public:
    // The mode is accepted and has no effect.
    CReversalSetup(const char* classFolder, const char* commonFolder, std::int32_t mode);
    ~CReversalSetup() override;

    int SetImage(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int SetFrameCount(std::int32_t count) override;
    int GetProfile(std::int32_t frame, CQoroProfile* profile) override;
    int ChangeImage(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile) override;
    int ReGetProfile(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                     CQoroProfile* profile) override;
    int GetFeatureData(std::int32_t frame, CSetupStruct* structure) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    // kind 0 the analysis dump, 1 the tone dump (path, frame); 2 DumpSetup (path, frame); 3 the
    // feature file (path, 81 bytes); 4 / 5 write / read the exposure block (path, 96 bytes);
    // any other kind nothing. Returns 0.
    int Dump(std::int32_t kind, ...) override;
    int SetImageEx(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                   CSetupImagePrm* image, void* searchData) override;
    int GetExpCondProfile(std::int32_t frame, CSetupCondition* condition, const void* readData,
                          CQoroProfile* profile, void* writtenData) override;
    int CancelExpCond(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                      void* expCondData) override;
    int GetProfileEx(std::int32_t frame, CQoroProfile* profile, void* expCondData) override;
    int ReGetProfileEx(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                       CQoroProfile* profile, void* searchData, void* expCondData) override;
    int ChangeImageEx(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                      void* expCondData) override;
    // The combined profile's FILM_END tables, GRAY_BALANCE / DENSITY and CONTRAST coefficients.
    int DumpSetup(const char* path, std::int32_t frame) override;

    enum ChangeKind : int {
        kChangeNone = 0,
        kChangeDcmy = 1,
        kChangeContrastKey = 2,
        kChangeLumivex = 4,
    };
    struct FrameInputs {
        DcmyInput dcmy;
        std::int16_t contrastKey;
        LumivexInput lumivex;
    };
    ChangeKind CompareCondition(int frame, const CSetupCondition& condition,
                                FrameInputs* inputs) const;

    CRevToneProfile* Tone() { return m_tone.get(); }
    const RtnRecord& Rtn(int frame) const { return m_rtnRecord[frame]; }
    const RevExpCondData& ExpCond(int frame) const { return m_expCond[frame]; }
    const RevFeatureBlock* AveFeature(int frame) const { return m_aveFeature[frame].get(); }
    const std::uint8_t* ParamArea() const { return m_paramArea.data(); }

  private:
    struct LocalRecords {
        ChangeKind kind = kChangeNone;
        ChannelCoefSet dcmy{};
        ChannelCoefSet contrastKey{};
        RtnRecord rtn{};
        LumivexRecordA lumivexA{};
        LumivexRecordB lumivexB{};
    };
    struct ProfileSources {
        const FrameToneBlock& tone;
        const FilmToneProfile& ave;
        const ChannelCoefSet& dcmy;
        const ChannelCoefSet& contrastKey;
        const RtnRecord& rtn;
        const LumivexRecordA& lumivexA;
        const LumivexRecordB& lumivexB;
    };
    void CheckFrame(const char* slot, std::uint32_t frame) const;
    void CheckRollFrame(const char* slot, std::uint32_t frame) const;
    void StoreFrame(const char* slot, int frame, const void* pixels, CSetupImagePrm* image);
    void Analyse(const char* slot, int frame);
    void ReplaceFrame(int frame, const void* pixels, CSetupImagePrm* image);
    void CopySearchData(int frame, const void* searchData);
    int GetProfileForm(std::int32_t frame, CQoroProfile* profile, const CallerBuffer* expCond);
    int ChangeImageForm(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                        const CallerBuffer* expCond, bool exForm);
    int GetLocalProfile(int frame);
    int GetUnitProfile(int frame, FrameInputs& inputs, LocalRecords* local);
    void RefreshCondition(int frame, const CSetupCondition& condition);
    void PrepareExpCondWork(int frame);
    ProfileSources FrameSources(int frame);
    void WriteProfile(const ProfileSources& sources, CQoroProfile* profile, bool update);

    std::int32_t m_max_size = 0;
    std::vector<std::uint8_t> m_paramArea;  // ReversalRefParam, LensRefParam back to back
    std::unique_ptr<CRevToneProfile> m_tone;

    std::unique_ptr<FilmToneProfile> m_aveProfile[kMaxFilmFrames];
    std::unique_ptr<RtnRecord[]> m_rtnRecord;
    ChannelCoefSet m_dcmy[kMaxFilmFrames] = {};
    ChannelCoefSet m_contrastKey[kMaxFilmFrames] = {};
    LumivexRecordA m_lumivexA[kMaxFilmFrames] = {};
    LumivexRecordB m_lumivexB[kMaxFilmFrames] = {};
    std::unique_ptr<RevExpCondWork> m_rmemProfile[kMaxFilmFrames];
    std::vector<std::int16_t> m_rmemLens[kMaxFilmFrames];
    std::unique_ptr<RevFeatureBlock> m_aveFeature[kMaxFilmFrames];
    RevExpCondData m_expCond[kMaxFilmFrames] = {};
    std::shared_ptr<std::vector<std::uint16_t>> m_pixels[kMaxFilmFrames];
    NegaFrameImage m_frameImage[kMaxFilmFrames] = {};
    std::unique_ptr<FilmStructRecord> m_structRecord[kMaxFilmFrames];
    std::int32_t m_scanInfo[kMaxFilmFrames][3] = {};
    NegaFrameCondition m_condition[kMaxFilmFrames] = {};
    DcmyInput m_dcmyInput[kMaxFilmFrames] = {};
    std::int16_t m_contrastKeyInput[kMaxFilmFrames] = {};
    LumivexInput m_lumivexInput[kMaxFilmFrames] = {};
    std::unique_ptr<RevExpCondData> m_savedExpCond[kMaxFilmFrames];
    std::unique_ptr<RevFeatureBlock> m_savedFeature[kMaxFilmFrames];
};

}  // namespace qoro
