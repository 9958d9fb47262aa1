#include "tunebench/items.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "linkwarden/linkwarden.h"
#include "qel/messages/messages.h"

namespace tunebench {

namespace {

constexpr std::string_view kSerialAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ ?";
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

int ReadMcValue(int id, const char* key, KrvMcValue& out) {
    int v[3] = {out.value, out.sign, out.digits};
    const int r = GetMCdataV(id, key, v, 1);
    if (r == GOOD) out = {v[0], v[1], v[2]};
    return r;
}

std::string FormatItemDigits(unsigned value, int width, bool withFive) {
    if (!handledWidth(width, withFive)) return "0000000";
    if (value >= tenTo(width)) return std::string(static_cast<size_t>(width), '0');
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

bool ItemValueFits(int value, const KrvMcValue& read, bool withFive) {
    if (read.digits == 0) return false;
    if (!handledWidth(read.digits, withFive)) return true;  // written as the form allows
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

std::string ItemText(std::string_view key, const KrvMcValue& read, int value, bool withFive) {
    std::string text(key);
    unsigned magnitude = static_cast<unsigned>(value);
    if (read.sign != 0) {
        text += value < 0 ? '-' : '+';
        if (value < 0) magnitude = static_cast<unsigned>(-int64_t(value));
    }
    return text + FormatItemDigits(magnitude, read.digits, withFive);
}

void PumpingWait(unsigned ms) {
    qel::pumpMessagesFor(ms);
}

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

int WriteAdjustItem(int id, const std::string& text) {
    const int r = mKRV_WriteMCdata(id, text.c_str());
    if (r == GOOD) SaveWithRetry(id, false);
    return r;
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
    auto [cnt3, cnt5] = group(0, 4, "!CNT3", "!CNT5", "+000");
    auto [cnt2, cnt4] = group(4, 5, "!CNT2", "!CNT4", "+00");
    return std::array<std::string, 4>{cnt3, cnt5, cnt2, cnt4};
}

const std::array<const char*, 14>& McDataFileKeys() {
    static const std::array<const char*, 14> keys{"PASNS", "CENTR", "HDVLT", "PA1QJ", "!CNT0",
                                                  "!CNT1", "!CNT2", "!CNT3", "!CNT4", "!CNT5",
                                                  "!CNT6", "!CNT7", "!CNT8", "!CNT9"};
    return keys;
}

std::vector<std::string> McDataFileLines(const std::array<int, 14>& v) {
    std::vector<std::string> lines;
    char text[64];
    std::snprintf(text, sizeof text, "MC09PASNS%04d", v[0]);
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "MC08CENTR%+03d", v[1]);
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "MC09HDVLT%04d", v[2]);
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "MC09PA1QJ%+04d", v[3]);
    lines.emplace_back(text);
    for (int n = 0; n < 10; ++n) {
        std::snprintf(text, sizeof text, "MC0D!CNT%01d%+08d", n, v[static_cast<size_t>(4 + n)]);
        lines.emplace_back(text);
    }
    return lines;
}

std::optional<std::string> McDataItemOfLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t from = 0;
    if (line.substr(0, 2) == "MC") {
        from = 4;
    } else if (line.substr(0, 3) == "%MC") {
        from = 5;
    } else {
        return std::nullopt;
    }
    return std::string(from < line.size() ? line.substr(from) : std::string_view{});
}

McLoadResult LoadMcDataFile(const std::filesystem::path& file,
                            const std::function<int(const std::string&)>& write,
                            const std::function<void()>& failed,
                            const std::function<void()>& notMcData) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return LoadMcData(in, write, failed, notMcData);
}

McLoadResult LoadMcData(std::istream& in, const std::function<int(const std::string&)>& write,
                        const std::function<void()>& failed,
                        const std::function<void()>& notMcData) {
    McLoadResult result;
    result.opened = true;
    std::string line;
    while (std::getline(in, line)) {
        const auto item = McDataItemOfLine(line);
        if (!item) {
            result.notMcData = true;
            notMcData();
            break;
        }
        result.lastWrite = write(*item);
        if (result.lastWrite == 0) {
            ++result.written;
        } else {
            ++result.failed;
            failed();
        }
    }
    return result;
}

}  // namespace tunebench
