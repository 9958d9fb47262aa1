// What the set-up run needs of the engine's set-up, profile and chain-service parts, reached
// through one provider, RunServices(), so that tests can put stand-ins behind the run. The
// built-in provider hands out the engine's own objects.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_image_type.h"

static_assert(QORO_TAGFORGE_BUILD, "the set-up run drives the Tagforge build of the engine");

namespace tagforge {

class CRunServices {
  public:
    virtual ~CRunServices() = default;
    virtual std::unique_ptr<qoro::CSetupFactory> NewSetupFactory(const char* deviceClass);
    virtual std::unique_ptr<qoro::CQoroProfileDb> NewProfileDb(const char* paramFolder);
    // The profile file read whole (1 with the path when it cannot be opened).
    virtual void LoadProfile(qoro::CQoroProfile& profile, const char* path);
    // The chain service of one rendering: the class's assembler over five named profiles.
    virtual std::unique_ptr<qoro::CQoroService> NewService(const char* deviceClass,
                                                           const char* paramFolder);
    // A picture already processed by the maker's own software (its maker note says so).
    virtual bool IsMakerProcessed(const qoro::CQoroImageTag* tag);
};

// The provider the run uses.
CRunServices& RunServices();
// Installs a provider (not owned) and returns the one it replaces; null restores the built-in.
CRunServices* SetRunServices(CRunServices* services);

}  // namespace tagforge
