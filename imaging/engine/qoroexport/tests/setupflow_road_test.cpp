// The set-up process front end's road through the library, step by step as it drives it: a DIB
// turned into raw pixels, the analysis image made and turned, the presets with the caller's own
// adjustments, the automatic set-up, the profile kinds copied out, the rendering of the DIB, the
// result exported, and a manual correction rendered again. The profile and set-up subsystems are
// stand-ins; everything else is the library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "export_test_util.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "service_doubles.h"

namespace {

using namespace qoro::test;

// A service whose chain is the reader, a resize to the output size and the writer.
class ResizingService : public FakeService {
  public:
    // The size is remembered here for Assemble, so this has to be called first; otherwise the
    // resize engine would be built for 0 by 0.
    void SetOutputSize(int32_t w, int32_t h, int32_t scale) override {
        FakeService::SetOutputSize(w, h, scale);
        m_width = w;
        m_height = h;
    }
    // The resize goes in behind what the base version has queued, since the order of the list is
    // the order of the chain.
    void Assemble(int32_t w, int32_t h, qoro::QoroImageType type, int32_t flag) override {
        FakeService::Assemble(w, h, type, flag);
        m_engines.push_back(qoro::CreateResizeEngine(m_width, m_height, 0));
    }
    void Run() override {
        FakeService::Run();
        qoro::CQoroConverter converter;
        // Ownership of the engines moves to the converter, which leaves null pointers in the list.
        // They are cleared right after, so a later run does not add them again.
        for (auto& engine : m_engines) converter.AddEngine(std::move(engine));
        m_engines.clear();
        converter.Convert();
    }
    int32_t m_width = 0, m_height = 0;
};

class ResizingProfiles : public FakeProfileServices {
  public:
    // Only the service is exchanged; the other profile calls keep the behaviour of the base fake.
    // The journal entry is written here because the base version is not called.
    std::unique_ptr<qoro::CQoroService> NewService(const char* cls, const char* folder) override {
        TheJournal().Note(std::string("profile.NewService ") + cls + " " + folder);
        return std::make_unique<ResizingService>();
    }
};

// A 24-bit bottom-up DIB of a size, with a gradient.
std::vector<uint8_t> Dib(uint32_t width, uint32_t height) {
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16,
    // while the 900 bytes of a width of 300 need no padding.
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> dib(40 + size_t{row} * height, 0);
    // Header size, width and height, the first 12 of the 40 header bytes. The positive height is
    // what makes the DIB bottom-up. Fields not set here stay zero.
    const int32_t header[3] = {40, int32_t(width), int32_t(height)};
    std::memcpy(dib.data(), header, 12);
    dib[12] = 1;   // planes
    dib[14] = 24;  // bits
    // The gradient wraps at 256: x = 250 in row 10 gives 280, stored as 24. Padding bytes stay
    // zero.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 3; ++x) dib[40 + y * row + x] = uint8_t(x + 3 * y);
    return dib;
}

// Holds raw handles the way a C caller would. The blocks point into the kinds and at each other,
// so a copy of this object would still refer to the original's data and would delete the same
// handles twice.
struct FrontEnd {
    ZyQORO_H_SUP* setup = nullptr;
    ZyQORO_H_PRF* profiles = nullptr;
    std::vector<std::vector<uint8_t>> kinds;
    std::vector<ZyQORO_PrfBlock> blocks;

