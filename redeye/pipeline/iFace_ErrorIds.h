// Error ids of the pipeline engine, reported through the error manager (ErrManager.h); each id's
// message text is in the engine's message table (Shift_JIS, as the diagnostic files carry it).
#pragma once

#include <cstdint>

namespace irisweep {

enum EngineErrorId : std::uint32_t {
    kErrSuspended = 1,
    kErrInvalidArgument = 2,
    kErrCallOrder = 3,
    kErrNotSupported = 4,
    kErrInternal = 5,  // also: the object has no section of the interface asked for
    kErrCalculation = 6,
    kErrNoMemory = 7,
    kErrNoMemoryAttached = 8,
    kErrReadOutsideMemory = 9,
    kErrEndOfFile = 10,
    kErrFileOpen = 11,  // also: the reader or writer is not ready
    kErrFileClose = 12,
    kErrFileRead = 13,
    kErrFileWrite = 14,
    kErrFileSeek = 15,
    kErrFileFormat = 16,
    kErrTempFile = 17,
    kErrExtension = 18,
    kErrImageSize = 19,
    kErrTypeMismatch = 20,
    kErrImageDepth = 21,
    kErrChannels = 22,
    kErrColourMethod = 23,
    kErrSequence = 24,
    kErrAlignment = 25,
    kErrColourSpace = 26,
    kErrArgument1 = 27,  // arguments 1 to 10: ArgumentErrorId
    kErrArgument10 = 36,
    kErrNotFound = 37,
    kErrInvalidData = 38,
    kErrStopped = 39,
};

// The id of the error for argument n (1 to 10): 26 + n.
constexpr std::uint32_t ArgumentErrorId(std::uint32_t n) {
    return kErrArgument1 - 1 + n;
}

// The tables that travel with every SetError call: ids[0] is the count, ids[1..count] the ids;
// messages[i] is the text of ids[1 + i].
extern const std::uint32_t kEngineErrorIds[];
extern const char* const kEngineErrorMessages[];

}  // namespace irisweep
