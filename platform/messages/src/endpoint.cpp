// Cross-process delivery: one datagram socket per station process in <root>/run/msg/<pid>.sock.
//
// Every datagram is one WireMessage, followed by its payload (WM_COPYDATA bytes, or the class and
// title of a window search). The kernel attaches the sender's credentials to every datagram
// (SO_PASSCRED); datagrams from a user other than ours whose group is not ours either are
// dropped (and logged, rate-limited per sending uid), and answers always go to the endpoint of the
// process the kernel named, never to one the datagram claims.
//
// A receiver thread per process reads the socket and feeds the target queues; it answers window
// queries and searches itself, so that those never wait for a busy GUI thread. Requests that wait
// for an answer (SendMessage, IsWindow, FindWindow across processes) wait until the answer comes
// or the peer process is gone; they need no time-out of their own, because a living peer's
// receiver thread always answers. A post is answered too, with the result of queueing it, so
// that a post to a full queue or a dead window of another process fails as it does in this one;
// the poster waits for that answer without running its own window procedures (a post never
// re-enters the caller).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "internal.h"
#include "qel/base/handle.h"
#include "qel/base/safe_files.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "refusals.h"
#include "wire.h"

namespace qel::msg {
namespace {

using namespace wire;

// A request waiting for its answer; done and answer are guarded by the waiter's queue mutex.
struct Pending {
    std::weak_ptr<ThreadQueue> waiter;
    bool done = false;
    WireMessage answer{};
};

// One bound socket in one station root. Never changed once made; a process whose station root
// changes (tests) makes a new one and leaves the old one to its receiver thread.
struct Place {
    int fd = -1;
    pid_t pid = 0;
    std::filesystem::path dir;
    int dirFd = -1;  // for socket paths too long for sockaddr_un
};
using PlacePtr = std::shared_ptr<const Place>;

struct Endpoint {
    std::mutex mutex;  // guards the fields up to `pending`
    bool tried = false;
    pid_t triedPid = 0;
    std::string rootKey;  // QEL_STATION_ROOT when the place was made
    PlacePtr place;

    std::mutex pendingMutex;
    std::unordered_map<uint64_t, std::shared_ptr<Pending>> pending;
    uint64_t nextToken = 1;
};

Endpoint& endpoint() {
    static Endpoint* e = [] {
        auto* ep = new Endpoint;  // never destroyed: the receiver thread outlives main
        ep->nextToken = (static_cast<uint64_t>(std::random_device{}()) << 20) | 1;
        return ep;
    }();
    return *e;
}

std::string socketName(pid_t pid) {
    return std::to_string(pid) + ".sock";
}

bool addressOf(const Place& e, pid_t pid, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string path = (e.dir / socketName(pid)).string();
    if (path.size() >= sizeof addr.sun_path) {
        if (e.dirFd < 0) return false;
        path = "/proc/self/fd/" + std::to_string(e.dirFd) + "/" + socketName(pid);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool processAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

ino_t inodeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sends one datagram to a process's endpoint. A refused endpoint whose file did not change
// meanwhile is stale (its process died or a new process with the pid has not bound it) and is
// removed. Returns the error code.
DWORD sendTo(const Place& e, pid_t pid, const WireMessage& w, const void* payload,
             size_t payloadSize) {
    sockaddr_un addr;
    socklen_t len;
    if (!addressOf(e, pid, addr, len)) return ERROR_INVALID_WINDOW_HANDLE;
    iovec iov[2] = {{const_cast<WireMessage*>(&w), sizeof w},
                    {const_cast<void*>(payload), payloadSize}};
    msghdr mh{};
    mh.msg_name = &addr;
    mh.msg_namelen = len;
    mh.msg_iov = iov;
    mh.msg_iovlen = payloadSize ? 2 : 1;
    const auto file = e.dir / socketName(pid);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ino_t before = inodeOf(file);
        if (::sendmsg(e.fd, &mh, MSG_NOSIGNAL) >= 0) return ERROR_SUCCESS;
        switch (errno) {
            case EINTR:
                --attempt;
                continue;
            case ECONNREFUSED:
                if (attempt == 1 && before != 0 && inodeOf(file) == before) ::unlink(file.c_str());
                continue;
            case ENOENT:
                return ERROR_INVALID_WINDOW_HANDLE;
            case EACCES:
            case EPERM:
                return ERROR_ACCESS_DENIED;
            case EAGAIN:
                return ERROR_TOO_MANY_POSTS;  // the peer's socket stayed full
            default:
                return ERROR_INVALID_WINDOW_HANDLE;
        }
    }
    return ERROR_INVALID_WINDOW_HANDLE;
}

WireMessage makeWire(Kind kind) {
    WireMessage w{};
    w.magic = kMagic;
    w.version = kVersion;
    w.kind = kind;
    return w;
}

// The pids of every endpoint but ours, removing those whose process is gone.
std::vector<pid_t> peers(const Place& e) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(e.dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str(), &stop, 10);
        if (pid <= 0 || std::string_view(stop) != ".sock") continue;
        if (pid == e.pid) continue;
        if (!processAlive(static_cast<pid_t>(pid))) {
            ::unlink(it->path().c_str());
            continue;
        }
        out.push_back(static_cast<pid_t>(pid));
    }
    std::sort(out.begin(), out.end());
    return out;
}

thread_local bool t_isReceiver = false;

// Answers that the receiver thread gives go out through this thread: a send blocks while the
// peer's socket is full, and two receivers blocked on each other's full sockets would drop
// answers that their requesters then wait for in vain.
struct Outbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::tuple<PlacePtr, pid_t, WireMessage>> items;
    bool started = false;
};

