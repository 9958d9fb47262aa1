// A camera picture from set-up to print on the installed kit (the profile kit and the set-up data
// kit), with nothing doubled: the picture and its Exif tags are read by the file exports, the
// automatic set-up takes its input profile from the device database and its preference from the
// class hub, and the rendering runs the class's own structure builder to a landscape and a
// portrait print through "Output/Neutral10To8.prf". With the neutral set-up drivers every stage
// leaves the picture as it is, so the print is the library's plain resize of the picture; with
// the engine's own drivers the print is checked for sane tones, and a room under a tungsten
// lamp has part of the cast taken off its grey card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "export_test_files.h"
#include "export_test_util.h"
#include "installed_kit.h"
#include "qoroexport/lumaforge.h"
#include "qorosetup/setup_drivers.h"
#include "qorotest/test_scenes.h"

namespace camera_render_road {

namespace fs = std::filesystem;
using namespace qoro::test;

constexpr uint32_t kPhotoWidth = 900, kPhotoHeight = 600;
// The grey card in the middle of the picture, in picture pixels.
constexpr uint32_t kCardX0 = 390, kCardX1 = 510, kCardY0 = 250, kCardY1 = 350;
constexpr uint8_t kCardGrey = 118;

// A camera's APP1 segment: IFD0 with Make "QEL", Model "C10" and the Exif pointer; the Exif IFD
// with the pixel dimensions the tag export needs.
Bytes CameraApp1(uint16_t width, uint16_t height) {
    Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    PutLittle32(p, 8);
    PutLittle16(p, 3);
    PutLittle16(p, 271), PutLittle16(p, 2), PutLittle32(p, 4),
        p.insert(p.end(), {'Q', 'E', 'L', 0});
    PutLittle16(p, 272), PutLittle16(p, 2), PutLittle32(p, 4),
        p.insert(p.end(), {'C', '1', '0', 0});
    PutLittle16(p, 0x8769), PutLittle16(p, 4), PutLittle32(p, 1), PutLittle32(p, 50);
    PutLittle32(p, 0);
    PutLittle16(p, 2);  // the Exif IFD at 50
    PutLittle16(p, 40962), PutLittle16(p, 3), PutLittle32(p, 1), PutLittle32(p, width);
    PutLittle16(p, 40963), PutLittle16(p, 3), PutLittle32(p, 1), PutLittle32(p, height);
    PutLittle32(p, 0);
    return p;
}

// Smooth ramps (so that two resamplers of the same size agree closely) around a flat grey card.
Bytes CameraScene() {
    Bytes b(size_t(kPhotoWidth) * kPhotoHeight * 3);
    for (uint32_t y = 0; y < kPhotoHeight; ++y)
        for (uint32_t x = 0; x < kPhotoWidth; ++x) {
            uint8_t* p = &b[(size_t(y) * kPhotoWidth + x) * 3];
            const bool card = x >= kCardX0 && x < kCardX1 && y >= kCardY0 && y < kCardY1;
            p[0] = card ? kCardGrey : uint8_t(40 + x * 170 / (kPhotoWidth - 1));
            p[1] = card ? kCardGrey : uint8_t(40 + y * 170 / (kPhotoHeight - 1));
            p[2] = card ? kCardGrey : uint8_t(40 + (x + y) * 170 / (kPhotoWidth + kPhotoHeight));
        }
    return b;
}

// The room of near-neutral surfaces around the grey card, under the light.
Bytes RoomScene(const std::array<double, 3>& light) {
    Bytes b(size_t(kPhotoWidth) * kPhotoHeight * 3);
    for (uint32_t y = 0; y < kPhotoHeight; ++y)
        for (uint32_t x = 0; x < kPhotoWidth; ++x) {
            uint8_t* p = &b[(size_t(y) * kPhotoWidth + x) * 3];
            const bool card = x >= kCardX0 && x < kCardX1 && y >= kCardY0 && y < kCardY1;
            for (int c = 0; c < 3; ++c)
                p[c] = UnderLight(card ? kCardGrey : RoomValue(int(x), int(y), c, kPhotoWidth),
                                  light[size_t(c)]);
        }
    return b;
}

Bytes ProfileBytes(ZyQORO_H_PRF* profiles, int32_t kind) {
    int32_t size = 0;
    EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(profiles, kind, &size), 0);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(ZyQORO_H_PRF_ExportData(profiles, kind, bytes.data()), 0);
    return bytes;
}

