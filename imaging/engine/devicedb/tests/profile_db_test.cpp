// The profile database: its tree of profiles and model tables, the look-up with fallback, and the
// input profile of an image from its Exif data.
#include <gtest/gtest.h>

#include "devicedb/qoro_maker_note.h"
#include "devicedb/qoro_profile_db.h"
#include "devicedb_test_files.h"

namespace {

using namespace devicedb_test;

// A full descriptor is the device part followed directly by the hub part; the look-up needs both.
std::string Camera(const std::string& maker, const std::string& model,
                   const char* hub = kHubBt709) {
    return FormatDeviceDescriptor("Dsc", maker, model) + hub;
}

// The one parameter's name of a loaded marked profile.
std::string LoadedMark(CQoroProfileDbImpl& db, const std::string& descriptor) {
    CQoroProfile profile;
    db.LoadDeviceProfile(descriptor.c_str(), &profile);
    return profile.GetCount() == 1 ? profile.GetAt(0)->GetName() : "?";
}

// Each test gets its own temporary tree with profiles that hold a single parameter, whose name
// tells which one a look-up chose. The database reads the tree in its constructor, so files must
// be written before it is built. The members are public because the lambdas of the construction
// test reach them through a plain ProfileDb reference.
class ProfileDb : public ::testing::Test {
  public:
    void SetUp() override {
        Put("Dsc/class.prf", "CLASS", DeviceTags("Dsc", "None", "None"));
        Put("Dsc/Acme/maker.prf", "MAKER", DeviceTags("Dsc", "Acme", "None"));
        Put("Dsc/Acme/x1.prf", "X1", DeviceTags("Dsc", "Acme", "X1"));
        // This profile has the name of a model group in the place of a model, which is how the
        // cameras listed under G in models.idx reach it.
        Put("Dsc/Acme/groupg.prf", "GROUP_G", DeviceTags("Dsc", "Acme", "G"));
        Put("Srgb.prf", "SRGB", DeviceTags("Srgb", "None", "None"));
        Put("ocd.prf", "OCD", DeviceTags("Dsc", "KESTOVAN", "OCD"));
        // Group H is listed without a profile of its own, so that Cam Three exercises the step
        // from a group to the maker.
        WriteText(m_folder / "Profiles/models.idx",
                  TableText("Dsc", {{"G", {"Cam One", "Cam Two"}}, {"H", {"Cam Three"}}}));
    }
    void Put(const std::string& path, const std::string& mark,
             const std::map<std::string, std::string>& tags) {
        WriteProfile(m_folder / ("Profiles/" + path), *MarkedProfile(mark, tags));
    }
    // The database takes the folder above Profiles, not Profiles itself.
    std::string Folder() const { return m_folder.Path().string(); }

