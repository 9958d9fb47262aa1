// The set-up controller of the device class "Dsc": images from digital cameras.
//
// Construction reads the class folder's data: "Awb.dat" (117,010 bytes), "Dkeyshift.dat" (6),
// "DscAeClst.dat" (36,776) and "lutw12.dat" (8,192) whole, then the tungsten and sunlight
// light-source models ("tung-bst.txt", "tung-cnf.txt", "suns-bst.txt", "suns-cnf.txt"), then the
// model selector over the folder. A data file raises as ReadParamFile does; a model file that
// its reader refuses, or a model that the confidences cannot evaluate, raises 11 with the
// reader's code as sub-code, the file's path as message and "Unknown module name." as module.
//
// Per frame (0 to 4,095; the engine uses 0) the controller keeps a DscFrameRecord: SetImage
// passes the 12-bit image through the camera's model-dependent 1D table, runs the scene
// analysis and the tone tables (SetupDrivers()) and keeps the results; GetProfile writes them as
// the seven set-up parameters MODEL_DEPEND, GRAY_BALANCE, DENSITY, DCMY, CONTRAST,
// HYBRID_LUMIVEX, HYBRID_LUMIVEX2; ChangeImage re-derives them from the user's corrections;
// GetFeatureData copies them into the set-up structure; ExportState / ImportState carry the part
// a later manual set-up needs (DscStateBlob).
//
// Errors (CQoroException, sub-code 0 unless stated): kSetupFrameRange (633) a frame above 4,095
// (every slot that takes a frame); kSetupNoRecord (604) a frame without record (GetProfile,
// ChangeImage, GetFeatureData, DumpSetup); kSetupNullObject (631) a null profile, condition or
// structure; kSetupBadArgument (621) a profile that is not empty; kSetupBadImageSize (632) an image
// of width or height 0; kSetupNoModelProfile (643) no usable model-dependent profile;
// kSetupRoutineFailed (622) (sub-code: the routine's code) the DCMY correction failed;
// kSetupBufferSmall (606) / kSetupShortImport (607) a state buffer below 2,768 bytes;
// kSetupStateNoRecord (644) export of a frame without record; kSetupStateWrongClass (645) /
// kSetupStateWrongVersion (646) an imported state of another class / version. The profile's errors
// pass through (725 GetProfile of an imported frame, whose model path is empty; 713 when the model
// profile holds no "MODEL_DEPEND").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Controller/setup_frames.h"
#include "Dsc/model_selector.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_engine_build.h"
#include "setuprecords/dsc_records.h"

namespace qoro {

class CQoroImageTag;
class CQoroExifTag;

inline constexpr QoroImageType kDscImageType = 0x124;

struct DscFrameRecord {
    DscFrameRecord();
    virtual ~DscFrameRecord();

