/*
 * Builds 768-byte colour tables from adjustment keys, stores them as text files and applies such
 * files to 24-bit images in place. The Set functions fill one shared parameter set; a generator
 * copies it, checks its keys, records a header line and computes three output bytes for each input
 * level. The file writer puts the most recently recorded header above the rows, so it belongs
 * right after the generator that made the table. The image exports lock a global memory block,
 * check its header and size, then read the table file afresh and convert the pixels. Parameters
 * and header share one mutex, and 1D conversions run one at a time under another.
 */
#include "lut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "codes.h"
#include "paths.h"
#include "pressgate/lut_data.h"
#include "qel/base/files.h"
#include "sdk_log.h"

namespace fs = std::filesystem;

namespace pressgate {
namespace {

using namespace lutdata;

std::mutex g_paramLock;  // parameters and header text
Lut1dParameters g_params;
std::string g_header;
std::mutex g_lock1d;  // the loaded 1D table during a conversion
// ---- fixed data -----------------------------------------------------------------------------

std::array<double, 256> makeDensity() {
    std::array<double, 256> t{};
    // The logarithm of 0 has no finite value, so black gets a fixed density above that of level 1
    // (about 3.06). The table then falls strictly from 3.5 to 0 at level 255, which the search in
    // OPERATEIMG_Generate_1DLutData depends on.
    t[0] = 3.5;
    for (int i = 1; i < 256; ++i) {
        const double v = i / 255.0;
        const double l = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 2.2);
        t[i] = std::round(-std::log10(l) * 1e9) / 1e9;
    }
    return t;
}
const std::array<double, 256> kDensity = makeDensity();

// The brightness curves are known at ten inputs; between them each curve runs straight from one
// known point to the next, rounded half up. Straight pieces between non-decreasing points keep
// the curve non-decreasing, pass every known point, and make level 0 the identity.
constexpr int kCurveInputs[10] = {0, 16, 32, 64, 96, 128, 160, 192, 224, 255};
constexpr uint8_t kCurvePoints[15][10] = {
    {43, 72, 94, 129, 157, 182, 204, 224, 243, 255},  // -7
    {34, 63, 85, 120, 149, 175, 199, 221, 242, 255},  // -6
    {25, 54, 75, 111, 141, 169, 194, 217, 239, 255},  // -5
    {18, 45, 66, 102, 133, 161, 188, 213, 237, 255},  // -4
    {11, 36, 57, 92, 124, 154, 182, 208, 234, 255},   // -3
    {6, 29, 48, 83, 115, 146, 175, 203, 231, 255},    // -2
    {2, 22, 40, 73, 106, 137, 168, 198, 228, 255},    // -1
    {0, 16, 32, 64, 96, 128, 160, 192, 224, 255},     // 0
    {0, 13, 28, 58, 88, 119, 150, 183, 216, 253},     // 1
    {0, 11, 25, 52, 81, 110, 141, 173, 208, 249},     // 2
    {0, 9, 22, 47, 74, 102, 132, 164, 199, 244},      // 3
    {0, 7, 19, 43, 68, 94, 123, 154, 190, 237},       // 4
    {0, 6, 16, 38, 62, 87, 114, 145, 181, 230},       // 5
    {0, 4, 14, 35, 57, 80, 106, 136, 171, 221},       // 6
    {0, 3, 12, 31, 52, 74, 99, 127, 162, 212},        // 7
};

using Curves = std::array<std::array<uint8_t, 256>, 15>;
// Doubling numerator and denominator gives half-up rounding in integers, which holds because the
// points never decrease. At level -7 and input 8 the sum is 43 + (2 * 29 * 8 + 16) / 32 = 43 + 15
// = 58, from an exact 57.5.
constexpr Curves makeCurves() {
    Curves c{};
    for (int level = 0; level < 15; ++level)
        for (int seg = 0; seg < 9; ++seg) {
            const int x0 = kCurveInputs[seg], x1 = kCurveInputs[seg + 1];
            const int y0 = kCurvePoints[level][seg], y1 = kCurvePoints[level][seg + 1];
            // Both ends are included, so an inner known point is written by two segments, with the
            // same value each time.
            for (int x = x0; x <= x1; ++x)
                c[level][x] = static_cast<uint8_t>(y0 + (2 * (y1 - y0) * (x - x0) + (x1 - x0)) /
                                                            (2 * (x1 - x0)));
        }
    return c;
}
constexpr Curves kCurves = makeCurves();
// Checks at compile time that index 7 is the identity level and that the two outer rows sit at the
// right ends.
static_assert(kCurves[7][100] == 100 && kCurves[0][0] == 43 && kCurves[14][255] == 212);

// ---- helpers --------------------------------------------------------------------------------

uint8_t toByte(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 255) return 255;
    // The cast drops the fraction, so callers that want rounding add 0.5 first.
    return static_cast<uint8_t>(static_cast<int>(v));
}

