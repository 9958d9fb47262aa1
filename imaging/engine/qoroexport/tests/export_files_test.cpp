// The image file exports against files written by the tests: format by extension, header
// checks through the exports, whole and reduced reads, and the BMP writer read back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "export_ops_forms.h"
#include "export_test_files.h"
#include "export_test_util.h"
#include "qoro_handles.h"
#include "qoroexport/lumaforge.h"
#include "qorofile/qoro_file.h"

namespace qoro {
namespace {

using test::Bytes;
using test::ImageHandle;
using test::Pixels;
using test::SizeOf;

struct TagHandleDeleter {
    // The export wants the address of the handle pointer; h is the deleter's own parameter, so its
    // address can be passed without touching the unique_ptr.
    void operator()(ZyQORO_H_TAG* h) const { ZyQORO_H_TAG_DeleteHandle(&h); }
};
using TagHandle = std::unique_ptr<ZyQORO_H_TAG, TagHandleDeleter>;

// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. Should h
// still be null, the holder is empty and its deleter does not run.
TagHandle NewTagHandle() {
    ZyQORO_H_TAG* h = nullptr;
    EXPECT_EQ(ZyQORO_H_TAG_CreateHandle(&h), 0);
    return TagHandle(h);
}

class ExportFiles : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.Path(name);
        test::WriteAll(path, bytes);
        return path;
    }
    // Each test builds its own fixture object, and with it its own scratch folder member.
    test::ScratchFolder m_dir;
};

// Kind 1 returns packed RGB rows and kind 3 a DIB, a 40-byte header followed by padded rows. Every
// file is read both ways and the results are compared after the DIB has been turned back into RGB.
TEST_F(ExportFiles, ReadImageByExtensionInEitherKind) {
    const Bytes picture = test::SmoothPicture(64, 48);
    const std::string jpeg = Write("X.JPG", test::EncodeJpeg(picture, 64, 48));
    const std::string bmp = Write("pic.Dib", test::EncodeBmp(picture, 64, 48));
    const std::string tiff = m_dir.Path("scan.TIFF");
    ASSERT_TRUE(test::WriteTiff(tiff, picture, 64, 48));
    for (const std::string& path : {jpeg, bmp, tiff}) {
        ZyQORO_H_IMG* raw = nullptr;
        ASSERT_EQ(ZyQORO_F_ReadImage(path.c_str(), 1, &raw), 0) << path;
        // Ownership is taken before the first check on the contents, so a fatal failure further
        // down still frees the image.
        ImageHandle rawHandle(raw);
        EXPECT_EQ(SizeOf(raw).width, 64u);
        EXPECT_EQ(SizeOf(raw).height, 48u);
        EXPECT_EQ(raw->name, path);
        const Bytes rawPixels = Pixels(raw);
        ASSERT_EQ(rawPixels.size(), 64u * 48 * 3);

        ZyQORO_H_IMG* dib = nullptr;
        ASSERT_EQ(ZyQORO_F_ReadImage(path.c_str(), 3, &dib), 0) << path;
        ImageHandle dibHandle(dib);
        EXPECT_EQ(dib->info->m_type, kQoroTypeDibRows);
        const Bytes dibPixels = Pixels(dib);
        // 64 pixels take 192 bytes, already a multiple of 4, so these rows have no padding: 48 x
        // 192 + 40 is 9256. The check is fatal because the conversion below reads the whole
        // buffer.
        ASSERT_EQ(dibPixels.size(), 48u * 192 + 40);
        // Both kinds carry the same pixels.
        Bytes fromDib(rawPixels.size());
        QoroDibToRaw(dibPixels.data(), 64, 48, fromDib.data());
        EXPECT_EQ(fromDib, rawPixels) << path;
    }
    // The BMP and TIFF files' pixels come back exactly.
    for (const std::string& path : {bmp, tiff}) {
        // The JPEG file is left out here because its coding is lossy; for it the test asks just
        // that both kinds agree.
        ZyQORO_H_IMG* raw = nullptr;
        ASSERT_EQ(ZyQORO_F_ReadImage(path.c_str(), 1, &raw), 0);
        ImageHandle handle(raw);
        EXPECT_EQ(Pixels(raw), picture) << path;
    }
}

