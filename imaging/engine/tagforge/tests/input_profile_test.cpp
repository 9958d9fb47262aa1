// The input profiles of the Tagforge build: the JFIF matrix before a YCbCr image's device
// profile, and the sRGB hub's cascade for an image that describes its own colours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devicedb/qoro_input_conversion.h"
#include "devicedb/qoro_profile_db.h"
#include "devicedb_test_files.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "tagforge_test_kit.h"

namespace {

using namespace qoro;
using devicedb_test::CodeOf;
using devicedb_test::DescribeOwnColours;
using devicedb_test::kHubBt709;
using devicedb_test::kHubSrgb;
using tagforge_test::KitPath;
using tagforge_test::NamesOf;
using tagforge_test::ParamFolder;

// Sends a single 1 x 1 pixel through a converter of three engines, added in the order the data
// takes: reader, the engine built from the parameter, writer. The reader and the writer work on
// raw pointers into the two vectors, so both must live until Convert() has returned.
std::vector<uint8_t> RunOnePixel(const CQoroProfileParam& param, std::vector<uint8_t> pixel,
                                 QoroImageType type) {
    std::vector<uint8_t> out(3);
    CQoroConverter converter;
    converter.AddEngine(CreateRawReader(pixel.data(), uint32_t(pixel.size()), 1, 1, type));
    converter.AddEngine(CreateEngineForParam(&param));
    converter.AddEngine(CreateRawWriter(out.data(), uint32_t(out.size())));
    converter.Convert();
    return out;
}

// Copies the 4,096 red entries of a named table out of the profile. The result of Find is used
// unchecked, so the name must exist in the profile.
std::vector<uint16_t> RedChannel(const CQoroProfile& profile, const char* name) {
    const Table1D* table = profile.Find(name)->GetTable1D();
    return std::vector<uint16_t>(table->R, table->R + 4096);
}

// Turns a linear or encoded value into its 12-bit code, the inverse of (code - 768) / 1024. The
// extra 0.5 rounds before the cut: 0.0 gives 768, 1.0 gives 1,792, and values under -0.75 or over
// the top end are held at 0 and 4,095.
uint16_t ExtendedCode(double a) {
    return uint16_t(std::clamp(std::trunc(1024.0 * a + 768.5), 0.0, 4095.0));
}

TEST(TagforgeInputProfile, YCbCrImageGetsTheJfifMatrixThenItsDeviceProfile) {
    auto db = NewQoroProfileDb(ParamFolder().c_str());
    CQoroExifTag exif;
    CQoroProfile profile;
    db->GetInputProfile(&exif, "Dsc", 0x320, kHubBt709, &profile);
    CQoroProfile device;
    device.LoadFile(KitPath("Profiles/Dsc_ExBT709D.prf").c_str());
    // The names after the matrix come from the device profile file itself, so the test follows the
    // kit when that profile gains or loses parameters.
    std::vector<std::string> expected = {"YCC08ToRGB08"};
    for (const std::string& name : NamesOf(device)) expected.push_back(name);
    EXPECT_EQ(NamesOf(profile), expected);
    const CQoroProfileParam* matrix = profile.GetAt(0);
    EXPECT_EQ(matrix->GetDataType(), uint32_t(kQoroParamMatrix));
    EXPECT_EQ(matrix->GetInType(), 0x320u);
    EXPECT_EQ(matrix->GetOutType(), 0x120u);
    // Y = Cb = Cr = 128 is grey 128 in all three channels. (The kernel's linear fixed-point path
    // truncates the offsets and so runs blue to 129; the matrix itself is exact.)
    const ColorMatrix* m = matrix->GetMatrix();
    // Column 3 is the offset, and the other three columns weigh Y, Cb and Cr.
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(
            m->term[row][0] * 128 + m->term[row][1] * 128 + m->term[row][2] * 128 + m->term[row][3],
            128.0, 1e-9)
            << "row " << row;
    const std::vector<uint8_t> grey = RunOnePixel(*matrix, {128, 128, 128}, 0x320);
    EXPECT_EQ(grey[0], 128);
    EXPECT_EQ(grey[1], 128);
    EXPECT_LE(std::abs(grey[2] - 128), 1);
    // The RGB image of the same camera gets the device profile alone.
    CQoroProfile rgb;
    db->GetInputProfile(&exif, "Dsc", 0x120, kHubBt709, &rgb);
    EXPECT_EQ(NamesOf(rgb), NamesOf(device));
}

TEST(TagforgeInputProfile, OwnColourDescriptionCascadesTheSrgbCurvesOnlyAtTheSrgbHub) {
    auto db = NewQoroProfileDb(ParamFolder().c_str());
    CQoroExifTag exif;
    DescribeOwnColours(exif);
    CQoroProfile bt709, srgb;
    db->GetInputProfile(&exif, "Dsc", 0x120, kHubBt709, &bt709);
    db->GetInputProfile(&exif, "Dsc", 0x120, kHubSrgb, &srgb);
    // Equal names show that the sRGB hub adds no parameter; the cascade changes the contents of a
    // table that is already there.
    EXPECT_EQ(NamesOf(bt709), NamesOf(srgb));

    std::vector<uint16_t> lumiToDens(4096);
    // All three channels point at the one vector, so it holds the finished curve after the call.
    const Table1D density{lumiToDens.data(), lumiToDens.data(), lumiToDens.data()};
    MakeLumiToDensTable(&density);
    EXPECT_EQ(RedChannel(bt709, "INPUT_1DTBL2"), lumiToDens);

    // The three tables in their order, composed code by code.
    std::vector<uint16_t> expected(4096);
    for (int i = 0; i < 4096; ++i) {
        // Code 768 stands for 0.0 and 1,792 for 1.0, so the table also covers negative values down
        // to -0.75 and bright ones up to about 3.25.
        const double v = (i - 768) / 1024.0;
        // The first table encodes with a power of 1 / 2.2 above the linear part and mirrors the
        // curve for negative values. Writing 0.45 for the exponent would shift some codes and
        // break the exact comparison.
        const double a = v > 0.018     ? 1.099 * std::pow(v, 1 / 2.2) - 0.099
                         : v >= -0.018 ? 4.5 * v
                                       : -(1.099 * std::pow(-v, 1 / 2.2) - 0.099);
        // The value is rounded to a table code and back between the steps, as a chain of real
        // tables does. Composing the formulas in floating point would miss that rounding.
        const double w = (ExtendedCode(a) - 768) / 1024.0;
        const double b = w > 0.04045     ? std::pow((w + 0.055) / 1.055, 2.4)
                         : w >= -0.04045 ? w / 12.92
                                         : -std::pow((0.055 - w) / 1.055, 2.4);
        // For i = 1,280, v is 0.5, which encodes to code 1,488; decoding that gives about 0.452,
        // or code 1,231, so the entry is lumiToDens[1231]. Codes 768 and 1,792 map to themselves.
        expected[size_t(i)] = lumiToDens[ExtendedCode(b)];
    }
    const std::vector<uint16_t> cascade = RedChannel(srgb, "INPUT_1DTBL2");
    EXPECT_EQ(cascade, expected);
    EXPECT_NE(cascade, lumiToDens);
}

TEST(TagforgeInputProfile, RefusesWhatTheLaterBuildRefuses) {
    auto db = NewQoroProfileDb(ParamFolder().c_str());
    CQoroExifTag exif;
    CQoroProfile profile;
    const struct {
        const char* name;
        const CQoroImageTag* exif;
        QoroImageType type;
        const char* hub;
        int code;
    } cases[] = {
        {"null attribute", nullptr, 0x120, kHubBt709, 908},
        {"16-bit image", &exif, 0x140, kHubBt709, 909},
        {"10-bit hub text", &exif, 0x120, "HubClass,8,ExBT709D,HubImageDepth,2,10", 910},
        {"sRGB hub", &exif, 0x120, kHubSrgb, 0},
    };
    // Each case fills a new profile, so nothing left by an earlier call can affect the next. The
    // 10-bit hub text is refused with 910, while the sRGB hub passes with 0.
    for (const auto& c : cases) {
        CQoroProfile fresh;
        EXPECT_EQ(CodeOf([&] { db->GetInputProfile(c.exif, "Dsc", c.type, c.hub, &fresh); }),
                  c.code)
            << c.name;
    }
}

}  // namespace