    TempFolder m_folder;
};

TEST_F(ProfileDb, ModelGroupsFallBackToMakerAndClass) {
    // The look-up goes from the exact model to its group, then to the maker and last to the class.
    // Cam One has no profile of its own and ends at G; Cam Three passes through the empty group H
    // to the maker.
    CQoroProfileDbImpl db(Folder().c_str());
    EXPECT_EQ(LoadedMark(db, Camera("Acme", "X1")), "X1");
    EXPECT_EQ(LoadedMark(db, Camera("Acme", "Cam One")), "GROUP_G");
    EXPECT_EQ(LoadedMark(db, Camera("Acme", "Cam Three")), "MAKER");  // group H has no profile
    // Other has neither a group profile nor a maker profile, so the class profile is all that
    // remains.
    EXPECT_EQ(LoadedMark(db, Camera("Other", "Cam Three")), "CLASS");
    EXPECT_EQ(LoadedMark(db, Camera("Acme", "Unlisted")), "MAKER");
    EXPECT_TRUE(db.HasDeviceProfile(Camera("Acme", "X1").c_str()));
    // Hub class and depth always match exactly.
    EXPECT_FALSE(db.HasDeviceProfile(Camera("Acme", "X1", kHubSrgb).c_str()));
    // The same miss that HasDeviceProfile answers with false makes LoadDeviceProfile throw 907.
    CQoroProfile profile;
    EXPECT_EQ(
        CodeOf([&] { db.LoadDeviceProfile(Camera("Acme", "X1", kHubSrgb).c_str(), &profile); }),
        907);
}

TEST_F(ProfileDb, DescriptorErrorsAndAnEmptyTree) {
    CQoroProfileDbImpl db(Folder().c_str());
    CQoroProfile profile;
    // Without the hub part the descriptor is incomplete, which is an error of its own (906) and
    // not a missing profile (907).
    const std::string noHub = FormatDeviceDescriptor("Dsc", "None", "None");
    EXPECT_EQ(CodeOf([&] { db.LoadDeviceProfile(noHub.c_str(), &profile); }), 906);
    EXPECT_FALSE(db.HasDeviceProfile(noHub.c_str()));
    EXPECT_FALSE(db.HasDeviceProfile(nullptr));
    EXPECT_EQ(CodeOf([&] { db.LoadDeviceProfile(nullptr, &profile); }), 905);
    // The null profile is reported before the incomplete descriptor: 905, although noHub alone
    // would give 906.
    EXPECT_EQ(CodeOf([&] { db.LoadDeviceProfile(noHub.c_str(), nullptr); }), 905);

    // A folder that does not exist gives a usable, empty database; only a load from it fails.
    CQoroProfileDbImpl empty((Folder() + "/nothing").c_str());
    EXPECT_FALSE(empty.HasDeviceProfile(Camera("Acme", "X1").c_str()));
    EXPECT_EQ(CodeOf([&] { empty.LoadDeviceProfile(Camera("Acme", "X1").c_str(), &profile); }),
              907);
}

TEST_F(ProfileDb, ConstructionRefusesBadTreesWithTheirCodes) {
    const struct {
        const char* name;
        // Each function damages a good tree in one way, and the constructor must then throw the
        // code beside it.
        std::function<void(ProfileDb&)> spoil;
        int code;
    } cases[] = {
        {"invalid table", [](ProfileDb& t) { WriteText(t.m_folder / "Profiles/b.idx", "[Typ]\n"); },
         901},
        {"entry above every header",
         [](ProfileDb& t) {
             // The first line under the type header is the type itself; the second is a model
             // entry with no group header before it to belong to.
             WriteText(t.m_folder / "Profiles/b.idx",
                       "[Type]\n" + Encode("Srgb") + "\n" + Encode("Loose") + "\n");
         },
         901},
        {"two tables of one type",
         [](ProfileDb& t) {
             // The good tree already has a table for Dsc. This one lies in a subfolder and still
             // collides, since the whole tree is searched.
             WriteText(t.m_folder / "Profiles/sub/b.idx", TableText("Dsc", {{"K", {"Cam"}}}));
         },
         902},
        {"broken profile", [](ProfileDb& t) { WriteText(t.m_folder / "Profiles/z.prf", "junk"); },
         903},
        {"duplicate profile",
         [](ProfileDb& t) { t.Put("again/x1.prf", "X1_AGAIN", DeviceTags("Dsc", "Acme", "X1")); },
         904},
    };
    for (const auto& c : cases) {
        // The tree is rebuilt for each case, because a file left by an earlier one would raise its
        // code first: b.idx from the first case would give 901 for the later ones too.
        fs::remove_all(m_folder.Path() / "Profiles");
        SetUp();
        c.spoil(*this);
        EXPECT_EQ(CodeOf([&] { CQoroProfileDbImpl db(Folder().c_str()); }), c.code) << c.name;
    }
    // A table that holds no line is an empty table of empty type.
    fs::remove_all(m_folder.Path() / "Profiles");
    SetUp();
    // The empty type differs from Dsc, so this file does not count as a second table of that type
    // and construction succeeds.
    WriteText(m_folder / "Profiles/empty.idx", "");
    CQoroProfileDbImpl db(Folder().c_str());
    EXPECT_TRUE(db.HasDeviceProfile(Camera("Acme", "Cam One").c_str()));
}

// Equal content in a tree of another shape with CRLF tables gives equal answers.
TEST_F(ProfileDb, TreeShapeAndLineEndsDoNotMatter) {
    TempFolder other;
    auto put = [&](const std::string& path, const std::string& mark, const std::string& maker,
                   const std::string& model) {
        WriteProfile(other / ("Profiles/" + path),
                     *MarkedProfile(mark, DeviceTags("Dsc", maker, model)));
    };
    // Only the profiles for Dsc and Acme are repeated, at other depths and under other file names:
    // the tags inside a profile decide what it is, not its path.
    put("z/zz/zzz/a.prf", "GROUP_G", "Acme", "G");
    put("a.prf", "X1", "Acme", "X1");
    put("m/b.prf", "MAKER", "Acme", "None");
    put("m/a/c.prf", "CLASS", "None", "None");
    WriteText(other / "Profiles/q/m.idx",
              TableText("Dsc", {{"H", {"Cam Three"}}, {"G", {"Cam Two", "Cam One"}}}, "\r\n"));
    CQoroProfileDbImpl first(Folder().c_str()), second(other.Path().c_str());
    // The models cover an exact match, both members of a group, a group without a profile and a
    // camera in no table.
    for (const char* model : {"X1", "Cam One", "Cam Two", "Cam Three", "Unlisted"})
        EXPECT_EQ(LoadedMark(first, Camera("Acme", model)),
                  LoadedMark(second, Camera("Acme", model)))
            << model;
}

class InputProfile : public ProfileDb {
  protected:
    // Get starts from a new profile, so parameters of an earlier call cannot mix with the result,
    // and keeps it in m_profile for tests that also read its tags.
    std::vector<std::string> Get(const CQoroExifTag& exif, const char* cls,
                                 QoroImageType type = 0x120, const char* hub = kHubBt709) {
        CQoroProfileDbImpl db(Folder().c_str());
        m_profile = std::make_unique<CQoroProfile>();
        db.GetInputProfile(&exif, cls, type, hub, m_profile.get());
        return ParamNames(*m_profile);
    }
    // Code uses a profile of its own and leaves m_profile as the last Get set it.
    int Code(const CQoroExifTag* exif, const char* cls, QoroImageType type, const char* hub) {
        CQoroProfileDbImpl db(Folder().c_str());
        CQoroProfile profile;
        return CodeOf([&] { db.GetInputProfile(exif, cls, type, hub, &profile); });
    }
    std::unique_ptr<CQoroProfile> m_profile;
};

TEST_F(InputProfile, ArgumentsAreChecked) {
    CQoroExifTag exif;
    EXPECT_EQ(Code(nullptr, "Dsc", 0x120, kHubBt709), 908);
    EXPECT_EQ(Code(&exif, nullptr, 0x120, kHubBt709), 908);
    EXPECT_EQ(Code(&exif, "Dsc", 0x120, nullptr), 908);
    EXPECT_EQ(Code(&exif, "Dsc", 0x124, kHubBt709), 909);
    // A hub field is a name, the length of its value and the value: ExBT709D has 8 characters and
    // 12 has 2. The text is well formed, so 910 refuses the hub it asks for.
    EXPECT_EQ(Code(&exif, "Dsc", 0x120, "HubClass,8,ExBT709D,HubImageDepth,2,12 "), 910);
    EXPECT_EQ(Code(&exif, "Dsc", 0x120, kHubSrgb), 907);  // accepted, but no such profile
}

TEST_F(InputProfile, CamerasByMakeAndModelOtherClassesByClass) {
    CQoroExifTag exif;
    // Tags 271 and 272 are the make and model of the image.
    SetAscii(exif, 271, "Acme");
    SetAscii(exif, 272, "Cam One");
    EXPECT_EQ(Get(exif, "Dsc"), std::vector<std::string>{"GROUP_G"});
    // The same Exif data with class Srgb ignores make and model.
    EXPECT_EQ(Get(exif, "Srgb"), std::vector<std::string>{"SRGB"});
    // Make without its NUL, an empty model.
    CQoroExifTag cut;
    // The count of 4 covers just the letters, so the reader must stop at the count. The model's
    // count of 1 is its NUL alone, and an empty model falls back to the maker.
    cut.SetMainTag(271, 2, 4, "Acme");
    cut.SetMainTag(272, 2, 1, "");
    EXPECT_EQ(Get(cut, "Dsc"), std::vector<std::string>{"MAKER"});
    // YCbCr images take the standard conversion, whatever the database holds.
    EXPECT_EQ(Get(exif, "Dsc", 0x320),
              (std::vector<std::string>{"YCC08ToRGB12", "INPUT_1DTBL1", "INPUT_1DTBL2"}));
}

TEST_F(InputProfile, OwnColourDescriptionsAreComputedUnlessTheColourSpaceIsSet) {
    CQoroExifTag own;
    DescribeOwnColours(own);
    EXPECT_EQ(Get(own, "Dsc"),
              (std::vector<std::string>{"INPUT_1DTBL1", "INPUT_MTX", "INPUT_1DTBL2"}));
    // The YCbCr step comes in front, since the decode table and the matrix after it work on RGB.
    EXPECT_EQ(Get(own, "Dsc", 0x320), (std::vector<std::string>{"YCC08ToRGB12", "INPUT_1DTBL1",
                                                                "INPUT_MTX", "INPUT_1DTBL2"}));
    CQoroExifTag srgb;
    // The last argument sets the colour space, which turns the computed conversion off. With no
    // make in the data, the look-up then ends at the class.
    DescribeOwnColours(srgb, 0.2126, 0.7152, 0.0722, 1);
    EXPECT_EQ(Get(srgb, "Dsc"), std::vector<std::string>{"CLASS"});
}

TEST_F(InputProfile, OndracromImagesCarryTheirMonitorReadyValues) {
    CQoroExifTag plain;
    // An entry is a tag, a type (3 for 16 bits, 4 for 32 bits) and a value. The value 3 under
    // 0x8021 is the mark that selects the OCD profile, even with no make or model set.
    SetNote(plain, MakerNote({{0x8021, 3, 3}}));
    EXPECT_EQ(Get(plain, "Dsc"), std::vector<std::string>{"OCD"});
    uint32_t size = 0;
    EXPECT_EQ(m_profile->GetTag(QoroTagId("V2bP"), &size), nullptr);

    CQoroExifTag ready;
    // The entries 0x8040 to 0x8042 become the first three values of the V2bP tag; the fourth has
    // no entry here and reads -1.
    SetNote(ready, MakerNote({{0x8021, 3, 3}, {0x8040, 4, 75}, {0x8041, 3, 2}, {0x8042, 4, 9}}));
    EXPECT_EQ(Get(ready, "Dsc"), std::vector<std::string>{"OCD"});
    const auto* v2bp = static_cast<const int32_t*>(m_profile->GetTag(QoroTagId("V2bP"), &size));
    // Four 32-bit values take 16 bytes. The test must stop here on another size, because the next
    // line reads all four.
    ASSERT_EQ(size, 16u);
    EXPECT_EQ(std::vector<int32_t>(v2bp, v2bp + 4), (std::vector<int32_t>{75, 2, 9, -1}));
    // The maker's note of another image (no mark) leaves the camera's look-up.
    CQoroExifTag other;
    SetAscii(other, 271, "Acme");
    SetNote(other, MakerNote({{0x8040, 4, 75}}));
    EXPECT_EQ(Get(other, "Dsc"), std::vector<std::string>{"MAKER"});
}

TEST(MakerNote, OndracromTestsOfTheNoteAndTheSceneType) {
    // The note holds the bytes of the text without a closing NUL, so the text test has to go by
    // the length of the note.
    auto note = [](const std::string& text, uint16_t type, bool scene3 = false) {
        auto exif = std::make_unique<CQoroExifTag>();
        SetNote(*exif, std::vector<uint8_t>(text.begin(), text.end()), type);
        if (scene3) {
            const uint8_t scene = 3;
            exif->SetExifTag(41729, 7, 1, &scene);
        }
        return exif;
    };
    EXPECT_TRUE(IsOndracromCD(note("135_C", 7).get()));
    // The explicit length of 9 keeps the NUL and the three letters after it in the string; the
    // comparison ends at that NUL.
    EXPECT_TRUE(IsOndracromCD(note(std::string("APS_H\0xyz", 9), 7).get()));
    // The right text counts only in a note of type 7, not in one of type 2 (ASCII).
    EXPECT_FALSE(IsOndracromCD(note("135_C", 2).get()));
    EXPECT_FALSE(IsOndracromCD(note("135_CX", 7).get()));
    EXPECT_FALSE(IsOndracromCD(note("KESTOVAN", 7).get()));
    EXPECT_TRUE(IsOndracromCD(note("KESTOVAN", 7, true).get()));  // shorter than 12: scene type
    EXPECT_FALSE(IsOndracromCD(nullptr));
    CQoroExifTag marked, unmarked, broken;
    SetNote(marked, MakerNote({{0x8021, 3, 3}}));
    SetNote(unmarked, MakerNote({{0x8021, 3, 2}}));
    auto bad = MakerNote({{0x8021, 3, 3}});
    bad[8] = 0xF0;  // the directory lies outside the note
    SetNote(broken, bad);
    EXPECT_TRUE(IsOndracromCD(&marked));
    EXPECT_FALSE(IsOndracromCD(&unmarked));
    EXPECT_FALSE(IsOndracromCD(&broken));
    // An unreadable note gives the same answer as one without the entries, not an error: present
    // is false and the values stay at -1.
    const MonitorReadyInfo info = ReadMonitorReadyInfo(&broken);
    EXPECT_FALSE(info.present);
    EXPECT_EQ(info.values[0], -1);
}

}  // namespace
