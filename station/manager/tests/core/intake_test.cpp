// Folder watch and job intake, deletion and clean-up, and the completion journal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core_fixture.h"
#include "pressdeck/iif_order.h"
#include "qel/base/files.h"

namespace pressdeck::test {
namespace {

std::vector<std::string> names(const std::vector<PMOrderRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(std::to_string(r.FolderNo) + ":" + r.Fname);
    return out;
}

void setMtime(const std::filesystem::path& p, int secondsAgo) {
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

using Intake = CoreTest;

TEST_F(Intake, TakesAcceptedExtensionsOrderFilesAndTheSameNameInTwoFolders) {
    drop(1, "A.JPG");
    drop(1, "b.bmp");
    drop(1, "c.tif");
    drop(1, "noext");
    drop(2, "same.jpg");
    drop(3, "same.jpg");
    std::filesystem::create_directories(folder(1) / "sub.jpg");
    writeFile(folder(2) / "order.IIF",
              "[PrinterNo]\r\nSCSI-ID=1\r\n[PrintInfo]\r\nPrintNum=3\r\nImageFilePath=same.jpg\r\n"
              "PaperSize=NoSuchPaper\r\n");
    ASSERT_TRUE(core->ScanPrintFolders());
    auto list = spool();
    auto got = names(list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1:A.JPG", "1:b.bmp", "2:order.IIF", "2:same.jpg",
                                             "3:same.jpg"}));
    for (const auto& r : list) {
        SCOPED_TRACE(r.Fname);
        EXPECT_EQ(r.Status, "Waiting");
        EXPECT_EQ(r.PrintSize, "4x6");  // an order's unknown paper falls back to the folder's
        EXPECT_EQ(r.ReceiveTime.size(), 19u);
        if (r.Fname == "order.IIF") {
            EXPECT_EQ(r.OrderCount, 3);
            EXPECT_EQ(r.PrinterNo, 1);
        } else {
            EXPECT_EQ(r.OrderCount, 1);
            EXPECT_EQ(r.PrinterNo, 0xFFFF);
        }
    }
    // A second scan adds nothing.
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(spool().size(), 5u);
}

TEST_F(Intake, AFileStillBeingWrittenWaitsForItsWriter) {
    const auto path = folder(1) / "copying.jpg";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "half", 4), 4);
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_TRUE(spool().empty());
    ::close(fd);
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(names(spool()), std::vector<std::string>{"1:copying.jpg"});
}

TEST_F(Intake, AutoSortTakesTheOldestFirstAndAllTenFoldersAreWatched) {
    setNumber("SpoolInfo", "AutoSort", 1);
    for (int n = 4; n <= 10; ++n) addFolder(n);
    GetSetting()->LoadSetting();
    setMtime(drop(1, "late.jpg"), 10);
    setMtime(drop(1, "early.jpg"), 20);
    for (int n = 2; n <= 10; ++n) drop(n, "p.jpg");
    ASSERT_TRUE(core->ScanPrintFolders());
    const auto got = names(spool());
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], "1:early.jpg");
    EXPECT_EQ(got[1], "1:late.jpg");
    EXPECT_EQ(got[10], "10:p.jpg");
}

TEST_F(Intake, VanishedWaitingJobsGoToTheHistoryAndCompletedOnesLoseTheirFile) {
    drop(1, "done.jpg");
    writeSpool({record("gone.jpg", 1), record("done.jpg", 1, 1, 1, ids::kPrintCompletion),
                record("printing.jpg", 1, 1, 0, ids::kPrinting)});
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(names(spool()), std::vector<std::string>{"1:printing.jpg"});
    EXPECT_FALSE(std::filesystem::exists(folder(1) / "done.jpg"));
    const auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Fname, "gone.jpg");
    EXPECT_EQ(h[0].Status, "Deleted");
}

TEST_F(Intake, AnUnsavableListStopsTheWatchUntilRefresh) {
    drop(1, "a.jpg");
    std::filesystem::create_directories(GetSetting()->spoolFilePath);  // a folder: no list file
    EXPECT_FALSE(core->ScanPrintFolders());
    std::filesystem::remove(GetSetting()->spoolFilePath);
    EXPECT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(spool().size(), 1u);
}

// --- Deletion -----------------------------------------------------------------------------------

using Deletion = CoreTest;

