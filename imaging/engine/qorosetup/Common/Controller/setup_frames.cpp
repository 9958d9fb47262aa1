/*
 * Checks frame numbers and extra-data pointers, then forwards to the plain virtual calls that a
 * subclass supplies. The extra data is only tested for null here and is not passed on.
 */
#include "Controller/setup_frames.h"

#include <cstdarg>

#include "Controller/setup_errors.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

uint32_t SetupFrameSlot(int32_t frame) {
    // A negative frame wraps to a large number, -1 to 4,294,967,295, so the single comparison
    // below refuses both ends.
    const auto slot = static_cast<uint32_t>(frame);
    if (slot >= kSetupFrameSlots) ThrowQoroError(kSetupFrameRange);
    return slot;
}

int CFrameSetupController::Dump(int32_t kind, ...) {
    if (kind != 0) return 0;
    va_list args;
    va_start(args, kind);
    // The arguments must be read in this order and with these types, since a variadic call carries
    // no type information.
    const char* path = va_arg(args, const char*);
    const int32_t frame = va_arg(args, int32_t);
    va_end(args);
    return DumpSetup(path, frame);
}

int CFrameSetupController::SetImageEx(int32_t frame, const void* pixels, CSetupCondition* condition,
                                      CSetupImagePrm* image, void* searchData) {
    if (!searchData) ThrowQoroError(kSetupBadArgument);
    return SetImage(frame, pixels, condition, image);
}

int CFrameSetupController::GetProfileEx(int32_t frame, CQoroProfile* setupProfile,
                                        void* expCondData) {
    if (!expCondData) ThrowQoroError(kSetupBadArgument);
    return GetProfile(frame, setupProfile);
}

int CFrameSetupController::ChangeImageEx(int32_t frame, CSetupCondition* condition,
                                         CQoroProfile* setupProfile, void* expCondData) {
    if (!expCondData) ThrowQoroError(kSetupBadArgument);
    return ChangeImage(frame, condition, setupProfile);
}

}  // namespace qoro
