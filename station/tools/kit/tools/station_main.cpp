// qel-station: the station at a glance.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/base/station_root.h"
#include "qelkit/status.h"

namespace {

// Checks the command and its options, then prints one report: ReadStationStatus collects the data
// and FormatStationStatus turns it into text. A --root option is passed on through the
// QEL_STATION_ROOT environment variable, so all options are parsed before the read.
void printHelp() {
    std::printf(
        "Usage: qel-station status [--root DIR] [--history N]\n"
        "\n"
        "Shows the photo print station: whether the print manager runs, its printers (model,\n"
        "printer ID, serial number, state, prints left on the media, sheets made, error) as the\n"
        "print manager last wrote them to the registry, the jobs of the spool list and the\n"
        "receive history. It reads the station root and changes nothing there.\n"
        "\n"
        "  --root DIR    the station root (default: QEL_STATION_ROOT, else %s)\n"
        "  --history N   show the latest N history records (default 20; 0 shows all)\n"
        "  --help        this text\n",
        qel::kDefaultStationRoot);
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "qel-station: %s\nRun 'qel-station --help'.\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the command, so help works without one.
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        printHelp();
        return 0;
    }
    if (argc < 2) return refuse("no command given; the command is \"status\"");
    if (std::string(argv[1]) != "status")
        return refuse("unknown command \"" + std::string(argv[1]) + "\"");
    size_t history = 20;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        // Checked for both options at once, before either branch steps on to its value.
        if ((a == "--root" || a == "--history") && (i + 1 >= argc || !*argv[i + 1]))
            return refuse(a + " needs a value");
        if (a == "--root") {
            ::setenv("QEL_STATION_ROOT", argv[++i], 1);
        } else if (a == "--history") {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The whole value must be a number: "12x" stops strtol at the x and is refused, as is
            // "-5". An empty value, which would pass as 0, was already turned away above.
            if (*end != '\0' || n < 0)
                return refuse("--history needs a number of records, not \"" + std::string(argv[i]) +
                              "\"");
            history = static_cast<size_t>(n);
        } else {
            return refuse("unknown argument \"" + a + "\"");
        }
    }
    // fputs prints the text as it is, so a percent sign in a file name is not taken as a format.
    std::fputs(qelkit::FormatStationStatus(qelkit::ReadStationStatus(), history).c_str(), stdout);
    return 0;
}
