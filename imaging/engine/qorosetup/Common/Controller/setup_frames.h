// What the analysing controllers (camera, reflection scan) share: frame numbers, taken unsigned,
// from 0 to 4,095 (kSetupFrameRange (633) above); the exposure-condition forms, which refuse null
// extra data with kSetupBadArgument (621) before anything else and otherwise return the plain form,
// called through the object so that a subclass's plain form is the one that runs; and the dump of
// kind 0, which runs DumpSetup with the next two arguments (const char* path, int32 frame) while
// other kinds do nothing.
#pragma once

#include <cstdint>

#include "qorosetup/qoro_setup_services.h"

namespace qoro {

inline constexpr uint32_t kSetupFrameSlots = 4096;

// The frame's slot; kSetupFrameRange (633) for a frame above 4,095 (a negative one included).
uint32_t SetupFrameSlot(int32_t frame);

class CFrameSetupController : public CSetupController {
  public:
    int Dump(int32_t kind, ...) override;
    int SetImageEx(int32_t frame, const void* pixels, CSetupCondition* condition,
                   CSetupImagePrm* image, void* searchData) override;
    int GetProfileEx(int32_t frame, CQoroProfile* setupProfile, void* expCondData) override;
    int ChangeImageEx(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile,
                      void* expCondData) override;
};

}  // namespace qoro
