// Decodes fuzzed bytes as the VARIANT values of a call (byte arrays above all): the decoder must
// refuse what is short or oversized without reading past the frame, and free what it made.
#include <cstddef>
#include <cstdint>

#include "../src/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::detail::wire::Reader reader(data, size);
    while (reader.ok && !reader.atEnd()) {
        VARIANT v;
        if (!reader.variant(&v)) break;
        qel::detail::wire::Writer again;
        again.variant(v);
        VariantClear(&v);
    }
    return 0;
}
