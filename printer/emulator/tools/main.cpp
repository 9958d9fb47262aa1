// qel-printer-emulator: emulated printers of the station, present as USB printers until the
// program is stopped (SIGINT or SIGTERM), and a client for their control commands.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/emulator/emulator.h"
#include "qel/usb/endpoint.h"

namespace {

using namespace qel::emulator;

// The caller picks the stream. The kind table and the control command list are filled in from
// kindInfo and controlHelp at run time, so they follow those functions without an edit here.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: qel-printer-emulator [options] KIND...\n"
                 "       qel-printer-emulator --send COMMAND [--control PATH]\n"
                 "\n"
                 "Emulated photo printers, present to the station as USB printers until the\n"
                 "program is stopped (SIGINT or SIGTERM). One emulator serves a station root.\n"
                 "\n"
                 "KIND is a model name, a kind number or a device name:\n");
    // The bound matches the kinds 0..11 named in the refusal text of main. The result of kindInfo
    // is used without a null check, so the loop must stay within the kinds it knows.
    for (int k = 0; k < 12; ++k) {
        const KindInfo* info = kindInfo(k);
        std::fprintf(out, "  %2d  %-18s %s\n", k, info->modelName, info->deviceName);
    }
    std::fprintf(
        out,
        "\n"
        "options:\n"
        "  --output DIR      prints, each written when its first sheet is made:\n"
        "                    print-NNNN.png (the planes as received, as R, G, B, for byte\n"
        "                    comparisons), print-NNNN.preview.png (a positive picture to look\n"
        "                    at) and print-NNNN.txt (parameters and frames)\n"
        "                    (default <station root>/run/usb/prints)\n"
        "  --state DIR       non-volatile stores (default <station root>/run/usb/state)\n"
        "  --log DIR         frame logs (default: the state folder)\n"
        "  --control PATH    control socket (default <station root>/run/usb/emulator.ctl)\n"
        "  --print-time MS   time of one print in milliseconds (default: the kind's)\n"
        "  --id N            printer ID of the first printer, 0..7; the next ones count on\n"
        "                    (default 0)\n"
        "  --send COMMAND    send one control command to the running emulator and print the\n"
        "                    answer\n"
        "  -h, --help        this text\n"
        "\n"
        "%s"
        "\n"
        "environment:\n"
        "  QEL_STATION_ROOT  the station root (default /var/lib/qel-station)\n"
        "  QEL_CLOCK_SPEED   speed of the station clock, for tests (default 1)\n",
        controlHelp().c_str());
}

// Returns the exit status so that main can leave with one statement. Status 2 marks a command line
// or folder that was refused; failures once the emulator is being set up, and ERR answers to
// --send, give 1.
int refuse(const std::string& why) {
    std::fprintf(stderr, "qel-printer-emulator: %s\n", why.c_str());
    std::fprintf(stderr, "Try 'qel-printer-emulator --help'.\n");
    return 2;
}

// A whole non-negative number below the limit, or nothing.
std::optional<uint32_t> number(const char* text, uint32_t limit) {
    uint32_t n = 0;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, n);
    // The limit itself is accepted: with limit 7, "7" gives 7 and "8" gives nothing. For "12x" the
    // parse stops at the x, so p differs from end and the text is refused. A sign, a leading space
    // or a value too large for 32 bits fails too.
    if (ec != std::errc() || p != end || *text == '\0' || n > limit) return std::nullopt;
    return n;
}

