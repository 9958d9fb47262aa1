// Messaging between two station processes: the test and qel_messages_peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../src/wire.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"

// Passed to posix_spawn, so the peer starts with the test's environment as it stands at that
// moment.
extern char** environ;

namespace {

// The peer reports to the window whose handle it got on its command line: wParam brings the peer's
// own window, lParam its thread id.
constexpr UINT kReady = WM_APP + 1;
// An echo names the message the peer received in wParam and repeats its lParam, so a test can
// check both identity and order.
constexpr UINT kEcho = WM_APP + 2;
constexpr UINT kHiddenEcho = WM_APP + 3;

// Without QEL_BUILD_DIR the path is relative, and the tests then have to run from the build
// directory.
std::string peerPath() {
    const char* dir = std::getenv("QEL_BUILD_DIR");
    return std::string(dir ? dir : ".") + "/bin/qel_messages_peer";
}

// Runs the peer; with output, collects its standard output until it ends.
pid_t spawnPeer(std::vector<std::string> args, std::string* output = nullptr) {
    // The program path has to go in before argv is built: argv points into these strings, and a
    // later insert would move them.
    args.insert(args.begin(), peerPath());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output goes into the pipe; its error output stays with the test's.
    if (output) {
        if (::pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so any result but 0 counts as
    // failure. It does not search PATH: argv[0] has to be a usable path.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed before reading starts. While it was open, read
    // would never report the end of the stream and the loop would hang after the peer had gone.
    if (output) {
        ::close(pipeFds[1]);
        char buf[256];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) output->append(buf, n);
        ::close(pipeFds[0]);
    }
    // Even when the output has been read to its end, the child is not reaped yet; the caller still
    // owes it a waitExit.
    return pid;
}

// Gives the exit code of a normal end and -1 for a process killed by a signal. It blocks until the
// child ends, so the child must already have a reason to stop.
int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a short-lived peer that registers the names and prints one decimal id per line, in the
// order of the names; the result has the same order.
std::vector<UINT> registerInPeer(std::vector<std::string> names) {
    names.insert(names.begin(), "register");
    std::string out;
    pid_t pid = spawnPeer(names, &out);
    EXPECT_EQ(waitExit(pid), 0);
    std::vector<UINT> ids;
    // Walks the output line by line. For "49500\n49501\n" the first newline is at 5, so the next
    // line starts at 6; its newline is at 11, and pos becomes 12, the size, which ends the loop.
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\n', pos);
        ids.push_back(static_cast<UINT>(std::stoul(out.substr(pos, end - pos))));
        pos = end + 1;
    }
    return ids;
}

TEST(CrossProcess, RegisteredMessagesAgreeAcrossProcessesAndRestarts) {
    qel::test::TempStationRoot root;
    UINT mine = RegisterWindowMessage("WM_PRESSDECK_END_COMPLETE");
    // The second name is the one registered above in lower case, so its id has to match although
    // another process asks for it.
    auto first = registerInPeer({"PRESSDECK_STOP_QUEUE", "wm_pressdeck_end_complete"});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1], mine) << "same name, other case, other process";
    EXPECT_NE(first[0], mine);
    // The known name now comes second, after a new one. If each process simply numbered its names
    // from the same start, PRESSDECK_START_QUEUE would get the id that PRESSDECK_STOP_QUEUE had in
    // the first peer, and both checks below would fail.
    auto restarted = registerInPeer({"PRESSDECK_START_QUEUE", "PRESSDECK_STOP_QUEUE"});
    ASSERT_EQ(restarted.size(), 2u);
    EXPECT_EQ(restarted[1], first[0]) << "a new process gets the id of the first";
    EXPECT_NE(restarted[0], first[0]);
    // The other direction: this process learns an id that a peer was the first to register.
    EXPECT_EQ(RegisterWindowMessage("PRESSDECK_START_QUEUE"), restarted[0]);
}

