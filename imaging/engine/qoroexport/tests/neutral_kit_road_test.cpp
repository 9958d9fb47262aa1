// Rendering through the real device database, hub and profile service over the station's neutral
// data kit: the database's input profile, the Scnrref hub's preference at zero user values, an
// empty set-up profile, a structure builder that adds nothing, and "Output/Neutral10To8.prf". The
// kit is neutral, so the picture comes back as it went in (scaled), within the rounding of its
// 12-bit, density and 10-bit stages, on the cascaded road and on the grid's road alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "devicedb/qoro_device_hub.h"
#include "devicedb/qoro_profile_db.h"
#include "export_test_files.h"
#include "export_test_util.h"
#include "qoro_handles.h"
#include "qorofile/qoro_tag.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotools/qoro_datakit.h"
#include "zero_struct_services.h"

// A named namespace keeps the directives below out of the unity batch's other files.
namespace neutral_road {

using namespace qoro;
using namespace qoro::test;
namespace fs = std::filesystem;

// Three slow ramps, so that a halved picture is the picture's every second pixel.
std::vector<uint8_t> Ramps(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &b[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = uint8_t((x + y) * 255 / (width + height - 2));
        }
    return b;
}

class NeutralKitRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("qoro-neutral-road-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        datakit::WriteKit(m_folder.string(), datakit::StationFiles(), true);
        SetQoroSetupServices(&m_services);

        CQoroExifTag exif;
        const char make[] = "Acme";
        exif.SetMainTag(271, 2, sizeof make, make);
        CQoroProfileDbImpl db(m_folder.c_str());
        db.GetInputProfile(&exif, "Dsc", 0x120, "HubClass,7,ExSrgbD,HubImageDepth,2,12", &m_input);
        CQoroUserPrm user;
        CQoroDeviceHubScnrref("Dsc", (m_folder / "Preference/Common").c_str())
            .ApplyUserPrm(&user, &m_preference);
        m_bytes[0] = datakit::StoredForm(m_input);
        m_bytes[1] = datakit::StoredForm(m_setup);
        m_bytes[2] = datakit::StoredForm(m_preference);
        CSetupStruct structure;
        m_bytes[3].resize(structure.GetDataSize());
        uint32_t written = 0;
        structure.Export(m_bytes[3].data(), uint32_t(m_bytes[3].size()), &written);
        for (int kind = 0; kind < 4; ++kind)
            m_blocks[kind] = {kind + 1, m_bytes[kind].data(), int32_t(m_bytes[kind].size()),
                              kind < 3 ? &m_blocks[kind + 1] : nullptr};
    }
    void TearDown() override {
        SetQoroSetupServices(nullptr);
        fs::remove_all(m_folder);
    }

    // The largest difference of a channel between the output and the input at the same place.
    int Render(uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight) {
        ZyQORO_ImagePrm image{};
        ZyQORO_UserPrm user{};
        ZyQORO_OutputPrm output{};
        EXPECT_EQ(ZyQORO_ST_DefaultParameter("Dsc", &image, &user, &output), 0);
        const std::vector<uint8_t> pixels = Ramps(width, height);
        const ZyQORO_Size size{width, height}, outSize{outWidth, outHeight};
        const std::string outputProfile = (m_folder / "Output/Neutral10To8.prf").string();
        ZyQORO_H_IMG* raw = nullptr;
        EXPECT_EQ(ZyQORO_R_Rendering("Dsc", m_folder.c_str(), pixels.data(), &size, &outSize,
                                     m_blocks, outputProfile.c_str(), &image, &output, &raw),
                  0);
        ImageHandle result(raw);
        if (!raw) return 256;
        const Bytes out = Pixels(raw);
        EXPECT_EQ(out.size(), size_t(outWidth) * outHeight * 3);
        int worst = 0;
        for (uint32_t y = 0; y < outHeight; ++y)
            for (uint32_t x = 0; x < outWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t at = (size_t(y) * outWidth + x) * 3 + size_t(c);
                    const size_t from =
                        ((size_t(y) * height / outHeight) * width + size_t(x) * width / outWidth) *
                            3 +
                        size_t(c);
                    worst = std::max(worst, std::abs(int(out[at]) - int(pixels[from])));
                }
        return worst;
    }

    fs::path m_folder;
    ZeroStructServices m_services;
    CQoroProfile m_input, m_setup, m_preference;
    std::vector<uint8_t> m_bytes[4];
    ZyQORO_PrfBlock m_blocks[4];
};

TEST_F(NeutralKitRoad, TheDatabasesInputProfileIsTheKitsClassProfile) {
    ASSERT_EQ(m_input.GetCount(), 3);
    EXPECT_STREQ(m_input.GetAt(0)->GetName(), "INPUT_1DTBL1");
}

// Halving goes through the cascaded engines (30,000 pixels at the colour stage), the same size
// through the grid (750,000); one step covers the resize's and the stages' rounding.
TEST_F(NeutralKitRoad, RenderingGivesThePictureBack) {
    EXPECT_LE(Render(400, 300, 200, 150), 1);
    EXPECT_LE(Render(1000, 750, 1000, 750), 1);
}

}  // namespace neutral_road
