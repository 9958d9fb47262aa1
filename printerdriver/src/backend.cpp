// The CUPS backend: one job through the monitor, with the CUPS job list as its spooler and the
// user's Trayward as its message window.
#include "portsentry/backend.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portsentry/job_stream.h"
#include "portsentry/trayward_message.h"
#include "pressgate/pressgate.h"
#include "qel/base/languages.h"
#include "qel/base/strings.h"
#include "qel/clock/clock.h"
#include "qel/shm/shm.h"
#include "qel/usb/printer_kinds.h"
#include "qel/usb/usb.h"

namespace portsentry {

namespace {

constexpr const char* kMonitorKey =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Portsentry";

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---- The spooler: the CUPS jobs of $PRINTER ----

struct CupsJobs {
    std::vector<cups_job_t> active;  // pending, held, processing; oldest first
    int count = 0;
    cups_job_t* jobs = nullptr;
    bool ok = false;
    explicit CupsJobs(const std::string& printer) {
        count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
        ok = count >= 0 && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
    ~CupsJobs() {
        if (jobs) cupsFreeJobs(count, jobs);
    }
    const cups_job_t* find(int id) const {
        for (int i = 0; i < count; ++i)
            if (jobs[i].id == id) return &jobs[i];
        return nullptr;
    }
};

// ---- The message window: one connection per job to the user's Trayward ----

// The window of the job's user: its socket, and the user id that must own it and serve it. The
// job's user name comes with the job and may be anyone's (lp -U root), so the window is only
// a place to show messages: it is reached with the rights of that user or of the backend itself
// (never as root), and only where the socket and its server are that user's.
struct Window {
    std::string socketPath;
    uid_t owner = 0;
    bool cancelled = false;
};
Window g_window;

Window windowOf(const std::string& user) {
    const passwd* pw = getpwnam(user.c_str());
    if (!pw || pw->pw_uid == 0) return {};  // no user, or root: no window
    Window w;
    w.owner = pw->pw_uid;
    if (const char* s = std::getenv("QEL_TRAYWARD_SOCKET"); s && *s)
        w.socketPath = s;
    else
        w.socketPath = "/run/user/" + std::to_string(pw->pw_uid) + "/trayward";
    return w;
}

// Effective ids of another user for the life of the object, where the backend runs as root.
class ActingAs {
  public:
    explicit ActingAs(uid_t uid) {
        if (::geteuid() != 0) return;
        const passwd* pw = getpwuid(uid);
        if (!pw) return;
        const int n = ::getgroups(0, nullptr);
        m_groups.resize(size_t(std::max(n, 0)));
        if (n < 0 || ::getgroups(n, m_groups.data()) != n) return;
        m_egid = ::getegid();
        const gid_t gid = pw->pw_gid;
        // Root's supplementary groups go too: only the user's own group stays.
        if (::setgroups(1, &gid) != 0) return;
        if (::setegid(gid) != 0 || ::seteuid(uid) != 0) {
            restore();
            return;
        }
        m_switched = true;
    }
    ~ActingAs() {
        if (m_switched) restore();
    }
    // Whether the backend now acts without root's rights.
    bool unprivileged() const { return m_switched || ::geteuid() != 0; }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