    void Init(const char* folder) {
        if (setup) ZyQORO_H_SUP_DeleteHandle(&setup), setup = nullptr;
        if (profiles) ZyQORO_H_PRF_DeleteHandle(&profiles), profiles = nullptr;
        ASSERT_EQ(ZyQORO_H_SUP_CreateHandle("Dsc", folder, &setup), 0);
        ASSERT_EQ(ZyQORO_H_PRF_CreateHandle(&profiles), 0);
    }
    // Step 7: each profile kind copied into the front end's own list of blocks.
    void CopyKinds() {
        // Drops the data of the pass before, so a pointer to the old block list must not be used
        // after this call.
        kinds.clear();
        blocks.clear();
        for (int32_t kind = 1; kind <= 6; ++kind) {
            int32_t size = 0;
            ASSERT_EQ(ZyQORO_H_PRF_GetDataSize(profiles, kind, &size), 0) << kind;
            kinds.emplace_back(static_cast<size_t>(size));
            ASSERT_EQ(ZyQORO_H_PRF_ExportData(profiles, kind, kinds.back().data()), 0) << kind;
        }
        for (int32_t kind = 1; kind <= 6; ++kind)
            blocks.push_back({kind, kinds[kind - 1].data(), int32_t(kinds[kind - 1].size()), nullptr});
        // Linked only once the list has stopped growing, because growth could move the blocks and
        // leave the next pointers dangling. The last block keeps its null, which ends the chain.
        for (size_t i = 0; i + 1 < blocks.size(); ++i) blocks[i].next = &blocks[i + 1];
    }
    // Also frees the handles when an ASSERT leaves the test early.
    ~FrontEnd() {
        if (setup) ZyQORO_H_SUP_DeleteHandle(&setup);
        if (profiles) ZyQORO_H_PRF_DeleteHandle(&profiles);
    }
};

class LumaforgeSetupflowRoad : public WithServiceDoubles {
  protected:
    void SetUp() override {
        // The base set-up goes first, so that the resizing profile services are the ones left
        // installed.
        WithServiceDoubles::SetUp();
        qoro::SetQoroProfileServices(&m_resizing);
    }
    ResizingProfiles m_resizing;
};

TEST_F(LumaforgeSetupflowRoad, TenStepsFromADibToARenderedPrintAndAManualCorrection) {
    const uint32_t W = 300, H = 400;  // taller than wide: the analysis image is turned
    const auto dib = Dib(W, H);
    const ZyQORO_Size size{W, H};
    FrontEnd fe;
    fe.Init("/station/Param");  // 1

    ZyQORO_H_IMG* raw = nullptr;  // 2
    ASSERT_EQ(ZyQORO_B_FormatConversion(dib.data(), &size, &raw), 0);
    void* rawPixels = nullptr;  // 3
    ASSERT_EQ(ZyQORO_H_IMG_GetImagePtr(raw, &rawPixels), 0);
    // A box to fit into, not the final size: 300 by 400 scaled to a height of 206 gives a width of
    // 154.5, cut to 154. The call writes the real size back here.
    ZyQORO_Size analysisSize{206, 206};
    ZyQORO_H_IMG* analysis = nullptr;
    ASSERT_EQ(ZyQORO_R_ResizeImage(rawPixels, &size, &analysisSize, 0, &analysis), 0);
    EXPECT_EQ(analysisSize.width, 154u);
    EXPECT_EQ(analysisSize.height, 206u);
    // Possible once the analysis image exists, but rawPixels belongs to this handle and is dead
    // from here on.
    ASSERT_EQ(ZyQORO_H_IMG_DeleteHandle(&raw), 0);

    ZyQORO_Size got{};  // 4
    void* pixels = nullptr;
    ASSERT_EQ(ZyQORO_H_IMG_GetImageSize(analysis, &got), 0);
    ASSERT_EQ(ZyQORO_H_IMG_GetImagePtr(analysis, &pixels), 0);
    if (got.height > got.width) {
        ZyQORO_H_IMG* turned = nullptr;
        ASSERT_EQ(ZyQORO_R_RotateImage(pixels, &got, 1, &turned), 0);
        ASSERT_EQ(ZyQORO_H_IMG_DeleteHandle(&analysis), 0);
        analysis = turned;
        // Size and pointer are read again, as the earlier ones described the deleted image; the
        // turn swaps 154 by 206 into 206 by 154.
        ASSERT_EQ(ZyQORO_H_IMG_GetImageSize(analysis, &got), 0);
        ASSERT_EQ(ZyQORO_H_IMG_GetImagePtr(analysis, &pixels), 0);
    }
    EXPECT_EQ(got.width, 206u);
    EXPECT_EQ(got.height, 154u);

    ZyQORO_ImagePrm image;  // 5
    ZyQORO_UserPrm user;
    ZyQORO_OutputPrm output;
    ASSERT_EQ(ZyQORO_ST_DefaultParameter("Dsc", &image, &user, &output), 0);
    user.toneValues[0] = 20;

    ASSERT_EQ(ZyQORO_H_SUP_AutoSetup(fe.setup, &image, &user, &output, pixels, &got, nullptr, 0,
                                     fe.profiles),
              0);  // 6
    // The analysis picture can go now, since the manual pass works from what the set-up handle
    // keeps and takes no pixels.
    ASSERT_EQ(ZyQORO_H_IMG_DeleteHandle(&analysis), 0);
    int32_t setupSize = 0;
    ASSERT_EQ(ZyQORO_H_SUP_GetDataSize(fe.setup, &setupSize), 0);
    EXPECT_EQ(setupSize, 2880);

    // Both passes render with the same steps. Only the second corrects the set-up first, and the
    // profile kinds must be copied again after that to carry the correction.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "automatic" : "manual");
        if (pass == 1) {  // 10
            user.toneValues[0] = -30;
            ASSERT_EQ(ZyQORO_H_SUP_ManualSetup(fe.setup, &image, &user, &output, fe.profiles), 0);
        }
        fe.CopyKinds();  // 7
        const ZyQORO_Size print{120, 180};
        ZyQORO_H_IMG* rendered = nullptr;  // 8
        ASSERT_EQ(ZyQORO_B_Rendering("Dsc", "/station/Param", dib.data(), &size, &print,
                                     fe.blocks.data(), "/station/Param/Profiles/Output/print.prf",
                                     &image, &output, &rendered),
                  0);
        int32_t bytes = 0;  // 9
        ASSERT_EQ(ZyQORO_H_IMG_GetDataSize(rendered, &bytes), 0);
        // A row of 120 pixels takes 360 bytes, already a multiple of 4, so 180 rows and the
        // 40-byte header make 64840.
        EXPECT_EQ(bytes, 180 * 360 + 40);
        std::vector<uint8_t> printed(static_cast<size_t>(bytes));
        ASSERT_EQ(ZyQORO_H_IMG_ExportData(rendered, printed.data()), 0);
        int32_t header[3];
        std::memcpy(header, printed.data(), 12);
        EXPECT_EQ(header[1], 120);
        EXPECT_EQ(header[2], 180);
        ASSERT_EQ(ZyQORO_H_IMG_DeleteHandle(&rendered), 0);
        // Rendering writes the scale into the output block: the larger of 120 / 300 = 0.40 and 180
        // / 400 = 0.45.
        EXPECT_DOUBLE_EQ(output.scale, 0.45);
    }
    // The rendering handed the set-up's own profiles to the service.
    const auto handed = journal().Calls("service.SetProfile SETUP_PROFILE");
    // One for each pass; an ASSERT, because the next line indexes the list.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0], "service.SetProfile SETUP_PROFILE setup of Dsc");
    // The last entry belongs to the manual pass, so it must show -30 and not the 20 of the
    // automatic one.
    EXPECT_EQ(journal().Calls("hub.ApplyUserPrm").back(), "hub.ApplyUserPrm tone -30 level 0 switch 1");
}

}  // namespace
