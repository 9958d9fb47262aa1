// curvewright: the tone-curve (1D lookup table) data creator of the photo print station.
#include <cstdio>
#include <string>

#include "curvewright/app.h"
#include "curvewright/printer.h"
#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"
#include "qel/ui/string_table.h"
#include "qelsettings/program.h"

namespace {

// The three %s take the program folder, the station root in use and the default root, in that
// order. Any temporary behind a c_str() lives until the printf call ends.
void printHelp() {
    std::printf(
        "Usage: curvewright [--headless] [--help]\n"
        "\n"
        "The tone-curve data creator: choose a connected printer, make test prints of chosen\n"
        "BMP and JPG images, adjust the yellow, magenta and cyan correction of the printer's\n"
        "tone response (\"Make test LUT\" writes a temporary 1D tone data file), and save the\n"
        "printer's 1D tone data file into a folder of your choice (\"Save LUT\"); the sharpness\n"
        "of the test prints goes into the printer's print parameter file QELParam_<serial>.dat.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): messages go to\n"
        "              standard error; SIGTERM or SIGINT ends the program.\n"
        "  --help      show this text.\n"
        "\n"
        "It needs the printers connected (or emulated printers running), the printer control\n"
        "API (Pressgate) and, in its folder %s, the models' 3D tables KR3D*.dat\n"
        "(qel-station-setup links them there). Settings: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestovan\\\n"
        "QEL1DCreater in the station's registry. Station root: %s (QEL_STATION_ROOT; default\n"
        "%s).\n",
        curvewright::ProgramFolder().c_str(), qel::stationRoot().c_str(), qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"curvewright", &printHelp, false});
    // An exit code from the parser ends the program before the user interface or the application
    // object exists.
    if (args.exitCode) return *args.exitCode;
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(args.headless));
    // Declared after ui and so destroyed before it: the destructor's exitInstance still runs while
    // the Application object is alive.
    curvewright::CCurveCreatorApp app(qel::ui::defaultStringFolder());
    const int status = app.Run();
    // Run returns 1 only when the English table fails to load. A second start, a failed mutex and
    // a failed API start all return 0, so they end without a message here and look like success to
    // the calling shell.
    if (status == 1)
        std::fprintf(stderr, "curvewright: the string table Curvewright.en.strings is missing.\n");
    return status;
}
