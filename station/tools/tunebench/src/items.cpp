/*
 * Reads, checks, formats and writes the keyed maintenance items of a printer. A read yields the
 * value together with its sign flag and digit count, and the check and the formatting use both, so
 * that a write has the same form as the read. Callers therefore read first, test with
 * ItemValueFits, build the text with ItemText and then write and save. Saving is repeated while
 * the printer is busy.
 */
#include "tunebench/items.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "linkwarden/linkwarden.h"
#include "qel/messages/messages.h"

namespace tunebench {

namespace {

// A character's position is its code: '0' is 0, 'a' is 10, 'A' is 36. Reordering would change the
// serial numbers written.
constexpr std::string_view kSerialAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ ?";
// With 500 ms between tries, a busy printer is given about a minute.
constexpr int kSaveTries = 120;
constexpr unsigned kSaveRetryMs = 500;

bool handledWidth(int width, bool withFive) {
    return (width >= 1 && width <= 4) || width == 7 || (withFive && width == 5);
}

uint64_t tenTo(int width) {
    uint64_t p = 1;
    for (int i = 0; i < width; ++i) p *= 10;
    return p;
}

}  // namespace

// out changes only on success, so a caller's defaults survive a failed read.
int ReadMcValue(int id, const char* key, KrvMcValue& out) {
    int v[3] = {out.value, out.sign, out.digits};
    const int r = GetMCdataV(id, key, v, 1);
    if (r == GOOD) out = {v[0], v[1], v[2]};
    return r;
}

// 42 in width 4 gives "0042". A value too large gives zeros, so call ItemValueFits first.
std::string FormatItemDigits(unsigned value, int width, bool withFive) {
    if (!handledWidth(width, withFive)) return "0000000";
    if (value >= tenTo(width)) return std::string(static_cast<size_t>(width), '0');
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

bool ItemValueFits(int value, const KrvMcValue& read, bool withFive) {
    // Zero digits means the item was not read, so its form is unknown.
    if (read.digits == 0) return false;
    if (!handledWidth(read.digits, withFive)) return true;  // written as the form allows
    // For an unsigned item -1 becomes 4294967295 and is refused; for a signed one -50 counts as
    // 50.
    const uint64_t magnitude =
        value < 0 && read.sign != 0 ? uint64_t(-int64_t(value)) : uint64_t(uint32_t(value));
    return magnitude < tenTo(read.digits);
}

std::string ItemRefusalText(std::string_view key, int value, const KrvMcValue& read) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The value %d does not fit the %d digits of item %.*s.\nNothing was written.",
                  value, read.digits, int(key.size()), key.data());
    return text;
}

// A signed three-digit item PA1QJ with value -12 becomes "PA1QJ-012".
std::string ItemText(std::string_view key, const KrvMcValue& read, int value, bool withFive) {
    std::string text(key);
    unsigned magnitude = static_cast<unsigned>(value);
    if (read.sign != 0) {
        text += value < 0 ? '-' : '+';
        if (value < 0) magnitude = static_cast<unsigned>(-int64_t(value));
    }
    return text + FormatItemDigits(magnitude, read.digits, withFive);
}

// Handlers of open windows can run during this wait.
void PumpingWait(unsigned ms) {
    qel::pumpMessagesFor(ms);
}

// Tries at once, then waits before each repeat. Another result than busy ends the loop.
int SaveWithRetry(const std::function<int()>& save) {
    int r = PRINTER_BUSY;
    for (int i = 0; i < kSaveTries; ++i) {
        if (i > 0) PumpingWait(kSaveRetryMs);
        r = save();
        if (r != PRINTER_BUSY) break;
    }
    return r;
}

int SaveWithRetry(int id, bool saveAll) {
    return SaveWithRetry(
        [&] { return int(saveAll ? mKRV_SaveAllMCdata(id) : mKRV_SaveMCdata(id)); });
}

// Returns the result of the write; that of the save is not reported.
int WriteAdjustItem(int id, const std::string& text) {
    const int r = mKRV_WriteMCdata(id, text.c_str());
    if (r == GOOD) SaveWithRetry(id, false);
    return r;
}

std::optional<std::string> ReadSerialNumber(int id) {
    char serial[10] = {};
    if (mKRV_GetSerialNo(id, serial) != GOOD) return std::nullopt;
    std::string text(serial, 9);
    // Nine zeros count as no serial number.
    if (text == "000000000") return std::nullopt;
    return text;
}

std::optional<std::array<std::string, 4>> SerialNumberItems(std::string_view serial) {
    if (serial.size() < 9) return std::nullopt;
    // Each group holds the ones digits in one item and the tens digits in the other; a character
    // outside the alphabet ends its group.
    auto group = [&](size_t from, size_t count, const char* onesKey, const char* tensKey,
                     const char* lead) {
        std::string ones = std::string(onesKey) + lead, tens = std::string(tensKey) + lead;
        for (size_t i = 0; i < count; ++i) {
            const size_t at = kSerialAlphabet.find(serial[from + i]);
            if (at == std::string_view::npos) break;
            ones += static_cast<char>('0' + at % 10);
            tens += static_cast<char>('0' + at / 10);
        }
        return std::pair{ones, tens};
    };
    // "12AB" has codes 1, 2, 36, 37 and gives "!CNT3+0001267" and "!CNT5+0000033". The leads pad
    // both groups to seven digits.
    auto [cnt3, cnt5] = group(0, 4, "!CNT3", "!CNT5", "+000");
    auto [cnt2, cnt4] = group(4, 5, "!CNT2", "!CNT4", "+00");
    return std::array<std::string, 4>{cnt3, cnt5, cnt2, cnt4};
}

}  // namespace tunebench