Outbox& outbox() {
    static Outbox* o = new Outbox;  // never destroyed, like its thread
    return *o;
}

void outboxLoop() {
    auto& o = outbox();
    std::unique_lock lock(o.mutex);
    for (;;) {
        o.cv.wait(lock, [&] { return !o.items.empty(); });
        auto [place, pid, w] = std::move(o.items.front());
        o.items.pop_front();
        lock.unlock();
        sendTo(*place, pid, w, nullptr, 0);
        lock.lock();
    }
}

void answer(const PlacePtr& place, pid_t pid, const WireMessage& request, int64_t result,
            uint32_t status, uint32_t threadId = 0) {
    WireMessage w = makeWire(kReply);
    w.token = request.token;
    w.hwnd = request.hwnd;
    w.result = result;
    w.status = status;
    w.threadId = threadId;
    if (!t_isReceiver) {
        sendTo(*place, pid, w, nullptr, 0);
        return;
    }
    auto& o = outbox();
    {
        std::lock_guard lock(o.mutex);
        o.items.emplace_back(place, pid, w);
        if (!o.started) {
            o.started = true;
            std::thread(outboxLoop).detach();
        }
    }
    o.cv.notify_one();
}

void complete(const WireMessage& w) {
    auto& e = endpoint();
    std::shared_ptr<Pending> p;
    {
        std::lock_guard lock(e.pendingMutex);
        auto it = e.pending.find(w.token);
        if (it == e.pending.end()) return;  // given up meanwhile
        p = it->second;
        e.pending.erase(it);
    }
    auto q = p->waiter.lock();
    if (!q) return;
    {
        std::lock_guard lock(q->mutex);
        p->answer = w;
        p->done = true;
    }
    q->cv.notify_all();
}

