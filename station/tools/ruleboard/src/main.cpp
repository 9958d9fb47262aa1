// ruleboard: the print-condition settings program.
#include <cstdio>
#include <string>
#include <vector>

#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qelsettings/program.h"
#include "ruleboard/app.h"

namespace {

void printHelp() {
    std::printf(
        "Usage: ruleboard [--headless] [--help]\n"
        "\n"
        "The print-condition settings program of the photo print station: up to ten print\n"
        "folders with their print size, printers (IDs 0 to 7), resize and fine mode, and the\n"
        "image-processing switch, written to the print manager's registry\n"
        "(HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo) and handed over to the\n"
        "running print manager.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): messages go to\n"
        "              standard error; SIGTERM or SIGINT ends the program.\n"
        "  --help      show this text.\n"
        "\n"
        "It needs the printers connected (or the print manager running), and it does not start\n"
        "while the printer-ID program runs. Station root: %s (QEL_STATION_ROOT; default %s).\n"
        "The Startup shortcuts go to QEL_AUTOSTART_DIR, else the autostart folder of\n"
        "XDG_CONFIG_DIRS.\n",
        qel::stationRoot().c_str(), qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        if (a == "--headless") {
            headless = true;
            continue;
        }
        // The component-server switches ("/RegServer", "-UnregServer").
        if (a.size() > 1 && (a[0] == '/' || (a[0] == '-' && a[1] != '-'))) {
            args.push_back(a);
            continue;
        }
        std::fprintf(stderr,
                     "Usage: ruleboard [--headless] [--help]\nruleboard: unknown argument '%s'.\n",
                     a.c_str());
        return 2;
    }
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(headless));
    if (!qelsettings::LoadProgramStrings("Ruleboard")) {
        std::fprintf(stderr, "ruleboard: the string table Ruleboard.en.strings is missing.\n");
        return 1;
    }
    ruleboard::CConditionApp app;
    app.InitInstance(args);
    return app.ExitInstance();
}
