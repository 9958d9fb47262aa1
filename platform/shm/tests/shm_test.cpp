/*
 * Checks named and unnamed file mappings through the public calls, both within one process and
 * between a parent and its child processes. A child opens the same name, and one-letter messages
 * fix the order in which the two sides write, check and let go. The lifetime tests then drop
 * handles and views step by step and look at whether the name still exists and whether a new
 * mapping starts zeroed. The remaining tests cover error codes and the size of an existing
 * mapping.
 */
#include "qel/shm/shm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace {

using qel::ScopedHandle;
using qel::test::Child;
using qel::test::SyncTest;

constexpr const char* kName = "RA-ZI Share Memory";

// Parent and child make the same call; GetLastError() then tells whether it created the mapping or
// found it.
HANDLE createShared() {
    return CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
}

bool allZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST_F(SyncTest, SharedMemoryBetweenTwoProcessesAndGoneAfterAllClose) {
    ScopedHandle mapping(createShared());
    ASSERT_TRUE(mapping);
    ASSERT_EQ(GetLastError(), 0u);
    auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(allZero(view, 4096));
    // Written before the child starts, because the child compares the text as soon as it has its
    // view.
    std::strcpy(view, "printer table");

    // The exit codes 1 to 3 tell which step failed in the child.
    Child child([](Child::Channel& ch) {
        HANDLE h = createShared();
        if (!h || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
        auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
        if (!p || std::strcmp(p, "printer table") != 0) return 2;
        std::strcpy(p + 100, "from the child");
        // 'w' says that the text at offset 100 is in place. Waiting for 'q' keeps the child's
        // handle and view open while the parent drops its own.
        ch.send('w');
        return ch.expect('q') ? 0 : 3;
    });
    child.expect('w');
    EXPECT_STREQ(view + 100, "from the child");
    // The view and the handle must both go, or the Open below would find this process's own object
    // instead of depending on the child.
    EXPECT_TRUE(UnmapViewOfFile(view));
    mapping.reset();
    // The child still has it open.
    ScopedHandle opened(OpenFileMapping(FILE_MAP_READ, FALSE, kName));
    ASSERT_TRUE(opened);
    auto* readView = static_cast<const char*>(MapViewOfFile(opened.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(readView, nullptr);
    EXPECT_STREQ(readView, "printer table");
    EXPECT_TRUE(UnmapViewOfFile(readView));
    // Closed before 'q' is sent, so that the child is the last holder of the name.
    opened.reset();
    child.send('q');
    EXPECT_EQ(child.join(), 0);

    SetLastError(0);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::is_empty(root() / "run" / "shm"));
    ScopedHandle fresh(createShared());
    EXPECT_EQ(GetLastError(), 0u);
    // FILE_MAP_WRITE alone also gives read access, which allZero needs.
    auto* freshView = static_cast<char*>(MapViewOfFile(fresh.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(freshView, nullptr);
    EXPECT_TRUE(allZero(freshView, 4096));
    UnmapViewOfFile(freshView);
}

// A killed process runs no destructors, so its file may stay behind. The kernel drops its presence
// lock, and the next Create treats the file as absent and clears it.
TEST_F(SyncTest, SharedMemoryOfAKilledProcessStartsZeroedAgain) {
    Child holder([](Child::Channel& ch) {
        HANDLE h = createShared();
        auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        // A nonzero fill makes any byte left over from the old mapping visible to allZero.
        std::memset(p, 0x5A, 4096);
        ch.send('h');
        ch.hang();
        return 0;
    });
    holder.expect('h');
    {
        // The inner scope closes this handle before the kill. If it stayed open, the parent itself
        // would keep the name and the next Create would report ERROR_ALREADY_EXISTS.
        ScopedHandle seen(createShared());
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    holder.kill();
    ScopedHandle fresh(createShared());
    EXPECT_EQ(GetLastError(), 0u);
    auto* p = static_cast<char*>(MapViewOfFile(fresh.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 4096));
    UnmapViewOfFile(p);
}

TEST_F(SyncTest, ViewKeepsItsMappingAlive) {
    // The cast gives both list elements the type const char*, without which the list's type could
    // not be deduced.
    for (const char* name : {static_cast<const char*>(nullptr), "Kept"}) {
        SCOPED_TRACE(name ? name : "(unnamed)");
        HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name);
        ASSERT_NE(h, nullptr);
        auto* a = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        // The second view starts at 4096 and ends exactly at 8192, so a[4096] and b[0] are the
        // same byte.
        auto* b = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 4096, 4096));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // From here only the two views hold the mapping.
        CloseHandle(h);
        a[4096] = 'x';
        EXPECT_EQ(b[0], 'x');  // two views of one memory
        if (name) {
            // This handle closes at the end of its block; otherwise it would keep the name past
            // the last unmap and the final Open would succeed.
            ScopedHandle again(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name));
            EXPECT_TRUE(again) << "a view keeps the name";
        }
        EXPECT_TRUE(UnmapViewOfFile(a));
        EXPECT_TRUE(UnmapViewOfFile(b));
        if (name) {
            EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
        }
    }
}

TEST_F(SyncTest, FileMappingErrors) {
    ScopedHandle rw(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "E"));
    ScopedHandle ro(
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr));
    // A valid handle of another kind, so the lookup fails because of the object's type.
    ScopedHandle event(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    struct Case {
        const char* what;
        // The calls return handles, pointers or BOOL; negating each result gives one common test
        // for failure.
        std::function<bool()> call;  // true when the call failed
        DWORD error;
    };
    const Case cases[] = {
        {"a file handle",
         [] { return !CreateFileMapping(nullptr, nullptr, PAGE_READWRITE, 0, 16, "F"); },
         ERROR_INVALID_HANDLE},
        {"size 0",
         [] {
             return !CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "Z");
         },
         ERROR_INVALID_PARAMETER},
        {"bad protection",
         [] { return !CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 16, "P"); },
         ERROR_INVALID_PARAMETER},
        {"not a mapping", [&] { return !MapViewOfFile(event.get(), FILE_MAP_READ, 0, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"misaligned", [&] { return !MapViewOfFile(rw.get(), FILE_MAP_READ, 0, 100, 16); },
         ERROR_MAPPED_ALIGNMENT},
        {"past the end", [&] { return !MapViewOfFile(rw.get(), FILE_MAP_READ, 0, 0, 4097); },
         ERROR_ACCESS_DENIED},
        {"write view of read-only",
         [&] { return !MapViewOfFile(ro.get(), FILE_MAP_WRITE, 0, 0, 0); }, ERROR_ACCESS_DENIED},
        {"unmap unknown", [] { return !UnmapViewOfFile(&kName); }, ERROR_INVALID_ADDRESS},
        {"open missing", [] { return !OpenFileMapping(FILE_MAP_READ, FALSE, "Missing"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Cleared so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(SyncTest, ExistingMappingKeepsItsSize) {
    ScopedHandle small(
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "S"));
    // Asks for 65536 bytes but gets the existing 4096, so a view of 8192 fails while bytes 0 maps
    // up to the real end.
    ScopedHandle big(
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, "S"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(MapViewOfFile(big.get(), FILE_MAP_READ, 0, 0, 8192), nullptr);
    void* p = MapViewOfFile(big.get(), FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(p, nullptr);
    UnmapViewOfFile(p);
}

}  // namespace
