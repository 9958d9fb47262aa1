/*
 * Reads the test bitmaps and converts maintenance data to and from its file lines. A bitmap is
 * checked in memory and turned into top-down RGB rows without padding; the loaders return 0, 3 for
 * an unreadable or damaged file, or 9 for a wrong format. Maintenance-data lines are built from 14
 * values in the order of McDataFileKeys, and on loading each is stripped to its item text and
 * passed to the caller's write function.
 */
#include "tunebench/files.h"

#include <cstdio>
#include <fstream>
#include <new>

namespace tunebench {

namespace {

// The caller must make sure that at + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace

bool IsAcceptedTestImageSize(int w, int h) {
    switch (w) {
        case 1536:
            return h == 1074 || h == 2130;
        case 1832:
            return h == 1228 || h == 2432 || h == 2492 || h == 2748;
        case 2444:
            return h == 3044 || h == 3644;
        case 2528:
            return h == 3556;
        default:
            return false;
    }
}

int LoadTestBitmap(const std::filesystem::path& path, TestImage& image) {
    image = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return 3;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) return 3;
    return LoadTestBitmapBytes(file, image);
}

int LoadTestBitmapBytes(const std::vector<uint8_t>& file, TestImage& image) {
    image = {};
    if (file.empty() || file[0] != 'B') return 9;
    // The header fields read below reach up to byte 29.
    if (file.size() < 30) return 3;
    if ((file[28] | file[29] << 8) != 24) return 9;
    const int32_t width = static_cast<int32_t>(le32(file, 18));
    const int32_t height = static_cast<int32_t>(le32(file, 22));
    const uint64_t offset = le32(file, 10);
    // A negative height, which marks a top-down bitmap, is refused here too.
    if (width <= 0 || height <= 0) return 3;
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a
    // stride of 16.
    const uint64_t stride = (uint64_t(width) * 3 + 3) / 4 * 4;
    // The offset is compared first, since the unsigned subtraction would wrap around if it lay
    // past the end.
    if (offset > file.size() || stride * uint64_t(height) > file.size() - offset) return 3;
    image.width = width;
    image.height = height;
    // The caller must look at the size as well as the result: 0 with an empty rgb means a size
    // that is not accepted.
    if (!IsAcceptedTestImageSize(width, height)) return 0;  // named by the caller, no pixels
    const size_t row = size_t(width) * 3;
    try {
        image.rgb.assign(row * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        image = {};
        return 3;
    }
    for (int y = 0; y < height; ++y) {
        // The file holds its bottom row first and its pixels as blue, green, red; both orders are
        // reversed here.
        const uint8_t* src = file.data() + offset + stride * uint64_t(height - 1 - y);
        uint8_t* dst = image.rgb.data() + row * size_t(y);
        for (size_t x = 0; x < row; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
    return 0;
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
    // The two characters after MC are the hexadecimal length of key and value: 09 is 5 + 4, and 0D
    // is 5 + 8 for a sign and seven digits. They are fixed text, so a value must fit its width. A
    // CENTR of -5 gives "MC08CENTR-05".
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
    // The files are read in binary mode, so a CR LF ending leaves its CR here. "MC09PASNS0012"
    // gives "PASNS0012"; the length characters are skipped unchecked.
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
            // A line without the prefix, even a blank one, ends the loading; items written before
            // it stay written. A failed write is merely counted and the next line follows.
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
