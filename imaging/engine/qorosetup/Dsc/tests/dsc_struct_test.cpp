/*
 * Runs the camera set-up builder on files in a temporary folder and checks the parameters it puts
 * into a profile: their names, order, NOP state and contents. Data goes from the folder's tables
 * and filter rows, a set-up profile with marked fields, and the structure and condition objects,
 * through GetProfile into a result profile that the tests read back. The folder has to be filled
 * before a builder is constructed, because the constructor raises on a short or missing file. The
 * last test sends the scan and sRGB builders through the same call.
 */
#include "Dsc/dsc_struct.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Controller/setup_condition.h"
#include "Controller/tests/setup_test_util.h"
#include "Dsc/dsc_setup.h"
#include "Dsc/tests/dsc_test_kit.h"
#include "Scnrref/reflect_struct.h"
#include "Srgb/srgb_struct.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

// A set-up profile whose "HYBRID_LUMIVEX" carries marked fields and no "HYBRID_LUMIVEX2".
void AddSetupTone(CQoroProfile& setup) {
    // Starts from zero bytes, so a field without a mark has a known value. The marks differ from
    // field to field to expose a mix-up, and 0.25 is exact in binary, so it can be compared for
    // equality later.
    auto data = std::make_unique<HybridLumivexData>();
    std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
    data->type = 4;
    data->weight[2].Set(0.25);
    data->TBL[7] = 70;
    data->TBL_Skin2[9] = 90;
    data->AE = -5;
    data->Delay = 1;  // not taken: the filter row decides
    setup.Add(std::unique_ptr<CQoroProfileParam>(
        CreateHybridLumivexParam("HYBRID_LUMIVEX", 0x124, 0x124, data.get())));
}

// The array reference takes four characters plus the terminator. The tag's content is just zeros,
// so tests using it depend on the tag being there and on its size.
void SetTag(CQoroProfile& profile, const char (&id)[5], std::size_t size) {
    const std::vector<uint8_t> bytes(size, 0);
    profile.SetTag(QoroTagId(id), bytes.data(), uint32_t(bytes.size()));
}

class DscStructTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteDscClassFolder(folder);
        AddSetupTone(setup);
    }

    // Keeps the source at 3000 x 1800, so the magnification alone moves the filter row between
    // calls, while the print size decides on the unsharp mask.
    int Run(CDscStruct& builder, int32_t magnification, int32_t printWidth, int32_t printHeight,
            CQoroProfile* input = nullptr, CQoroProfile* output = nullptr) {
        return builder.GetProfile(magnification, 2835, 11811, &structure, &condition, nullptr, 3000,
                                  1800, printWidth, printHeight, input, output, &setup, &result);
    }

    // Copies the bytes of the double to its offset in an otherwise zero block. memcpy avoids
    // writing through a double pointer that may not be aligned.
    void GreenShift(double value) {
        std::vector<uint8_t> block(CSetupStruct::kBlockSize, 0);
        std::memcpy(&block[dsc_block::kGreenDensityShift], &value, sizeof value);
        structure.SetData(block.data());
    }

    // Keeps the profile's order, so comparing with a list checks the sequence as well as the
    // presence of the parameters.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < result.GetCount(); ++i) names.push_back(result.GetAt(i)->GetName());
        return names;
    }

    // No builder is kept here, since its constructor reads the folder and a test may need to
    // change the files first. Settings made on the condition or structure stay in force for later
    // runs within the same test.
    ScopedFolder folder;
    CQoroProfile setup;
    CQoroProfile result;
    CSetupStruct structure;
    CSetupConditionImp condition;
};

