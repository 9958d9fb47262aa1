// The job-stream scan over fuzzed data cut at fuzzed points: every piece lies inside its buffer
// and the image count never runs below zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "portsentry/portsentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    MonPort port;
    MonJob job;
    size_t at = 1;
    const uint8_t cut = data[0] | 1;
    while (at < size) {
        const size_t end = std::min(size, at + cut + (data[at] % 64));
        DWORD count = DWORD(end - at);
        while (count > 0) {
            bool carried = false;
            const DWORD piece = MonScanWrite(port, job, data + at, count, &carried);
            if (piece == 0 || piece > count) std::abort();
            if (!carried && job.remaining) job.remaining -= std::min(piece, job.remaining);
            at += piece;
            count -= piece;
        }
    }
    return 0;
}
