// Tagleaf: Exif files read with their shooting data, properties and thumbnails, files that are
// not genuine Exif left to other components, and Exif writes read back by this project, by
// libjpeg-turbo and by exiftool.
#include <cstdio>
#include <ctime>

#include "format_test.h"
#include "zopfmt/exif_param.h"

namespace {

using namespace zoptest;
using zopfmt::test::photoPicture;
using zopfmt::test::readFile;

class TagleafTest : public FormatTest {
  protected:
    qel::ComPtr<IZOPImageFormat> tagleaf() { return format(CLSID_TagleafImageFormat); }
    qel::ComPtr<IZOPImageFormat> opened(const std::filesystem::path& path) {
        auto f = tagleaf();
        EXPECT_EQ(f->open(bstr(path).get(), bstr("R").get()), S_OK) << errorCode(f.get());
        return f;
    }
};

TEST_F(TagleafTest, ReadsAnExifFileWithItsShootingData) {
    const Picture picture = photoPicture(64, 48, 2);
    const Bytes bytes = exifJpeg(picture);
    auto f = opened(write("a.jpg", bytes));
    LONG w = 0, h = 0, tw = 0, th = 0;
    f->get_ImageWidth(&w);
    f->get_ImageLength(&h);
    f->get_ThumbnailWidth(&tw);
    f->get_ThumbnailLength(&th);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(tw, 160);
    EXPECT_EQ(th, 120);
    SHORT x = 0, unit = 0;
    EXPECT_EQ(f->get_ImageXResolution(&x), S_OK);
    EXPECT_EQ(f->get_ImageResolutionUnit(&unit), S_OK);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(unit, 4);
    qel::Bstr make;
    EXPECT_EQ(f->get_MakerName(make.out()), S_OK);
    EXPECT_EQ(make.utf8(), "QELtest!");
    LONG date[6] = {};
    EXPECT_EQ(f->GetDateTime(&date[0], &date[1], &date[2], &date[3], &date[4], &date[5]), S_OK);
    EXPECT_EQ(std::vector<LONG>(date, date + 6), (std::vector<LONG>{2026, 12, 15, 8, 30, 0}));

    auto img = image();
    LONG id = 0;
    ASSERT_EQ(f->readImage(img.get(), 0, 0, 0, &id), S_OK);
    EXPECT_NE(id, 0);
    // The same picture as libjpeg-turbo decodes from the file.
    zopfmt::test::ScratchDir scratch;
    EXPECT_GT(zopfmt::test::psnr(pictureOf(img.get()), zopfmt::test::djpeg(scratch, bytes)), 35.0);
    EXPECT_GT(zopfmt::test::psnr(pictureOf(img.get()), picture), 25.0);
    SHORT flash = 0;
    LONG child = 0, mother = 0;
    img->get_Flash(&flash);
    img->get_BrightnessValueChild(&child);
    img->get_BrightnessValueMother(&mother);
    EXPECT_EQ(flash, 0x19);
    EXPECT_EQ(child, -150);
    EXPECT_EQ(mother, 100);
    f->get_Flash(&flash);
    EXPECT_EQ(flash, 0x19);

    auto thumb = image();
    ASSERT_EQ(f->readThumbnail(thumb.get(), 0, &id), S_OK);
    LONG thumbWidth = 0;
    thumb->get_ImageWidth(&thumbWidth);
    EXPECT_EQ(thumbWidth, 160);
    EXPECT_EQ(f->close(), S_OK);
    EXPECT_EQ(f->get_ImageWidth(&w), S_OK);
    EXPECT_EQ(w, 0);
}

TEST_F(TagleafTest, OnlyGenuineExifFilesAreTaken) {
    const Picture picture = photoPicture(16, 16, 4);
    struct Case {
        const char* name;
        Bytes bytes;
        SHORT status;
    } cases[] = {
        {"Exif JPEG", exifJpeg(picture), 1},
        {"APP1 after APP0", jfifThenExif(picture), 0},
        {"plain JFIF", jfifJpeg(picture), 0},
        {"plain TIFF", tiffRGB(picture), 0},
        {"BMP", bmpFile({4, 3, 24}, photoPicture(4, 3)), 0},
        {"empty", {}, 0},
    };
    auto f = tagleaf();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SHORT status = -1;
        EXPECT_EQ(f->isEnableImageFile(bstr(write("p.jpg", c.bytes)).get(), &status), S_OK);
        EXPECT_EQ(status, c.status);
    }
    SHORT status = -1;
    EXPECT_EQ(f->isEnableImageFile(bstr(file("gone.jpg")).get(), &status), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_FILE_OPEN);
    LONG codeEx = 0;
    SHORT level = 0;
    qel::ComPtr<IZOPErrInfo> info = f.as<IZOPErrInfo>();
    info->get_ErrorCodeEx(&codeEx);
    info->get_ErrorLevel(&level);
    EXPECT_EQ(codeEx, ZOP_ERR_LIB_UNKNOWN);  // the file stream's -1 has no text of its own
    EXPECT_EQ(level, ZOP_ERR_LEVEL_FILE);