TEST_F(DscStructTest, TheFilterRowFollowsTheLargerRatioOfTheScaledImage) {
    CDscStruct builder(folder.Path().c_str(), "Dsc");
    // Swapping width and height keeps the row, as 3000 x 1800 and 1800 x 3000 show. Rows 0 and 1
    // meet between 1904 and 1905; at magnification 9999 a width of 1905 scales to about 1904.8 and
    // drops back to row 0. At 20000, a width of 1524 would double to 3048, yet row 0 is expected,
    // although 3000 at 10000 takes row 2.
    struct Case {
        uint32_t magnification;
        uint32_t width;
        uint32_t height;
        int row;
    } cases[] = {
        {10000, 3000, 1800, 2}, {5000, 3000, 1800, 0}, {10000, 1800, 3000, 2},
        {20000, 1524, 1000, 0}, {10000, 1905, 100, 1}, {10000, 1904, 100, 0},
        {10000, 4832, 10, 4},   {10000, 4831, 10, 3},  {9999, 1905, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(builder.SelectToneFilterRow(c.magnification, c.width, c.height), c.row)
            << c.magnification << " " << c.width << " x " << c.height;
}

TEST_F(DscStructTest, ToneParametersTakeTheSetUpTablesTheRowsConstantsAndTheTable) {
    CDscStruct builder(folder.Path().c_str(), "Dsc");
    ASSERT_EQ(Run(builder, 10000, 1800, 1200), 0);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"HYBRID_LUMIVEX", "HYBRID_LUMIVEX2", "USM_DOUBLE"}));
    EXPECT_EQ(result.GetUnitCount(), 2);
    const auto* tone =
        static_cast<const HybridLumivexData*>(result.Find("HYBRID_LUMIVEX")->GetData());
    EXPECT_EQ(tone->type, 4);
    EXPECT_EQ(tone->weight[2].Get(), 0.25);
    EXPECT_EQ(tone->TBL[7], 70);
    EXPECT_EQ(tone->TBL_Skin2[9], 90);
    EXPECT_EQ(tone->AE, -5);
    EXPECT_EQ(tone->Delay, 62);  // row 2
    // Row 2 holds the bytes 62, 104 and 122. The fractions are 104 / 128 = 0.8125 and 122 / 128 =
    // 0.953125, and 5.333 matches 1 / (1 - 0.8125).
    EXPECT_EQ(tone->AlphaSmall.Get(), 0.8125);
    EXPECT_NEAR(tone->HinitSmall.Get(), 5.333, 0.0005);
    EXPECT_EQ(tone->AlphaLarge.Get(), 0.953125);
    // The kit stores i / 2 truncated, so the last entry is 4095 / 2 = 2047.
    EXPECT_EQ(tone->Lutw[4095], 2047);
    EXPECT_FALSE(result.IsNop("HYBRID_LUMIVEX"));
    // Absent from the set-up profile: NOP, zero tables, the row's constants and the table.
    EXPECT_TRUE(result.IsNop("HYBRID_LUMIVEX2"));
    const auto* tone2 =
        static_cast<const HybridLumivexData*>(result.Find("HYBRID_LUMIVEX2")->GetData());
    EXPECT_EQ(tone2->TBL[7], 0);
    EXPECT_EQ(tone2->Delay, 62);
    EXPECT_EQ(tone2->Lutw[100], 50);
    // A second run on a new profile reuses and clears the blocks.
    setup.SetNop("HYBRID_LUMIVEX", true);
    CQoroProfile again;
    builder.GetProfile(5000, 2835, 11811, &structure, &condition, nullptr, 3000, 1800, 1800, 1200,
                       nullptr, nullptr, &setup, &again);
    EXPECT_TRUE(again.IsNop("HYBRID_LUMIVEX"));
    EXPECT_EQ(builder.HybridTone()->Delay, 60);
}

