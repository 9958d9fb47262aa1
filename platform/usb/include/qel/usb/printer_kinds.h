// The printer kinds the station drives, in the order of their kind numbers: the one table that the
// USB layer, the link library and the printer emulator share, so that a device found on the bus,
// the kind the link library makes of its path and the printer the emulator plays always agree.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

namespace qel::usb {

struct PrinterKind {
    uint16_t vendorId;
    uint16_t productId;
    // "vid_5a3e&pid_c000": the ids as a device path carries them (lower case, NUL-terminated).
    std::array<char, 18> idText;
    const char* deviceName;  // under the USB printer registry key
    const char* modelName;   // "QEL-Dune", or the device name for kinds without a model name
};

namespace detail {
constexpr std::array<char, 18> usbIdText(uint16_t vendorId, uint16_t productId) {
    std::array<char, 18> t{'v', 'i', 'd', '_', 0, 0, 0, 0, '&', 'p', 'i', 'd', '_', 0, 0, 0, 0, 0};
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        t[4 + i] = kHex[(vendorId >> (12 - 4 * i)) & 0xF];
        t[13 + i] = kHex[(productId >> (12 - 4 * i)) & 0xF];
    }
    return t;
}
constexpr PrinterKind printerKind(uint16_t vendorId, uint16_t productId, const char* deviceName,
                                  const char* modelName) {
    return {vendorId, productId, usbIdText(vendorId, productId), deviceName, modelName};
}
}  // namespace detail

inline constexpr PrinterKind kPrinterKinds[] = {
    detail::printerKind(0x5a3e, 0xc000, "BRAXOKRV-Avla", "QEL-Brio"),
    detail::printerKind(0x5a3e, 0xc002, "Vantor_MX31", "Vantor_MX31"),
    detail::printerKind(0x5a3e, 0xc005, "BRAXO_KRV-Brio", "QEL-Brio"),
    detail::printerKind(0x5a3e, 0xc006, "Vantor_MX32", "Vantor_MX32"),
    detail::printerKind(0x5a3e, 0xc007, "BRAXO_KRV-Ebro", "QEL-Ebro"),
    detail::printerKind(0x5a3e, 0xc008, "Vantor_MX51", "Vantor_MX51"),
    detail::printerKind(0x5a3e, 0xc009, "BRAXO_KRV-Fjel", "QEL-Corvo"),
    detail::printerKind(0x5a3e, 0xc00a, "Vantor_MX41", "Vantor_MX41"),
    detail::printerKind(0x6b1d, 0x02c9, "ORNEX_LX-HS9", "ORNEX_LX-HS9"),
    detail::printerKind(0x5a3e, 0xc00f, "BRAXO_KRV-EbroA4", "QEL-EbroA"),
    detail::printerKind(0x5a3e, 0xc010, "BRAXO-KRV-Gala", "BRAXO-KRV-Gala"),
    detail::printerKind(0x5a3e, 0xc011, "KESTOVAN-QEL-Dune", "QEL-Dune"),
};
inline constexpr int kPrinterKindCount = static_cast<int>(std::size(kPrinterKinds));

// The kind of a vendor and product id; -1 for a device that is not one of the station's printers.
constexpr int printerKindOf(uint16_t vendorId, uint16_t productId) {
    for (int k = 0; k < kPrinterKindCount; ++k)
        if (kPrinterKinds[k].vendorId == vendorId && kPrinterKinds[k].productId == productId)
            return k;
    return -1;
}

}  // namespace qel::usb
