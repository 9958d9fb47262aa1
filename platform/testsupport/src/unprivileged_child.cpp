/*
 * Runs a test body in a forked child stripped of root, and opens a directory's ancestors so that
 * such a child can reach it.
 */
#include "qel/testsupport/unprivileged_child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qel::test {

int runUnprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return kUnprivilegedNoExit;
    if (child == 0) {
        // Groups and gid go first, since after setuid the process may no longer change them; the
        // last setuid(0) must fail, proving that root cannot be regained.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 ||
                                 ::setuid(kUnprivilegedUid) != 0 || ::setuid(0) == 0))
            ::_exit(kUnprivilegedDropFailed);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return kUnprivilegedNoExit;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kUnprivilegedNoExit;
}

void letOthersPassTo(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    for (fs::path p = fs::absolute(dir); !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        const fs::perms now = fs::status(p, ec).permissions();
        // Only the search bit is added, so others can pass through but not list.
        if (!ec && (now & fs::perms::others_exec) == fs::perms::none)
            fs::permissions(p, fs::perms::others_exec, fs::perm_options::add, ec);
        if (p == p.root_path()) break;
    }
}

}  // namespace qel::test