TEST(CrossProcess, EndpointFollowsTheStationRoot) {
    // The class is registered once and serves the windows under both roots.
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "QelRootSwitch";
    RegisterClass(&wc);
    // An endpoint's file is named after the process id, so under either root this process has the
    // same file name.
    const std::string name = std::to_string(::getpid()) + ".sock";
    qel::test::TempStationRoot first;
    // Creating a window is enough to bring up the endpoint; nothing has been posted yet.
    HWND a =
        CreateWindowEx(0, "QelRootSwitch", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::exists(first.path() / "run" / "msg" / name));
    {
        // From here on a second root is in force while the first still exists. The next window has
        // to move the endpoint: its file appears under the new root and disappears from the old
        // one, so peers cannot find this process in two places.
        qel::test::TempStationRoot second;
        HWND b = CreateWindowEx(0, "QelRootSwitch", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        EXPECT_TRUE(std::filesystem::exists(second.path() / "run" / "msg" / name));
        EXPECT_FALSE(std::filesystem::exists(first.path() / "run" / "msg" / name));
        DestroyWindow(b);
    }
    DestroyWindow(a);
}

// What the test's windows receive.
struct Got {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Window procedures are plain functions without a context, so the running test lends them its
// vector here. It has to be set back to null before that vector dies.
std::vector<Got>* g_got = nullptr;

LRESULT recordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // System messages such as WM_CREATE lie below WM_USER and are left out. Tests can therefore
    // count exactly and check every recorded window; registered messages, from 0xC000 up, pass the
    // test.
    if (g_got && message >= WM_USER) g_got->push_back({hwnd, message, wParam, lParam});
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Runs each test against a live peer. SetUp makes a top-level and a message-only window, starts
// the peer with the top-level handle and waits until it has reported its own window and thread;
// TearDown asks it to end and reaps it.
class EchoPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the windows and the peer exist, so the ready message cannot arrive
        // unrecorded.
        g_got = &m_got;
        WNDCLASS wc{};
        wc.lpfnWndProc = recordProc;
        wc.lpszClassName = "QelCrossTest";
        RegisterClass(&wc);
        // Both windows share class and title and differ only in the parent, so a broadcast that
        // tells them apart can do so only by HWND_MESSAGE.
        m_window = CreateWindowEx(0, "QelCrossTest", "test", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        m_hidden = CreateWindowEx(0, "QelCrossTest", "test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
        ASSERT_TRUE(m_window && m_hidden);
        // The handle travels as hexadecimal text without a prefix, as the peer's second argument.
        char text[32];
        std::snprintf(text, sizeof text, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_window)));
        m_pid = spawnPeer({"echo", text});
        ASSERT_GT(m_pid, 0);
        // The ready message is posted to this thread's queue, so it is recorded only while this
        // wait pumps.
        ASSERT_TRUE(waitFor([&] { return count(kReady) == 1; }));
        m_peer = reinterpret_cast<HWND>(find(kReady)[0].wParam);
        m_peerThread = static_cast<DWORD>(find(kReady)[0].lParam);
    }
    void TearDown() override {
        // A test that has already ended the peer sets m_pid to -1; otherwise this would wait for a
        // child that is already reaped.
        if (m_pid > 0) {
            // This message number tells the peer to leave its loop, so that waitExit can return.
            PostMessage(m_peer, WM_USER + 99, 0, 0);
            waitExit(m_pid);
        }
        DestroyWindow(m_window);
        DestroyWindow(m_hidden);
        g_got = nullptr;
    }
    // Pumps until pred holds (limit: 20 s of station time).
    bool waitFor(const std::function<bool()>& pred) { return qel::pumpUntil(pred, 20000, 5); }
    // Returns copies in order of arrival, so index i is the i-th message of that number.
    std::vector<Got> find(UINT message) const {
        std::vector<Got> out;
        for (auto& g : m_got)
            if (g.message == message) out.push_back(g);
        return out;
    }
    size_t count(UINT message) const { return find(message).size(); }

    // Declared first, hence built before anything that uses the station root and destroyed after
    // the other members.
    qel::test::TempStationRoot m_root;
    std::vector<Got> m_got;
    HWND m_window = nullptr;
    HWND m_hidden = nullptr;
    HWND m_peer = nullptr;
    DWORD m_peerThread = 0;
    pid_t m_pid = -1;
};

TEST_F(EchoPeer, BroadcastReachesEveryTopLevelWindowInOrder) {
    const UINT id = RegisterWindowMessage("QEL_TEST_BROADCAST");
    constexpr int kCount = 200;
    // lParam carries the sequence number that the order checks below compare with the index.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessage(HWND_BROADCAST, id, 0, i));
    // The same wait pumps this process's queue, so the sender's own copies are recorded along the
    // way.
    ASSERT_TRUE(waitFor([&] { return count(kEcho) == kCount; }));
    auto echoed = find(kEcho);
    auto own = find(id);
    ASSERT_EQ(own.size(), static_cast<size_t>(kCount)) << "the sender's own window too";
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(echoed[i].wParam, id);
        EXPECT_EQ(echoed[i].lParam, i) << "arrival order in the other process";
        EXPECT_EQ(own[i].lParam, i);
        EXPECT_EQ(own[i].hwnd, m_window);
    }
    // Message-only windows are skipped, here and there; a direct post reaches the hidden window.
    EXPECT_EQ(count(kHiddenEcho), 0u);
    // Covers every recorded message, not only the broadcast: nothing from WM_USER up may have
    // reached the message-only window.
    for (auto& g : m_got) EXPECT_NE(g.hwnd, m_hidden);
}

