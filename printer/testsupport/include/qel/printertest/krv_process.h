// Starting the link library's helper process (Linkwarden_test_helper, beside the test programs).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Spawns a helper program for a test and owns its process id and pipe ends until destruction. The
// constructor does the spawning, optionally wiring the helper's standard input and output to two
// pipes. Tests then read lines, close the input or kill, and wait() collects the exit code.
extern char** environ;

namespace qel::krv::test {

// The helper program beside the test programs.
inline std::string helperPath() {
    char self[4096] = {};
    // readlink adds no terminator, so the string is built from n; "/b/t/run" leads to
    // "/b/t/Linkwarden_test_helper".
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
    return dir.substr(0, dir.rfind('/')) + "/Linkwarden_test_helper";
}

class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args, bool withPipes = false) {
        std::vector<std::string> all = {helperPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer into the strings of `all`, which must stay unchanged until the
        // spawn.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withPipes) {
            if (::pipe(m_in) != 0 || ::pipe(m_out) != 0) return;
            posix_spawn_file_actions_adddup2(&actions, m_in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, m_out[1], 1);
            // If the helper kept this write end, it would never see its own input end.
            posix_spawn_file_actions_addclose(&actions, m_in[1]);
            posix_spawn_file_actions_addclose(&actions, m_out[0]);
        }
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the output's write end closed, readLine() meets end of file
        // once the helper exits.
        if (withPipes) {
            ::close(m_in[0]);
            ::close(m_out[1]);
        }
    }
    ~HelperProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        if (m_in[1] >= 0) ::close(m_in[1]);
        if (m_out[0] >= 0) ::close(m_out[0]);
    }
    // Reads one line of the helper's output.
    std::string readLine() {
        // Reading single bytes leaves whatever follows the newline for the next call; end of file
        // and a blank line both give "".
        std::string line;
        char c;
        while (::read(m_out[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Closes the helper's input (a helper that waits for it ends).
    void closeInput() {
        if (m_in[1] >= 0) ::close(m_in[1]);
        m_in[1] = -1;
    }
    void kill() {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
        wait();
    }
    // Gives -1 for a helper ended by a signal, and 0 when no child is left to wait for.
    int wait() {
        int status = 0;
        if (m_pid > 0) ::waitpid(m_pid, &status, 0);
        // Forgetting the reaped id keeps later calls from signalling a reused one.
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
    int m_in[2] = {-1, -1};
    int m_out[2] = {-1, -1};
};

}  // namespace qel::krv::test