  private:
    void restore() {
        (void)::seteuid(0);
        (void)::setegid(m_egid);
        (void)::setgroups(m_groups.size(), m_groups.data());
    }
    bool m_switched = false;
    gid_t m_egid = 0;
    std::vector<gid_t> m_groups;
};

// A connection to the window's socket, or -1: the path itself (not a link) is a socket of the
// window's user, and the process at the other end runs as that user.
int connectWindow(const Window& w) {
    sockaddr_un addr{};
    if (w.socketPath.empty() || w.socketPath.size() >= sizeof addr.sun_path) return -1;
    ActingAs as(w.owner);
    if (!as.unprivileged()) return -1;
    struct stat st {};
    if (::lstat(w.socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != w.owner)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, w.socketPath.c_str(), w.socketPath.size() + 1);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != w.owner) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendMessage(MonMessageRecord& r, TraywardKind kind) {
    if (r.window < 0) return;
    TraywardMessage m{static_cast<uint16_t>(kind), r.title, r.message, r.detail};
    const auto bytes = encodeTraywardMessage(m);
    if (::send(r.window, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        ::close(r.window);
        r.window = -1;  // the window went away: no window, and no cancel
    }
}

void startWindow(MonMessageRecord& r) {
    const int fd = connectWindow(g_window);
    if (fd < 0) return;  // no window: the job prints without one
    r.window = fd;
    // The window opens with the job's title and the idle texts.
    r.message = u"Infomation from the Printer";
    r.detail = u"Printing";
    sendMessage(r, TraywardKind::Reset);
}

void sendWindow(MonMessageRecord& r) {
    switch (r.kind) {
        case MonMessageKind::Show:
            sendMessage(r, TraywardKind::Show);
            break;
        case MonMessageKind::Close:
            sendMessage(r, TraywardKind::Close);
            break;
        case MonMessageKind::Reset:
            sendMessage(r, TraywardKind::Reset);
            break;
    }
}

// The window answers Cancel with one byte 2 on the job's connection.
bool windowCancelled(MonMessageRecord& r) {
    if (g_window.cancelled) return true;
    if (r.window < 0) return false;
    pollfd p{r.window, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char b = 0;
    const ssize_t n = ::recv(r.window, &b, 1, MSG_DONTWAIT);
    if (n == 1 && b == 2) g_window.cancelled = true;
    if (n == 0) {  // the window closed without a cancel
        ::close(r.window);
        r.window = -1;
    }
    return g_window.cancelled;
}

void closeWindow(MonMessageRecord& r) {
    if (r.window >= 0) ::close(r.window);
    r.window = -1;
}

// ---- The print manager's printers ----

// Whether the print manager's shared printer table lists the serial number.
bool listedByPrintManager(const std::string& serial) {
    if (serial.empty()) return false;
    HANDLE mapping = OpenFileMapping(FILE_MAP_READ, FALSE, "RA-ZI Share Memory");
    if (!mapping) return false;
    bool listed = false;
    if (auto* view =
            static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096))) {
        int32_t count = 0;
        std::memcpy(&count, view, 4);
        count = std::clamp(count, 0, 6);
        for (int i = 0; i < count && !listed; ++i) {
            VqpPrinterInfo info;
            std::memcpy(&info, view + 4 + 72 * i, sizeof info);
            listed = strnlen(info.serialNumber, sizeof info.serialNumber) == serial.size() &&
                     std::memcmp(info.serialNumber, serial.data(), serial.size()) == 0;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return listed;
}

std::string serialOfPort(int port) {
    for (const auto& p : qel::usb::enumeratePrinters())
        if (p.port == port) return p.serial;
    return {};
}

// ---- The job ----

int listPrinters(std::FILE* out) {
    for (const auto& p : qel::usb::enumeratePrinters()) {
        const int kind = qel::usb::printerKindOf(p.vendorId, p.productId);
        if (kind < 0 || p.port == 0) continue;
        const std::string model = qel::usb::kPrinterKinds[kind].modelName;
        std::string id;
        HANDLE h = CreateFileA((p.path + "\\01").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char buffer[1026];
            DWORD n = 0;
            if (DeviceIoControl(h, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, buffer, sizeof buffer,
                                &n, nullptr) &&
                n > 2)
                id.assign(buffer + 2, n - 2);
            CloseHandle(h);
        }
        if (id.empty()) id = "MFG:KESTOVAN;MDL:" + model + ";";
        std::fputs(deviceLine(p.port, model, id).c_str(), out);
    }
    return kBackendOk;
}

}  // namespace

std::string deviceLine(int port, const std::string& model, const std::string& deviceId) {
    char line[1400];
    std::snprintf(line, sizeof line,
                  "direct portsentry:/USB%03d \"KESTOVAN %s\" \"KESTOVAN %s USB%03d\" \"%s\" "
                  "\"\"\n",
                  port, model.c_str(), model.c_str(), port, deviceId.c_str());
    return line;
}

std::string conditionLines(int number, const std::u16string& heading, const std::u16string& text) {
    std::string first = qel::utf16ToUtf8(text);
    first = first.substr(0, first.find('\r'));
    if (number == 0) return "INFO: " + first + "\n";
    return "INFO: " + qel::utf16ToUtf8(heading) + ": " + first + "\n";
}

std::string stateLines(MonStatusFlags word) {
    struct Reason {
        MonStatusFlags bits;  // in the status word: byte 4 bits 0-7, byte 5 bits 8-15
        const char* reason;
    };
    static constexpr Reason kReasons[] = {
        {0x0208, "media-empty-warning"},  {0x0104, "marker-supply-empty-warning"},
        {0x0002, "media-jam-error"},      {0x0050, "door-open-warning"},
        {0x0001, "media-needed-warning"}, {0x04A0, "other-error"},
    };
    std::string set, cleared;
    for (const auto& r : kReasons) {
        std::string& list = (word & r.bits) ? set : cleared;
        list += (list.empty() ? "" : ",") + std::string(r.reason);
    }
    std::string lines;
    if (!cleared.empty()) lines += "STATE: -" + cleared + "\n";
    if (!set.empty()) lines += "STATE: +" + set + "\n";
    return lines;
}

std::string conditionMessage(MonStatusFlags word) {
    struct Condition {
        MonStatusFlags bits;  // as in stateLines
        const char* text;
    };
    static constexpr Condition kConditions[] = {
        {0x0208, "Out of paper"},
        {0x0104, "Out of ink ribbon"},
        {0x0002, "Paper jam"},
        {0x0050, "A door of the printer is open"},
        {0x0001, "Paper or ink ribbon do not match"},
        {0x04A0, "Printer error"},
    };
    std::string text;
    for (const auto& c : kConditions)
        if (word & c.bits) text += (text.empty() ? "" : ", ") + std::string(c.text);
    return text.empty() ? std::string() : "INFO: " + text + "\n";
}

unsigned languageOfLocale(const std::string& locale) {
    const unsigned id = qel::primaryLanguageOfIso(locale.substr(0, locale.find_first_of("_.@")));
    return id ? id : 9;
}

namespace {

// A file descriptor the job reads, closed when the job is done with it (standard input stays).
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd > 0) ::close(m_fd);
    }
    Descriptor(Descriptor&& o) noexcept : m_fd(std::exchange(o.m_fd, 0)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

  private:
    int m_fd = 0;  // standard input
};

struct Job {
    std::string portName, printer, title, user;
    DWORD id = 0;
    int copies = 1;
    Descriptor input;
    bool cancelled = false;  // the monitor cancelled the job (at the printer)
    // The printer's total print count before the job, read while it held no print; none when
    // it could not be read.
    std::optional<uint32_t> countBefore;
    // The sheets of the start prints that reached the printer, of those whose write failed (the
    // printer may have taken them), and of those never sent.
    uint64_t sheetsSent = 0, sheetsInDoubt = 0, sheetsUnsent = 0;
    DWORD writeError = 0;  // of the write that failed
};

// The job's data through the gate: what the filter wrote, copy after copy.
class JobReader {
  public:
    explicit JobReader(Descriptor& input) : m_input(input), m_buffer(65536) {}
    // The next bytes to send (empty at the end of a copy); false when the stream is refused or
    // cannot be read (problem() says what).
    bool next(std::vector<BYTE>& out) {
        out.clear();
        const uint64_t sheetsBefore = m_gate.sheets();
        const bool ok = read(out);
        m_sheets = m_gate.sheets() - sheetsBefore;
        return ok;
    }
    // The sheets the start prints of the bytes next() gave last ask for.
    uint64_t sheets() const { return m_sheets; }
    void rewind() {
        ::lseek(m_input.get(), 0, SEEK_SET);
        m_gate = {};
    }
    const std::string& problem() const { return m_problem; }

