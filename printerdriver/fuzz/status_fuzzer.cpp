// The status reader over fuzzed replies: whatever the printer answers, the decoding gives one of
// its results and the texts stay inside their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "portsentry/portsentry.h"
#include "qel/clock/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = [] {
        MonServices s;
        MonInstallServices(s);
        qel::Clock::setSpeed(10000.0);  // the decoder's waits take no real time
        return true;
    }();
    (void)installed;
    MonPort port;
    port.messages.window = -1;
    for (size_t at = 0; at + 14 <= size; at += 14) {
        DWORD length = 14;
        BYTE reply[14];
        for (int i = 0; i < 14; ++i) reply[i] = data[at + i];
        reply[0] = (data[at] & 1) ? 0x0D : data[at];
        reply[5] &= 0x7F;  // buffer full alone waits 200 ms: keep the run short
        const MonStatusResult r = MonDecodeStatus(port, reply, &length);
        if (r != kMonStatusReady && r != kMonStatusNotStatus && r != kMonStatusAgain) std::abort();
        if (port.messages.message.size() > 127 || port.messages.detail.size() > 254) std::abort();
    }
    return 0;
}
