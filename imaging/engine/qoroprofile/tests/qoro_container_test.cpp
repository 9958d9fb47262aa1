// The tag container, the profile's stored form and profile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "param_samples.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "record_param.h"

namespace qoro::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The first character sits in the lowest byte, so "DATA" is 0x41544144, "SHRP" 0x50524853 and
// "V2bP" 0x50623256. By number the three sort in the order declared here, which makes "V2bP" the
// last block of a container holding them all.
constexpr uint32_t kData = QoroTagId("DATA");
constexpr uint32_t kShrp = QoroTagId("SHRP");
constexpr uint32_t kV2bp = QoroTagId("V2bP");

void PutWord(Bytes& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
}

uint32_t WordAt(const Bytes& bytes, size_t offset) {
    uint32_t word;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

// The fixed 16 bytes before the directory: magic, version, a zero word and the tag count. Each tag
// then takes a 12-byte entry of id, offset and size. Offsets count from the start of the
// container, so a one-tag container has its block at 16 + 12 = 28.
Bytes Header(uint32_t version, uint32_t count) {
    Bytes bytes;
    for (uint32_t word : {QoroTagId("KVRT"), version, 0u, count}) PutWord(bytes, word);
    return bytes;
}

Bytes ExportOf(const CQoroProfTag& tags) {
    Bytes bytes(tags.GetSize());
    uint32_t written = 0;
    tags.Export(bytes.data(), uint32_t(bytes.size()), &written);
    EXPECT_EQ(written, bytes.size());
    return bytes;
}

// GetDataSize must run before ExportData: it is the step that puts the list into the "DATA" tag,
// which is also why the profile cannot be const here.
Bytes StoredForm(CQoroProfile& profile) {
    Bytes bytes(profile.GetDataSize());
    uint32_t written = 0;
    profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    EXPECT_EQ(written, bytes.size());
    return bytes;
}

// Units as lists of parameter records, then the tags beside "DATA".
struct ProfileContents {
    std::vector<Bytes> records;
    int32_t units;
    Bytes shrp;
    Bytes v2bp;
    bool operator==(const ProfileContents&) const = default;
};

Bytes TagOf(const CQoroProfile& profile, uint32_t id) {
    uint32_t size = 0;
    // A missing tag becomes an empty vector. It cannot be confused with a tag of size zero, since
    // SetTag and Import both refuse one.
    const auto* data = static_cast<const uint8_t*>(profile.GetTag(id, &size));
    return data ? Bytes(data, data + size) : Bytes();
}

ProfileContents ContentsOf(const CQoroProfile& profile) {
    ProfileContents contents{
        {}, profile.GetUnitCount(), TagOf(profile, kShrp), TagOf(profile, kV2bp)};
    for (int32_t i = 0; i < profile.GetCount(); ++i)
        contents.records.push_back(RecordOf(*profile.GetAt(i)));
    return contents;
}

// Every data type over two units, with "SHRP" and "V2bP" beside the list.
void FillEveryKind(CQoroProfile& profile) {
    auto all = EverySample();
    const size_t half = all.size() / 2;
    for (size_t i = 0; i < all.size(); ++i) {
        // NextUnit has to come before the Add of the sample that opens the second unit. Seven
        // samples, for instance, would split into three and four.
        if (i == half) profile.NextUnit();
        profile.Add(std::move(all[i]));
    }
    const uint8_t shrp[6] = {'s', 'h', 'a', 'r', 'p', 0};
    const uint8_t v2bp[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    profile.SetTag(kShrp, shrp, sizeof shrp);
    profile.SetTag(kV2bp, v2bp, sizeof v2bp);
}

std::filesystem::path TempFile(const char* name, const Bytes& bytes) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qoro-profile-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the file before the path reaches a reader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(ProfTag, OneTagOfFiveBytesIsAThirtySixByteContainer) {
    CQoroProfTag tags;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    tags.SetTag(kData, five, sizeof five);
    const Bytes bytes = ExportOf(tags);
    Bytes expected = Header(1, 1);
    // The id is spelled out as a number, so a change in QoroTagId is caught too. The entry keeps
    // the unpadded size 5; the block ends at 33, and three zero bytes bring the container to 36.
    for (uint32_t word : {0x41544144u, 28u, 5u}) PutWord(expected, word);
    expected.insert(expected.end(), five, five + 5);
    expected.insert(expected.end(), 3, 0);
    EXPECT_EQ(bytes, expected);
}

TEST(ProfTag, TagsAreWrittenInAscendingIdOrder) {
    CQoroProfTag tags;
    tags.SetTag(kShrp, "ab", 2);
    tags.SetTag(kData, "abcdef", 6);
    const Bytes bytes = ExportOf(tags);
    // "SHRP" was set first, but "DATA" has the lower id. The directory ends at 16 + 2 x 12 = 40,
    // where "DATA" starts; its 6 bytes take 8, so "SHRP" starts at 48, and its 2 bytes take 4,
    // which gives 52.
    EXPECT_EQ(WordAt(bytes, 16), kData);
    EXPECT_EQ(WordAt(bytes, 20), 40u);
    EXPECT_EQ(WordAt(bytes, 28), kShrp);
    EXPECT_EQ(WordAt(bytes, 32), 48u);
    EXPECT_EQ(bytes.size(), 52u);
}

TEST(ProfTag, ImportChecksHeaderAndEntries) {
    struct Case {
        const char* name;
        Bytes bytes;
        int error;
    };
    Bytes bad = Header(1, 1);
    bad[0] = 'X';
    // The block covers bytes 28 to 35 of 36 and so ends exactly with the input. This is the
    // accepted limit: its expected code 0 stands for a call that throws nothing.
    Bytes oneEntry = Header(1, 1);
    for (uint32_t word : {kData, 28u, 8u}) PutWord(oneEntry, word);
    oneEntry.resize(36, 7);
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like a block inside the 28 bytes. The
    // range check must not add the two in 32 bits.
    Bytes overflow = Header(1, 1);
    for (uint32_t word : {kData, 0xFFFFFFF0u, 0x20u}) PutWord(overflow, word);
    Bytes empty = Header(1, 1);
    for (uint32_t word : {kData, 28u, 0u}) PutWord(empty, word);
    Bytes tooMany = Header(1, 0x7FFFFFFF);
    // As a signed number the version 0xFFFFFFFF would be -1 and slip under the limit of 1, so it
    // has to be compared as unsigned.
    Case cases[] = {
        {"short header", Bytes(15, 0), kQoroErrProfReadPastEnd},
        {"magic", bad, kQoroErrProfTagMagic},
        {"version 2", Header(2, 1), kQoroErrProfTagVersion},
        {"version unsigned", Header(0xFFFFFFFF, 1), kQoroErrProfTagVersion},
        {"no tags", Header(1, 0), kQoroErrProfTagNoTags},
        {"no directory", Header(1, 1), kQoroErrProfReadPastEnd},
        {"block past the end", oneEntry, 0},
        {"offset + size wraps", overflow, kQoroErrProfReadPastEnd},
        {"empty block", empty, kQoroErrProfTagEmpty},
        {"count beyond the input", tooMany, kQoroErrProfReadPastEnd},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQoroProfTag tags;
        EXPECT_EQ(CodeOf([&] { tags.Import(c.bytes.data(), uint32_t(c.bytes.size())); }), c.error);
    }
    CQoroProfTag tags;
    EXPECT_EQ(CodeOf([&] { tags.Import(nullptr, 16); }), kQoroErrProfNullArgument);
}

TEST(ProfTag, AnEntryPastTheEndLeavesTheOldTagOfItsIdIntact) {
    CQoroProfTag tags;
    tags.SetTag(kData, "old!", 4);
    Bytes bytes = Header(1, 1);
    // 28 + 12 = 40 lies beyond the 36 bytes supplied. The range must be checked before the old
    // block of this id is dropped, or a failing import would lose the tag.
    for (uint32_t word : {kData, 28u, 12u}) PutWord(bytes, word);
    bytes.resize(36, 9);
    EXPECT_EQ(CodeOf([&] { tags.Import(bytes.data(), uint32_t(bytes.size())); }),
              kQoroErrProfReadPastEnd);
    uint32_t size = 0;
    const void* data = tags.GetTag(kData, &size);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, "old!", 4), 0);
}

