/*
 * Starts child processes with posix_spawn and presents them as waitable Windows-style handles.
 * spawnProcess checks its input, builds the argument and environment arrays, and registers a
 * ProcessObject that holds the child's pid. The handle functions then look that object up to read
 * the exit code, end the child or give its pid. The end of a child is noticed by polling waitpid
 * without blocking, and the result is stored once, because the kernel hands out an exit status a
 * single time.
 */
#include "qel/base/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "qel/base/errors.h"
#include "qel/base/handle.h"

extern char** environ;

namespace qel {
namespace {

// Represents one child. m_mutex guards the exit state and the terminate code, and poll is the
// place where the state turns from running to exited, which never goes back.
class ProcessObject : public KernelObject {
  public:
    explicit ProcessObject(pid_t pid) : m_pid(pid) {}

    bool isWaitable() const override { return true; }
    bool needsPolling() const override { return true; }
    WaitState tryTake() override { return poll() ? WaitState::Signalled : WaitState::NotSignalled; }

    // True once the child has ended (reaping it when it just did).
    bool poll() {
        // Held across waitpid so that two threads cannot both try to reap the child: the second
        // would get an error and record the code as lost.
        std::lock_guard lock(m_mutex);
        if (m_exited) return true;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == 0) return false;
        // A child that returns 3 gives 3, and one killed by signal 11 gives 128 + 11 = 139. If
        // terminate was called and a signal ended the child, the code passed to terminate is
        // reported instead. A child that exits normally before the kill reaches it keeps its own
        // code.
        if (r == m_pid) {
            if (WIFEXITED(status))
                m_exitCode = DWORD(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                m_exitCode = m_terminateCode ? *m_terminateCode : DWORD(128 + WTERMSIG(status));
            else
                return false;  // stopped or continued: still running
        } else if (errno == EINTR) {
            return false;
        } else {
            m_exitCode = 0;  // reaped elsewhere: the code is lost
        }
        m_exited = true;
        return true;
    }

    DWORD exitCode() {
        // poll locks the mutex itself, so it must run before the lock below is taken.
        if (!poll()) return STILL_ACTIVE;
        std::lock_guard lock(m_mutex);
        return m_exitCode;
    }

    bool terminate(UINT code) {
        if (poll()) return false;
        std::lock_guard lock(m_mutex);
        // Stored under the same lock as the kill, so a poll that sees the child die by this signal
        // also finds the code.
        m_terminateCode = code;
        return ::kill(m_pid, SIGKILL) == 0;
    }

    pid_t pid() const { return m_pid; }

    // Nobody can ask for the exit code any more: a child still running is reaped when it ends,
    // so that it does not stay behind as a zombie.
    void onLastHandleClosed() override {
        if (poll()) return;
        // The thread gets a copy of the pid and does not touch this object, which may be gone long
        // before the child ends. It repeats waitpid only when a signal interrupted it.
        std::thread([pid = m_pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

  private:
    const pid_t m_pid;
    std::mutex m_mutex;
    bool m_exited = false;
    DWORD m_exitCode = STILL_ACTIVE;
    // Empty until terminate is called, which keeps a requested code of 0 apart from no request.
    std::optional<DWORD> m_terminateCode;
};

// Starts from this process's environment and lets the extra entries replace variables of the same
// name. The compared name includes the "=", so "PATH=/x" removes "PATH=/bin" but leaves
// "PATHEXT=.exe". If a name comes twice in extra, the later entry wins.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env,
                      [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(entry);
    }
    return env;
}

// The result points into the given strings and ends with the null pointer that exec-style arrays
// need. The strings must outlive it and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// Returns a handle to the running child, or nullptr with the last error set. A first argument
// without a slash is searched for in PATH; one with a slash is used as a path, and a relative one
// is resolved after the change to the working directory.
HANDLE spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Checked up front so that a bad folder is reported as ERROR_DIRECTORY; from posix_spawn alone
    // it could not be told from a missing program.
    if (!options.workingDirectory.empty()) {
        struct stat st {};
        if (::stat(options.workingDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return nullptr;
        }
    }
    // posix_spawn takes arrays of non-const char pointers, so the constant arguments are copied,
    // and the copies live until the call returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> argp = pointers(args), envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty signal mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals stay ignored across exec and the mask is inherited, so without these
    // settings the child would depend on what the calling thread had blocked or ignored.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    const int err =
        search ? posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data())
               : posix_spawn(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly and does not report it through errno. The
    // attributes are destroyed above, before this branch, so both outcomes release them.
    if (err != 0) {
        SetLastError(err == ENOEXEC ? ERROR_BAD_EXE_FORMAT : errorFromErrno(err, argv[0]));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return registerHandle(std::make_shared<ProcessObject>(pid));
}

// Gives 0 when the handle is not a process. The pid is still returned after the child has ended,
// when the system may already have reused it.
int processIdOf(HANDLE process) {
    auto object = lookupHandleAs<ProcessObject>(process);
    return object ? int(object->pid()) : 0;
}

}  // namespace qel

// Does not wait: a child still running gives TRUE with STILL_ACTIVE as its code.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto object = qel::lookupHandleAs<qel::ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}

// A child that has already ended cannot be terminated again; that case gives ERROR_ACCESS_DENIED
// and leaves its exit code as it was.
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto object = qel::lookupHandleAs<qel::ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->terminate(exitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentProcessId() {
    return DWORD(::getpid());
}
// This is the kernel's thread id, so on the main thread it equals the process id.
DWORD GetCurrentThreadId() {
    return DWORD(::gettid());
}
