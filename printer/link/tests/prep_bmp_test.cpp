// The bitmap file routines: a round trip, and headers that do not agree with the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "prep/krv_prep.h"
#include "qel/testsupport/temp_station_root.h"

using namespace qel::krv::prep;

namespace {

// GoogleTest builds a new fixture for each test, so every test gets its own temporary folder and
// the file names cannot clash.
class PrepBmp : public ::testing::Test {
  protected:
    qel::test::TempStationRoot root;
    std::string path(const char* name) { return (root.path() / name).string(); }
    std::vector<uint8_t> bytes(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything reads it.
    void write(const std::string& p, const std::vector<uint8_t>& b) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
};

// Stores v low byte first, the order of bitmap headers. The caller must leave four bytes from at
// on.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(PrepBmp, RoundTripPadsRowsBottomUpInBlueGreenRedOrder) {
    // 2 x 2: rows of 6 bytes padded to 8.
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(saveBMP(2, 2, path("a.bmp").c_str(), rgb.data()), 0);
    const std::vector<uint8_t> f = bytes(path("a.bmp"));
    ASSERT_EQ(f.size(), 54u + 16u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    // The file size is 54 header bytes and two rows of 8, which makes 70. The pixels start at 54,
    // after headers of 14 and 40 bytes.
    EXPECT_EQ(f[2], 70);
    EXPECT_EQ(f[10], 54);
    EXPECT_EQ(f[14], 40);
    EXPECT_EQ(f[26], 1);
    EXPECT_EQ(f[28], 24);
    // Bottom row (7..12) first, each pixel B, G, R, then two pad bytes.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()),
              (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
    int w = 0, h = 0, err = 0;
    const uint8_t* back = readBMP(&w, &h, path("a.bmp").c_str(), &err);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // Reading undoes the file's layout: the rows come back top first, as red, green, blue and
    // without padding, so 12 bytes match the input.
    EXPECT_EQ(0, std::memcmp(back, rgb.data(), rgb.size()));
}

TEST_F(PrepBmp, RefusesHeadersThatDoNotAgreeWithTheFile) {
    // Rows of 4 * 3 = 12 bytes need no padding, so the file is 54 + 36 = 90 bytes.
    const std::vector<uint8_t> rgb(4 * 3 * 3, 77);
    ASSERT_EQ(saveBMP(4, 3, path("good.bmp").c_str(), rgb.data()), 0);
    const std::vector<uint8_t> good = bytes(path("good.bmp"));
    // Some cases miss by little: height 4 needs 48 pixel bytes where 36 exist, and offset 60 ends
    // at 96 in a file of 90. Height 0x40000000 times 12 is a multiple of 2^32, so a 32-bit product
    // would be 0 and seem to fit.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;  // written as 32 bits at `at`, or the file cut to `value` bytes at 0
        int error;
    } cases[] = {
        {"not 'B'", 0, 'X', 9},
        {"16 bits", 28, 16, 9},
        {"width 0", 18, 0, 9},
        {"negative height", 22, uint32_t(-3), 9},
        {"rows beyond the file", 22, 4, 9},
        {"offset beyond the file", 10, 1u << 30, 9},
        {"offset moves rows past the end", 10, 60, 9},
        {"huge width overflows", 18, 0x7FFFFFFF, 9},
        {"huge width and height", 22, 0x40000000, 9},
        {"cut header", 0, 30, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        // Told apart by name and tested first, because the 'B' case also has at = 0.
        if (std::string(c.name) == "cut header") {
            f.resize(c.value);
        } else if (c.at == 0) {
            f[0] = uint8_t(c.value);
        } else if (c.at == 28) {
            // A single byte is changed: put32 would also overwrite the two bytes after the bit
            // count, which belong to the next field.
            f[28] = uint8_t(c.value);
        } else {
            put32(f, c.at, c.value);
        }
        write(path("bad.bmp"), f);
        int w = -1, h = -1, err = 0;
        EXPECT_EQ(readBMP(&w, &h, path("bad.bmp").c_str(), &err), nullptr);
        EXPECT_EQ(err, c.error);
        // A refused file leaves the caller's width and height untouched.
        EXPECT_EQ(w, -1);
    }
    int err = 0, w, h;
    EXPECT_EQ(readBMP(&w, &h, path("missing.bmp").c_str(), &err), nullptr);
    // A file that cannot be opened gives 3, distinct from the 9 for a bad header. The good file is
    // read last to show that the refusals do not affect later reads.
    EXPECT_EQ(err, 3);
    EXPECT_NE(readBMP(&w, &h, path("good.bmp").c_str(), &err), nullptr);
}

}  // namespace
