// Test support: code run as a user without privileges, whoever runs the test.
//
// A test of what a process may not do (write into a read-only folder, open a file of mode 000)
// proves nothing when it runs as root, which may do it anyway, and CI runs as root. The body runs
// in a child process that, when the test runs as root, first gives up root for the unprivileged
// user "nobody" (uid and gid 65534, no supplementary groups); as any other user it runs as that
// user. The child ends with the body's result as its exit code.
//
// The body runs after a fork: it must not rely on threads of the test (their locks may be held),
// and it reports through its result, not through GoogleTest assertions.
//
//   const int r = qel::test::runUnprivileged([&] { return ::mkdir(dir, 0700) == 0 ? 1 : 0; });
//   EXPECT_EQ(r, 0);
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace qel::test {

// The user and group a test as root falls back to.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// The child's results that are not the body's: it could not give up root, or it did not exit.
constexpr int kUnprivilegedDropFailed = 125;
constexpr int kUnprivilegedNoExit = -1;

// Runs body (its result 0..124) in a child without privileges; the child's exit code.
int runUnprivileged(const std::function<int()>& body);

// Lets other users pass through every folder from dir up to the root of the file system (adds the
// search permission where it lacks): a test's folders under its private temporary root would
// otherwise keep the child out before it reaches the case.
void letOthersPassTo(const std::filesystem::path& dir);

}  // namespace qel::test