TEST_F(Deletion, DeleteJobWritesTheHistoryStateOfItsOldState) {
    struct Case {
        const char* name;
        std::string state;
        const char* history;  // nullptr: no history record
    } cases[] = {
        {"waiting.jpg", "Waiting", "Deleted"},
        {"error.jpg", "203:too large", "203:too large;Deleted"},
        {"done.jpg", "Print completion", nullptr},
    };
    std::vector<PMOrderRecord> records;
    for (const auto& c : cases) {
        drop(1, c.name);
        auto r = record(c.name, 1);
        r.Status = c.state;
        records.push_back(r);
    }
    records.push_back(record("busy.jpg", 1, 1, 0, ids::kPrinting));
    writeSpool(records);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string upper = c.name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_EQ(core->DeleteJob(upper, 1), 0);  // names match without regard to case
        EXPECT_FALSE(std::filesystem::exists(folder(1) / c.name));
        const auto h = history();
        const bool found = std::any_of(h.begin(), h.end(), [&](const PMOrderRecord& r) {
            return r.Fname == c.name && c.history && r.Status == c.history;
        });
        EXPECT_EQ(found, c.history != nullptr);
    }
    EXPECT_EQ(core->DeleteJob("busy.jpg", 1), -1);
    EXPECT_EQ(core->DeleteJob("unknown.jpg", 1), 0);
    EXPECT_EQ(names(spool()), std::vector<std::string>{"1:busy.jpg"});
}

TEST_F(Deletion, ADeleteListCancelsPrintingJobsAndRefusesPathsOutsideThePrintFolders) {
    drop(1, "wait.jpg");
    writeFile(folder(1) / "order.iif", "[PrintInfo]\r\nPrintNum=2\r\n");
    const auto outside = folderRoot / "elsewhere.jpg";
    writeFile(outside, "keep");
    auto printing = record("order.iif", 1, 2, 0, ids::kPrinting);
    writeSpool({record("wait.jpg", 1), printing});
    core->job(3) = printing;
    {
        qel::LockGuard lock(SpoolAreaLock());
        qel::ComPtr<IZOPImage> image;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"Canvasleaf.ZOPImage", &clsid), S_OK);
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, image.out()),
            S_OK);
        core->spoolArea()->SetSlotJob(image.detach(), printing, 3);
        core->spoolArea()->GetSlot(3)->entries[0].printerId = 1;
        core->spoolArea()->GetSlot(3)->entries[0].status = "Printing";
    }
    for (const auto& p : {folder(1) / "WAIT.jpg", folder(1) / "order.iif", outside})
        core->SetDeleteJob(p.string());
    EXPECT_EQ(core->DeleteListJob(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder(1) / "wait.jpg"));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_EQ(manager->cancels, (std::vector<std::pair<int, uint16_t>>{{3, 1}}));
    const auto left = spool();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Status, "Cancelling");
    IifOrderFile order;
    order.ReadIifFile((folder(1) / "order.iif").string());
    EXPECT_EQ(order.ErrorString, "Cancelling");

    // The command file's answer: the history names wait.jpg; the outside path is left alone.
    core->CheckDeleteHistory();
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(core->deleteRequests()[0].done);
    EXPECT_FALSE(core->deleteRequests()[2].done);
}

// --- Completion journal -------------------------------------------------------------------------

TEST_F(Deletion, AJournalledSourceIsDeletedAtStartOnlyWhenTheHistoryHoldsIt) {
    const auto inHistory = drop(1, "printed.jpg");
    const auto notInHistory = drop(1, "unsaved.jpg");
    CPMOrderList h;
    h.Initialize(GetSetting()->historyFilePath, kHistoryListMutex, nullptr, nullptr);
    h.Lock();
    h.Open();
    h.AddData(record("printed.jpg", 1, 1, 1, ids::kPrintCompletion));
    h.Save();
    h.Unlock();
    writeFile(GetSetting()->infoFolder + "CompleteJournal.txt",
              "1\tprinted.jpg\t2026/12/15 10:00:00\t" + inHistory.string() + "\n" +
                  "1\tunsaved.jpg\t2026/12/15 10:00:00\t" + notInHistory.string() + "\n");
    core->RecoverCompletionJournal();
    EXPECT_FALSE(std::filesystem::exists(inHistory));
    EXPECT_TRUE(std::filesystem::exists(notInHistory));
    EXPECT_FALSE(std::filesystem::exists(GetSetting()->infoFolder + "CompleteJournal.txt"));
}

}  // namespace
}  // namespace pressdeck::test
