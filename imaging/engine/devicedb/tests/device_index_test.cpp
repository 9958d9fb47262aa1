// Device descriptors and keys, the encoded table files, and the index of a profile tree.
#include <gtest/gtest.h>

#include "devicedb/qoro_device_index.h"
#include "devicedb_test_files.h"

namespace {

using namespace devicedb_test;

TEST(DeviceRecord, DescriptorsParseByLengthAndKeyAtFourLevels) {
    // The class, maker and model go in as text and the hub part is appended, so the record parses
    // one joined descriptor. In the key, a field with no value of its own reads None.
    const std::string camera =
        FormatDeviceDescriptor("Dsc", "None", "None") + "HubClass,8,ExBT709D,HubImageDepth,2,12";
    CQoroDeviceRecord record;
    record.Parse(camera.c_str());
    EXPECT_TRUE(record.IsComplete());
    EXPECT_EQ(record.MakeKey(4), "Dsc,None,None,None,8,ExBT709D,12");

    CQoroDeviceRecord commas;
    // The length and not the comma ends a value: the 5 characters after "DeviceModel,5," are
    // "a,b,c", and parsing resumes behind the comma that follows them.
    commas.Parse("DeviceClass,3,Dsc,DeviceModel,5,a,b,c,DeviceMaker,4,Acme,");
    EXPECT_EQ(commas.GetField("DeviceModel"), "a,b,c");
    EXPECT_EQ(commas.GetField("DeviceMaker"), "Acme");
    EXPECT_FALSE(commas.IsComplete());  // no hub part
    EXPECT_EQ(commas.GetField("HubClass"), "");

    CQoroDeviceRecord levels;
    levels.Parse((FormatDeviceDescriptor("Dsc", "Acme", "X1") + "HubClass,3,Hub,HubImageDepth,2,12")
                     .c_str());
    EXPECT_EQ(levels.MakeKey(4), "Dsc,Acme,X1,None,8,Hub,12");
    // Levels 3 and 4 agree here because the fourth field is None already. Level 2 also blanks the
    // model and level 1 the maker, while the class and the hub fields stay at every level.
    EXPECT_EQ(levels.MakeKey(3), levels.MakeKey(4));
    EXPECT_EQ(levels.MakeKey(2), "Dsc,Acme,None,None,8,Hub,12");
    EXPECT_EQ(levels.MakeKey(1), "Dsc,None,None,None,8,Hub,12");
    // A level outside 1 to 4 gives the broadest key, on both sides of the range.
    EXPECT_EQ(levels.MakeKey(7), levels.MakeKey(1));
    EXPECT_EQ(levels.MakeKey(0), levels.MakeKey(1));

    // A value cut by the text's end keeps what is there; a name without a length ends the text.
    CQoroDeviceRecord cut;
    cut.Parse("DeviceModel,10,abc");
    EXPECT_EQ(cut.GetField("DeviceModel"), "abc");
    // The same record is parsed again; the maker's length has no value after it, so the field
    // reads None and not an empty text.
    cut.Parse("DeviceMaker,4");
    EXPECT_EQ(cut.GetField("DeviceMaker"), "None");
    EXPECT_EQ(cut.GetField("Unknown"), "");
}

TEST(DeviceTable, CharacterCodesDecode) {
    // Three decimal digits make one character. Blanks before the digits and the line end after
    // them are skipped, a code of 000 ends the text, and an incomplete last group is dropped:
    // "0650" gives A and a lone "06" gives nothing.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"065066067\n", "ABC"}, {" \t065066067\r\n", "ABC"},
        {"321", "A"},  // low byte of 321
        {"065000066", "A"},     {"06", ""},
        {"0650", "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeCharCodes(c.line), c.text) << c.line;
}

TEST(DeviceTable, ReadsSectionsWithAnyLineEnd) {
    TempFolder folder;
    // Both rounds write to the same path, so the second table must come entirely from the new
    // content.
    for (const std::string eol : {"\n", "\r\n"}) {
        // An entry above the first header, blank lines and leading blanks.
        WriteText(folder / "t.idx", "\n  [Type]" + eol + Encode("Dsc") + eol + Encode("Loose") +
                                        eol + "   " + eol + "[GroupA]" + eol + Encode("Cam One") +
                                        eol + Encode("Cam,Two") + eol + " [GroupB]" + eol +
                                        Encode("Cam Three") + eol + Encode("Cam One") + eol);
        CQoroDeviceTable table((folder / "t.idx").c_str());
        EXPECT_EQ(table.GetType(), "Dsc") << "eol " << eol.size();
        EXPECT_EQ(table.Lookup("Cam One"), "GroupA");  // the first occurrence wins
        EXPECT_EQ(table.Lookup("Cam,Two"), "GroupA");
        EXPECT_EQ(table.Lookup("Cam Three"), "GroupB");
        // This entry follows the type line but precedes the first group header, so it belongs to
        // no group and is not found.
        EXPECT_EQ(table.Lookup("Loose"), "");
        // Names are compared with case, so a camera's name must match the table's spelling
        // exactly.
        EXPECT_EQ(table.Lookup("cam one"), "");
    }
    // A missing file and an empty one both give a table without entries and raise nothing; only
    // content that breaks the format does.
    CQoroDeviceTable missing((folder / "none.idx").c_str());
    EXPECT_EQ(missing.Lookup("Cam One"), "");
    WriteText(folder / "empty.idx", "");
    CQoroDeviceTable empty((folder / "empty.idx").c_str());
    EXPECT_EQ(empty.GetType(), "");
}

TEST(DeviceTable, InvalidFilesRaise642) {
    TempFolder folder;
    // Each text breaks one rule. "000" is a line that is present but decodes to an empty text,
    // which is refused both as a type and as an entry.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no type header", "[Typ]\n" + Encode("Dsc") + "\n"},
        {"no type line", "[Type]\n"},
        {"empty type", "[Type]\n000\n"},
        {"empty section", "[Type]\n" + Encode("Dsc") + "\n[]\n"},
        {"empty entry", "[Type]\n" + Encode("Dsc") + "\n[G]\n000\n"},
    };
    for (const auto& c : cases) {
        WriteText(folder / "t.idx", c.text);
        // The constructor itself reads the file, so a bad one leaves no table object behind.
        EXPECT_EQ(CodeOf([&] { CQoroDeviceTable table((folder / "t.idx").c_str()); }), 642)
            << c.name;
    }
}

// A line longer than the read buffer comes in pieces, each read as a line of its own.
TEST(DeviceTable, OverlongLinesAreReadInPieces) {
    TempFolder folder;
    const std::string longModel(100, 'M');  // 300 digits: a 255-character piece and the rest
    WriteText(folder / "t.idx", "[Type]\n" + Encode("Dsc") + "\n[G]\n" + Encode(longModel) + "\n");
    CQoroDeviceTable table((folder / "t.idx").c_str());
    EXPECT_EQ(table.Lookup(longModel), "");
    // 255 digits are 85 whole characters and the remaining 45 digits are 15, so the cut falls
    // between two codes and both pieces decode as entries of the same group.
    EXPECT_EQ(table.Lookup(std::string(85, 'M')), "G");
    EXPECT_EQ(table.Lookup(std::string(15, 'M')), "G");
}

TEST(DeviceIndex, IndexesTaggedProfilesOfTheWholeTree) {
    TempFolder folder;
    WriteProfile(folder / "a/cam.prf", *MarkedProfile("A", DeviceTags("Dsc", "Acme", "X1")));
    // A profile without device tags must not stop the indexing of the others.
    WriteProfile(folder / "b/c/untagged.prf", *MarkedProfile("B", {}));
    WriteProfile(folder / "b/nohub.prf", *MarkedProfile("C", {{"DEVC", "Srgb"}}));
    WriteProfile(folder / "b/upper.PRF", *MarkedProfile("D", DeviceTags("Dsc", "U", "U")));
    // A tag without its NUL is read to its end.
    auto noNul = MarkedProfile("E", {});
    // The length of 7 covers the letters only. The key expected below has the plain class name, so
    // the reader has to rely on the tag's size and not on an ending NUL.
    noNul->SetTag(QoroTagId("DEVC"), "Scnrref", 7);
    WriteProfile(folder / "e.prf", *noNul);

    CQoroDeviceIndex index(folder.Path().c_str());
    EXPECT_EQ(index.Lookup("Dsc,Acme,X1,None,8,ExBT709D,12"), folder / "a/cam.prf");
    // Only the class tag is set here, and each missing tag appears in the key as None.
    EXPECT_EQ(index.Lookup("Srgb,None,None,None,None,None,None"), folder / "b/nohub.prf");
    EXPECT_EQ(index.Lookup("Scnrref,None,None,None,None,None,None"), folder / "e.prf");
    // The profile under upper.PRF is valid and tagged, but its extension differs in case, so it is
    // not indexed.
    EXPECT_EQ(index.Lookup("Dsc,U,U,None,8,ExBT709D,12"), "");
    EXPECT_EQ(index.Lookup("dsc,Acme,X1,None,8,ExBT709D,12"), "");

    // A root folder that does not exist gives an empty index and no exception.
    CQoroDeviceIndex none((folder / "missing").c_str());
    EXPECT_EQ(none.Lookup("Dsc,Acme,X1,None,8,ExBT709D,12"), "");
}

TEST(DeviceIndex, BrokenAndDuplicateProfilesFail) {
    TempFolder folder;
    WriteProfile(folder / "one/cam.prf", *MarkedProfile("A", DeviceTags("Dsc", "Acme", "X1")));
    WriteProfile(folder / "two/cam.prf", *MarkedProfile("B", DeviceTags("Dsc", "Acme", "X1")));
    // The two profiles differ in content and folder but have the same tags and so the same key,
    // which is an error and not a case of the first one winning.
    EXPECT_EQ(CodeOf([&] { CQoroDeviceIndex index(folder.Path().c_str()); }), 641);
    // The duplicate has to go first, so that the unreadable profile is the only cause left for the
    // next failure.
    fs::remove_all(folder.Path() / "two");
    WriteText(folder / "bad.prf", "not a profile");
    EXPECT_EQ(CodeOf([&] { CQoroDeviceIndex index(folder.Path().c_str()); }), 640);
}

TEST(DeviceIndex, CollectsByExactExtensionInNameOrderWithoutFollowingLinkedFolders) {
    TempFolder folder;
    // Only the text after the last dot counts: "d.prf.bak" and the dotless "prf" are left out,
    // while ".prf" is taken.
    for (const char* name : {"b.prf", "a.prf", "sub/c.prf", "d.prf.bak", "e.PRF", "prf", ".prf"})
        WriteText(folder / name, "x");
    fs::create_directories(folder.Path() / "elsewhere");
    WriteText(folder / "elsewhere/far.prf", "x");
    // The link sits inside the folder searched first. Following it would add far.prf to that
    // result, and would list the file twice in the search of the whole tree.
    fs::create_directory_symlink(folder.Path() / "elsewhere", folder.Path() / "sub/link");
    std::vector<std::string> paths;
    CollectFilesByExtension(paths, (folder.Path() / "sub").string(), "prf");
    EXPECT_EQ(paths, (std::vector<std::string>{folder / "sub/c.prf"}));
    paths.clear();
    CollectFilesByExtension(paths, folder.Path().string(), "prf");
    // The dot sorts before the letters, so ".prf" comes first, and the contents of a subfolder
    // appear at the place of the folder's name.
    EXPECT_EQ(paths,
              (std::vector<std::string>{folder / ".prf", folder / "a.prf", folder / "b.prf",
                                        folder / "elsewhere/far.prf", folder / "sub/c.prf"}));
}

}  // namespace
