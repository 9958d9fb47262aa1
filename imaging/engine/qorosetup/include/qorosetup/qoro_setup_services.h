// What the engine library's set-up handles and rendering need of the set-up subsystem: the
// per-class factory and the objects it makes (set-up controller, device hub, image parameters,
// set-up condition, user correction values, structure builder).
//
// The exports make factories through one provider, QoroSetupServices(). The provider built into
// the library knows no device class yet and raises 611 with the class name for every one; tests
// install providers of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroProfile;
class CQoroDeviceHub;
class CQoroUserPrm;
class CSetupStruct;

// How a set-up is to be done: what the exports copy from the image and output parameter blocks.
class CSetupCondition {
  public:
    virtual ~CSetupCondition() = default;
    virtual void SetAutoFlag(int32_t flag) = 0;
    // Rates clamped to 0 to 100.
    virtual void SetAutoRate1(int16_t rate) = 0;
    virtual void SetAutoRate2(int16_t rate) = 0;
    virtual void SetAdjustValues(const int16_t values[9]) = 0;
    virtual void SetAdjustExtra(int16_t value) = 0;
    virtual void SetModeValues(int16_t value1, int16_t value2, int16_t value3, int16_t value4) = 0;
    virtual void SetOutputParam(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                int32_t value5, int32_t value6, int32_t value7) = 0;
    virtual void SetOutputFlag1(int32_t flag) = 0;
    virtual void SetOutputFlag2(int32_t flag) = 0;
};

// The image a set-up analyses: its size and what the controllers take from its EXIF attribute.
class CSetupImagePrm {
  public:
    virtual ~CSetupImagePrm() = default;
    virtual void SetImageSize(int32_t width, int32_t height) = 0;
    // The EXIF attribute or null; not kept beyond the set-up call.
    virtual void SetExifInfo(const CQoroImageTag* exif) = 0;
};

// A device class's set-up: analyses a frame and writes the set-up profile (kind 2) and the
// set-up structure (kind 4). The exports always use frame 0.
class CSetupController {
  public:
    virtual ~CSetupController() = default;
    // The pixels of the input image after the input profile (8-bit RGB rows).
    virtual int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                         CSetupImagePrm* image) = 0;
    virtual int GetProfile(int32_t frame, CQoroProfile* setupProfile) = 0;
    virtual int ChangeImage(int32_t frame, CSetupCondition* condition,
                            CQoroProfile* setupProfile) = 0;
    virtual int GetFeatureData(int32_t frame, CSetupStruct* structure) = 0;
    // The hub class text for 12-bit processing (the device database's input profile lookup).
    virtual const char* GetHubClass12() = 0;
    // Bytes of state kept in an exported set-up handle, and writing and restoring them.
    virtual uint32_t GetStateSize() { return 0; }
    virtual void ExportState(int32_t /*frame*/, void* /*buffer*/, uint32_t /*size*/) {}
    virtual void ImportState(int32_t /*frame*/, const void* /*data*/, uint32_t /*size*/) {}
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
};

// Makes the set-up objects of one device class; each belongs to the caller. 610 when the data
// folder is null, 611 for a class the factory does not know.
class CSetupFactory {
  public:
    virtual ~CSetupFactory() = default;
    virtual std::unique_ptr<CSetupController> CreateSetup(const char* dataFolder, int32_t mode,
                                                          int32_t reserved1,
                                                          int32_t reserved2) = 0;
    virtual std::unique_ptr<CQoroDeviceHub> CreateDeviceHub(const char* dataFolder) = 0;
    virtual std::unique_ptr<CSetupImagePrm> CreateImagePrm() = 0;
    // With the class's presets.
    virtual std::unique_ptr<CSetupCondition> CreateCondition() = 0;
    virtual std::unique_ptr<CQoroUserPrm> CreateUserPrm() = 0;
    virtual std::unique_ptr<CStructController> CreateStruct(const char* dataFolder) = 0;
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
