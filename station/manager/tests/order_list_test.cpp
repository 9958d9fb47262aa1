/*
 * Checks the order list's text form, its lookups and its locking with CPMOrderList working on a
 * real file. The working order is Initialize, Lock, Open, changes in memory, then Save, which
 * writes a side file named with "tmp" at the end and puts it in place of the list. The last tests
 * fork real processes, to show that the named mutex covers a whole read, change and write, and
 * that a killed writer harms neither the list nor the lock.
 */
#include "pressdeck/order_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_registry.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// PrinterNo is left at its default, which the save test sees written as -1 and read back as
// 0xFFFF.
PMOrderRecord record(const std::string& name, int folder, const std::string& status = "Waiting") {
    PMOrderRecord r;
    r.Fname = name;
    r.FolderNo = uint16_t(folder);
    r.PrinterName = "QEL-Ebro";
    r.PrintSize = "4x6";
    r.OrderCount = 3;
    r.PrintedCount = 1;
    r.ReceiveTime = "2009/08/13 10:00:05";
    r.Status = status;
    return r;
}

class OrderListTest : public qel::test::StationRootTest {
  protected:
    std::string path() const { return (root() / "Info" / "SpoolInfo.txt").string(); }
    void SetUp() override { fs::create_directories(root() / "Info"); }
    // A failed ASSERT here leaves only this helper, not the calling test. On success the list is
    // still locked when the helper returns, as Save needs.
    void open(CPMOrderList& list) {
        list.Initialize(path(), kSpoolListMutex, nullptr, nullptr);
        ASSERT_TRUE(list.Lock());
        ASSERT_TRUE(list.Open());
    }
};

TEST_F(OrderListTest, MissingFileOpensEmptyAndIsCreated) {
    CPMOrderList list;
    open(list);
    EXPECT_EQ(list.GetCount(), 0);
    // Checked before Save, so it is Open that creates the missing file.
    EXPECT_TRUE(fs::exists(path()));
    EXPECT_TRUE(list.Save());
    EXPECT_EQ(readFile(path()), "");
}

TEST_F(OrderListTest, LinesThatAreLoadedAndLinesThatAreNot) {
    // Fourteen fields, with the status missing, is one too few, and the line is skipped.
    const std::string f14 = "a.jpg,1,P,S,1,0,t,,,P,S,0,1,-1";
    const std::string f15 = "b.jpg,2,P,S,1,0,t,,,P,S,0,1,-1,Waiting";
    // A surplus comma does not reject the line: what follows the fourteenth comma is all status,
    // giving "Waiting,extra".
    const std::string f16 = "c.jpg,3,P,S,1,0,t,,,P,S,0,1,-1,Waiting,extra";
    // Folder numbers 0 and 11 are refused while 2 and 3 load, so two of the five lines remain.
    const std::string folder0 = "d.jpg,0,P,S,1,0,t,,,P,S,0,1,-1,Waiting";
    const std::string folder11 = "e.jpg,11,P,S,1,0,t,,,P,S,0,1,-1,Waiting";
    writeFile(path(), f14 + "\r\n\r\n" + f15 + "\r\n\r\n" + f16 + "\r\n\r\n" + folder0 +
                          "\r\n\r\n" + folder11 + "\r\n\r\n");
    CPMOrderList list;
    open(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetData(0)->Fname, "b.jpg");
    EXPECT_EQ(list.GetData(0)->PrinterNo, 0xFFFF);
    EXPECT_EQ(list.GetData(1)->Status, "Waiting,extra");
    EXPECT_EQ(list.GetData(1)->JobType, "TYPE_PHOTO");
    EXPECT_EQ(list.GetData(2), nullptr);
}

TEST_F(OrderListTest, SaveWritesFifteenFieldsAndDropsDeletedRecords) {
    {
        CPMOrderList list;
        open(list);
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) list.AddData(record(n, 1));
        list.GetData(2)->PrinterNo = 4;
        // Valid indexes are 0 to 2. Index 1 is b.jpg, which Save then leaves out; index 3 is past
        // the end and changes nothing.
        EXPECT_TRUE(list.DeleteData(1));
        EXPECT_FALSE(list.DeleteData(3));
        EXPECT_TRUE(list.Save());
    }
    EXPECT_EQ(readFile(path()),
              "a.jpg,1,QEL-Ebro,4x6,3,1,2009/08/13 10:00:05,,,QEL-Ebro,,0,0,-1,Waiting\r\n\r\n"
              "c.jpg,1,QEL-Ebro,4x6,3,1,2009/08/13 10:00:05,,,QEL-Ebro,,0,0,4,Waiting\r\n\r\n");
    EXPECT_FALSE(fs::exists(path() + "tmp"));
    CPMOrderList list;
    open(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetData(0)->PrinterNo, 0xFFFF);
    EXPECT_EQ(list.GetData(1)->PrinterNo, 4);
}

TEST_F(OrderListTest, NamesWithSeparatorsSurviveARoundTrip) {
    const std::string names[] = {"a,b.jpg", "say \"cheese\".jpg", "two\nlines.jpg", " padded.jpg",
                                 "plain.jpg"};
    {
        CPMOrderList list;
        open(list);
        // The status contains the word Deleted, yet the five records must come back: that text
        // alone does not make Save drop a record.
        for (const std::string& n : names) list.AddData(record(n, 2, "Printing;Deleted"));
        ASSERT_TRUE(list.Save());
    }
    CPMOrderList list;
    open(list);
    ASSERT_EQ(list.GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.GetData(i)->Fname, names[i]);
        EXPECT_EQ(list.GetData(i)->OrderCount, 3);
        EXPECT_EQ(list.GetData(i)->Status, "Printing;Deleted");
    }
    // Ordinary names stay unquoted, as readers of the old form expect.
    EXPECT_NE(readFile(path()).find("\r\nplain.jpg,2,"), std::string::npos);
}

