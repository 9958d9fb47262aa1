// The media control: the format registry built from the registered components, ReadImageEx3 of
// every format the station reads with the metadata the print manager relies on, the error codes
// it reads, and writes through the format components.
#include <sys/stat.h>

#include <map>

#include "format_test.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/registry/registry.h"
#include "zop/MediaDrives.h"
#include "zop/ZOPMediaControl.h"

namespace {

using namespace zoptest;
using zopfmt::test::photoPicture;

// Reads and writes single files by path and checks pixels, metadata and error codes. Each test
// creates a control with media, writes its sample files under the root and goes mostly through
// readEx3, which also checks that result and error record agree. Limits stay with the control they
// were set on, so tests that vary them take a new control per case.
class MediaTest : public FormatTest {
  protected:
    void SetUp() override {
        FormatTest::SetUp();
        ASSERT_TRUE(qel::test::registerComponents({"Cardbay"}));
        // Drive E: is a card in a folder of the test; F: a reader without its card.
        std::filesystem::create_directories(root() / "card");
        setDrive('E', root() / "card");
        // The folder is never created, which is how a missing card looks to the control.
        setDrive('F', root() / "no-card");
    }
    // The drive letter is the value's name and the mount point its text. Being fatal, the
    // assertion ends this helper alone and not its caller.
    static void setDrive(char letter, const std::filesystem::path& mount) {
        ASSERT_EQ(qel::regWriteString(HKEY_LOCAL_MACHINE, ZOP_MEDIA_DRIVES_KEY,
                                      std::string(1, letter), mount.string()),
                  ERROR_SUCCESS);
    }
    qel::ComPtr<IZOPMediaControl> media() {
        qel::ComPtr<IZOPMediaControl> m;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPMediaControl, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPMediaControl, m.out()),
                  S_OK);
        return m;
    }
    // ReadImageEx3 into a new image object: the error code's low word (0 on success).
    LONG readEx3(IZOPMediaControl* m, const std::filesystem::path& path,
                 qel::ComPtr<IZOPImage>* out = nullptr) {
        auto img = image();
        // Wrapping the raw pointer adds a reference for the query and gives it back afterwards, so
        // the caller's own reference stays untouched.
        auto m3 = qel::ComPtr<IZOPMediaControl>(m).as<IZOPMediaControl3>();
        LONG id = 0;
        const HRESULT hr = m3->ReadImageEx3(bstr(path).get(), 0, 0, img.get(), &id);
        const LONG code = errorCode(m);
        // Handed out on failure too, so a caller must look at the code before using the picture.
        if (out) *out = img;
        // Success and an empty record have to go together: a failure without a code, or a success
        // that leaves an old code behind, is caught here for each read.
        EXPECT_EQ(SUCCEEDED(hr), code == 0) << std::hex << hr << " " << std::dec << code;
        // The upper half holds details such as an argument or drive number. For example 98292 &
        // 0xFFFF is 32756, with the 1 of the upper half dropped.
        return code & 0xFFFF;
    }
    // Taking the getter as a member pointer lets one helper read any of the image's text
    // properties.
    static std::string metadata(IZOPImage* img, HRESULT (IZOPImage::*get)(BSTR*)) {
        qel::Bstr s;
        (img->*get)(s.out());
        return s.utf8();
    }
};

