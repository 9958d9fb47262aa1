// The profile service: turns the five named profiles of one rendering and the input's device
// class into a chain of engines on a converter, and runs it.
//
//   class      assembler               input
//   "Dsc"      CQoroDscAssemble        camera images
//   "Srgb"     CQoroSrgbAssemble       standard-colour (sRGB) images
//   "Scnrref"  CQoroReflectAssemble    reflection-print scans
//
// Between the caller's reader and writer, Assemble builds, in this order: a cut-and-resize to the
// output size when the output is not larger than the input (the target turned to the input's
// orientation); the colour stage, every parameter of the input, set-up, preference and output
// profiles in that order with neighbours merged where they can be (one engine per run), or, above
// 480,000 pixels at the colour stage and when the set-up's hybrid tone parameters are point-wise,
// one 33 x 33 x 33 lookup table computed by running that stage on a grid of colours; a quarter
// turn ('!' when the output is wider than tall, else '3') when input and output orientation differ
// (a square counts as wide); an enlarging resize when the output is larger; the structure
// profile's "USM_DOUBLE", "USM" and, for cameras, "NOISE_REDUCTION" and "DERMALIS". An output size
// of 0 x 0 means the input's size at scale 10,000.
//
// In the walk, a set-up "HYBRID_LUMIVEX" or "HYBRID_LUMIVEX2" is replaced by the structure
// profile's parameter of that name when the structure profile has units (and keeps its own place
// when the structure profile lacks it); a hybrid tone run emitted while the set-up profile
// ("HYBRID_LUMIVEX") or the preference profile ("HYBRID_LUMIVEX2") is walked takes the light flag
// (on for the grid, off for the image).
//
// AddClassEngines is the second, class-specific way to fill the same converter, which the service
// itself never calls (a caller uses one or the other): see qoro_usm_params.h for its masks.
//
// Errors (CQoroException, sub-code -1, empty message): 1101 no assembler for the class (case
// matters, "" included); 1102 a profile name other than the five; 1111 a null class, name or
// profile; 1112 an empty device name or profile name; 1104 and 1107 from the sRGB and reflection
// chains without a set-up or output profile. The engine factories', the cascade's and the
// converter's errors pass through.
//
// The profiles stay the caller's and must outlive Run; a service belongs to one thread and one
// rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qoroprofile/qoro_profile_services.h"
#include "qoroservice/qoro_service_parts.h"
#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_image_type.h"

#if QORO_TAGFORGE_BUILD
// The Tagforge build has a service of its own, with the same names.
#include "qoroservice/qoro_service_tagforge.h"
#else

namespace qoro {

class CQoroImageTag;

// The later build's entry points: Assemble, the general chain, and AddClassEngines, the class's
// own (a caller uses one or the other).
class CQoroAsmBase : public CQoroAsmCore {
  public:
    virtual void Assemble(uint32_t width, uint32_t height, QoroImageType type, bool allowGrid);
    virtual void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) = 0;
    void Run();

    void AddColorChain(QoroImageType type, bool allowGrid, uint64_t pixels);
    bool CanUseGridLut(bool allowGrid, uint64_t pixels) const;
    void AddCascadedEngines(CQoroConverter& converter, uint8_t light) const;

  protected:
    using CQoroAsmCore::CQoroAsmCore;
    // The structure profile's unsharp-mask, noise and skin engines of the class.
    virtual void AddStructureEngines();
};

class CQoroDscAssemble : public CQoroAsmBase {
  public:
    explicit CQoroDscAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) override;
    const char* GetClassName() const override { return "Dsc"; }

  protected:
    void AddStructureEngines() override;
};

}  // namespace qoro

#endif  // QORO_TAGFORGE_BUILD

// Both builds: the sRGB and reflection-scan assemblers (over the build's CQoroAsmBase), and how a
// service is made (qoro_assemblers.cpp, compiled in each build).
namespace qoro {

class CQoroSrgbAssemble : public CQoroAsmBase {
  public:
    explicit CQoroSrgbAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) override;
    const char* GetClassName() const override { return "Srgb"; }
};

class CQoroReflectAssemble : public CQoroAsmBase {
  public:
    explicit CQoroReflectAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) override;
    const char* GetClassName() const override { return "Scnrref"; }
};

// Null for any class but the three.
std::unique_ptr<CQoroAsmBase> CreateAssembler(const char* deviceClass, const char* deviceName);

class CQoroServiceImpl : public CQoroService {
  public:
    // 1111 null class or name, 1112 empty name, 1101 no assembler.
    CQoroServiceImpl(const char* deviceClass, const char* deviceName);
    ~CQoroServiceImpl() override;

    // 1111 a null name or profile, 1112 an empty name.
    void SetProfile(const char* name, CQoroProfile* profile) override;
    // The switch's low byte and the strength in percent.
    void SetMode(int32_t sharpen, int16_t strength) override;
    void AddEngine(std::unique_ptr<CQoroEngine> engine) override;
    void SetOutputSize(int32_t width, int32_t height, int32_t scale10000) override;
#if QORO_TAGFORGE_BUILD
    void AddProfile(const CQoroProfile* profile) override;
    // The class's own chain, for the allow-grid flag's low byte.
    void Assemble(const CQoroImageTag* exif, int32_t allowGrid) override;
    void Run(CQoroImageInfo& output) override;
#else
    // The general chain.
    void Assemble(int32_t width, int32_t height, QoroImageType type, int32_t allowGrid) override;
    void Run() override;
#endif

    CQoroAsmBase& Assembler() {
        return *m_assembler;
    }

  private:
    std::unique_ptr<CQoroAsmBase> m_assembler;
};

// The service hook of the profile services' built-in provider.
std::unique_ptr<CQoroService> NewQoroService(const char* deviceClass, const char* deviceName);

}  // namespace qoro
