// The program: started with a list of kinds, a line per printer, control from outside, a clean
// stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "client.h"

namespace qel::emulator::test {
namespace {

class ProgramTest : public EmulatorTest {
  protected:
    // Starts the program with args; its standard output is read through m_out.
    pid_t start(const std::vector<std::string>& args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::string program =
            std::string(std::getenv("QEL_BUILD_DIR")) + "/bin/qel-printer-emulator";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
        return pid;
    }
    // Lines of output until one contains `until` (or the program ends).
    std::string readUntil(const std::string& until) {
        std::string text;
        char c;
        while (text.find(until) == std::string::npos && ::read(m_out, &c, 1) == 1) text += c;
        return text;
    }
    int wait(pid_t pid) {
        int st = 0;
        waitpid(pid, &st, 0);
        close(m_out);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int m_out = -1;
};

TEST_F(ProgramTest, OffersItsPrintersTakesControlAndStopsCleanlyOnEachSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto ctl = root() / "emu.ctl";
        pid_t pid = start({"--output", (root() / "out").string(), "--control", ctl.string(),
                           "QEL-Dune", "dune", "QEL-Corvo"});
        auto text = readUntil("control socket");
        EXPECT_NE(text.find("printer 0: QEL-Dune (kind 11) port 1"), std::string::npos) << text;
        EXPECT_NE(text.find("printer 1: QEL-Dune (kind 11) port 2"), std::string::npos) << text;
        EXPECT_NE(text.find("printer 2: QEL-Corvo (kind 6) port 3"), std::string::npos) << text;
        auto found = qel::usb::enumeratePrinters();
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[2].productId, 0xc009);
        EXPECT_EQ(found[2].port, 3);

        EXPECT_EQ(sendControl(ctl, "fault 2 paper-jam on"), "OK\n");
        EXPECT_EQ(decodeStatus(Client(found[2].path).status()), 20);
        EXPECT_EQ(sendControl(ctl, "bogus").rfind("ERR", 0), 0u);

        kill(pid, sig);
        text = readUntil("endpoints removed");
        EXPECT_NE(text.find("endpoints removed"), std::string::npos) << text;
        EXPECT_EQ(wait(pid), 0);
        EXPECT_TRUE(qel::usb::enumeratePrinters().empty());
        for (const auto& e : std::filesystem::directory_iterator(qel::usb::endpointDir()))
            EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
        EXPECT_FALSE(std::filesystem::exists(ctl));
    }
}

TEST_F(ProgramTest, RefusesAnUnknownKind) {
    pid_t pid = start({"QEL-Nope"});
    auto text = readUntil("\n");
    EXPECT_NE(text.find("unknown printer kind \"QEL-Nope\""), std::string::npos) << text;
    EXPECT_EQ(wait(pid), 2);
}

}  // namespace
}  // namespace qel::emulator::test
