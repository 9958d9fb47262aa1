// idstamp: the printer-ID program.
#include <cstdio>
#include <string>

#include "idstamp/app.h"
#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"
#include "qelsettings/program.h"

namespace {

// The text has two %s places, filled in order by the current station root and the default one;
// keep the arguments in step when the text changes. The exit statuses it lists are produced in
// main.
void printHelp() {
    std::printf(
        "Usage: idstamp [--headless] [--help]\n"
        "\n"
        "The printer-ID program of the photo print station. On every start it renumbers the\n"
        "connected printers (all IDs to 0, then 1, 2, ... in detection order), shows up to six\n"
        "printers of the models configured in the print manager's registry\n"
        "(HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOVAN\\Pressdeck\\Printer), sorted by name and serial\n"
        "number, gives them the IDs 1 to 6 by row, and lets the operator store other IDs 0 to 7\n"
        "with \"Change\". It writes InstallPrinterErr (1: the detection failed, 0: it succeeded)\n"
        "and, when it ends by Change or Exit, deletes its Startup shortcut.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): messages go to\n"
        "              standard error; SIGTERM or SIGINT ends the program.\n"
        "  --help      show this text.\n"
        "\n"
        "It needs the printers connected, and it does not start while the print manager or the\n"
        "print-condition settings program runs. Station root: %s (QEL_STATION_ROOT; default\n"
        "%s). The Startup shortcut is looked for in QEL_AUTOSTART_DIR, else the autostart\n"
        "folder of XDG_CONFIG_DIRS.\n"
        "\n"
        "Exit status 0 when the operator ended it (Change, Exit or Esc), 1 when it did not\n"
        "start (another program runs) or ended at once (no printer API, no printer, a failed\n"
        "detection), 2 for a bad argument.\n",
        qel::stationRoot().c_str(), qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"idstamp", &printHelp, false});
    // Parsing may already have settled the exit status, as for a bad argument; the program then
    // ends before the user interface or a mutex exists.
    if (args.exitCode) return *args.exitCode;
    qelsettings::StopOnSignals stop;
    qel::ui::Application ui(argc, argv, qel::ui::Application::chooseMode(args.headless));
    // The start refusals and the dialog take their texts from this table, so it is loaded before
    // the app runs. Its own failure can therefore only be told in a fixed text.
    if (!qelsettings::LoadProgramStrings("Idstamp")) {
        std::fprintf(stderr, "idstamp: the string table Idstamp.en.strings is missing.\n");
        return 1;
    }
    idstamp::CPrinterIdApp app;
    // IDOK is 1 and IDCANCEL is 2, so Change, Exit and Esc count as a normal run, while
    // EndDialog(0) does not. After a refused start the result is not looked at.
    const bool ran = app.InitInstance() && app.dialogResult() > 0;
    // Gives the instance mutex back before the user interface is torn down.
    app.ExitInstance();
    return ran ? 0 : 1;
}
