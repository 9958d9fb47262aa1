// Rendering and colour conversion against the stand-ins of the profile and set-up subsystems: the
// road's steps in their order (from the stand-ins' journal), the check orders, and a conversion
// through a profile of one parameter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../qoroprofile/tests/record_param.h"
#include "export_ops_forms.h"
#include "export_test_files.h"
#include "export_test_util.h"
#include "qoro_handles.h"
#include "qoroexport/lumaforge.h"
#include "qorofile/qoro_attributes.h"
#include "qorosetup/qoro_setup_struct.h"
#include "service_doubles.h"

namespace qoro {
namespace {

using test::Breaker;
using test::Bytes;
using test::Dib;
using test::ExpectCheckOrder;
using test::ImageHandle;
using test::Pixels;
using test::SizeOf;

// A set-up's results as a caller passes them: kinds 1 to 3 in the stand-ins' stored form, the
// structure, and a kind 5 that rendering skips.
struct SetupBlocks {
    // Each of the three profile blocks is 6 bytes long, which the journal shows as
    // "profile.ImportData 6"; the two letters after the common prefix reappear in the
    // service.SetProfile lines and tell which block went where.
    const Bytes input{'F', 'A', 'K', 'E', 'i', 'n'};
    const Bytes setup{'F', 'A', 'K', 'E', 's', 'u'};
    const Bytes preference{'F', 'A', 'K', 'E', 'p', 'r'};
    // Kind 4 is not imported as a profile: its bytes, all zero here, stand for a stored set-up
    // structure and need exactly this length.
    Bytes structure = Bytes(CSetupStruct::kStoredSize, 0);
    const Bytes own{'o', 'w', 'n'};
    // The nodes of a linked list, kept in an array so that they live as long as the data they
    // point to.
    ZyQORO_PrfBlock list[5];
    SetupBlocks() {
        // Each node holds kind, data, byte count and the next node; the last one ends the list
        // with null.
        list[0] = {1, input.data(), int32_t(input.size()), &list[1]};
        list[1] = {2, setup.data(), int32_t(setup.size()), &list[2]};
        // Kind 5 sits in the middle on purpose: kinds 3 and 4 after it must still be found, so
        // skipping a block must not end the walk.
        list[2] = {5, own.data(), int32_t(own.size()), &list[3]};
        list[3] = {3, preference.data(), int32_t(preference.size()), &list[4]};
        list[4] = {4, structure.data(), int32_t(structure.size()), nullptr};
    }
    // The nodes point into this object's own vectors and array, so a copied list would lead back
    // to the source and dangle after it.
    SetupBlocks(const SetupBlocks&) = delete;
};

// A complete set of valid rendering arguments for both forms. Members are initialised in the order
// of declaration, so raw has to come before dib, and blocks before list. The struct cannot be
// copied, because blocks cannot; calls take it by reference.
struct RenderArgs {
    Bytes raw = test::SmoothPicture(40, 30);
    Bytes dib = Dib(raw, 40, 30);
    SetupBlocks blocks;
    const char* deviceClass = "Dsc";
    const char* dataFolder = "Param";
    const void* pixels = nullptr;
    ZyQORO_Size sizeRecord{40, 30}, outRecord{20, 20};
    const ZyQORO_Size* size = &sizeRecord;
    const ZyQORO_Size* outSize = &outRecord;
    const ZyQORO_PrfBlock* list = blocks.list;
    const char* outputProfile = "Profiles/Output/print.prf";
    // All-zero parameter blocks are valid: the DIB rendering further down succeeds with them as
    // they are.
    ZyQORO_ImagePrm imageRecord{};
    ZyQORO_OutputPrm outputRecord{};
    const ZyQORO_ImagePrm* imagePrm = &imageRecord;
    // Not const, unlike the image block: rendering writes the scale it used into this record.
    ZyQORO_OutputPrm* outputPrm = &outputRecord;
    // A non-null marker, so that a null afterwards proves the failing call cleared it.
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(this);
    RenderArgs() { pixels = dib.data(); }
};

class ExportRendering : public test::WithServiceDoubles {};

TEST_F(ExportRendering, CheckOrderBeforeAnyWork) {
    // One-node lists, static so that the lambdas can take their addresses without a capture. Kinds
    // 0 and 7 are both refused with 3013; noData has a good kind but a null pointer.
    static const ZyQORO_PrfBlock kind7{7, "x", 1, nullptr}, kind0{0, "x", 1, nullptr},
        noData{1, nullptr, 0, nullptr};
    // The four list cases replace the same pointer, and the case under test is applied last. For
    // "block kind 7" the list is noData, then kind0, then kind7, and 3013 is expected. The two
    // header cases must stay last, because the raw run removes them by count.
    std::vector<Breaker<RenderArgs>> breakers = {
        {"null class", [](RenderArgs& a) { a.deviceClass = nullptr; }, 2002},
        {"empty class", [](RenderArgs& a) { a.deviceClass = ""; }, 2003},
        {"null folder", [](RenderArgs& a) { a.dataFolder = nullptr; }, 2002},
        {"empty folder", [](RenderArgs& a) { a.dataFolder = ""; }, 2003},
        {"null pixels", [](RenderArgs& a) { a.pixels = nullptr; }, 2002},
        {"null size", [](RenderArgs& a) { a.size = nullptr; }, 2002},
        {"narrow input", [](RenderArgs& a) { a.sizeRecord.width = 15; }, 2011},
        {"low input", [](RenderArgs& a) { a.sizeRecord.height = 15; }, 2011},
        {"null out-size", [](RenderArgs& a) { a.outSize = nullptr; }, 2002},
        {"low output", [](RenderArgs& a) { a.outRecord.width = 15; }, 2012},
        {"no blocks", [](RenderArgs& a) { a.list = nullptr; }, 2002},
        {"block kind 7", [](RenderArgs& a) { a.list = &kind7; }, 3013},
        {"block kind 0", [](RenderArgs& a) { a.list = &kind0; }, 3013},
        {"block without data", [](RenderArgs& a) { a.list = &noData; }, 2002},
        {"null output profile", [](RenderArgs& a) { a.outputProfile = nullptr; }, 2002},
        {"empty output profile", [](RenderArgs& a) { a.outputProfile = ""; }, 2003},
        {"null image block", [](RenderArgs& a) { a.imagePrm = nullptr; }, 2002},
        {"autoFlag 2", [](RenderArgs& a) { a.imageRecord.autoFlag = 2; }, 3002},
        {"mode 3", [](RenderArgs& a) { a.imageRecord.mode = 3; }, 3006},
        {"null output block", [](RenderArgs& a) { a.outputPrm = nullptr; }, 2002},
        {"outputMode 3", [](RenderArgs& a) { a.outputRecord.outputMode = 3; }, 3010},
        {"header 15 wide",
         [](RenderArgs& a) { reinterpret_cast<QoroBitmapInfoHeader*>(a.dib.data())->width = 15; },
         2011},
        {"header of 32 bits",
         [](RenderArgs& a) {
             reinterpret_cast<QoroBitmapInfoHeader*>(a.dib.data())->bitCount = 32;
         },
         2009},
    };
    auto render = [&](RenderArgs& a) {
        const int rc = ZyQORO_B_Rendering(a.deviceClass, a.dataFolder, a.pixels, a.size, a.outSize,
                                          a.list, a.outputProfile, a.imagePrm, a.outputPrm, &a.out);
        EXPECT_TRUE(journal().calls.empty());
        return rc;
    };
    ExpectCheckOrder<RenderArgs>(breakers, render);
    // The raw form has no header, so the last two cases do not apply.
    breakers.resize(breakers.size() - 2);
    ExpectCheckOrder<RenderArgs>(breakers, [&](RenderArgs& a) {
        // a.pixels points at the DIB and only tells here whether to pass null or the raw rows.
        return ZyQORO_R_Rendering(a.deviceClass, a.dataFolder, a.pixels ? a.raw.data() : nullptr,
                                  a.size, a.outSize, a.list, a.outputProfile, a.imagePrm,
                                  a.outputPrm, &a.out);
    });
    RenderArgs a;
    // With all other arguments valid, a null place for the result is refused as well.
    EXPECT_EQ(ZyQORO_R_Rendering(a.deviceClass, a.dataFolder, a.raw.data(), a.size, a.outSize,
                                 a.list, a.outputProfile, a.imagePrm, a.outputPrm, nullptr),
              2002);
}

TEST_F(ExportRendering, TheRoadThroughTheProfileService) {
    RenderArgs a;
    // The size record and the raw rows have to change together. The DIB keeps its 40 x 30 picture,
    // which does no harm as this test uses the raw form.
    a.sizeRecord = {400, 300};
    a.outRecord = {200, 200};
    a.raw = test::SmoothPicture(400, 300);
    // Mostly different values, so that a swapped field shows in the journal: flag 1, rates 40 and
    // 60, nine adjustments, the extra 10 and mode 2.
    a.imageRecord = {1, 40, 60, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 2};
    // An impossible scale that the call has to replace.
    a.outputRecord.scale = -1;
    a.outputRecord.outputMode = 1;
    a.outputRecord.outputValue = 7;
    // Any non-zero flag is passed on as 1: the journal expects "SetOutputFlag1 1" for this 3.
    a.outputRecord.outputFlag1 = 3;
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(ZyQORO_R_Rendering("Dsc", "Param", a.raw.data(), a.size, a.outSize, a.list,
                                 a.outputProfile, a.imagePrm, a.outputPrm, &image),
              0);
    ImageHandle handle(image);
    // The whole journal is compared, so an added, missing or moved step fails. Three imports stand
    // for kinds 1 to 3; kind 5 leaves no trace, and kind 4 appears later as the structure profile.
    // The profiles are loaded before the set-up is built, the reader engine is added before the
    // chain is assembled and the writer after it, and the service is destroyed before the call
    // returns.
    const std::vector<std::string> expected = {
        "profile.NewService Dsc Param",
        "profile.ImportData 6",
        "profile.ImportData 6",
        "profile.ImportData 6",
        "profile.LoadFile Profiles/Output/print.prf",
        "setup.NewSetupFactory Dsc",
        "factory.CreateStruct Param",
        "factory.CreateCondition",
        "condition.SetAutoFlag 1",
        "condition.SetAutoRate1 40",
        "condition.SetAutoRate2 60",
        "condition.SetAdjustValues 1 2 3 4 5 6 7 8 9",
        "condition.SetAdjustExtra 10",
        "condition.SetModeValues 1 2 0 0",
        "condition.SetOutputParam 1 7 0 0 0 0 0",
        "condition.SetOutputFlag1 1",
        "condition.SetOutputFlag2 0",
        // 200 / 300 is the larger ratio: 0.6666... x 10000, truncated.
        "struct.GetProfile 6666 2835 11811 null 400x300 200x200",
        "service.SetProfile INPUT_PROFILE in",
        "service.SetProfile SETUP_PROFILE su",
        "service.SetProfile PRERFERENCE_PROFILE pr",
        "service.SetProfile STRUCT_PROFILE structure",
        "service.SetProfile OUTPUT_PROFILE file Profiles/Output/print.prf",
        "service.SetMode 1 100",
        "service.AddEngine CQoroEngineReader",
        "service.SetOutputSize 200x200 6666",
        "service.Assemble 400x300 0x120 1",
        "service.AddEngine CQoroEngineWriter",
        "service.Run",
        "service.destroyed",
    };
    EXPECT_EQ(journal().calls, expected);
    // The caller gets the full ratio; the truncated 6666 goes to the set-up and the service.
    EXPECT_DOUBLE_EQ(a.outputRecord.scale, 200.0 / 300.0);
    // The larger ratio makes the picture cover the output on both sides, 400 x 300 becoming about
    // 267 x 200, so the result has the full size asked for and not a smaller fitted one.
    EXPECT_EQ(SizeOf(image).width, 200u);
    EXPECT_EQ(SizeOf(image).height, 200u);
    EXPECT_EQ(Pixels(image).size(), 200u * 200 * 3);
}

TEST_F(ExportRendering, ABlockOfNegativeSizeHoldsNoBytes) {
    RenderArgs a;
    a.blocks.list[0].size = -1;
    ZyQORO_H_IMG* image = nullptr;
    EXPECT_EQ(ZyQORO_R_Rendering("Dsc", "Param", a.raw.data(), a.size, a.outSize, a.list,
                                 a.outputProfile, a.imagePrm, a.outputPrm, &image),
              708);
    EXPECT_EQ(image, nullptr);
    // Guards the index below: call 0 creates the service and call 1 is the first import.
    ASSERT_GE(journal().calls.size(), 2u);
    EXPECT_EQ(journal().calls[1], "profile.ImportData 0");
}

// The scale is the larger of the two side ratios, taken after any turn. 300 x 400 for 200 x 150 is
// turned to 400 x 300, so both ratios are 0.5 and 5000 is expected; unturned, 200/300 would give
// 6666. For 160 x 200 nothing is turned: 160/300 = 0.5333 is larger than 200/400.
TEST_F(ExportRendering, ScaleOfThePictureTurnedToTheOutputsOrientation) {
    const struct {
        uint32_t w, h, ow, oh;
        const char* outputSize;
    } cases[] = {
        {400, 300, 200, 200, "service.SetOutputSize 200x200 6666"},
        {300, 400, 200, 150, "service.SetOutputSize 200x150 5000"},  // turned: 400 x 300
        {300, 400, 160, 200, "service.SetOutputSize 160x200 5333"},  // both portrait
    };
    for (const auto& c : cases) {
        // Each case expects exactly one SetOutputSize line, so the lines of the case before must
        // go.
        journal().calls.clear();
        RenderArgs a;
        a.sizeRecord = {c.w, c.h};
        a.outRecord = {c.ow, c.oh};
        a.raw = test::SmoothPicture(c.w, c.h);
        ZyQORO_H_IMG* image = nullptr;
        ASSERT_EQ(ZyQORO_R_Rendering("Scnrref", "Param", a.raw.data(), a.size, a.outSize, a.list,
                                     a.outputProfile, a.imagePrm, a.outputPrm, &image),
                  0);
        ImageHandle handle(image);
        EXPECT_EQ(journal().Calls("service.SetOutputSize"), std::vector<std::string>{c.outputSize});
        // The output size is kept as asked, even where the picture was turned to match it.
        EXPECT_EQ(SizeOf(image).width, c.ow);
        EXPECT_EQ(SizeOf(image).height, c.oh);
    }
}

TEST_F(ExportRendering, TheDibFormAndFailuresOfTheService) {
    RenderArgs a;
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(ZyQORO_B_Rendering("Dsc", "Param", a.dib.data(), a.size, a.outSize, a.list,
                                 a.outputProfile, a.imagePrm, a.outputPrm, &image),
              0);
    ImageHandle handle(image);
    EXPECT_EQ(image->info->m_type, kQoroTypeDibRows);
    // Rows of 20 pixels take 60 bytes and need no padding; 40 more bytes are the header.
    EXPECT_EQ(Pixels(image).size(), 20u * 60 + 40);

    // The class is the service's to refuse; the scale was written before (no rollback).
    a.outputRecord.scale = 0;
    ZyQORO_H_IMG* refused = nullptr;
    EXPECT_EQ(ZyQORO_B_Rendering("Srgbx", "Param", a.dib.data(), a.size, a.outSize, a.list,
                                 a.outputProfile, a.imagePrm, a.outputPrm, &refused),
              1101);
    EXPECT_EQ(refused, nullptr);
    // For 40 x 30 into 20 x 20 the ratios are 0.5 and 0.6666..., and the larger one is kept.
    EXPECT_DOUBLE_EQ(a.outputRecord.scale, 20.0 / 30.0);

    // An output profile that cannot be opened, a block the profile refuses.
    EXPECT_EQ(ZyQORO_R_Rendering("Dsc", "Param", a.raw.data(), a.size, a.outSize, a.list,
                                 "missing.prf", a.imagePrm, a.outputPrm, &refused),
              1);
    const ZyQORO_PrfBlock foreign{1, "NOTFAKE", 7, nullptr};
    EXPECT_EQ(ZyQORO_R_Rendering("Dsc", "Param", a.raw.data(), a.size, a.outSize, &foreign,
                                 a.outputProfile, a.imagePrm, a.outputPrm, &refused),
              708);
    EXPECT_EQ(refused, nullptr);
}

// The Ex form takes a profile handle in place of a block list, exports the handle's contents into
// blocks and renders with those. The journal shows both halves: exports from the handle, then
// imports for the rendering.
TEST_F(ExportRendering, RenderingExPassesTheHandlesKindsOneToFour) {
    ZyQORO_H_PRF* profiles = nullptr;
    ASSERT_EQ(ZyQORO_H_PRF_CreateHandle(&profiles), 0);
    RenderArgs a;
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(ZyQORO_R_RenderingEx("Dsc", "Param", a.raw.data(), a.size, a.outSize, profiles,
                                   a.outputProfile, a.imagePrm, a.outputPrm, &image),
              0);
    ImageHandle handle(image);
    // Three profiles exported and imported again; kinds 5 and 6 are not asked for.
    EXPECT_EQ(journal().Calls("profile.GetDataSize").size(), 6u);
    EXPECT_EQ(journal().Calls("profile.ImportData").size(), 3u);

    // Kinds that fail to export are left out of the list.
    journal().calls.clear();
    // From here on each profile export fails with 716. The rendering must still return 0 and
    // simply import nothing.
    journal().hook = [](const std::string& call) {
        if (call == "profile.ExportData") QORO_THROW(716);
    };
    ZyQORO_H_IMG* second = nullptr;
    ASSERT_EQ(ZyQORO_R_RenderingEx("Dsc", "Param", a.raw.data(), a.size, a.outSize, profiles,
                                   a.outputProfile, a.imagePrm, a.outputPrm, &second),
              0);
    ImageHandle secondHandle(second);
    EXPECT_TRUE(journal().Calls("profile.ImportData").empty());
    // Removed again so that the calls below run without the forced failure.
    journal().hook = nullptr;

    // Any non-null address will do: the refused call has to replace it with null.
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(&a);
    EXPECT_EQ(ZyQORO_B_RenderingEx("Dsc", "Param", a.dib.data(), a.size, a.outSize, nullptr,
                                   a.outputProfile, a.imagePrm, a.outputPrm, &out),
              2002);
    EXPECT_EQ(out, nullptr);
    // Handles of every other kind must be refused by their magic number. All the remaining
    // arguments are null, which would give 2002, so 3001 shows that the handle is checked first.
    for (uint32_t magic : test::kAllMagics) {
        if (magic == kZyQoroMagicPrf) continue;
        test::ForeignHandle foreign(magic);
        EXPECT_EQ(ZyQORO_B_RenderingEx(nullptr, nullptr, nullptr, nullptr, nullptr,
                                       foreign.As<ZyQORO_H_PRF>(), nullptr, nullptr, nullptr, &out),
                  3001);
    }
    // The handle is checked before the class: a valid handle leaves a null class to Rendering.
    EXPECT_EQ(ZyQORO_B_RenderingEx(nullptr, "Param", a.dib.data(), a.size, a.outSize, profiles,
                                   a.outputProfile, a.imagePrm, a.outputPrm, &out),
              2002);
    // Deleted last, because the calls above read their profiles from it.
    ZyQORO_H_PRF_DeleteHandle(&profiles);
}

// Profile files whose one parameter inverts every sample.
class InvertingProfiles : public test::FakeProfileServices {
  public:
    // The base runs first: it records the call in the journal and refuses a path such as
    // missing.prf, in which case no parameter is added.
    void LoadFile(CQoroProfile& profile, const char* path) override {
        FakeProfileServices::LoadFile(profile, path);
        // One entry for each 8-bit sample value: 0 maps to 255, 33 to 222 and 255 to 0.
        std::vector<uint16_t> curve(256);
        for (int i = 0; i < 256; ++i) curve[size_t(i)] = uint16_t(255 - i);
        profile.Add(test::MakeTable1DParam("invert", kQoroTypeRgb8, kQoroTypeRgb8, curve));
    }
};

class ExportCSConversion : public test::WithServiceDoubles {
  protected:
    // The inverting services are installed after the base's set-up, so that nothing set there
    // replaces them.
    void SetUp() override {
        WithServiceDoubles::SetUp();
        SetQoroProfileServices(&m_inverting);
    }
    // A member and not a local of SetUp, because the library is given its address and uses it
    // during the test body.
    InvertingProfiles m_inverting;
};

// A width of 33 gives rows of 99 bytes, so the DIB form has one padding byte a row to deal with.
// Every sample goes through the same curve, which makes the expected picture a plain byte-by-byte
// inversion.
TEST_F(ExportCSConversion, ThroughAProfileOfOneParameter) {
    const Bytes raw = test::SmoothPicture(33, 20);
    Bytes inverted = raw;
    for (uint8_t& b : inverted) b = uint8_t(255 - b);
    ZyQORO_Size size{33, 20};
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(ZyQORO_R_CSConversion(raw.data(), &size, "invert.prf", &image), 0);
    ImageHandle handle(image);
    EXPECT_EQ(Pixels(image), inverted);

    const Bytes dib = Dib(raw, 33, 20);
    ZyQORO_H_IMG* dibImage = nullptr;
    ASSERT_EQ(ZyQORO_B_CSConversion(dib.data(), &size, "invert.prf", &dibImage), 0);
    ImageHandle dibHandle(dibImage);
    // Only samples are inverted: header and padding must match those of a DIB built directly from
    // the inverted rows.
    EXPECT_EQ(Pixels(dibImage), Dib(inverted, 33, 20));
    // Each conversion loads the profile anew; nothing is kept from the first call.
    EXPECT_EQ(
        journal().Calls("profile.LoadFile"),
        (std::vector<std::string>{"profile.LoadFile invert.prf", "profile.LoadFile invert.prf"}));

    ZyQORO_H_IMG* out = nullptr;
    EXPECT_EQ(ZyQORO_R_CSConversion(raw.data(), &size, "missing.prf", &out), 1);
    ZyQORO_Size narrow{15, 20};
    Bytes badHeader = dib;
    reinterpret_cast<QoroBitmapInfoHeader*>(badHeader.data())->planes = 4;
    // The order is written out by hand: each row leaves later arguments wrong as well. The null
    // and empty path rows use the DIB with 4 planes and still expect 2002 and 2003, so the path is
    // checked before the header; the last row has a good path and reaches the 2009.
    const struct {
        const char* name;
        const void* pixels;
        const ZyQORO_Size* size;
        const char* path;
        int code;
    } cases[] = {
        {"null pixels", nullptr, nullptr, nullptr, 2002},
        {"null size", dib.data(), nullptr, nullptr, 2002},
        {"narrow", dib.data(), &narrow, nullptr, 2011},
        {"null path", badHeader.data(), &size, nullptr, 2002},
        {"empty path", badHeader.data(), &size, "", 2003},
        {"4 planes", badHeader.data(), &size, "invert.prf", 2009},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZyQORO_B_CSConversion(c.pixels, c.size, c.path, &out), c.code) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

}  // namespace
}  // namespace qoro