struct PrintStats {
    int worst = 256;  // largest sample difference from the plain resize
    double mean = 0;  // mean sample of the print
    int cardLow = 255, cardHigh = 0;
    std::array<double, 3> card{};  // mean R, G, B of the card
};

class CameraRenderRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("qoro-render-road-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        WriteInstalledKit(m_folder);
        UsePhoto(CameraScene());
    }
    void TearDown() override {
        qoro::SetSetupDrivers(nullptr);
        fs::remove_all(m_folder);
    }

    // The camera file of the scene: the JPEG with the camera's APP1 right after its start
    // marker; its Exif block and pixels as the file exports read them.
    void UsePhoto(const Bytes& scene) {
        Bytes jpeg = EncodeJpeg(scene, kPhotoWidth, kPhotoHeight);
        const Bytes app1 = CameraApp1(kPhotoWidth, kPhotoHeight);
        Bytes segment;
        PutBig16(segment, 0xFFE1);
        PutBig16(segment, unsigned(app1.size() + 2));
        segment.insert(segment.end(), app1.begin(), app1.end());
        jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
        m_photo = m_folder / "camera.jpg";
        std::ofstream(m_photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));

        ZyQORO_H_TAG* tags = nullptr;
        ASSERT_EQ(ZyQORO_H_TAG_CreateHandle(&tags), 0);
        TagHandlePtr tagHandle(tags);
        ASSERT_EQ(ZyQORO_F_CheckSupport(m_photo.c_str(), tags), 0);
        int32_t exifSize = 0;
        ASSERT_EQ(ZyQORO_H_TAG_GetDataSize(tags, &exifSize), 0);
        ASSERT_GT(exifSize, 0);
        m_exif.resize(size_t(exifSize));
        ASSERT_EQ(ZyQORO_H_TAG_ExportData(tags, m_exif.data()), 0);
        ZyQORO_H_IMG* image = nullptr;
        ASSERT_EQ(ZyQORO_F_ReadImage(m_photo.c_str(), 1, &image), 0);
        ImageHandle imageHandle(image);
        m_pixels = Pixels(image);
        ASSERT_EQ(m_pixels.size(), size_t(kPhotoWidth) * kPhotoHeight * 3);
    }

    // Automatic set-up of the picture (output mode 2 for both classes), its state exported and
    // imported into a new handle, a manual set-up there at the same parameters, then the print at
    // outWidth x outHeight.
    PrintStats SetUpAndPrint(const char* cls, uint32_t outWidth, uint32_t outHeight) {
        PrintStats stats;
        ZyQORO_ImagePrm image{};
        ZyQORO_UserPrm user{};
        ZyQORO_OutputPrm output{};
        EXPECT_EQ(ZyQORO_ST_DefaultParameter(cls, &image, &user, &output), 0);
        output.outputMode = 2;
        ZyQORO_H_SUP* rawSetup = nullptr;
        EXPECT_EQ(ZyQORO_H_SUP_CreateHandle(cls, m_folder.c_str(), &rawSetup), 0);
        SetupHandlePtr setup(rawSetup);
        ZyQORO_H_PRF* rawProfiles = nullptr;
        EXPECT_EQ(ZyQORO_H_PRF_CreateHandle(&rawProfiles), 0);
        ProfileHandlePtr profiles(rawProfiles);
        const ZyQORO_Size size{kPhotoWidth, kPhotoHeight};
        const int rc =
            ZyQORO_H_SUP_AutoSetup(setup.get(), &image, &user, &output, m_pixels.data(), &size,
                                   m_exif.data(), int32_t(m_exif.size()), profiles.get());
        EXPECT_EQ(rc, 0) << cls;
        if (rc != 0) return stats;
        int32_t stateSize = 0;
        EXPECT_EQ(ZyQORO_H_SUP_GetDataSize(setup.get(), &stateSize), 0);
        Bytes state(static_cast<size_t>(stateSize));
        EXPECT_EQ(ZyQORO_H_SUP_ExportData(setup.get(), state.data()), 0);
        ZyQORO_H_SUP* rawRestored = nullptr;
        EXPECT_EQ(ZyQORO_H_SUP_CreateHandle(cls, m_folder.c_str(), &rawRestored), 0);
        SetupHandlePtr restored(rawRestored);
        EXPECT_EQ(ZyQORO_H_SUP_ImportData(restored.get(), state.data()), 0) << cls;
        EXPECT_EQ(ZyQORO_H_SUP_ManualSetup(restored.get(), &image, &user, &output, profiles.get()),
                  0)
            << cls;

        Bytes bytes[4];
        ZyQORO_PrfBlock blocks[4];
        for (int kind = 0; kind < 4; ++kind) bytes[kind] = ProfileBytes(profiles.get(), kind + 1);
        for (int kind = 0; kind < 4; ++kind)
            blocks[kind] = {kind + 1, bytes[kind].data(), int32_t(bytes[kind].size()),
                            kind < 3 ? &blocks[kind + 1] : nullptr};
        const std::string outputProfile = (m_folder / "Output/Neutral10To8.prf").string();
        const ZyQORO_Size outSize{outWidth, outHeight};
        ZyQORO_H_IMG* rawPrint = nullptr;
        EXPECT_EQ(ZyQORO_R_Rendering(cls, m_folder.c_str(), m_pixels.data(), &size, &outSize,
                                     blocks, outputProfile.c_str(), &image, &output, &rawPrint),
                  0)
            << cls;
        ImageHandle print(rawPrint);
        if (!rawPrint) return stats;
        const Bytes out = Pixels(rawPrint);
        EXPECT_EQ(out.size(), size_t(outWidth) * outHeight * 3) << cls;
        if (out.size() != size_t(outWidth) * outHeight * 3) return stats;

        ZyQORO_Size plainSize = outSize;
        ZyQORO_H_IMG* rawPlain = nullptr;
        EXPECT_EQ(ZyQORO_R_ResizeImage(m_pixels.data(), &size, &plainSize, 1, &rawPlain), 0);
        ImageHandle plainHandle(rawPlain);
        const Bytes plain = rawPlain ? Pixels(rawPlain) : Bytes(out.size(), 0);

        // A portrait print of the landscape picture is the picture turned a quarter clockwise,
        // the plain resize turns it counter-clockwise: the one is the other read backwards.
        const bool turned = outHeight > outWidth;
        const size_t samples = out.size() / 3;
        const uint32_t printW = turned ? outHeight : outWidth;
        const uint32_t printH = turned ? outWidth : outHeight;
        const uint32_t cx = (kCardX0 + kCardX1) / 2 * printW / kPhotoWidth;
        const uint32_t cy = (kCardY0 + kCardY1) / 2 * printH / kPhotoHeight;
        const uint32_t rx = 20 * printW / kPhotoWidth, ry = 20 * printH / kPhotoHeight;
        stats.worst = 0;
        double sum = 0;
        int cardPixels = 0;
        for (uint32_t y = 0; y < outHeight; ++y)
            for (uint32_t x = 0; x < outWidth; ++x) {
                const uint32_t px = turned ? y : x, py = turned ? printH - 1 - x : y;
                const size_t pixel = size_t(y) * outWidth + x;
                const size_t from = turned ? samples - 1 - pixel : pixel;
                const bool card = px + rx >= cx && px <= cx + rx && py + ry >= cy && py <= cy + ry;
                for (int c = 0; c < 3; ++c) {
                    const size_t at = pixel * 3 + size_t(c);
                    stats.worst = std::max(
                        stats.worst, std::abs(int(out[at]) - int(plain[from * 3 + size_t(c)])));
                    sum += out[at];
                    if (card) {
                        stats.cardLow = std::min(stats.cardLow, int(out[at]));
                        stats.cardHigh = std::max(stats.cardHigh, int(out[at]));
                        stats.card[size_t(c)] += out[at];
                        if (c == 0) ++cardPixels;
                    }
                }
            }
        stats.mean = sum / double(out.size());
        for (double& v : stats.card) v /= double(std::max(cardPixels, 1));
        return stats;
    }

    fs::path m_folder, m_photo;
    Bytes m_exif, m_pixels;
};

