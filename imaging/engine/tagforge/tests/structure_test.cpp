// The Tagforge build's structure builders and its sharpness routine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Controller/setup_sharpness.h"
#include "Dsc/dsc_struct.h"
#include "Scnrref/reflect_struct.h"
#include "devicedb_test_files.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qorosetup/qoro_setup_struct.h"
#include "sharpness_tables.h"
#include "tagforge_test_kit.h"

namespace {

using namespace qoro;
using devicedb_test::CodeOf;
using qoro::test::EntryOf;
using qoro::test::SharpnessTableBytes;
using tagforge_test::NamesOf;
using tagforge_test::ParamFolder;

// The profile carries a single "SHRP" tag and no parameters, so whichever mask a test finds was
// added by the code under test, not copied from here.
std::unique_ptr<CQoroProfile> WithSharpness(const std::vector<qoro::test::SharpnessEntry>& e) {
    auto profile = std::make_unique<CQoroProfile>();
    const std::vector<uint8_t> bytes = SharpnessTableBytes(e);
    profile->SetTag(QoroTagId("SHRP"), bytes.data(), uint32_t(bytes.size()));
    return profile;
}

// What the routine added: the name and the one-mask or H power, or "" and 0.
struct Added {
    // Powers stay 0 for a name other than the two masks, and an empty name means that nothing was
    // added.
    std::string name;
    float power = 0;
    bool nop = false;
};

// Runs AddSharpnessProfile on an empty structure with the table in the output position and no
// input profile, then reports the first parameter. An exception passes through to the caller,
// which the broken-tag test relies on.
Added Routine(int32_t magnification, const CQoroProfile& output, int16_t mode, int16_t level,
              uint8_t autoFlag = 1) {
    CQoroProfile structure;
    AddSharpnessProfile(magnification, nullptr, &output, mode, level, &structure, autoFlag);
    // GetAt(0) needs at least one parameter, so the "nothing added" result is returned before it.
    if (structure.GetCount() == 0) return {};
    const CQoroProfileParam* p = structure.GetAt(0);
    Added a{p->GetName(), 0, p->IsNop()};
    // The data pointer is untyped and the two masks have different structs, so the name decides
    // the cast before hPower is read.
    if (a.name == "USM") a.power = static_cast<const YUsmData*>(p->GetData())->hPower;
    if (a.name == "USM_DOUBLE") a.power = static_cast<const YUsmDoubleData*>(p->GetData())->hPower;
    return a;
}

TEST(TagforgeSharpnessRoutine, LevelScalesTheOneMaskPower) {
    // H power 9 in the table is never used: the two-mask mask takes the one-mask power.
    auto output = WithSharpness({EntryOf(1.0, 2.0f, 9.0f), EntryOf(2.0, 4.0f, 9.0f)});
    // Magnification counts in ten-thousandths: 10000 is the bound 1.0, which still belongs to the
    // first entry, and 10001 falls to the second. The level scales by 1 + level / 10: level 5
    // gives 2.0 x 1.5 = 3.0, while level -6 gives 2.0 x 0.4 = 0.8, under the 1.0 a mask needs.
    // Mode 1 asks for one mask, mode 0 for two.
    const struct {
        const char* name;
        int32_t magnification;
        int16_t mode, level;
        Added expected;
    } cases[] = {
        {"level 5 multiplies by 1.5", 10000, 1, 5, {"USM", 3.0f}},
        {"level 0 at the bound", 10000, 1, 0, {"USM", 2.0f}},
        {"the second entry above the first bound", 10001, 1, 0, {"USM", 4.0f}},
        {"level -10 makes every power 0", 10000, 1, -10, {}},
        {"below 1.0 nothing", 10000, 1, -6, {}},
        {"past the last bound nothing", 20001, 1, 0, {}},
        {"two masks from the one-mask power", 10000, 0, 5, {"USM_DOUBLE", 3.0f}},
        {"another mode nothing", 10000, 2, 0, {}},
    };
    for (const auto& c : cases) {
        const Added a = Routine(c.magnification, *output, c.mode, c.level);
        EXPECT_EQ(a.name, c.expected.name) << c.name;
        // Exact comparison works here because 2, 3 and 4 have exact float forms and so do the
        // factors that lead to them.
        EXPECT_EQ(a.power, c.expected.power) << c.name;
    }
    // Auto flag 0 does not suppress the mask: it is still added, but as a NOP.
    EXPECT_TRUE(Routine(10000, *output, 1, 0, 0).nop);
}

TEST(TagforgeSharpnessRoutine, ReadsOnlyTheOutputTagAndChecksItsSize) {
    auto table = WithSharpness({EntryOf(1.0, 2.0f)});
    CQoroProfile structure;
    // The table is offered first as the input profile, then as the output profile, both into one
    // structure. The single "USM" expected afterwards belongs to the second call.
    AddSharpnessProfile(10000, table.get(), nullptr, 1, 0, &structure, 1);
    AddSharpnessProfile(10000, nullptr, table.get(), 1, 0, &structure, 1);
    EXPECT_EQ(NamesOf(structure), std::vector<std::string>{"USM"});
    CQoroProfile broken;
    // Twelve bytes, the first 1 and the rest zero, do not make a table of a valid size; the
    // routine must answer with code 651 instead of reading entries from them.
    const uint8_t bytes[12] = {1};
    broken.SetTag(QoroTagId("SHRP"), bytes, sizeof bytes);
    EXPECT_EQ(CodeOf([&] { Routine(10000, broken, 1, 0); }), 651);
}

// The camera builder of the kit on a set-up profile with the four tone parameters.
struct CameraBuild {
    // Members are initialised in declaration order, so the factory has to stand before the builder
    // and the condition made from it. They are also destroyed before it.
    CSetupFactory factory{"Dsc"};
    // The first call of ParamFolder writes the kit's files; later builds in the same program reuse
    // that folder.
    std::unique_ptr<CStructController> builder = factory.CreateStruct(ParamFolder().c_str());
    std::unique_ptr<CSetupCondition> condition = factory.CreateCondition();
    CSetupStruct structure;
    CQoroProfile setup, structureProfile;