void handle(const PlacePtr& place, const WireMessage& w, const unsigned char* payload, pid_t from) {
    const DWORD now = GetTickCount();
    // A pointer from another process would point anywhere here; only copied data is accepted.
    const bool answered =
        w.kind == kSend || ((w.kind == kPost || w.kind == kThreadPost) && (w.flags & kFlagAnswer));
    if (carriesPointer(w.message) &&
        !((w.kind == kSend || w.kind == kSendNotify) && (w.flags & kFlagCopyData)) &&
        w.kind != kReply && w.kind != kQuery && w.kind != kFind) {
        if (answered) answer(place, from, w, 0, ERROR_INVALID_PARAMETER);
        return;
    }
    switch (w.kind) {
        case kPost: {
            auto win = findWindow(toHwnd(w.hwnd));
            const DWORD r =
                win ? postLocal(win, w.message, w.wParam, static_cast<LPARAM>(w.lParam), now)
                    : ERROR_INVALID_WINDOW_HANDLE;
            if (answered) answer(place, from, w, 0, r);
            break;
        }
        case kBroadcast:
            broadcastLocal(w.message, w.wParam, static_cast<LPARAM>(w.lParam), now);
            break;
        case kThreadPost: {
            auto q = findQueue(w.threadId);
            const DWORD r =
                q ? postToQueue(q, nullptr, w.message, w.wParam, static_cast<LPARAM>(w.lParam), now)
                  : ERROR_INVALID_THREAD_ID;
            if (answered) answer(place, from, w, 0, r);
            break;
        }
        case kSend:
        case kSendNotify: {
            auto win = findWindow(toHwnd(w.hwnd));
            auto sm = std::make_shared<SentMessage>();
            sm->hwnd = toHwnd(w.hwnd);
            sm->message = w.message;
            sm->wParam = w.wParam;
            sm->lParam = static_cast<LPARAM>(w.lParam);
            if (w.flags & kFlagCopyData) {
                sm->hasCopyData = true;
                sm->copyBytes.assign(payload, payload + w.payloadSize);
                sm->copyData.dwData = static_cast<ULONG_PTR>(w.extra);
                sm->copyData.cbData = w.payloadSize;
                sm->copyData.lpData = sm->copyBytes.empty() ? nullptr : sm->copyBytes.data();
            }
            if (w.kind == kSend) {
                sm->reply = [p = place, w, from](LRESULT r, bool ok) {
                    answer(p, from, w, r, ok ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
                };
            }
            if (!win || !handOver(win, sm)) {
                if (sm->reply) sm->reply(0, false);
            }
            break;
        }
        case kReply:
            complete(w);
            break;
        case kQuery: {
            auto win = findWindow(toHwnd(w.hwnd));
            answer(place, from, w, win ? 1 : 0, ERROR_SUCCESS, win ? win->ownerTid : 0);
            break;
        }
        case kFind: {
            const char* text = reinterpret_cast<const char*>(payload);
            const char* end = text + w.payloadSize;
            const char* cls = text;
            const char* title = static_cast<const char*>(std::memchr(text, 0, w.payloadSize));
            if (!title || title + 1 >= end || end[-1] != 0) break;  // malformed
            ++title;
            HWND found = findLocal((w.flags & kFlagClass) ? cls : nullptr,
                                   (w.flags & kFlagTitle) ? title : nullptr);
            answer(place, from, w, static_cast<int64_t>(hwndValue(found)), ERROR_SUCCESS);
            break;
        }
        default:
            break;
    }
}

// --- The refusal log ---------------------------------------------------------------------------

struct MessageLog {
    std::mutex mutex;
    qel::MessageLogSink sink;
};

MessageLog& messageLog() {
    static MessageLog* l = new MessageLog;  // never destroyed: the receiver thread outlives main
    return *l;
}

void logLine(const std::string& line) {
    qel::MessageLogSink sink;
    {
        auto& l = messageLog();
        std::lock_guard lock(l.mutex);
        sink = l.sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "qel messages: %s\n", line.c_str());
}

const char* kindName(uint16_t kind) {
    switch (kind) {
        case kPost:
            return "post";
        case kBroadcast:
            return "broadcast";
        case kThreadPost:
            return "thread post";
        case kSend:
            return "send";
        case kSendNotify:
            return "send";
        case kReply:
            return "answer";
        case kQuery:
            return "window query";
        case kFind:
            return "window search";
        default:
            return "datagram";
    }
}

// Says what was refused: the sender, and the message when the datagram is one of ours.
std::string describeRefusal(const ucred* cred, const unsigned char* data, size_t size,
                            uint64_t heldBack) {
    char text[512];
    WireMessage w{};
    const bool ours = size >= sizeof w && (std::memcpy(&w, data, sizeof w), w.magic == kMagic);
    std::string what = ours ? kindName(w.kind) : "datagram";
    if (ours && w.kind != kReply && w.kind != kQuery && w.kind != kFind) {
        const std::string name = registeredMessageName(w.message);
        std::snprintf(text, sizeof text, " of message 0x%04X%s%s%s", unsigned(w.message),
                      name.empty() ? "" : " (", name.c_str(), name.empty() ? "" : ")");
        what += text;
        if (w.kind == kThreadPost) {
            std::snprintf(text, sizeof text, " to thread %u", unsigned(w.threadId));
            what += text;
        } else if (w.kind != kBroadcast) {
            std::snprintf(text, sizeof text, " to window 0x%llx",
                          static_cast<unsigned long long>(w.hwnd));
            what += text;
        }
    }
    if (cred)
        std::snprintf(text, sizeof text, " from uid %u (pid %d)", unsigned(cred->uid),
                      int(cred->pid));
    else
        std::snprintf(text, sizeof text, " without sender credentials");
    std::string line = "refused a " + what + text + ": neither the station's user nor its group";
    if (heldBack) line += " (" + std::to_string(heldBack) + " more refused since the last line)";
    return line;
}

void receiverLoop(PlacePtr place) {
    t_isReceiver = true;
    const int fd = place->fd;
    std::vector<unsigned char> buffer(sizeof(WireMessage) + kMaxPayload + 1);
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
    const uid_t myUid = ::geteuid();
    const gid_t myGid = ::getegid();
    RefusalLimiter refusals;
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;  // the socket was closed
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
        if (!cred || (cred->uid != myUid && cred->gid != myGid)) {  // not one of ours
            uint64_t heldBack = 0;
            if (refusals.admit(cred ? cred->uid : uid_t(-1), Clock::now(), &heldBack))
                logLine(describeRefusal(cred, buffer.data(), size_t(n), heldBack));
            continue;
        }
        if ((mh.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) < sizeof(WireMessage)) continue;
        WireMessage w;
        std::memcpy(&w, buffer.data(), sizeof w);
        if (w.magic != kMagic || w.version != kVersion ||
            w.payloadSize != static_cast<size_t>(n) - sizeof w)
            continue;
        handle(place, w, buffer.data() + sizeof w, cred->pid);
    }
}

