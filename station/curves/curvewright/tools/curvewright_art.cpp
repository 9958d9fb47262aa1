// curvewright_art: draws the tone-curve creator's pictures into a folder: the faces of its two
// mode buttons, "LINEARU"/"LINEARD" (a straight line) and "CURVEU"/"CURVED" (a gamma curve), each
// raised (U) and pressed (D), as 24-bit BMP files, and its window icon "Curvewright.png".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qel/emulator/png.h"

namespace {

constexpr int kFaceWidth = 60;
constexpr int kFaceHeight = 34;

struct Rgb {
    uint8_t r, g, b;
};

// A picture, top row first.
struct Picture {
    int width;
    int height;
    std::vector<Rgb> pixels;
    Picture(int w, int h, Rgb fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    // Points outside the picture are ignored, so drawing code needs no clipping of its own.
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * size_t(width) + x] = c;
    }
};

// Writes the lowest byte first whatever the host's byte order, as BMP requires: 54 becomes 36 00
// 00 00 in hex.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool writeBmp(const std::filesystem::path& file, const Picture& p) {
    // BMP rows are padded to a multiple of four bytes: 60 pixels need 180 and get no padding, 61
    // need 183 and take 184.
    const uint32_t stride = (3u * uint32_t(p.width) + 3u) / 4u * 4u;
    const uint32_t image = stride * uint32_t(p.height);
    std::string out = "BM";
    // The pixels start after a 14-byte file header and a 40-byte info header. A 60 x 34 face has
    // 6120 pixel bytes and makes a file of 6174.
    put32(out, 54 + image);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, uint32_t(p.width));
    put32(out, uint32_t(p.height));
    // One plane and 24 bits per pixel, as two 16-bit values. The explicit length is needed because
    // the text contains zero bytes.
    out += std::string("\x01\x00\x18\x00", 4);
    put32(out, 0);
    put32(out, image);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // A positive height in the header means the bottom row is stored first.
    for (int y = p.height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = p.pixels[size_t(y) * size_t(p.width) + x];
            // BMP stores blue, green, red.
            row[size_t(x) * 3] = char(c.b);
            row[size_t(x) * 3 + 1] = char(c.g);
            row[size_t(x) * 3 + 2] = char(c.r);
        }
        out += row;
    }
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << out;
    return bool(f);
}

// A button face: the plot of y = f(x) on [0, 1] inside a raised or pressed frame.
Picture face(const std::function<double(double)>& f, bool pressed) {
    const Rgb light{255, 255, 255}, dark{96, 96, 96}, ink{20, 40, 150};
    Picture p(kFaceWidth, kFaceHeight, pressed ? Rgb{200, 200, 200} : Rgb{236, 236, 236});
    // Swapping the light and dark edges is what makes the frame look raised or pressed.
    const Rgb topLeft = pressed ? dark : light, bottomRight = pressed ? light : dark;
    for (int x = 0; x < p.width; ++x) {
        p.set(x, 0, topLeft);
        p.set(x, p.height - 1, bottomRight);
    }
    for (int y = 0; y < p.height; ++y) {
        p.set(0, y, topLeft);
        p.set(p.width - 1, y, bottomRight);
    }
    // The plot's box, shifted by a pixel when pressed.
    const int shift = pressed ? 1 : 0, left = 8 + shift, top = 5 + shift;
    const int w = p.width - 16, h = p.height - 10;
    // Four samples per pixel column keep the line closed where the gamma curve climbs steeply near
    // 0.
    for (int i = 0; i <= w * 4; ++i) {
        const double x = double(i) / (w * 4);
        const int px = left + int(std::lround(x * w));
        // Rows count downwards, so f = 0 lands on top + h and f = 1 on top.
        const int py = top + h - int(std::lround(f(x) * h));
        p.set(px, py, ink);
        p.set(px, py + 1, ink);
    }
    return p;
}

double linear(double x) {
    return x;
}

// Raises the middle tones: 0.5 becomes about 0.73, so the plot bows above the straight line.
double curve(double x) {
    return std::pow(x, 1.0 / 2.2);
}

}  // namespace

// Returns 2 for wrong usage, 1 when a picture could not be written and 0 when all five were.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: curvewright_art FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    // The error code is not checked here; if the folder cannot be made, the first writeBmp fails
    // and is reported below.
    std::filesystem::create_directories(folder, ec);
    bool ok = writeBmp(folder / "LINEARU.bmp", face(linear, false)) &&
              writeBmp(folder / "LINEARD.bmp", face(linear, true)) &&
              writeBmp(folder / "CURVEU.bmp", face(curve, false)) &&
              writeBmp(folder / "CURVED.bmp", face(curve, true));
    // The icon: the curve on a 32 x 32 square.
    Picture square(32, 32, Rgb{236, 236, 236});
    for (int i = 0; i <= 200; ++i) {
        const double x = i / 200.0;
        // Maps 0 to 1 onto columns 3 to 29 and rows 29 up to 3, the same range the axes cover.
        const int px = 3 + int(std::lround(x * 26)), py = 29 - int(std::lround(curve(x) * 26));
        for (int d = 0; d < 2; ++d) square.set(px, py + d, Rgb{20, 40, 150});
    }
    // The axes are drawn after the curve and cover its ink where they meet.
    for (int k = 3; k <= 29; ++k) {
        square.set(k, 29, Rgb{96, 96, 96});
        square.set(3, k, Rgb{96, 96, 96});
    }
    std::vector<uint8_t> rgb;
    for (const Rgb& c : square.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    std::string error;
    // Skipped if a face failed, in which case error stays empty and the message names only the
    // folder.
    ok = ok && qel::emulator::writePng(folder / "Curvewright.png", 32, 32, rgb.data(), &error);
    if (!ok) {
        std::fprintf(stderr, "curvewright_art: cannot write into %s %s\n", folder.c_str(),
                     error.c_str());
        return 1;
    }
    return 0;
}
