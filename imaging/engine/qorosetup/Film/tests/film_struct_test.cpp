/*
 * Runs the film structure builder against small reference files and a fake device profile
 * database, and checks the four parameters it leaves in the output profile. StructFixture writes
 * the files first, then hands the database to the builder, so a test can still change the
 * database, the condition or the set-up before it calls Run. Marker values planted in the files
 * and records show which row, table or record a result came from. Separate tests cover the set-up
 * readers, the device strings and the text dump, and the last one replaces the fakes with the data
 * kit's files and the factory's builder.
 */
#include "Film/film_struct.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotools/qoro_datakit.h"
#include "setup_kit.h"

namespace qoro::test {
namespace {

// The size includes the terminating zero. The reference to an array of five ties the id to four
// letters and their terminator at compile time.
void Tag(CQoroProfile& profile, const char (&id)[5], const std::string& text) {
    profile.SetTag(QoroTagId(id), text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

std::unique_ptr<CQoroProfileParam> Opaque(const char* name, const std::string& bytes) {
    return std::make_unique<CQoroProfileParam>(new CQoroOpaqueParamImp(
        0x10000005, name, 0x120, 0x120, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// Device profiles by descriptor text, each holding the named sharpness table.
class FakeProfileDb : public CQoroProfileDb {
  public:
    // Maps a descriptor to the one parameter its profile holds, as a pair of parameter name and
    // table bytes. Tests rename or erase entries to provoke lookup failures.
    std::map<std::string, std::pair<const char*, std::string>> profiles;
    void GetInputProfile(const CQoroImageTag*, const char*, QoroImageType, const char*,
                         CQoroProfile*) override {}
    bool HasDeviceProfile(const char* descriptor) override {
        return profiles.count(descriptor) != 0;
    }
    void LoadDeviceProfile(const char* descriptor, CQoroProfile* profile) override {
        auto found = profiles.find(descriptor);
        // An unknown descriptor raises 907, but the failure cases below expect 651 from the
        // builder, so a missing profile must be noticed before this load is reached.
        if (found == profiles.end()) ThrowQoroError(907);
        profile->Add(Opaque(found->second.first, found->second.second));
    }
};

// A descriptor is a comma-separated run of name, value length and value: Scnrrv has 6 letters,
// StatusM 7. The fake looks the whole text up literally, so one wrong length means no profile is
// found.
constexpr char kScanner[] = "DeviceClass,6,Scnrrv,HubClass,7,StatusM";
constexpr char kPrinter[] = "DeviceClass,4,Prtr,DeviceMaker,4,Qoro";

// The member order matters on destruction: folders is declared first and so goes last, after the
// builder that was given its path. db points at the database that moved into the builder and may
// be used only while the builder lives.
struct StructFixture {
    NegaFolders folders;  // its common folder gets the two reference files
    FakeProfileDb* db = nullptr;
    std::unique_ptr<CXXStruct> builder;
    CSetupStruct analysis;
    FakeCondition condition;
    FakeImagePrm image;
    CQoroProfile input, output, setup, profile;

    explicit StructFixture(const char* cls = "Scnrrv") {
        std::vector<std::uint8_t> dotage(240, 0);
        // The table has 48 rows of 5 bytes. Each row starts with its own number, so the level the
        // builder reports names the row it picked.
        for (int row = 0; row < 48; ++row) dotage[5 * row] = static_cast<std::uint8_t>(row);
        WriteBytes(folders.common / "DotageRefParam.dat", dotage);
        std::vector<std::uint8_t> lutw(8192, 0);
        // Four tables of 2048 bytes start with 1, 2, 3 and 4. On a little-endian machine that byte
        // is the low half of the first 16-bit entry, so table[0] names the chosen table.
        for (int t = 0; t < 4; ++t) lutw[2048 * t] = static_cast<std::uint8_t>(t + 1);
        WriteBytes(folders.common / "LutwRefParam.dat", lutw);
        auto fake = std::make_unique<FakeProfileDb>();
        db = fake.get();
        db->profiles[kScanner] = {"USEREX_YMIX_ACUTRIX_INPUT", NeutralFilmSharpInputTable()};
        db->profiles[kPrinter] = {"USEREX_ACUTRIX_OUTPUT", NeutralFilmSharpOutputTable()};
        builder = std::make_unique<CXXStruct>(folders.common.c_str(), std::move(fake), cls);
        Tag(input, "DEVC", "Scnrrv");
        Tag(input, "HUBC", "StatusM");
        // The output calls itself Printer while the database entry says Prtr. A plain run
        // therefore finds its profile only through the printer form of the descriptor.
        Tag(output, "DEVC", "Printer");
        Tag(output, "MAKE", "Qoro");
        condition.SetOutputParam(0, 0, 0, 0, 0, 86000, 0);
        image.width = image.height = 100;
    }
    void AddLumivex(bool nop) {
        LumivexData data{};
        // The 5 marks this record, so a test can tell that the tone data in the output came from
        // the set-up.
        data.TBL[0] = 5;
        setup.Add(
            std::unique_ptr<CQoroProfileParam>(CreateLumivexParam("LUMIVEX", 0x122, 0x122, &data)));
        if (nop) setup.SetNop("LUMIVEX", true);
    }
    int Run(std::int64_t mag = 10000, CSetupImagePrm* imagePrm = nullptr, bool noImage = false) {
        // noImage wins over imagePrm. It is needed because a null imagePrm already stands for the
        // fixture's own image.
        return builder->GetProfile(mag, 2835, 11811, &analysis, &condition,
                                   noImage ? nullptr : (imagePrm ? imagePrm : &image), 100, 100,
                                   1200, 1800, &input, &output, &setup, &profile);
    }
};

TEST(FilmStruct, ArgumentsAndClassAreCheckedBeforeAnythingIsRead) {
    {
        StructFixture f;
        EXPECT_EQ(MessageOf([&] { f.Run(10000, nullptr, true); }),
                  "621 CXXStruct::GetProfile imagePrm(0)");
        EXPECT_EQ(MessageOf([&] { f.Run(0); }), "621 CXXStruct::GetProfile mag(0)");
        // The rejected calls must leave the output profile empty, with no parameter added before
        // the checks.
        EXPECT_EQ(f.profile.GetCount(), 0);
        EXPECT_EQ(MessageOf([&] {
                      std::int32_t v = 0;
                      f.builder->GetOcdSharpnessParam(&v, &v, &v, &v);
                  }),
                  "612 CXXStruct::GetOcdSharpnessParam m_sharpProfile(0)");
        // No sharpness profile exists yet here either, so 621 instead of 612 shows that the
        // pointers are checked before the state.
        EXPECT_EQ(
            MessageOf([&] { f.builder->GetOcdSharpnessParam(nullptr, nullptr, nullptr, nullptr); }),
            "621 CXXStruct::GetOcdSharpnessParam emphasis_degree(0)");
    }
    // The class name is compared with its case, so scnrrv is refused. The constructor accepts any
    // of these names, and the error appears only when GetProfile runs.
    for (const char* cls : {"scnrrv", "Dsc"}) {
        StructFixture f(cls);
        EXPECT_EQ(MessageOf([&] { f.Run(); }),
                  std::string("611 CXXStruct::GetProfile strType(") + cls + ")");
    }
}

// The set-up holds no LUMIVEX in the first run, yet the output still gets the parameter, marked as
// nop. A reader must therefore ask IsNop and not rely on the parameter being absent.
TEST(FilmStruct, WithoutLumivexTheToneIsNopAndTheOtherThreeAreWritten) {
    StructFixture f;
    EXPECT_EQ(f.Run(), -1);
    std::vector<std::string> names;
    for (int i = 0; i < f.profile.GetCount(); ++i) names.push_back(f.profile.GetAt(i)->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"YMIX_ACUTRIX_PRINT", "YMIX_ACUTRIX_MONITOR",
                                               "HMSHARP_USM_MRTOPR", "LUMIVEX"}));
    EXPECT_TRUE(f.profile.IsNop("LUMIVEX"));
    EXPECT_FALSE(f.profile.IsNop("YMIX_ACUTRIX_PRINT"));
    EXPECT_FALSE(f.profile.IsNop("HMSHARP_USM_MRTOPR"));
    EXPECT_EQ(f.builder->Dotage()->level.kind, 0);
    // A second run replaces the four and adds no duplicate.
    f.AddLumivex(false);
    EXPECT_EQ(f.Run(), -1);
    EXPECT_EQ(f.profile.GetCount(), 4);
    EXPECT_FALSE(f.profile.IsNop("LUMIVEX"));
    const auto* tone = static_cast<const LumivexData*>(f.profile.Find("LUMIVEX")->GetData());
    EXPECT_EQ(tone->TBL[0], 5);
    std::int32_t v[4] = {7, 7, 7, 7};
    // The same call raises 612 before a run, so -1 shows that the run left a sharpness profile
    // behind.
    EXPECT_EQ(f.builder->GetOcdSharpnessParam(&v[0], &v[1], &v[2], &v[3]), -1);
}

TEST(FilmStruct, OutputModeTwoLeavesBothSharpnessParametersNop) {
    StructFixture f;
    f.condition.SetOutputParam(2, 0, 0, 0, 0, 86000, 0);
    EXPECT_EQ(f.Run(), -1);
    EXPECT_TRUE(f.profile.IsNop("YMIX_ACUTRIX_PRINT"));
    EXPECT_TRUE(f.profile.IsNop("YMIX_ACUTRIX_MONITOR"));
    // The unsharp-mask parameter is still written in this mode, with a horizontal power of 1.0,
    // and only the two YMIX parameters become nop.
    const auto* usm = static_cast<const YUsmData*>(f.profile.Find("HMSHARP_USM_MRTOPR")->GetData());
    EXPECT_EQ(usm->hPower, 1.0f);
}

// The inner code tells two failures apart: 651 when the database has no profile for the device,
// 21537 when a profile was found but lacks the sharpness table. Both arrive wrapped in 622.
TEST(FilmStruct, DeviceProfilesAreFoundByDescriptorOrAsAPrinter) {
    struct Case {
        const char* name;
        std::function<void(StructFixture&)> change;
        const char* expect;
    } cases[] = {
        {"no input profile data", [](StructFixture& f) { f.db->profiles.erase(kScanner); },
         "622 CXXStruct::GetProfile getLocalProfile(651)"},
        {"input without the table",
         [](StructFixture& f) { f.db->profiles[kScanner].first = "OTHER"; },
         "622 CXXStruct::GetProfile getLocalProfile(21537)"},
        {"no printer profile", [](StructFixture& f) { f.db->profiles.erase(kPrinter); },
         "622 CXXStruct::GetProfile getLocalProfile(651)"},
        {"output under its own descriptor",
         [](StructFixture& f) {
             // The table is copied before the Prtr entry is erased. With that entry gone, only a
             // lookup under the output's own class can succeed.
             f.db->profiles["DeviceClass,7,Printer,DeviceMaker,4,Qoro"] = f.db->profiles[kPrinter];
             f.db->profiles.erase(kPrinter);
         },
         "none"},
    };
    for (const Case& c : cases) {
        StructFixture f;
        c.change(f);
        EXPECT_EQ(MessageOf([&] { f.Run(); }), c.expect) << c.name;
    }
    StructFixture none;
    // A null input profile ends with the same 21537 as a missing table, not with an argument
    // error.
    EXPECT_EQ(MessageOf([&] {
                  none.builder->GetProfile(10000, 2835, 11811, &none.analysis, &none.condition,
                                           &none.image, 0, 0, 1, 1, nullptr, &none.output,
                                           &none.setup, &none.profile);
              }),
              "622 CXXStruct::GetProfile getLocalProfile(21537)");
}

// The row is the magnification divided by 10000 with the fraction dropped: 59999 gives 5 and 60000
// gives 6. The largest case would give 99 but ends at row 23. The table changes with the row too:
// rows 1 and 5 use the first, 6 the second, 17 the third, 18 and 23 the fourth.
TEST(FilmStruct, TheIntegerMagnificationPicksTheDotageRowAndTable) {
    struct Case {
        std::int64_t mag;
        std::int32_t delay;
        std::int16_t lutw0;
    } cases[] = {{10000, 1, 1},   {59999, 5, 1},   {60000, 6, 2},
                 {179999, 17, 3}, {180000, 18, 4}, {990000, 23, 4}};
    for (const Case& c : cases) {
        StructFixture f;
        f.AddLumivex(false);
        EXPECT_EQ(f.Run(c.mag), -1);
        EXPECT_EQ(f.builder->Dotage()->level.level, c.delay) << c.mag;
        EXPECT_EQ(f.builder->Dotage()->table.table[0], c.lutw0) << c.mag;
        // The builder's own dotage record and the tone parameter must agree, so both are checked
        // against the same delay and table entry.
        const auto* tone = static_cast<const LumivexData*>(f.profile.Find("LUMIVEX")->GetData());
        EXPECT_EQ(tone->Delay, c.delay);
        EXPECT_EQ(tone->Lutw[0], c.lutw0);
    }
}

TEST(FilmStruct, SetUpReadersKeepToTheirKinds) {
    CQoroProfile setup;
    ChannelCurveSet curves{};
    // The 7 is stale data: a parameter that is absent must reset the curve to type 0 and not leave
    // the old value standing.
    curves[0].type = 7;
    ReadCurveSet("ABSENT", setup, &curves);
    EXPECT_EQ(curves[0].type, 0);
    ColorCoef coef{};
    // The first index is the channel and the second the power, so this sets the constant term of
    // channel 1. Both readers must deliver it there, in p[0].
    coef.coef[1][0] = 3;
    setup.Add(std::unique_ptr<CQoroProfileParam>(CreateCoefParam("DENSITY", 0x124, 0x124, &coef)));
    ChannelCoefSet set{};
    ReadCoefSet("DENSITY", setup, &set);
    EXPECT_EQ(set[1].type, 1);
    EXPECT_EQ(set[1].p[0], 3.0);
    ReadCurveSet("DENSITY", setup, &curves);
    EXPECT_EQ(curves[1].p[0], 3.0);
    // A 16-bit table needs 65536 entries, and its three channels can share one buffer. Both
    // readers refuse this parameter with 705.
    std::vector<std::uint16_t> table(65536, 9);
    Table1D deep{table.data(), table.data(), table.data()};
    setup.Add(std::unique_ptr<CQoroProfileParam>(CreateTable1DParam("DEEP", 0x128, 0x124, &deep)));
    EXPECT_EQ(CodeRaisedBy([&] { ReadCurveSet("DEEP", setup, &curves); }), 705);
    EXPECT_EQ(CodeRaisedBy([&] { ReadCoefSet("DEEP", setup, &set); }), 705);
    EXPECT_EQ(DepthBitsOfType(0x124), 12);
    EXPECT_EQ(DepthBitsOfType(0x129), 0);
}

// The tags are set in a different order from the one expected, which shows that the string follows
// its own fixed order and leaves out tags that are missing. The printer form swaps the class for
// Prtr and states the new length, 4 instead of 6.
TEST(FilmStruct, DeviceStringsFollowTheTagOrder) {
    CQoroProfile p;
    Tag(p, "HDEP", "12");
    Tag(p, "DEVC", "Scnrrv");
    Tag(p, "MODL", "X1");
    EXPECT_EQ(BuildDeviceString(p), "DeviceClass,6,Scnrrv,DeviceModel,2,X1,HubImageDepth,2,12");
    EXPECT_EQ(BuildPrinterDeviceString(p),
              "DeviceClass,4,Prtr,DeviceModel,2,X1,HubImageDepth,2,12");
    EXPECT_EQ(BuildDeviceString(CQoroProfile()), "");
}

TEST(FilmStruct, TheDumpHoldsTheRecordsThatExist) {
    StructFixture f;
    const std::string path = (f.folders.root / "struct.txt").string();
    // Before any run the dump still succeeds, but holds only the sharpness tag section with zeros.
    EXPECT_EQ(f.builder->Dump(path.c_str()), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "\n[SharpnessTag]\nemphasis degree\t\t:\t0\nemphasis degree low\t:\t0\n"
              "contrast high point\t:\t0\ncontrast low point\t\t:\t0\n");
    f.AddLumivex(false);
    f.Run();
    f.builder->Dump(path.c_str());
    std::ifstream again(path);
    std::stringstream full;
    full << again.rdbuf();
    EXPECT_NE(full.str().find("\n[Sharpness]\nsw:\t1\ndir Lut:\n"), std::string::npos);
    // The group delay of 1 is the marker of dotage row 1, which the default magnification of 10000
    // selects.
    EXPECT_NE(full.str().find("\n[Lumivex]\nLumivex Dotage\nsw\t\t:\t1\ngroup delay\t:\t1\n"),
              std::string::npos);
    EXPECT_EQ(CodeRaisedBy([&] { f.builder->Dump(nullptr); }), 41);
}

TEST(FilmStruct, TheKitsDeviceProfilesServeTheFactorysBuilder) {
    NegaFolders folders;
    const std::filesystem::path data = folders.root / "data";
    ASSERT_GT(datakit::WriteKit(data.string(), datakit::StationFiles(), true), 0);
    std::filesystem::create_directories(data / "Setup" / "Common");
    for (const SetupKitFile& file : SetupKitFiles()) {
        const std::string name = file.name;
        // Only the two reference files that StructFixture otherwise fakes are taken from the
        // set-up kit. They go under Setup/Common because the factory is given the data folder,
        // whereas CXXStruct is given the common folder itself.
        if (name != "DotageRefParam.dat" && name != "LutwRefParam.dat") continue;
        const std::string bytes = file.contents();
        WriteBytes(data / "Setup" / "Common" / name,
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    std::unique_ptr<CStructController> builder;
    ASSERT_EQ(MessageOf([&] { builder = CSetupFactory("Scnrrv").CreateStruct(data.c_str()); }),
              "none");
    CQoroProfile input, setup, profile;
    // Pointers to whole arrays keep the length of five in the type, which Tag needs for its
    // reference parameter. A plain character pointer would not compile there.
    const std::pair<const char(*)[5], const char*> tags[] = {
        {&"DEVC", "Scnrrv"}, {&"MAKE", "None"},    {&"MODL", "None"}, {&"MATR", "None"},
        {&"DDEP", "12"},     {&"HUBC", "StatusM"}, {&"HDEP", "12"}};
    for (const auto& [id, text] : tags) Tag(input, *id, text);
    auto output = datakit::Neutral10To8Profile();
    CSetupStruct analysis;
    FakeCondition condition;
    condition.SetOutputParam(0, 0, 0, 0, 0, 86000, 0);
    FakeImagePrm image;
    image.width = image.height = 100;
    int result = 0;
    // MessageOf turns an exception into text, so a failure shows its code and message. The result
    // starts at 0 so that -1 can come only from a finished call.
    EXPECT_EQ(MessageOf([&] {
                  result =
                      builder->GetProfile(10000, 2835, 11811, &analysis, &condition, &image, 100,
                                          100, 1200, 1800, &input, output.get(), &setup, &profile);
              }),
              "none");
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(profile.IsNop("YMIX_ACUTRIX_PRINT"));
    EXPECT_TRUE(profile.IsNop("LUMIVEX"));
}

}  // namespace
}  // namespace qoro::test
