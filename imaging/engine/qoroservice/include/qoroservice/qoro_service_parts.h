// What the profile services of both engine builds share: the five named profiles of one
// rendering, the assemblers' common state (CQoroAsmCore), the sRGB chain around its colour
// engines, and the colour stage evaluated once on a grid of colours. Each build's CQoroAsmBase
// adds to the core only its entry points (qoroservice/qoro_service.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroConverter;
class CQoroImageTag;
class CQoroLog;
class CQoroProfile;

enum QoroServiceErrorCode : int {
    kQoroErrNoAssembler = 1101,
    kQoroErrProfileName = 1102,
    kQoroErrNoSetupProfile = 1104,
    kQoroErrNoOutputProfile = 1107,
    // Only the Tagforge build's chains need the set-up profile's "12TO10_1DTBL".
    kQoroErrNoTenBitTable = 1109,
    kQoroErrServiceNull = 1111,
    kQoroErrServiceEmpty = 1112,
};

// The colour stage evaluates on the grid above this many pixels.
inline constexpr uint64_t kGridPixelThreshold = 480000;

// "INPUT_PROFILE", "SETUP_PROFILE", "PRERFERENCE_PROFILE", "STRUCT_PROFILE", "OUTPUT_PROFILE";
// the profiles stay the caller's.
struct QoroNamedProfiles {
    CQoroProfile* input = nullptr;
    CQoroProfile* setup = nullptr;
    CQoroProfile* preference = nullptr;
    CQoroProfile* structure = nullptr;
    CQoroProfile* output = nullptr;

    // False for any other name (null included), which changes nothing.
    bool Set(const char* name, CQoroProfile* profile);
    // Null for any other name.
    CQoroProfile* Get(const char* name) const;

  private:
    CQoroProfile* const* Slot(const char* name) const;
};

// What an assembler of either build holds for one rendering: the device name, the converter its
// engines go to, the five profiles, the output size with its scale and the sharpening mode.
class CQoroAsmCore {
  public:
    CQoroAsmCore(const CQoroAsmCore&) = delete;
    CQoroAsmCore& operator=(const CQoroAsmCore&) = delete;
    virtual ~CQoroAsmCore();

    virtual const char* GetClassName() const = 0;

    // By the five names: 1102 for any other name when setting, null when getting.
    void SetProfile(const char* name, CQoroProfile* profile);
    CQoroProfile* GetProfile(const char* name) const;
    void SetOutputSize(uint32_t width, uint32_t height, double scale);
    // The scale truncated toward zero.
    void GetOutputSize(uint32_t* scale, uint32_t* width, uint32_t* height) const;
    void SetMode(uint8_t sharpen, int16_t strength);
    uint8_t GetSharpen() const { return m_sharpen; }
    int16_t GetStrength() const { return m_strength; }
    const std::string& GetDeviceName() const { return m_deviceName; }

    CQoroConverter* GetConverter() const { return m_converter.get(); }
    CQoroLog* GetLog() const;
    void AddEngine(std::unique_ptr<CQoroEngine> engine);

  protected:
    explicit CQoroAsmCore(const char* deviceName);
    const QoroNamedProfiles& Profiles() const { return m_profiles; }
    // Set and with at least one unit.
    bool HasStructureUnits() const;
    void AddNamedEngine(const CQoroProfile* profile, const char* name);

  private:
    std::string m_deviceName;
    std::unique_ptr<CQoroConverter> m_converter;
    QoroNamedProfiles m_profiles;
    double m_scale = 1.0;
    uint32_t m_outWidth = 0;
    uint32_t m_outHeight = 0;
    uint8_t m_sharpen = 0;
    int16_t m_strength = 100;
};

// The output size an assembler was given; an unset size (0 x 0) reads as scale 10,000.
struct QoroOutputSize {
    uint32_t scale, width, height;
    bool set;
};
inline constexpr uint32_t kQoroSameScale = 10000;
QoroOutputSize ReadOutputSize(const CQoroAsmCore& assembler);
// The exact resize to the output size.
std::unique_ptr<CQoroEngine> CreateOutputResize(const QoroOutputSize& size);

// The sRGB chain of both builds around its colour engines: the log of the picture's kind and
// scale, the reducing resize, the input profile, `colour` (the build's own engines from the set-up
// profile), the preference and output profiles, then the enlargement and unsharp mask chosen by
// the scale, by whether the maker's software processed the picture and by the sharpening mode.
void AddSrgbChain(CQoroAsmCore& assembler, const CQoroImageTag* exif,
                  const std::function<void()>& colour);

// The 33 x 33 x 33 grid of colours (axis positions 0, 7, 15, ..., 247, 255) as an image one
// pixel wide and 35,937 rows high, run once through the stage that `stage` adds to a converter
// of its own, and the 3D lookup-table engine (type in and out) of the results widened to 16 bits.
std::unique_ptr<CQoroEngine> MakeGridLutEngine(
    QoroImageType type, const std::function<void(CQoroConverter& converter)>& stage);

}  // namespace qoro
