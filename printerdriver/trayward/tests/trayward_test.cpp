/*
 * Tests the layers below the dialog: the byte layout of a message, the state of one window, the
 * rule for who may connect, and the server that joins them over a socket. The first three are
 * called directly. For the server, the observer stores the latest copy of each window under a
 * mutex, and the test thread waits on a condition variable until a stored copy has the state it
 * looks for.
 */
#include "trayward/trayward.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qel/testsupport/unprivileged_child.h"

namespace trayward {
namespace {

using portsentry::TraywardKind;
using portsentry::TraywardMessage;

TraywardMessage msg(TraywardKind kind, std::u16string heading = u"", std::u16string detail = u"") {
    return {uint16_t(kind), u"P USB001", std::move(heading), std::move(detail)};
}

TEST(TraywardMessage, LaysOutItsFieldsAndCutsEachText) {
    // Both long texts exceed their fields, 300 against 127 characters and 600 against 254, so both
    // must be cut.
    TraywardMessage m{2, std::u16string(300, u'T'), u"Error : E05", std::u16string(600, u'd')};
    const auto b = portsentry::encodeTraywardMessage(m);
    // The kind takes two bytes, low byte first.
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 'T');
    EXPECT_EQ(b[2 + 2 * 126], 'T');
    EXPECT_EQ(b[2 + 2 * 127], 0);  // 127 characters, then the terminator
    // The title field has 128 places of two bytes, so the next text starts at 2 + 256 = 258, and
    // the detail at 258 + 256 = 514.
    EXPECT_EQ(b[258], 'E');
    // "Error : E05" has 11 characters, which puts its terminator at 258 + 22 = 280.
    EXPECT_EQ(b[258 + 2 * 11], 0);
    EXPECT_EQ(b[514 + 2 * 253], 'd');
    // The last terminator is at 514 + 508 = 1022 and fills two bytes, which makes the message 1024
    // bytes long.
    EXPECT_EQ(b[514 + 2 * 254], 0);
    const auto back = portsentry::decodeTraywardMessage(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title.size(), 127u);
    EXPECT_EQ(back->message, u"Error : E05");
    EXPECT_EQ(back->detail.size(), 254u);
    // One byte short of the full length, and the whole message is refused.
    EXPECT_FALSE(portsentry::decodeTraywardMessage({b.data(), 1023}));
}

TEST(TraywardWindow, FollowsItsMessagesAndTheUsersButtons) {
    CTraywardWindow w(u"P USB001");
    EXPECT_EQ(w.caption(), u"P USB001");
    EXPECT_EQ(w.heading(), u"Infomation from the Printer");
    EXPECT_EQ(w.detail(), u"Printing");
    EXPECT_FALSE(w.visible());
    w.onMessage(msg(TraywardKind::Reset));  // hidden: nothing changes
    EXPECT_EQ(w.caption(), u"P USB001");
    w.onMessage({99, u"x", u"y", u"z"});  // another kind: ignored
    EXPECT_EQ(w.heading(), u"Infomation from the Printer");
    w.onMessage(msg(TraywardKind::Show, u"Warning Code : W55", u"Paper roll is empty."));
    EXPECT_TRUE(w.visible());
    EXPECT_TRUE(w.cancelShown());
    EXPECT_EQ(w.heading(), u"Warning Code : W55");
    w.onHide();
    EXPECT_FALSE(w.visible());
    w.onTrayClick();
    EXPECT_TRUE(w.visible());
    // Unlike the Reset of the hidden window above, this one hides the window and replaces caption
    // and heading.
    w.onMessage(msg(TraywardKind::Reset));
    EXPECT_FALSE(w.visible());
    EXPECT_FALSE(w.cancelShown());
    EXPECT_EQ(w.caption(), u"Infomation from the Printer");
    EXPECT_EQ(w.heading(), u"KESTOVAN QEL-Corvo");
    w.onMessage(msg(TraywardKind::Close));
    EXPECT_TRUE(w.ended());
    // Close and the user's cancel give the same result, 2; cancelledByUser() is what tells them
    // apart.
    EXPECT_EQ(w.result(), 2);
    EXPECT_FALSE(w.cancelledByUser());

    CTraywardWindow c(u"P USB001");
    c.onCancel();
    EXPECT_EQ(c.result(), 2);
    EXPECT_TRUE(c.cancelledByUser());
}

TEST(TraywardPeers, OnlyTheSuperuserOrTheOwnUser) {
    // The peer's user id comes first, the own one second.
    EXPECT_TRUE(peerAllowed(0, 1000));
    EXPECT_TRUE(peerAllowed(1000, 1000));
    EXPECT_FALSE(peerAllowed(1001, 1000));
}

class TraywardServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("trayward-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        server = std::make_unique<CTraywardServer>(dir / "trayward",
                                                   [this](int id, const CTraywardWindow& w) {
                                                       std::lock_guard lock(m);
                                                       // A copy is kept, and only the newest for each id. A
                                                       // state that is soon replaced can be missed, so
                                                       // tests wait for states that last until their next
                                                       // step.
                                                       last.insert_or_assign(id, w);
                                                       cv.notify_all();
                                                   });
    }
    void TearDown() override {
        // Must happen here: m, cv and last are declared after server and would be destroyed before
        // it, while the observer still uses them.
        server.reset();
        std::filesystem::remove_all(dir);
    }
    int connectTo() const {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (dir / "trayward").c_str());
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. The
        // caller closes the descriptor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    static void sendTo(int fd, const TraywardMessage& message) {
        const auto b = portsentry::encodeTraywardMessage(message);
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // Waits (in real time, bounded) until the observer saw a window that satisfies pred.
    template <class Pred>
    bool seen(Pred pred) {
        std::unique_lock lock(m);
        // The condition is tested before the first wait, so a state that arrived earlier is found
        // at once.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto& [id, w] : last)
                if (pred(w)) return true;
            return false;
        });
    }
    template <class Pred>
    int idOf(Pred pred) {
        std::lock_guard lock(m);
        for (auto& [id, w] : last)
            if (pred(w)) return id;
        return -1;
    }

    std::filesystem::path dir;
    std::unique_ptr<CTraywardServer> server;
    std::mutex m;
    std::condition_variable cv;
    std::map<int, CTraywardWindow> last;
};