TEST_F(MediaTest, RegistryHoldsTheFiveComponents) {
    auto m = media();
    SHORT count = 0;
    ULONG types = 0;
    ASSERT_EQ(m->GetNumSupportFormat(&count, &types), S_OK);
    EXPECT_EQ(count, 5);
    // Each type is a flag of its own, so the combined value names the same five components as the
    // count. DCF is not among them.
    EXPECT_EQ(types, ZOP_FORMAT_BMP | ZOP_FORMAT_EXIF | ZOP_FORMAT_JFIF | ZOP_FORMAT_TIFF_RGB |
                         ZOP_FORMAT_TIFF_YCC);
    qel::ComPtr<IUnknown> com;
    ASSERT_EQ(m->GetImageFormatCom(ZOP_FORMAT_EXIF, com.put()), S_OK);
    ULONG type = 0;
    com.as<IZOPImageFormat>()->getFormatType(&type);
    EXPECT_EQ(type, ZOP_FORMAT_EXIF);
    com.reset();  // the caller's own reference: released without harm to the media control
    // The control has no component for this type, and the pointer was emptied just before so that
    // it can receive a new one.
    EXPECT_EQ(m->GetImageFormatCom(ZOP_FORMAT_FPX, com.put()), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_UNSUPPORTED_FORMAT);

    // The count is the number of extensions in the backslash-separated text: two in JPG\TIF, one
    // in JPG.
    struct Ext {
        ULONG type;
        const char* ext;
        SHORT count;
    } exts[] = {
        {ZOP_FORMAT_EXIF, "JPG\\TIF", 2}, {ZOP_FORMAT_JFIF, "JPG", 1}, {ZOP_FORMAT_BMP, "BMP", 1}};
    for (const Ext& e : exts) {
        qel::Bstr ext;
        SHORT n = 0;
        ASSERT_EQ(m->GetComDefaultExtByFormatType(e.type, ext.out(), &n), S_OK);
        EXPECT_EQ(ext.utf8(), e.ext);
        EXPECT_EQ(n, e.count);
    }
    qel::Bstr menu;
    // Menu texts are numbered from 0, so 5 is one past the last of the five components.
    EXPECT_EQ(m->GetComMenuText(5, menu.out()), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));

    // Error texts are copies: freeing them twice over leaves the record intact.
    auto info = m.as<IZOPErrInfo>();
    for (int i = 0; i < 2; ++i) {
        qel::Bstr s;
        info->get_ErrorString(s.out());
    }
    qel::Bstr again;
    info->get_ErrorString(again.out());
    EXPECT_FALSE(again.isNull());
}

TEST_F(MediaTest, ReadImageEx3ReadsEveryFormatIntoA24BitPicture) {
    const Picture photo = photoPicture(48, 32, 6);
    // The files mix upper and lower case extensions and include jpeg, all of which this read
    // accepts. The indexed bitmaps are 13 pixels wide so that rows need padding to four bytes: 2
    // bytes become 4 at one bit per pixel, 7 become 8 at four bits, and 13 become 16 at eight
    // bits. With APP0 ahead of APP1 the file counts as JFIF and its Exif date is not reported.
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;
        ULONG format;
        bool dated;
        int tolerance;  // largest sample difference from the source picture (-1: PSNR only)
        Picture expected;
    } cases[] = {
        {"Exif JPEG", "a.jpg", exifJpeg(photo), ZOP_FORMAT_EXIF, true, -1, photo},
        {"APP0 then APP1", "b.JPG", jfifThenExif(photo), ZOP_FORMAT_JFIF, false, -1, photo},
        {"JFIF", "c.jpeg", jfifJpeg(photo), ZOP_FORMAT_JFIF, false, -1, photo},
        {"TIFF RGB", "d.tif", tiffRGB(photo), ZOP_FORMAT_TIFF_RGB, false, 0, photo},
        {"TIFF YCbCr", "e.TIF", tiffYCC(photo), ZOP_FORMAT_TIFF_YCC, false, -1, photo},
        {"BMP 24", "f.bmp", bmpFile({48, 32, 24}, photo), ZOP_FORMAT_BMP, false, 0, photo},
        {"BMP 32", "g.bmp", bmpFile({48, 32, 32}, photo), ZOP_FORMAT_BMP, false, 0, photo},
        {"BMP 24 top-down", "h.bmp", bmpFile({48, 32, 24, 0, true}, photo), ZOP_FORMAT_BMP, false,
         0, photo},
        {"BMP 1", "i.bmp", bmpFile({13, 5, 1}, {}), ZOP_FORMAT_BMP, false, 0,
         indexedPicture({13, 5, 1})},
        {"BMP 4", "j.bmp", bmpFile({13, 5, 4}, {}), ZOP_FORMAT_BMP, false, 0,
         indexedPicture({13, 5, 4})},
        {"BMP 8", "k.bmp", bmpFile({13, 5, 8}, {}), ZOP_FORMAT_BMP, false, 0,
         indexedPicture({13, 5, 8})},
    };
    // One control reads all the files in turn, so nothing of one read, such as the Exif date of
    // the first, may show up in the next.
    auto m = media();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(c.file, c.bytes);
        qel::ComPtr<IZOPImage> img;
        ASSERT_EQ(readEx3(m.get(), path, &img), 0);
        SHORT bits = 0;
        img->get_bitsPerPixel(&bits);
        EXPECT_EQ(bits, 24);
        const Picture got = pictureOf(img.get());
        // Lossless files must match sample for sample. JPEG and YCbCr lose a little in conversion,
        // so they are held to a signal-to-noise ratio above 25 dB instead.
        if (c.tolerance >= 0)
            EXPECT_LE(maxDifference(got, c.expected), c.tolerance);
        else
            EXPECT_GT(zopfmt::test::psnr(got, c.expected), 25.0);
        ULONG format = 0;
        img->get_SourceFileFormat(&format);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(metadata(img.get(), &IZOPImage::get_SourceFileName), c.file);
        // The directory is reported with its closing slash, which parent_path leaves off.
        EXPECT_EQ(metadata(img.get(), &IZOPImage::get_SourceFileDirectory),
                  path.parent_path().string() + "/");
        EXPECT_EQ(metadata(img.get(), &IZOPImage::get_SourcrFileDateTime),
                  c.dated ? "2026:12:15 08:30:00" : "");
        EXPECT_EQ(metadata(img.get(), &IZOPImage::get_DCFName), "");
        // Starts at -1 so that the 0 must come from the image.
        SHORT setupType = -1;
        img.as<IZOPImageEx>()->get_SetupType(&setupType);
        EXPECT_EQ(setupType, 0);
    }
}

