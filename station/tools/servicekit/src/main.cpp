// servicekit: the test tool of the photo print station's printers.
#include <cstdio>
#include <string>

#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"
#include "qelsettings/program.h"
#include "servicekit/app.h"

namespace {

// The two %s in the folder and root sentences, and the one after "default", take the three
// arguments in that order: program folder, station root in use, default root.
void printHelp() {
    std::printf(
        "Usage: servicekit [--headless] [--help]\n"
        "\n"
        "The test tool of the station's printers: it lists the printers the printer control API\n"
        "(Pressgate) finds, shows each one's USB number, product, media and serial number, sets\n"
        "a printer's USB number (0 to 7), shows its version texts, printed count and error\n"
        "status, and prints the test image on a chosen printer and paper size.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): messages go to\n"
        "              standard error; SIGTERM or SIGINT ends the program.\n"
        "  --help      show this text.\n"
        "\n"
        "It needs the printers connected (or emulated printers running) and, in its folder\n"
        "%s, the test image SampleImage.bmp and the models' 3D tables KR3D*.dat\n"
        "(qel-station-setup puts them there). Station root: %s (QEL_STATION_ROOT; default %s).\n",
        servicekit::CTestToolApp::ProgramFolder().c_str(), qel::stationRoot().c_str(),
        qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"servicekit", &printHelp, false});
    // An exit code from the parser ends the program here, before the user interface and the string
    // table are set up.
    if (args.exitCode) return *args.exitCode;
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(args.headless));
    // This failure goes to standard error as fixed English text, because the program's own
    // messages come from the table that did not load.
    if (!qelsettings::LoadProgramStrings("Servicekit")) {
        std::fprintf(stderr, "servicekit: the string table Servicekit.en.strings is missing.\n");
        return 1;
    }
    servicekit::CTestToolApp app;
    // InitInstance's outcome does not reach the exit code: once it returns, main gives 0.
    app.InitInstance();
    return 0;
}
