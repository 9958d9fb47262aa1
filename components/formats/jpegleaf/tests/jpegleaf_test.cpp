// Jpegleaf: JFIF reads with their density, writes that libjpeg-turbo reads, and one read of the
// module at a time.
#include "format_test.h"
#include "qel/messages/messages.h"

namespace {

using namespace zoptest;
using zopfmt::test::photoPicture;

// Drives the image format object through its COM-style calls: open with a mode, read or write,
// then close. One test patches density bytes into a JFIF file and checks what the getters report,
// one probes files and takes a picture through a write and two independent decoders, and one
// overlaps reads from two objects. Each test gets its objects from the fixture's factory.
class JpegleafTest : public FormatTest {
  protected:
    qel::ComPtr<IZOPImageFormat> jpegleaf() { return format(CLSID_JpegleafImageFormat); }
};

// A JFIF file whose APP0 gives the density unit and the densities.
Bytes withDensity(Bytes jpeg, uint8_t unit, uint16_t x, uint16_t y) {
    const size_t app0 = 2;  // the writer's APP0 follows the start of image
    EXPECT_EQ(jpeg[app0 + 1], 0xE0);
    // The unit lies 11 bytes past the marker: 2 for the marker, 2 for the length, 5 for the
    // identifier and 2 for the version. The densities after it are big-endian, so 300 is stored as
    // 01 2C.
    jpeg[app0 + 11] = unit;
    jpeg[app0 + 12] = uint8_t(x >> 8), jpeg[app0 + 13] = uint8_t(x);
    jpeg[app0 + 14] = uint8_t(y >> 8), jpeg[app0 + 15] = uint8_t(y);
    return jpeg;
}

TEST_F(JpegleafTest, ResolutionFromTheJfifHeader) {
    auto f = jpegleaf();
    SHORT x = 0, unit = 0;
    f->get_ImageXResolution(&x);
    f->get_ImageResolutionUnit(&unit);
    EXPECT_EQ(x, 72);  // nothing open
    EXPECT_EQ(unit, 4);
    // The reported unit is not the file's byte: 1 becomes 4, while 2 and 0 both become 2. The
    // densities come back unscaled, even for a bare aspect ratio.
    struct Case {
        const char* name;
        uint8_t unit;
        SHORT x, y, reported;
    } cases[] = {{"dots per inch", 1, 300, 200, 4},
                 {"dots per centimetre", 2, 118, 59, 2},
                 {"aspect ratio only", 0, 1, 1, 2}};
    const Bytes plain = jfifJpeg(photoPicture(24, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write("d.jpg", withDensity(plain, c.unit, uint16_t(c.x), uint16_t(c.y)));
        // A failed open must stop the test, because the getters also answer with nothing open, and
        // their unit 4 would then match the first case.
        ASSERT_EQ(f->open(bstr(path).get(), bstr("R").get()), S_OK);
        SHORT rx = 0, ry = 0, ru = 0;
        f->get_ImageXResolution(&rx);
        f->get_ImageYResolution(&ry);
        f->get_ImageResolutionUnit(&ru);
        EXPECT_EQ(rx, c.x);
        EXPECT_EQ(ry, c.y);
        EXPECT_EQ(ru, c.reported);
        qel::Bstr text;
        EXPECT_EQ(f->get_MakerName(text.out()), S_OK);
        EXPECT_EQ(text.utf8(), "");
        f->close();
    }
}

TEST_F(JpegleafTest, ReadsPlainJpegsAndWritesJfif) {
    const Picture photo = photoPicture(64, 40, 3);
    auto f = jpegleaf();
    SHORT status = 0;
    EXPECT_EQ(f->isEnableImageFile(bstr(write("e.jpg", exifJpeg(photo))).get(), &status), S_OK);
    EXPECT_EQ(status, 1);  // any baseline JPEG
    EXPECT_EQ(f->isEnableImageFile(bstr(write("t.tif", tiffRGB(photo))).get(), &status), S_OK);
    // A refusal is no error: the call still gives S_OK and the answer is in status, which has to
    // change from the 1 left by the JPEG.
    EXPECT_EQ(status, 0);

    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        auto source = image();
        attachPicture(source.get(), photo, bits);
        const auto path = file("w.jpg");
        ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
        LONG id = 0;
        ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK);
        ASSERT_EQ(f->close(), S_OK);
        zopfmt::test::ScratchDir scratch;
        const Bytes bytes = zopfmt::test::readFile(path);
        // Bytes 0 to 3 are FF D8 FF E0, so byte 3 names the first segment after the start of
        // image.
        EXPECT_EQ(bytes[3], 0xE0);  // JFIF
        // JPEG is lossy, so the check is a minimum PSNR, not equality. Decoding with djpeg first
        // keeps a writer error from being hidden by a matching error in the module's own reader.
        EXPECT_GT(zopfmt::test::psnr(zopfmt::test::djpeg(scratch, bytes), photo), 25.0);
        ASSERT_EQ(f->open(bstr(path).get(), bstr("R").get()), S_OK);
        auto back = image();
        ASSERT_EQ(f->readImage(back.get(), 0, 0, 0, &id), S_OK);
        EXPECT_GT(zopfmt::test::psnr(pictureOf(back.get()), photo), 25.0);
        SHORT flash = 0;
        back->get_Flash(&flash);
        EXPECT_EQ(flash, 255);
        f->close();
        std::filesystem::remove(path);
    }
}

TEST_F(JpegleafTest, ASecondReadOfTheModuleWaitsForTheRunningOne) {
    const auto path = write("big.jpg", jfifJpeg(photoPicture(640, 480, 5)));
    auto first = jpegleaf();
    auto second = jpegleaf();
    // The recorder is attached before the read starts, so that it can see the events from the
    // first one on.
    auto events = adviseRecorder(first.get());
    ASSERT_EQ(first->open(bstr(path).get(), bstr("R").get()), S_OK);
    ASSERT_EQ(second->open(bstr(path).get(), bstr("R").get()), S_OK);
    auto a = image(), b = image();
    LONG idA = 0, idB = 0;
    ASSERT_EQ(first->readImage(a.get(), 0, 0, 1, &idA), S_OK);
    // The same thread starts an unthreaded read: it dispatches the first read's events while it
    // waits, and runs only once that read has ended.
    ASSERT_EQ(second->readImage(b.get(), 0, 0, 0, &idB), S_OK);
    // No message loop runs between the two reads and this check, so the end event must have been
    // dispatched inside the second readImage.
    EXPECT_TRUE(events->finished());
    EXPECT_EQ(events->kinds().back(), "end");
    for (const auto& e : events->seen) EXPECT_EQ(e.thread, qel::currentThreadId());
    EXPECT_EQ(pictureOf(a.get()).rgb, pictureOf(b.get()).rgb);
    first->close();
    second->close();
}

}  // namespace
