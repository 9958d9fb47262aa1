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
// Errors (CQoroException, sub-code 0 unless stated): 633 a frame above 4,095 (every slot that
// takes a frame); 604 a frame without record (GetProfile, ChangeImage, GetFeatureData,
// DumpSetup); 631 a null profile, condition or structure; 621 a profile that is not empty; 632
// an image of width or height 0; 643 no usable model-dependent profile; 622 (sub-code: the
// routine's code) the DCMY correction failed; 606 / 607 a state buffer below 2,768 bytes; 644
// export of a frame without record; 645 / 646 an imported state of another class / version. The
// profile's errors pass through (725 GetProfile of an imported frame, whose model path is
// empty; 713 when the model profile holds no "MODEL_DEPEND").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Controller/setup_frames.h"
#include "Dsc/model_selector.h"
#include "Numeric/dsc_records.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/setup_drivers.h"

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

// Zeroes info, then takes each value of the attribute only when its tag is present with exactly
// its type (texts cut to 255 characters; 40962/40963 SHORT widened or LONG). Tags 271 and 272
// come from the primary directory, the others from the Exif directory.
void ReadDscExifInfo(const CQoroExifTag& exif, DscExifInfo* info);

// Converts the 12-bit image through the single 12-bit 1D table of the profile file; false for
// an empty path, a file that cannot be loaded, a profile that is not exactly one such table, or
// a failed conversion. Never raises.
bool ApplyModelProfile(const std::string& path, uint32_t width, uint32_t height, const void* source,
                       void* destination);

class CDscSetup : public CFrameSetupController {
  public:
    CDscSetup(const char* classFolder, int32_t mode);
    ~CDscSetup() override;

    int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    int GetFeatureData(int32_t frame, CSetupStruct* structure) override;
    // Both the 12-bit text "HubClass,8,ExBT709D,HubImageDepth,2,12".
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    uint32_t GetStateSize() override;
    void ExportState(int32_t frame, void* buffer, uint32_t size) override;
    void ImportState(int32_t frame, const void* data, uint32_t size) override;
    int DumpSetup(const char* path, int32_t frame) override;

    const DscFrameRecord* Frame(int32_t frame) const;

  private:
    DscFrameRecord& RecordFor(int32_t frame);
    DscFrameRecord& ExistingRecord(int32_t frame) const;
    void ScaleCurves(DscFrameRecord& record, const CSetupCondition& condition) const;
    void MakeToneTables(DscFrameRecord& record, const ChannelCoefSet& adjustments,
                        const CSetupCondition& condition) const;
    void WriteHybridLumivexParam(const ToneTableSet& set, const char* name, bool add,
                                 CQoroProfile* profile) const;

    DscExposureParams m_exposure{};
    std::unique_ptr<uint8_t[]> m_awb;
    LightSourceModel m_lightModels[2]{};
    int16_t m_lutw[4096]{};
    std::array<std::unique_ptr<DscFrameRecord>, kSetupFrameSlots> m_frames;
    std::unique_ptr<CDscModelSelector> m_modelSelector;
};

}  // namespace qoro