  private:
    bool read(std::vector<BYTE>& out) {
        while (out.empty()) {
            const ssize_t n = ::read(m_input.get(), m_buffer.data(), m_buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                m_problem = std::string("the job cannot be read: ") + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                if (m_gate.atFrameEnd()) return true;
                m_problem = "the job ends inside a command frame";
                return false;
            }
            if (!m_gate.take(m_buffer.data(), size_t(n), out)) {
                m_problem = m_gate.problem();
                return false;
            }
        }
        return true;
    }

    Descriptor& m_input;
    std::vector<uint8_t> m_buffer;
    JobStreamGate m_gate;
    std::string m_problem;
    uint64_t m_sheets = 0;
};

void refused(std::FILE* err, const std::string& problem) {
    std::fprintf(err,
                 "ERROR: The job is not a print of the printer's filter (%s): the printer takes "
                 "only jobs its filter made; print without -o raw\n",
                 problem.c_str());
}

// The job from the arguments and the environment, or the exit status of a program that has
// nothing to print (help, the printer list, bad arguments).
std::optional<int> readJob(int argc, char** argv, const BackendIo& io, Job& job) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "Usage: portsentry                                   (lists the printers present)\n"
            "       portsentry job-id user title copies options [file]\n"
            "The CUPS backend of the station's QEL printers: sends the job to the printer of\n"
            "DEVICE_URI (portsentry:/USB001 for USB port 1) while holding the printer's port "
            "lock,\n"
            "waits until the printer is ready and shows its conditions. Needs QEL_STATION_ROOT\n"
            "(default /var/lib/qel-station); the job's window is the user's Trayward.\n"
            "Only the command stream of the filter rastertodune is sent: raw jobs are refused.\n",
            io.out);
        return kBackendOk;
    }
    if (argc == 1) return listPrinters(io.out);
    if (argc < 6 || argc > 7) {
        std::fprintf(io.err,
                     "Usage: portsentry job-id user title copies options [file]\n"
                     "(run without arguments to list the printers)\n");
        return kBackendFailed;
    }
    const std::string uri = env("DEVICE_URI");
    job.portName = uri.rfind("portsentry:/", 0) == 0 ? uri.substr(12) : "";
    if (usbPortNumber(job.portName) == 0) {
        std::fprintf(io.err, "ERROR: DEVICE_URI \"%s\" names no USB port (portsentry:/USB001)\n",
                     uri.c_str());
        return kBackendFailed;
    }
    if (std::strcmp(env("CONTENT_TYPE"), "application/vnd.cups-raw") == 0) {
        refused(io.err, "a raw job");
        return kBackendFailed;
    }
    if (argc == 7) {
        job.input = Descriptor(::open(argv[6], O_RDONLY | O_CLOEXEC));
        if (job.input.get() < 0) {
            std::fprintf(io.err, "ERROR: Unable to open print file %s - %s\n", argv[6],
                         std::strerror(errno));
            return kBackendFailed;
        }
        job.copies = std::max(1, std::atoi(argv[4]));
    }
    job.printer = *env("PRINTER") ? env("PRINTER") : "portsentry";
    job.id = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    job.user = argv[2];
    job.title = argv[3];
    return std::nullopt;
}

