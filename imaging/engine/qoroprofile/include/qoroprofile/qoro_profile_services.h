// What the engine library's exports and rendering need of the profile subsystem beyond the
// profile's parameter list: the profile's stored form (its tag container), the device profile
// database, the device hubs and the profile service that assembles an engine chain from named
// profiles.
//
// The exports reach these through one provider, QoroProfileServices(). The provider built into
// the library hands the stored form to the profile's own operations, and the database and the
// service to the makers that the device database and the service install when they are linked
// in (SetQoroProfileDbMaker, SetQoroServiceMaker). Without them it refuses: 706 for the database
// ("device profile database not built"), 1101 for the service (no class has an assembler). Tests
// install providers of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroImageInfo;
class CQoroProfile;
class CQoroUserPrm;

// The device profile database of a data folder.
class CQoroProfileDb {
  public:
    virtual ~CQoroProfileDb() = default;
    // Fills the input profile for the camera the EXIF attribute names (or the class) at the image
    // type (0x120 or 0x320, else 909) and hub class text (else 910); 908 on a null argument.
    virtual void GetInputProfile(const CQoroImageTag* exif, const char* deviceClass,
                                 QoroImageType type, const char* hubClass,
                                 CQoroProfile* profile) = 0;
    // Whether a device descriptor (device part and hub part) has a profile; never raises.
    virtual bool HasDeviceProfile(const char* descriptor) = 0;
    // Loads the device's profile into the profile: 905 null argument, 906 a descriptor without
    // image depth, hub class or hub depth, 907 no profile at any key level, the load's errors.
    virtual void LoadDeviceProfile(const char* descriptor, CQoroProfile* profile) = 0;
};

// A device class's hub: turns user correction values into the tone parameters of a preference
// profile (profile kind 3). The hubs themselves are in devicedb/qoro_device_hub.h.
class CQoroDeviceHub {
  public:
    virtual ~CQoroDeviceHub() = default;
    // The hub class descriptor ("HubClass,<n>,<class>,HubImageDepth,<n>,<bits>"), a constant
    // text the caller does not free.
    virtual const char* GetHubClass() const = 0;
    // 802 on a null argument.
    virtual void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) = 0;
};

// Assembles and runs an engine chain from five named profiles ("INPUT_PROFILE", "SETUP_PROFILE",
// "PRERFERENCE_PROFILE", "STRUCT_PROFILE", "OUTPUT_PROFILE"), a reader and a writer. Deleting it
// releases its chain and the engines added, never the profiles.
class CQoroService {
  public:
    virtual ~CQoroService() = default;
    // The caller keeps the profile. 1111 for a null name or profile, 1112 for an empty name.
    virtual void SetProfile(const char* name, CQoroProfile* profile) = 0;
    // Two values handed to the chain's unsharp-mask steps (in the Tagforge build the switch and
    // the strength that the sRGB chain reads for its own sharpening; defaults 0 and 100).
    virtual void SetMode(int32_t value1, int16_t value2) = 0;
    // Appends a reader or writer to the chain and takes it (the first must be a reader: 411, 412).
    virtual void AddEngine(std::unique_ptr<CQoroEngine> engine) = 0;
    // The output size and the scale x 10000.
    virtual void SetOutputSize(int32_t width, int32_t height, int32_t scale10000) = 0;
#if QORO_TAGFORGE_BUILD
    // One engine per parameter of the profile, straight onto the chain (null adds nothing).
    virtual void AddProfile(const CQoroProfile* profile) = 0;
    // The class's chain between reader and writer, from the image's attribute (or null) and the
    // allow-grid flag.
    virtual void Assemble(const CQoroImageTag* exif, int32_t allowGrid) = 0;
    // Runs the chain once, filling the output description's width, height and type.
    virtual void Run(CQoroImageInfo& output) = 0;
#else
    // Builds the steps between reader and writer for the input size and type.
    virtual void Assemble(int32_t width, int32_t height, QoroImageType type, int32_t flag) = 0;
    // Runs the chain once.
    virtual void Run() = 0;
#endif

    // The output size for a source and a target size. A target width or height of 0 gives the
    // source size and scale 1. Otherwise, with rx = target width / source width and
    // ry = target height / source height: mode 0 scale min(rx, ry), output source x scale
    // (truncated); mode 1 scale max(rx, ry), output source x scale; mode 2 scale max(rx, ry),
    // output the target size. 1113 for a source width of 0, 1114 for a source height of 0, 1111
    // for a null out-pointer.
    static void CalcOutputSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                               uint32_t targetHeight, int mode, uint32_t* outWidth,
                               uint32_t* outHeight, double* outScale);
};

class CQoroProfileServices {
  public:
    virtual ~CQoroProfileServices() = default;

    // The profile's stored form: the byte size of its tag container (writing the parameter list
    // into tag "DATA" first); writing it (725 on a null argument); reading one from memory (707
    // truncated, 708 wrong magic, 709 version above 1, 710 no tags, 724 empty tag, and the
    // parameters' errors); and reading a profile file (1 with the path when it cannot be opened).
    virtual uint32_t GetDataSize(CQoroProfile& profile);
    virtual void ExportData(const CQoroProfile& profile, void* buffer, uint32_t size,
                            uint32_t* written);
    virtual void ImportData(CQoroProfile& profile, const void* data, uint32_t size);
    virtual void LoadFile(CQoroProfile& profile, const char* path);

    // The device profile database of a data folder.
    virtual std::unique_ptr<CQoroProfileDb> NewProfileDb(const char* dataFolder);
    // The service for a device class and data folder: 1111 for a null argument, 1112 for an
    // empty data folder, 1101 when the class has no assembler.
    virtual std::unique_ptr<CQoroService> NewService(const char* deviceClass,
                                                     const char* dataFolder);
};

// What the built-in provider calls to make the database and the service; the device database
// and the service install theirs at start-up. Each setter returns the maker it replaces; null
// removes it.
using QoroProfileDbMaker = std::unique_ptr<CQoroProfileDb> (*)(const char* dataFolder);
using QoroServiceMaker = std::unique_ptr<CQoroService> (*)(const char* deviceClass,
                                                           const char* deviceName);
QoroProfileDbMaker SetQoroProfileDbMaker(QoroProfileDbMaker maker);
QoroServiceMaker SetQoroServiceMaker(QoroServiceMaker maker);

// The provider the library uses.
CQoroProfileServices& QoroProfileServices();
// Installs a provider (not owned) and returns the one it replaces; null restores the built-in one.
CQoroProfileServices* SetQoroProfileServices(CQoroProfileServices* services);

}  // namespace qoro