void setHeader(std::string header) {
    std::lock_guard lock(g_paramLock);
    g_header = std::move(header);
}

// Generators, the file writer and both conversions share this mapping, so a key out of range comes
// back as LUT_NO_IMAGE although no image is involved.
uint32_t lutCode(int inner) {
    switch (inner) {
        case LIB_OK:
            return LUT_OK;
        case -1:
        case LIB_3D_NOT_READ:
            return LUT_3D_NOT_READ;
        case LIB_BAD_ARGUMENT:
            return LUT_NO_IMAGE;
        case LIB_NO_MEMORY:
            return LUT_MEMORY;
        case LIB_1D_NOT_READ:
        case LIB_NOT_CREATED:
            return LUT_1D_NOT_READ;  // a 1D file that cannot be written either
        default:
            return static_cast<uint32_t>(inner);  // no entry: the code map calls it unknown
    }
}

// Calls curve(channel, input) and stores the three channels side by side: input 10 fills bytes 30,
// 31 and 32. The table must hold 768 bytes.
template <class Gen>
int generate(uint8_t* table, Gen curve) {
    for (int i = 0; i < 256; ++i) {
        table[3 * i + 0] = curve(0, i);
        table[3 * i + 1] = curve(1, i);
        table[3 * i + 2] = curve(2, i);
    }
    return LIB_OK;
}

bool inRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

}  // namespace

// Returns a copy, so a generator works with one consistent set even if another thread changes the
// parameters meanwhile.
Lut1dParameters Current1dParameters() {
    std::lock_guard lock(g_paramLock);
    return g_params;
}
std::string Current1dHeader() {
    std::lock_guard lock(g_paramLock);
    return g_header;
}
double DensityAt(int i) {
    return kDensity[static_cast<size_t>(i)];
}
// Level runs from -7 to 7 and input from 0 to 255; neither is checked here.
uint8_t BrightnessCurve(int level, int input) {
    return kCurves[static_cast<size_t>(level + 7)][static_cast<size_t>(input)];
}

// False means a block that is too short or not 24-bit; true with null pixels means a valid header
// with nothing to convert. Callers must tell the two apart.
bool ViewDib(void* block, size_t size, DibView* view) {
    *view = {};
    if (!block || size < 40) return false;
    const auto* h = static_cast<const uint8_t*>(block);
    int32_t width, height;
    uint16_t bits;
    // The fields are copied bytewise, so the block needs no particular alignment.
    std::memcpy(&width, h + 4, 4);
    std::memcpy(&height, h + 8, 4);
    std::memcpy(&bits, h + 14, 2);
    if (bits != 24) return false;
    if (width <= 0 || height <= 0) return true;  // top-down or empty: nothing to convert
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
    const uint64_t need = stride * static_cast<uint64_t>(height);  // < 2^66 is impossible: fits
    // The subtraction cannot wrap, because sizes under 40 were turned away above.
    if (need > size - 40) return false;
    view->pixels = static_cast<uint8_t*>(block) + 40;
    view->width = width;
    view->height = height;
    return true;
}

int Read1dFile(const char* data, size_t size, uint8_t table[768]) {
    LineReader lines(data, size);
    std::string_view line;
    if (!lines.next(&line) || line.size() < 2 || line.substr(0, 2) != "1D") return LIB_1D_NOT_READ;
    // Rows collect in a local buffer, so a file that breaks off halfway leaves the caller's table
    // unchanged.
    uint8_t read[768];
    for (int i = 0; i < 256; ++i) {
        std::string_view f[4];
        if (!lines.next(&line) || line.empty() || !splitFields(line, f, 4)) return LIB_1D_NOT_READ;
        // The first field, the input level, is not looked at: rows count by their position in the
        // file.
        read[3 * i + 0] = fieldByte(f[1]);
        read[3 * i + 1] = fieldByte(f[2]);
        read[3 * i + 2] = fieldByte(f[3]);
    }
    std::memcpy(table, read, sizeof read);
    return LIB_OK;
}

