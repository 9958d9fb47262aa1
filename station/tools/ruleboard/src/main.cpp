// ruleboard: the print-condition settings program.
#include <cstdio>
#include <string>
#include <vector>

#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"
#include "qelsettings/program.h"
#include "ruleboard/app.h"

namespace {

// Passed as a callback to ParseProgramArguments. The two %s take the root in use first and the
// built-in default second, so the arguments must keep that order.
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
    // exitCode is optional: once it holds a value, main returns it before any signal handling,
    // window or string table is set up.
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"ruleboard", &printHelp, true});
    if (args.exitCode) return *args.exitCode;
    // Declared before the application and the app object, so it is destroyed after both and covers
    // their whole lifetime.
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(args.headless));
    // The failure goes to standard error in fixed words, because the program's own message texts
    // come from the table that could not be loaded.
    if (!qelsettings::LoadProgramStrings("Ruleboard")) {
        std::fprintf(stderr, "ruleboard: the string table Ruleboard.en.strings is missing.\n");
        return 1;
    }
    ruleboard::CConditionApp app;
    // The result is not looked at: ExitInstance runs after a refused start too, where it gives up
    // the settings program's mutex, and its value becomes the exit code.
    app.InitInstance(args.serverSwitches);
    return app.ExitInstance();
}
