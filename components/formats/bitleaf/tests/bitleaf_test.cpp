// Bitleaf: BMP files of every depth and layout read into the image object, damaged headers
// refused before anything is trusted, RLE8 kept inside its picture, and writes that leave a
// complete file or none.
#include <sys/stat.h>

#include <cstring>

#include "format_test.h"
#include "qel/com/alloc.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/unprivileged_child.h"
#include "zop/ZOPInterfaces.h"

namespace {

using namespace zoptest;
using zopfmt::test::photoPicture;
using zopfmt::test::readFile;

// Each test asks for its component through bitleaf(). The read() helper covers the whole open,
// read and close sequence for tests that care only about the resulting image.
class BitleafTest : public FormatTest {
  protected:
    qel::ComPtr<IZOPImageFormat> bitleaf() { return format(CLSID_BitleafImageFormat); }
    // Opens and reads path into a new image object; the error code of the first failing step.
    LONG read(const std::filesystem::path& path, qel::ComPtr<IZOPImage>& out, LONG width = 0,
              LONG length = 0) {
        auto f = bitleaf();
        out = image();
        if (FAILED(f->open(bstr(path).get(), bstr("R").get()))) return errorCode(f.get());
        LONG id = 0;
        HRESULT hr = f->readImage(out.get(), width, length, 0, &id);
        // The error code is fetched before close, so that it belongs to the read.
        LONG code = FAILED(hr) ? errorCode(f.get()) : 0;
        f->close();
        return code;
    }
};

// For each layout a file is built in memory, written out, read through the component and compared
// pixel by pixel with no tolerance. The small odd widths matter: 10 pixels at 1 bit or 5 pixels at
// 24 bits need row padding, and a wrong stride would shift the later rows.
TEST_F(BitleafTest, ReadsEveryDepthAndLayout) {
    struct Case {
        const char* name;
        // The initialisers below give width, height, bits, compression, the top-down flag and the
        // number of colours used, where 0 leaves the count to the depth.
        BmpLayout layout;
    } cases[] = {
        {"1 bit, two implied colours", {10, 3, 1, 0, false, 0}},
        {"1 bit, one colour used", {9, 2, 1, 0, false, 1}},
        {"4 bits", {7, 5, 4, 0, false, 0}},
        {"4 bits, 5 colours", {6, 3, 4, 0, false, 5}},
        {"8 bits", {13, 4, 8, 0, false, 0}},
        {"8 bits, top-down", {13, 4, 8, 0, true, 0}},
        {"24 bits", {5, 3, 24, 0, false, 0}},
        {"24 bits, top-down", {5, 3, 24, 0, true, 0}},
        {"32 bits", {3, 4, 32, 0, false, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture colours = photoPicture(c.layout.width, c.layout.height, 3);
        const auto path = write("in.bmp", bmpFile(c.layout, colours));
        qel::ComPtr<IZOPImage> img;
        ASSERT_EQ(read(path, img), 0);
        SHORT depth = 0;
        img->get_bitsPerPixel(&depth);
        EXPECT_EQ(depth, c.layout.bits);
        // Files below 24 bits hold colour indexes, so their expected picture is derived from the
        // layout and not from the photo colours.
        const Picture expected = c.layout.bits >= 24 ? colours : indexedPicture(c.layout);
        EXPECT_EQ(maxDifference(pictureOf(img.get()), expected), 0);
        SHORT flash = 0;
        img->get_Flash(&flash);
        EXPECT_EQ(flash, 255);  // the cleared Exif record was handed over
    }
}

// Sets bytes of a header field, little-endian.
std::function<void(Bytes&)> header(size_t at, uint32_t value, int bytes) {
    // The captures are by value, since the returned function runs after header() has ended. Calls
    // can be chained on the same bytes, as the largest-picture case does for width and height.
    return [=](Bytes& b) {
        for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(value >> (8 * i));
    };
}

// Every case starts from the same sound file and damages it in one way, so a refusal can be put
// down to that change. The cases also fix which error is reported: too short a file is an open
// error, and a malformed header is a bad file.
TEST_F(BitleafTest, DamagedHeadersAreRefusedAtOpen) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        LONG code;
    } cases[] = {
        {"53 bytes", [](Bytes& b) { b.resize(53); }, ZOP_ERR_FILE_OPEN},
        {"not BM", header(0, 'X', 1), ZOP_ERR_BAD_FILE},
        {"offset inside the headers", header(10, 53, 4), ZOP_ERR_BAD_FILE},
        {"offset beyond the file", header(10, 100000, 4), ZOP_ERR_BAD_FILE},
        {"information header of 12 bytes", header(14, 12, 4), ZOP_ERR_BAD_FILE},
        {"information header past the data", header(14, 0x7FFFFFF0, 4), ZOP_ERR_BAD_FILE},
        {"2 bits", header(28, 2, 2), ZOP_ERR_BAD_FILE},
        {"0 bits", header(28, 0, 2), ZOP_ERR_BAD_FILE},
        {"RLE4", header(30, 2, 4), ZOP_ERR_BAD_FILE},
        {"bit fields", header(30, 3, 4), ZOP_ERR_BAD_FILE},
        {"RLE8 at 24 bits", header(30, 1, 4), ZOP_ERR_BAD_FILE},
        {"width 0", header(18, 0, 4), ZOP_ERR_BAD_FILE},
        {"negative width", header(18, uint32_t(-4), 4), ZOP_ERR_BAD_FILE},
        {"height 0", header(22, 0, 4), ZOP_ERR_BAD_FILE},
        {"width 30001", header(18, 30001, 4), ZOP_ERR_BAD_FILE},
        {"height -30001", header(22, uint32_t(-30001), 4), ZOP_ERR_BAD_FILE},
        {"height of the lowest integer", header(22, 0x80000000u, 4), ZOP_ERR_BAD_FILE},
        // 30000 x 30000 is within the limits: it opens (the rows are read when asked for).
        {"largest picture", [](Bytes& b) { header(18, 30000, 4)(b), header(22, 30000, 4)(b); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four pixels at 24 bits make rows of 12 bytes, so this file has 54 + 36 = 90 bytes. The
        // offset of 100000 is therefore well beyond its end.
        Bytes bytes = bmpFile({4, 3, 24}, photoPicture(4, 3));
        c.damage(bytes);
        const auto path = write("bad.bmp", bytes);
        auto f = bitleaf();
        const HRESULT hr = f->open(bstr(path).get(), bstr("R").get());
        if (c.code == 0) {
            EXPECT_EQ(hr, S_OK);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(errorCode(f.get()), c.code);
            // Starting from -1 shows that the getter really wrote the 0. A refused open must not
            // leave the damaged file's size behind.
            LONG width = -1;
            f->get_ImageWidth(&width);
            EXPECT_EQ(width, 0);
        }
        f->close();
    }
}

// The count is one above the limit: 4 bits allow 16 colours. A table of that size would reach past
// the start of the pixel data as well, but the result is the same bad-file error.
TEST_F(BitleafTest, ColourTableLargerThanTheDepthIsRefused) {
    BmpLayout layout{4, 2, 4, 0, false, 16};
    Bytes bytes = bmpFile(layout, {});
    // Changing the low byte is enough, as the field held 16 and its upper bytes are 0.
    bytes[46] = 17;  // biClrUsed above 2^4
    auto f = bitleaf();
    EXPECT_EQ(f->open(bstr(write("c.bmp", bytes)).get(), bstr("R").get()), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_BAD_FILE);
}

// An RLE8 file of the given pixel data (codes after the colour table).
Bytes rleFile(int32_t width, int32_t height, const Bytes& codes) {
    BmpLayout layout{width, height, 8, 1, false, 4};
    Bytes b = bmpFile(layout, {});
    // Keeps the 54 header bytes and the table of 4 entries at 4 bytes each, and drops whatever
    // pixels the builder appended, so that the codes start at offset 70.
    b.resize(54 + 16);
    b.insert(b.end(), codes.begin(), codes.end());
    // The stored file size is rewritten because the codes changed the length.
    for (int i = 0; i < 4; ++i) b[2 + i] = uint8_t(b.size() >> (8 * i));
    return b;
}

// The expected values are checked at raw memory offsets, which shows where the decoder put each
// byte. In the first case a width of 5 gives rows of 8 bytes: three 1s fill offsets 0 to 2, offset
// 3 stays 0, and the end of line moves to offset 8 for the two 2s. In the delta case one pixel is
// written, then 1 + 3 + 8 leads to offset 12. In the oversized delta case the run after it must
// not appear at offset 0.
TEST_F(BitleafTest, Rle8StaysInsideItsPicture) {
    struct Case {
        const char* name;
        int32_t width, height;
        Bytes codes;
        std::vector<std::pair<int, uint8_t>> bytes;  // (memory offset in the pixel area, value)
    } cases[] = {
        {"runs and end of line on rows of 8 bytes",
         5,
         2,
         {3, 1, 0, 0, 2, 2, 0, 1},
         {{0, 1}, {2, 1}, {3, 0}, {8, 2}, {9, 2}}},
        {"delta (3, 1) moves three right and one row up",
         5,
         3,
         {1, 1, 0, 2, 3, 1, 1, 3, 0, 1},
         {{0, 1}, {8 + 4, 3}}},
        {"literal of three with its pad byte",
         5,
         1,
         {0, 3, 1, 2, 3, 0, 1, 2, 0, 1},
         {{0, 1}, {1, 2}, {2, 3}, {3, 2}}},
        {"run beyond the picture is cut", 4, 1, {255, 3, 0, 1}, {{0, 3}, {3, 3}}},
        {"delta beyond the picture ends the decoding",
         4,
         2,
         {0, 2, 255, 255, 1, 3, 0, 1},
         {{0, 0}}},
        {"data that ends without end of bitmap", 4, 2, {2, 1, 0}, {{0, 1}, {1, 1}, {2, 0}}},
        {"literal longer than the data", 4, 1, {0, 200, 1, 2}, {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ComPtr<IZOPImage> img;
        ASSERT_EQ(read(write("r.bmp", rleFile(c.width, c.height, c.codes)), img), 0);
        BYTE* bits = nullptr;
        LONG stride = 0;
        img->GetImageBits(&bits);
        img->get_storageWidth(&stride);
        // Rows are rounded up to 4 bytes: a width of 5 gives 8, and a width of 4 stays 4.
        EXPECT_EQ(stride, (c.width + 3) / 4 * 4);
        for (auto [at, value] : c.bytes) EXPECT_EQ(bits[at], value) << "offset " << at;
    }
}

// The value 11811 is there for the rounding, as it comes to just under 300. Only the horizontal
// value varies while the vertical one stays at 72, so getters that mixed up the two would fail.
TEST_F(BitleafTest, ResolutionsInDotsPerInch) {
    struct Case {
        int32_t pelsPerMeter;
        SHORT dpi;
    } cases[] = {{2835, 72}, {3780, 96}, {0, 0}, {11811, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pelsPerMeter);
        BmpLayout layout{4, 3, 24};
        layout.xPelsPerMeter = c.pelsPerMeter;
        layout.yPelsPerMeter = 2835;
        auto f = bitleaf();
        ASSERT_EQ(f->open(bstr(write("d.bmp", bmpFile(layout, photoPicture(4, 3)))).get(),
                          bstr("R").get()),
                  S_OK);
        // None of the expected results is -1, so a getter that leaves its output alone is noticed.
        SHORT x = -1, y = -1, unit = -1;
        f->get_ImageXResolution(&x);
        f->get_ImageYResolution(&y);
        f->get_ImageResolutionUnit(&unit);
        EXPECT_EQ(x, c.dpi);
        EXPECT_EQ(y, 72);
        EXPECT_EQ(unit, 4);
        f->close();
    }
}

// The mode letter is case-sensitive, and the error number names the second argument. A refused
// open leaves the component closed, so the correct open after it succeeds. A second open on an
// open component fails with its own number but does not disturb the first, which still closes
// normally.
TEST_F(BitleafTest, OpenRulesAndProbe) {
    const auto path = write("p.bmp", bmpFile({4, 3, 24}, photoPicture(4, 3)));
    auto f = bitleaf();
    EXPECT_EQ(f->open(bstr(path).get(), bstr("r").get()), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2));
    ASSERT_EQ(f->open(bstr(path).get(), bstr("R").get()), S_OK);
    EXPECT_EQ(f->open(bstr(path).get(), bstr("R").get()), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), 1000);
    EXPECT_EQ(f->close(), S_OK);

    SHORT status = -1;
    // The probe works on a closed component. A file of another format is a successful call with
    // status 0, while a file that cannot be opened is a failed call.
    EXPECT_EQ(f->isEnableImageFile(bstr(path).get(), &status), S_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(f->isEnableImageFile(bstr(write("j.jpg", Bytes{0xFF, 0xD8})).get(), &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f->isEnableImageFile(bstr(file("missing.bmp")).get(), &status), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_FILE_OPEN);
    EXPECT_EQ(f->isEnableImageFile(bstr(file("")).get(), &status), E_FAIL);  // a folder
}

// A width of 37 makes the two depths differ in padding: 24 bits need 111 bytes padded to 112,
// while 32 bits need exactly 148. Reading back with our own reader alone could hide an error
// shared by reader and writer, so a second program decodes the file as well.
TEST_F(BitleafTest, WritesAreReadBackByUsAndByImageMagick) {
    const Picture picture = photoPicture(37, 21, 5);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        auto source = image();
        attachPicture(source.get(), picture, bits);
        const auto path = file("out.bmp");
        auto f = bitleaf();
        ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
        LONG id = 0;
        ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK);
        EXPECT_FALSE(std::filesystem::exists(path));  // only complete files carry the name
        ASSERT_EQ(f->close(), S_OK);
        const Bytes bytes = readFile(path);
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes[10], 54);  // bfOffBits
        EXPECT_EQ(bytes[28], bits);
        qel::ComPtr<IZOPImage> back;
        ASSERT_EQ(read(path, back), 0);
        EXPECT_EQ(maxDifference(pictureOf(back.get()), picture), 0);

        const auto ppm = file("out.ppm");
        // Needs ImageMagick's convert on the search path; the test fails if the command cannot
        // run.
        ASSERT_EQ(std::system(("convert '" + path.string() + "' '" + ppm.string() + "'").c_str()),
                  0);
        EXPECT_EQ(maxDifference(zopfmt::test::readPPM(ppm), picture), 0);
        // Removed so that the next depth starts without the file; otherwise the check that no file
        // exists before close would find this one.
        std::filesystem::remove(path);
    }
}

TEST_F(BitleafTest, EightBitImageIsWrittenWithItsColourTable) {
    // An 8-bit image object with 256 colours: bfOffBits 54 + 1024.
    const BmpLayout layout{9, 4, 8};
    qel::ComPtr<IZOPImage> source;
    // The 8-bit source image is obtained by reading a file, so the test covers the way from the
    // block built on reading to the table written out.
    ASSERT_EQ(read(write("i.bmp", bmpFile(layout, {})), source), 0);
    const auto path = file("o8.bmp");
    auto f = bitleaf();
    ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
    LONG id = 0;
    ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK);
    ASSERT_EQ(f->close(), S_OK);
    const Bytes bytes = readFile(path);
    // Two bytes are enough here, since 1078 fits in 16 bits.
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 1078);
    qel::ComPtr<IZOPImage> back;
    ASSERT_EQ(read(path, back), 0);
    EXPECT_EQ(maxDifference(pictureOf(back.get()), indexedPicture(layout)), 0);
}

