// tunebench: the adjustment tool for one printer attached by USB.
#include <cstdio>
#include <string>

#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"
#include "qelsettings/program.h"
#include "tunebench/app.h"

namespace {

// The two placeholders take the root in use and then the built-in default.
void printHelp() {
    std::printf(
        "Usage: tunebench [--headless] [--help]\n"
        "\n"
        "The adjustment tool of the photo print station: finds the first printer attached by\n"
        "USB (or emulated), and makes test prints, adjusts density, image position and trimming,\n"
        "reads and writes its maintenance data, tests its sensors and actuators and writes a\n"
        "diagnosis report.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): messages go to\n"
        "              standard error; SIGTERM or SIGINT ends the program.\n"
        "  --help      show this text.\n"
        "\n"
        "Station root: %s (QEL_STATION_ROOT; default %s). The program folder\n"
        "<root>/tunebench holds PrintTest.ini (optional) and the test images tstprintD1.bmp to\n"
        "tstprintD5.bmp, which qel-station-setup installs. Only one copy runs at a time.\n",
        qel::stationRoot().c_str(), qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"tunebench", &printHelp, false});
    // A set exit code means the arguments already settled the run, so no window system is started.
    if (args.exitCode) return *args.exitCode;
    // Declared before ui and app, so it is destroyed after them and covers their whole lifetime.
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(args.headless));
    tunebench::CTunebenchApp app;
    // A refused start ends with code 0 and without ExitInstance, which is called just after a
    // successful start.
    if (!app.InitInstance()) return 0;
    const int code = ui.exec();
    // Runs after the message loop has ended but while ui still exists, so the order of these
    // declarations matters.
    app.ExitInstance();
    return code;
}
