// What the set-up run needs of the engine's set-up, profile and chain-service parts, reached
// through one provider, RunServices(), so that tests can put stand-ins behind the run. The
// built-in provider hands out the engine's own objects.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_image_type.h"

namespace tagforge {

// The chain service of one rendering: five named profiles, a reader, the class's assembled
// engines and a writer, run once.
class CRunChain {
  public:
    virtual ~CRunChain() = default;
    // "INPUT_PROFILE", "SETUP_PROFILE", "PRERFERENCE_PROFILE", "STRUCT_PROFILE",
    // "OUTPUT_PROFILE"; the caller keeps the profile, which must outlive Run.
    virtual void SetProfile(const char* name, qoro::CQoroProfile* profile) = 0;
    // The switch and strength the sRGB assembler reads for its own sharpening.
    virtual void SetMode(int32_t sharpen, int16_t strength) = 0;
    virtual void AddEngine(std::unique_ptr<qoro::CQoroEngine> engine) = 0;
    // The profile's engines straight onto the converter, one a parameter.
    virtual void AddProfile(const qoro::CQoroProfile* profile) = 0;
    virtual void SetOutputSize(int32_t width, int32_t height, int32_t scale10000) = 0;
    // The class's assembler adds its engines from the five profiles.
    virtual void Assemble(const qoro::CQoroImageTag* tag, int32_t allowGrid) = 0;
    // Runs the chain once; the description ends up describing the image written.
    virtual void Run(qoro::CQoroImageInfo& info) = 0;
};

class CRunServices {
  public:
    virtual ~CRunServices() = default;
    virtual std::unique_ptr<qoro::CSetupFactory> NewSetupFactory(const char* deviceClass);
    virtual std::unique_ptr<qoro::CQoroProfileDb> NewProfileDb(const char* paramFolder);
    // The profile file read whole (1 with the path when it cannot be opened).
    virtual void LoadProfile(qoro::CQoroProfile& profile, const char* path);
    virtual std::unique_ptr<CRunChain> NewChain(const char* deviceClass, const char* paramFolder);
    // A picture already processed by the maker's own software (its maker note says so).
    virtual bool IsMakerProcessed(const qoro::CQoroImageTag* tag);
};

// The provider the run uses.
CRunServices& RunServices();
// Installs a provider (not owned) and returns the one it replaces; null restores the built-in.
CRunServices* SetRunServices(CRunServices* services);

}  // namespace tagforge
