// The 24-bit bitmap file routines of the link library (trace images and test input).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "prep/krv_prep.h"

namespace qel::krv::prep {

namespace {
constexpr int kMemoryError = 3;
constexpr int kFormatError = 9;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::mutex g_lastLock;
std::vector<uint8_t> g_last;  // the buffer of the last readBMP, kept until the next call

bool readWhole(const char* name, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            out.resize(size_t(size));
            ok = std::fread(out.data(), 1, out.size(), f) == out.size();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::fclose(f);
    return ok;
}
}  // namespace

// Only bottom-up 24-bit files whose header agrees with the file are read: width and height
// above 0, the pixel rows inside the file, and an image small enough for the library's int
// sizes; anything else is refused as not a 24-bit bitmap.
uint8_t* readBMP(int* width, int* height, const char* fileName, int* error) {
    std::lock_guard<std::mutex> lock(g_lastLock);
    std::vector<uint8_t>().swap(g_last);
    auto fail = [&](int code) -> uint8_t* {
        if (error) *error = code;
        return nullptr;
    };
    if (!fileName) return fail(kMemoryError);
    std::vector<uint8_t> file;
    if (!readWhole(fileName, file)) return fail(kMemoryError);
    if (file.size() < 54 || file[0] != 'B' || (file[28] | file[29] << 8) != 24)
        return fail(kFormatError);
    const int64_t w = int32_t(le32(&file[18]));
    const int64_t h = int32_t(le32(&file[22]));
    const uint64_t offset = le32(&file[10]);
    if (w <= 0 || h <= 0) return fail(kFormatError);
    const uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t(3);
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 3;
    if (bytes > uint64_t(INT32_MAX) || offset > file.size() ||
        stride * uint64_t(h) > file.size() - offset)
        return fail(kFormatError);
    try {
        g_last.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        return fail(kMemoryError);
    }
    const size_t row = size_t(w) * 3;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* src = &file[size_t(offset + uint64_t(h - 1 - y) * stride)];
        uint8_t* dst = &g_last[size_t(y) * row];
        for (size_t x = 0; x < row; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
    if (width) *width = int(w);
    if (height) *height = int(h);
    return g_last.data();
}

// 0 written; 3 when a buffer cannot be had or the file cannot be written whole.
int saveBMP(int width, int height, const char* fileName, const uint8_t* rgb) {
    if (!fileName || !rgb || width <= 0 || height <= 0) return kMemoryError;
    const uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    const uint64_t total = 54 + stride * uint64_t(height);
    if (total > UINT32_MAX) return kMemoryError;
    std::vector<uint8_t> file;
    try {
        file.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        return kMemoryError;
    }
    file[0] = 'B';
    file[1] = 'M';
    put32(&file[2], uint32_t(total));
    put32(&file[10], 54);
    put32(&file[14], 40);
    put32(&file[18], uint32_t(width));
    put32(&file[22], uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb + size_t(y) * row;
        uint8_t* dst = &file[54 + size_t(height - 1 - y) * stride];
        for (size_t x = 0; x < row; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
    FILE* f = std::fopen(fileName, "wb");
    if (!f) return kMemoryError;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return (std::fclose(f) == 0 && ok) ? 0 : kMemoryError;
}

}  // namespace qel::krv::prep
