// The camera and reflection-scan set-up through the set-up handle with the library's own set-up
// objects, on a data folder holding the installed kit (the profile kit and the set-up data kit):
// automatic set-up, export, import into a new handle and manual set-up. The camera's model
// profile is found through the device database's index of the class folder, and the numeric
// drivers are the engine's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export_test_util.h"
#include "installed_kit.h"
#include "qoro_handles.h"
#include "qoroexport/lumaforge.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotools/qoro_datakit.h"

namespace {

namespace fs = std::filesystem;
using namespace qoro::test;

fs::path g_kitFolder;

class CameraSetupRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        g_kitFolder =
            fs::temp_directory_path() / ("qoro-camera-road-" + std::to_string(::getpid()));
        fs::remove_all(g_kitFolder);
        WriteInstalledKit(g_kitFolder);
        // The input conversion: 8-bit RGB to 12 bits, v -> 16 v.
        qoro::CQoroProfile input;
        std::vector<uint16_t> up(256);
        for (int v = 0; v < 256; ++v) up[v] = uint16_t(v * 16);
        const qoro::Table1D table{up.data(), up.data(), up.data()};
        input.Add(std::unique_ptr<qoro::CQoroProfileParam>(
            qoro::CreateTable1DParam("TO_12BIT", 0x120, 0x124, &table)));
        const auto bytes = qoro::datakit::StoredForm(input);
        std::ofstream(g_kitFolder / "input.prf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void TearDown() override { fs::remove_all(g_kitFolder); }

    SetupHandlePtr NewHandle(const char* cls) {
        ZyQORO_H_SUP* h = nullptr;
        EXPECT_EQ(ZyQORO_H_SUP_CreateHandle(cls, g_kitFolder.c_str(), &h), 0);
        EXPECT_EQ(ZyQORO_H_SUP_SetProfile(h, (g_kitFolder / "input.prf").c_str(), 1), 0);
        return SetupHandlePtr(h);
    }
    static ProfileHandlePtr NewProfileHandle() {
        ZyQORO_H_PRF* h = nullptr;
        EXPECT_EQ(ZyQORO_H_PRF_CreateHandle(&h), 0);
        return ProfileHandlePtr(h);
    }
};

TEST_F(CameraSetupRoad, AutomaticSetupExportImportAndManualSetupOfEachClass) {
    struct Case {
        const char* cls;
        int32_t stateSize;
        std::vector<std::string> setupNames;
    } cases[] = {
        {"Dsc",
         2768,
         {"MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "DCMY", "CONTRAST", "HYBRID_LUMIVEX",
          "HYBRID_LUMIVEX2"}},
        {"Scnrref", 14, {"RENEWAL_1DTBL", "RENEWAL_MTX", "DCMY", "CONTRAST_KEY"}},
    };
    const auto pixels = RawPicture(206, 154);
    const ZyQORO_Size size{206, 154};
    for (const auto& c : cases) {
        ZyQORO_ImagePrm image{};
        ZyQORO_UserPrm user{};
        ZyQORO_OutputPrm output{};
        ASSERT_EQ(ZyQORO_ST_DefaultParameter(c.cls, &image, &user, &output), 0);
        auto setup = NewHandle(c.cls);
        auto profiles = NewProfileHandle();
        ASSERT_EQ(ZyQORO_H_SUP_AutoSetup(setup.get(), &image, &user, &output, pixels.data(), &size,
                                         nullptr, 0, profiles.get()),
                  0)
            << c.cls;
        std::vector<std::string> names;
        for (int i = 0; i < profiles->setup->GetCount(); ++i)
            names.push_back(profiles->setup->GetAt(i)->GetName());
        EXPECT_EQ(names, c.setupNames) << c.cls;
        EXPECT_GT(profiles->preference->GetCount(), 0) << c.cls;

        int32_t stored = 0;
        ASSERT_EQ(ZyQORO_H_SUP_GetDataSize(setup.get(), &stored), 0);
        EXPECT_EQ(stored, 112 + c.stateSize) << c.cls;
        std::vector<uint8_t> bytes(static_cast<size_t>(stored));
        ASSERT_EQ(ZyQORO_H_SUP_ExportData(setup.get(), bytes.data()), 0);

        auto restored = NewHandle(c.cls);
        ASSERT_EQ(ZyQORO_H_SUP_ImportData(restored.get(), bytes.data()), 0) << c.cls;
        // The imported handle continues on the profiles of the automatic set-up.
        image.adjustValues[0] = 50;
        ASSERT_EQ(ZyQORO_H_SUP_ManualSetup(restored.get(), &image, &user, &output, profiles.get()),
                  0)
            << c.cls;
        EXPECT_FALSE(profiles->setup->IsNop("DCMY")) << c.cls;
        EXPECT_EQ(profiles->setup->GetCount(), int(c.setupNames.size())) << c.cls;
    }
}

}  // namespace