TEST_F(MediaTest, ReadImageEx3OfRle8) {
    // Two rows of width 5: a run of 3 then end of line, a run of 2 then end of bitmap.
    Bytes b = bmpFile({5, 2, 8, 1, false, 4}, {});
    // Keeps the 14-byte file header, the 40-byte info header and a palette of 4 entries of 4
    // bytes, 70 bytes in all. Whatever pixel data the helper wrote is cut off to make room for the
    // runs.
    b.resize(54 + 16);
    // Pairs of count and palette index; a count of 0 introduces a control code, with 0 ending the
    // line and 1 ending the bitmap. The rows come bottom first.
    for (uint8_t v : {3, 1, 0, 0, 2, 2, 0, 1}) b.push_back(v);
    auto m = media();
    qel::ComPtr<IZOPImage> img;
    ASSERT_EQ(readEx3(m.get(), write("r.bmp", b), &img), 0);
    const Picture got = pictureOf(img.get());
    ASSERT_EQ(got.width, 5);
    // Bottom row (image row 1): entries 1,1,1,0,0; top row: 2,2,0,0,0 (entry i's red is 40 i).
    EXPECT_EQ(got.pixel(0, 1)[0], 40);
    // The run covers columns 0 to 2, so column 3 was never written and shows entry 0.
    EXPECT_EQ(got.pixel(3, 1)[0], 0);
    EXPECT_EQ(got.pixel(1, 0)[0], 80);
}

TEST_F(MediaTest, DcfFileOnACardGetsItsDcfName) {
    auto m = media();
    const auto path = root() / "card" / "DCIM" / "100ABCDE" / "ABCD0001.JPG";
    std::filesystem::create_directories(path.parent_path());
    zopfmt::test::writeFile(path, exifJpeg(photoPicture(16, 16)));
    qel::ComPtr<IZOPImage> img;
    ASSERT_EQ(readEx3(m.get(), path, &img), 0);
    // Built from the folder's three leading digits and the file's four closing ones: 100ABCDE and
    // ABCD0001 give 100-0001.
    EXPECT_EQ(metadata(img.get(), &IZOPImage::get_DCFName), "100-0001");
    ULONG format = 0;
    img->get_SourceFileFormat(&format);
    // The type follows from name and place, although this fixture registers no DCF component.
    EXPECT_EQ(format, ZOP_FORMAT_DCF);
    // The same name outside a drive's root is no DCF name.
    const auto elsewhere = file("DCIM/100ABCDE/ABCD0001.JPG");
    std::filesystem::create_directories(elsewhere.parent_path());
    // A byte-for-byte copy, so the location is all that differs between the two reads.
    std::filesystem::copy_file(path, elsewhere);
    ASSERT_EQ(readEx3(m.get(), elsewhere, &img), 0);
    img->get_SourceFileFormat(&format);
    EXPECT_EQ(format, ZOP_FORMAT_EXIF);
}