    CameraBuild() {
        LumivexData record{};
        // Fields not set here are zero, so a nonzero filter value found later in the structure
        // must have come from the parameter folder.
        record.type = 1;
        // The repeating pattern 0 to 6 makes the table recognisable after the build: entry 9 holds
        // 9 % 7 = 2, which the tone test looks for.
        for (int i = 0; i < 1024; ++i) record.TBL[i] = int16_t(i % 7);
        for (const char* name : {"LUMIVEX", "LUMIVEX2"})
            setup.Add(std::unique_ptr<CQoroProfileParam>(
                CreateLumivexParam(name, 0x122, 0x122, &record)));
        setup.Add(std::unique_ptr<CQoroProfileParam>(
            CreateLumivexLightParam("LUMIVEX_LIGHT", 0x122, 0x122, &record)));
        setup.Add(std::unique_ptr<CQoroProfileParam>(
            CreateLumivexLightParam("LUMIVEX_LIGHT2", 0x122, 0x122, &record)));
        // Set after the adds, since the parameter is looked up by name. It gives the tests one NOP
        // among the four whose state has to survive the build.
        setup.SetNop("LUMIVEX2", true);
    }
    // Only the two profiles and the print size vary between tests. Results go into
    // structureProfile, so a test that compares several cases makes a new CameraBuild for each.
    void Build(CQoroProfile* input, CQoroProfile* output, int32_t printWidth, int32_t printHeight) {
        builder->GetProfile(10000, 2835, 11811, &structure, condition.get(), nullptr, 3000, 2000,
                            printWidth, printHeight, input, output, &setup, &structureProfile);
    }
};

TEST(TagforgeCameraStructure, WritesTheFourToneParametersAsOneUnit) {
    CameraBuild b;
    auto input = WithSharpness({EntryOf(4.0, 2.0f)});
    b.Build(input.get(), nullptr, 0, 0);
    // Input "SHRP" only: the routine reads the output profile, so no unsharp mask.
    EXPECT_EQ(NamesOf(b.structureProfile),
              (std::vector<std::string>{"LUMIVEX", "LUMIVEX2", "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2"}));
    EXPECT_EQ(b.structureProfile.GetUnitCount(), 1);
    EXPECT_TRUE(b.structureProfile.IsNop("LUMIVEX2"));
    // A NOP parameter reports the NOP type in place of the type of its data, unlike
    // "LUMIVEX_LIGHT" below.
    EXPECT_EQ(b.structureProfile.Find("LUMIVEX2")->GetDataType(), uint32_t(kQoroParamNop));
    const CQoroProfileParam* tone = b.structureProfile.Find("LUMIVEX");
    EXPECT_FALSE(tone->IsNop());
    EXPECT_EQ(tone->GetInType(), 0x122u);
    const auto* record = static_cast<const LumivexData*>(tone->GetData());
    // The curve comes from the set-up profile, whereas the filter values and weights checked next
    // come from the folder: one record is merged from both sources.
    EXPECT_EQ(record->TBL[9], 2);
    EXPECT_EQ(record->Delay, 63);  // the kit's filter rows
    // The filter row's 104 is held as a fraction of 128, that is 0.8125, which a double represents
    // exactly.
    EXPECT_EQ(record->AlphaSmall.Get(), 104 / 128.0);
    EXPECT_EQ(record->Lutw[500], 0);  // the kit's lutw.dat
    EXPECT_EQ(b.structureProfile.Find("LUMIVEX_LIGHT")->GetDataType(),
              uint32_t(kQoroParamLumivexLight));
}

// With a table, the routine gives two masks at 3,000 x 2,000; without one, the builder's own rule
// gives two at 2,138 x 1,536 but none at the larger size. The table's power of 1.0 at level 0 just
// reaches the minimum for a mask.
TEST(TagforgeCameraStructure, TwoMasksForALargePrintComeOnlyFromTheRoutine) {
    const struct {
        const char* name;
        bool outputTable;
        int32_t width, height;
        std::vector<std::string> mask;
    } cases[] = {
        {"routine, 3,000 x 2,000", true, 3000, 2000, {"USM_DOUBLE"}},
        {"own rule, 3,000 x 2,000", false, 3000, 2000, {}},
        {"own rule, 2,138 x 1,536", false, 2138, 1536, {"USM_DOUBLE"}},
    };
    for (const auto& c : cases) {
        CameraBuild b;
        // The first argument is the sharpness mode, here 0 for two masks; the second is the level.
        b.condition->SetOutputParam(0, 0, 0, 0, 0, 0, 0);
        auto output = WithSharpness({EntryOf(4.0, 1.0f)});
        b.Build(nullptr, c.outputTable ? output.get() : nullptr, c.width, c.height);
        std::vector<std::string> names = NamesOf(b.structureProfile);
        // The four tone parameters come first, so dropping them leaves only the mask names. This
        // needs at least four names in the list.
        names.erase(names.begin(), names.begin() + 4);
        EXPECT_EQ(names, c.mask) << c.name;
    }
}

// With no profiles the builder's own rule supplies the mask, and the condition's auto flag must
// reach it just as it reaches the routine. No noise reduction parameter may appear beside it.
TEST(TagforgeCameraStructure, AutoFlagZeroAddsTheMaskNop) {
    CameraBuild b;
    b.condition->SetOutputParam(1, 0, 0, 0, 0, 0, 0);
    b.condition->SetAutoFlag(0);
    b.Build(nullptr, nullptr, 1800, 1200);
    EXPECT_TRUE(b.structureProfile.IsNop("USM"));
    EXPECT_EQ(b.structureProfile.Find("NOISE_REDUCTION"), nullptr);
}

TEST(TagforgeReflectStructure, WithoutSharpnessTablesTheConditionChoosesTheMask) {
    CSetupFactory factory("Scnrref");
    auto builder = factory.CreateStruct(ParamFolder().c_str());
    auto condition = factory.CreateCondition();
    condition->SetOutputParam(1, 0, 0, 0, 0, 0, 0);
    CSetupStruct structure;
    // The set-up profile is empty, so no tone parameters are passed on and the mask is the whole
    // expected list.
    CQoroProfile setup, profile;
    builder->GetProfile(10000, 2835, 11811, &structure, condition.get(), nullptr, 600, 400, 600,
                        400, nullptr, nullptr, &setup, &profile);
    EXPECT_EQ(NamesOf(profile), std::vector<std::string>{"USM"});
    EXPECT_TRUE(profile.IsNop("USM"));  // the class's condition has auto flag 0
    // The cast is unchecked and holds because the "Scnrref" factory makes a CReflectStruct. The
    // slot must fail with code 650.
    EXPECT_EQ(CodeOf([&] { static_cast<CReflectStruct&>(*builder).UnnamedSlot(); }), 650);
}

TEST(TagforgeSrgbStructure, OnlyASharpnessTableGivesAMask) {
    CSetupFactory factory("Srgb");
    auto builder = factory.CreateStruct(ParamFolder().c_str());
    auto condition = factory.CreateCondition();
    // Mode 1 and level 5 ask for a mask in both builds below, so the missing one in the first is
    // due to the absent table alone.
    condition->SetOutputParam(1, 5, 0, 0, 0, 0, 0);
    CSetupStruct structure;
    CQoroProfile setup, plain, sharpened;
    auto output = WithSharpness({EntryOf(4.0, 2.0f)});
    builder->GetProfile(10000, 2835, 11811, &structure, condition.get(), nullptr, 600, 400, 0, 0,
                        nullptr, nullptr, &setup, &plain);
    // Same arguments apart from the output profile, written to a second structure so that the two
    // results stay apart.
    builder->GetProfile(10000, 2835, 11811, &structure, condition.get(), nullptr, 600, 400, 0, 0,
                        nullptr, output.get(), &setup, &sharpened);
    EXPECT_EQ(plain.GetCount(), 0);
    EXPECT_EQ(NamesOf(sharpened), std::vector<std::string>{"USM"});
    // The condition's level reaches the routine: 2.0 x 1.5 = 3.0.
    EXPECT_EQ(static_cast<const YUsmData*>(sharpened.Find("USM")->GetData())->hPower, 3.0f);
}

}  // namespace