// Covers refused opens, a refused write and an open without a write. The folders are checked for
// being empty and not just for the target name, so a leftover temporary file would be found too.
TEST_F(BitleafTest, FailedWritesLeaveNothingBehind) {
    // A folder that cannot be written, and a write of something that is no image object.
    const auto locked = root() / "locked";
    std::filesystem::create_directories(locked);
    auto f = bitleaf();
    // Root writes into read-only folders anyway: the open runs as a user without privileges.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    qel::test::letOthersPassTo(locked);
    // The order fixes the numbers 0, 1 and 2, which the failure message below refers to.
    enum { Refused, Opened, OtherError };
    const int opened = qel::test::runUnprivileged([&] {
        if (f->open(bstr(locked / "x.bmp").get(), bstr("W").get()) != E_FAIL) return Opened;
        return errorCode(f.get()) == ZOP_ERR_FILE_OPEN ? Refused : OtherError;
    });
    // The attempt reports its outcome as a number, and the assertion is made here in the test
    // itself.
    EXPECT_EQ(opened, Refused) << "1: opened for writing, 2: refused with another error";
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    ::chmod(locked.c_str(), 0755);
    // A folder that does not exist cannot take the file either.
    EXPECT_EQ(f->open(bstr(root() / "nowhere" / "x.bmp").get(), bstr("W").get()), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(root() / "nowhere"));
    const auto path = file("never.bmp");
    ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
    LONG id = 0;
    // A null image is reported as a fault of the first argument. The component is still open
    // afterwards and has to be closed.
    EXPECT_EQ(f->writeImage(nullptr, 0, &id), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    f->close();
    EXPECT_TRUE(std::filesystem::is_empty(file("").parent_path()));
    // Opened for writing and closed without a write: no file either.
    ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
    f->close();
    EXPECT_TRUE(std::filesystem::is_empty(file("").parent_path()));
}

// The 1 passed to readImage asks for a threaded read: the call returns at once with a nonzero id,
// and the outcome arrives as events. These are delivered while the caller pumps messages, so a
// plain wait at this point would not see them.
TEST_F(BitleafTest, ThreadedReadDeliversItsEventsOnTheCallersThread) {
    auto f = bitleaf();
    auto sink = adviseRecorder(f.get());
    ASSERT_EQ(f->open(bstr(write("t.bmp", bmpFile({4, 3, 24}, photoPicture(4, 3)))).get(),
                      bstr("R").get()),
              S_OK);
    auto img = image();
    LONG id = 0;
    ASSERT_EQ(f->readImage(img.get(), 0, 0, 1, &id), S_OK);
    EXPECT_NE(id, 0);
    ASSERT_TRUE(qel::pumpUntil([&] { return sink->finished(); }, INFINITE, 1));
    EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"start", "process", "end"}));
    for (const auto& e : sink->seen) {
        // Each event must arrive on the thread that started the read and carry the id that
        // readImage returned, by which a caller matches events to calls.
        EXPECT_EQ(e.thread, qel::currentThreadId());
        EXPECT_EQ(e.processID, id);
    }
    // The middle event is the progress report, and this small picture reports 100 in a single
    // step.
    EXPECT_EQ(sink->seen[1].value, 100);
    f->close();
}

}  // namespace
