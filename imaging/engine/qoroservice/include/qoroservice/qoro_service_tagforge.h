// The profile service of the Tagforge build (included by qoroservice/qoro_service.h when
// QORO_TAGFORGE_BUILD is 1): the same front as the engine library's service, but every class
// chain runs in 10 bits after the set-up profile's "12TO10_1DTBL", and the assemble operation
// itself builds the class chain from the image's attribute and the allow-grid flag.
//
//   class      assembler               reads
//   "Dsc"      CQoroDscAssemble        the allow-grid flag
//   "Srgb"     CQoroSrgbAssemble       the attribute (maker-processed pictures, maker note)
//   "Scnrref"  CQoroReflectAssemble    neither
//
// Camera: with scale s (10,000 without an output size) a resize to the output size comes first
// when s <= 10,000, then the colour stage, then the resize when s > 10,000, then the structure
// profile's "USM_DOUBLE" and "USM" when it has units. The colour stage is one 33 x 33 x 33 grid
// table when the flag is set and either (input and output profiles set, more than 480,000 pixels
// and the set-up profile's "LUMIVEX" NOP or absent) or (a structure profile whose "LUMIVEX" is NOP
// or absent); else the camera chain itself: the input profile, one engine for the set-up
// profile's "MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "DCMY", "CONTRAST" and "12TO10_1DTBL"
// cascaded, the four tone engines ("LUMIVEX", "LUMIVEX2", "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2", from
// the structure profile when it has units), the preference and output profiles. The pixel count
// is the output size at s <= 10,000, else the output size divided by the scale (0 without one).
// No rotation, noise-reduction or skin-smoothing engine.
//
// Errors (CQoroException, sub-code -1, empty message): 1101, 1102, 1111, 1112 as the engine
// library's service; 1104 no set-up profile; 1107 no output profile; 1109 a set-up profile
// without "12TO10_1DTBL". The cascade's (703), the factories' and the converter's errors pass.
//
// The profiles stay the caller's and must outlive Run; a service belongs to one thread and one
// rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qoroprofile/qoro_profile_services.h"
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
    kQoroErrNoTenBitTable = 1109,
    kQoroErrServiceNull = 1111,
    kQoroErrServiceEmpty = 1112,
};

// The camera's colour stage evaluates on the grid above this many pixels.
inline constexpr uint64_t kGridPixelThreshold = 480000;

class CQoroAsmBase {
  public:
    CQoroAsmBase(const CQoroAsmBase&) = delete;
    CQoroAsmBase& operator=(const CQoroAsmBase&) = delete;
    virtual ~CQoroAsmBase();

    // Adds the class's engines between the caller's reader and writer.
    virtual void Assemble(const CQoroImageTag* exif, uint8_t allowGrid) = 0;
    virtual const char* GetClassName() const = 0;

    // By the five names; 1102 for any other name when setting, null when getting.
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
    void Run(CQoroImageInfo& output);

  protected:
    explicit CQoroAsmBase(const char* deviceName);
    // Set and with at least one unit.
    bool HasStructureUnits() const;
    void AddNamedEngine(const CQoroProfile* profile, const char* name);
    // 1104, 1107 and 1109 in this order.
    void RequireTenBitChain(const char* module) const;

  private:
    std::string m_deviceName;
    std::unique_ptr<CQoroConverter> m_converter;
    CQoroProfile* m_input = nullptr;
    CQoroProfile* m_setup = nullptr;
    CQoroProfile* m_structure = nullptr;
    CQoroProfile* m_preference = nullptr;
    CQoroProfile* m_output = nullptr;
    double m_scale = 1.0;
    uint32_t m_outWidth = 0;
    uint32_t m_outHeight = 0;
    uint8_t m_sharpen = 0;
    int16_t m_strength = 100;
};

class CQoroDscAssemble : public CQoroAsmBase {
  public:
    explicit CQoroDscAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void Assemble(const CQoroImageTag* exif, uint8_t allowGrid) override;
    const char* GetClassName() const override { return "Dsc"; }

    // Whether the colour stage becomes one grid table for the flag and pixel count.
    bool UsesGrid(uint8_t allowGrid, uint64_t pixels) const;
    // The colour stage: the camera chain on the service's converter, or its grid table.
    void AddColorStage(uint8_t allowGrid, uint64_t pixels);
    // The camera chain on a converter.
    void AddCameraChain(CQoroConverter& converter) const;
};

class CQoroSrgbAssemble : public CQoroAsmBase {
  public:
    explicit CQoroSrgbAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void Assemble(const CQoroImageTag* exif, uint8_t allowGrid) override;
    const char* GetClassName() const override { return "Srgb"; }
};

class CQoroReflectAssemble : public CQoroAsmBase {
  public:
    explicit CQoroReflectAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void Assemble(const CQoroImageTag* exif, uint8_t allowGrid) override;
    const char* GetClassName() const override { return "Scnrref"; }
};

// Null for any class but the three.
std::unique_ptr<CQoroAsmBase> CreateAssembler(const char* deviceClass, const char* deviceName);

class CQoroServiceImpl : public CQoroService {
  public:
    // 1111 null class or name, 1112 empty name, 1101 no assembler.
    CQoroServiceImpl(const char* deviceClass, const char* deviceName);
    ~CQoroServiceImpl() override;

    void SetProfile(const char* name, CQoroProfile* profile) override;
    // The switch's low byte and the strength.
    void SetMode(int32_t sharpen, int16_t strength) override;
    void AddEngine(std::unique_ptr<CQoroEngine> engine) override;
    void AddProfile(const CQoroProfile* profile) override;
    void SetOutputSize(int32_t width, int32_t height, int32_t scale10000) override;
    void Assemble(const CQoroImageTag* exif, int32_t allowGrid) override;
    void Run(CQoroImageInfo& output) override;

    CQoroAsmBase& Assembler() { return *m_assembler; }

  private:
    std::unique_ptr<CQoroAsmBase> m_assembler;
};

// The service hook of the profile services' built-in provider.
std::unique_ptr<CQoroService> NewQoroService(const char* deviceClass, const char* deviceName);

}  // namespace qoro
