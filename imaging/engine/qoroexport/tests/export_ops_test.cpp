// The image operations on generated pictures, and their check orders: each table breaks the
// arguments from the last check back to the one under test, so that a case passes only when its
// check comes before every later one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "export_ops_forms.h"
#include "export_test_files.h"
#include "export_test_util.h"
#include "fpu_env.h"
#include "qoro_handles.h"
#include "qoroexport/lumaforge.h"
#include "qorofile/qoro_attributes.h"

namespace qoro {
namespace {

using test::Breaker;
using test::Bytes;
using test::Dib;
using test::ExpectCheckOrder;
using test::ImageHandle;
using test::Pixels;
using test::Raw;
using test::SizeOf;

// Drives the resize, rotate, free-crop and format-conversion exports, each in a raw RGB form and a
// DIB form, and compares the images they return. An argument struct holds valid arguments together
// with the storage behind them; a table of breakers spoils them, and ExpectCheckOrder builds a
// fresh struct for each case and expects that case's code and a null result. The other tests pass
// generated pictures and read the results back through Pixels and SizeOf. Some calls write their
// size record back, so a record passed to one call may carry the result of an earlier one.
struct ResizeArgs {
    Bytes raw = test::SmoothPicture(40, 30);
    Bytes dib = Dib(raw, 40, 30);
    // The pointers are what the breakers null or redirect. Several lead into the struct itself, so
    // it has to be built in place and passed by reference: the pointers of a copy would still lead
    // to the source.
    const void* pixels = nullptr;
    ZyQORO_Size sizeRecord{40, 30}, outRecord{20, 20};
    const ZyQORO_Size* size = &sizeRecord;
    ZyQORO_Size* outSize = &outRecord;
    int32_t fit = 0;
    // A non-null marker, not an image: the null check in ExpectCheckOrder passes only if the
    // failing export cleared it.
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(this);
    ResizeArgs() { pixels = dib.data(); }
    // Edits the DIB's own header and leaves sizeRecord alone, so that a case can pair a good size
    // record with a bad header.
    QoroBitmapInfoHeader& Header() { return *reinterpret_cast<QoroBitmapInfoHeader*>(dib.data()); }
};

TEST(ExportResize, CheckOrder) {
    // Static, so that the lambdas can use them without a capture. Each has one side of 15, one
    // below the 16 that other tests here pass successfully.
    static ZyQORO_Size small{15, 30}, smallHigh{40, 15}, smallOut{20, 15};
    // Several breakers set the same pointer, and the one under test is applied last. For "null
    // out-size" the pointer first goes to smallOut, which alone would give 2012, and is then
    // nulled, so 2002 is expected. The last four entries edit the header; the raw run below drops
    // them by count, so a new header case has to go at the end and that count has to grow with it.
    std::vector<Breaker<ResizeArgs>> breakers = {
        {"null DIB", [](ResizeArgs& a) { a.pixels = nullptr; }, 2002},
        {"null size", [](ResizeArgs& a) { a.size = nullptr; }, 2002},
        {"narrow input", [](ResizeArgs& a) { a.size = &small; }, 2011},
        {"low input", [](ResizeArgs& a) { a.size = &smallHigh; }, 2011},
        {"null out-size", [](ResizeArgs& a) { a.outSize = nullptr; }, 2002},
        {"low output", [](ResizeArgs& a) { a.outSize = &smallOut; }, 2012},
        {"fit 2", [](ResizeArgs& a) { a.fit = 2; }, 3004},
        {"fit -1", [](ResizeArgs& a) { a.fit = -1; }, 3004},
        {"header 15 wide", [](ResizeArgs& a) { a.Header().width = 15; }, 2011},
        {"top-down header", [](ResizeArgs& a) { a.Header().height = -30; }, 2011},
        {"32-bit header", [](ResizeArgs& a) { a.Header().bitCount = 32; }, 2009},
        {"4 planes", [](ResizeArgs& a) { a.Header().planes = 4; }, 2009},
    };
    // The template argument is spelled out because it cannot be deduced from a lambda passed as a
    // std::function.
    ExpectCheckOrder<ResizeArgs>(breakers, [](ResizeArgs& a) {
        return ZyQORO_B_ResizeImage(a.pixels, a.size, a.outSize, a.fit, &a.out);
    });
    // The raw form has no header checks.
    breakers.resize(breakers.size() - 4);
    // Here a.pixels serves as a flag: it points at the DIB, so the raw form gets a.raw instead, or
    // null once the "null DIB" breaker has cleared it.
    ExpectCheckOrder<ResizeArgs>(breakers, [](ResizeArgs& a) {
        return ZyQORO_R_ResizeImage(a.pixels ? a.raw.data() : nullptr, a.size, a.outSize, a.fit,
                                    &a.out);
    });
    ResizeArgs a;
    // A null result pointer has no place in the table, whose calls pass &a.out and look at it
    // afterwards.
    EXPECT_EQ(ZyQORO_B_ResizeImage(a.pixels, a.size, a.outSize, 0, nullptr), 2002);
}

// The output size goes in as a box and comes back as the size made. Fit 0 keeps the proportions:
// 400 x 300 in a 200 x 200 box scales by 200/400 to 200 x 150. Fit 1 fills the box.
TEST(ExportResize, FitModesAndTheAutomaticQuarterTurn) {
    const Bytes picture = test::SmoothPicture(400, 300);
    const struct {
        int32_t fit;
        uint32_t width, height;
    } fits[] = {{0, 200, 150}, {1, 200, 200}};
    for (const auto& f : fits) {
        // Fresh for each case, since the call overwrites out.
        ZyQORO_Size size{400, 300}, out{200, 200};
        ZyQORO_H_IMG* image = nullptr;
        ASSERT_EQ(ZyQORO_R_ResizeImage(picture.data(), &size, &out, f.fit, &image), 0);
        ImageHandle handle(image);
        EXPECT_EQ(out.width, f.width) << f.fit;
        EXPECT_EQ(out.height, f.height) << f.fit;
        EXPECT_EQ(SizeOf(image).width, f.width) << f.fit;
        EXPECT_EQ(SizeOf(image).height, f.height) << f.fit;
        // Raw images have neither header nor row padding: 200 x 150 x 3 is 90000 bytes.
        EXPECT_EQ(Pixels(image).size(), f.width * f.height * 3) << f.fit;
    }
    // A portrait picture for a landscape output is turned a quarter, then resized: the same
    // pixels as the two exports one after the other.
    const Bytes portrait = test::SmoothPicture(300, 400);
    // Chosen so that the turn shows in the size: turned to 400 x 300 the picture fills 200 x 150
    // exactly, while unturned it would be held to a width of about 112 by the height of 150.
    ZyQORO_Size size{300, 400}, out{200, 150};
    ZyQORO_H_IMG* direct = nullptr;
    ASSERT_EQ(ZyQORO_R_ResizeImage(portrait.data(), &size, &out, 0, &direct), 0);
    ImageHandle directHandle(direct);
    EXPECT_EQ(out.width, 200u);
    EXPECT_EQ(out.height, 150u);

    // The rotation writes the swapped size, 400 x 300, back into this record, and the second
    // resize below reads it as its input size.
    ZyQORO_Size turnedSize{300, 400};
    ZyQORO_H_IMG* turned = nullptr;
    ASSERT_EQ(ZyQORO_R_RotateImage(portrait.data(), &turnedSize, 1, &turned), 0);
    ImageHandle turnedHandle(turned);
    ZyQORO_Size again{200, 150};
    ZyQORO_H_IMG* twoSteps = nullptr;
    ASSERT_EQ(ZyQORO_R_ResizeImage(Pixels(turned).data(), &turnedSize, &again, 0, &twoSteps), 0);
    ImageHandle twoStepsHandle(twoSteps);
    // The picture differs from corner to corner, so a quarter turn in the other direction would
    // not match.
    EXPECT_EQ(Pixels(direct), Pixels(twoSteps));

    // The DIB form gives the same picture as a DIB.
    const Bytes dib = Dib(portrait, 300, 400);
    ZyQORO_Size dibOut{200, 150};
    ZyQORO_H_IMG* dibImage = nullptr;
    ASSERT_EQ(ZyQORO_B_ResizeImage(dib.data(), &size, &dibOut, 0, &dibImage), 0);
    ImageHandle dibHandle(dibImage);
    EXPECT_EQ(dibImage->info->m_type, kQoroTypeDibRows);
    // A row of 200 pixels takes 600 bytes, already a multiple of 4, so there is no padding; the 40
    // is the info header.
    EXPECT_EQ(Pixels(dibImage).size(), 150u * 600 + 40);
}

TEST(ExportResize, ComputesInTheEngineEnvironmentWhateverTheCallers) {
    // 40/97 is not a round factor, so the resized samples depend on rounding and a leaked rounding
    // mode has a chance to show.
    const Bytes picture = test::SmoothPicture(97, 61);
    auto resize = [&](ZyQORO_H_IMG** image) {
        ZyQORO_Size size{97, 61}, out{40, 40};
        return ZyQORO_R_ResizeImage(picture.data(), &size, &out, 0, image);
    };
    // Computed before the caller's environment is changed, as the picture to compare against.
    ZyQORO_H_IMG* reference = nullptr;
    ASSERT_EQ(resize(&reference), 0);
    ImageHandle referenceHandle(reference);

    test::CallerEnvironment caller;
    // Taken once the changed environment is in place: the export must give back this state, not
    // the default one.
    const test::FpuState before = test::FpuState::Now();
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(resize(&image), 0);
    EXPECT_EQ(test::FpuState::Now(), before);
    ImageHandle handle(image);
    // Upward rounding in the caller changes no pixel.
    EXPECT_EQ(Pixels(image), Pixels(reference));
    ZyQORO_H_IMG* failed = nullptr;
    // The failing path has to restore the caller's state too; 1 is the code for a file that cannot
    // be opened.
    EXPECT_EQ(ZyQORO_F_ReadImage("/nonexistent/x.jpg", 1, &failed), 1);
    EXPECT_EQ(test::FpuState::Now(), before);
}

// Unequal sides make the swap of width and height visible, and 16 is a width the size check still
// accepts.
TEST(ExportRotate, QuarterTurnsAndTheSizeRecord) {
    const Bytes raw = test::SmoothPicture(16, 17);
    const Bytes dib = Dib(raw, 16, 17);
    ZyQORO_Size size{16, 17};
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(ZyQORO_B_RotateImage(dib.data(), &size, 1, &image), 0);
    ImageHandle handle(image);
    EXPECT_EQ(size.width, 17u);
    EXPECT_EQ(size.height, 16u);
    const Bytes turned = Pixels(image);
    // The turned rows are 17 pixels, 51 bytes padded to 52: 16 x 52 + 40 = 872.
    EXPECT_EQ(turned.size(), 872u);

    // The raw form turns the same way, and four quarter turns give the picture back.
    ZyQORO_Size rawSize{16, 17};
    ZyQORO_H_IMG* rawImage = nullptr;
    ASSERT_EQ(ZyQORO_R_RotateImage(raw.data(), &rawSize, 1, &rawImage), 0);
    ImageHandle rawHandle(rawImage);
    // Raw has to be given the turned size, 17 x 16; it drops the padding, so both forms can be
    // compared byte by byte.
    EXPECT_EQ(Raw(turned, 17, 16), Pixels(rawImage));
    Bytes current = raw;
    // Each turn swaps this record, 16 x 17 to 17 x 16 and back, so it describes current at every
    // step without being set again.
    ZyQORO_Size currentSize{16, 17};
    for (int i = 0; i < 4; ++i) {
        ZyQORO_H_IMG* step = nullptr;
        ASSERT_EQ(ZyQORO_R_RotateImage(current.data(), &currentSize, 1, &step), 0);
        ImageHandle stepHandle(step);
        current = Pixels(step);
    }
    EXPECT_EQ(current, raw);
    // A half turn keeps the size; turn 0 copies.
    for (int32_t turn : {0, 2}) {
        ZyQORO_Size s{16, 17};
        ZyQORO_H_IMG* copy = nullptr;
        ASSERT_EQ(ZyQORO_B_RotateImage(dib.data(), &s, turn, &copy), 0);
        ImageHandle copyHandle(copy);
        EXPECT_EQ(s.width, 16u);
        EXPECT_EQ(s.height, 17u);
        // Turn 0 must return the whole DIB unchanged, header and padding included; for the half
        // turn the size alone is compared.
        if (turn == 0) {
            EXPECT_EQ(Pixels(copy), dib);
        }
    }
    // The first case is wrong twice, in width and in turn, and expects 2011: the size is checked
    // before the turn.
    const struct {
        const char* name;
        ZyQORO_Size size;
        int32_t turn;
        int code;
    } cases[] = {
        {"narrow before the turn", {15, 17}, 4, 2011},
        {"turn 4", {16, 17}, 4, 3005},
        {"turn -1", {16, 17}, -1, 3005},
    };
    // A copy by value, because the export takes a size record it can write to and the table is
    // const.
    for (auto c : cases) {
        ZyQORO_H_IMG* out = nullptr;
        EXPECT_EQ(ZyQORO_R_RotateImage(raw.data(), &c.size, c.turn, &out), c.code) << c.name;
        EXPECT_EQ(out, nullptr);
    }
    ZyQORO_H_IMG* out = nullptr;
    EXPECT_EQ(ZyQORO_R_RotateImage(raw.data(), nullptr, 1, &out), 2002);
    Bytes badHeader = dib;
    reinterpret_cast<QoroBitmapInfoHeader*>(badHeader.data())->bitCount = 25;
    // Here size still holds 17 x 16 from the first turn. Both sides pass the size check, so the
    // bit count is what fails.
    EXPECT_EQ(ZyQORO_B_RotateImage(badHeader.data(), &size, 1, &out), 2009);
}

// Valid arguments for a free crop. The rectangle is given by its centre and size: 100 x 80 around
// (100, 75) covers x 50 to 150 and y 35 to 115, inside the 200 x 150 picture. Fresh arguments for
// each case let the breakers edit these records directly.
struct CropArgs {
    Bytes raw = test::SmoothPicture(200, 150);
    Bytes dib = Dib(raw, 200, 150);
    const void* pixels = nullptr;
    ZyQORO_Size sizeRecord{200, 150}, outRecord{50, 40};
    ZyQORO_CropRect cropRecord{100, 75, 100, 80};
    const ZyQORO_Size* size = &sizeRecord;
    const ZyQORO_Size* outSize = &outRecord;
    const ZyQORO_CropRect* crop = &cropRecord;
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(this);
    CropArgs() { pixels = dib.data(); }
};

TEST(ExportFreeCrop, CheckOrderAndResult) {
    // The crop cases sit just over their limits. Width 100 centred at 49 starts at 49 - 50 = -1
    // and gives 2014; height 80 centred at 39 starts at -1 and gives 2015. In the 15-wide case the
    // centre is 49 as well, but the narrow crop fits there, so 2013 comes from its size.
    std::vector<Breaker<CropArgs>> breakers = {
        {"null DIB", [](CropArgs& a) { a.pixels = nullptr; }, 2002},
        {"null size", [](CropArgs& a) { a.size = nullptr; }, 2002},
        {"narrow input", [](CropArgs& a) { a.sizeRecord.width = 15; }, 2011},
        {"null out-size", [](CropArgs& a) { a.outSize = nullptr; }, 2002},
        {"low output", [](CropArgs& a) { a.outRecord.height = 15; }, 2012},
        {"null crop", [](CropArgs& a) { a.crop = nullptr; }, 2002},
        {"crop 15 wide", [](CropArgs& a) { a.cropRecord.width = 15; }, 2013},
        {"crop 100 wide centred at 49", [](CropArgs& a) { a.cropRecord.centreX = 49; }, 2014},
        {"crop above the top", [](CropArgs& a) { a.cropRecord.centreY = 39; }, 2015},
        {"header 15 high",
         [](CropArgs& a) { reinterpret_cast<QoroBitmapInfoHeader*>(a.dib.data())->height = 15; },
         2011},
    };
    ExpectCheckOrder<CropArgs>(breakers, [](CropArgs& a) {
        return ZyQORO_B_FreeCropImage(a.pixels, a.size, a.outSize, a.crop, 0, &a.out);
    });
    // Drops the header case, which applies to the DIB form alone.
    breakers.pop_back();
    ExpectCheckOrder<CropArgs>(breakers, [](CropArgs& a) {
        return ZyQORO_R_FreeCropImage(a.pixels ? a.raw.data() : nullptr, a.size, a.outSize, a.crop,
                                      0, &a.out);
    });

    // A turned crop comes out at exactly the output size, in the input's form.
    CropArgs a;
    for (int32_t angle : {0, 150, -900}) {
        ZyQORO_H_IMG* image = nullptr;
        ASSERT_EQ(ZyQORO_B_FreeCropImage(a.pixels, a.size, a.outSize, a.crop, angle, &image), 0)
            << angle;
        ImageHandle handle(image);
        EXPECT_EQ(SizeOf(image).width, 50u);
        EXPECT_EQ(SizeOf(image).height, 40u);
        // 50 pixels take 150 bytes, padded to 152.
        EXPECT_EQ(Pixels(image).size(), 40u * 152 + 40);
    }
}

TEST(ExportFormatConversion, DibToRawToDibIsExact) {
    // These four widths cover each padding length: rows of 48, 51, 54 and 57 bytes need 0, 1, 2
    // and 3 more.
    for (uint32_t width : {16u, 17u, 18u, 19u}) {
        const Bytes raw = test::SmoothPicture(width, 20);
        const Bytes dib = Dib(raw, width, 20);
        ZyQORO_Size size{width, 20};
        ZyQORO_H_IMG* rawImage = nullptr;
        ASSERT_EQ(ZyQORO_B_FormatConversion(dib.data(), &size, &rawImage), 0);
        ImageHandle rawHandle(rawImage);
        EXPECT_EQ(Pixels(rawImage), raw) << width;
        EXPECT_EQ(rawImage->info->m_type, kQoroTypeRgb8);
        ZyQORO_H_IMG* dibImage = nullptr;
        ASSERT_EQ(ZyQORO_R_FormatConversion(Pixels(rawImage).data(), &size, &dibImage), 0);
        ImageHandle dibHandle(dibImage);
        // Equality covers the header and the padding as well as the pixels.
        EXPECT_EQ(Pixels(dibImage), dib) << width;
        EXPECT_EQ(dibImage->info->m_type, kQoroTypeDibRows);
    }
    // The size record decides; the header is not checked.
    Bytes dib = Dib(test::SmoothPicture(16, 16), 16, 16);
    reinterpret_cast<QoroBitmapInfoHeader*>(dib.data())->bitCount = 32;
    ZyQORO_Size size{16, 16}, narrow{15, 16};
    ZyQORO_H_IMG* out = nullptr;
    // The same 32-bit header makes the resize export fail with 2009.
    EXPECT_EQ(ZyQORO_B_FormatConversion(dib.data(), &size, &out), 0);
    ImageHandle handle(out);
    ZyQORO_H_IMG* other = nullptr;
    // The header still says 16 wide, so 2011 can come only from the record.
    EXPECT_EQ(ZyQORO_B_FormatConversion(dib.data(), &narrow, &other), 2011);
    EXPECT_EQ(ZyQORO_R_FormatConversion(dib.data(), nullptr, &other), 2002);
    EXPECT_EQ(ZyQORO_R_FormatConversion(nullptr, &size, &other), 2002);
    EXPECT_EQ(other, nullptr);
}

}  // namespace
}  // namespace qoro