TEST_F(DscStructTest, TheUnsharpMaskFollowsTheModeAndThePrintSize) {
    // Mode 0 gives the double mask while the print fits within 2138 x 1536 in either orientation,
    // both limits included; one more on either side drops it. Mode 1 gives the plain mask at both
    // sizes tried, and mode 2 gives none.
    struct Case {
        int16_t mode;
        int32_t width;
        int32_t height;
        const char* mask;  // null: none
    } cases[] = {
        {0, 2138, 1536, "USM_DOUBLE"}, {0, 1536, 2138, "USM_DOUBLE"},
        {0, 2139, 1536, nullptr},      {0, 2138, 1537, nullptr},
        {0, 1537, 2138, nullptr},      {0, 1536, 2139, nullptr},
        {1, 4000, 3000, "USM"},        {1, 10, 10, "USM"},
        {2, 100, 100, nullptr},
    };
    for (const auto& c : cases) {
        CDscStruct builder(folder.Path().c_str(), "Dsc");
        CQoroProfile out;
        condition.SetOutputParam(c.mode, 0, 0, 0, 0, 0, 0);
        builder.GetProfile(12000, 2835, 11811, &structure, &condition, nullptr, 3000, 1800, c.width,
                           c.height, nullptr, nullptr, &setup, &out);
        // The two tone parameters come first in every case, so a mask is the third entry, at index
        // 2.
        const int expected = c.mask ? 3 : 2;
        ASSERT_EQ(out.GetCount(), expected) << c.mode << " " << c.width << " x " << c.height;
        if (!c.mask) continue;
        EXPECT_STREQ(out.GetAt(2)->GetName(), c.mask);
        EXPECT_EQ(out.GetAt(2)->GetInType(), 0x120u);
    }
    CDscStruct builder(folder.Path().c_str(), "Dsc");
    CQoroProfile out;
    condition.SetOutputParam(0, 0, 0, 0, 0, 0, 0);
    builder.GetProfile(12000, 2835, 11811, &structure, &condition, nullptr, 3000, 1800, 1800, 1200,
                       nullptr, nullptr, &setup, &out);
    const auto* usm = static_cast<const YUsmDoubleData*>(out.Find("USM_DOUBLE")->GetData());
    EXPECT_EQ(usm->maskSizeL, 11);
    EXPECT_EQ(usm->maskL[5], 28);
    EXPECT_EQ(usm->maskSizeML, 3);
    EXPECT_EQ(usm->hPower, 3.25f);  // above magnification 10,000
    EXPECT_EQ(usm->mDen[512], 128);
}

TEST_F(DscStructTest, WithSharpnessDataNoiseReductionAndSkinSmoothingFollowTheOutput) {
    CQoroProfile input;  // the service wants both device profiles
    CQoroProfile output;
    SetTag(output, "SHRP", 8);
    condition.SetOutputFlag1(1);
    condition.SetOutputFlag2(1);
    // The expected value is the shift negated, cut to a whole number and held between 0 and the
    // 32-bit maximum: -25.6 becomes 25, not 26, and 10.0 becomes 0. NaN and -1e300 need handling
    // before the conversion, because casting a double that does not fit to an integer is
    // undefined.
    struct Case {
        double shift;
        int32_t ae;
    } cases[] = {{-25.6, 25}, {10.0, 0}, {0.0, 0}, {std::nan(""), 0}, {-1e300, 2147483647}};
    for (const auto& c : cases) {
        CDscStruct builder(folder.Path().c_str(), "Dsc");
        GreenShift(c.shift);
        CQoroProfile out;
        ASSERT_EQ(builder.GetProfile(10000, 2835, 11811, &structure, &condition, nullptr, 3000,
                                     1800, 1800, 1200, &input, &output, &setup, &out),
                  0);
        // Two tone parameters plus these two make four, so no unsharp mask is added, although the
        // first tone test gets one at the same print size.
        ASSERT_EQ(out.GetCount(), 4) << c.shift;
        EXPECT_STREQ(out.GetAt(2)->GetName(), "NOISE_REDUCTION");
        EXPECT_STREQ(out.GetAt(3)->GetName(), "DERMALIS");
        const auto* noise = static_cast<const NoiseReductionData*>(out.GetAt(2)->GetData());
        EXPECT_EQ(noise->Ae, c.ae) << c.shift;
        EXPECT_EQ(noise->Scale, 10000);
        EXPECT_EQ(static_cast<const DermalisData*>(out.GetAt(3)->GetData())->flag, 0);
    }
    // Without sharpness data the switches are not looked at.
    CDscStruct builder(folder.Path().c_str(), "Dsc");
    // Mode 2 removes the mask and both output flags are still on, so a list of just the tone
    // parameters shows that the flags had no effect.
    condition.SetOutputParam(2, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(Run(builder, 10000, 1800, 1200), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"HYBRID_LUMIVEX", "HYBRID_LUMIVEX2"}));
    // A call with a null structure raises its code as an exception instead of returning it.
    EXPECT_EQ(CodeRaisedBy([&] {
                  builder.GetProfile(10000, 0, 0, nullptr, &condition, nullptr, 1, 1, 1, 1, nullptr,
                                     nullptr, &setup, &result);
              }),
              605);
}

