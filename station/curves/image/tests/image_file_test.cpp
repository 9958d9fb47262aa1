// Reading picture files: the routing by extension, the BMP reader and the outside reader Exif.
#include "curveimage/image_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dib_fixture.h"
#include "qel/testsupport/temp_station_root.h"

namespace curveimage::test {
namespace {

// Each test starts with the reader loaded from the default library and ends with it freed and the
// default name restored. The name and the loaded state are not members of the fixture, so what one
// test changes would otherwise reach the next.
class ImageFile : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // The name has to be set first, because the load goes by the name in force at that moment.
        SetExifReaderLibrary("Exif");
        LoadExifReader();
    }
    void TearDown() override {
        // Some tests end with the reader already freed, so this call has to stand being made twice
        // in a row.
        FreeExifReader();
        SetExifReaderLibrary("Exif");
    }
    std::string file(const std::string& name) { return (root() / name).string(); }

    // A baseline JPEG of the picture made by cjpeg (libjpeg's own encoder).
    std::string writeJpeg(const std::string& name, const Picture& p) {
        const std::string ppm = file(name + ".ppm");
        {
            // The inner block closes the stream, which puts the whole file on disk before cjpeg
            // opens it.
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << p.width << " " << p.height << "\n255\n";
            // Binary PPM stores red first and rows from the top. Picture has the same row order
            // but blue first, so the bytes of each pixel go out reversed.
            for (size_t i = 0; i < p.bgr.size(); i += 3)
                out << char(p.bgr[i + 2]) << char(p.bgr[i + 1]) << char(p.bgr[i]);
        }
        const std::string jpg = file(name);
        // Single quotes keep the shell from splitting the paths, so a name passed in must not hold
        // a single quote itself.
        EXPECT_EQ(std::system(("cjpeg -quality 95 -outfile '" + jpg + "' '" + ppm + "'").c_str()),
                  0);
        return jpg;
    }

    // The guard owns the block handed out. It frees only the pointer it holds at its end, so each
    // successful read needs a fresh guard.
    DWORD read(const std::string& path, BlockGuard& out, BITMAPINFOHEADER* h = nullptr) {
        return ReadImageFile(path.c_str(), &out.block, h);
    }
};

TEST_F(ImageFile, BmpFilesInAnyCaseGoToTheOwnReader) {
    // Were the outside reader absent, files of any name would go to the BMP reader and the routing
    // would prove nothing.
    ASSERT_TRUE(ExifReaderPresent()) << "the build's libExif.so";
    const Picture p = patternPicture(5, 3);
    // The last name shows that only the final extension decides.
    for (const char* name : {"a.bmp", "b.BMP", "c.BmP", "d.jpg.bmp"}) {
        SCOPED_TRACE(name);
        writeBmp(file(name), p);
        BlockGuard out;
        BITMAPINFOHEADER h{};
        ASSERT_EQ(read(file(name), out, &h), 0u);
        EXPECT_EQ(h.biWidth, 5);
        EXPECT_EQ(h.biHeight, 3);
        EXPECT_EQ(pictureOf(out.block), p);
    }
}

// Bands of flat colour over three of the reader's chunks of 64 decoded rows, on a width whose
// rows are padded: each comes back in its place (read away from the bands' blurred edges), as
// blue, green and red bytes.
TEST_F(ImageFile, TheOutsideReaderKeepsEveryRowInItsPlaceAndOrder) {
    // A band runs from its first row to the start of the next one.
    struct Band {
        int from;
        uint8_t b, g, r;
    };
    // The starts 64 and 128 fall on the chunk edges; 144 lies inside the third chunk, which holds
    // just 22 rows. All are multiples of 16, so no JPEG block mixes two colours. A row is 66
    // bytes, padded to 68.
    const Band bands[] = {{0, 0, 0, 255}, {64, 255, 0, 0}, {128, 0, 255, 0}, {144, 40, 90, 200}};
    Picture p{22, 150, std::vector<uint8_t>(22 * 150 * 3)};
    for (int y = 0; y < p.height; ++y) {
        // The last band already begun wins, so the table must stay in ascending order: row 130
        // passes 0, 64 and 128 but not 144.
        const Band* band = &bands[0];
        for (const Band& b : bands)
            if (y >= b.from) band = &b;
        for (int x = 0; x < p.width; ++x) {
            uint8_t* px = &p.bgr[(size_t(y) * 22 + size_t(x)) * 3];
            px[0] = band->b, px[1] = band->g, px[2] = band->r;
        }
    }
    BlockGuard out;
    ASSERT_EQ(read(writeJpeg("bands.jpg", p), out), 0u);
    const Picture got = pictureOf(static_cast<const uint8_t*>(GlobalLock(out.block)));
    GlobalUnlock(out.block);
    ASSERT_EQ(got.height, p.height);
    for (const int y : {8, 40, 72, 100, 136, 148}) {
        SCOPED_TRACE(y);
        // JPEG is lossy, hence the tolerance. Swapped red and blue would still fail, missing by
        // 160 even in the last band.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.at(11, y, c), p.at(11, y, c), 24);
    }
}

