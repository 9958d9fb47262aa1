// Small packed DIBs in global memory for the image module's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "curveimage/dib_transform.h"

namespace curveimage::test {

// A 24-bit picture as (blue, green, red) bytes, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    uint8_t at(int x, int y, int c) const {
        return bgr[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)];
    }
    bool operator==(const Picture&) const = default;
};

// A picture whose bytes follow a fixed pattern of (x, y, channel, seed).
inline Picture patternPicture(int w, int h, unsigned seed = 1) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& b : p.bgr) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 23);
    }
    return p;
}

inline BITMAPINFOHEADER dibHeader(int w, int h) {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = DWORD(DibStride(w) * std::abs(h));
    header.biXPelsPerMeter = 2835;
    header.biYPelsPerMeter = 3780;
    return header;
}

// The picture as a packed DIB block, bottom-up (or top-down: a negative height).
inline HGLOBAL makeDib(const Picture& p, bool topDown = false) {
    const size_t stride = size_t(DibStride(p.width));
    HGLOBAL block = GlobalAlloc(GHND, kDibHeaderSize + stride * size_t(p.height));
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    const BITMAPINFOHEADER header = dibHeader(p.width, topDown ? -p.height : p.height);
    std::memcpy(bytes, &header, sizeof header);
    for (int y = 0; y < p.height; ++y) {
        const int stored = topDown ? y : p.height - 1 - y;
        std::memcpy(bytes + kDibHeaderSize + size_t(stored) * stride,
                    p.bgr.data() + size_t(y) * size_t(p.width) * 3, size_t(p.width) * 3);
    }
    GlobalUnlock(block);
    return block;
}

// Header and picture of a bottom-up block (bytes: header and rows).
inline Picture pictureOf(const uint8_t* bytes) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    const bool topDown = h.biHeight < 0;
    Picture p{h.biWidth, std::abs(h.biHeight), {}};
    p.bgr.resize(size_t(p.width) * size_t(p.height) * 3);
    const size_t stride = size_t(DibStride(p.width));
    for (int y = 0; y < p.height; ++y) {
        const int stored = topDown ? y : p.height - 1 - y;
        std::memcpy(p.bgr.data() + size_t(y) * size_t(p.width) * 3,
                    bytes + kDibHeaderSize + size_t(stored) * stride, size_t(p.width) * 3);
    }
    return p;
}

inline Picture pictureOf(HGLOBAL block) {
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    Picture p = pictureOf(bytes);
    GlobalUnlock(block);
    return p;
}

inline BITMAPINFOHEADER headerOf(HGLOBAL block) {
    BITMAPINFOHEADER h{};
    std::memcpy(&h, GlobalLock(block), sizeof h);
    GlobalUnlock(block);
    return h;
}

// Frees a block when it goes.
struct BlockGuard {
    HGLOBAL block = nullptr;
    ~BlockGuard() {
        if (block) GlobalFree(block);
    }
};

// How a test BMP file is written: its information header size (40, 108, 124), bit count and
// colour count, a gap between the headers and the rows (bfOffBits pointing past it), and rows
// cut short.
struct BmpForm {
    uint32_t infoSize = 40;
    uint16_t bitCount = 24;
    uint32_t clrUsed = 0;
    uint32_t gap = 0;
    size_t cutRows = 0;  // bytes left out at the end
};

inline void writeBmp(const std::filesystem::path& file, const Picture& p,
                     const BmpForm& form = {}) {
    const size_t stride = size_t(DibStride(p.width));
    std::string info(form.infoSize, '\0');
    BITMAPINFOHEADER h = dibHeader(p.width, p.height);
    h.biSize = form.infoSize;
    h.biBitCount = form.bitCount;
    h.biClrUsed = form.clrUsed;
    std::memcpy(info.data(), &h, std::min<size_t>(sizeof h, form.infoSize));
    std::string rows(stride * size_t(p.height), '\0');
    for (int y = 0; y < p.height; ++y)
        std::memcpy(rows.data() + size_t(p.height - 1 - y) * stride,
                    p.bgr.data() + size_t(y) * size_t(p.width) * 3, size_t(p.width) * 3);
    rows.resize(rows.size() - std::min(form.cutRows, rows.size()));
    const uint32_t offBits = 14 + form.infoSize + form.gap;
    const uint32_t size = offBits + uint32_t(rows.size());
    std::string fileHeader = "BM";
    for (uint32_t v : {size, 0u, offBits})
        for (int b = 0; b < 4; ++b) fileHeader += char((v >> (8 * b)) & 0xFF);
    std::ofstream out(file, std::ios::binary);
    out << fileHeader << info << std::string(form.gap, '\x55') << rows;
}

}  // namespace curveimage::test
