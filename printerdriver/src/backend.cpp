// The CUPS backend: one job through the monitor, with the CUPS job list as its spooler and the
// user's Trayward as its message window.
#include "portsentry/backend.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portsentry/trayward_message.h"
#include "pressgate/pressgate.h"
#include "qel/base/languages.h"
#include "qel/base/strings.h"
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

std::string traywardSocket(const std::string& user) {
    if (const char* s = std::getenv("QEL_TRAYWARD_SOCKET"); s && *s) return s;
    const passwd* pw = getpwnam(user.c_str());
    return pw ? "/run/user/" + std::to_string(pw->pw_uid) + "/trayward" : std::string();
}

struct Window {
    std::string socketPath;
    bool cancelled = false;
};
Window g_window;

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
    if (g_window.socketPath.empty()) return;
    sockaddr_un addr{};
    if (g_window.socketPath.size() >= sizeof addr.sun_path) return;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, g_window.socketPath.c_str(), g_window.socketPath.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return;  // no window: the job prints without one
    }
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

struct JobState {
    bool cancelled = false;
};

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

unsigned languageOfLocale(const std::string& locale) {
    const unsigned id = qel::primaryLanguageOfIso(locale.substr(0, locale.find_first_of("_.@")));
    return id ? id : 9;
}

int runBackend(int argc, char** argv, const BackendIo& io) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "Usage: portsentry                                   (lists the printers present)\n"
            "       portsentry job-id user title copies options [file]\n"
            "The CUPS backend of the station's QEL printers: sends the job to the printer of\n"
            "DEVICE_URI (portsentry:/USB001 for USB port 1) while holding the printer's port "
            "lock,\n"
            "waits until the printer is ready and shows its conditions. Needs QEL_STATION_ROOT\n"
            "(default /var/lib/qel-station); the job's window is the user's Trayward.\n",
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
    const std::string portName = uri.rfind("portsentry:/", 0) == 0 ? uri.substr(12) : "";
    const int portNumber = usbPortNumber(portName);
    if (portNumber == 0) {
        std::fprintf(io.err, "ERROR: DEVICE_URI \"%s\" names no USB port (portsentry:/USB001)\n",
                     uri.c_str());
        return kBackendFailed;
    }
    int fd = 0;
    int copies = 1;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(io.err, "ERROR: Unable to open print file %s - %s\n", argv[6],
                         std::strerror(errno));
            return kBackendFailed;
        }
        copies = std::max(1, std::atoi(argv[4]));
    }
    const std::string printer = *env("PRINTER") ? env("PRINTER") : "portsentry";
    const DWORD jobId = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    g_window = {traywardSocket(argv[2]), false};
    JobState job;
    const std::string serial = serialOfPort(portNumber);
    std::atomic<bool>* stop = io.stop;

    MonServices s;
    s.openPrinter = [](const std::string&) -> uintptr_t { return 1; };
    s.closePrinter = [](uintptr_t) {};
    s.setJob = [&](uintptr_t, DWORD, MonJobControl c) {
        if (c == MonJobControl::Cancel) job.cancelled = true;
        return true;
    };
    s.jobExists = [&](uintptr_t, DWORD id) {
        CupsJobs jobs(printer);
        return jobs.ok && jobs.find(int(id)) != nullptr;
    };
    s.enumJobs = [&](uintptr_t, size_t* n, bool* deleting) {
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
        std::fflush(err);
    };
    const unsigned language = languageOfLocale(env("LANG"));
    s.userLanguage = [language] { return language; };
    MonInstallServices(std::move(s));

    if (!InitializePrintMonitor(kMonitorKey)) {
        std::fprintf(io.err, "ERROR: The monitor's settings under HKLM\\%s cannot be read\n",
                     kMonitorKey);
        return kBackendFailed;
    }
    HANDLE port = nullptr;
    if (!MonOpenPortEx(portName.c_str(), printer.c_str(), &port, &usbPortMonitor())) {
        std::fprintf(io.err, "ERROR: Port %s cannot be opened (error %u)\n", portName.c_str(),
                     unsigned(GetLastError()));
        return kBackendFailed;
    }
    std::fprintf(io.err, "INFO: Waiting for printer %s on %s\n", printer.c_str(), portName.c_str());
    DOC_INFO_1 doc{argv[3], nullptr, "RAW"};
    if (!MonStartDocPort(port, printer.c_str(), jobId, 1, &doc)) {
        const bool stopped = GetLastError() == ERROR_CANCELLED;
        MonClosePort(port);
        if (fd) ::close(fd);
        if (!stopped)
            std::fprintf(io.err, "ERROR: The job cannot be started on %s\n", portName.c_str());
        return stopped ? kBackendOk : kBackendFailed;
    }
    std::fprintf(io.err, "STATE: -connecting-to-device\nINFO: Sending the job to %s\n",
                 portName.c_str());
    int status = kBackendOk;
    std::vector<BYTE> buffer(65536);
    bool failed = false;
    for (int copy = 0; copy < copies && !failed; ++copy) {
        if (copy > 0) ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            if (stop && *stop) break;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            DWORD off = 0;
            while (off < DWORD(n) && !(stop && *stop)) {
                DWORD written = 0;
                if (!MonWritePort(port, buffer.data() + off, DWORD(n) - off, &written)) {
                    failed = true;
                    break;
                }
                off += written;
            }
            if (failed) break;
        }
        if (stop && *stop) break;
    }
    MonPort& record = *static_cast<MonPort*>(port);
    if (stop && *stop) {
        // The job's cancel: the image is not completed; the printer is told to stop.
        if (record.jobs) record.jobs->remaining = 0;
        DWORD w = 0;
        record.portMonitor.pfnWritePort(record.portMonitorHandle, kMonStopFrame.data(),
                                        DWORD(kMonStopFrame.size()), &w);
        status = kBackendCancel;
    } else if (failed) {
        if (job.cancelled) {
            std::fprintf(io.err, "INFO: The job was cancelled at the printer\n");
            status = kBackendCancel;
        } else {
            std::fprintf(io.err, "ERROR: Writing to %s failed (error %u)\n", portName.c_str(),
                         unsigned(GetLastError()));
            status = kBackendFailed;
        }
        if (record.jobs) record.jobs->remaining = 0;
    }
    MonEndDocPort(port);
    MonClosePort(port);
    MonInstallServices({});
    if (fd) ::close(fd);
    if (status == kBackendOk) std::fprintf(io.err, "STATE: -other-error\nINFO: Printed\n");
    return status;
}

}  // namespace portsentry