TEST_F(TraywardServerTest, EachConnectionHasItsWindowAndCancelIsAnsweredOnIt) {
    const int a = connectTo(), b = connectTo();
    sendTo(a, msg(TraywardKind::Reset));
    // Another title than a's, because the caption is how the test tells the two windows apart.
    sendTo(b, {uint16_t(TraywardKind::Show), u"Q USB002", u"Error : E05", u"Paper jam"});
    ASSERT_TRUE(
        seen([](const CTraywardWindow& w) { return w.caption() == u"Q USB002" && w.visible(); }));
    // Waiting for a's window too makes the count after the cancel certain: two windows less one.
    ASSERT_TRUE(seen([](const CTraywardWindow& w) { return w.caption() == u"P USB001"; }));
    const int id = idOf([](const CTraywardWindow& w) { return w.caption() == u"Q USB002"; });
    server->cancel(id);
    char answer = 0;
    // Read from b, the connection whose window was cancelled.
    ASSERT_EQ(::recv(b, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(server->windows().size(), 1u);  // a's window stays
    // Shows that a's connection still works after b's window was cancelled.
    sendTo(a, msg(TraywardKind::Close));
    ASSERT_TRUE(
        seen([](const CTraywardWindow& w) { return w.caption() == u"P USB001" && w.ended(); }));
    ::close(a);
    ::close(b);
}

TEST_F(TraywardServerTest, AMessageOfAnotherLengthEndsItsConnection) {
    const int fd = connectTo();
    std::vector<uint8_t> short1023(1023, 0);
    ASSERT_EQ(::send(fd, short1023.data(), short1023.size(), MSG_NOSIGNAL), 1023);
    char b;
    // recv returns 0 when the other side has closed, and it blocks until then, so the counter is
    // read after the refusal.
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);  // closed by the window
    EXPECT_EQ(server->refused(), 1);
    ::close(fd);
}

TEST_F(TraywardServerTest, RefusesPeersOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer of another user";
    ::chmod((dir / "trayward").c_str(), 0777);
    // The folder and the socket are both opened to others, so connect succeeds and the refusal
    // comes from the check of the peer's user.
    qel::test::letOthersPassTo(dir);
    const std::string path = (dir / "trayward").string();
    // The child reports by its return value: 3 if it could not connect, 2 if the connection was
    // not simply closed.
    const int r = qel::test::runUnprivileged([&] {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
        char b;
        return ::recv(fd, &b, 1, 0) == 0 ? 1 : 2;  // 1: the window closed it at once
    });
    EXPECT_EQ(r, 1);
    // Read in the parent, where the server runs.
    EXPECT_EQ(server->refused(), 1);
}

}  // namespace
}  // namespace trayward
