// The data kit's files read back as the profiles they were made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qoroprofile/qoro_param_kinds.h"
#include "qorotools/qoro_datakit.h"

namespace qoro::datakit {
namespace {

namespace fs = std::filesystem;

std::vector<Bytes> RecordsOf(const CQoroProfile& profile) {
    std::vector<Bytes> records;
    for (int32_t i = 0; i < profile.GetCount(); ++i) {
        Bytes record(profile.GetAt(i)->GetSize());
        uint32_t written = 0;
        profile.GetAt(i)->Export(record.data(), uint32_t(record.size()), &written);
        records.push_back(record);
    }
    return records;
}

std::unique_ptr<CQoroProfile> Read(const Bytes& bytes) {
    auto profile = std::make_unique<CQoroProfile>();
    profile->ImportData(bytes.data(), uint32_t(bytes.size()));
    return profile;
}

TEST(DataKit, TheStationFilesAreNeutralOneTableProfiles) {
    const auto files = StationFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "Output/Identity8.prf");
    EXPECT_EQ(files[1].path, "Output/Neutral10To8.prf");

    const auto identity = Read(files[0].bytes);
    ASSERT_EQ(identity->GetCount(), 1);
    const CQoroProfileParam* table = identity->GetAt(0);
    EXPECT_EQ(table->GetInType(), 0x120u);
    EXPECT_EQ(table->GetOutType(), 0x120u);
    for (uint16_t v = 0; v < 256; ++v) {
        EXPECT_EQ(table->GetTable1D()->R[v], v);
        EXPECT_EQ(table->GetTable1D()->B[v], v);
    }

    const auto neutral = Read(files[1].bytes);
    const CQoroProfileParam* down = neutral->GetAt(0);
    EXPECT_EQ(down->GetInType(), 0x122u);
    EXPECT_EQ(down->GetOutType(), 0x120u);
    struct Case {
        uint16_t in, out;
    } cases[] = {{0, 0},     {2, 0},      {3, 1},      {511, 127},
                 {512, 128}, {1019, 254}, {1021, 255}, {1023, 255}};
    for (const Case& c : cases) EXPECT_EQ(down->GetTable1D()->G[c.in], c.out) << c.in;
}

TEST(DataKit, TheVersionZeroFileReadsAsTheSameProfile) {
    auto every = EveryKindProfile();
    const Bytes v1 = StoredForm(*every);
    const Bytes v0 = StoredFormVersion0(*every);
    EXPECT_EQ(v0[4], 0);
    EXPECT_EQ(v1.size() - v0.size(), 36u * uint32_t(every->GetCount()));
    const auto fromV0 = Read(v0);
    // Version 0 carries no NOP flag: the NOP parameter reads back active.
    auto expected = RecordsOf(*every);
    auto got = RecordsOf(*fromV0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (every->GetAt(int32_t(i))->IsNop()) {
            EXPECT_FALSE(fromV0->GetAt(int32_t(i))->IsNop());
            continue;
        }
        EXPECT_EQ(got[i], expected[i]) << every->GetAt(int32_t(i))->GetName();
    }
    EXPECT_EQ(fromV0->GetUnitCount(), 2);
}

TEST(DataKit, WriteKitLeavesFilesThatAreThereAndSaysWhatItWrote) {
    const fs::path folder =
        fs::temp_directory_path() / ("qoro-datakit-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    std::vector<std::string> heard;
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), false,
                       [&](const std::string& path) { heard.push_back(path); }),
              2);
    EXPECT_EQ(heard.size(), 2u);
    std::ofstream(folder / "Output/Identity8.prf", std::ios::trunc) << "site's own";
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), false), 1 - 1);
    std::ifstream in(folder / "Output/Identity8.prf");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "site's own");
    CQoroProfile loaded;
    loaded.LoadFile((folder / "Output/Neutral10To8.prf").c_str());
    EXPECT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), true), 2);
    fs::remove_all(folder);
}

TEST(DataKit, TheCommittedFuzzSeedsAreTheKitsOutput) {
    const fs::path folder = QORO_FUZZ_SEED_DIR;
    size_t committed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        committed += entry.is_regular_file() && entry.path().parent_path() != folder;
    const auto seeds = FuzzSeeds();
    EXPECT_EQ(committed, seeds.size()) << "regenerate with lumaforge-datakit --fuzz-seeds";
    for (const KitFile& seed : seeds) {
        std::ifstream in(folder / seed.path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, seed.bytes)
            << seed.path << ": regenerate with lumaforge-datakit --fuzz-seeds --force";
    }
}

}  // namespace
}  // namespace qoro::datakit