// The monitor's services for the job: the CUPS job list as its spooler, the user's window, the
// print manager's printer table, and the print system's message lines.
MonServices jobServices(Job& job, const BackendIo& io) {
    const std::string serial = serialOfPort(usbPortNumber(job.portName));
    std::atomic<bool>* stop = io.stop;
    MonServices s;
    s.openPrinter = [](const std::string&) -> uintptr_t { return 1; };
    s.closePrinter = [](uintptr_t) {};
    s.setJob = [&job](uintptr_t, DWORD, MonJobControl c) {
        if (c == MonJobControl::Cancel) job.cancelled = true;
        return true;
    };
    s.jobExists = [printer = job.printer](uintptr_t, DWORD id) {
        CupsJobs jobs(printer);
        return jobs.ok && jobs.find(int(id)) != nullptr;
    };
    s.enumJobs = [printer = job.printer](uintptr_t, size_t* n, bool* deleting) {
        CupsJobs jobs(printer);
        if (!jobs.ok) return false;
        *n = size_t(jobs.count);
        *deleting = jobs.count > 0 && (jobs.jobs[0].state == IPP_JSTATE_CANCELED ||
                                       jobs.jobs[0].state == IPP_JSTATE_ABORTED);
        return true;
    };
    s.startWindow = startWindow;
    s.sendWindow = sendWindow;
    s.windowCancelled = windowCancelled;
    s.closeWindow = closeWindow;
    s.stopRequested = [stop] { return stop && stop->load(); };
    s.printerHeldElsewhere = [serial](const std::string&) { return listedByPrintManager(serial); };
    std::FILE* err = io.err;
    s.conditionShown = [err](int number, DWORD, const std::u16string& h, const std::u16string& t) {
        std::fputs(conditionLines(number, h, t).c_str(), err);
        std::fflush(err);
    };
    s.statusChanged = [err](DWORD word) {
        std::fputs(stateLines(word).c_str(), err);
        std::fputs(conditionMessage(word).c_str(), err);
        std::fflush(err);
    };
    const unsigned language = languageOfLocale(env("LANG"));
    s.userLanguage = [language] { return language; };
    return s;
}

