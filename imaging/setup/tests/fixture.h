// Test fixture: a fresh station root, table files in the library's data folder, and the library
// started on them as the load entry would start it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "presetta/presetta.h"
#include "qel/testsupport/temp_station_root.h"
#include "state.h"

namespace presetta_test {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

// A "3D" text file: the header line and 33 x 33 x 33 node lines (red outermost) with the output
// that node(r, g, b) gives for the file indices; lines of nodes at or after `lines` are left out.
inline std::string Lut3dText(const std::function<Rgb(int, int, int)>& node, int lines = 35937,
                             const std::string& header = "3D,LUT,33") {
    std::string text = header + "\r\n";
    int n = 0;
    auto in = [](int i) { return i == 0 ? 0 : 8 * i - 1; };
    for (int r = 0; r <= 32; ++r)
        for (int g = 0; g <= 32; ++g)
            for (int b = 0; b <= 32; ++b, ++n) {
                if (n >= lines) return text;
                const Rgb o = node(r, g, b);
                text += std::to_string(in(r)) + "," + std::to_string(in(g)) + "," +
                        std::to_string(in(b)) + "," + std::to_string(o.r) + "," +
                        std::to_string(o.g) + "," + std::to_string(o.b) + "\r\n";
            }
    return text;
}

// The identity table in file form: each node gives its own input values.
inline Rgb IdentityNode(int r, int g, int b) {
    auto in = [](int i) { return i == 0 ? 0 : 8 * i - 1; };
    return {in(r), in(g), in(b)};
}

// A "1D" text file whose entry i is (f(i, 0), f(i, 1), f(i, 2)).
inline std::string Lut1dText(const std::function<int(int, int)>& f) {
    std::string text = "1D,TABLE\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + "," + std::to_string(f(i, 0)) + "," + std::to_string(f(i, 1)) +
                "," + std::to_string(f(i, 2)) + "\r\n";
    return text;
}

inline void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Top-down R, G, B rows of a w x h picture as the rows of a bottom-up 24-bit bitmap (B, G, R,
// each row filled to 4 bytes with zeros).
inline std::vector<uint8_t> BitmapRows(const std::vector<uint8_t>& rgb, int w, int h) {
    const size_t row = (size_t(w) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> dib(row * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                dib[row * (h - 1 - y) + x * 3 + c] = rgb[(size_t(y) * w + x) * 3 + 2 - c];
    return dib;
}

// The folder of the stand-in front end: "full" or "partial".
inline fs::path StandInFolder(const char* kind) {
    return fs::path(PRESETTA_STANDIN_DIR) / kind;
}

class PresettaTest : public ::testing::Test {
  protected:
    ~PresettaTest() override { presetta::ProcessDetach(); }

    fs::path data() const { return presetta::DataFolder(); }

    // Starts the library as its load entry does, with the front end of the given kind beside it.
    void Attach(const char* frontEnd = "full") {
        presetta::ProcessAttach(StandInFolder(frontEnd) / "libPresetta.so");
    }
    presetta::PresettaState& state() { return presetta::State(); }

    qel::test::TempStationRoot m_root;
};

}  // namespace presetta_test
