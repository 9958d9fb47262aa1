/*
 * Converts a TraywardMessage to and from one fixed-size block: a 16-bit kind, then title, message
 * and detail as low-byte-first UTF-16 at offsets 2, 258 and 514, which encoder and decoder must
 * share.
 */
#include "portsentry/trayward_message.h"

#include <algorithm>

namespace portsentry {

namespace {

// Cuts longer text at maxChars and writes no terminator; shorter text ends at the zeros the
// caller's array starts with.
void putText(uint8_t* field, size_t maxChars, const std::u16string& text) {
    const size_t n = std::min(text.size(), maxChars);
    for (size_t i = 0; i < n; ++i) {
        field[2 * i] = static_cast<uint8_t>(text[i]);
        field[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Stops at the first zero unit or at the field's end, so a completely filled field needs no
// terminator.
std::u16string getText(const uint8_t* field, size_t fieldBytes) {
    std::u16string s;
    for (size_t i = 0; i + 1 < fieldBytes; i += 2) {
        const char16_t c = static_cast<char16_t>(field[i] | field[i + 1] << 8);
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace

std::array<uint8_t, kTraywardMessageSize> encodeTraywardMessage(const TraywardMessage& m) {
    std::array<uint8_t, kTraywardMessageSize> b{};
    b[0] = static_cast<uint8_t>(m.kind);
    b[1] = static_cast<uint8_t>(m.kind >> 8);
    putText(b.data() + 2, kTraywardTitleChars, m.title);
    putText(b.data() + 258, kTraywardMessageChars, m.message);
    putText(b.data() + 514, kTraywardDetailChars, m.detail);
    return b;
}

std::optional<TraywardMessage> decodeTraywardMessage(std::span<const uint8_t> b) {
    // Checked first, because the reads below use fixed offsets.
    if (b.size() != kTraywardMessageSize) return std::nullopt;
    TraywardMessage m;
    m.kind = static_cast<uint16_t>(b[0] | b[1] << 8);
    m.title = getText(b.data() + 2, 256);
    m.message = getText(b.data() + 258, 256);
    m.detail = getText(b.data() + 514, 510);
    return m;
}

}  // namespace portsentry