TEST_F(MediaTest, ErrorCodesAsThePrintManagerReadsThem) {
    const Picture photo = photoPicture(40, 30, 8);
    const auto jpg = write("p.jpg", exifJpeg(photo));
    const auto tif = write("p.tif", tiffRGB(photo));
    const auto bmp = write("p.bmp", bmpFile({40, 30, 24}, photo));
    // 0xFF 0xD3 is a restart marker. Twenty bytes from the end lies ahead of the closing
    // end-of-image marker, so the headers stay intact and the fault appears only while decoding.
    const auto broken = write("broken.jpg", [&] {
        Bytes b = exifJpeg(photo);
        // A restart marker in the middle of the entropy-coded data of a file without restarts.
        b[b.size() - 20] = 0xFF, b[b.size() - 19] = 0xD3;
        return b;
    }());
    const auto text = write("notes.txt", Bytes{'h', 'i'});
    // The extension is accepted but a hundred spaces are no JPEG. The file is refused before
    // decoding, with a different code from the broken one.
    const auto fakeJpg = write("fake.jpg", Bytes(100, 0x20));
    std::filesystem::create_directories(file("folder.jpg"));
    // Measured from the written file, so the two file size cases sit exactly on the limit and one
    // byte beyond it.
    const ULONG jpgSize = ULONG(std::filesystem::file_size(jpg));

    // The pictures are 40 by 30, so limits of 39 and 29 miss by one pixel and 40 by 30 is still
    // allowed. A case with an empty setUp runs with the control's defaults. Codes are low words,
    // which is why the drive case names no drive number.
    struct Case {
        const char* name;
        std::function<void(IZOPMediaControl*)> setUp;
        std::filesystem::path path;
        LONG code;
    } cases[] = {
        {"plain read", {}, jpg, 0},
        {"unsupported extension", {}, text, MEDIA_ERR_UNSUPPORTED_FORMAT},
        {"no component takes it", {}, fakeJpg, MEDIA_ERR_UNSUPPORTED_FORMAT},
        {"broken data", {}, broken, MEDIA_ERR_BROKEN_DATA},
        {"missing file", {}, file("gone.jpg"), MEDIA_ERR_FILE_GONE},
        {"a folder given as file", {}, file("folder.jpg"), MEDIA_ERR_BROKEN_DATA},
        {"drive without its card", {}, root() / "no-card" / "x.jpg", MEDIA_ERR_DRIVE_NOT_READY},
        {"at the maximum size", [](IZOPMediaControl* m) { m->SetMaxImageSize(40, 30); }, jpg, 0},
        {"one pixel wider than the maximum",
         [](IZOPMediaControl* m) { m->SetMaxImageSize(39, 30); }, jpg, MEDIA_ERR_IMAGE_SIZE},
        {"one pixel taller than the maximum",
         [](IZOPMediaControl* m) { m->SetMaxImageSize(40, 29); }, jpg, MEDIA_ERR_IMAGE_SIZE},
        {"below the minimum", [](IZOPMediaControl* m) { m->SetMinImageSize(41, 1); }, jpg,
         MEDIA_ERR_IMAGE_SIZE},
        {"a minimum with no maximum", [](IZOPMediaControl* m) { m->SetMinImageSize(1, 1); }, jpg,
         0},
        {"TIF/BMP limit on a BMP",
         [](IZOPMediaControl* m) {
             // 39 is one less than the bitmap's width of 40. The next case sets the same limit and
             // reads a JPEG of the same size, which must pass.
             qel::ComPtr<IZOPMediaControl>(m).as<IFileOperation>()->SetMaxImageSize_NoCmpImg(39, 0);
         },
         bmp, MEDIA_ERR_IMAGE_SIZE},
        {"TIF/BMP limit leaves JPEG alone",
         [](IZOPMediaControl* m) {
             qel::ComPtr<IZOPMediaControl>(m).as<IFileOperation>()->SetMaxImageSize_NoCmpImg(39, 0);
         },
         jpg, 0},
        {"file size at the maximum",
         [=](IZOPMediaControl* m) {
             // The size is captured by copy. The limit is inclusive: a file of exactly this many
             // bytes is still read.
             qel::ComPtr<IZOPMediaControl>(m).as<IFileOperation>()->put_MaxFileSize(jpgSize);
         },
         jpg, 0},
        {"file one byte above the maximum",
         [=](IZOPMediaControl* m) {
             qel::ComPtr<IZOPMediaControl>(m).as<IFileOperation>()->put_MaxFileSize(jpgSize - 1);
         },
         jpg, MEDIA_ERR_FILE_TOO_LARGE},
        {"plain TIFF refused",
         [](IZOPMediaControl* m) {
             qel::ComPtr<IZOPMediaControl>(m).as<IFileOperation>()->put_Supoort_NormalTiff(0);
         },
         tif, MEDIA_ERR_NORMAL_TIFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new control for each case keeps one case's limits out of the next.
        auto m = media();
        // Calling an empty std::function throws, so cases without a setup are skipped here.
        if (c.setUp) c.setUp(m.get());
        qel::ComPtr<IZOPImage> img;
        EXPECT_EQ(readEx3(m.get(), c.path, &img), c.code);
        if (c.code == MEDIA_ERR_IMAGE_SIZE) {
            SHORT category = 0;
            m.as<IZOPErrInfo>()->get_ComCategory(&category);
            // Size refusals are filed under category 2; a cleared record has category 0.
            EXPECT_EQ(category, 2);
        }
    }
}

TEST_F(MediaTest, ArgumentsAndTheClearedRecord) {
    auto m = media();
    auto m3 = m.as<IZOPMediaControl3>();
    auto img = image();
    LONG id = 0;
    EXPECT_EQ(m3->ReadImageEx3(nullptr, 0, 0, img.get(), &id), E_FAIL);
    // The argument's position is in the upper half: 1 * 65536 + 32756 = 98292.
    EXPECT_EQ(errorCode(m.get()), 98292);  // argument 1
    // The file a.jpg does not exist, yet the record names argument 4: arguments are checked before
    // the file is looked for.
    EXPECT_EQ(m3->ReadImageEx3(bstr(file("a.jpg")).get(), 0, 0, nullptr, &id), E_FAIL);
    // The image is the fourth parameter: 4 * 65536 + 32756 = 294900.
    EXPECT_EQ(errorCode(m.get()), 294900);  // argument 4
    EXPECT_EQ(m->WriteImage(nullptr, ZOP_FORMAT_BMP, img.get(), &id), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), 98292);
    EXPECT_EQ(m->SetMinImageSize(-1, 0), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), 98292);
    EXPECT_EQ(m->SetMinImageSize(0, -1), E_FAIL);
    // The width of 0 is accepted and the height is at fault: 2 * 65536 + 32756 = 163828.
    EXPECT_EQ(errorCode(m.get()), 163828);
    // A successful ReadImageEx3 clears the record.
    ASSERT_EQ(readEx3(m.get(), write("ok.bmp", bmpFile({4, 3, 24}, photoPicture(4, 3)))), 0);
    // The record held the failure of SetMinImageSize until the read above, so a category of 0
    // shows that the read cleared it.
    SHORT category = -1;
    m.as<IZOPErrInfo>()->get_ComCategory(&category);
    EXPECT_EQ(category, 0);
}

