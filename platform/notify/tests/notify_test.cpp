/*
 * Checks folder change notification through its public calls, on real folders under a temporary
 * station root. The kernel queues an inotify event as part of the file operation that causes it,
 * so a wait of zero milliseconds right after a change already sees it and the tests need no
 * sleeps. Each test starts with a folder to watch, holding one file and one subfolder, and a
 * second folder outside it for moves in and out.
 */
#include "qel/notify/notify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "qel/base/handle.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class Notify : public qel::test::StationRootTest {
  protected:
    // Also called by the table test, to rebuild both folders between cases.
    void SetUp() override {
        watched = root() / "watched";
        outside = root() / "outside";
        fs::create_directories(watched / "sub");
        fs::create_directories(outside);
        touch(watched / "existing.jpg");
        touch(outside / "arriving.jpg");
    }
    // Truncates an existing file and writes it again, which is a write and no name change; a
    // missing file is created.
    static void touch(const fs::path& p) { std::ofstream(p) << "data"; }
    HANDLE watch(BOOL subtree = FALSE, DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME) {
        HANDLE h = FindFirstChangeNotificationA(watched.c_str(), subtree, filter);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        return h;
    }
    // A look without waiting; it leaves the handle signalled.
    static bool signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    fs::path watched, outside;
};

struct ChangeCase {
    const char* name;
    void (*change)(const fs::path& watched, const fs::path& outside);
    bool seenInFolder;   // FALSE subtree, file names
    bool seenInSubtree;  // TRUE subtree, file names
};

const ChangeCase kChanges[] = {
    {"file created", [](auto& w, auto&) { std::ofstream(w / "new.jpg") << "x"; }, true, true},
    {"file deleted", [](auto& w, auto&) { fs::remove(w / "existing.jpg"); }, true, true},
    {"file renamed", [](auto& w, auto&) { fs::rename(w / "existing.jpg", w / "renamed.jpg"); },
     true, true},
    {"file moved in", [](auto& w, auto& o) { fs::rename(o / "arriving.jpg", w / "arrived.jpg"); },
     true, true},
    {"file moved out", [](auto& w, auto& o) { fs::rename(w / "existing.jpg", o / "left.jpg"); },
     true, true},
    {"file written",
     [](auto& w, auto&) { std::ofstream(w / "existing.jpg", std::ios::app) << "more"; }, false,
     false},
    {"folder created", [](auto& w, auto&) { fs::create_directory(w / "newdir"); }, false, false},
    {"file created in a subfolder",
     [](auto& w, auto&) { std::ofstream(w / "sub" / "deep.jpg") << "x"; }, false, true},
    {"file in a subfolder made after the watch",
     [](auto& w, auto&) {
         // Nothing reads events between these two steps, so x.jpg exists before the new folder
         // gets its watch. The handle signals because it finds that folder not empty, not through
         // an event for x.jpg.
         fs::create_directory(w / "late");
         std::ofstream(w / "late" / "x.jpg") << "x";
     },
     false, true},
    {"change elsewhere", [](auto&, auto& o) { std::ofstream(o / "other.jpg") << "x"; }, false,
     false},
};

TEST_F(Notify, FileNameChangesSignalTheFolderHandle) {
    for (const bool subtree : {false, true}) {
        for (const auto& c : kChanges) {
            SCOPED_TRACE(std::string(c.name) + (subtree ? " (subtree)" : ""));
            // Some cases use up existing.jpg or arriving.jpg, so each starts from fresh folders,
            // made before the handle so that their events cannot reach it.
            fs::remove_all(watched);
            fs::remove_all(outside);
            SetUp();
            HANDLE h = watch(subtree);
            EXPECT_FALSE(signalled(h));
            c.change(watched, outside);
            EXPECT_EQ(signalled(h), subtree ? c.seenInSubtree : c.seenInFolder);
            EXPECT_TRUE(FindCloseChangeNotification(h));
        }
    }
}

TEST_F(Notify, StaysSignalledUntilRearmedAndLosesNoChange) {
    HANDLE h = watch();
    touch(watched / "a.jpg");
    EXPECT_TRUE(signalled(h));
    EXPECT_TRUE(signalled(h));  // waits only look
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_FALSE(signalled(h));

    touch(watched / "b.jpg");
    EXPECT_TRUE(signalled(h));
    touch(watched / "c.jpg");  // after the look, before the re-arm
    // Re-arming clears the flag but leaves the queue unread, so the event for c.jpg signals the
    // next wait.
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_TRUE(signalled(h));  // not lost
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_FALSE(signalled(h));
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
    FindCloseChangeNotification(h);
}