int Read1dFile(const fs::path& path, uint8_t table[768]) {
    const auto data = qel::readWholeFile<char>(path, kMaxDataFileBytes);
    if (!data) return LIB_1D_NOT_READ;
    return Read1dFile(data->data(), data->size(), table);
}

void Convert1d(uint8_t* pixels, int width, int height, PixelLayout layout,
               const uint8_t table[768]) {
    // Each channel is looked up in its own column by its own old value, so overwriting one does
    // not disturb the next.
    forBox(pixels, width, height, layout, [table](uint8_t& r, uint8_t& g, uint8_t& b) {
        r = table[3 * r + 0];
        g = table[3 * g + 1];
        b = table[3 * b + 2];
    });
}

}  // namespace pressgate

using namespace pressgate;

// Any flag other than 1 restores the defaults of this group and ignores the other arguments.
uint32_t OPERATEIMG_Set1DParameter(int flag, int minRange, int maxRange, double dStep,
                                   double cmyStep) {
    const Lut1dParameters d;
    std::lock_guard lock(g_paramLock);
    const bool take = flag == 1;
    g_params.minRange = take ? minRange : d.minRange;
    g_params.maxRange = take ? maxRange : d.maxRange;
    g_params.dStep = take ? dStep : d.dStep;
    g_params.cmyStep = take ? cmyStep : d.cmyStep;
    return 0;
}

uint32_t OPERATEIMG_Set1DParameterForGammaCurve(int flag, int brightnessRange) {
    std::lock_guard lock(g_paramLock);
    // A range of 0 would divide by zero: it counts as not given.
    g_params.brightnessRange =
        flag == 1 && brightnessRange != 0 ? brightnessRange : Lut1dParameters{}.brightnessRange;
    return 0;
}

uint32_t OPERATEIMG_Set1DParameterForLinearAndGammaCurve(int flag, int maxLinearKey,
                                                         double maxOffset, int maxGammaKey,
                                                         double maxGamma) {
    const Lut1dParameters d;
    std::lock_guard lock(g_paramLock);
    // Largest keys of 0 would divide by zero: the group counts as not given.
    const bool take = flag == 1 && maxLinearKey != 0 && maxGammaKey != 0;
    g_params.maxLinearKey = take ? maxLinearKey : d.maxLinearKey;
    g_params.maxOffset = take ? maxOffset : d.maxOffset;
    g_params.maxGammaKey = take ? maxGammaKey : d.maxGammaKey;
    g_params.maxGamma = take ? maxGamma : d.maxGamma;
    return 0;
}

uint32_t OPERATEIMG_Generate_1DLutData(uint8_t* table, int d, int c, int m, int y) {
    const Lut1dParameters p = Current1dParameters();
    if (!table || !inRange(d, p.minRange, p.maxRange) || !inRange(c, p.minRange, p.maxRange) ||
        !inRange(m, p.minRange, p.maxRange) || !inRange(y, p.minRange, p.maxRange))
        return lutCode(LIB_BAD_ARGUMENT);
    // Set only after the keys pass, so a refused call keeps the previous header.
    setHeader(FormatText("1D,V050428,D%d_C%d_M%d_Y%d_Dstep%f_CMYstep%f\n", d, c, m, y, p.dStep,
                         p.cmyStep));
    // The d key shifts all three channels, while c, m and y shift red, green and blue alone. With
    // steps of 0.05 and 0.02, d = 2 and c = -1 give red 0.10 - 0.02 = 0.08.
    const double offset[3] = {d * p.dStep + c * p.cmyStep, d * p.dStep + m * p.cmyStep,
                              d * p.dStep + y * p.cmyStep};
    return lutCode(generate(table, [&](int ch, int i) -> uint8_t {
        const double x = kDensity[static_cast<size_t>(i)] + offset[ch];
        if (x >= kDensity[0]) return 0;
        // Finds the first level whose density is not above x, then rounds between it and its
        // darker neighbour. If x lies 0.3 of the way towards k - 1 the result is floor(k + 0.2) =
        // k; at 0.7 it is k - 1. A zero offset returns the input.
        for (int k = 1; k < 256; ++k)
            if (x >= kDensity[static_cast<size_t>(k)])
                return toByte(std::floor(
                    k + 0.5 -
                    (x - kDensity[static_cast<size_t>(k)]) /
                        (kDensity[static_cast<size_t>(k - 1)] - kDensity[static_cast<size_t>(k)])));
        // Reached when a negative offset takes x below the density of level 255.
        return 255;
    }));
}