TEST_F(OrderListTest, FindAndSetIgnoreCaseButNotTheFolder) {
    CPMOrderList list;
    open(list);
    list.AddData(record("Photo.JPG", 3));
    EXPECT_NE(list.FindData("photo.jpg", 3), nullptr);
    EXPECT_EQ(list.FindData("photo.jpg", 4), nullptr);
    PMOrderRecord changed = record("Photo.JPG", 3, "Printing");
    EXPECT_TRUE(list.SetData("PHOTO.jpg", 3, changed));
    EXPECT_EQ(list.GetData(0)->Status, "Printing");
    EXPECT_FALSE(list.SetData("none.jpg", 3, changed));
}

TEST_F(OrderListTest, ParseAndFormatTimes) {
    const SYSTEMTIME t = ParseDateTime("2009/08/13 10:00:05");
    EXPECT_EQ(t.wYear, 2009);
    EXPECT_EQ(t.wMonth, 8);
    EXPECT_EQ(t.wDay, 13);
    EXPECT_EQ(t.wHour, 10);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(FormatDateTime(t), "2009/08/13 10:00:05");
    // A date without a time is not taken in part; even the year comes back as 0.
    const SYSTEMTIME zero = ParseDateTime("2009/08/13");
    EXPECT_EQ(zero.wYear, 0);
    EXPECT_EQ(zero.wDay, 0);
}

TEST_F(OrderListTest, ALockThatCannotBeTakenLeavesTheListAlone) {
    writeFile(path(), "a.jpg,1,P,S,1,0,t,,,P,S,0,1,-1,Waiting\r\n\r\n");
    // The named-mutex folder replaced by a file: no mutex can be made.
    fs::remove_all(root() / "run" / "sync" / "mutex");
    writeFile(root() / "run" / "sync" / "mutex", "");
    CPMOrderList list;
    list.Initialize(path(), kSpoolListMutex, nullptr, nullptr);
    EXPECT_FALSE(list.Lock());
    // Without the mutex both Open and Save refuse, so the added record stays in memory and the
    // file keeps its bytes.
    EXPECT_FALSE(list.Open());
    list.AddData(record("b.jpg", 1));
    EXPECT_FALSE(list.Save());
    EXPECT_EQ(readFile(path()), "a.jpg,1,P,S,1,0,t,,,P,S,0,1,-1,Waiting\r\n\r\n");
}

// Appends one record and marks the oldest of its own earlier records deleted, under the lock.
void appendAndMark(const std::string& path, const std::string& owner, int round) {
    // Runs in a forked child, so failures are reported through exit codes 3 and 4 for the parent
    // to check, not through test assertions.
    CPMOrderList list;
    list.Initialize(path, kSpoolListMutex, nullptr, nullptr);
    if (!list.Lock() || !list.Open()) _exit(3);
    // Odd rounds remove the first record whose name starts with the owner: round 1 removes x0,
    // round 3 removes x1, and round 19 removes x9, so x10 to x19 are left.
    if (round % 2 == 1) {
        for (int i = 0; i < list.GetCount(); ++i) {
            if (list.GetData(i)->Fname.rfind(owner, 0) == 0) {
                list.DeleteData(i);
                break;
            }
        }
    }
    list.AddData(record(owner + std::to_string(round) + ".jpg", 1));
    if (!list.Save()) _exit(4);
}

TEST_F(OrderListTest, TwoProcessesChangingTheListLoseNothing) {
    constexpr int kRounds = 20;
    pid_t children[2];
    const char* owners[2] = {"x", "y"};
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            for (int r = 0; r < kRounds; ++r) appendAndMark(path(), owners[c], r);
            // Ends the child here; otherwise it would go on with the loop, fork again and run the
            // parent's checks.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    CPMOrderList list;
    open(list);
    // Each process added 20 records and removed 10 of its own.
    EXPECT_EQ(list.GetCount(), 2 * (kRounds - kRounds / 2));
    for (int c = 0; c < 2; ++c)
        for (int r = kRounds / 2; r < kRounds; ++r)
            EXPECT_NE(list.FindData(owners[c] + std::to_string(r) + ".jpg", 1), nullptr);
}

TEST_F(OrderListTest, AKillBetweenWriteAndReplaceLeavesTheOldListWhole) {
    {
        CPMOrderList list;
        open(list);
        list.AddData(record("old.jpg", 1));
        ASSERT_TRUE(list.Save());
    }
    const std::string before = readFile(path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs in the child. Exit code 5 is
        // reached only if the hook did not fire, and the parent's WIFSIGNALED check then fails.
        CPMOrderList::SetBeforeReplaceHook([] { raise(SIGKILL); });
        CPMOrderList list;
        list.Initialize(path(), kSpoolListMutex, nullptr, nullptr);
        if (!list.Lock() || !list.Open()) _exit(3);
        list.AddData(record("new.jpg", 1));
        list.Save();
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path()), before);
    // The new record in the side file proves that the kill came after the write, not before it.
    EXPECT_NE(readFile(path() + "tmp").find("new.jpg"), std::string::npos);
    // The dead writer's lock is free again.
    CPMOrderList list;
    open(list);
    EXPECT_EQ(list.GetCount(), 1);
}

}  // namespace
}  // namespace pressdeck
