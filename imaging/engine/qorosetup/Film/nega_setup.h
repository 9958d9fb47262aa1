// The negative-film set-up controller ("Scnrng" and "Scnrbw"): keeps up to 80 frames of a roll,
// has the film tone-profile object analyse each frame when it is set, and computes a frame's
// set-up profile on request from the analyses of that frame and of its neighbouring or linked
// frames, with the frame's local corrections (DCMY, CONTRAST_KEY, FACE, LUMIVEX) and the
// thirteen parameters of the set-up profile.
//
// Raised (CQoroException with the "CNegaSetup::<slot> ..." texts): kSetupBadArgument (621) a frame
// of 80 or more, a frame not below a non-zero roll size, a null argument, an image side
// outside 10..1,000, a resolution of 0, a roll size outside 0..80, initial values out of range;
// kSetupNotProfiled (612) a slot that needs the frame's combined profile before it exists;
// kSetupRoutineFailed (622) the tone object, the combiner or the local corrections failed; 40 the
// pixel copy; 1, 4, 11, 13, 41 the data files. A failed slot leaves the state it reached. One
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Controller/setup_face.h"
#include "Controller/setup_lumivex.h"
#include "Film/film_tone_profile.h"
#include "Film/nega_records.h"
#include "qorosetup/qoro_setup_services.h"

namespace qoro {

inline constexpr std::size_t kLensRefParamBytes = 2976;
inline constexpr std::size_t kNegaAeParamBytes = 34872;
inline constexpr std::uint32_t kNegaFeatureImageBytes = 229976;

// "NegaAwbParam.dat" with its four tables. Parse returns false for a file whose counts are
// negative, whose sizes overflow or whose tables the file does not cover.
class NegaAwbParam {
  public:
    bool Parse(std::span<const std::uint8_t> file);
    const NegaAwbTables& Tables() const { return m_tables; }

  private:
    std::vector<std::uint8_t> m_table[4];
    NegaAwbTables m_tables{};
};

// The frame inputs of the local corrections as last applied.
struct DcmyInput {
    std::int16_t adjust[6];
    std::int16_t zero[3];
};

// The grouping of a frame within the roll.
struct FrameGroup {
    std::int16_t rollMode;
    std::int16_t frameLink;
    std::int16_t groupKind;  // 0 alone, 1 the whole roll, 2 a linked group, -1 not decided
    std::int16_t groupStart;
    std::int16_t groupEnd;
};
enum FrameGroupKind : std::int16_t {
    kFrameAlone = 0,
    kFrameRoll = 1,
    kFrameLinked = 2,
};

struct NegaInitPrm {
    std::uint16_t rangeNumTone;
    std::uint16_t rangeNumResembleParts;
    std::uint16_t rangeNumResembleAll;
};

class CNegaSetup : public CSetupController {
  public:
    CNegaSetup(const char* classFolder, const char* commonFolder, std::int32_t mode,
               const char* className);
    ~CNegaSetup() override;