uint32_t OPERATEIMG_Generate_1DLutDataWithGammaCurve(uint8_t* table, int /*d*/, int c, int m,
                                                     int y) {
    const Lut1dParameters p = Current1dParameters();
    const int range = p.brightnessRange;
    if (!table || !inRange(c, -range, range) || !inRange(m, -range, range) ||
        !inRange(y, -range, range))
        return lutCode(LIB_BAD_ARGUMENT);
    setHeader(FormatText("1D,V060824,KEY_C%d_M%d_Y%d_BrightnessRange%d\n", c, m, y, range));
    const int keys[3] = {c, m, y};
    return lutCode(generate(table, [&](int ch, int i) -> uint8_t {
        // Scales the key to the fifteen curves and blends the two nearest. Key 3 of range 10 is
        // level 2.1; at input 128 the curves give 110 and 102, so 110 - 0.8 + 0.5 truncates to
        // 109. A whole level has both curves equal.
        const double level = std::clamp(keys[ch] * 7.0 / range, -7.0, 7.0);
        const double f = std::floor(level), ce = std::ceil(level);
        const double lo = kCurves[static_cast<size_t>(f + 7)][static_cast<size_t>(i)];
        const double hi = kCurves[static_cast<size_t>(ce + 7)][static_cast<size_t>(i)];
        return toByte((hi - lo) * (level - f) + 0.5 + lo);
    }));
}

uint32_t OPERATEIMG_Make_1DLutDataLinear(uint8_t* table, int r, int g, int b) {
    const Lut1dParameters p = Current1dParameters();
    const int k = p.maxLinearKey;
    if (!table || !inRange(r, -k, k) || !inRange(g, -k, k) || !inRange(b, -k, k))
        return lutCode(LIB_BAD_ARGUMENT);
    setHeader(FormatText("1D,V070712,KEY_R%d_G%d_B%d_MaxKeyLinear%d_MaxOffset_%.2f\n", r, g, b, k,
                         p.maxOffset));
    const int keys[3] = {r, g, b};
    return lutCode(generate(table, [&](int ch, int i) -> uint8_t {
        // A positive key lifts the dark end and a negative one cuts it, with 255 fixed. For a
        // largest offset of 50 and largest key of 10, key 4 gives o = -20 and maps 0 to 20; key -4
        // gives o = 20 and maps inputs up to 20 to 0.
        const double o = -keys[ch] * p.maxOffset / k;
        if (o >= 0) return toByte(std::max(0.0, 255.0 * (i - o) / (255.0 - o)) + 0.5);
        return toByte(i * (255.0 + o) / 255.0 + 0.5 - o);
    }));
}

uint32_t OPERATEIMG_Make_1DLutDataGammaCurve(uint8_t* table, int r, int g, int b) {
    const Lut1dParameters p = Current1dParameters();
    const int k = p.maxGammaKey;
    if (!table || !inRange(r, -k, k) || !inRange(g, -k, k) || !inRange(b, -k, k))
        return lutCode(LIB_BAD_ARGUMENT);
    setHeader(FormatText("1D,V070712,KEY_R%d_G%d_B%d_MaxKeyGamma%d_MaxGamma_%.2f\n", r, g, b, k,
                         p.maxGamma));
    const int keys[3] = {r, g, b};
    return lutCode(generate(table, [&](int ch, int i) -> uint8_t {
        // Opposite keys give reciprocal exponents, and 0 and 255 stay put. With a largest gamma of
        // 2 and largest key of 10, key -5 gives 1.5 and turns 128 into 91; key 5 gives 1 / 1.5 and
        // turns it into 161.
        const double kk = -keys[ch];
        const double gamma =
            kk >= 0 ? kk * (p.maxGamma - 1) / k + 1 : 1 / (-kk * (p.maxGamma - 1) / k + 1);
        return toByte(255.0 * std::pow(i / 255.0, gamma) + 0.5);
    }));
}