// Several rows carry more than one fault, and the code shows which is looked for first. Null
// arguments come before an empty path, then the kind, then the extension, and the file is opened
// last. Kind 2 has its own code, 2010, while 0 and 4 give 3003.
TEST_F(ExportFiles, ReadImageCheckOrder) {
    const std::string good =
        Write("good.bmp", test::EncodeBmp(test::SmoothPicture(32, 32), 32, 32));
    const std::string narrow =
        Write("narrow.bmp", test::EncodeBmp(test::SmoothPicture(15, 32), 15, 32));
    const std::string scanFirst = Write(
        "scan.jpg", test::JpegBytes().Segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0}).Marker(0xFFD9).bytes);
    // 60 bytes are more than the 54 that the two BMP headers need, so the failure comes from the
    // signature and not from a file that ends early.
    const std::string noBm = Write("nobm.bmp", Bytes(60, 'x'));
    const std::string missing = m_dir.Path("missing.bmp");
    // The variable's own address serves as a value that is not null; it is compared but not
    // followed.
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(&out);
    // The table holds bare pointers into the strings above, which therefore have to outlive the
    // loop.
    const struct {
        const char* name;
        const char* path;
        int32_t kind;
        bool nullOut;
        int code;
    } cases[] = {
        {"null out before a null path", nullptr, 2, true, 2002},
        {"null path", nullptr, 2, false, 2002},
        {"empty path before the kind", "", 2, false, 2003},
        {"kind 2 before an unknown extension", "a.", 2, false, 2010},
        {"kind 4", "a.", 4, false, 3003},
        {"kind 0", good.c_str(), 0, false, 3003},
        {"path ending in a dot", "a.", 1, false, 2008},
        {"path without a dot", "abc", 1, false, 2008},
        {"file that cannot be opened", missing.c_str(), 1, false, 1},
        {"no BM", noBm.c_str(), 3, false, 2006},
        {"scan before a frame header", scanFirst.c_str(), 1, false, 2009},
        {"15 pixels wide", narrow.c_str(), 1, false, 2011},
        {"readable", good.c_str(), 3, false, 0},
    };
    for (const auto& c : cases) {
        out = reinterpret_cast<ZyQORO_H_IMG*>(&out);  // not null: the export must clear it
        EXPECT_EQ(ZyQORO_F_ReadImage(c.path, c.kind, c.nullOut ? nullptr : &out), c.code) << c.name;
        if (c.code == 0) {
            // A successful read hands over an image, and this temporary owner deletes it at the
            // end of the block.
            ImageHandle handle(out);
        } else if (!c.nullOut) {
            EXPECT_EQ(out, nullptr) << c.name;
        }
    }
}