// A folder the program must write into: made when missing, refused when it cannot be written.
bool writableFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error is not looked at here, because the next line tests the outcome; the error_code
    // form keeps a failure from being thrown.
    std::filesystem::create_directories(dir, ec);
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // bits.
    return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    EmulatorOptions options;
    std::filesystem::path control;
    std::string send;
    uint32_t printTime = 0;
    uint32_t firstId = 0;
    std::vector<int> kinds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        }
        // Each option whose branch below reads v must be listed here; otherwise v stays null when
        // it is read.
        const bool takesValue = a == "--output" || a == "--state" || a == "--log" ||
                                a == "--control" || a == "--send" || a == "--print-time" ||
                                a == "--id";
        // Tested before the index moves on, so argv is not read past its last argument. The value
        // is taken as it stands, even when it begins with a dash.
        if (takesValue && i + 1 >= argc) return refuse(a + " needs a value");
        const char* v = takesValue ? argv[++i] : nullptr;
        if (a == "--output")
            options.outputDir = v;
        else if (a == "--state")
            options.stateDir = v;
        else if (a == "--log")
            options.logDir = v;
        else if (a == "--control")
            control = v;
        else if (a == "--send")
            send = v;
        else if (a == "--print-time") {
            // The limit is one day, 86,400,000 ms, which fits in 32 bits. Zero is refused because
            // printTime keeps 0 to mean that the option was not given.
            auto n = number(v, 24u * 60 * 60 * 1000);
            if (!n || *n == 0)
                return refuse("--print-time needs a whole number of milliseconds above 0, not \"" +
                              std::string(v) + "\"");
            printTime = *n;
        } else if (a == "--id") {
            auto n = number(v, 7);
            if (!n) return refuse("--id needs a printer ID 0..7, not \"" + std::string(v) + "\"");
            firstId = *n;
        } else if (a.rfind("-", 0) == 0)
            return refuse("unknown option \"" + a + "\"");
        else if (auto k = parseKind(a))
            kinds.push_back(*k);
        else
            return refuse("unknown printer kind \"" + a +
                          "\" (a model name such as QEL-Dune, a kind number 0..11 or a device "
                          "name)");
    }
    auto dir = qel::usb::endpointDir();
    if (control.empty()) control = dir / "emulator.ctl";
    // The client path ends here, before any kind is required or any folder is made. The answer is
    // printed even when it begins with ERR; only the exit status differs.
    if (!send.empty()) {
        auto answer = sendControl(control, send);
        std::fputs(answer.c_str(), stdout);
        return answer.rfind("ERR", 0) == 0 ? 1 : 0;
    }
    if (kinds.empty()) return refuse("no printer kind given");
    if (options.outputDir.empty()) options.outputDir = dir / "prints";
    if (options.stateDir.empty()) options.stateDir = dir / "state";
    // Must follow the state default: with --state /a and no --log, the logs go to /a as well.
    if (options.logDir.empty()) options.logDir = options.stateDir;
    for (const auto& [name, folder] : {std::pair{"--output", options.outputDir},
                                       {"--state", options.stateDir},
                                       {"--log", options.logDir}})
        if (!writableFolder(folder))
            return refuse(std::string("cannot write to the ") + name + " folder " +
                          folder.string());

    // The signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the emulator exists, since threads started later inherit this mask. A signal
    // that arrives during setup stays pending until sigwait takes it, instead of ending the
    // process without running destructors.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Emulator emulator(options);
        // Refused before any printer appears when another emulator serves this root.
        emulator.serveControl(control);
        for (size_t n = 0; n < kinds.size(); ++n) {
            PrinterConfig c;
            c.kind = kinds[n];
            c.printTimeMs = printTime;
            // IDs wrap within 0..7: --id 6 with three kinds gives 6, 7 and 0.
            c.printerId = static_cast<int>((firstId + n) % 8);
            emulator.add(c);
            // The printer just added is the last one, hence size() - 1.
            std::printf("%s\n", emulator.describe(emulator.size() - 1).c_str());
        }
        std::printf("emulating %zu printer(s); prints go to %s; control socket %s\n",
                    emulator.size(), options.outputDir.c_str(), control.c_str());
        // When stdout is a pipe or a file it is buffered, and sigwait blocks next; without the
        // flush a reader would not see these lines until the program stops.
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // The set holds just two signals, so whatever is not SIGINT is SIGTERM.
        std::printf("stopping on %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel-printer-emulator: %s\n", e.what());
        return 1;
    }
    // Printed after the try block has closed, when the emulator's destructor has already run.
    std::printf("stopped; endpoints removed\n");
    return 0;
}