    // A plain JPEG is no Exif file: open fails with 1100 whatever the reader said.
    EXPECT_EQ(f->open(bstr(write("j.jpg", jfifJpeg(picture))).get(), bstr("R").get()), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_OPEN);
    info->get_ErrorCodeEx(&codeEx);
    EXPECT_EQ(codeEx, 1100);
}

TEST_F(TagleafTest, ScaledReadCropsTheCentreOfTheRequestedAspect) {
    const Picture picture = photoPicture(96, 48, 9);
    auto f = opened(write("s.jpg", exifJpeg(picture)));
    auto img = image();
    LONG id = 0;
    ASSERT_EQ(f->readImage(img.get(), 40, 30, 0, &id), S_OK);
    LONG w = 0, h = 0;
    img->get_ImageWidth(&w);
    img->get_ImageHeight(&h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    // Width 640 and length 0: unscaled.
    ASSERT_EQ(f->readImage(img.get(), 640, 0, 0, &id), S_OK);
    img->get_ImageWidth(&w);
    EXPECT_EQ(w, 96);
}

TEST_F(TagleafTest, DateFallsBackToTheFileTimeWhenTheShotHasNoDate) {
    for (const char* date : {"0000:00:00 00:00:00", "    :  :     :  :  "}) {
        SCOPED_TRACE(date);
        const auto path = write("d.jpg", exifJpeg(photoPicture(16, 16), date));
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        auto f = opened(path);
        LONG d[6] = {};
        EXPECT_EQ(f->GetDateTime(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]), S_OK);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        EXPECT_EQ(d[0], local.tm_year + 1900);
        EXPECT_EQ(d[1], local.tm_mon + 1);
        EXPECT_EQ(d[2], local.tm_mday);
        EXPECT_EQ(d[5], local.tm_sec);
        f->close();
    }
}

TEST_F(TagleafTest, WritesAnExifFileThatOthersRead) {
    const Picture picture = photoPicture(200, 150, 11);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        auto source = image();
        attachPicture(source.get(), picture, bits);
        const auto path = file("w.jpg");
        auto f = tagleaf();
        ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
        LONG id = 0;
        ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK) << errorCode(f.get());
        ASSERT_EQ(f->close(), S_OK);

        const Bytes bytes = readFile(path);
        zopfmt::test::ScratchDir scratch;
        const Picture decoded = zopfmt::test::djpeg(scratch, bytes);
        EXPECT_GT(zopfmt::test::psnr(decoded, picture), 25.0);

        auto back = opened(path);
        qel::Bstr make, model;
        back->get_MakerName(make.out());
        back->get_ModelName(model.out());
        EXPECT_EQ(make.utf8(), "QEL photo printing station");
        EXPECT_EQ(model.utf8(), "Tagleaf.DLL");
        LONG tw = 0, th = 0;
        back->get_ThumbnailWidth(&tw);
        back->get_ThumbnailLength(&th);
        EXPECT_EQ(tw, 160);
        EXPECT_EQ(th, 120);
        back->close();

        const std::string command =
            "exiftool -s -s -s -InteropIndex -RelatedImageWidth "
            "-RelatedImageHeight -DateTimeOriginal '" +
            path.string() + "'";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, p)) out += line;
            ::pclose(p);
        }
        EXPECT_NE(out.find("R98"), std::string::npos) << out;
        EXPECT_NE(out.find("200\n150"), std::string::npos) << out;
        std::filesystem::remove(path);
    }
}

TEST_F(TagleafTest, UnsupportedDepthAndFailuresLeaveNoFile) {
    // An 8-bit picture: Bitleaf reads one, Tagleaf refuses to write it.
    qel::ComPtr<IZOPImage> eight = image();
    {
        auto b = format(CLSID_BitleafImageFormat);
        ASSERT_EQ(b->open(bstr(write("i.bmp", bmpFile({8, 8, 8}, {}))).get(), bstr("R").get()),
                  S_OK);
        LONG id = 0;
        ASSERT_EQ(b->readImage(eight.get(), 0, 0, 0, &id), S_OK);
        b->close();
    }
    const auto path = root() / "out" / "x.jpg";
    std::filesystem::create_directories(path.parent_path());
    auto f = tagleaf();
    ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
    LONG id = 0;
    EXPECT_EQ(f->writeImage(eight.get(), 0, &id), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_UNSUPPORTED);
    f->close();
    EXPECT_TRUE(std::filesystem::is_empty(path.parent_path()));

    // Reading without open, a thumbnail of a file without one.
    EXPECT_EQ(f->readImage(eight.get(), 0, 0, 0, &id), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_NOT_READY);
}

}  // namespace