TEST_F(MediaTest, WritesOfEachFormatReadBack) {
    const Picture photo = photoPicture(34, 18, 12);  // even sides: YCbCr files keep their size
    struct Case {
        ULONG format;
        const char* file;
        int tolerance;  // -1: lossy
    } cases[] = {
        {ZOP_FORMAT_BMP, "w.bmp", 0},        {ZOP_FORMAT_EXIF, "w.jpg", -1},
        {ZOP_FORMAT_JFIF, "w2.jpg", -1},     {ZOP_FORMAT_TIFF_RGB, "w.tif", 0},
        {ZOP_FORMAT_TIFF_YCC, "w2.tif", -1},
    };
    auto m = media();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new source for each format, so what one write may leave on the image cannot reach the
        // next.
        auto source = image();
        attachPicture(source.get(), photo);
        LONG id = 0;
        const auto path = file(c.file);
        ASSERT_EQ(m->WriteImage(bstr(path).get(), c.format, source.get(), &id), S_OK)
            << errorCode(m.get());
        qel::ComPtr<IZOPImage> back;
        // Reading back goes through the same control, so a pair of matching mistakes in writer and
        // reader could cancel out. The outside check of the TIFF files below covers that for TIFF.
        ASSERT_EQ(readEx3(m.get(), path, &back), 0);
        const Picture got = pictureOf(back.get());
        if (c.tolerance >= 0)
            EXPECT_LE(maxDifference(got, photo), c.tolerance);
        else
            EXPECT_GT(zopfmt::test::psnr(got, photo), 25.0);
    }
    // libtiff reads both TIFF forms.
    for (const char* tif : {"w.tif", "w2.tif"}) {
        // Needs the tiffinfo program on the machine. The quotes keep a path with spaces in one
        // piece for the shell, and the exit status alone is judged.
        const std::string command = "tiffinfo '" + file(tif).string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << tif;
    }
    // A format no component writes, and a folder that does not exist: no file.
    auto source = image();
    attachPicture(source.get(), photo);
    LONG id = 0;
    EXPECT_EQ(m->WriteImage(bstr(file("x.fpx")).get(), ZOP_FORMAT_FPX, source.get(), &id), E_FAIL);
    // Writing to a type without a component is reported as broken data, whereas GetImageFormatCom
    // reports the same type as unsupported.
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_BROKEN_DATA);
    EXPECT_EQ(
        m->WriteImage(bstr(root() / "none" / "x.bmp").get(), ZOP_FORMAT_BMP, source.get(), &id),
        E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(file("x.fpx")));
    // The failed write must not create the missing folder either.
    EXPECT_FALSE(std::filesystem::exists(root() / "none"));
}

