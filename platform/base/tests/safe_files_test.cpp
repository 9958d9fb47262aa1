/*
 * Checks how folders and shared files are opened below a base folder without being led elsewhere
 * by links. Folders are opened by a walk from the base that can create missing ones; a file is
 * then opened by name relative to the folder's descriptor. A second check on the open file rejects
 * what opening alone lets through. The tests plant links, FIFOs and files in the way, and
 * afterwards look at the places those links lead to.
 */
#include "qel/base/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class SafeFiles : public qel::test::StationRootTest {};

TEST_F(SafeFiles, FoldersBelowTheBaseAreNeverFollowed) {
    // "base/linked" leads to this folder outside the base. It must still be empty at the end,
    // which shows that the case "linked/below" did not create its folder through the link.
    fs::create_directories(root() / "elsewhere");
    fs::create_directories(root() / "base/real");
    fs::create_directory_symlink(root() / "elsewhere", root() / "base/linked");
    std::ofstream(root() / "base/file") << "x";
    // The last path would resolve to an existing folder, yet it is refused for containing "..".
    // With create set, missing folders are made at each level, but a link or a file on the way
    // still ends the walk.
    struct Case {
        const char* name;
        fs::path relative;
        bool create;
        bool opens;
        const char* text;  // in the failure text
    } cases[] = {
        {"a real folder", "real", false, true, ""},
        {"the base itself", "", false, true, ""},
        {"a missing folder, made", "made/deeper", true, true, ""},
        {"a missing folder, not made", "missing", false, false, "cannot open the folder"},
        {"a link", "linked", false, false, "is a link"},
        {"a link, even when making folders", "linked/below", true, false, "is a link"},
        {"a file in the way", "file/below", true, false, "is not a folder"},
        {"a way out", "real/../../elsewhere", false, false, "\"..\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        qel::FolderWalk walk;
        walk.create = c.create;
        const qel::UniqueFd fd = qel::openFolderBelow(root() / "base", c.relative, walk, &error);
        EXPECT_EQ(fd.valid(), c.opens) << error;
        if (!c.opens) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
    EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
}

TEST_F(SafeFiles, AFolderMadeGetsItsModeAndKeepsAnInheritedSetGroupBit) {
    fs::create_directories(root() / "shared");
    // On Linux a folder made below one with the set-group bit inherits that bit. Setting exactly
    // 01770 on the new folder would clear it again, so the expected mode is 01770 plus 02000,
    // which is 03770.
    ASSERT_EQ(::chmod((root() / "shared").c_str(), 02770), 0);
    // The umask belongs to the whole process and has to be put back. The checks up to that point
    // are EXPECTs, which carry on after a failure, so the restoring call is still reached.
    const mode_t previous = ::umask(0007);
    qel::FolderWalk walk;
    walk.create = true;
    walk.mode = 01770;
    std::string error;
    EXPECT_TRUE(qel::openFolderBelow(root() / "shared", "sync", walk, &error)) << error;
    ::umask(0077);  // a umask that takes bits away: the mode is set all the same
    EXPECT_TRUE(qel::openFolderBelow(root(), "strict", walk, &error)) << error;
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat((root() / "shared/sync").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 03770u);
    // A umask of 0077 alone would have left 01700 here.
    ASSERT_EQ(::stat((root() / "strict").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01770u);
}

TEST_F(SafeFiles, SharedFilesMustBePlainFilesWithOneName) {
    const fs::path victim = root() / "victim";
    // Both links to this file must leave its text and its 0644 mode alone; they are compared after
    // all cases have run.
    std::ofstream(victim) << "precious";
    ::chmod(victim.c_str(), 0644);
    // Refusal comes in two stages. Symbolic links already fail to open, dangling or not, while a
    // hard link and a FIFO do open and are turned away by checkSharedFile: the first has a second
    // name, the second is not a plain file.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool opens;    // openFileAt succeeds
        bool shared;   // and checkSharedFile passes
        bool created;  // the call made the file
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, true, true, true},
        {"a plain file", [](const fs::path& p) { std::ofstream(p) << "lock"; }, true, true, false},
        {"a link", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false, false, false},
        {"a dangling link",
         [&](const fs::path& p) { fs::create_symlink(root() / "made-through", p); }, false, false,
         false},
        {"a hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); }, true, false,
         false},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }, true, false,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "object" + std::to_string(n++);
        c.plant(root() / name);
        std::string error;
        const qel::UniqueFd dir = qel::openFolderBelow(root(), "", {}, &error);
        ASSERT_TRUE(dir) << error;
        // Must become true only when the call made the file itself, not when it found one there.
        bool created = false;
        const qel::UniqueFd fd = qel::openFileAt(dir.get(), name, O_RDWR | O_CREAT | O_NONBLOCK,
                                                 0660, &created, root() / name, &error);
        EXPECT_EQ(fd.valid(), c.opens) << error;
        EXPECT_EQ(created, c.created);
        if (fd) {
            EXPECT_EQ(qel::checkSharedFile(fd.get(), root() / name, &error), c.shared);
        }
        if (!c.shared) {
            // Whichever stage refused, its text has to give the full path, although the file was
            // opened by its bare name.
            EXPECT_NE(error.find((root() / name).string()), std::string::npos) << error;
        }
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
    // Creating through the dangling link would have made this target. The status is taken without
    // following links, so a link left at this path would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "made-through")));
    struct stat st {};
    // The file made by the first case, as the numbering starts at 0.
    ASSERT_EQ(::stat((root() / "object0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);  // whatever the umask
}

}  // namespace
