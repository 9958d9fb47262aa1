/*
 * Turns pixels into printer colours by looking each one up in a 32-step-per-axis colour grid and
 * blending the eight surrounding entries. Exec_3DLutConversion fills the shared table from the
 * file through Read3dFile, then Convert3d walks the image and calls Interpolate3d per pixel. The
 * parser's packing and the interpolation offsets describe the same layout, so a change to one
 * needs the other: blue steps by 3 bytes, green by 96, red by 3072.
 */
#include "pressgate/lut3d.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "pressgate/lut_data.h"
#include "qel/base/files.h"
#include "qel/base/station_root.h"

namespace fs = std::filesystem;

namespace pressgate {

namespace lutdata {
// Arithmetic is unsigned, so a number outside 0 to 255 wraps to its low byte: "300" gives 44 and
// "-1" gives 255.
uint8_t fieldByte(std::string_view f) {
    size_t i = 0;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
    uint32_t v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(f[i] - '0');
    return static_cast<uint8_t>(negative ? 0u - v : v);
}

// The fields are views into line's text and live no longer than it. Text after the n-th field's
// comma is ignored.
bool splitFields(std::string_view line, std::string_view* fields, int n) {
    for (int i = 0; i < n; ++i) {
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            if (i != n - 1) return false;
            fields[i] = line;
        } else {
            fields[i] = line.substr(0, comma);
            line.remove_prefix(comma + 1);
        }
        if (fields[i].empty()) return false;
    }
    return true;
}

}  // namespace lutdata

namespace {

using namespace lutdata;

// Held for the library's life: every conversion of the process shares the one table.
std::mutex g_lock3d;  // the 3D table during a conversion
uint8_t g_table3d[kLut3dStorage];

// Cells and fractions in eighths per input value.
struct Cells {
    uint8_t cell[256];
    uint8_t frac[256];
};
// Grid index 1 is not stored, so the first cell spans 0 to 14 in half steps and later cells are 8
// wide: 14 gives cell 0, fraction 7; 22 gives cell 1, fraction 7.
constexpr Cells makeCells() {
    Cells c{};
    for (int v = 0; v < 256; ++v) {
        if (v < 15) {
            c.cell[v] = 0;
            c.frac[v] = static_cast<uint8_t>((v + 1) / 2);
        } else {
            c.cell[v] = static_cast<uint8_t>((v - 15) / 8 + 1);
            c.frac[v] = static_cast<uint8_t>((v - 15) % 8);
        }
    }
    return c;
}
constexpr Cells kCells = makeCells();
static_assert(kCells.cell[255] == 31 && kCells.frac[255] == 0 && kCells.frac[14] == 7 &&
              kCells.cell[15] == 1 && kCells.frac[15] == 0 && kCells.frac[22] == 7);

}  // namespace

int Read3dFile(const char* data, size_t size, uint8_t* table) {
    if (size < 2 || data[0] != '3' || data[1] != 'D') return -1;
    LineReader lines(data + 2, size - 2);
    if (lines.restOfLine().empty()) return -1;
    // A failure further down leaves the table partly filled, so callers must not use it after -1.
    std::memset(table, 0, kLut3dStorage);
    size_t at = 0;
    for (int qr = 0; qr <= 32; ++qr)
        for (int qg = 0; qg <= 32; ++qg)
            for (int qb = 0; qb <= 32; ++qb) {
                std::string_view line;
                if (!lines.next(&line) || line.empty()) return -1;
                // Leaves 32 entries per axis, 98304 bytes in all; the rest of the table stays 0.
                if (qr == 1 || qg == 1 || qb == 1) continue;  // read, not stored
                std::string_view f[6];
                if (!splitFields(line, f, 6)) return -1;
                table[at++] = fieldByte(f[3]);
                table[at++] = fieldByte(f[4]);
                table[at++] = fieldByte(f[5]);
            }
    return LIB_OK;
}

int Read3dFile(const fs::path& path, uint8_t* table) {
    const auto data = qel::readWholeFile<char>(path, kMaxDataFileBytes);
    if (!data) return -1;
    return Read3dFile(data->data(), data->size(), table);
}

void Interpolate3d(const uint8_t* table, int r, int g, int b, int out[3]) {
    const int fr = kCells.frac[r], fg = kCells.frac[g], fb = kCells.frac[b];
    // Input 255 lands in cell 31 with fraction 0, so neighbours beyond the grid carry no weight,
    // and their offsets still fall inside kLut3dStorage.
    const size_t base = kCells.cell[r] * 3072u + kCells.cell[g] * 96u + kCells.cell[b] * 3u;
    const int w[8] = {(8 - fr) * (8 - fg) * (8 - fb),
                      (8 - fr) * (8 - fg) * fb,
                      (8 - fr) * fg * (8 - fb),
                      (8 - fr) * fg * fb,
                      fr * (8 - fg) * (8 - fb),
                      fr * (8 - fg) * fb,
                      fr * fg * (8 - fb),
                      fr * fg * fb};
    const size_t off[8] = {0, 3, 96, 99, 3072, 3075, 3168, 3171};
    for (int c = 0; c < 3; ++c) {
        // The weights add up to 512; starting at 256 rounds to nearest. Two entries 100 and 101 at
        // weight 256 each give 51712 >> 9 = 101.
        int sum = 256;
        for (int k = 0; k < 8; ++k) sum += w[k] * table[base + off[k] + static_cast<size_t>(c)];
        out[c] = sum >> 9;
    }
}

void Convert3d(uint8_t* pixels, int width, int height, PixelLayout layout, const uint8_t* table) {
    forBox(pixels, width, height, layout, [table](uint8_t& r, uint8_t& g, uint8_t& b) {
        int out[3];
        Interpolate3d(table, r, g, b, out);
        // Tested before capping, as (255, 255, 250) must become (254, 254, 250) while full white
        // stays 255.
        if (out[0] == 255 && out[1] == 255 && out[2] == 255) {
            r = g = b = 255;
            return;
        }
        r = static_cast<uint8_t>(std::min(out[0], 254));
        g = static_cast<uint8_t>(std::min(out[1], 254));
        b = static_cast<uint8_t>(std::min(out[2], 254));
    });
}

}  // namespace pressgate

using namespace pressgate;

int Exec_3DLutConversion(uint8_t* pixels, int width, int height, PixelLayout layout,
                         const char* path) {
    std::lock_guard lock(g_lock3d);
    std::memset(g_table3d, 0, sizeof g_table3d);
    if (!path || Read3dFile(qel::nativePath(path), g_table3d) != LIB_OK) return LIB_3D_NOT_READ;
    if (!pixels) return LIB_BAD_ARGUMENT;
    Convert3d(pixels, width, height, layout, g_table3d);
    return LIB_OK;
}