TEST_F(ImageFile, OtherFilesGoToTheOutsideReaderWhenItIsThere) {
    const Picture p = patternPicture(24, 16, 4);
    const std::string jpg = writeJpeg("photo.jpg", p);
    BlockGuard out;
    BITMAPINFOHEADER h{};
    ASSERT_EQ(read(jpg, out, &h), 0u);
    EXPECT_EQ(h.biWidth, 24);
    EXPECT_EQ(h.biHeight, 16);
    EXPECT_EQ(h.biBitCount, 24);
    // 24 pixels take 72 bytes, already a multiple of four, so the rows carry no padding.
    EXPECT_EQ(GlobalSize(out.block), 40u + 72u * 16u);
    // A file the outside reader cannot open or decode, by its status.
    BlockGuard none;
    EXPECT_EQ(read(file("missing.jpg"), none), ImageErrNotFound);
    writeBmp(file("bitmap.jpg"), p);  // not a JPEG
    EXPECT_EQ(read(file("bitmap.jpg"), none), ImageErrAccess);
    EXPECT_EQ(none.block, nullptr);
    // Cut short a few bytes into its picture data, or its picture data ended there by the end
    // marker: not padded out to the height its header claims.
    {
        std::ifstream in(jpg, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // FF DA opens the scan. For three components the marker and scan header take 14 bytes, so
        // keeping 20 leaves six bytes of coded picture.
        const std::size_t scan = bytes.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        std::ofstream(file("cut.jpg"), std::ios::binary) << bytes.substr(0, scan + 20);
        std::ofstream(file("ended.jpg"), std::ios::binary)
            << bytes.substr(0, scan + 20) << "\xFF\xD9";
    }
    for (const char* name : {"cut.jpg", "ended.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(file(name), none), ImageErrAccess);
        EXPECT_EQ(none.block, nullptr);
    }

    // Without the outside reader the same file goes to the BMP reader, which refuses it.
    FreeExifReader();
    // A new name takes effect only at the next load, hence the order of free, set and load.
    SetExifReaderLibrary((root() / "no-such" / "libExif.so").string());
    LoadExifReader();
    EXPECT_FALSE(ExifReaderPresent());
    EXPECT_EQ(read(jpg, out), ImageErrUnsupported);
    EXPECT_EQ(read(file("bitmap.jpg"), none), 0u) << "a BMP under another name still reads";
}

TEST_F(ImageFile, TheBmpReaderRefusesWhatItCannotHandOut) {
    const Picture p = patternPicture(6, 4);
    struct Case {
        const char* name;
        BmpForm form;
        DWORD expected;
    } cases[] = {
        {"8-bit", {40, 8, 0, 0, 0}, ImageErrUnsupported},
        {"colour table", {40, 24, 16, 0, 0}, ImageErrUnsupported},
        {"rows cut short", {40, 24, 0, 0, 5}, ImageErrUnsupported},
        {"core header", {12, 24, 0, 0, 0}, ImageErrUnsupported},
    };
    // Each case changes one field of the plain form. For the short rows, 75 of 80 bytes remain
    // while the file header states the shortened size, so only the picture's dimensions betray the
    // loss.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBmp(file("x.bmp"), p, c.form);
        BlockGuard out;
        EXPECT_EQ(read(file("x.bmp"), out), c.expected);
        EXPECT_EQ(out.block, nullptr);
    }
    BlockGuard out;
    EXPECT_EQ(read(file("absent.bmp"), out), ImageErrNotFound);
    // Four bytes cannot fill the 14-byte file header and count as an access error. The 36 bytes of
    // the next file can, but lack the BM signature.
    std::ofstream(file("tiny.bmp")) << "BM12";
    EXPECT_EQ(read(file("tiny.bmp"), out), ImageErrAccess);
    std::ofstream(file("text.bmp")) << "not a bitmap at all, but long enough";
    EXPECT_EQ(read(file("text.bmp"), out), ImageErrUnsupported);
}

TEST_F(ImageFile, LargerHeadersAndAPixelOffsetAreHonoured) {
    const Picture p = patternPicture(7, 5, 9);
    // The gap is filled with 0x55 bytes, so a reader that ignored the pixel offset would return
    // them as picture data.
    for (const BmpForm& form :
         {BmpForm{124, 24, 0, 0, 0}, BmpForm{108, 24, 0, 0, 0}, BmpForm{40, 24, 0, 12, 0}}) {
        SCOPED_TRACE(testing::Message() << "header " << form.infoSize << " gap " << form.gap);
        writeBmp(file("v5.bmp"), p, form);
        BlockGuard out;
        BITMAPINFOHEADER h{};
        ASSERT_EQ(read(file("v5.bmp"), out, &h), 0u);
        EXPECT_EQ(h.biSize, 40u) << "handed out with the usual header";
        EXPECT_EQ(GlobalSize(out.block), 40u + 24u * 5u);
        EXPECT_EQ(pictureOf(out.block), p);
    }
}

TEST_F(ImageFile, NothingIsReadWhileTheReaderIsNotReady) {
    writeBmp(file("a.bmp"), patternPicture(2, 2));
    FreeExifReader();
    BlockGuard out;
    // Ready means that a load has been tried, not that the library was found: BMP files still read
    // after a load that finds none.
    EXPECT_EQ(read(file("a.bmp"), out), ImageErrNotReady);
    LoadExifReader();
    EXPECT_EQ(ReadImageFile(file("a.bmp").c_str(), nullptr, nullptr), 0u)
        << "without an out pointer the block is freed at once";
    FreeExifReader();
    EXPECT_EQ(read(file("a.bmp"), out), ImageErrNotReady);
}

}  // namespace
}  // namespace curveimage::test
