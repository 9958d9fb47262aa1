// What the engine library's set-up handles and rendering need of the set-up subsystem: the
// per-class factory and the objects it makes (set-up controller, device hub, image parameters,
// set-up condition, user correction values, structure builder).
//
// The exports make factories through one provider, QoroSetupServices(). The provider built into
// the library hands out the set-up factory below (CSetupFactory, made for the class named); tests
// install providers of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroProfile;
class CQoroDeviceHub;
class CQoroUserPrm;
class CSetupStruct;

// The condition's output parameters. The condition keeps the low 16 bits of each value but the
// film output value, which it keeps whole, and the low byte of the output byte.
struct SetupOutputParam {
    int32_t sharpnessMode = 0;   // 0 two-mask (small prints), 1 one-mask, other none
    int32_t sharpnessLevel = 0;  // offset of the unsharp-mask gain in hundredths
    int32_t outputValues[3] = {};
    int32_t filmOutputValue = 0;  // 86,000 in the film presets
    int32_t outputByte = 0;
};

// How a set-up is to be done: what the exports copy from the image and output parameter blocks.
// The setters store the low 16 bits of a 16-bit field and the low byte of a byte field; none
// fails. The concrete condition is CSetupConditionImp ("Controller/setup_condition.h").
class CSetupCondition {
  public:
    virtual ~CSetupCondition() = default;
    virtual void SetAutoFlag(int32_t flag) = 0;
    // Rates clamped to 0 to 100.
    virtual void SetAutoRate1(int16_t rate) = 0;
    virtual void SetAutoRate2(int16_t rate) = 0;
    virtual void SetAdjustValues(const int16_t values[9]) = 0;
    virtual void SetAdjustExtra(int16_t value) = 0;
    // Mode switch, image mode and the two mode values.
    virtual void SetModeValues(int16_t value1, int16_t value2, int16_t value3, int16_t value4) = 0;
    virtual void SetOutput(const SetupOutputParam& output) = 0;
    // SetOutput with the record's fields in their order: sharpness mode, sharpness level, three
    // output values, the film output value and the output byte.
    void SetOutputParam(int32_t sharpnessMode, int32_t sharpnessLevel, int32_t value1,
                        int32_t value2, int32_t value3, int32_t filmValue, int32_t outputByte) {
        SetOutput({sharpnessMode, sharpnessLevel, {value1, value2, value3}, filmValue, outputByte});
    }
    virtual void SetOutputFlag1(int32_t flag) = 0;
    virtual void SetOutputFlag2(int32_t flag) = 0;

    // Each writes the fields through its pointers (none may be null).
    virtual void GetAdjustValues(int16_t values[9]) const = 0;
    virtual void GetAdjustExtra(int16_t* value) const = 0;
    virtual void GetGradeValues(uint8_t* gradeSwitch, int16_t* value1, int16_t* value2) const = 0;
    virtual void GetFaceSwitch(uint8_t* faceSwitch) const = 0;
    virtual void GetModeValues(uint8_t* modeSwitch, int16_t* mode, int16_t* value1,
                               int16_t* value2) const = 0;
    virtual void GetModeExtra(int16_t* value1, int16_t* value2) const = 0;
    virtual void GetOutputParam(int16_t* sharpnessMode, int16_t* sharpnessLevel, int16_t* value1,
                                int16_t* value2, int16_t* value3, int32_t* filmValue,
                                uint8_t* outputByte) const = 0;
    virtual void GetFilmKey(int16_t* filmKey) const = 0;
    virtual void GetFilmAdjustValues(int16_t values[9]) const = 0;
    virtual void GetOption1(uint8_t* optionSwitch, int16_t* value) const = 0;
    virtual void GetOption2(uint8_t* optionSwitch, int16_t* value) const = 0;
    virtual void GetAutoFlag(uint8_t* flag) const = 0;
    virtual void GetAutoRate1(int16_t* rate) const = 0;
    virtual void GetAutoRate2(int16_t* rate) const = 0;
    virtual void GetOutputFlag1(uint8_t* flag) const = 0;
    virtual void GetOutputFlag2(uint8_t* flag) const = 0;
};

