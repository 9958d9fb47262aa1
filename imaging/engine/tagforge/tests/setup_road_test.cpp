// The Exif-driven set-up run played through this build's objects on a camera JPEG and the data
// kit's parameter folder, in the front end's order: the class from the Exif data, the six set-up
// objects, the input and output profiles, the analysis pass, the condition, the set-up analysis,
// the structure profile and the final chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devicedb/qoro_maker_note.h"
#include "devicedb_test_files.h"
#include "qel/testsupport/temp_station_root.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotest/test_jpeg.h"
#include "qorotest/test_scenes.h"
#include "setup_kit.h"
#include "tagforge_test_kit.h"

namespace {

using namespace qoro;
using devicedb_test::TempFolder;
using tagforge_test::ParamFolder;
namespace fs = std::filesystem;

constexpr uint32_t kAnalysisSide = 190;

// What one run leaves behind for the checks: the class chosen from the Exif data, the image
// description filled by the service, and the 8-bit pixels, three bytes each with no padding
// between rows.
struct Print {
    std::string deviceClass;
    CQoroImageInfo info;
    std::vector<uint8_t> pixels;
};

// A photograph-like picture: a warm gradient with a darker disc in the middle.
std::string WriteCameraJpeg(const TempFolder& folder, int width, int height) {
    const auto bytes = test::EncodeTestJpeg(width, height, 3, 90, [&](int x, int y, int c) {
        // The disc has a radius of a quarter of the height. The base rises from 60 to about 210
        // across the picture and loses 20 per channel, so blue sits 40 under red, and the disc
        // halves it.
        const int dx = x - width / 2, dy = y - height / 2;
        const bool disc = dx * dx + dy * dy < (height / 4) * (height / 4);
        const int base = 60 + 150 * x / width - 20 * c;
        return std::clamp(disc ? base / 2 : base, 0, 255);
    });
    const std::string path = folder / "camera.jpg";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a reader opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The 12-bit work image of the analysis pass: the picture at 190 on its long side through the
// input profile.
std::vector<uint16_t> AnalysisPass(const std::string& jpeg, uint32_t width, uint32_t height,
                                   const CQoroProfile& input, uint32_t* aw, uint32_t* ah) {
    *aw = width < height ? width * kAnalysisSide / height : kAnalysisSide;
    *ah = width < height ? kAnalysisSide : height * kAnalysisSide / width;
    // A 600 x 400 picture becomes 190 x 126, the short side being cut down from 126.67, so the
    // buffer holds 190 x 126 x 3 = 71,820 samples.
    std::vector<uint16_t> work(size_t(*aw) * *ah * 3);
    CQoroConverter converter;
    converter.AddEngine(CreateJpegFileReader(jpeg.c_str(), 0));
    // Resizing before the input profile means the profile converts just the small image.
    converter.AddEngine(CreateResizeEngine(int32_t(*aw), int32_t(*ah), 0));
    converter.AddProfile(&input);
    // The writer takes its size in bytes, hence the factor 2 for 16-bit samples.
    converter.AddEngine(CreateRawWriter(work.data(), uint32_t(work.size() * 2)));
    converter.Convert();
    return work;
}

// Plays the whole run. Each step feeds the next: the set-up object names the hub for the input
// profile, that profile makes the analysis image, the analysis gives the set-up profile and
// feature data, and the structure profile is built from all of these. The calls cannot be
// reordered freely.
Print RunSetup(const std::string& jpeg, const CQoroExifTag& tag, uint32_t width, uint32_t height,
               uint32_t outWidth, uint32_t outHeight, int32_t sharpnessLevel) {
    const char* folder = ParamFolder().c_str();
    Print print;
    print.deviceClass = IsMakerProcessed(&tag) ? "Srgb" : "Dsc";
    // Borrows the text held in print.deviceClass, which must not be assigned again while cls is in
    // use.
    const char* cls = print.deviceClass.c_str();
    auto factory = QoroSetupServices().NewSetupFactory(cls);
    auto setup = factory->CreateSetup(folder, 0, 0, 0);
    auto builder = factory->CreateStruct(folder);
    auto hub = factory->CreateDeviceHub(folder);
    auto condition = factory->CreateCondition();
    auto image = factory->CreateImagePrm();
    auto user = factory->CreateUserPrm();

    CQoroProfile input, setupProfile, preference, structure, output;
    auto db = QoroProfileServices().NewProfileDb(folder);
    db->GetInputProfile(&tag, cls, 0x120, setup->GetHubClass12(), &input);
    output.LoadFile((ParamFolder() + "/Profiles/Output/sRGB10_8.prf").c_str());

    uint32_t aw = 0, ah = 0;
    const std::vector<uint16_t> work = AnalysisPass(jpeg, width, height, input, &aw, &ah);
    // The larger of the two ratios counts. It is passed on in ten-thousandths, so 600 x 400 to 300
    // x 200 gives 5000 and to 900 x 600 gives 15000.
    const double scale = std::max(double(outWidth) / width, double(outHeight) / height);
    const auto magnification = int32_t(scale * 10000);
    // The level is centred on 10, so the 10 that the tests pass means no sharpness change.
    condition->SetOutputParam(1, sharpnessLevel - 10, 0, 0, 0, 0, 1);
    condition->SetModeValues(1, 0, 0, 0);

    image->SetExifInfo(&tag);
    // This is the size of the analysis image that SetImage receives, not of the camera picture;
    // the builder gets the full width and height separately.
    image->SetImageSize(int32_t(aw), int32_t(ah));
    setup->SetImage(0, work.data(), condition.get(), image.get());
    setup->GetProfile(0, &setupProfile);
    // Takes the profile that GetProfile has just filled, so it has to follow that call.
    setup->ChangeImage(0, condition.get(), &setupProfile);
    hub->ApplyUserPrm(user.get(), &preference);
    CSetupStruct block;
    // The analysis results go through this block to the structure builder, so it must be filled
    // after SetImage and before the builder runs.
    setup->GetFeatureData(0, &block);
    builder->GetProfile(magnification, 2835, 11811, &block, condition.get(), image.get(),
                        int32_t(width), int32_t(height), 0, 0, &input, &output, &setupProfile,
                        &structure);

    auto service = QoroProfileServices().NewService(cls, folder);
    service->SetProfile("INPUT_PROFILE", &input);
    service->SetProfile("SETUP_PROFILE", &setupProfile);
    service->SetProfile("PRERFERENCE_PROFILE", &preference);
    service->SetProfile("STRUCT_PROFILE", &structure);
    service->SetProfile("OUTPUT_PROFILE", &output);
    service->SetMode(1, 100);
    service->AddEngine(CreateJpegFileReader(jpeg.c_str(), 0));
    service->SetOutputSize(int32_t(outWidth), int32_t(outHeight), magnification);
    service->Assemble(&tag, 1);
    // Sized before the writer takes its pointer; growing the vector afterwards could move the
    // memory the writer points to.
    print.pixels.resize(size_t(outWidth) * outHeight * 3);
    // Added after Assemble, so that it stands behind the assembled colour chain and receives its
    // 8-bit result.
    service->AddEngine(CreateRawWriter(print.pixels.data(), uint32_t(print.pixels.size())));
    service->Run(print.info);
    return print;
}

// The average over all bytes of all channels. The buffer must not be empty, since the sum is
// divided by its size.
double Mean(const std::vector<uint8_t>& pixels) {
    double sum = 0;
    for (uint8_t v : pixels) sum += v;
    return sum / double(pixels.size());
}

TEST(TagforgeSetupRoad, CameraJpegBecomesAPrintOfTheAskedSize) {
    TempFolder folder;
    const std::string jpeg = WriteCameraJpeg(folder, 600, 400);
    CQoroExifTag tag;
    // Tags 271 and 272 are the camera's make and model. No maker note is set, and the class comes
    // out as "Dsc".
    devicedb_test::SetAscii(tag, 271, "QEL");
    devicedb_test::SetAscii(tag, 272, "Camera One");
    const struct {
        const char* name;
        uint32_t width, height;
    } sizes[] = {{"reduced", 300, 200}, {"enlarged", 900, 600}};
    for (const auto& s : sizes) {
        const Print print = RunSetup(jpeg, tag, 600, 400, s.width, s.height, 10);
        EXPECT_EQ(print.deviceClass, "Dsc") << s.name;
        EXPECT_EQ(print.info.m_width, int32_t(s.width)) << s.name;
        EXPECT_EQ(print.info.m_height, int32_t(s.height)) << s.name;
        EXPECT_EQ(print.info.GetType(), 0x120u) << s.name;
        // The neutral kit keeps the picture as it was: neither black nor washed out, its dark
        // disc darker than the bright side.
        const double mean = Mean(print.pixels);
        EXPECT_GT(mean, 30.0) << s.name;
        EXPECT_LT(mean, 225.0) << s.name;
        // Adds the three channels of one pixel as a simple brightness.
        auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &print.pixels[(size_t(y) * s.width + x) * 3];
            return int(p[0]) + p[1] + p[2];
        };
        // Compares the disc's centre with a point near the top right. In the source picture these
        // sum to 171 and 525, so the order survives moderate changes in tone.
        EXPECT_LT(at(s.width / 2, s.height / 2), at(s.width * 9 / 10, s.height / 10)) << s.name;
    }
}

TEST(TagforgeSetupRoad, MakerProcessedPictureIsSetUpAsSrgb) {
    TempFolder folder;
    const std::string jpeg = WriteCameraJpeg(folder, 300, 200);
    CQoroExifTag tag;
    const char note[] = "DSC";
    // Tag 37500 is the Exif maker note and type 7 its undefined-bytes type. The size of 4 includes
    // the closing zero, and this note alone turns the class from "Dsc" to "Srgb".
    tag.SetExifTag(37500, 7, sizeof note, note);
    const Print print = RunSetup(jpeg, tag, 300, 200, 150, 100, 10);
    EXPECT_EQ(print.deviceClass, "Srgb");
    EXPECT_EQ(print.info.m_width, 150);
    EXPECT_EQ(print.info.m_height, 100);
}

// A room under a tungsten lamp, set up on a station that holds the engine's camera data as setup
// installs it, against one without it (whose all-zero white-balance data balances nothing): the
// white balance takes part of the cast off. Measured: the print's blue against its red rises
// from 0.33 to 0.36.
TEST(TagforgeSetupRoad, EngineCameraDataTakesPartOfATungstenCastOff) {
    TempFolder folder;
    constexpr int kWidth = 600, kHeight = 400;
    const auto bytes = test::EncodeTestJpeg(kWidth, kHeight, 3, 90, [](int x, int y, int c) {
        return test::UnderLight(test::RoomValue(x, y, c, kWidth), test::kTungstenLamp[size_t(c)]);
    });
    const std::string jpeg = folder / "room.jpg";
    std::ofstream(jpeg, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    CQoroExifTag tag;
    devicedb_test::SetAscii(tag, 271, "QEL");
    devicedb_test::SetAscii(tag, 272, "Camera One");
    // Repeats the whole run on the same picture and tag, so the two results differ only through
    // the station root in force at the time.
    auto blueOverRed = [&] {
        const Print print = RunSetup(jpeg, tag, kWidth, kHeight, 300, 200, 10);
        double red = 0, blue = 0;
        for (size_t i = 0; i + 2 < print.pixels.size(); i += 3) {
            red += print.pixels[i];
            blue += print.pixels[i + 2];
        }
        return blue / red;
    };
    // The first measurement must be taken before the second root is created, as each root is meant
    // to serve the run that follows it.
    const qel::test::TempStationRoot bare;
    const double without = blueOverRed();
    const qel::test::TempStationRoot installed;
    const fs::path camera = installed.path() / "Lumaforge" / "Data" / "Setup" / "Dsc";
    fs::create_directories(camera);
    // Copies just the files meant for the "Dsc" class, the class this picture is set up as. The
    // null check has to come first, because a string_view must not be built from a null pointer.
    for (const SetupKitFile& file : SetupKitFiles())
        if (file.stationClass && std::string_view(file.stationClass) == "Dsc")
            std::ofstream(camera / file.name, std::ios::binary) << file.contents();
    const double with = blueOverRed();
    // The margin is half of the measured rise of about 0.03, leaving room for small numeric
    // differences while still failing if the camera data has no effect.
    EXPECT_GT(with, without + 0.015);
    EXPECT_LT(with, 1.0) << "the print stays warmer than neutral";
}

}  // namespace
