/*
 * Keeps one message window per connected print job and passes the user's cancel back to the job.
 * The server thread waits in poll() for the wake pipe, new connections and messages; readFrom()
 * turns each record into a change of that connection's CTraywardWindow. User actions arrive on
 * other threads through act(). Both paths change the window under m_mutex, copy it, release the
 * lock and then call the observer. The connection's file descriptor serves as the window's id, and
 * while the server runs only its own thread removes and closes connections.
 */
#include "trayward/trayward.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace trayward {

namespace {

const std::u16string kInfoHeading = u"Infomation from the Printer";

}  // namespace

// The parameter is moved into m_title, which is declared first, so the other members must copy
// from m_title and not from the emptied parameter.
CTraywardWindow::CTraywardWindow(std::u16string title)
    : m_title(std::move(title)),
      m_caption(m_title),
      m_heading(kInfoHeading),
      m_detail(u"Printing"),
      m_tooltip(m_title.substr(0, 63)) {}

// An ended window takes no more changes. Close and the user's Cancel both give result 2;
// m_cancelledByUser tells them apart.
void CTraywardWindow::onMessage(const portsentry::TraywardMessage& m) {
    if (ended()) return;
    switch (static_cast<portsentry::TraywardKind>(m.kind)) {
        case portsentry::TraywardKind::Close:
            m_result = 2;
            break;
        case portsentry::TraywardKind::Show:
            m_caption = m.title;
            m_heading = m.message;
            m_detail = m.detail;
            m_visible = true;
            m_cancelShown = true;
            break;
        case portsentry::TraywardKind::Reset:
            // A window the user has hidden counts as not shown, so a Reset leaves the texts of its
            // last Show in place.
            if (!m_visible) break;
            m_caption = kInfoHeading;
            m_heading = u"KESTOVAN QEL-Corvo";
            m_detail = u"Printing";
            m_visible = false;
            m_cancelShown = false;
            break;
        default:
            break;  // other kinds are ignored
    }
}

void CTraywardWindow::onHide() {
    m_visible = false;
}

void CTraywardWindow::onTrayClick() {
    m_visible = !m_visible;
}

void CTraywardWindow::onCancel() {
    if (ended()) return;
    m_result = 2;
    m_cancelledByUser = true;
}

bool peerAllowed(uid_t peer, uid_t self) {
    return peer == 0 || peer == self;
}

// An empty variable counts as not set, because joining it would give a path relative to the
// current folder.
std::filesystem::path defaultSocketPath() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir && *dir ? std::filesystem::path(dir) / "trayward" : std::filesystem::path();
}

CTraywardServer::CTraywardServer(std::filesystem::path socketPath, Observer observer)
    : m_path(std::move(socketPath)), m_observer(std::move(observer)) {
    sockaddr_un addr{};
    const std::string p = m_path.string();
    // sun_path must also hold the closing zero, so a path of exactly its size is already too long.
    if (p.empty() || p.size() >= sizeof addr.sun_path)
        throw std::runtime_error("Trayward: no usable socket path \"" + p + "\"");
    // SOCK_SEQPACKET keeps record boundaries: one recv() gives one message, never a part of one or
    // two joined.
    m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ::unlink(p.c_str());
    // bind() creates the socket file under the umask, so 0077 gives group and others no access.
    // The umask belongs to the whole process and is put back at once.
    const mode_t old = ::umask(0077);
    const bool bound = m_listen >= 0 &&
                       ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::listen(m_listen, 8) == 0;
    ::umask(old);
    if (!bound || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        // The error text is taken before close(), which could change errno. The destructor does
        // not run after a throw here, so the socket is closed by hand.
        const std::string why = std::strerror(errno);
        if (m_listen >= 0) ::close(m_listen);
        throw std::runtime_error("Trayward: cannot listen on " + p + ": " + why);
    }
    // Started last, because run() uses the socket, the pipe and the observer from its first round.
    m_thread = std::thread([this] { run(); });
}