uint32_t OPERATEIMG_Create_1DLutFile(const uint8_t* table, const char* path) {
    if (!table || !path) return lutCode(LIB_BAD_ARGUMENT);
    FILE* f = std::fopen(NativePath(path).c_str(), "wb");
    if (!f) return lutCode(LIB_NOT_CREATED);
    // A generator must have run before: Read1dFile accepts only a file whose first line starts
    // with 1D, and that line comes from the stored header.
    std::string text = Current1dHeader();
    for (int i = 0; i < 256; ++i)
        text += FormatText("%d,%d,%d,%d\n", i, table[3 * i], table[3 * i + 1], table[3 * i + 2]);
    // The file is opened in binary mode, so the line ends are written out as CR LF here.
    std::string crlf;
    for (char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    const bool ok = std::fwrite(crlf.data(), 1, crlf.size(), f) == crlf.size();
    // fclose comes first in the condition so that the file is closed even after a short write; a
    // failed final flush counts as an error too.
    return std::fclose(f) == 0 && ok ? LUT_OK : lutCode(LIB_NOT_CREATED);
}

int Exec_1DLutConversion(uint8_t* pixels, int width, int height, PixelLayout layout,
                         const char* path) {
    std::lock_guard lock(g_lock1d);
    // The nothrow form turns a failed allocation into a result code instead of an exception.
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[768]());
    if (!table) return LIB_NO_MEMORY;
    // The file is judged before the pixels, so a bad file is reported even when the pixels are
    // missing too.
    if (!path || Read1dFile(NativePath(path), table.get()) != LIB_OK) return LIB_1D_NOT_READ;
    if (!pixels) return LIB_BAD_ARGUMENT;
    Convert1d(pixels, width, height, layout, table.get());
    return LIB_OK;
}

namespace {
// Locks the image and checks its header and size against the block; the pixels are null when
// there is nothing to convert.
template <class Run>
uint32_t withImage(HGLOBAL image, Run run) {
    void* block = image ? GlobalLock(image) : nullptr;
    if (!block) return LUT_NO_IMAGE;
    DibView view;
    const bool valid = ViewDib(block, GlobalSize(image), &view);
    uint32_t code = LUT_NO_IMAGE;
    // The run's inner code is translated here, so the callbacks return LIB codes, not LUT ones.
    if (valid) code = lutCode(run(view));
    GlobalUnlock(image);
    return code;
}
}  // namespace

uint32_t OPERATEIMG_1DLutConversion(HGLOBAL image, const char* path) {
    return withImage(image, [&](const DibView& v) {
        // A valid image without pixels to convert (top-down, empty) is left unchanged; the
        // file is still read so that a bad file is reported.
        static uint8_t none;
        // The dummy byte passes the null check on pixels, and a width of 0 leaves it unconverted.
        return Exec_1DLutConversion(v.pixels ? v.pixels : &none, v.pixels ? v.width : 0, v.height,
                                    PixelLayout::Dib, path);
    });
}

uint32_t OPERATEIMG_LutConversionForPrinter(HGLOBAL image, const char* path) {
    // A null path ends here before the image is locked, and reports LUT_NO_IMAGE, where the 1D
    // export reports LUT_1D_NOT_READ.
    if (!path) return LUT_NO_IMAGE;
    const fs::path resolved = ResolveProgramPath(path);
    return withImage(image, [&](const DibView& v) {
        static uint8_t none;
        return Exec_3DLutConversion(v.pixels ? v.pixels : &none, v.pixels ? v.width : 0, v.height,
                                    PixelLayout::Dib, resolved.c_str());
    });
}

void OPERATEIMG_Init_3DLut() {}
// A 1D table lives only for the length of one conversion, so there is nothing to prepare or
// release.
void OPERATEIMG_Init_1DLut() {}
void Finish_3DLut() {}
void Finish_1DLut() {}