TEST(ProfTag, ImportReplacesTagsOfItsIdsAndKeepsTheOthersAndTheTagsReadBeforeAFailure) {
    CQoroProfTag source;
    source.SetTag(kData, "new", 3);
    const Bytes bytes = ExportOf(source);
    CQoroProfTag tags;
    tags.SetTag(kData, "old data", 8);
    tags.SetTag(kShrp, "sharp", 5);
    // The result is the version from the header, 1 as Export writes it. The layout of the
    // parameter records depends on it.
    EXPECT_EQ(tags.Import(bytes.data(), uint32_t(bytes.size())), 1u);
    uint32_t size = 0;
    EXPECT_EQ(std::memcmp(tags.GetTag(kData, &size), "new", 3), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_NE(tags.GetTag(kShrp, &size), nullptr);

    // Two entries, the second one beyond the end: the first is kept.
    Bytes twoEntries = Header(0, 2);
    // The directory ends at 40 and four bytes follow, 44 in all. The first entry covers 40 to 43,
    // the second would need 140. Entries are taken in directory order and earlier ones are not
    // undone, so a caller that wants all or nothing must import into a fresh container.
    for (uint32_t word : {kV2bp, 40u, 4u, kData, 40u, 100u}) PutWord(twoEntries, word);
    PutWord(twoEntries, 0x01020304);
    CQoroProfTag partial;
    EXPECT_EQ(CodeOf([&] { partial.Import(twoEntries.data(), uint32_t(twoEntries.size())); }),
              kQoroErrProfReadPastEnd);
    EXPECT_NE(partial.GetTag(kV2bp, &size), nullptr);
    EXPECT_EQ(partial.GetTag(kData, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ProfTag, ReadsBlocksInAnyOrderWithGapsAndVersionZero) {
    Bytes bytes = Header(0, 2);
    // Ids descend here, and the blocks lie the other way round: "DATA" at 41 to 43, "SHRP" at 48
    // to 49. Bytes 40 and 44 to 47 belong to no block, and the last block has no padding. Order
    // and alignment are what Export produces, not what Import demands.
    for (uint32_t word : {kShrp, 48u, 2u, kData, 41u, 3u}) PutWord(bytes, word);
    bytes.resize(50, 0);
    bytes[41] = 'a', bytes[42] = 'b', bytes[43] = 'c', bytes[48] = 'x', bytes[49] = 'y';
    CQoroProfTag tags;
    EXPECT_EQ(tags.Import(bytes.data(), uint32_t(bytes.size())), 0u);
    uint32_t size = 0;
    EXPECT_EQ(std::memcmp(tags.GetTag(kData, &size), "abc", 3), 0);
    EXPECT_EQ(std::memcmp(tags.GetTag(kShrp, &size), "xy", 2), 0);
}

TEST(ProfTag, SetAndGetChecks) {
    CQoroProfTag tags;
    // Starts at 5 so that the zero checked below must have been written by GetTag.
    uint32_t size = 5;
    EXPECT_EQ(tags.GetTag(kData, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CodeOf([&] { tags.GetTag(kData, nullptr); }), kQoroErrProfTagEmpty);
    EXPECT_EQ(CodeOf([&] { tags.SetTag(kData, nullptr, 4); }), kQoroErrProfTagNullData);
    EXPECT_EQ(CodeOf([&] { tags.SetTag(kData, "x", 0); }), kQoroErrProfTagEmpty);
    tags.SetTag(kData, "abcdef", 6);
    // Replacing a tag with its own bytes.
    tags.SetTag(kData, static_cast<const uint8_t*>(tags.GetTag(kData, &size)) + 2, 3);
    // The source pointer lay two bytes inside the tag being replaced, so SetTag has to copy the
    // new bytes before it releases or overwrites the old block.
    EXPECT_EQ(std::memcmp(tags.GetTag(kData, &size), "cde", 3), 0);
    uint8_t small[20];
    uint32_t written = 0;
    EXPECT_EQ(CodeOf([&] { tags.Export(small, sizeof small, &written); }),
              kQoroErrProfWritePastEnd);
    EXPECT_EQ(CodeOf([&] { tags.Export(nullptr, 100, &written); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { tags.Export(small, sizeof small, nullptr); }), kQoroErrProfNullArgument);
}

TEST(ProfileData, ANewProfileIsAThirtyTwoByteContainerAndReadsBackEmpty) {
    CQoroProfile profile;
    // Header 16, directory 12 and the single word U = 0. Even an empty profile stores a "DATA"
    // tag, without which it could not be read back.
    EXPECT_EQ(profile.GetDataSize(), 32u);
    const Bytes bytes = StoredForm(profile);
    EXPECT_EQ(WordAt(bytes, 28), 0u);  // U
    CQoroProfile back;
    back.ImportData(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(back.GetCount(), 0);
    EXPECT_EQ(back.GetUnitCount(), 0);
}

TEST(ProfileData, TheListIsStoredUnitByUnit) {
    CQoroProfile profile;
    profile.Add(SampleNamedNop("A"));
    profile.Add(SampleNamedNop("B"));
    profile.NextUnit();
    profile.Add(SampleNamedNop("C"));
    const Bytes bytes = StoredForm(profile);
    // Names of equal length give records of equal length, so the size of A's record also serves
    // for B's when the second count is located.
    const uint32_t record = profile.GetAt(0)->GetSize();
    // One tag "DATA" at 28: U = 2, n = 2, two records, n = 1, one record.
    EXPECT_EQ(WordAt(bytes, 28), 2u);
    EXPECT_EQ(WordAt(bytes, 32), 2u);
    EXPECT_EQ(WordAt(bytes, 36 + 2 * record), 1u);
    CQoroProfile back;
    back.ImportData(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(back.GetUnitCount(), 2);
    EXPECT_STREQ(back.GetAt(2)->GetName(), "C");
    EXPECT_EQ(ContentsOf(back), ContentsOf(profile));
}

TEST(ProfileData, EveryKindInTwoUnitsWithTagsReadsBackEqualFromMemoryAndFromAFile) {
    CQoroProfile profile;
    FillEveryKind(profile);
    const Bytes bytes = StoredForm(profile);

    CQoroProfile fromMemory;
    fromMemory.ImportData(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(ContentsOf(fromMemory), ContentsOf(profile));
    EXPECT_EQ(fromMemory.GetUnitCount(), 2);

    CQoroProfile fromFile;
    fromFile.LoadFile(TempFile("every.prf", bytes).c_str());
    EXPECT_EQ(ContentsOf(fromFile), ContentsOf(profile));
    // Equal bytes also cover tag order and padding, which ContentsOf does not see.
    EXPECT_EQ(StoredForm(fromFile), bytes);
}

TEST(ProfileData, AContainerCutAtAnyByteIsRefused) {
    CQoroProfile profile;
    FillEveryKind(profile);
    const Bytes bytes = StoredForm(profile);
    // The last tag ("V2bP", 16 bytes) has no padding, so every cut loses bytes of a block.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CQoroProfile back;
        // The buffer keeps its full length and just the stated size shrinks. A read beyond the cut
        // would find valid memory and go unnoticed, so the error code is what shows that the limit
        // comes from the size argument.
        ASSERT_EQ(CodeOf([&] { back.ImportData(bytes.data(), uint32_t(cut)); }),
                  kQoroErrProfReadPastEnd)
            << cut;
    }
}

// A container whose "DATA" is the given list.
Bytes WithList(const Bytes& list) {
    CQoroProfTag tags;
    tags.SetTag(kData, list.data(), uint32_t(list.size()));
    return ExportOf(tags);
}

TEST(ProfileData, TheListsCountsAreCheckedAgainstTheBytesOfData) {
    const Bytes record = RecordOf(*SampleNamedNop("A"));
    struct Case {
        const char* name;
        Bytes list;
        int error;
        int32_t countAfter;
    };
    // U = 2, one record, then a count of 0. The first unit is already in the list when the second
    // is refused, and it stays there, hence countAfter 1.
    Bytes secondEmpty;
    PutWord(secondEmpty, 2);
    PutWord(secondEmpty, 1);
    secondEmpty.insert(secondEmpty.end(), record.begin(), record.end());
    PutWord(secondEmpty, 0);
    Bytes hugeUnits;
    PutWord(hugeUnits, 0xFFFFFFFF);
    // 0x40000000 x 4 is 2^32 and becomes 0 in 32 bits, so a byte limit computed that way would let
    // this count through.
    Bytes hugeCount;
    PutWord(hugeCount, 1);
    PutWord(hugeCount, 0x40000000);
    Bytes cutRecord;
    PutWord(cutRecord, 1);
    PutWord(cutRecord, 1);
    // One byte short. The container pads the block to a multiple of four, so a zero byte does
    // follow in the input; the reader must stop at the size in the entry, not at the end of the
    // padding.
    cutRecord.insert(cutRecord.end(), record.begin(), record.end() - 1);
    Bytes unknownType;
    PutWord(unknownType, 1);
    PutWord(unknownType, 1);
    PutWord(unknownType, 5);
    Case cases[] = {
        {"a second unit without parameters", secondEmpty, kQoroErrProfileNoOpenUnit, 1},
        {"huge unit count", hugeUnits, kQoroErrProfReadPastEnd, 0},
        {"huge parameter count", hugeCount, kQoroErrProfReadPastEnd, 0},
        {"record past the end", cutRecord, kQoroErrProfReadPastEnd, 0},
        {"unknown data type", unknownType, kQoroErrParamUnknownType, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = WithList(c.list);
        CQoroProfile profile;
        EXPECT_EQ(CodeOf([&] { profile.ImportData(bytes.data(), uint32_t(bytes.size())); }),
                  c.error);
        EXPECT_EQ(profile.GetCount(), c.countAfter);
    }
}

TEST(ProfileData, ARecordWithAnEmptyNameIsRefusedAndFreed) {
    auto nameless = SampleNamedNop("A");
    // Cleared in the header after creation, because the factories refuse an empty name.
    nameless->GetImp()->GetHeader().m_id.clear();
    Bytes list;
    PutWord(list, 1);
    PutWord(list, 1);
    const Bytes record = RecordOf(*nameless);
    list.insert(list.end(), record.begin(), record.end());
    const Bytes bytes = WithList(list);
    CQoroProfile profile;
    EXPECT_EQ(CodeOf([&] { profile.ImportData(bytes.data(), uint32_t(bytes.size())); }),
              kQoroErrProfileEmptyName);
    EXPECT_EQ(profile.GetCount(), 0);
}

TEST(ProfileData, WithoutGetDataSizeNoDataIsWritten) {
    CQoroProfile tagged;
    tagged.Add(SampleNamedNop("A"));
    tagged.SetTag(kShrp, "s", 1);
    Bytes bytes(64);
    uint32_t written = 0;
    tagged.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    CQoroProfile back;
    EXPECT_EQ(CodeOf([&] { back.ImportData(bytes.data(), written); }), kQoroErrProfileNoData);

    CQoroProfile bare;
    bare.Add(SampleNamedNop("A"));
    bare.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    // With neither a "DATA" tag nor another one, just the 16-byte header with a count of 0 is
    // written, and Import refuses that in turn.
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(CodeOf([&] { back.ImportData(bytes.data(), written); }), kQoroErrProfTagNoTags);
    EXPECT_EQ(CodeOf([&] { back.ImportData(nullptr, 16); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { bare.ExportData(nullptr, 16, &written); }), kQoroErrProfNullArgument);
}

TEST(ProfileData, AVersionZeroContainerReadsItsRecordsWithoutNopFlags) {
    // Build a version-0 list by hand: a 1D table record without NopFlag and reserved bytes.
    auto table = SampleTable1D("T");
    Bytes record = RecordOf(*table);
    // Type and length words take 8 bytes, the id field of "T" 4 and the two image types 8, so
    // bytes 20 to 55 go: the NopFlag and 32 reserved bytes.
    record.erase(record.begin() + 8 + 4 + 8, record.begin() + 8 + 4 + 8 + 36);
    Bytes list;
    PutWord(list, 1);
    PutWord(list, 1);
    list.insert(list.end(), record.begin(), record.end());
    Bytes bytes = WithList(list);
    // This is the lowest byte of the version word. ImportData has to hand the version on to the
    // records, as they carry no mark of their own layout.
    bytes[4] = 0;  // version 0
    CQoroProfile profile;
    profile.ImportData(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(profile.GetCount(), 1);
    EXPECT_EQ(RecordOf(*profile.GetAt(0)), RecordOf(*table));
}

TEST(ProfileData, ImportAppendsToTheList) {
    CQoroProfile source;
    source.Add(SampleNamedNop("B"));
    const Bytes bytes = StoredForm(source);
    CQoroProfile profile;
    profile.Add(SampleNamedNop("A"));
    profile.ImportData(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(profile.GetCount(), 2);
    EXPECT_STREQ(profile.GetAt(1)->GetName(), "B");
    // The same block again names B twice.
    EXPECT_EQ(CodeOf([&] { profile.ImportData(bytes.data(), uint32_t(bytes.size())); }),
              kQoroErrProfileDuplicateName);
}

TEST(Profile, ReplaceKeepsThePlaceAndFreesWhatItRefuses) {
    CQoroProfile profile;
    for (const char* name : {"A", "B", "C"}) profile.Add(SampleNamedNop(name));
    auto replacement = SampleTable1D("B");
    // Kept to compare addresses after the move: Replace must put this very object at index 1, not
    // a copy.
    CQoroProfileParam* raw = replacement.get();
    profile.Replace(std::move(replacement));
    EXPECT_EQ(profile.GetCount(), 3);
    EXPECT_EQ(profile.GetAt(1), raw);
    EXPECT_EQ(profile.Find("B"), raw);
    EXPECT_EQ(CodeOf([&] { profile.Replace(static_cast<CQoroProfileParam*>(nullptr)); }),
              kQoroErrProfileReplaceNull);
    // Ownership passes with the raw pointer even when Replace throws. Nothing here deletes the
    // object, so Replace has to.
    EXPECT_EQ(CodeOf([&] { profile.Replace(new CQoroProfileParam); }),
              kQoroErrProfileReplaceInvalid);
    EXPECT_EQ(CodeOf([&] { profile.Replace(SampleNamedNop("D")); }), kQoroErrProfileReplaceAbsent);
    EXPECT_EQ(profile.GetCount(), 3);
}

TEST(Profile, NopFlagsByName) {
    CQoroProfile profile;
    profile.Add(SampleTable1D("T"));
    profile.Add(SampleNamedNop("N"));
    EXPECT_FALSE(profile.IsNop("T"));
    EXPECT_TRUE(profile.IsNop("N"));
    // Asking about an absent name is allowed and answers true, whereas SetNop on an absent name is
    // an error.
    EXPECT_TRUE(profile.IsNop("absent"));
    profile.SetNop("T", true);
    EXPECT_TRUE(profile.IsNop("T"));
    EXPECT_EQ(CodeOf([&] { profile.SetNop("absent", true); }), kQoroErrProfileNopAbsent);
    EXPECT_EQ(CodeOf([&] { profile.SetNop("N", false); }), kQoroErrParamNopRequired);
    EXPECT_EQ(CodeOf([&] { profile.IsNop(""); }), kQoroErrProfileEmptyName);
    EXPECT_EQ(CodeOf([&] { profile.SetNop(nullptr, true); }), kQoroErrProfileEmptyName);
}

TEST(ProfileFile, LoadFileErrors) {
    CQoroProfile profile;
    EXPECT_EQ(CodeOf([&] { profile.LoadFile(nullptr); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { profile.LoadFile(""); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { profile.LoadFile(TempFile("empty.prf", {}).c_str()); }),
              kQoroErrFileRead);
    // The path contains %s and %d to check that it travels in the message as plain text. Used as a
    // format string, it would read arguments that do not exist.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "no such %s %d folder" / "x.prf").string();
    try {
        profile.LoadFile(missing.c_str());
        ADD_FAILURE() << "a missing file was read";
    } catch (const CQoroException& e) {
        EXPECT_EQ(e.GetCode(), kQoroErrFileOpen);
        EXPECT_EQ(std::string(e.GetMessage()), missing);
    }
    CQoroProfile cut;
    cut.Add(SampleNamedNop("A"));
    Bytes bytes = StoredForm(cut);
    // The list is the last block and needs no padding, so the byte removed belongs to the last
    // record.
    bytes.pop_back();
    EXPECT_EQ(CodeOf([&] { profile.LoadFile(TempFile("cut.prf", bytes).c_str()); }),
              kQoroErrProfReadPastEnd);
}

}  // namespace
}  // namespace qoro::test