// The same tag handle goes through a success, a failure and another success, so the test sees both
// that a good check replaces the tags and that a bad one does not.
TEST_F(ExportFiles, CheckSupportHandsTheFileTagsToTheHandle) {
    const Bytes picture = test::SmoothPicture(32, 32);
    const std::string jfif = Write("plain.jpeg", test::EncodeJpeg(picture, 32, 32));
    // 0xFF10 lies below the marker range, so the walk stops with 2005 right after the start of the
    // image.
    const std::string bad = Write("bad.jpg", Bytes{0xFF, 0xD8, 0xFF, 0x10});
    TagHandle tags = NewTagHandle();
    int32_t type = 0, count = 0;

    EXPECT_EQ(ZyQORO_F_CheckSupport(jfif.c_str(), tags.get()), 0);
    ASSERT_NE(tags->info->m_attribute, nullptr);
    EXPECT_STREQ(tags->info->m_attribute->GetKind(), "JPEG");
    EXPECT_EQ(tags->info->m_width, 32);
    // A JPEG attribute holds no EXIF tags.
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 1, 271, &type, &count), 2017);

    // A failing check leaves the handle as it was.
    const CQoroImageInfo* before = tags->info.get();
    EXPECT_EQ(ZyQORO_F_CheckSupport(bad.c_str(), tags.get()), 2005);
    // Comparing addresses shows that the handle still owns the same info object, not an equal new
    // one.
    EXPECT_EQ(tags->info.get(), before);

    const Bytes exifJpeg = test::JpegBytes()
                               .Segment(0xFFE1, test::ExifApp1Payload())
                               .Frame(0xFFC0, 8, 640, 480, 3)
                               .Segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0})
                               .Marker(0xFFD9)
                               .bytes;
    const std::string exif = Write("exif.jpe", exifJpeg);
    EXPECT_EQ(ZyQORO_F_CheckSupport(exif.c_str(), tags.get()), 0);
    EXPECT_STREQ(tags->info->m_attribute->GetKind(), "EXIF");
    // 271 is 0x010F, the Make tag. The same query gave 2017 while the handle held the JPEG
    // attribute, so the new attribute has taken its place.
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 1, 271, &type, &count), 0);
    EXPECT_EQ(count, 4);

    const struct {
        const char* name;
        const char* path;
        bool nullHandle;
        int code;
    } cases[] = {
        {"null handle", nullptr, true, 2002},
        {"null path", nullptr, false, 2002},
        {"empty path", "", false, 2003},
        {"unknown extension", "photo.png", false, 2008},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZyQORO_F_CheckSupport(c.path, c.nullHandle ? nullptr : tags.get()), c.code)
            << c.name;
    // A handle of another kind shows where the type check sits: the empty path still gives 2003,
    // but an unknown extension gives 3001 and not 2008. The handle is thus checked after the path
    // and before the extension.
    test::ForeignHandle image(kZyQoroMagicImg);
    EXPECT_EQ(ZyQORO_F_CheckSupport("", image.As<ZyQORO_H_TAG>()), 2003);
    EXPECT_EQ(ZyQORO_F_CheckSupport("photo.png", image.As<ZyQORO_H_TAG>()), 3001);
}

