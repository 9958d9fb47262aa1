/*
 * Stores set-up conditions and image parameters in two classes, each of which keeps its state in
 * one heap block that it owns. Setters narrow or clamp their arguments on the way in, and getters
 * copy the stored values out through pointers, so a caller reads back the stored form, not the
 * number it passed. Results are written without a null check, so every pointer must be valid. Exif
 * data is the exception to copying out: it is cloned when set and lent out as a pointer into the
 * block.
 */
#include "Controller/setup_condition.h"

#include <algorithm>
#include <cstring>

namespace qoro {

namespace {

// The low 16 bits, as the 16-bit fields keep them.
int16_t Low16(int32_t value) {
    // The value wraps instead of saturating: 70000 becomes 4464 and 40000 becomes -25536. Going
    // through unsigned types keeps the masking well defined for negative input.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

uint8_t LowByte(int32_t value) {
    // 257 becomes 1, -1 becomes 255 and 256 becomes 0, so a flag counts as set only if its low
    // byte is not zero.
    return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
}

int16_t ClampRate(int16_t rate) {
    // The template argument is needed because std::clamp wants one type and the literals are int.
    // 150 gives 100 and -5 gives 0.
    return std::clamp<int16_t>(rate, 0, 100);
}

}  // namespace

CSetupConditionImp::CSetupConditionImp() : m_block(std::make_unique<SetupConditionBlock>()) {}
// Deleting the block through the unique_ptr needs its complete type, which is known here.
CSetupConditionImp::~CSetupConditionImp() = default;

void CSetupConditionImp::SetAutoFlag(int32_t flag) {
    m_block->autoFlag = LowByte(flag);
}
void CSetupConditionImp::SetAutoRate1(int16_t rate) {
    m_block->grayBalanceRate = ClampRate(rate);
}
void CSetupConditionImp::SetAutoRate2(int16_t rate) {
    m_block->densityRate = ClampRate(rate);
}
void CSetupConditionImp::SetAdjustValues(const int16_t values[9]) {
    // The array parameter is really a pointer, so the compiler does not check the length; the
    // caller must supply nine values.
    std::copy_n(values, 9, m_block->adjustValues);
}
void CSetupConditionImp::SetAdjustExtra(int16_t value) {
    // Stored as given, without the 0 to 100 limit of the two rates.
    m_block->contrast = value;
}
void CSetupConditionImp::SetModeValues(int16_t modeSwitch, int16_t mode, int16_t value1,
                                       int16_t value2) {
    // Only the switch is cut to a byte. Mode and values are stored even if the switch is 0.
    m_block->modeSwitch = LowByte(modeSwitch);
    m_block->mode = mode;
    m_block->modeValues[0] = value1;
    m_block->modeValues[1] = value2;
}
// The film value keeps its full 32 bits, while sharpness and the three output values are cut to 16
// and the last field to 8.
void CSetupConditionImp::SetOutput(const SetupOutputParam& output) {
    m_block->sharpnessMode = Low16(output.sharpnessMode);
    m_block->sharpnessLevel = Low16(output.sharpnessLevel);
    for (int i = 0; i < 3; ++i) m_block->outputValues[i] = Low16(output.outputValues[i]);
    m_block->filmOutputValue = output.filmOutputValue;
    m_block->outputByte = LowByte(output.outputByte);
}
void CSetupConditionImp::SetOutputFlag1(int32_t flag) {
    m_block->skinSmoothing = LowByte(flag);
}
void CSetupConditionImp::SetOutputFlag2(int32_t flag) {
    m_block->noiseReduction = LowByte(flag);
}

void CSetupConditionImp::GetAdjustValues(int16_t values[9]) const {
    std::copy_n(m_block->adjustValues, 9, values);
}
void CSetupConditionImp::GetAdjustExtra(int16_t* value) const {
    *value = m_block->contrast;
}
void CSetupConditionImp::GetGradeValues(uint8_t* gradeSwitch, int16_t* value1,
                                        int16_t* value2) const {
    *gradeSwitch = m_block->gradeSwitch;
    *value1 = m_block->gradeValues[0];
    *value2 = m_block->gradeValues[1];
}
void CSetupConditionImp::GetFaceSwitch(uint8_t* faceSwitch) const {
    *faceSwitch = m_block->faceSwitch;
}
// The switch comes back as the byte that was stored, so 256 passed to SetModeValues reads as 0.
void CSetupConditionImp::GetModeValues(uint8_t* modeSwitch, int16_t* mode, int16_t* value1,
                                       int16_t* value2) const {
    *modeSwitch = m_block->modeSwitch;
    *mode = m_block->mode;
    *value1 = m_block->modeValues[0];
    *value2 = m_block->modeValues[1];
}
void CSetupConditionImp::GetModeExtra(int16_t* value1, int16_t* value2) const {
    *value1 = m_block->modeExtras[0];
    *value2 = m_block->modeExtras[1];
}
void CSetupConditionImp::GetOutputParam(int16_t* sharpnessMode, int16_t* sharpnessLevel,
                                        int16_t* value1, int16_t* value2, int16_t* value3,
                                        int32_t* filmValue, uint8_t* outputByte) const {
    *sharpnessMode = m_block->sharpnessMode;
    *sharpnessLevel = m_block->sharpnessLevel;
    *value1 = m_block->outputValues[0];
    *value2 = m_block->outputValues[1];
    *value3 = m_block->outputValues[2];
    *filmValue = m_block->filmOutputValue;
    *outputByte = m_block->outputByte;
}
void CSetupConditionImp::GetFilmKey(int16_t* filmKey) const {
    *filmKey = m_block->filmKey;
}
void CSetupConditionImp::GetFilmAdjustValues(int16_t values[9]) const {
    std::copy_n(m_block->filmAdjustValues, 9, values);
}
// The value is copied whatever the switch says; the caller has to look at both.
void CSetupConditionImp::GetOption1(uint8_t* optionSwitch, int16_t* value) const {
    *optionSwitch = m_block->option1Switch;
    *value = m_block->option1Value;
}
void CSetupConditionImp::GetOption2(uint8_t* optionSwitch, int16_t* value) const {
    *optionSwitch = m_block->option2Switch;
    *value = m_block->option2Value;
}
void CSetupConditionImp::GetAutoFlag(uint8_t* flag) const {
    *flag = m_block->autoFlag;
}
void CSetupConditionImp::GetAutoRate1(int16_t* rate) const {
    *rate = m_block->grayBalanceRate;
}
void CSetupConditionImp::GetAutoRate2(int16_t* rate) const {
    *rate = m_block->densityRate;
}
void CSetupConditionImp::GetOutputFlag1(uint8_t* flag) const {
    *flag = m_block->skinSmoothing;
}
void CSetupConditionImp::GetOutputFlag2(uint8_t* flag) const {
    *flag = m_block->noiseReduction;
}

CSetupImagePrmImp::CSetupImagePrmImp() : m_block(std::make_unique<SetupImageBlock>()) {}
CSetupImagePrmImp::~CSetupImagePrmImp() = default;

void CSetupImagePrmImp::SetImageSize(int32_t width, int32_t height) {
    // Nothing checks the sign: -1 is stored as 4294967295 and comes back that way from
    // GetImageSize.
    m_block->width = static_cast<uint32_t>(width);
    m_block->height = static_cast<uint32_t>(height);
}

void CSetupImagePrmImp::SetExifInfo(const CQoroImageTag* exif) {
    // Null leaves an earlier tag in place, so this call cannot clear it.
    if (!exif) return;
    // The block owns the clone. Clone runs before the old tag is deleted, so passing the tag from
    // GetExifInfo works, but that pointer is invalid afterwards.
    m_block->exif.reset(exif->Clone());
}

void CSetupImagePrmImp::GetScanInfo(int32_t values[3]) const {
    std::copy_n(m_block->scanValues, 3, values);
}
void CSetupImagePrmImp::GetImageSize(uint32_t* width, uint32_t* height) const {
    *width = m_block->width;
    *height = m_block->height;
}
void CSetupImagePrmImp::GetCropRect(int32_t rect[4]) const {
    std::copy_n(m_block->cropRect, 4, rect);
}
void CSetupImagePrmImp::GetFrameCode(int16_t* code) const {
    *code = m_block->frameCode;
}
void CSetupImagePrmImp::GetFilmRecord(void* record) const {
    // The destination is untyped, so the caller must provide at least kFilmRecordBytes bytes.
    std::memcpy(record, m_block->filmRecord, SetupImageBlock::kFilmRecordBytes);
}
void CSetupImagePrmImp::GetScanByte1(uint8_t* value) const {
    *value = m_block->scanByte1;
}
void CSetupImagePrmImp::GetScanByte2(uint8_t* value) const {
    *value = m_block->scanByte2;
}
void CSetupImagePrmImp::GetScanValue1(int32_t* value) const {
    *value = m_block->scanValue1;
}
void CSetupImagePrmImp::GetResolution(int32_t* value) const {
    *value = m_block->resolution;
}
void CSetupImagePrmImp::GetScanValue2(int32_t* value) const {
    *value = m_block->scanValue2;
}
void CSetupImagePrmImp::GetFrameLink(int16_t* value) const {
    *value = m_block->frameLink;
}
void CSetupImagePrmImp::GetRollMode(int16_t* value) const {
    *value = m_block->rollMode;
}
const CQoroImageTag* CSetupImagePrmImp::GetExifInfo() const {
    // The block keeps ownership: the pointer is valid until the next SetExifInfo with a tag or the
    // end of this object, and the caller must not delete it.
    return m_block->exif.get();
}

}  // namespace qoro