TEST_F(MediaTest, ExifFailureWithoutAJfifComponentIsBrokenData) {
    // Only the Exif component: its failed decode of a "JPG" file has no JFIF read to fall
    // back on, and the read fails as broken data.
    qel::test::TempStationRoot exifOnly;
    // The new root starts with nothing registered, so the kit that image relies on has to be
    // registered again.
    ASSERT_TRUE(registerImageKit());
    ASSERT_TRUE(qel::test::registerComponents({"Tagleaf", "Cardbay"}));
    Bytes b = exifJpeg(photoPicture(40, 30, 8));
    // The same stray restart marker as in the error code cases: the file is recognised as Exif and
    // fails during decoding.
    b[b.size() - 20] = 0xFF, b[b.size() - 19] = 0xD3;
    std::filesystem::create_directories(exifOnly.path() / "f");
    zopfmt::test::writeFile(exifOnly.path() / "f" / "a.JPG", b);
    auto m = media();
    EXPECT_EQ(readEx3(m.get(), exifOnly.path() / "f" / "a.JPG"), MEDIA_ERR_BROKEN_DATA);
}

TEST_F(MediaTest, ReadsByPathChooseByTheLastThreeCharacters) {
    const Picture photo = photoPicture(24, 16, 2);
    auto m = media();
    auto img = image();
    LONG id = 0;
    // "jpeg" ends in PEG: no component for it.
    EXPECT_EQ(m->ReadImageEx(bstr(write("a.jpeg", exifJpeg(photo))).get(), 0, 0, img.get(), &id),
              E_FAIL);
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_UNSUPPORTED_FORMAT);
    // A plain JPEG falls back from the Exif component to the JFIF one.
    EXPECT_EQ(m->ReadImageEx(bstr(write("b.jpg", jfifJpeg(photo))).get(), 0, 0, img.get(), &id),
              S_OK);
    ULONG format = 0;
    img->get_SourceFileFormat(&format);
    // The format recorded on the image tells which component finally read it: JFIF, although JPG
    // is also an Exif extension.
    EXPECT_EQ(format, ZOP_FORMAT_JFIF);
    // The thumbnail of an Exif file and the size of the main picture.
    auto ex2 = m.as<IZOPMediaControlEx2>();
    LONG w = -1, h = -1;
    // A limit far above any picture here refuses nothing, but it puts a size check in force for
    // the thumbnail call, which then returns the main picture's size.
    m->SetMaxImageSize(5000, 5000);
    ASSERT_EQ(
        ex2->ReadThumbnailEx(bstr(write("c.jpg", exifJpeg(photo))).get(), img.get(), &id, &w, &h),
        S_OK);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    LONG thumbWidth = 0;
    img->get_ImageWidth(&thumbWidth);
    // Wider than the main picture's 24 pixels: the image received the thumbnail stored in the
    // file, not a reduced copy, while w and h describe the main picture.
    EXPECT_EQ(thumbWidth, 160);
    LONG sw = 0, sh = 0;
    // The size comes from the path alone, with no image object to read into.
    ASSERT_EQ(m.as<IZOPMediaControlEx>()->GetImageSize(bstr(file("c.jpg")).get(), &sw, &sh), S_OK);
    EXPECT_EQ(sw, 24);
    EXPECT_EQ(sh, 16);
}