// The read works in two steps: the decoder shrinks 3200 x 2400 to 800 x 600, and a resize brings
// that into the requested box. Fit mode 0 keeps the proportions, so the smaller factor, 400 / 800,
// applies to both sides and the height becomes 300.
TEST_F(ExportFiles, ResizeImageFastDecodesReducedAndFitsInside) {
    const uint32_t w = 3200, h = 2400;
    const std::string path = Write("big.jpg", test::EncodeJpeg(test::SmoothPicture(w, h), w, h));
    // The decoder reduces to 1/4 for a 400-pixel side: 800 x 600.
    CQoroImageInfo scaled;
    CreateScaledJpegReader(path.c_str(), 400, 400, 0)->SetInput(&scaled);
    EXPECT_EQ(scaled.m_width, 800);
    EXPECT_EQ(scaled.m_height, 600);

    for (int32_t kind : {1, 3}) {
        // The size is both input and output: the call overwrites 400 x 400 with 400 x 300, so each
        // pass needs a fresh one.
        ZyQORO_Size size{400, 400};
        ZyQORO_H_IMG* out = nullptr;
        ASSERT_EQ(ZyQORO_F_ResizeImageFast(path.c_str(), &size, 0, kind, &out), 0) << kind;
        ImageHandle handle(out);
        EXPECT_EQ(size.width, 400u);
        EXPECT_EQ(size.height, 300u);
        EXPECT_EQ(SizeOf(out).width, 400u);
        EXPECT_EQ(SizeOf(out).height, 300u);
        // A row of 400 pixels takes 1200 bytes and needs no padding, so the DIB is larger than the
        // raw form by just its 40-byte header.
        EXPECT_EQ(Pixels(out).size(), kind == 1 ? 400u * 300 * 3 : 300u * 1200 + 40);
    }

    // Each row mends the fault that stopped the row before it and keeps the later ones, which pins
    // the order: empty path, output size, fit mode, kind, extension.
    const struct {
        const char* name;
        const char* path;
        ZyQORO_Size size;
        int32_t fit, kind;
        int code;
    } cases[] = {
        {"empty path", "", {15, 15}, 2, 2, 2003},
        {"output below 16", "x.png", {15, 400}, 2, 2, 2012},
        {"fit mode 2", "x.png", {400, 400}, 2, 2, 3004},
        {"kind 2", "x.png", {400, 400}, 1, 2, 2010},
        {"kind 5", "x.png", {400, 400}, 1, 5, 3003},
        {"unknown extension", "x.png", {400, 400}, 1, 1, 2008},
    };
    // Rows are copied because the call takes the size through a pointer it may write to, and the
    // table is const.
    for (auto c : cases) {
        ZyQORO_H_IMG* out = nullptr;
        EXPECT_EQ(ZyQORO_F_ResizeImageFast(c.path, &c.size, c.fit, c.kind, &out), c.code) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    ZyQORO_Size size{400, 400};
    ZyQORO_H_IMG* out = nullptr;
    EXPECT_EQ(ZyQORO_F_ResizeImageFast(nullptr, &size, 0, 1, &out), 2002);
    EXPECT_EQ(ZyQORO_F_ResizeImageFast(path.c_str(), nullptr, 0, 1, &out), 2002);
    EXPECT_EQ(ZyQORO_F_ResizeImageFast(path.c_str(), &size, 0, 1, nullptr), 2002);
}

// 21 pixels take 63 bytes, so each DIB row has one byte of padding, and a writer or reader that
// forgets it would shift the rows after the first.
TEST_F(ExportFiles, Write2BmpFilesReadBack) {
    const Bytes picture = test::SmoothPicture(21, 17);
    const std::string fromRaw = m_dir.Path("raw.bmp"), fromDib = m_dir.Path("dib.bmp");
    ASSERT_EQ(ZyQORO_DEBUG_Write2Bmp(1, fromRaw.c_str(), picture.data(), 21, 17), 0);
    // The stride is 64, which makes the buffer 40 + 17 x 64 = 1128 bytes.
    Bytes dib(40 + 17 * QoroDibStride(21));
    QoroRawToDib(picture.data(), 21, 17, dib.data());
    ASSERT_EQ(ZyQORO_DEBUG_Write2Bmp(3, fromDib.c_str(), dib.data(), 21, 17), 0);
    for (const std::string& path : {fromRaw, fromDib}) {
        ZyQORO_H_IMG* out = nullptr;
        ASSERT_EQ(ZyQORO_F_ReadImage(path.c_str(), 1, &out), 0) << path;
        ImageHandle handle(out);
        EXPECT_EQ(Pixels(out), picture) << path;
    }
    EXPECT_EQ(ZyQORO_DEBUG_Write2Bmp(1, nullptr, picture.data(), 21, 17), 2002);
    EXPECT_EQ(ZyQORO_DEBUG_Write2Bmp(1, fromRaw.c_str(), nullptr, 21, 17), 2002);
    EXPECT_EQ(ZyQORO_DEBUG_Write2Bmp(1, "", picture.data(), 21, 17), 2003);
    // The arguments are all valid and the parent folder does not exist, so the failure comes from
    // opening the file, with the same code 1 that the readers give.
    EXPECT_EQ(
        ZyQORO_DEBUG_Write2Bmp(1, m_dir.Path("no/such/folder.bmp").c_str(), picture.data(), 21, 17),
        1);
}

}  // namespace
}  // namespace qoro
