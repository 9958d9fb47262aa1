/*
 * Checks the GlobalAlloc family on live blocks and on handles that are not valid: a locked block
 * keeps its address, and a bad handle fails in every call tried.
 */
#include "qel/base/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qel/base/handle.h"

TEST(GlobalMemory, BlockLivesFromAllocToFree) {
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0) << i;  // zero-filled
    std::memset(p, 7, 100);
    EXPECT_EQ(GlobalLock(h), p);  // locks count, the block never moves
    // Two locks are held. The first unlock leaves one and returns true, the second releases the
    // last and returns false, which is no failure here.
    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, UnknownAndFreedHandlesFail) {
    int local = 0;
    HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(freed, nullptr);
    EXPECT_EQ(GlobalSize(freed), 0u);
    ASSERT_EQ(GlobalFree(freed), nullptr);
    for (HGLOBAL h : {static_cast<HGLOBAL>(&local), freed, static_cast<HGLOBAL>(nullptr)}) {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_FALSE(GlobalUnlock(h));
        // GlobalFree returns null on success and the handle itself on failure.
        EXPECT_EQ(GlobalFree(h), h);
    }
}