struct PrintCase {
    const char* cls;
    uint32_t width, height;
};
constexpr PrintCase kPrints[] = {
    {"Dsc", 1800, 1200}, {"Dsc", 1200, 1800}, {"Scnrref", 1800, 1200}, {"Scnrref", 1200, 1800}};

// With the neutral drivers each stage is an identity up to its rounding (12-bit input, density,
// 10-bit output stages), and the print's resampler is the plain resize's. Measured: the camera
// print is within 2 of the plain resize (the card's 118 comes out as 119), the reflection-scan
// print equals it.
TEST_F(CameraRenderRoad, NeutralDriversPrintThePlainResize) {
    qoro::SetSetupDrivers(&qoro::NeutralSetupDrivers());
    for (const PrintCase& c : kPrints) {
        const PrintStats stats = SetUpAndPrint(c.cls, c.width, c.height);
        EXPECT_LE(stats.worst, 2) << c.cls << " " << c.width << " x " << c.height;
    }
}

// The engine's own drivers may move tones, but a print of a mid-grey card on mid-tone ramps stays
// mid-toned, and the card stays flat, grey and far from either end. Measured: the camera print's
// mean is 113 (the ramps' 124) and its card 105 in every channel; the reflection-scan print is the
// neutral one, its renewal being off in the class's preset.
TEST_F(CameraRenderRoad, BuiltInDriversGiveASanePrint) {
    for (const PrintCase& c : kPrints) {
        const PrintStats stats = SetUpAndPrint(c.cls, c.width, c.height);
        const std::string name =
            std::string(c.cls) + " " + std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_GT(stats.mean, 90) << name;
        EXPECT_LT(stats.mean, 160) << name;
        EXPECT_GE(stats.cardLow, 78) << name;
        EXPECT_LE(stats.cardHigh, 158) << name;
        EXPECT_LE(stats.cardHigh - stats.cardLow, 8) << name;
    }
}