// The byte in the pipe wakes poll() and ends run(). The join must come before the closes, or the
// thread could still use these descriptors.
CTraywardServer::~CTraywardServer() {
    (void)!::write(m_wake[1], "x", 1);
    m_thread.join();
    // The observer is not told about windows that are still open at this point.
    for (auto& [fd, w] : m_windows) ::close(fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    ::unlink(m_path.c_str());
}

void CTraywardServer::run() {
    for (;;) {
        // Built anew in each round because connections come and go. Index 0 is the wake pipe, 1
        // the listening socket, and connections start at 2.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        {
            // Held only while the descriptors are copied, so user actions are not blocked during
            // the wait in poll().
            std::lock_guard lock(m_mutex);
            for (const auto& [fd, w] : m_windows) fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred peer{};
                socklen_t size = sizeof peer;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                    !peerAllowed(peer.uid, ::getuid())) {
                    {
                        // Counted before the peer can see its connection end.
                        std::lock_guard lock(m_mutex);
                        ++m_refused;
                    }
                    ::close(fd);
                } else {
                    std::lock_guard lock(m_mutex);
                    // Until that message the null entry is polled like the others, but windows(),
                    // window() and act() pass over it.
                    m_windows[fd] = nullptr;  // its window comes with the first message
                }
            }
        }
        // Any event counts, not just POLLIN: a hang-up or error must reach recv() so that the
        // connection is dropped. Accepting comes before reading, so a number closed here is not
        // taken by a new connection in the same round.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) readFrom(fds[i].fd);
    }
}

void CTraywardServer::readFrom(int fd) {
    // Larger than the 1024 bytes of a message, so that a longer record shows its wrong length.
    // With 1024 bytes, a record of 1500 would be cut to a size that looks right.
    uint8_t buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    const auto message =
        n > 0 ? portsentry::decodeTraywardMessage({buffer, size_t(n)}) : std::nullopt;
    std::unique_lock lock(m_mutex);
    if (!message) {
        // n is 0 when the peer has closed, which is a normal end and not counted as refused.
        if (n > 0) ++m_refused;  // not a message of ours: the connection ends
        lock.unlock();
        drop(fd);
        return;
    }
    auto& w = m_windows[fd];
    // The first message both names the window and is applied to it, so a job that starts with Show
    // is visible at once.
    if (!w) w = std::make_unique<CTraywardWindow>(message->title);
    w->onMessage(*message);
    // The observer gets a copy after the lock is released, because it may call back into the
    // server and m_mutex is not recursive.
    const CTraywardWindow copy = *w;
    lock.unlock();
    if (m_observer) m_observer(fd, copy);
    if (copy.ended()) drop(fd);
}

// The entry leaves the map before the descriptor is closed. Since act() looks up and sends under
// the same lock, it cannot write to a number already closed or given to a new connection.
void CTraywardServer::drop(int fd) {
    std::unique_ptr<CTraywardWindow> w;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(fd);
        if (it == m_windows.end()) return;
        w = std::move(it->second);
        m_windows.erase(it);
    }
    ::close(fd);
    if (w && !w->ended()) {
        // The connection ended without a Close, so one is applied here and the observer still sees
        // the window end. A window that had already ended is not reported again.
        w->onMessage({uint16_t(portsentry::TraywardKind::Close), {}, {}, {}});
        if (m_observer) m_observer(fd, *w);
    }
}

// Runs on the caller's thread. An ended window is turned away first, so a second Cancel sends no
// second byte.
void CTraywardServer::act(int id, void (CTraywardWindow::*action)(), bool answerCancel) {
    std::unique_lock lock(m_mutex);
    auto it = m_windows.find(id);
    if (it == m_windows.end() || !it->second || it->second->ended()) return;
    (it->second.get()->*action)();
    if (answerCancel) {
        // Sent under the lock, which keeps drop() from closing the descriptor meanwhile.
        // MSG_DONTWAIT keeps a full socket from holding the lock, and MSG_NOSIGNAL avoids SIGPIPE
        // when the peer is gone.
        const char answer = 2;
        ::send(id, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const CTraywardWindow copy = *it->second;
    lock.unlock();
    if (m_observer) m_observer(id, copy);
}

void CTraywardServer::cancel(int id) {
    // The connection stays until the backend closes it; the window has ended.
    act(id, &CTraywardWindow::onCancel, true);
}

void CTraywardServer::hide(int id) {
    act(id, &CTraywardWindow::onHide, false);
}

void CTraywardServer::trayClick(int id) {
    act(id, &CTraywardWindow::onTrayClick, false);
}

std::unique_ptr<CTraywardWindow> CTraywardServer::window(int id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(id);
    if (it == m_windows.end() || !it->second) return nullptr;
    // The caller gets its own copy and can read it without the lock while the server changes the
    // original.
    return std::make_unique<CTraywardWindow>(*it->second);
}

int CTraywardServer::refused() const {
    std::lock_guard lock(m_mutex);
    return m_refused;
}

std::vector<int> CTraywardServer::windows() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> ids;
    for (const auto& [fd, w] : m_windows)
        if (w && !w->ended()) ids.push_back(fd);
    return ids;
}

}  // namespace trayward
