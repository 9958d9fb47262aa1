/*
 * Checks the tracking memory manager through its function pointers: serial numbers, forced
 * failures, the byte limit, the list of live blocks and the leak report. The fixture gives each
 * test a fresh manager, and `alloc` passes a fixed source name with a line number that the report
 * test chooses. Tests read `nextSerial` and `blocks` directly; the newest block stands at the head
 * of the list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MemManager.h"

namespace irisweep {
namespace {

class MemManagerTest : public ::testing::Test {
  protected:
    void TearDown() override { DeleteMemManager(mm); }
    void* alloc(std::uint32_t size, int line = 0) {
        return mm->Alloc(mm, size, 0, "src/block.cpp", line);
    }
    MemManager* mm = CreateMemManager(501);
};

// A file that cannot be opened gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(MemManagerTest, ZeroSizeGivesNullAndUsesNoSerial) {
    EXPECT_EQ(alloc(0), nullptr);
    // A request for 0 bytes takes no number, so the first real block below still gets serial 1.
    EXPECT_EQ(mm->nextSerial, 1u);
    void* a = alloc(8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mm->blocks->serial, 1u);
    mm->Free(mm, a);
}

TEST_F(MemManagerTest, FailSerialStopsEveryLaterAllocationUntilChanged) {
    // Serials 1 and 2 pass. A refused request does not use up its number, so the next serial stays
    // at 3 and each further request meets the same failure, Calloc included.
    mm->SetFailSerial(mm, 3);
    void* a = alloc(4);
    void* b = alloc(4);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(alloc(4), nullptr);
    EXPECT_EQ(alloc(4), nullptr);
    EXPECT_EQ(mm->Calloc(mm, 2, 2, 0, "f", 1), nullptr);
    mm->SetFailSerial(mm, 0);
    void* c = alloc(4);
    ASSERT_NE(c, nullptr);
    // Once the failure is lifted, the new block gets the number that was refused before.
    EXPECT_EQ(mm->blocks->serial, 3u);
    mm->FreeAll(mm);
    EXPECT_EQ(mm->blocks, nullptr);
}

// With 40 bytes in use, a further UINT32_MAX - 10 would wrap in 32 bits to 29, which is below the
// limit of 100; the last request tests that.
TEST_F(MemManagerTest, LimitCountsCallerSizesAndFreeGivesThemBack) {
    mm->SetLimit(mm, 100);
    void* sixty = alloc(60);
    EXPECT_NE(sixty, nullptr);
    // 60 + 50 is over the limit of 100, while 60 + 40 meets it exactly and passes.
    EXPECT_EQ(alloc(50), nullptr);
    void* forty = alloc(40);
    EXPECT_NE(forty, nullptr);
    EXPECT_EQ(mm->GetUsedSize(mm), 100u);
    mm->Free(mm, sixty);
    EXPECT_EQ(mm->GetUsedSize(mm), 40u);
    // A size that would wrap the sum past zero is refused, not let through.
    EXPECT_EQ(alloc(UINT32_MAX - 10), nullptr);
    EXPECT_EQ(mm->ClearLimit(mm), 0);
    mm->Free(mm, forty);
}

TEST_F(MemManagerTest, BlocksListedBeforeSetLimitAreNotSubtractedWhenFreed) {
    void* before = alloc(30);
    // Counting starts here, so the 30 bytes already listed are not in the used size. Subtracting
    // them on free would give 20 - 30.
    mm->SetLimit(mm, 100);
    void* after = alloc(20);
    mm->Free(mm, before);
    EXPECT_EQ(mm->GetUsedSize(mm), 20u);
    mm->Free(mm, after);
    EXPECT_EQ(mm->GetUsedSize(mm), 0u);
}

TEST_F(MemManagerTest, CallocZeroFillsAndFreeUnlinksFromAnyPlace) {
    auto* z = static_cast<std::uint8_t*>(mm->Calloc(mm, 16, 4, 0, "f", 1));
    ASSERT_NE(z, nullptr);
    // 16 elements of 4 bytes make 64 bytes.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    void* b = alloc(8);
    void* c = alloc(8);
    mm->Free(mm, b);  // the middle one
    ASSERT_NE(mm->blocks, nullptr);
    // The list was 3, 2, 1; taking out 2 must join 3 to 1. The frees that follow take the head and
    // then the last block left.
    EXPECT_EQ(mm->blocks->serial, 3u);
    EXPECT_EQ(mm->blocks->next->serial, 1u);
    mm->Free(mm, c);
    mm->Free(mm, z);
    mm->Free(mm, nullptr);
    EXPECT_EQ(mm->blocks, nullptr);
    mm->FreeAll(mm);  // an empty manager: nothing happens
}

TEST_F(MemManagerTest, LeakReportListsLongFormsThenShortFormsNewestFirst) {
    // The process id keeps test runs at the same time from sharing a report file.
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("leaks-" + std::to_string(::getpid()) + ".txt");
    alloc(10);
    alloc(20);
    // Blocks made before this call are reported by serial and size alone; those made after it also
    // carry their source name and line.
    mm->DebugInfoOn(mm);
    alloc(30, 77);
    alloc(40, 88);
    mm->ReportLeaks(mm, path.c_str());
    const std::string text = ReadText(path);
    // The first line holds the date and time, which change from run to run, so only its start is
    // compared and the rest is matched exactly.
    const std::string body = text.substr(text.find('\n') + 1);
    EXPECT_EQ(text.rfind("DateTime:", 0), 0u);
    EXPECT_EQ(body,
              "MemoryLeak!\nManagerID:501\n"
              "src/block.cpp(88):{4} 40 byte\n"
              "src/block.cpp(77):{3} 30 byte\n"
              "{2} 20 byte\n"
              "{1} 10 byte\n");
    // Mixed blocks are freed alike through their back references.
    mm->FreeAll(mm);
    // The file must be gone first, or the check below could not tell whether a report was written.
    std::filesystem::remove(path);
    mm->ReportLeaks(mm, path.c_str());
    EXPECT_FALSE(std::filesystem::exists(path)) << "an empty list writes no report";
}

TEST(MemManagerShared, ModuleZeroIsSharedOthersAreNew) {
    MemManager* a = CreateMemManager(0);
    MemManager* b = CreateMemManager(0);
    EXPECT_EQ(a, b);
    MemManager* c = CreateMemManager(501);
    MemManager* d = CreateMemManager(501);
    EXPECT_NE(c, d);
    c->Alloc(c, 12, 0, "f", 1);  // freed with its manager
    DeleteMemManager(c);
    DeleteMemManager(d);
    DeleteMemManager(a);
    // After the shared manager is deleted, asking for module 0 must still give a manager and not
    // null.
    MemManager* e = CreateMemManager(0);
    EXPECT_NE(e, nullptr);
    DeleteMemManager(e);
    DeleteMemManager(nullptr);
}

}  // namespace
}  // namespace irisweep
