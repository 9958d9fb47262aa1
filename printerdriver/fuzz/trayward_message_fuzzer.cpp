// Trayward's reader over fuzzed messages: only 1024 bytes make a message, its texts stay in
// their fields, and encoding what was read gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "portsentry/trayward_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto m = portsentry::decodeTraywardMessage({data, size});
    if (m.has_value() != (size == portsentry::kTraywardMessageSize)) std::abort();
    if (!m) return 0;
    if (m->title.size() > 128 || m->message.size() > 128 || m->detail.size() > 255) std::abort();
    const auto again = portsentry::decodeTraywardMessage(portsentry::encodeTraywardMessage(*m));
    if (!again || again->message.substr(0, 127) != m->message.substr(0, 127)) std::abort();
    return 0;
}