    int SetImage(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int SetFrameCount(std::int32_t count) override;
    int GetProfile(std::int32_t frame, CQoroProfile* profile) override;
    int ChangeImage(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile) override;
    int ReGetProfile(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                     CQoroProfile* profile) override;
    int GetFeatureData(std::int32_t frame, CSetupStruct* structure) override;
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
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    // kind 0 the tone object's analysis dump, 1 its tone dump (path, frame); 2 DumpSetup (path,
    // frame); 3 the feature file (path, 81 bytes); 4 / 5 write / read the exposure block (path,
    // 2,176 bytes); any other kind nothing. Returns 0.
    int Dump(std::int32_t kind, ...) override;
    // The combined profile's FILM_END tables, GRAY_BALANCE / DENSITY and CONTRAST coefficients;
    // kSetupBadArgument (621) a frame of 80 or more, kSetupNotProfiled (612) a frame without a
    // combined profile.
    int DumpSetup(const char* path, std::int32_t frame) override;

    // The grouping of frame s's run: its last frame and whether it stands alone.
    struct GroupEnd {
        int end;
        bool single;
    };
    GroupEnd FindGroupEnd(int s) const;
    void GroupFrames();
    const FrameGroup& Group(int frame) const { return m_group[frame]; }
    const NegaFrameCondition& Condition(int frame) const { return m_condition[frame]; }
    const NegaFrameImage& FrameImage(int frame) const { return m_frameImage[frame]; }
    const NegaInitPrm& InitPrm() const { return m_initPrm; }
    CToneProfile* Tone() { return m_tone.get(); }

    // What ChangeImage found changed, the first difference deciding.
    enum ChangeKind : int {
        kChangeNone = 0,
        kChangeDcmy = 1,
        kChangeContrastKey = 2,
        kChangeFace = 3,
        kChangeLumivex = 4,
    };
    struct FrameInputs {
        DcmyInput dcmy;
        std::int16_t contrastKey;
        FaceInput face;
        LumivexInput lumivex;
    };
    ChangeKind CompareCondition(int frame, const CSetupCondition& condition,
                                FrameInputs* inputs) const;

  private:
    // The records ChangeImage computes before it writes them.
    struct LocalRecords {
        ChangeKind kind = kChangeNone;
        ChannelCoefSet dcmy{};
        ChannelCoefSet contrastKey{};
        FaceRecord face{};
        std::vector<std::uint8_t> mask;
        LumivexRecordA lumivexA{};
        LumivexRecordB lumivexB{};
    };
    int GetUnitProfile(int frame, FrameInputs& inputs, LocalRecords* local);
    int BuildWorkImageWith(int frame, const ChannelCoefSet& dcmy,
                           const ChannelCoefSet& contrastKey);
    void CheckFrame(const char* slot, std::uint32_t frame) const;
    void CheckRollFrame(const char* slot, std::uint32_t frame) const;
    void StoreFrame(const char* slot, int frame, const void* pixels, CSetupImagePrm* image);
    void Analyse(const char* slot, int frame);
    std::unique_ptr<FrameCombiner> ChooseCombiner(int frame, int* start, int* end);
    void Combine(int frame, FrameCombiner& combiner, int start, int end, bool compact);
    int GetLocalProfile(int frame);
    int BuildWorkImage(int frame);
    // The thirteen parameters from the given records.
    struct ProfileSources {
        const FrameToneBlock& tone;
        const FilmToneProfile& ave;
        const ChannelCoefSet& dcmy;
        const ChannelCoefSet& contrastKey;
        const FaceRecord& face;
        const LumivexRecordA& lumivexA;
        const LumivexRecordB& lumivexB;
        std::int32_t dpm;
    };
    ProfileSources FrameSources(int frame);
    void WriteProfile(const ProfileSources& sources, CQoroProfile* profile, bool update);
    int GetProfileForm(std::int32_t frame, CQoroProfile* profile, const CallerBuffer* expCond);
    int ChangeImageForm(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                        const CallerBuffer* expCond, bool exForm);
    void CopySearchData(int frame, const CallerBuffer& searchData);
    // ReGetProfile's new image of a profiled frame, analysed afresh.
    void ReplaceFrame(int frame, const void* pixels, CSetupImagePrm* image);
    void PrepareExpCondWork(int frame, CQoroProfile* profile);
    FilmToneInputs ToneInputs(int frame);

    std::int32_t m_max_size = 0;
    std::int32_t m_mode;
    std::string m_className;
    std::vector<std::uint8_t> m_paramArea;  // NegaRefParam, LensRefParam, AeParam back to back
    NegaAwbParam m_awb;
    NegaInitPrm m_initPrm{};
    std::unique_ptr<CToneProfile> m_tone;

    std::unique_ptr<FilmToneProfile> m_aveProfile[kMaxFilmFrames];
    ChannelCoefSet m_dcmy[kMaxFilmFrames] = {};
    ChannelCoefSet m_contrastKey[kMaxFilmFrames] = {};
    FaceRecord m_face[kMaxFilmFrames] = {};
    std::vector<std::uint8_t> m_faceMask[kMaxFilmFrames];
    LumivexRecordA m_lumivexA[kMaxFilmFrames] = {};
    LumivexRecordB m_lumivexB[kMaxFilmFrames] = {};
    std::unique_ptr<FilmToneResult> m_aveFeature[kMaxFilmFrames];
    ExpCondData m_expCond[kMaxFilmFrames] = {};
    std::shared_ptr<std::vector<std::uint16_t>> m_pixels[kMaxFilmFrames];
    NegaFrameImage m_frameImage[kMaxFilmFrames] = {};
    NegaWorkImage m_workImage[kMaxFilmFrames] = {};
    std::vector<std::uint16_t> m_workPixels[kMaxFilmFrames];
    std::unique_ptr<FilmStructRecord> m_structRecord[kMaxFilmFrames];
    std::int32_t m_scanInfo[kMaxFilmFrames][3] = {};
    NegaFrameCondition m_condition[kMaxFilmFrames] = {};
    DcmyInput m_dcmyInput[kMaxFilmFrames] = {};
    std::int16_t m_contrastKeyInput[kMaxFilmFrames] = {};
    FaceInput m_faceInput[kMaxFilmFrames] = {};
    LumivexInput m_lumivexInput[kMaxFilmFrames] = {};
    FrameGroup m_group[kMaxFilmFrames];
    std::unique_ptr<FilmToneProfile> m_listProfile[kMaxFilmFrames];
    std::unique_ptr<FilmToneResult> m_listFeature[kMaxFilmFrames];
    std::unique_ptr<ExpCondWork> m_rmemProfile[kMaxFilmFrames];
    std::vector<std::int16_t> m_rmemLens[kMaxFilmFrames];
    std::vector<std::uint8_t> m_rmemMask[kMaxFilmFrames];
    std::unique_ptr<ExpCondData> m_savedExpCond[kMaxFilmFrames];
};

// Fills the frame's condition and the four input records from the condition and, when given,
// the image parameters (else the condition's scan values are kept). "Scnrbw" takes no film
// adjustment values.
void BuildFrameCondition(const CSetupCondition& condition, const CSetupImagePrm* image,
                         const std::string& className, NegaFrameCondition* frame, DcmyInput* dcmy,
                         std::int16_t* contrastKey, FaceInput* face, LumivexInput* lumivex);
// Checks the image size (10..1,000 a side) and the resolution (not 0) with "<owner>::<slot> ..."
// texts (kSetupBadArgument, 621), keeps the crop rectangle when it lies inside the image (else the
// whole image), and copies the pixels into the frame's buffer (resized in place while nobody else
// holds it; 40 when it cannot be allocated).
void StoreFilmFrame(const char* owner, const char* slot, const void* pixels,
                    const CSetupImagePrm& image,
                    std::shared_ptr<std::vector<std::uint16_t>>& buffer, NegaFrameImage* out);
// The frame code at byte 0 and the film record at 24,580; the scan values from the image.
void FillFilmStructRecord(const CSetupImagePrm& image, std::int32_t scan[3],
                          FilmStructRecord* record);

}  // namespace qoro
