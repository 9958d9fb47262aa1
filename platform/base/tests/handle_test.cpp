/*
 * Checks that handles to one object are counted, using a probe that counts its closing calls.
 */
#include "qel/base/handle.h"

#include <gtest/gtest.h>

namespace {

struct Probe : qel::KernelObject {
    int* closed;
    explicit Probe(int* c) : closed(c) {}
    void onLastHandleClosed() override { ++*closed; }
};

TEST(Handle, CloseIsCountedPerObjectAndUnknownHandlesFail) {
    int closed = 0;
    HANDLE h = qel::registerHandle(std::make_shared<Probe>(&closed));
    ASSERT_NE(h, nullptr);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &dup, 0, FALSE, 0));
    EXPECT_EQ(qel::lookupHandle(h), qel::lookupHandle(dup));
    // Closing h ends only that handle. The object stays open through dup, so the probe's count
    // rises from 0 to 1 at the second close.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(qel::lookupHandle(h), nullptr);
    EXPECT_TRUE(CloseHandle(dup));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(CloseHandle(dup));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
