// The program: started with a list of kinds, a line per printer, control from outside, a clean
// stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "client.h"

namespace qel::emulator::test {
namespace {

// Runs the emulator as a child process and reads what it prints through a pipe. A test calls
// start, then readUntil for the text it expects, then wait for the exit code, which also closes
// the pipe. The fixture remembers one pipe at a time, so a test with two children has to keep the
// first one's descriptor itself.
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
            // Errors go into the same pipe as normal output, so readUntil finds a message
            // whichever stream the program uses.
            dup2(fds[1], 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 matches none of the codes the tests expect.
            _exit(127);
        }
        // As long as the parent holds a write end, read never reports the end of the output, and
        // readUntil would hang on a program that stopped early.
        close(fds[1]);
        m_out = fds[0];
        return pid;
    }
    // Lines of output until one contains `until` (or the program ends).
    std::string readUntil(const std::string& until) {
        // Reading a byte at a time takes nothing beyond `until`, so the next call goes on right
        // behind it. If the program ends first, the text so far is returned and the caller's check
        // fails.
        std::string text;
        char c;
        while (text.find(until) == std::string::npos && ::read(m_out, &c, 1) == 1) text += c;
        return text;
    }
    // Gives the exit code, or -1 for a child killed by a signal. Output must be read before this
    // call, since the pipe is closed here.
    int wait(pid_t pid) {
        int st = 0;
        waitpid(pid, &st, 0);
        close(m_out);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int m_out = -1;
};

TEST_F(ProgramTest, OffersItsPrintersTakesControlAndStopsCleanlyOnEachSignal) {
    // Both rounds use the same root and control path, so the second start also depends on the
    // first round having cleaned up.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto ctl = root() / "emu.ctl";
        pid_t pid = start({"--output", (root() / "out").string(), "--control", ctl.string(),
                           "QEL-Dune", "dune", "QEL-Corvo"});
        // The printer lines are expected before the control socket is announced, so text read up
        // to there must hold all three. "QEL-Dune" and "dune" both name kind 11, and ports count
        // from 1 in argument order.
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
        // Zero means the program handled the signal and ended by itself; dying of it would give
        // -1.
        EXPECT_EQ(wait(pid), 0);
        EXPECT_TRUE(qel::usb::enumeratePrinters().empty());
        for (const auto& e : std::filesystem::directory_iterator(qel::usb::endpointDir()))
            EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
        EXPECT_FALSE(std::filesystem::exists(ctl));
    }
}

TEST_F(ProgramTest, HelpListsKindsCommandsFaultsAndEnvironment) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        pid_t pid = start({flag});
        auto text = readUntil("QEL_CLOCK_SPEED");
        // Reads the rest of the last checked line, so the texts looked for below must stand no
        // later than that line.
        text += readUntil("\n");
        EXPECT_EQ(wait(pid), 0);
        for (const char* part : {"usage: qel-printer-emulator", "QEL-Dune", "QEL-Corvo",
                                 "QEL-EbroA", "power-cycle <n>", "disconnect <n>", "media <n>",
                                 "slow-reply <n> <ms>", "paper-door", "write-fails", "--print-time",
                                 "--id", "QEL_STATION_ROOT", "QEL_CLOCK_SPEED", "print-NNNN.png"})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST_F(ProgramTest, RefusesBadArgumentsWithAMessage) {
    // A regular file used as a parent folder makes --output fail whatever rights the test runs
    // with.
    const auto file = root() / "a-file";
    std::ofstream(file) << "x";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"QEL-Nope"}, "unknown printer kind \"QEL-Nope\""},
        {{"--print-time", "-5", "dune"}, "--print-time needs a whole number"},
        {{"--print-time", "abc", "dune"}, "--print-time needs a whole number"},
        {{"--id", "9", "dune"}, "--id needs a printer ID 0..7"},
        {{"--output", (file / "prints").string(), "dune"}, "cannot write to the --output folder"},
        {{"--bogus", "dune"}, "unknown option \"--bogus\""},
        {{"--output"}, "--output needs a value"},
        {{}, "no printer kind given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        pid_t pid = start(c.args);
        auto text = readUntil("--help");
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Bad arguments end with 2, a refused second emulator with 1 and a normal run with 0.
        EXPECT_EQ(wait(pid), 2);
    }
}

// One emulator serves a station root: a second one is refused before any of its printers appear,
// and the first one's printers stay listed.
TEST_F(ProgramTest, ASecondEmulatorOnTheSameRootIsRefused) {
    auto ctl = qel::usb::endpointDir() / "emulator.ctl";
    pid_t first = start({"--output", (root() / "out").string(), "dune"});
    // The first emulator must be serving before the second starts, or either of them could be the
    // one refused.
    readUntil("control socket");
    // start overwrites m_out and wait closes it, so the first pipe is set aside here and put back
    // once the second program has ended.
    const int firstOut = m_out;
    pid_t second = start({"--output", (root() / "out").string(), "--id", "1", "corvo"});
    auto text = readUntil("\n");
    EXPECT_NE(text.find("another emulator already serves this station root"), std::string::npos)
        << text;
    EXPECT_EQ(wait(second), 1);
    m_out = firstOut;
    EXPECT_EQ(qel::usb::enumeratePrinters().size(), 1u);
    auto list = sendControl(ctl, "list");
    EXPECT_NE(list.find("printer 0: QEL-Dune (kind 11) port 1 serial Q11E00001 ID 0"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find(" sheets 0 path "), std::string::npos) << list;
    EXPECT_EQ(sendControl(ctl, "disconnect 0"), "OK\n");
    // An unplugged printer keeps its line in the list, with "unplugged" in place of its path.
    EXPECT_NE(sendControl(ctl, "list").find(" sheets 0 unplugged"), std::string::npos);
    const auto status = sendControl(ctl, "status 0");
    // A full set of the QEL-Dune's usual media.
    EXPECT_NE(status.find("idle; no error; paper 600, ribbon 600"), std::string::npos) << status;
    const auto unknown = sendControl(ctl, "bogus 0");
    EXPECT_NE(unknown.find("commands: list, status, fault, slow-reply, media, disconnect, "
                           "reconnect, power-cycle"),
              std::string::npos)
        << unknown;
    kill(first, SIGTERM);
    readUntil("endpoints removed");
    EXPECT_EQ(wait(first), 0);
}

}  // namespace
}  // namespace qel::emulator::test