    DscExifInfo exif;
    DscSceneResult scene;
    DscToneStats toneStats;
    DscCurveRecord curves;        // as computed
    DscCurveRecord scaledCurves;  // after the caller's strengths
    DscToneArea tone;
    uint8_t autoFlag = 1;
    std::string modelProfilePath;
};

#if !QORO_TAGFORGE_BUILD
// The exported state of one frame.
struct DscStateBlob {
    char className[10];  // "Dsc", NUL-padded
    uint8_t version[4];  // uint32 1, not aligned
    uint8_t zero[2];
    uint8_t exif[908];    // DscExifInfo
    uint8_t scene[1604];  // DscSceneResult
    uint8_t curves[240];  // DscCurveRecord, unscaled
};
static_assert(sizeof(DscStateBlob) == 2768);
static_assert(offsetof(DscStateBlob, exif) == 16 && offsetof(DscStateBlob, scene) == 924 &&
              offsetof(DscStateBlob, curves) == 2528);

// Where GetFeatureData puts the frame's results in the set-up structure block.
namespace dsc_block {
inline constexpr std::size_t kScene = 0;
inline constexpr std::size_t kExif = 1604;
inline constexpr std::size_t kScaledCurves = 2752;
inline constexpr std::size_t kLumivex = 2992;
inline constexpr std::size_t kLumivex2 = 27728;
// c0 of the green channel of the scaled density set.
inline constexpr std::size_t kGreenDensityShift = kScaledCurves + 40 + 8;
}  // namespace dsc_block

#else
// Where GetFeatureData of the Tagforge build puts the frame's results in the set-up structure.
namespace dsc_block {
inline constexpr std::size_t kScene = 0;
inline constexpr std::size_t kExif = 1604;
inline constexpr std::size_t kCurves = 2512;
inline constexpr std::size_t kScaledCurves = 2752;
inline constexpr std::size_t kLumivex2Set = 2992;
inline constexpr std::size_t kLumivexLight2Set = 5112;
}  // namespace dsc_block

// One 10-bit tone set of the Tagforge build as the feature data holds it: switch, type, the
// three weights and the 1,024-entry table.
struct DscToneSetRecord {
    int32_t enabled;
    int32_t type;
    double weight[3];
    int16_t TBL[1024];
    uint8_t reserved[40];
};
static_assert(sizeof(DscToneSetRecord) == 2120);

#endif  // QORO_TAGFORGE_BUILD

// Zeroes info, then takes each value of the attribute only when its tag is present with exactly
// its type (texts cut to 255 characters; 40962/40963 SHORT widened or LONG). Tags 271 and 272
// come from the primary directory, the others from the Exif directory.
void ReadDscExifInfo(const CQoroExifTag& exif, DscExifInfo* info);

// Converts the 12-bit image through the single 12-bit 1D table of the profile file; false for
// an empty path, a file that cannot be loaded, a profile that is not exactly one such table, or
// a failed conversion. Never raises.
bool ApplyModelProfile(const std::string& path, uint32_t width, uint32_t height, const void* source,
                       void* destination);

// What both builds' camera controllers share: the frame records and the model selector, the
// scaling of a frame's curves by the condition's two rates, the tone tables of the numeric
// drivers, and the first steps of SetImage (the checks, the Exif values, the model-dependent
// profile and the 12-bit image through it).
class CDscFrameSetup : public CFrameSetupController {
  public:
    const DscFrameRecord* Frame(int32_t frame) const;

  protected:
    // kSetupFrameRange (633) for a frame above 4,095; ExistingRecord also kSetupNoRecord (604) for
    // a frame without record.
    DscFrameRecord& RecordFor(int32_t frame);
    DscFrameRecord& ExistingRecord(int32_t frame) const;
    void ScaleCurves(DscFrameRecord& record, const CSetupCondition& condition) const;
    void MakeToneTables(DscFrameRecord& record, const ChannelCoefSet& adjustments,
                        const CSetupCondition& condition) const;
    // The frame's record with its Exif values and model profile path, and the image through the
    // model profile: kSetupNullObject (631) a null condition or image, kSetupBadImageSize (632) a
    // zero size, kSetupNoModelProfile (643) no usable model profile.
    DscFrameRecord& PrepareFrame(int32_t frame, const void* pixels, CSetupCondition* condition,
                                 CSetupImagePrm* image, std::vector<uint16_t>* work,
                                 uint32_t* width, uint32_t* height);
    // The first steps of GetProfile: the frame's record (kSetupNoRecord, 604), a null profile
    // kSetupNullObject (631), one that is not empty kSetupBadArgument (621); the model-dependent
    // profile loaded into it, then "GRAY_BALANCE", "DENSITY", an identity "DCMY" (NOP) and
    // "CONTRAST" added.
    DscFrameRecord& StartProfile(int32_t frame, CQoroProfile* setupProfile) const;
    // The first steps of ChangeImage: the frame's curves scaled by the condition, the tone tables
    // made with the condition's "DCMY" (a refused adjustment kSetupRoutineFailed (622) with the
    // routine's code), and "GRAY_BALANCE", "DENSITY", "DCMY" and "CONTRAST" replaced.
    DscFrameRecord& ChangeCurves(int32_t frame, CSetupCondition* condition,
                                 CQoroProfile* setupProfile) const;