enum class Sent { Whole, Stopped, WriteFailed, Refused };

// Sends the job's copies through the port, beginning with the bytes already read, and counts
// the sheets their start prints ask for.
Sent sendCopies(HANDLE port, Job& job, JobReader& reader, std::vector<BYTE> chunk,
                const BackendIo& io) {
    auto stopped = [&] { return io.stop && io.stop->load(); };
    uint64_t sheetsOfCopy = 0;
    for (int copy = 0; copy < job.copies; ++copy) {
        if (copy > 0) {
            reader.rewind();
            if (!reader.next(chunk)) return Sent::Refused;
        }
        sheetsOfCopy = 0;
        while (!chunk.empty()) {
            const uint64_t sheets = reader.sheets();
            DWORD off = 0;
            while (off < DWORD(chunk.size())) {
                if (stopped()) return Sent::Stopped;
                DWORD written = 0;
                if (!MonWritePort(port, chunk.data() + off, DWORD(chunk.size()) - off, &written)) {
                    job.writeError = GetLastError();
                    // What was not sent: the rest of this copy, then the copies after it.
                    job.sheetsInDoubt = sheets;
                    uint64_t rest = 0;
                    while (reader.next(chunk) && !chunk.empty()) rest += reader.sheets();
                    job.sheetsUnsent =
                        rest + uint64_t(job.copies - copy - 1) * (sheetsOfCopy + sheets + rest);
                    return Sent::WriteFailed;
                }
                off += written;
            }
            job.sheetsSent += sheets;
            sheetsOfCopy += sheets;
            if (stopped()) return Sent::Stopped;
            if (!reader.next(chunk)) return Sent::Refused;
        }
    }
    return Sent::Whole;
}

// The printer's total print count once it holds no print, the conditions it meets meanwhile
// shown; none when it does not answer or stays busy beyond the end-of-job limit.
std::optional<uint32_t> countWhenIdle(MonPort& port) {
    uint32_t count = 0;
    if (!MonAwaitIdle(port, MonEndOfJobTimeout()) || !MonReadPrintCount(port, &count))
        return std::nullopt;
    return count;
}

// Waits while no printer is on the job's port (unplugged before the job, or not yet back), and
// goes on within a second of its return; false when the job was cancelled meanwhile.
bool waitForPrinter(const Job& job, const BackendIo& io) {
    bool said = false;
    while (serialOfPort(usbPortNumber(job.portName)).empty()) {
        if (io.stop && io.stop->load()) return false;
        if (!said)
            std::fprintf(io.err,
                         "STATE: +connecting-to-device\nINFO: Waiting for the printer on %s to be "
                         "plugged in\n",
                         job.portName.c_str());
        said = true;
        Sleep(1000);
    }
    if (said) std::fprintf(io.err, "STATE: -connecting-to-device\n");
    return true;
}

