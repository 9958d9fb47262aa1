// Folder watch and job intake, deletion and clean-up, and the completion journal.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../../src/core/source_picture.h"
#include "core_fixture.h"
#include "pressdeck/iif_order.h"
#include "qel/base/files.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/capabilities.h"
#include "qel/testsupport/temp_station_root.h"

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

// Station time moves only when the test says.
struct ManualClock {
    ManualClock() { qel::Clock::setManual(true); }
    ~ManualClock() { qel::Clock::setManual(false); }
};

// A writer of another user (uid and gid 65534) that writes a picture in pieces, keeping the file
// open, each piece when told through a pipe; it closes the file after the last.
class SlowStranger {
  public:
    explicit SlowStranger(const std::filesystem::path& file) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(fromChild), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (::setgid(65534) || ::setuid(65534)) ::_exit(10);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) ::_exit(11);
            char piece[64];
            for (;;) {
                const ssize_t n = ::read(toChild[0], piece, sizeof piece);
                if (n <= 0) break;  // told to finish
                if (::write(fd, piece, size_t(n)) != n) ::_exit(12);
                if (::write(fromChild[1], "w", 1) != 1) ::_exit(13);
            }
            ::_exit(::close(fd) == 0 ? 0 : 14);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
    }
    ~SlowStranger() {
        if (m_to >= 0) finish();
    }
    void write(const std::string& piece) {
        ASSERT_EQ(::write(m_to, piece.data(), piece.size()), ssize_t(piece.size()));
        char done;
        ASSERT_EQ(::read(m_from, &done, 1), 1) << "the writer failed";
    }
    // Closes the file and ends the writer; its exit code (0: all written).
    int finish() {
        ::close(m_to);
        ::close(m_from);
        m_to = m_from = -1;
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
};

// A writer that is not the station's user: no lease tells whether it still has the file open
// (the station's user is not its owner; as root, CAP_LEASE is taken away on this thread). The
// file is taken only once its writer closed it and it stayed the same for the settle time,
// however long the writer pauses between its writes.
TEST_F(Intake, APictureWrittenSlowlyByAnotherUserIsTakenOnlyOnceItsWriterIsDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
    ManualClock manual;
    for (auto dir = folder(1); dir != m_root.path().parent_path(); dir = dir.parent_path())
        ASSERT_EQ(::chmod(dir.c_str(), dir == folder(1) ? 0777 : 0755), 0);
    const auto path = folder(1) / "slow.jpg";
    const uint64_t settle = CPMMainCore::kUnleasedSettleMs;
    qel::test::ScopedThreadCapabilityDrop noLease({CAP_LEASE});
    ASSERT_TRUE(core->ScanPrintFolders());  // the station watches before the picture comes
    {
        SlowStranger writer(path);
        for (int piece = 0; piece < 3; ++piece) {
            SCOPED_TRACE(piece);
            writer.write("piece " + std::to_string(piece) + ";");
            ASSERT_TRUE(core->ScanPrintFolders());
            EXPECT_TRUE(spool().empty()) << "taken while it is written";
            qel::Clock::advance(3 * settle);  // the writer pauses, keeping the file open
            ASSERT_TRUE(core->ScanPrintFolders());
            EXPECT_TRUE(spool().empty()) << "taken while its writer pauses";
        }
        ASSERT_EQ(writer.finish(), 0);
    }
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_TRUE(spool().empty()) << "taken before it stayed the same for the settle time";
    qel::Clock::advance(settle);
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(names(spool()), std::vector<std::string>{"1:slow.jpg"});
    EXPECT_EQ(readFile(path), "piece 0;piece 1;piece 2;");
}

// Names starting with "." are what copying tools write before they rename into place.
TEST_F(Intake, HiddenFilesAreNoJobs) {
    drop(1, ".IMG_0001.jpg");
    drop(1, ".jpg");
    drop(1, "IMG_0002.jpg");
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_EQ(names(spool()), std::vector<std::string>{"1:IMG_0002.jpg"});
    EXPECT_TRUE(std::filesystem::exists(folder(1) / ".IMG_0001.jpg"));
}

