// Draws the adjustment tool's pictures and test images: the printer picture with its six
// regions (bmp131.bmp) and its highlight (bmp130.bmp), the arrow icons (ico134..137.bmp), the
// print animations as strips of eight frames (avi149/158/162.bmp), and the test images
// tstprintD1..5.bmp in the printers' sizes (grey steps and colour patches).
//
//   tunebench_art <folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Draws simple pictures in memory from filled rectangles and writes them as 24-bit BMP files into
// the folder given on the command line. Each drawing function returns a finished picture held as
// red, green, blue rows from top to bottom, and the save step turns that into the file's own
// layout. The main function chains the saves so that the first failure skips the rest, and the
// exit code tells success (0), a failed write (1) and wrong usage (2) apart.
struct Picture {
    int width, height;
    std::vector<uint8_t> rgb;
    Picture(int w, int h, uint8_t r, uint8_t g, uint8_t b)
        : width(w), height(h), rgb(size_t(w) * size_t(h) * 3) {
        fill(0, 0, w, h, r, g, b);
    }
    // The right and bottom edges are exclusive, so neighbouring rectangles can share a coordinate
    // without overlapping. Parts outside the picture are clipped, and an empty or reversed
    // rectangle draws nothing.
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
                uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    // The border of thickness t lies inside the rectangle, so it covers the outer pixels of a fill
    // with the same corners; draw it after that fill.
    void frame(int x0, int y0, int x1, int y1, int t, uint8_t r, uint8_t g, uint8_t b) {
        fill(x0, y0, x1, y0 + t, r, g, b);
        fill(x0, y1 - t, x1, y1, r, g, b);
        fill(x0, y0, x0 + t, y1, r, g, b);
        fill(x1 - t, y0, x1, y1, r, g, b);
    }
};

bool save(const Picture& p, const std::filesystem::path& file) {
    // BMP rows are padded to a multiple of four bytes: a width of 650 needs 1950 bytes and takes
    // 1952.
    const uint32_t stride = (uint32_t(p.width) * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + stride * uint32_t(p.height);
    // Starting from zeros supplies the row padding and each header field not set below, including
    // "no compression".
    std::vector<uint8_t> out(size, 0);
    // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    u32(2, size);
    u32(10, 54);
    u32(14, 40);
    u32(18, uint32_t(p.width));
    u32(22, uint32_t(p.height));
    out[26] = 1;
    out[28] = 24;
    for (int y = 0; y < p.height; ++y) {
        // A positive height in the header means rows stored bottom up, so picture row 0 goes last
        // in the file.
        uint8_t* row = &out[54 + size_t(stride) * size_t(p.height - 1 - y)];
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* s = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
            // BMP stores blue, green, red, the reverse of the picture's order.
            row[x * 3] = s[2];
            row[x * 3 + 1] = s[1];
            row[x * 3 + 2] = s[0];
        }
    }
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(f);
}

// The regions of the view: density, position, trimming, unit test, status.
const int kRegions[5][4] = {{105, 105, 520, 140},
                            {120, 175, 500, 210},
                            {90, 235, 545, 275},
                            {175, 310, 410, 360},
                            {50, 45, 180, 85}};

// Both versions share all geometry and differ only in the regions' fill colour, so a region of the
// lit picture lines up with the same place in the plain one.
Picture printer(bool lit) {
    Picture p(650, 450, 24, 32, 56);
    p.fill(60, 90, 565, 370, 70, 80, 104);  // the body
    p.frame(60, 90, 565, 370, 3, 200, 200, 210);
    p.fill(80, 150, 545, 160, 40, 40, 48);  // paper slot
    for (int i = 0; i < 5; ++i) {
        const int* r = kRegions[i];
        if (lit)
            p.fill(r[0], r[1], r[2], r[3], 250, 180, 40);
        else
            p.fill(r[0], r[1], r[2], r[3], 96, 110, 150);
        p.frame(r[0], r[1], r[2], r[3], 2, 230, 230, 240);
    }
    return p;
}

