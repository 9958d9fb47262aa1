// qel-printer-emulator: emulated printers of the station, present as USB printers until the
// program is stopped (SIGINT or SIGTERM), and a client for their control commands.
//
//   qel-printer-emulator [options] KIND...     KIND: QEL-Dune, dune, 11, a device name ...
//     --output DIR      prints as PNG and text (default <station root>/run/usb/prints)
//     --state DIR       non-volatile stores (default <station root>/run/usb/state)
//     --log DIR         frame logs (default: the state folder)
//     --control PATH    control socket (default <station root>/run/usb/emulator.ctl)
//     --print-time MS   time of one print (default: the kind's)
//   qel-printer-emulator --send "COMMAND" [--control PATH]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/emulator/emulator.h"
#include "qel/usb/endpoint.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: qel-printer-emulator [--output DIR] [--state DIR] [--log DIR] [--control PATH]\n"
        "                            [--print-time MS] KIND...\n"
        "       qel-printer-emulator --send COMMAND [--control PATH]\n"
        "KIND is a model name (QEL-Brio, QEL-Ebro, QEL-Corvo, QEL-EbroA, QEL-Dune), a kind number\n"
        "0..11 or a device name.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qel::emulator;
    EmulatorOptions options;
    std::filesystem::path control;
    std::string send;
    uint32_t printTime = 0;
    std::vector<int> kinds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--output" && (v = value()))
            options.outputDir = v;
        else if (a == "--state" && (v = value()))
            options.stateDir = v;
        else if (a == "--log" && (v = value()))
            options.logDir = v;
        else if (a == "--control" && (v = value()))
            control = v;
        else if (a == "--send" && (v = value()))
            send = v;
        else if (a == "--print-time" && (v = value()))
            printTime = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        else if (a.rfind("--", 0) == 0)
            return usage();
        else if (auto k = parseKind(a))
            kinds.push_back(*k);
        else {
            std::fprintf(stderr, "qel-printer-emulator: unknown printer kind \"%s\"\n", a.c_str());
            return usage();
        }
    }
    auto dir = qel::usb::endpointDir();
    if (control.empty()) control = dir / "emulator.ctl";
    if (!send.empty()) {
        auto answer = sendControl(control, send);
        std::fputs(answer.c_str(), stdout);
        return answer.rfind("ERR", 0) == 0 ? 1 : 0;
    }
    if (kinds.empty()) return usage();
    if (options.outputDir.empty()) options.outputDir = dir / "prints";
    if (options.stateDir.empty()) options.stateDir = dir / "state";
    if (options.logDir.empty()) options.logDir = options.stateDir;

    // The signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Emulator emulator(options);
        for (int k : kinds) {
            PrinterConfig c;
            c.kind = k;
            c.printTimeMs = printTime;
            emulator.add(c);
            std::printf("%s\n", emulator.describe(emulator.size() - 1).c_str());
        }
        emulator.serveControl(control);
        std::printf("emulating %zu printer(s); prints go to %s; control socket %s\n",
                    emulator.size(), options.outputDir.c_str(), control.c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stopSignals, &sig);
        std::printf("stopping on %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel-printer-emulator: %s\n", e.what());
        return 1;
    }
    std::printf("stopped; endpoints removed\n");
    return 0;
}