// The printer's count once it is back on the job's port and idle, read under the port's lock (the
// lock the job held, which its end gave up); none when the job was cancelled meanwhile or the
// printer does not tell.
std::optional<uint32_t> countAfterReturn(const Job& job, const BackendIo& io) {
    if (!waitForPrinter(job, io)) return std::nullopt;
    HANDLE port = nullptr;
    if (!MonOpenPortEx(job.portName.c_str(), job.printer.c_str(), &port, &usbPortMonitor()))
        return std::nullopt;
    MonPort& record = *static_cast<MonPort*>(port);
    std::optional<uint32_t> count;
    for (;;) {
        if (io.stop && io.stop->load()) break;
        if (WaitForSingleObject(record.lockEvent, 1000) != WAIT_OBJECT_0) continue;
        count = countWhenIdle(record);
        SetEvent(record.lockEvent);
        break;
    }
    MonClosePort(port);
    return count;
}

// The end of a job whose printer went away: once it is back, its count tells whether the sheets
// the job sent were made. Made, the job is done; none made, the print system sends the job again;
// made in part, it fails, since sending it again would make those sheets twice.
int afterUnplug(const Job& job, Sent sent, const BackendIo& io) {
    const char* port = job.portName.c_str();
    const uint64_t asked = job.sheetsSent + job.sheetsInDoubt;
    if (!job.countBefore || asked == 0) {
        // Nothing tells what the printer made: only a job that started no print is sent again.
        if (sent == Sent::WriteFailed && asked == 0) {
            std::fprintf(io.err,
                         "ERROR: The printer on %s was unplugged during the job; the job is "
                         "sent again when it is back\n",
                         port);
            return kBackendRetryCurrent;
        }
        std::fprintf(io.err, "ERROR: The printer on %s was unplugged before the sheet was made\n",
                     port);
        return kBackendFailed;
    }
    std::fprintf(io.err,
                 "INFO: The printer on %s was unplugged; the job waits for it to tell what it "
                 "made\n",
                 port);
    const std::optional<uint32_t> after = countAfterReturn(job, io);
    if (io.stop && io.stop->load()) {
        std::fprintf(io.err, "INFO: The job was cancelled while waiting for the printer\n");
        return kBackendCancel;
    }
    if (!after) {
        std::fprintf(io.err, "ERROR: The printer on %s does not tell which sheets it made\n", port);
        return kBackendFailed;
    }
    const uint64_t made = *after > *job.countBefore ? *after - *job.countBefore : 0;
    if (made == 0) {
        std::fprintf(io.err,
                     "ERROR: The printer on %s was unplugged before it made the sheet; the job "
                     "is sent again\n",
                     port);
        return kBackendRetryCurrent;
    }
    if (made >= asked && job.sheetsUnsent == 0) {
        std::fprintf(io.err, "STATE: -other-error\nINFO: Printed\n");
        return kBackendOk;
    }
    std::fprintf(io.err,
                 "ERROR: The printer on %s was unplugged after %llu of the job's %llu sheets; "
                 "the job is not sent again, which would make those twice\n",
                 port, static_cast<unsigned long long>(made),
                 static_cast<unsigned long long>(asked + job.sheetsUnsent));
    return kBackendFailed;
}

