// TraywardMessage: one message from the port monitor to a job's message window, exactly 1024
// bytes, little-endian; text fields UTF-16, zero-terminated, every byte after the terminator 0.
//
//   offset  size  field
//        0     2  kind: 1 close the window, 2 show the texts, 3 reset to the idle texts
//        2   256  title: printer name, a blank, port name (at most 127 characters)
//      258   256  message: the heading of the condition (at most 127 characters)
//      514   510  detail: the text of the condition, lines split by CR LF (at most 254)
//
// For kinds 1 and 3 the texts are those last set and the reader does not use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace portsentry {

enum class TraywardKind : uint16_t { Close = 1, Show = 2, Reset = 3 };

inline constexpr size_t kTraywardMessageSize = 1024;
inline constexpr size_t kTraywardTitleChars = 127;
inline constexpr size_t kTraywardMessageChars = 127;
inline constexpr size_t kTraywardDetailChars = 254;

struct TraywardMessage {
    uint16_t kind = 0;  // a TraywardKind; other values are ignored by the window
    std::u16string title, message, detail;
};

// The 1024 bytes of a message; each text cut to its field.
std::array<uint8_t, kTraywardMessageSize> encodeTraywardMessage(const TraywardMessage& m);

// A message read from exactly 1024 bytes (each text read only within its field, up to its first
// zero); nullopt for any other length.
std::optional<TraywardMessage> decodeTraywardMessage(std::span<const uint8_t> bytes);

}  // namespace portsentry