    std::array<std::unique_ptr<DscFrameRecord>, kSetupFrameSlots> m_frames;
    std::unique_ptr<CDscModelSelector> m_modelSelector;
};

// The identity of every channel of a coefficient set of the type.
void IdentityCoefSet(ChannelCoefSet& set, int32_t type);

// The tungsten and sunlight models of a camera class folder: "tung-bst.txt" with "tung-cnf.txt",
// then "suns-bst.txt" with "suns-cnf.txt", each checked against the scene features. A file that
// does not read raises 11 with the reader's code as sub-code and the path as message; both
// models are then freed. The caller frees them with FreeLightSourceModel.
void ReadLightSourceModels(const std::string& folder, LightSourceModel (&models)[2]);

// The camera controller. In the Tagforge build, construction reads, in this order, "Awb.dat"
// (53,048 bytes), "Ae.dat" (800), "Dkeyshift.dat" (6), "Face_tmplate.dat" (4,000),
// "Face_carea.dat" (8,192) and "Setup12_10.dat" (24,576: three int16 tables of 4,096 entries,
// the 12-bit to 10-bit conversion), clears its 16,384-byte work area and makes the model
// selector over the folder. The scene analysis runs with the key shifts of "Dkeyshift.dat" and
// with the engine's own camera data, which the station's setup installs in the engine's camera
// class folder (Lumaforge/Data/Setup/Dsc under the station root) and which the engine library's
// controller reads too: one copy for both set-up roads, so that data a site replaces there
// reaches every print. From that folder it reads "Awb.dat" (kDscAwbBytes, the white-balance
// model), "DscAeClst.dat" (the exposure clusters) and the two light-source models
// (ReadLightSourceModels), raising as the engine library's controller does for a file that is
// missing or does not read. A station without that folder's "Awb.dat" (one never set up) gets
// built-in neutral values instead: no exposure clusters, light-source models without terms and
// an all-zero white-balance model, which the estimator refuses, so nothing is balanced. This
// folder's "Awb.dat", "Ae.dat" and face files are kept, not interpreted.
//
// The Tagforge build's GetProfile writes ten parameters: "MODEL_DEPEND" (as loaded),
// "GRAY_BALANCE", "DENSITY", "DCMY" (identity, NOP), "CONTRAST" (all 0x124), "12TO10_1DTBL"
// (0x124 to 0x122), and the 10-bit tone parameters "LUMIVEX", "LUMIVEX2" (0x700) and
// "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2" (0xE00), each NOP unless its set is switched on. "LUMIVEX"
// comes from the hybrid tone source of the tone tables, "LUMIVEX2" from the second one (TBL entry
// i = 12-bit entry 4 i); both light sets are off. An auto flag of 0 sets NOP "MODEL_DEPEND",
// "GRAY_BALANCE", "DENSITY", "CONTRAST" and the four tone parameters. Its GetHubClass12 and
// GetHubClass10 give the 12-bit and 10-bit ExBT709D texts; its errors are the engine library's.
class CDscSetup : public CDscFrameSetup {
  public:
    CDscSetup(const char* classFolder, int32_t mode);
    ~CDscSetup() override;

    int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    int GetFeatureData(int32_t frame, CSetupStruct* structure) override;
    // In the engine library both the 12-bit text "HubClass,8,ExBT709D,HubImageDepth,2,12".
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
#if !QORO_TAGFORGE_BUILD
    uint32_t GetStateSize() override;
    void ExportState(int32_t frame, void* buffer, uint32_t size) override;
    void ImportState(int32_t frame, const void* data, uint32_t size) override;
    int DumpSetup(const char* path, int32_t frame) override;
#endif

  private:
    DscExposureParams m_exposure{};
    std::unique_ptr<uint8_t[]> m_awb;
    LightSourceModel m_lightModels[2]{};
#if !QORO_TAGFORGE_BUILD
    void WriteHybridLumivexParam(const ToneTableSet& set, const char* name, bool add,
                                 CQoroProfile* profile) const;

    int16_t m_lutw[4096]{};
#else
    void WriteToneParams(const DscFrameRecord& record, bool add, CQoroProfile* profile) const;

    void ReadEngineCameraData();

    // The white-balance model handed to the scene analysis (kDscAwbBytes).
    std::unique_ptr<uint8_t[]> m_balanceModel;
    // The light-source models were read from files (and are freed with them).
    bool m_lightModelsRead = false;
    std::unique_ptr<uint8_t[]> m_ae;
    std::unique_ptr<uint8_t[]> m_faceTemplate;
    std::unique_ptr<uint8_t[]> m_faceArea;
    int16_t m_twelveToTen[3][4096]{};
    std::unique_ptr<uint8_t[]> m_work;
    double m_curveX[2] = {-10000.0, 10000.0};
    double m_curveY[2] = {0.0, 0.0};
#endif
};

}  // namespace qoro