TEST_F(EchoPeer, PostSendQueryAndFindAcrossProcesses) {
    // One post goes to the window and one to the thread; the echoes must come back in the order of
    // the posts, across both kinds.
    ASSERT_TRUE(PostMessage(m_peer, WM_USER + 5, 0, 77));
    ASSERT_TRUE(PostThreadMessage(m_peerThread, WM_USER + 6, 0, 78));
    ASSERT_TRUE(waitFor([&] { return count(kEcho) == 2; }));
    EXPECT_EQ(find(kEcho)[0].wParam, WM_USER + 5u);
    EXPECT_EQ(find(kEcho)[0].lParam, 77);
    EXPECT_EQ(find(kEcho)[1].wParam, WM_USER + 6u);

    // The answer has to come from the peer's procedure: a failed send gives 0, not 42.
    EXPECT_EQ(SendMessage(m_peer, WM_USER + 1, 14, 0), 42);
    const char bytes[] = {1, 2, 3, 4};
    // dwData is 100 and the bytes add up to 1 + 2 + 3 + 4 = 10. The expected 110 therefore needs
    // both the number and the contents of the buffer to arrive in the other process.
    COPYDATASTRUCT cds{100, sizeof bytes, const_cast<char*>(bytes)};
    EXPECT_EQ(SendMessage(m_peer, WM_COPYDATA, reinterpret_cast<WPARAM>(m_window),
                          reinterpret_cast<LPARAM>(&cds)),
              110);

    // Pointers do not travel: such messages cannot be posted, nor sent to another process.
    char title[] = "title";
    // Cleared first because 0 is also a legal result of SendMessage; only the error code shows
    // that the call was refused.
    SetLastError(0);
    EXPECT_EQ(SendMessage(m_peer, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The refusal depends on the message number alone: both pointers are 0 here, and the test's
    // own window is refused like the peer's.
    for (UINT m : {WM_SETTEXT, WM_GETTEXT, WM_COPYDATA, WM_CREATE}) {
        EXPECT_FALSE(PostMessage(m_peer, m, 0, 0)) << m;
        EXPECT_FALSE(PostMessage(m_window, m, 0, 0)) << m;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << m;
    }

    EXPECT_TRUE(IsWindow(m_peer));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(m_peer, &pid), m_peerThread);
    EXPECT_EQ(pid, static_cast<DWORD>(m_pid));
    // The class is given in lower case, so this search also covers comparison without regard to
    // case in the other process.
    EXPECT_EQ(FindWindow("qelecho", "echo"), m_peer) << "a top-level window of another process";
    EXPECT_EQ(FindWindow("QelEchoHidden", nullptr), nullptr);

    // The peer ends: its windows are dead for us, and its endpoint is gone.
    ASSERT_TRUE(PostMessage(m_peer, WM_USER + 99, 0, 0));
    // Reaping comes first: only after the process has ended is it settled that its endpoint and
    // windows are gone.
    EXPECT_EQ(waitExit(m_pid), 0);
    const auto endpoint = qel::runDir() / "msg" / (std::to_string(m_pid) + ".sock");
    // Cleared only now because the endpoint's path above needs the id; from here TearDown leaves
    // the peer alone.
    m_pid = -1;
    EXPECT_FALSE(std::filesystem::exists(endpoint));
    EXPECT_FALSE(IsWindow(m_peer));
    EXPECT_FALSE(PostMessage(m_peer, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(m_peer, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(EchoPeer, EndpointsOfDeadProcessesAreSwept) {
    // The endpoint of a crashed process (its file stays behind) is removed by the next broadcast.
    std::string unused;
    // With no names to register this peer ends by itself, which yields the id of a process that
    // did exist and is now gone.
    pid_t gone = spawnPeer({"register"}, &unused);
    // Until it is reaped, the ended child still occupies its process id.
    waitExit(gone);
    const auto stale = qel::runDir() / "msg" / (std::to_string(gone) + ".sock");
    {
        // An empty ordinary file with the right name takes the place of the socket a crashed
        // process leaves behind.
        std::FILE* f = std::fopen(stale.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const auto ours = qel::runDir() / "msg" / (std::to_string(::getpid()) + ".sock");
    ASSERT_TRUE(std::filesystem::exists(ours));
    // Exactly 0660: owner and group may read and write, others nothing. The mask drops the file
    // type bits before comparing.
    EXPECT_EQ(std::filesystem::status(ours).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write);
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, WM_USER + 7, 0, 0));
    // Checked without pumping, so the sweep has to be finished when PostMessage returns.
    EXPECT_FALSE(std::filesystem::exists(stale));
    ASSERT_TRUE(waitFor([&] { return count(kEcho) == 1; }));

    // A handle naming a process that does not exist, or a window that never existed.
    HWND bogus = reinterpret_cast<HWND>((static_cast<uintptr_t>(gone) << 32) | 0x12345);
    EXPECT_FALSE(PostMessage(bogus, WM_USER, 0, 0));
    EXPECT_FALSE(IsWindow(bogus));
    // Here the process is alive and only the window number is wrong, so the answer has to come
    // from the peer and not from a missing endpoint.
    HWND neverMade = reinterpret_cast<HWND>((static_cast<uintptr_t>(m_pid) << 32) | 0x10);
    EXPECT_FALSE(IsWindow(neverMade));
    EXPECT_EQ(SendMessage(neverMade, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(CrossProcess, APostToAFullQueueOrADeadWindowOfAnotherProcessFailsAsInThisOne) {
    qel::test::TempStationRoot root;
    std::vector<Got> got;
    g_got = &got;
    WNDCLASS wc{};
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = "QelFullQueue";
    RegisterClass(&wc);
    HWND mine =
        CreateWindowEx(0, "QelFullQueue", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mine)));
    const pid_t pid = spawnPeer({"still", text});
    ASSERT_GT(pid, 0);
    // The peer's first message announces its window and thread, as in EchoPeer, but this peer then
    // leaves its queue unread.
    ASSERT_TRUE(qel::pumpUntil([&] { return !got.empty(); }, 20000, 5));
    HWND peer = reinterpret_cast<HWND>(got[0].wParam);
    const auto peerThread = static_cast<DWORD>(got[0].lParam);

    // The peer never reads its queue: it holds 10000 messages, window and thread ones together.
    constexpr int kQueueLimit = 10000;
    // 9999 window messages and the one thread message below make exactly 10000. Each post has to
    // succeed although the peer's loop is idle, so the result cannot depend on that thread reading
    // its queue.
    for (int i = 0; i < kQueueLimit - 1; ++i)
        ASSERT_TRUE(PostMessage(peer, WM_USER + 1, 0, i)) << i << " " << GetLastError();
    ASSERT_TRUE(PostThreadMessage(peerThread, WM_USER + 2, 0, 0));
    SetLastError(0);
    // Message 10001 is refused, and so is a thread message after it: the two kinds share one limit
    // and one error code.
    EXPECT_FALSE(PostMessage(peer, WM_USER + 3, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(peerThread, WM_USER + 4, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);

    // A window that the living peer does not have.
    HWND neverMade = reinterpret_cast<HWND>((static_cast<uintptr_t>(pid) << 32) | 0x10);
    SetLastError(0);
    EXPECT_FALSE(PostMessage(neverMade, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    ::kill(pid, SIGKILL);
    // The peer does not end by itself, so it was killed; waitExit then returns -1, which is no
    // failure here.
    waitExit(pid);
    DestroyWindow(mine);
    g_got = nullptr;
}

// A process of another user and group posts to our window.
class Stranger : public EchoPeer {
  protected:
    void SetUp() override {
        // The skip returns before EchoPeer::SetUp, so no peer is started; m_pid stays -1 and
        // TearDown waits for nothing.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        EchoPeer::SetUp();
        m_path = qel::runDir() / "msg" / (std::to_string(::getpid()) + ".sock");
        m_addr.sun_family = AF_UNIX;
        // Strictly less, because strcpy also writes the terminating null into sun_path.
        ASSERT_LT(m_path.string().size(), sizeof m_addr.sun_path);
        std::strcpy(m_addr.sun_path, m_path.c_str());
        // Reaching a file takes search permission on every directory above it. With these opened,
        // a refusal can only come from the socket's own mode.
        for (auto dir : {m_root.path(), m_root.path() / "run", m_path.parent_path()})
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // let the stranger reach the file
    }
    // Posts message to our window as uid and gid 65534: 0 sent, 11 refused by the socket's mode.
    int postAsStranger(UINT message) {
        using namespace qel::msg::wire;
        // The zeroed flags leave out kFlagAnswer, so no reply is asked for, and payloadSize 0
        // makes the bare header a whole datagram.
        WireMessage w{};
        w.magic = kMagic;
        w.version = kVersion;
        w.kind = kPost;
        w.hwnd = reinterpret_cast<uintptr_t>(m_window);
        w.message = message;
        pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user id is no longer root, the process may not change
            // its group.
            if (::setgid(65534) || ::setuid(65534)) ::_exit(10);
            int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            // A result of 0 says only that the socket took the datagram; whether the receiver
            // accepted it shows after syncWithPeer.
            bool sent = ::sendto(fd, &w, sizeof w, 0, reinterpret_cast<sockaddr*>(&m_addr),
                                 sizeof m_addr) == static_cast<ssize_t>(sizeof w);
            ::_exit(sent ? 0 : (errno == EACCES ? 11 : 12));
        }
        return waitExit(child);
    }
    // The peer's echo reaches our socket after the stranger's datagrams: once it is here, the
    // stranger's have been read.
    void syncWithPeer() {
        // Earlier echoes stay in m_got, so each sync waits for one more than it found.
        const size_t before = count(kEcho);
        ASSERT_TRUE(PostMessage(m_peer, WM_USER + 5, 0, 1));
        ASSERT_TRUE(waitFor([&] { return count(kEcho) == before + 1; }));
    }

    std::filesystem::path m_path;
    sockaddr_un m_addr{};
};

// The socket's mode keeps other users out, and where the mode would let them in, the sender's
// credentials do.
TEST_F(Stranger, PostsFromOtherUsersAreRefused) {
    EXPECT_EQ(postAsStranger(WM_USER + 42), 11) << "mode 0660 keeps other users out";
    // Opens the mode to everyone, so that the next datagram gets past the file system and meets
    // the check of the sender.
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);
    EXPECT_EQ(postAsStranger(WM_USER + 42), 0) << "the datagram reaches the socket";
    syncWithPeer();
    EXPECT_EQ(count(WM_USER + 42), 0u) << "dropped: neither our user nor our group";
}

// Each refusal is logged with the sender and the message, at most once a second of station time
// per sending user; the refusals held back meanwhile are counted in the next line.
TEST_F(Stranger, RefusalsAreLoggedAtMostOnceASecondPerSender) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The line is copied because the view need not outlive the call, and the lock covers a call
    // from another thread than the test's.
    qel::setMessageLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    // Declared after mutex and lines, so it is destroyed before them: the sink is gone before what
    // it captured, even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() {
            qel::setMessageLogSink(nullptr);
            qel::Clock::setManual(false);
        }
    } restore;
    const UINT stop = RegisterWindowMessage("QEL_TEST_STOP");
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);
    qel::Clock::setManual(true);  // station time moves only when the test says
    // Three refusals at one moment T: the first is written, the other two are held back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(postAsStranger(stop), 0);
    syncWithPeer();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("from uid 65534"), std::string::npos) << lines[0];
        char id[64];
        std::snprintf(id, sizeof id, "0x%04X (QEL_TEST_STOP)", stop);
        EXPECT_NE(lines[0].find(id), std::string::npos) << lines[0];
    }
    // T + 999 is still within the second, so this refusal becomes the third one held back.
    qel::Clock::advance(999);
    ASSERT_EQ(postAsStranger(WM_USER + 42), 0);
    // Received before the clock moves on: it is one of those held back within the second.
    syncWithPeer();
    // T + 1000 is a full second after the last line, so the next refusal is written and reports 2
    // + 1 = 3 held back.
    qel::Clock::advance(1);
    ASSERT_EQ(postAsStranger(WM_USER + 43), 0);
    syncWithPeer();
    // Destroyed before restore, so the sink is removed without this lock being held.
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 2u);
    // WM_USER + 43 is 0x0400 + 0x2B = 0x042B: the line names the refusal that was let through, not
    // one of those held back.
    EXPECT_NE(lines[1].find("0x042B"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("(3 more refused since the last line)"), std::string::npos) << lines[1];
    EXPECT_EQ(count(stop) + count(WM_USER + 42) + count(WM_USER + 43), 0u);
}

}  // namespace
