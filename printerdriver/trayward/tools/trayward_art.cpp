// trayward_art: draws Trayward's icon "trayward.png" (32 x 32: a printer with a sheet coming
// out and a yellow warning mark) into the folder given as its argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/emulator/png.h"

namespace {

constexpr int kSize = 32;

struct Icon {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kSize * kSize * 3, 255);
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &rgb[size_t(y * kSize + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: trayward_art FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    Icon icon;
    icon.fill(8, 3, 24, 12, 250, 250, 250);    // paper in the feeder
    icon.fill(2, 10, 30, 24, 70, 80, 96);      // the printer's body
    icon.fill(4, 12, 28, 14, 120, 132, 150);   // its top edge
    icon.fill(7, 19, 25, 21, 30, 34, 40);      // the output slot
    icon.fill(8, 21, 24, 30, 250, 250, 250);   // the printed sheet
    icon.fill(10, 24, 22, 25, 180, 190, 200);  // lines on it
    icon.fill(10, 27, 19, 28, 180, 190, 200);
    icon.fill(22, 14, 31, 31, 40, 40, 40);  // the mark: a yellow square with "!"
    icon.fill(23, 15, 30, 30, 255, 200, 0);
    icon.fill(26, 17, 28, 25, 40, 40, 40);
    icon.fill(26, 26, 28, 28, 40, 40, 40);
    std::string error;
    if (!qel::emulator::writePng(folder / "trayward.png", kSize, kSize, icon.rgb.data(), &error)) {
        std::fprintf(stderr, "trayward_art: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
