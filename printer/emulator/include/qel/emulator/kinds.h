// The twelve printer kinds the emulator can be, with what a printer of each kind is made of:
// USB ids, names, accepted print sizes, how it takes the image, firmware model code and the
// default time of one print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/usb/printer_kinds.h"

namespace qel::emulator {

struct PrintSize {
    uint16_t width;
    uint16_t height;
};

// A kind's USB ids and names (the station's table of printer kinds), with what the emulator
// plays of it.
struct KindInfo : qel::usb::PrinterKind {
    int kind;
    const char* modelCode;    // nine characters, the firmware model code of the kind
    bool modelCodeChecked;    // false: the kind takes firmware of any model code
    bool planes;              // true: three planes B, G, R; false: packed R, G, B
    bool fourthArea;          // may take a fourth Width x Height area after the planes
    bool firmwareEntryFrame;  // needs the entry frame before a firmware download
    uint32_t printTimeMs;     // default time of one print
    std::vector<PrintSize> sizes;
};

// Kind 0..11; nullptr outside.
const KindInfo* kindInfo(int kind);

// A kind by number ("11"), model name ("QEL-Dune", "dune", case ignored) or device name.
std::optional<int> parseKind(std::string_view text);

// The letters the printer uses for its serial number, index 0 first.
inline constexpr std::string_view kSerialAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ ?";

}  // namespace qel::emulator