// A link to a file outside its print folder is refused unread (as a picture that cannot be read),
// also when a file already taken is replaced by one; links within the folder are followed.
TEST_F(Intake, LinksLeadingOutOfTheFolderAreRefusedUnread) {
    const auto outside = folderRoot / "elsewhere.jpg";
    writeFile(outside, "not for printing");
    ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
    writeFile(folder(2) / "other.jpg", "x");
    std::filesystem::create_directories(folder(1) / "sub");
    writeFile(folder(1) / "sub" / "below.jpg", "x");
    writeFile(folderRoot / "orders.iif", "[PrintInfo]\r\nPrintNum=9\r\n");
    struct Case {
        const char* name;
        std::filesystem::path target;
        bool refused;
    } cases[] = {
        {"out.jpg", outside, true},
        {"relative.jpg", "../elsewhere.jpg", true},
        {"other-folder.jpg", folder(2) / "other.jpg", true},
        {"order.iif", folderRoot / "orders.iif", true},
        {"below.jpg", "sub/below.jpg", false},
    };
    for (const Case& c : cases) std::filesystem::create_symlink(c.target, folder(1) / c.name);
    std::filesystem::create_symlink(folderRoot / "missing.jpg", folder(1) / "dangling.jpg");
    drop(1, "swapped.jpg");
    ASSERT_TRUE(core->ScanPrintFolders());
    const auto list = spool();
    const std::string refused = "200:" + LoadResString(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const PMOrderRecord& r) { return r.Fname == c.name; });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->Status, c.refused ? refused : "Waiting");
        if (std::string(c.name) == "order.iif") {
            EXPECT_EQ(it->OrderCount, 1) << "the order file outside was read";
        }
    }
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const PMOrderRecord& r) { return r.Fname == "dangling.jpg"; }),
              0);
    // Read now, the swapped file would be "not a picture" (201); unread it is 200.
    std::filesystem::remove(folder(1) / "swapped.jpg");
    std::filesystem::create_symlink(outside, folder(1) / "swapped.jpg");
    EXPECT_EQ(core->MakePrintImage1(record("swapped.jpg", 1), false), 200);
    EXPECT_EQ(core->MakePrintImage1(record("below.jpg", 1), false), 201);
    // Deleting a refused job takes the link away and leaves its target as it was.
    EXPECT_EQ(core->DeleteJob("out.jpg", 1), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(folder(1) / "out.jpg"));
    EXPECT_EQ(readFile(outside), "not for printing");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A link planted to a special file is no file of the folder: refused once (one history record),
// not again on every scan; once it changes it is refused afresh, once.
TEST_F(Intake, ALinkToADeviceIsRefusedOnceUntilItChanges) {
    std::filesystem::create_symlink("/dev/null", folder(1) / "null.jpg");
    const auto refusals = [&] {
        for (int scan = 0; scan < 5; ++scan) EXPECT_TRUE(core->ScanPrintFolders());
        const auto h = history();
        return std::count_if(h.begin(), h.end(),
                             [](const PMOrderRecord& r) { return r.Fname == "null.jpg"; });
    };
    EXPECT_EQ(refusals(), 1);
    const std::string once = logText("");
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(logText("").size(), once.size()) << "the later scans logged the link again";
    std::filesystem::remove(folder(1) / "null.jpg");
    std::filesystem::create_symlink("/dev/zero", folder(1) / "null.jpg");
    EXPECT_EQ(refusals(), 2);
}

// The picture read is the file that was checked, whatever its name's bytes; a link out of the
// folder or a FIFO planted under a picture's name is refused without blocking the core.
TEST_F(Intake, APictureIsReadFromTheFileThatWasOpenedAndChecked) {
    const auto picture = newZopImage();
    ASSERT_EQ(picture->CreateCanvas24(940, 632, 40, 90, 160), S_OK);
    const auto outside = folderRoot / "private.bmp";
    ASSERT_EQ(CPMMainCore::SaveDib(outside.string(), picture.get()), 1);
    std::filesystem::create_directories(folder(1) / "sub");
    std::filesystem::copy_file(outside, folder(1) / "sub" / "below.bmp");
    std::filesystem::copy_file(outside, folder(1) / "plain.bmp");
    std::filesystem::copy_file(outside, folder(1) / "\xff\xfe photo.bmp");
    std::filesystem::create_symlink("sub/below.bmp", folder(1) / "inside.bmp");
    std::filesystem::create_symlink(outside, folder(1) / "planted.bmp");
    ASSERT_EQ(::mkfifo((folder(1) / "fifo.bmp").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"plain.bmp", 0},     {"\xff\xfe photo.bmp", 0},  // a name that is not UTF-8
        {"inside.bmp", 0},                                // a link within the folder
        {"planted.bmp", 200},                             // a link out of it
        {"fifo.bmp", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core->MakePrintImage1(record(c.name, 1), false), c.result);
    }
}

