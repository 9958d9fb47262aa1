/*
 * Reads uncompressed 24-bit BMP files and derives regions from their pixels. load reads the whole
 * file and passes it to fromFileBytes, which checks the headers before it builds a Bitmap24 around
 * the same bytes; pixel then reads straight from them. regionFromBitmap scans the pixels and
 * gathers rectangles that leave out the key colour. A refused file is logged and gives an empty
 * optional.
 */
#include "qel/ui/bitmap.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qel/ui/log.h"

namespace qel::ui {

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeaderMin = 40;
constexpr int64_t kMaxSide = 32767;

// Builds the little-endian value byte by byte, so neither alignment nor the machine's byte order
// matters. The caller must have checked that at + 3 lies inside the buffer.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

std::optional<Bitmap24> refuse(std::string_view source, const std::string& why) {
    logLine("bitmap " + std::string(source) + " refused: " + why);
    return std::nullopt;
}

}  // namespace

std::optional<Bitmap24> Bitmap24::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse(path.string(), "the file cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) return refuse(path.string(), "the file cannot be read");
    return fromFileBytes(std::move(bytes), path.string());
}

std::optional<Bitmap24> Bitmap24::fromFileBytes(std::vector<uint8_t> bytes,
                                                std::string_view source) {
    // Sizes and offsets are held in 64 bits so that the sums and products below cannot wrap before
    // they are compared.
    const uint64_t size = bytes.size();
    if (size < kFileHeader + kInfoHeaderMin)
        return refuse(source,
                      "shorter than the bitmap headers (" + std::to_string(size) + " bytes)");
    if (bytes[0] != 'B' || bytes[1] != 'M') return refuse(source, "does not begin with \"BM\"");
    const uint64_t offset = u32(bytes, 10);
    const uint64_t infoSize = u32(bytes, 14);
    if (infoSize < kInfoHeaderMin || kFileHeader + infoSize > size)
        return refuse(source, "information header size " + std::to_string(infoSize) +
                                  " does not fit the file");
    // The cast through int32_t keeps the sign, which the height needs: a negative height marks
    // rows stored from top to bottom.
    const int64_t width = static_cast<int32_t>(u32(bytes, 18));
    const int64_t height = static_cast<int32_t>(u32(bytes, 22));
    const unsigned bits = u16(bytes, 28);
    const uint32_t compression = u32(bytes, 30);
    if (bits != 24) return refuse(source, std::to_string(bits) + " bits per pixel, not 24");
    if (compression != 0) return refuse(source, "compressed pixels");
    if (width <= 0 || width > kMaxSide || height < -kMaxSide || height > kMaxSide)
        return refuse(source, "size " + std::to_string(width) + " x " + std::to_string(height) +
                                  " is out of range");
    if (offset < kFileHeader + infoSize || offset > size)
        return refuse(source, "pixel offset " + std::to_string(offset) + " lies outside " +
                                  std::to_string(kFileHeader + infoSize) + ".." +
                                  std::to_string(size));
    // Each row is padded to a multiple of four bytes: width 5 needs 15 bytes, (120 + 31) / 8 gives
    // 18, and the mask brings that down to 16.
    const uint64_t stride = ((uint64_t(width) * 24 + 31) / 8) & ~uint64_t(3);
    const uint64_t rows = height < 0 ? uint64_t(-height) : uint64_t(height);
    if (stride * rows > size - offset)
        return refuse(source, "the pixel rows need " + std::to_string(stride * rows) +
                                  " bytes, the file holds " + std::to_string(size - offset));
    Bitmap24 b;
    b.m_bytes = std::move(bytes);
    b.m_pixelOffset = static_cast<size_t>(offset);
    b.m_stride = static_cast<size_t>(stride);
    b.m_width = static_cast<int>(width);
    b.m_height = static_cast<int>(rows);
    b.m_topDown = height < 0;
    return b;
}

Color Bitmap24::pixel(int x, int y) const {
    // A bottom-up file stores the last row first, so y 0 of a 10-row picture is file row 9.
    // Nothing is checked here: x and y must lie inside the bitmap.
    const size_t row = m_topDown ? size_t(y) : size_t(m_height - 1 - y);
    const uint8_t* p = m_bytes.data() + m_pixelOffset + row * m_stride + size_t(x) * 3;
    // The file stores each pixel as blue, green, red.
    return Color{p[2], p[1], p[0]};
}

bool Region::contains(int x, int y) const {
    for (const auto& r : rects)
        if (r.contains(x, y)) return true;
    return false;
}

Region Region::moved(int dx, int dy) const {
    Region out;
    out.rects.reserve(rects.size());
    for (const auto& r : rects) out.rects.push_back(r.moved(dx, dy));
    return out;
}

// Neighbouring rows with equal spans are merged into one band, so a 10 x 4 bitmap without the key
// colour gives one rectangle, not four. A row wholly in the key colour has no spans and adds
// nothing.
Region regionFromBitmap(const Bitmap24& bitmap, Color key) {
    Region out;
    if (bitmap.height() == 0) return out;  // the whole rectangle, which has no pixels
    // Spans of the band being built: [left, right) pairs, and where the band began.
    std::vector<std::pair<int, int>> band;
    int bandTop = 0;
    auto flush = [&](int bottom) {
        for (auto [l, r] : band) out.rects.push_back({l, bandTop, r, bottom});
    };
    for (int y = 0; y < bitmap.height(); ++y) {
        std::vector<std::pair<int, int>> spans;
        int x = 0;
        while (x < bitmap.width()) {
            while (x < bitmap.width() && bitmap.pixel(x, y) == key) ++x;
            const int start = x;
            while (x < bitmap.width() && !(bitmap.pixel(x, y) == key)) ++x;
            if (x > start) spans.emplace_back(start, x);
        }
        if (y == 0) {
            band = std::move(spans);
        } else if (spans != band) {
            // Row y is the first that differs, which makes it the exclusive bottom of the finished
            // band.
            flush(y);
            band = std::move(spans);
            bandTop = y;
        }
    }
    // The last band has no differing row after it to close it.
    flush(bitmap.height());
    return out;
}

}  // namespace qel::ui