void removeOwnEndpoint() {
    auto& e = endpoint();
    std::lock_guard lock(e.mutex);
    if (e.place && e.place->pid == ::getpid())
        ::unlink((e.place->dir / socketName(e.place->pid)).c_str());
}

void forgetAfterFork() {
    // A forked child has no receiver thread and another pid: it starts its own endpoint.
    auto& e = endpoint();
    if (e.place) ::close(e.place->fd);
    e.place.reset();
    e.tried = false;
}

PlacePtr start() {
    auto e = std::make_shared<Place>();
    e->pid = ::getpid();
    const std::filesystem::path run = qel::runDir();
    e->dir = run / "msg";
    // Made and opened without following links; sticky, so that group members cannot rename or
    // delete each other's sockets.
    qel::FolderWalk walk;
    walk.create = true;
    walk.mode = 01770;
    std::string error;
    e->dirFd = qel::openFolderBelow(run, "msg", walk, &error).release();
    if (e->dirFd < 0) {
        std::fprintf(stderr, "qel messages: %s\n", error.c_str());
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_un addr;
    socklen_t len;
    const auto path = e->dir / socketName(e->pid);
    ::unlink(path.c_str());  // left by a dead process that had our pid
    const int on = 1;
    timeval sendLimit{2, 0};  // a peer whose socket stays full must not block us for ever
    if (!addressOf(*e, e->pid, addr, len) || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) ||
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit)) {
        ::close(fd);
        if (e->dirFd >= 0) ::close(e->dirFd);
        return nullptr;
    }
    // The socket itself, never what a link swapped in after the bind leads to.
    ::fchmodat(e->dirFd, socketName(e->pid).c_str(), 0660, AT_SYMLINK_NOFOLLOW);
    e->fd = fd;
    static bool hooksInstalled = false;
    if (!hooksInstalled) {
        hooksInstalled = true;
        std::atexit(removeOwnEndpoint);
        ::pthread_atfork(nullptr, nullptr, forgetAfterFork);
    }
    std::thread(receiverLoop, e).detach();
    peers(*e);  // sweeps endpoints of processes that are gone
    return e;
}