// A room under a tungsten lamp: the engine's white balance takes part of the cast off the grey
// card, against the same print with the balance's offsets limited to 0. Measured: the card's
// blue against its red rises from 0.32 to 0.35 (the tone curves alone take it from the input's
// 0.35 to 0.32).
TEST_F(CameraRenderRoad, BuiltInDriversTakePartOfATungstenCastOffTheCard) {
    UsePhoto(RoomScene(kTungstenLamp));
    const PrintStats balanced = SetUpAndPrint("Dsc", 900, 600);
    const fs::path awb = m_folder / "Setup" / "Dsc" / "Awb.dat";
    std::string bytes;
    {
        std::ifstream in(awb, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.size(), 117010u);
    const double zero = 0.0;
    for (size_t at = 106536; at <= 106560; at += 8) std::memcpy(&bytes[at], &zero, sizeof zero);
    std::ofstream(awb, std::ios::binary | std::ios::trunc) << bytes;
    const PrintStats unbalanced = SetUpAndPrint("Dsc", 900, 600);
    const double before = unbalanced.card[2] / unbalanced.card[0];
    const double after = balanced.card[2] / balanced.card[0];
    EXPECT_GT(after, before + 0.015);
    EXPECT_LT(after, 1.0) << "the card stays warmer than neutral";
}

}  // namespace camera_render_road