// The image a set-up analyses: its size, its EXIF attribute and the film-scan values. The
// concrete object is CSetupImagePrmImp ("Controller/setup_condition.h").
class CSetupImagePrm {
  public:
    virtual ~CSetupImagePrm() = default;
    // Stored as unsigned 32-bit values.
    virtual void SetImageSize(int32_t width, int32_t height) = 0;
    // Keeps a copy of the attribute made by its own Clone (a later call replaces and frees the
    // earlier copy); null changes nothing.
    virtual void SetExifInfo(const CQoroImageTag* exif) = 0;

    virtual void GetScanInfo(int32_t values[3]) const = 0;
    virtual void GetImageSize(uint32_t* width, uint32_t* height) const = 0;
    virtual void GetCropRect(int32_t rect[4]) const = 0;
    virtual void GetFrameCode(int16_t* code) const = 0;
    // 164 bytes.
    virtual void GetFilmRecord(void* record) const = 0;
    virtual void GetScanByte1(uint8_t* value) const = 0;
    virtual void GetScanByte2(uint8_t* value) const = 0;
    virtual void GetScanValue1(int32_t* value) const = 0;
    virtual void GetResolution(int32_t* value) const = 0;
    virtual void GetScanValue2(int32_t* value) const = 0;
    virtual void GetFrameLink(int16_t* value) const = 0;
    virtual void GetRollMode(int16_t* value) const = 0;
    // The kept copy (owned by the object) or null.
    virtual const CQoroImageTag* GetExifInfo() const = 0;
};

// A device class's set-up: analyses a frame and writes the set-up profile (kind 2) and the
// set-up structure (kind 4). The exports always use frame 0. Results are 0; failures are raised.
// The operations after GetHubClass12 serve the controllers' own multi-frame, exposure-condition
// and diagnostic paths; a controller that does not need one leaves it answering 0 (or doing
// nothing).
class CSetupController {
  public:
    virtual ~CSetupController() = default;
    // The pixels of the input image after the input profile: 12-bit RGB rows (three 16-bit
    // samples a pixel) of the size the image parameters hold.
    virtual int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                         CSetupImagePrm* image) = 0;
    virtual int SetFrameCount(int32_t /*count*/) { return 0; }
    virtual int GetProfile(int32_t frame, CQoroProfile* setupProfile) = 0;
    virtual int ChangeImage(int32_t frame, CSetupCondition* condition,
                            CQoroProfile* setupProfile) = 0;
    virtual int ReGetProfile(int32_t /*frame*/, const void* /*pixels*/, CSetupImagePrm* /*image*/,
                             CQoroProfile* /*setupProfile*/) {
        return 0;
    }
    virtual int Reserved(int32_t /*value1*/, int32_t /*value2*/, void* /*value3*/) { return 0; }
    virtual int GetFeatureData(int32_t frame, CSetupStruct* structure) = 0;
    // The hub class texts for 12-bit processing (the device database's input profile lookup) and
    // for 10-bit processing.
    virtual const char* GetHubClass12() = 0;
    virtual const char* GetHubClass10() { return nullptr; }
    // A diagnostic dump; what follows the kind depends on the kind.
    virtual int Dump(int32_t /*kind*/, ...) { return 0; }
    // Bytes of state kept in an exported set-up handle, and writing and restoring them.
    virtual uint32_t GetStateSize() { return 0; }
    virtual void ExportState(int32_t /*frame*/, void* /*buffer*/, uint32_t /*size*/) {}
    virtual void ImportState(int32_t /*frame*/, const void* /*data*/, uint32_t /*size*/) {}
    // The exposure-condition forms: with search data, exposure-condition data read and written.
    virtual int SetImageEx(int32_t /*frame*/, const void* /*pixels*/,
                           CSetupCondition* /*condition*/, CSetupImagePrm* /*image*/,
                           void* /*searchData*/) {
        return 0;
    }
    virtual int GetExpCondProfile(int32_t /*frame*/, CSetupCondition* /*condition*/,
                                  const void* /*readData*/, CQoroProfile* /*setupProfile*/,
                                  void* /*writtenData*/) {
        return 0;
    }
    virtual int CancelExpCond(int32_t /*frame*/, CSetupCondition* /*condition*/,
                              CQoroProfile* /*setupProfile*/, void* /*expCondData*/) {
        return 0;
    }
    virtual int GetProfileEx(int32_t /*frame*/, CQoroProfile* /*setupProfile*/,
                             void* /*expCondData*/) {
        return 0;
    }
    virtual int ReGetProfileEx(int32_t /*frame*/, const void* /*pixels*/, CSetupImagePrm* /*image*/,
                               CQoroProfile* /*setupProfile*/, void* /*searchData*/,
                               void* /*expCondData*/) {
        return 0;
    }
    virtual int ChangeImageEx(int32_t /*frame*/, CSetupCondition* /*condition*/,
                              CQoroProfile* /*setupProfile*/, void* /*expCondData*/) {
        return 0;
    }
    // The analysing controllers' own dump of one frame into a text file.
    virtual int DumpSetup(const char* /*path*/, int32_t /*frame*/) { return 0; }
};