// How long a poster waits for the answer to its post, in real time: a living peer's receiver
// thread answers at once, so only a peer that is stopped (or starved) takes longer.
constexpr auto kPostAnswerLimit = std::chrono::seconds(5);

// Registers a request, sends it and waits for its answer, the death of the peer or the deadline.
// With serve, the wait serves the caller's queue (deadline on the station clock); without, the
// caller waits on a private queue that nothing else reaches, for at most kPostAnswerLimit.
// Returns the error code; the answer goes to *out.
DWORD request(const Place& place, pid_t pid, WireMessage w, const void* payload, size_t payloadSize,
              uint64_t deadline, WireMessage* out, bool serve = true) {
    auto& e = endpoint();
    auto q = serve ? currentQueue() : std::make_shared<ThreadQueue>();
    auto p = std::make_shared<Pending>();
    p->waiter = q;
    {
        std::lock_guard lock(e.pendingMutex);
        w.token = e.nextToken++;
        e.pending.emplace(w.token, p);
    }
    auto forget = [&] {
        std::lock_guard lock(e.pendingMutex);
        e.pending.erase(w.token);
    };
    DWORD err = sendTo(place, pid, w, payload, payloadSize);
    if (err != ERROR_SUCCESS) {
        forget();
        return err;
    }
    bool peerGone = false;
    const auto answeredOrGone = [&] { return p->done || (peerGone = !processAlive(pid)); };
    std::unique_lock lock(q->mutex, std::defer_lock);
    if (serve) {
        // waitServing wakes in short slices, so a peer that dies is noticed soon.
        waitServing(q, deadline, answeredOrGone);
        lock.lock();
    } else {
        lock.lock();
        const auto limit = std::chrono::steady_clock::now() + kPostAnswerLimit;
        while (!answeredOrGone() && std::chrono::steady_clock::now() < limit)
            q->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (p->done) {
        *out = p->answer;
        return ERROR_SUCCESS;
    }
    forget();
    return peerGone ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT;
}

// The endpoint of this process in the current station root, made when missing.
PlacePtr current(bool retry = false) {
    auto& e = endpoint();
    const char* env = std::getenv("QEL_STATION_ROOT");
    const std::string key = env ? env : "";
    std::lock_guard lock(e.mutex);
    const pid_t me = ::getpid();
    if (e.place && e.place->pid == me && e.rootKey == key) return e.place;
    if (e.tried && e.triedPid == me && e.rootKey == key && !retry) return nullptr;
    if (e.place && e.place->pid == me)  // the root changed: leave the old place
        ::unlink((e.place->dir / socketName(me)).c_str());
    e.tried = true;
    e.triedPid = me;
    e.rootKey = key;
    e.place = start();
    return e.place;
}

}  // namespace

bool endpointUp(bool retry) {
    return current(retry) != nullptr;
}

namespace {

// A post to another process and the result of queueing it there.
DWORD answeredPost(const Place& place, pid_t pid, WireMessage w) {
    w.flags |= kFlagAnswer;
    WireMessage reply;
    const DWORD e = request(place, pid, w, nullptr, 0, UINT64_MAX, &reply, false);
    return e != ERROR_SUCCESS ? e : reply.status;
}

}  // namespace

DWORD remotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const PlacePtr place = current();
    if (!place) return ERROR_INVALID_WINDOW_HANDLE;
    WireMessage w = makeWire(kPost);
    w.hwnd = hwndValue(hwnd);
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;
    return answeredPost(*place, hwndPid(hwnd), w);
}