TEST_F(DscStructTest, ConstructionNeedsBothFilesWhole) {
    // Five rows of three bytes make 15, so 14 is one short. The error carries the path of the file
    // that failed.
    WriteFileBytes(folder.File("FilterPrm.dat"), std::string(14, '\0'));
    auto raised = RaisedBy([&] { CDscStruct(folder.Path().c_str(), "Dsc"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 11);
    EXPECT_EQ(raised->message, folder.File("FilterPrm.dat"));
    // Puts the full rows back first, so that the missing weight table is the one fault left for
    // the second construction.
    WriteFileBytes(folder.File("FilterPrm.dat"), FilterRows());
    std::filesystem::remove(folder.File("lutw12.dat"));
    EXPECT_EQ(CodeRaisedBy([&] { CDscStruct(folder.Path().c_str(), "Dsc"); }), 1);
}

TEST_F(DscStructTest, ScanAndSrgbBuildersAskTheServiceOnlyForTheirTags) {
    CQoroProfile quadInput;
    const int32_t values[4] = {1, 2, 3, 4};
    quadInput.SetTag(QoroTagId("V2bP"), values, sizeof values);
    condition.SetOutputParam(1, 0, 0, 0, 0, 0, 0);
    CQoroProfile output;
    // Taking the base class lets the three builder types share one call. The output profile is
    // passed but has no tags, while the input carries one.
    auto run = [&](CStructController& builder, CQoroProfile* input, CQoroProfile* out) {
        return builder.GetProfile(10000, 2835, 11811, &structure, &condition, nullptr, 300, 200,
                                  300, 200, input, &output, &setup, out);
    };
    CReflectStruct scan;
    CSrgbStruct srgb;
    CQA7LMStruct qa7lm;
    CQoroProfile scanOut, srgbOut, qaOut;
    EXPECT_EQ(run(scan, &quadInput, &scanOut), 0);
    EXPECT_EQ(scanOut.GetCount(), 0);
    EXPECT_EQ(run(srgb, &quadInput, &srgbOut), 0);
    EXPECT_GT(srgbOut.GetCount(), 0);
    EXPECT_EQ(run(qa7lm, &quadInput, &qaOut), 0);
    EXPECT_EQ(qaOut.GetCount(), 0);

    // Slot 4: the camera mask, NOP when the automatic set-up is off; slot 5 refuses.
    condition.SetAutoFlag(0);
    CQoroProfile usm;
    // Switching the automatic set-up off is not an error: the call still returns 0 and adds the
    // mask, marked NOP.
    EXPECT_EQ(scan.BuildReflectUsmProfile(10000, 2835, 11811, &structure, &condition, nullptr, 300,
                                          200, 300, 200, &setup, &usm),
              0);
    ASSERT_EQ(usm.GetCount(), 1);
    EXPECT_STREQ(usm.GetAt(0)->GetName(), "USM");
    EXPECT_TRUE(usm.GetAt(0)->IsNop());
    EXPECT_EQ(CodeRaisedBy([&] { scan.UnnamedSlot(); }), 650);
}

}  // namespace
}  // namespace qoro::test