// Turns the set-up structure into the structure profile (sharpness and tone parameters) of one
// rendering.
class CStructController {
  public:
    virtual ~CStructController() = default;
    virtual int GetProfile(int64_t magnification10000, int32_t inputResolution,
                           int32_t outputResolution, CSetupStruct* structure,
                           CSetupCondition* condition, CSetupImagePrm* image, int32_t inputWidth,
                           int32_t inputHeight, int32_t outputWidth, int32_t outputHeight,
                           CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                           CQoroProfile* setupProfile, CQoroProfile* structureProfile) = 0;
    virtual int GetOcdSharpnessParam(int32_t* /*value1*/, int32_t* /*value2*/, int32_t* /*value3*/,
                                     int32_t* /*value4*/) {
        return 0;
    }
    virtual int Dump(const char* /*path*/) { return 0; }
};

// Makes the set-up objects of one device class ("Dsc", "Scnrng", "Scnrbw", "Scnrrv", "Scnrref",
// "Srgb", "QA7LM", compared exactly); each belongs to the caller and nothing is kept of it. The
// folders handed to the objects are built under the data folder with "/" (Controller/
// setup_folders.h). Errors, all with sub-code 0: 610 a null data folder; 611 a null class (at
// construction) or a class not in the table (its name as the message, taken as plain text); 613
// mode 3 for a film class (sub-code: the mode). The operations are virtual so that a test's
// factory can journal them.
class CSetupFactory {
  public:
    explicit CSetupFactory(const char* deviceClass);
    virtual ~CSetupFactory();

    // Stores the mode first (the hub of "Srgb" follows it). Mode 3 is the 12-bit path of "Srgb".
    virtual std::unique_ptr<CSetupController> CreateSetup(const char* dataFolder, int32_t mode,
                                                          int32_t reserved1, int32_t reserved2);
    virtual std::unique_ptr<CQoroDeviceHub> CreateDeviceHub(const char* dataFolder);
    // In its initial state.
    virtual std::unique_ptr<CSetupImagePrm> CreateImagePrm();
    // With the class's presets (never fails on the class).
    virtual std::unique_ptr<CSetupCondition> CreateCondition();
    virtual std::unique_ptr<CQoroUserPrm> CreateUserPrm();
    virtual std::unique_ptr<CStructController> CreateStruct(const char* dataFolder);

    const std::string& GetDeviceClass() const { return m_class; }
    int32_t GetMode() const { return m_mode; }

  private:
    std::string m_class;
    int32_t m_mode = 0;
};

class CQoroSetupServices {
  public:
    virtual ~CQoroSetupServices() = default;
    // The factory of a device class; 611 for a null class.
    virtual std::unique_ptr<CSetupFactory> NewSetupFactory(const char* deviceClass);
};

// The provider the library uses.
CQoroSetupServices& QoroSetupServices();
// Installs a provider (not owned) and returns the one it replaces; null restores the built-in one.
CQoroSetupServices* SetQoroSetupServices(CQoroSetupServices* services);

}  // namespace qoro
