// The set-up condition and the image parameters: two value objects, each one owned heap block,
// that carry the caller's wishes and the image's description into the set-up controllers and the
// structure builders. Fields without a setter keep their initial values; only the film
// controllers and the film builder read them. Nothing here fails.
#pragma once

#include <cstdint>
#include <memory>

#include "qorosetup/qoro_setup_services.h"

namespace qoro {

// The condition's block, fields in their order, with their initial values.
struct SetupConditionBlock {
    int16_t adjustValues[9] = {};  // three R, G, B triples of colour and density corrections
    int16_t contrast = 0;
    uint8_t gradeSwitch = 1;
    int16_t gradeValues[2] = {};
    uint8_t faceSwitch = 1;
    uint8_t modeSwitch = 1;
    int16_t mode = 0;  // the image mode, 0..2
    int16_t modeValues[2] = {};
    int16_t modeExtras[2] = {};
    int16_t sharpnessMode = 0;   // 0 two-mask (small prints), 1 one-mask, other none
    int16_t sharpnessLevel = 0;  // offset of the unsharp-mask gain in hundredths
    int16_t outputValues[3] = {};
    int32_t filmOutputValue = 0;  // 86,000 in the film presets
    uint8_t outputByte = 0;
    int16_t filmKey = 0;
    int16_t filmAdjustValues[9] = {};
    uint8_t option1Switch = 1;
    int16_t option1Value = 0;
    uint8_t option2Switch = 1;
    int16_t option2Value = 0;
    uint8_t autoFlag = 1;           // 0: the automatic parameters are marked NOP
    int16_t grayBalanceRate = 100;  // percent of the automatic gray balance kept
    int16_t densityRate = 100;      // percent of the automatic density kept
    uint8_t skinSmoothing = 0;      // output flag 1
    uint8_t noiseReduction = 0;     // output flag 2
};

class CSetupConditionImp : public CSetupCondition {
  public:
    CSetupConditionImp();
    ~CSetupConditionImp() override;

    void SetAutoFlag(int32_t flag) override;
    void SetAutoRate1(int16_t rate) override;
    void SetAutoRate2(int16_t rate) override;
    void SetAdjustValues(const int16_t values[9]) override;
    void SetAdjustExtra(int16_t value) override;
    void SetModeValues(int16_t modeSwitch, int16_t mode, int16_t value1, int16_t value2) override;
    void SetOutput(const SetupOutputParam& output) override;
    void SetOutputFlag1(int32_t flag) override;
    void SetOutputFlag2(int32_t flag) override;

    void GetAdjustValues(int16_t values[9]) const override;
    void GetAdjustExtra(int16_t* value) const override;
    void GetGradeValues(uint8_t* gradeSwitch, int16_t* value1, int16_t* value2) const override;
    void GetFaceSwitch(uint8_t* faceSwitch) const override;
    void GetModeValues(uint8_t* modeSwitch, int16_t* mode, int16_t* value1,
                       int16_t* value2) const override;
    void GetModeExtra(int16_t* value1, int16_t* value2) const override;
    void GetOutputParam(int16_t* sharpnessMode, int16_t* sharpnessLevel, int16_t* value1,
                        int16_t* value2, int16_t* value3, int32_t* filmValue,
                        uint8_t* outputByte) const override;
    void GetFilmKey(int16_t* filmKey) const override;
    void GetFilmAdjustValues(int16_t values[9]) const override;
    void GetOption1(uint8_t* optionSwitch, int16_t* value) const override;
    void GetOption2(uint8_t* optionSwitch, int16_t* value) const override;
    void GetAutoFlag(uint8_t* flag) const override;
    void GetAutoRate1(int16_t* rate) const override;
    void GetAutoRate2(int16_t* rate) const override;
    void GetOutputFlag1(uint8_t* flag) const override;
    void GetOutputFlag2(uint8_t* flag) const override;

  private:
    std::unique_ptr<SetupConditionBlock> m_block;
};

// The image parameters' block, fields in their order, with their initial values.
struct SetupImageBlock {
    static constexpr int kFilmRecordBytes = 164;

    int32_t scanValues[3] = {};
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t cropRect[4] = {};  // an invalid rectangle means the whole image
    int16_t frameCode = -1;
    uint8_t filmRecord[kFilmRecordBytes] = {};
    uint8_t scanByte1 = 0;
    uint8_t scanByte2 = 0;
    int32_t scanValue1 = 0;
    int32_t resolution = 0;  // pixels per metre of the scan
    int32_t scanValue2 = 0;
    int16_t frameLink = 0;
    int16_t rollMode = 0;
    std::unique_ptr<CQoroImageTag> exif;  // the block's own copy
};

class CSetupImagePrmImp : public CSetupImagePrm {
  public:
    CSetupImagePrmImp();
    ~CSetupImagePrmImp() override;

    void SetImageSize(int32_t width, int32_t height) override;
    void SetExifInfo(const CQoroImageTag* exif) override;

    void GetScanInfo(int32_t values[3]) const override;
    void GetImageSize(uint32_t* width, uint32_t* height) const override;
    void GetCropRect(int32_t rect[4]) const override;
    void GetFrameCode(int16_t* code) const override;
    void GetFilmRecord(void* record) const override;
    void GetScanByte1(uint8_t* value) const override;
    void GetScanByte2(uint8_t* value) const override;
    void GetScanValue1(int32_t* value) const override;
    void GetResolution(int32_t* value) const override;
    void GetScanValue2(int32_t* value) const override;
    void GetFrameLink(int16_t* value) const override;
    void GetRollMode(int16_t* value) const override;
    const CQoroImageTag* GetExifInfo() const override;

  private:
    std::unique_ptr<SetupImageBlock> m_block;
};

}  // namespace qoro