TEST_F(MediaTest, FormatComponentEventsReachTheMediaControlsSinks) {
    auto m = media();
    // The recorder is attached to the control and not to a format component, so anything it sees
    // of a read has come through the control.
    auto events = adviseRecorder(m.get());
    const auto path = write("e.jpg", exifJpeg(photoPicture(64, 48)));
    ASSERT_EQ(readEx3(m.get(), path), 0);
    // Fatal when empty, since back below needs at least one event.
    ASSERT_FALSE(events->seen.empty());
    EXPECT_EQ(events->seen.back().kind, "process");
    EXPECT_EQ(events->seen.back().value, 100);
    // Held while frozen, fired when the freeze ends.
    events->seen.clear();
    auto sink = m.as<IZOPEvent>();
    // The read still succeeds while events are frozen; only their delivery waits.
    sink->FreezeEvent(1, 0);
    ASSERT_EQ(readEx3(m.get(), path), 0);
    EXPECT_TRUE(events->seen.empty());
    sink->FreezeEvent(0, 0);
    // No further read takes place after the freeze ends, so what arrives here was stored during
    // the one before.
    EXPECT_FALSE(events->seen.empty());
}

TEST_F(MediaTest, StationWithoutFormatComponents) {
    // A fresh root with only what the media control itself needs.
    qel::test::TempStationRoot bare;
    // The image kit is still needed because readEx3 creates an image object for each read.
    ASSERT_TRUE(registerImageKit());
    ASSERT_TRUE(qel::test::registerComponents({"Cardbay"}));
    auto m = media();
    // Neither start value is 0, so the count checked below must have been written by the failing
    // call.
    SHORT count = -1;
    ULONG types = 1;
    EXPECT_EQ(m->GetNumSupportFormat(&count, &types), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_UNSUPPORTED_FORMAT);
    std::filesystem::create_directories(bare.path() / "f");
    zopfmt::test::writeFile(bare.path() / "f" / "a.bmp", bmpFile({4, 3, 24}, photoPicture(4, 3)));
    // The bitmap itself is well formed; without a component to take it, the read ends as an
    // unsupported format.
    EXPECT_EQ(readEx3(m.get(), bare.path() / "f" / "a.bmp"), MEDIA_ERR_UNSUPPORTED_FORMAT);
}

}  // namespace