// The reader's name leads to the descriptor opened and checked: a link swapped in for the
// source after the check is not what is read.
TEST(SourcePicture, ASwappedLinkIsNotRead) {
    qel::test::TempStationRoot root;
    const auto folder = root.path() / "print";
    std::filesystem::create_directories(folder);
    writeFile(folder / "photo.jpg", "checked");
    writeFile(root.path() / "secret.jpg", "secret");
    std::string readPath;
    {
        core::SourcePicture picture;
        ASSERT_TRUE(picture.open((folder / "photo.jpg").string(), folder.string()));
        readPath = picture.readPath();
        EXPECT_EQ(std::filesystem::path(readPath).extension(), ".jpg");
        std::filesystem::remove(folder / "photo.jpg");
        std::filesystem::create_symlink(root.path() / "secret.jpg", folder / "photo.jpg");
        EXPECT_EQ(readFile(readPath), "checked");
        core::SourcePicture again;
        EXPECT_FALSE(again.open((folder / "photo.jpg").string(), folder.string()));
    }
    // Closed, it leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(readPath).parent_path()));
}

// A file the station cannot read is taken once it stopped changing, and its job is refused as an
// image that cannot be read; it does not wait unseen for ever. (Root's override of file modes is
// taken away on this thread, so that root meets what the station's user meets.)
TEST_F(Intake, AnUnreadableFileIsTakenAndRefusedAsUnreadable) {
    ManualClock manual;
    const auto path = drop(1, "locked.jpg");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    qel::test::ScopedThreadCapabilityDrop unprivileged({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_TRUE(spool().empty()) << "not yet seen unchanged for the settle time";
    qel::Clock::advance(CPMMainCore::kUnleasedSettleMs);
    ASSERT_TRUE(core->ScanPrintFolders());
    ASSERT_EQ(names(spool()), std::vector<std::string>{"1:locked.jpg"});
    ASSERT_TRUE(core->RunJobManagement());
    const auto list = spool();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Status, "200:" + LoadResString(200));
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
        qel::ComPtr<IZOPImage> image = newZopImage();
        ASSERT_NE(image.get(), nullptr);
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

// A journal line that names a path outside its print folder deletes nothing: the journal is
// written in a folder the station's group may write.
TEST_F(Deletion, AJournalLineLeadingOutOfThePrintFolderDeletesNothing) {
    const auto keep = folderRoot / "keep.jpg";
    writeFile(keep, "keep");
    const auto inFolder = drop(1, "printed.jpg");
    CPMOrderList h;
    h.Initialize(GetSetting()->historyFilePath, kHistoryListMutex, nullptr, nullptr);
    h.Lock();
    h.Open();
    for (const char* name : {"printed.jpg", "../keep.jpg", "keep.jpg"})
        h.AddData(record(name, 1, 1, 1, ids::kPrintCompletion));
    h.Save();
    h.Unlock();
    const std::string f1 = folder(1).string() + "/";
    writeFile(GetSetting()->infoFolder + "CompleteJournal.txt",
              "1\tkeep.jpg\t2026/12/15 10:00:00\t" + keep.string() + "\n" +  // absolute, outside
                  "1\t../keep.jpg\t2026/12/15 10:00:00\t" + f1 + "../keep.jpg\n" +
                  "1\tprinted.jpg\t2026/12/15 10:00:00\t" + f1 + "../keep.jpg\n" +
                  "1\tprinted.jpg\t2026/12/15 10:00:00\t" + inFolder.string() + "\n");
    core->RecoverCompletionJournal();
    EXPECT_EQ(readFile(keep), "keep");
    EXPECT_FALSE(std::filesystem::exists(inFolder));
}

}  // namespace
}  // namespace pressdeck::test