DWORD remoteThreadPost(pid_t pid, DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    const PlacePtr place = current();
    if (!place) return ERROR_INVALID_THREAD_ID;
    WireMessage w = makeWire(kThreadPost);
    w.threadId = tid;
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;
    DWORD e = answeredPost(*place, pid, w);
    return e == ERROR_INVALID_WINDOW_HANDLE ? ERROR_INVALID_THREAD_ID : e;
}

void remoteBroadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    const PlacePtr place = current();
    if (!place) return;
    WireMessage w = makeWire(kBroadcast);
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;
    for (pid_t pid : peers(*place)) sendTo(*place, pid, w, nullptr, 0);
}

DWORD remoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint64_t timeoutMs,
                 LRESULT* result, bool wait) {
    const PlacePtr place = current();
    if (!place) return ERROR_INVALID_WINDOW_HANDLE;
    WireMessage w = makeWire(wait ? kSend : kSendNotify);
    w.hwnd = hwndValue(hwnd);
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;
    const void* payload = nullptr;
    size_t payloadSize = 0;
    if (carriesPointer(message) && !(message == WM_COPYDATA && lParam))
        return ERROR_INVALID_PARAMETER;  // its pointer means nothing in the other process
    if (message == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds->cbData > kMaxPayload || (cds->cbData && !cds->lpData))
            return ERROR_INVALID_PARAMETER;
        w.flags |= kFlagCopyData;
        w.extra = cds->dwData;
        w.lParam = 0;
        payload = cds->lpData;
        payloadSize = cds->cbData;
    }
    w.payloadSize = static_cast<uint32_t>(payloadSize);
    if (!wait) return sendTo(*place, hwndPid(hwnd), w, payload, payloadSize);
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : Clock::now() + timeoutMs;
    WireMessage reply;
    DWORD err = request(*place, hwndPid(hwnd), w, payload, payloadSize, deadline, &reply);
    if (err != ERROR_SUCCESS) return err;
    if (reply.status != ERROR_SUCCESS) return reply.status;
    if (result) *result = static_cast<LRESULT>(reply.result);
    return ERROR_SUCCESS;
}

std::optional<std::pair<bool, DWORD>> remoteQuery(HWND hwnd) {
    const PlacePtr place = current();
    if (!place) return std::nullopt;
    WireMessage w = makeWire(kQuery);
    w.hwnd = hwndValue(hwnd);
    WireMessage reply;
    if (request(*place, hwndPid(hwnd), w, nullptr, 0, UINT64_MAX, &reply) != ERROR_SUCCESS)
        return std::nullopt;
    return std::make_pair(reply.result != 0, reply.threadId);
}

HWND remoteFind(const char* className, const char* title) {
    const PlacePtr place = current();
    if (!place) return nullptr;
    WireMessage w = makeWire(kFind);
    std::string payload;
    payload += className ? className : "";
    payload += '\0';
    payload += title ? title : "";
    payload += '\0';
    if (payload.size() > kMaxPayload) return nullptr;
    w.flags = (className ? kFlagClass : 0) | (title ? kFlagTitle : 0);
    w.payloadSize = static_cast<uint32_t>(payload.size());
    for (pid_t pid : peers(*place)) {
        WireMessage reply;
        if (request(*place, pid, w, payload.data(), payload.size(), UINT64_MAX, &reply) ==
                ERROR_SUCCESS &&
            reply.result != 0)
            return toHwnd(static_cast<uint64_t>(reply.result));
    }
    return nullptr;
}

pid_t processOfThread(DWORD tid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
    }
    return 0;
}

}  // namespace qel::msg

namespace qel {

MessageLogSink setMessageLogSink(MessageLogSink sink) {
    auto& l = msg::messageLog();
    std::lock_guard lock(l.mutex);
    return std::exchange(l.sink, std::move(sink));
}

}  // namespace qel
