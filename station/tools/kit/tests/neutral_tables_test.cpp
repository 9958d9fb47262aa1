// The neutral tables as the station's readers take them: the printer control API's 3D
// conversion leaves a print's colours as they are, and the image set-up library loads both
// tables from its data folder.
#include "qelkit/neutral_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "qel/base/global_memory.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class NeutralTablesTest : public qel::test::StationRootTest {};

// Channels are int so that expected values and tolerances compare as numbers; narrowing to bytes
// happens only in imageOf.
struct Rgb {
    int r, g, b;
};

// A one-row 24-bit bitmap of the given pixels in global memory.
HGLOBAL imageOf(const std::vector<Rgb>& pixels) {
    const int width = static_cast<int>(pixels.size());
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and get 16.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    // GHND gives movable, zero-filled memory. It has to be locked to obtain a pointer, and the
    // header fields not written below, like the row padding, stay zero. The caller owns the handle
    // and releases it with GlobalFree.
    HGLOBAL h = GlobalAlloc(GHND, 40 + stride);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    const int32_t size = 40, w = width, height = 1;
    const uint16_t planes = 1, bits = 24;
    // The offsets are those of a BITMAPINFOHEADER, and the pixels follow directly after its 40
    // bytes because a 24-bit image needs no palette.
    std::memcpy(p, &size, 4);
    std::memcpy(p + 4, &w, 4);
    std::memcpy(p + 8, &height, 4);
    std::memcpy(p + 12, &planes, 2);
    std::memcpy(p + 14, &bits, 2);
    for (int x = 0; x < width; ++x) {
        // A 24-bit bitmap stores blue first, then green, then red; pixelAt reads the bytes back in
        // the same order.
        p[40 + 3 * x] = static_cast<uint8_t>(pixels[x].b);
        p[41 + 3 * x] = static_cast<uint8_t>(pixels[x].g);
        p[42 + 3 * x] = static_cast<uint8_t>(pixels[x].r);
    }
    GlobalUnlock(h);
    return h;
}

// Valid only for a block laid out by imageOf: one row, pixels from byte 40, so pixel 2 occupies
// bytes 46 to 48. The index isn't checked against the width.
Rgb pixelAt(HGLOBAL h, int x) {
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    const Rgb c{p[42 + 3 * x], p[41 + 3 * x], p[40 + 3 * x]};
    GlobalUnlock(h);
    return c;
}

TEST_F(NeutralTablesTest, PrinterApi3dConversionKeepsColours) {
    const fs::path file = root() / "neutral3d.dat";
    ASSERT_EQ(qelkit::WriteNewFile(file, qelkit::Neutral3dTableText(), nullptr),
              qelkit::WriteOutcome::Written);
    HMODULE lib = LoadLibraryA("Pressgate");
    ASSERT_NE(lib, nullptr) << qel::lastLoadError();
    auto convert = qel::getProc<uint32_t (*)(HGLOBAL, char*)>(lib, "VQP_LutConversionForPrinter");
    ASSERT_NE(convert, nullptr);

    // Grid values (0, 15, 23, ... 247) come back exact, values between them within one step;
    // 255 in a coloured pixel is held at 254, white stays white.
    struct Case {
        // The tolerance applies to each channel separately; 0 demands an exact match.
        Rgb in, out;
        int tolerance;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0},
        {{15, 127, 247}, {15, 127, 247}, 0},
        {{23, 71, 199}, {23, 71, 199}, 0},
        {{1, 100, 200}, {1, 100, 200}, 1},
        {{60, 180, 250}, {60, 180, 250}, 1},
        {{255, 0, 128}, {254, 0, 128}, 1},
        {{255, 255, 255}, {255, 255, 255}, 0},
    };
    // All cases share one image, one pixel each in order, so the case index is also the x position
    // used for reading back.
    std::vector<Rgb> pixels;
    for (const Case& c : cases) pixels.push_back(c.in);
    HGLOBAL image = imageOf(pixels);
    // The function takes a non-const char*, so the path needs a writable buffer; data() of a
    // non-const string provides one with its terminator.
    std::string path = file.string();
    // The conversion works in place: the results are read from the same handle, and zero is the
    // success value.
    ASSERT_EQ(convert(image, path.data()), 0u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Rgb got = pixelAt(image, static_cast<int>(i));
        const Case& c = cases[i];
        EXPECT_NEAR(got.r, c.out.r, c.tolerance) << "pixel " << i;
        EXPECT_NEAR(got.g, c.out.g, c.tolerance) << "pixel " << i;
        EXPECT_NEAR(got.b, c.out.b, c.tolerance) << "pixel " << i;
    }
    GlobalFree(image);
    FreeLibrary(lib);
}

TEST_F(NeutralTablesTest, ImageSetupLibraryLoadsBothTables) {
    // The folder is derived from the running test program's own file name, so both tables must be
    // written there before the library is asked for them.
    const fs::path data = qel::programDir(qel::programFile().filename().string());
    ASSERT_EQ(qelkit::WriteNewFile(data / "KR3DCorvo.dat", qelkit::Neutral3dTableText(), nullptr),
              qelkit::WriteOutcome::Written);
    ASSERT_EQ(qelkit::WriteNewFile(data / "VX1DDATA.DAT", qelkit::Neutral1dTableText(), nullptr),
              qelkit::WriteOutcome::Written);
    HMODULE lib = LoadLibraryA("Presetta");
    ASSERT_NE(lib, nullptr) << qel::lastLoadError();
    auto set3d = qel::getProc<int (*)(const char*)>(lib, "Set3dFile");
    auto set1d = qel::getProc<int (*)(const char*)>(lib, "Set1dFile");
    ASSERT_TRUE(set3d && set1d);
    // Only bare file names are passed, so a zero result depends on the library finding the tables
    // in its data folder by itself.
    EXPECT_EQ(set3d("KR3DCorvo.dat"), 0);
    EXPECT_EQ(set1d("VX1DDATA.DAT"), 0);
    FreeLibrary(lib);
}

// Goes through Written, Kept and Failed in turn. The two texts differ so that reading the file
// back shows which write took effect.
TEST_F(NeutralTablesTest, WriterNeverReplacesAFile) {
    const fs::path file = root() / "table.dat";
    ASSERT_EQ(qelkit::WriteNewFile(file, "site", nullptr), qelkit::WriteOutcome::Written);
    EXPECT_EQ(qelkit::WriteNewFile(file, "neutral", nullptr), qelkit::WriteOutcome::Kept);
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "site");
    std::string error;
    // The parent folder doesn't exist, so the write has to fail instead of creating it, and the
    // message must name the path for the operator to find the cause.
    EXPECT_EQ(qelkit::WriteNewFile(root() / "missing/table.dat", "x", &error),
              qelkit::WriteOutcome::Failed);
    EXPECT_NE(error.find("missing/table.dat"), std::string::npos) << error;
}

}  // namespace