Picture arrow(int direction) {  // 0 left, 1 right, 2 up, 3 down
    Picture p(16, 16, 240, 240, 240);
    // Builds a triangle from one-pixel slices. Slice 0 is empty (from and to are both 8); slice 1
    // is 2 pixels long and slice 5 is 10. For the left arrow the tip is column 6 and the base
    // column 10; counting back from 15 puts the right arrow's tip at column 8 and its base at
    // column 4.
    for (int i = 0; i < 6; ++i) {
        const int a = 5 + i, from = 8 - i, to = 8 + i;
        switch (direction) {
            case 0:
                p.fill(a, from, a + 1, to, 0, 0, 0);
                break;
            case 1:
                p.fill(15 - a - 1, from, 15 - a, to, 0, 0, 0);
                break;
            case 2:
                p.fill(from, a, to, a + 1, 0, 0, 0);
                break;
            default:
                p.fill(from, 15 - a - 1, to, 15 - a, 0, 0, 0);
                break;
        }
    }
    return p;
}

// The frames stand side by side in one 768 by 64 strip, so everything is drawn relative to x, the
// frame's left edge.
Picture animation(uint8_t r, uint8_t g, uint8_t b) {
    constexpr int kFrames = 8, kWidth = 96, kHeight = 64;
    Picture p(kWidth * kFrames, kHeight, 255, 255, 255);
    for (int f = 0; f < kFrames; ++f) {
        const int x = f * kWidth;
        p.frame(x + 10, 20, x + 86, 50, 2, 60, 60, 60);           // printer
        // The paper grows one row a frame, from 2 rows to 9.
        p.fill(x + 20, 50, x + 76, 52 + f * 1, r, g, b);          // paper coming out
        // The head moves by its own width of 7, and in the last frame ends at x + 76, the paper's
        // right edge.
        p.fill(x + 20 + f * 7, 30, x + 27 + f * 7, 36, r, g, b);  // the head moving
    }
    return p;
}

Picture testImage(int width, int height) {
    Picture p(width, height, 255, 255, 255);
    const int steps = 11;
    for (int s = 0; s < steps; ++s) {
        // Runs from white to black: step 0 is 255, step 1 is 230, step 10 is 0.
        const uint8_t v = uint8_t(255 - s * 255 / (steps - 1));
        // Multiplying before dividing spreads the rounding, so the strips meet without gaps and
        // the last one ends exactly at the width, even when 11 does not divide it.
        p.fill(s * width / steps, 0, (s + 1) * width / steps, height / 3, v, v, v);
    }
    const uint8_t patches[6][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                   {255, 0, 0},   {0, 255, 0},   {0, 0, 255}};
    for (int c = 0; c < 6; ++c)
        p.fill(c * width / 6, height / 3, (c + 1) * width / 6, 2 * height / 3, patches[c][0],
               patches[c][1], patches[c][2]);
    // Drawn last so that the border stays visible over the grey steps and patches. The lowest
    // third stays white inside it.
    p.frame(0, 0, width, height, 8, 0, 0, 0);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::printf(
            "Usage: tunebench_art <folder>\nDraws the adjustment tool's pictures and test "
            "images into the folder.\n");
        // Asking for help counts as success; a wrong number of arguments does not.
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    bool ok = save(printer(false), dir / "bmp131.bmp") && save(printer(true), dir / "bmp130.bmp");
    // The index is both the arrow's direction and the file number's offset, so ico134 is left and
    // ico137 is down.
    for (int i = 0; i < 4; ++i)
        ok = ok && save(arrow(i), dir / ("ico" + std::to_string(134 + i) + ".bmp"));
    ok = ok && save(animation(220, 40, 40), dir / "avi149.bmp") &&
         save(animation(40, 120, 220), dir / "avi158.bmp") &&
         save(animation(40, 180, 80), dir / "avi162.bmp");
    const int sizes[5][2] = {{1536, 1074}, {1832, 1228}, {2444, 3044}, {2444, 3644}, {2528, 3556}};
    for (int n = 0; n < 5; ++n)
        ok = ok && save(testImage(sizes[n][0], sizes[n][1]),
                        dir / ("tstprintD" + std::to_string(n + 1) + ".bmp"));
    if (!ok) {
        std::fprintf(stderr, "tunebench_art: cannot write the pictures to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
