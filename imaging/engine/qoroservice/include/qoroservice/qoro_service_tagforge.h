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
#include "qoroservice/qoro_service_parts.h"
#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroConverter;
class CQoroImageTag;
class CQoroProfile;

// The Tagforge build's entry point: the service's Assemble (image attribute, allow-grid flag)
// hands over to the class's own chain.
class CQoroAsmBase : public CQoroAsmCore {
  public:
    virtual void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) = 0;
    void Run(CQoroImageInfo& output);

  protected:
    using CQoroAsmCore::CQoroAsmCore;
    // 1104, 1107 and 1109 in this order.
    void RequireTenBitChain(const char* module) const;
};

class CQoroDscAssemble : public CQoroAsmBase {
  public:
    explicit CQoroDscAssemble(const char* deviceName) : CQoroAsmBase(deviceName) {}
    void AddClassEngines(const CQoroImageTag* exif, bool allowGrid) override;
    const char* GetClassName() const override { return "Dsc"; }

    // Whether the colour stage becomes one grid table for the flag and pixel count.
    bool UsesGrid(bool allowGrid, uint64_t pixels) const;
    // The colour stage: the camera chain on the service's converter, or its grid table.
    void AddColorStage(bool allowGrid, uint64_t pixels);
    // The camera chain on a converter.
    void AddCameraChain(CQoroConverter& converter) const;
};

}  // namespace qoro
