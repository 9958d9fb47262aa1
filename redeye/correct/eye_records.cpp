/*
 * Releases a record's plane data through EyeFree and reports 0.
 */
#include "correct/eye_records.h"

#include "correct/eye_memory.h"

namespace irisweep {

std::int32_t FreeEditBuffer(void* buffer) {
    EyeFree(buffer);
    return 0;
}

}  // namespace irisweep
