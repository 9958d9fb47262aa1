/*
 * Compares the film setup's dump files with exact text, exact sizes and exact error codes. The
 * first three tests call the dump writers, and the exposure block's reader, directly on blocks
 * they fill themselves. The last one goes through a roll's Dump by slot number, where the order of
 * calls matters: the tone slot is refused until GetProfile has run for the frame. The files go to
 * a temporary folder that each test creates and removes again.
 */
#include "Film/film_setup_dumps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::test {
namespace {

// Binary mode keeps line breaks as they were written, so the comparisons hold byte for byte. A
// file that can't be opened gives an empty string, not an error.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id in the name keeps test processes that run at the same time apart. Two folders
// alive in one process would share the directory, and the first to go would delete the other's
// files.
struct DumpFolder {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("film_dumps_" + std::to_string(::getpid()));
    DumpFolder() { std::filesystem::create_directories(root); }
    ~DumpFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string Path(const char* name) const { return (root / name).string(); }
};

TEST(FilmSetupDumps, ZeroStatisticsPrintSeventeenLinesInSixGroups) {
    DumpFolder folder;
    // make_unique value-initialises the block, which is where the zeros of the expected text come
    // from.
    auto analysis = std::make_unique<FilmFrameAnalysis>();
    const std::string path = folder.Path("stats.txt");
    WriteTextDump(path.c_str(), [&](CQoroIOStream& s) { DumpAnalysisStats(s, *analysis); });
    const std::string expect =
        "AVERAGE         :    0,    0,    0\n"
        "GRAY AVERAGE    :    0,    0,    0\n"
        "GRAY SUM        :    0\n\n"
        "MAX_D           :    0,    0,    0\nMAX_D1          :    0,    0,    0\n"
        "MAX_D2          :    0,    0,    0\n\n"
        "MIN_D           :    0,    0,    0\nMIN_D1          :    0,    0,    0\n"
        "MIN_D2          :    0,    0,    0\n\n"
        "DR              :    0,    0,    0\nDR1             :    0,    0,    0\n"
        "DR2             :    0,    0,    0\n\n"
        "HL_D            :    0,    0,    0\nSD_D            :    0,    0,    0\n"
        "HSDR            :    0,    0,    0\n\n"
        "COL_NO          :    0\nCOL_POINT_NO    :    0\n";
    EXPECT_EQ(ReadText(path), expect);
    // The values come from their places in the block, the skipped count included.
    analysis->stats.stage0High[0] = 12;
    // 99 occurs in no other value set here, so finding it nowhere in the text shows that this
    // count is left out. The 7 and the 5 show which fields feed COL_POINT_NO and GRAY SUM.
    analysis->stats.chromaticCount = 99;
    analysis->stats.seedCount = 7;
    analysis->stats.unwritten[3] = 5;
    WriteTextDump(path.c_str(), [&](CQoroIOStream& s) { DumpAnalysisStats(s, *analysis); });
    const std::string text = ReadText(path);
    EXPECT_NE(text.find("MAX_D           :   12,    0,    0\n"), std::string::npos);
    EXPECT_NE(text.find("COL_POINT_NO    :    7\n"), std::string::npos);
    EXPECT_NE(text.find("GRAY SUM        :    5\n"), std::string::npos);
    EXPECT_EQ(text.find("99"), std::string::npos);
}

TEST(FilmSetupDumps, FeatureDataPrintsEveryByteUnsignedWithoutAFinalBreak) {
    DumpFolder folder;
    std::uint8_t zeros[kFeatureVectorBytes] = {};
    const std::string path = folder.Path("feature.txt");
    WriteFeatureFile(path.c_str(), zeros);
    std::string expect = "\n[FeatureData]\n";
    for (std::size_t i = 0; i < kFeatureVectorBytes; ++i) expect += "0 ";
    EXPECT_EQ(ReadText(path), expect);
    zeros[0] = 200;
    WriteFeatureFile(path.c_str(), zeros);
    // The heading takes 15 characters: a line break, the 13 of [FeatureData] and another line
    // break. The first byte therefore starts at offset 15, and a signed print of 200 would show
    // -56 there.
    EXPECT_EQ(ReadText(path).substr(15, 4), "200 ");
    EXPECT_EQ(CodeRaisedBy([&] { WriteFeatureFile(nullptr, zeros); }), 41);
    EXPECT_EQ(CodeRaisedBy([&] { WriteFeatureFile(path.c_str(), nullptr); }), 23);
}

TEST(FilmSetupDumps, ExposureFilesAreTheBlockExactly) {
    DumpFolder folder;
    const std::string path = folder.Path("exp.bin");
    std::vector<std::uint8_t> block(2176);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a block
    // shifted by a few bytes would not compare equal.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    WriteExpCondFile(path.c_str(), block.data(), block.size());
    EXPECT_EQ(std::filesystem::file_size(path), 2176u);
    EXPECT_EQ(CodeRaisedBy([&] { WriteExpCondFile(path.c_str(), nullptr, 2176); }), 23);
    struct Case {
        std::size_t fileBytes;
        // A file one byte short fails with 11, the exact size is read, and a longer file is
        // accepted with its surplus ignored.
        int code;
    } cases[] = {{2175, 11}, {2176, 0}, {3000, 0}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file(c.fileBytes, 0xAB);
        // The smaller size bounds the copy: the short file gets 2175 bytes of the block, and the
        // 3000-byte file keeps 824 bytes of 0xAB at its end, which must not reach the result.
        std::copy_n(block.begin(), std::min(file.size(), block.size()), file.begin());
        WriteBytes(path, file);
        std::vector<std::uint8_t> back(2176, 0);
        EXPECT_EQ(CodeRaisedBy([&] { ReadExpCondFile(path.c_str(), back.data(), back.size()); }),
                  c.code)
            << c.fileBytes;
        if (c.code == 0) {
            EXPECT_EQ(back, block) << c.fileBytes;
        }
    }
    // A null block gives 13 when reading but 23 when writing. A file that does not exist gives 1.
    EXPECT_EQ(CodeRaisedBy([&] { ReadExpCondFile(path.c_str(), nullptr, 2176); }), 13);
    EXPECT_EQ(CodeRaisedBy([&] { ReadExpCondFile(folder.Path("none").c_str(), block.data(), 1); }),
              1);
}

TEST(NegaSetupDump, SlotsTenAndTwentyWriteTheFramesFiles) {
    NegaRoll roll(0);
    roll.Set(0);
    roll.setup->SetFrameCount(1);
    DumpFolder folder;
    const std::string path = folder.Path("nega.txt");
    // Slot 6 reports success yet creates no file, so a result of 0 alone does not prove that
    // something was written.
    EXPECT_EQ(roll.setup->Dump(6, path.c_str(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // These two calls must come before GetProfile: slot 1 answers 612 only while the frame has no
    // tone result. Slot 0 needs no profile and already works at this point.
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->Dump(1, path.c_str(), 0); }), 612);
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->Dump(2, path.c_str(), 80); }), 621);
    EXPECT_EQ(roll.setup->Dump(0, path.c_str(), 0), 0);
    EXPECT_EQ(ReadText(path).substr(0, 7), "AVERAGE");
    CQoroProfile profile;
    ASSERT_EQ(roll.setup->GetProfile(0, &profile), -1);
    EXPECT_EQ(roll.setup->Dump(1, path.c_str(), 0), 0);
    const std::string tone = ReadText(path);
    const char* order[] = {
        "FilmEnd(R):",  "UnderOver(R):", "GrayBlance(R):", "Dens(R):", "BLSL(R):",
        "Contrast(R):", "wghtsh:",       "RevGamma(R):",   "Clip(R):"};
    // Each search starts where the previous label was found, so the loop checks the order of the
    // labels as well as their presence.
    std::size_t at = 0;
    for (const char* label : order) {
        const std::size_t next = tone.find(label, at);
        ASSERT_NE(next, std::string::npos) << label;
        at = next;
    }
    EXPECT_EQ(roll.setup->Dump(2, path.c_str(), 0), 0);
    EXPECT_NE(ReadText(path).find("Contrast(B): 0.000000"), std::string::npos);
    ExpCondData data{};
    // Slot 4 takes a pointer to an exposure block where slots 0 to 2 take a frame number, and
    // writes that block's 2176 bytes.
    EXPECT_EQ(roll.setup->Dump(4, path.c_str(), &data), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 2176u);
}

}  // namespace
}  // namespace qoro::test
