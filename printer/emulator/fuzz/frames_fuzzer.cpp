// Feeds arbitrary command-channel writes to an emulated printer: whatever a client sends, the
// printer answers or ignores it and never crashes. The input is a sequence of writes, each a
// two-byte length (low byte first) and that many bytes; a length of 0xFFFF reads the replies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/emulator/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kinds[] = {0, 4, 6, 11};
    qel::emulator::PrinterConfig c;
    c.kind = size ? kinds[data[0] % 4] : 11;
    qel::emulator::EmulatedPrinter printer(c);
    size_t off = size ? 1 : 0;
    std::vector<uint8_t> reply;
    while (off + 2 <= size) {
        size_t n = data[off] | size_t(data[off + 1]) << 8;
        off += 2;
        if (n == 0xFFFF) {
            while (printer.read(64, reply)) {
            }
            continue;
        }
        n = std::min(n, size - off);
        printer.write(data + off, n);
        off += n;
    }
    printer.status();
    return 0;
}