// The end of the job at the printer and the backend's exit status.
int finishJob(HANDLE port, Sent sent, const Job& job, const JobReader& reader,
              const BackendIo& io) {
    MonPort& record = *static_cast<MonPort*>(port);
    auto stopPrinter = [&] {
        // The image is not completed; the printer is told to stop.
        if (record.jobs) record.jobs->remaining = 0;
        DWORD w = 0;
        record.portMonitor.pfnWritePort(record.portMonitorHandle, kMonStopFrame.data(),
                                        DWORD(kMonStopFrame.size()), &w);
    };
    int status = kBackendOk;
    switch (sent) {
        case Sent::Whole:
            break;
        case Sent::Stopped:  // the job's cancel
            stopPrinter();
            status = kBackendCancel;
            break;
        case Sent::Refused:
            stopPrinter();
            refused(io.err, reader.problem());
            status = kBackendFailed;
            break;
        case Sent::WriteFailed:
            if (job.cancelled) {
                std::fprintf(io.err, "INFO: The job was cancelled at the printer\n");
                status = kBackendCancel;
            }
            if (record.jobs) record.jobs->remaining = 0;
            break;
    }
    MonEndDocPort(port);
    // The printer went away during the job or its end, also where it is back by now.
    const bool lost =
        usbPortLost(record.portMonitorHandle) || serialOfPort(usbPortNumber(job.portName)).empty();
    MonClosePort(port);
    if (status != kBackendOk) return status;
    if (lost) return afterUnplug(job, sent, io);
    if (sent == Sent::WriteFailed) {
        std::fprintf(io.err, "ERROR: Writing to %s failed (error %u)\n", job.portName.c_str(),
                     unsigned(job.writeError));
        return kBackendFailed;
    }
    std::fprintf(io.err, "STATE: -other-error\nINFO: Printed\n");
    return kBackendOk;
}

// Uninstalls the job's services however the job ends.
struct ServicesInstalled {
    explicit ServicesInstalled(MonServices s) { MonInstallServices(std::move(s)); }
    ~ServicesInstalled() { MonInstallServices({}); }
};

}  // namespace

int runBackend(int argc, char** argv, const BackendIo& io) {
    Job job;
    if (auto done = readJob(argc, argv, io, job)) return *done;
    // The first of the job's data before the printer is asked for anything: a stream that is
    // not the filter's never reaches it.
    JobReader reader(job.input);
    std::vector<BYTE> first;
    if (!reader.next(first)) {
        refused(io.err, reader.problem());
        return kBackendFailed;
    }
    if (first.empty()) {
        // The filter made nothing (it said why): the job fails, and says nothing of printing.
        std::fprintf(io.err, "ERROR: The job has no page for the printer\n");
        return kBackendFailed;
    }
    g_window = windowOf(job.user);
    if (!waitForPrinter(job, io)) return kBackendOk;  // cancelled before the printer came
    ServicesInstalled services(jobServices(job, io));

    if (!InitializePrintMonitor(kMonitorKey)) {
        std::fprintf(io.err, "ERROR: The monitor's settings under HKLM\\%s cannot be read\n",
                     kMonitorKey);
        return kBackendFailed;
    }
    HANDLE port = nullptr;
    if (!MonOpenPortEx(job.portName.c_str(), job.printer.c_str(), &port, &usbPortMonitor())) {
        std::fprintf(io.err, "ERROR: Port %s cannot be opened (error %u)\n", job.portName.c_str(),
                     unsigned(GetLastError()));
        return kBackendFailed;
    }
    std::fprintf(io.err, "INFO: Waiting for printer %s on %s\n", job.printer.c_str(),
                 job.portName.c_str());
    DOC_INFO_1 doc{job.title.c_str(), nullptr, "RAW"};
    if (!MonStartDocPort(port, job.printer.c_str(), job.id, 1, &doc)) {
        const bool stopped = GetLastError() == ERROR_CANCELLED;
        MonClosePort(port);
        if (!stopped)
            std::fprintf(io.err, "ERROR: The job cannot be started on %s\n", job.portName.c_str());
        return stopped ? kBackendOk : kBackendFailed;
    }
    // The count before the job, once the printer has made the sheets it holds: an unplugged
    // printer's count tells later whether the job's sheets were made.
    job.countBefore = countWhenIdle(*static_cast<MonPort*>(port));
    std::fprintf(io.err, "STATE: -connecting-to-device\nINFO: Sending the job to %s\n",
                 job.portName.c_str());
    const Sent sent = sendCopies(port, job, reader, std::move(first), io);
    return finishJob(port, sent, job, reader, io);
}

}  // namespace portsentry