TEST_F(Notify, TenFoldersAtOnceAndSharedFolders) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 10; ++i) {
        const fs::path folder = root() / ("print" + std::to_string(i));
        fs::create_directory(folder);
        handles.push_back(
            FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(WaitForMultipleObjects(10, handles.data(), FALSE, 0), WAIT_TIMEOUT);
    touch(root() / "print7" / "order.iif");
    // The result names the signalled handle by its place in the array: handles[7] watches print7.
    EXPECT_EQ(WaitForMultipleObjects(10, handles.data(), FALSE, 0), WAIT_OBJECT_0 + 7);

    // Two handles on one folder: both see changes; closing one leaves the other working.
    HANDLE again = FindFirstChangeNotificationA((root() / "print7").c_str(), FALSE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(signalled(again));  // a new handle starts unsignalled
    // Still signalled by order.iif; without the re-arm the check below would pass even if
    // second.jpg went unseen.
    FindNextChangeNotification(handles[7]);
    touch(root() / "print7" / "second.jpg");
    EXPECT_TRUE(signalled(handles[7]));
    EXPECT_TRUE(signalled(again));
    // Both handles share one kernel watch, which must outlive this close because the other still
    // owns it.
    EXPECT_TRUE(FindCloseChangeNotification(handles[7]));
    FindNextChangeNotification(again);
    touch(root() / "print7" / "third.jpg");
    EXPECT_TRUE(signalled(again));
    FindCloseChangeNotification(again);
    for (int i = 0; i < 10; ++i)
        if (i != 7) {
            EXPECT_TRUE(FindCloseChangeNotification(handles[i]));
        }
}

TEST_F(Notify, DeletedFolderSignalsAndRearmFails) {
    HANDLE h = watch();
    fs::remove_all(watched);
    // This wait must come before the re-arm: it reads the events that mark the folder as gone, and
    // the re-arm reads none.
    EXPECT_TRUE(signalled(h));
    EXPECT_FALSE(FindNextChangeNotification(h));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(FindCloseChangeNotification(h));
}

TEST_F(Notify, OtherFiltersAndBadArguments) {
    HANDLE writes = watch(FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    HANDLE dirs = watch(FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
    // Both handles share one watch, so this write reaches both and only their filters tell them
    // apart.
    touch(watched / "existing.jpg");
    EXPECT_TRUE(signalled(writes));
    EXPECT_FALSE(signalled(dirs));
    fs::create_directory(watched / "newdir");
    EXPECT_TRUE(signalled(dirs));
    FindCloseChangeNotification(writes);
    FindCloseChangeNotification(dirs);

    struct Case {
        const char* name;
        // No value means that NULL is passed.
        std::optional<std::string> path;
        DWORD filter;
        DWORD error;
    } cases[] = {
        {"NULL path", std::nullopt, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_INVALID_PARAMETER},
        {"no filter", watched.string(), 0, ERROR_INVALID_PARAMETER},
        {"missing folder", (root() / "none").string(), FILE_NOTIFY_CHANGE_FILE_NAME,
         ERROR_FILE_NOT_FOUND},
        {"missing parent", (root() / "none" / "x").string(), FILE_NOTIFY_CHANGE_FILE_NAME,
         ERROR_PATH_NOT_FOUND},
        {"a file", (watched / "existing.jpg").string(), FILE_NOTIFY_CHANGE_FILE_NAME,
         ERROR_DIRECTORY},
    };
    // A folder missing from an existing parent gives ERROR_FILE_NOT_FOUND, while a missing parent
    // gives ERROR_PATH_NOT_FOUND.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindFirstChangeNotificationA(c.path ? c.path->c_str() : nullptr, FALSE, c.filter),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A valid handle of another kind: both calls must refuse it, and the refused close must leave
    // it open for CloseHandle.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(FindNextChangeNotification(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindCloseChangeNotification(event));
    EXPECT_FALSE(FindNextChangeNotification(INVALID_HANDLE_VALUE));
    CloseHandle(event);
}

}  // namespace
