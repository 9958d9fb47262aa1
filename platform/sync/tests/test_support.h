// Test helpers: child processes made by fork() that talk to the test over pipes (one byte per
// step), so that steps across processes are ordered without sleeping.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "qel/testsupport/temp_station_root.h"

namespace qel::test {

// Each test its own station root (and so its own named objects).
using SyncTest = StationRootTest;

// A forked child running body(channel); its result is the child's exit code. The child leaves by
// _exit, without running the parent's exit handlers.
class Child {
  public:
    class Channel {
      public:
        Channel(int in, int out) : m_in(in), m_out(out) {}
        void send(char c) { (void)!::write(m_out, &c, 1); }
        // Blocks for the next byte; false when it is another byte or the other side is gone.
        bool expect(char c) {
            char got = 0;
            ssize_t n;
            do {
                n = ::read(m_in, &got, 1);
            } while (n < 0 && errno == EINTR);
            return n == 1 && got == c;
        }
        // Blocks until killed (or the other side closes its end).
        void hang() {
            char got;
            while (::read(m_in, &got, 1) != 0) {
            }
        }

      private:
        int m_in, m_out;
    };

    explicit Child(std::function<int(Channel&)> body) {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
        m_pid = ::fork();
        if (m_pid < 0) std::abort();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Channel ch(toChild[0], toParent[1]);
            ::_exit(body(ch));
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_channel.emplace(toParent[0], toChild[1]);
        m_in = toParent[0];
        m_out = toChild[1];
    }
    ~Child() {
        if (m_pid > 0) kill();
        ::close(m_in);
        ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(char c) { m_channel->send(c); }
    void expect(char c) { ASSERT_TRUE(m_channel->expect(c)) << "child did not send '" << c << "'"; }

    // The child's exit code, or 128 + signal.
    int join() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill() {
        ::kill(m_pid, SIGKILL);
        join();
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::optional<Channel> m_channel;
};

}  // namespace qel::test
