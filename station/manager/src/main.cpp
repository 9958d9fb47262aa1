// pressdeck: the print manager program.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pressdeck/app.h"
#include "pressdeck/control/headless.h"
#include "pressdeck/core/print_manager.h"
#include "pressdeck/dialog/main_dialog.h"
#include "pressdeck/log.h"
#include "qel/base/station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/program_arguments.h"

namespace {

// Handed to ParseProgramArguments as a callback. It shows the station root in effect beside the
// default, so a wrong environment setting is visible.
void printHelp() {
    std::printf(
        "Usage: pressdeck [--headless] [--help]\n"
        "\n"
        "The print manager of the photo print station: it watches the print folders configured\n"
        "in the registry (HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOVAN\\Pressdeck) and prints their\n"
        "pictures and order files on the station's printers.\n"
        "\n"
        "  --headless  run without a window (also when no display is set): the same start-up\n"
        "              and external control (registered messages, the command file\n"
        "              Control/ProgramCommand.txt answered in Control/ProgramStatus.txt, the\n"
        "              settings update), logs to the log files and to standard error; SIGTERM or\n"
        "              SIGINT ends printing and stops it cleanly (queue state 4, printer status\n"
        "              file removed); a second signal stops it at once.\n"
        "  --help      show this text.\n"
        "\n"
        "With a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set) the main dialog is\n"
        "shown, with the same control; it lives in the tray while printing runs.\n"
        "\n"
        "Station root: %s (QEL_STATION_ROOT; default %s). The registry is registry.db there,\n"
        "the program folder Pressdeck/ with Info/, Log/ and Control/.\n",
        qel::stationRoot().c_str(), qel::kDefaultStationRoot);
}

}  // namespace

int main(int argc, char** argv) {
    const qel::ui::ProgramArguments args =
        qel::ui::ParseProgramArguments(argc, argv, {"pressdeck", &printHelp, true});
    // A value here means the arguments already decided the outcome; the program ends before
    // signals or the application are touched.
    if (args.exitCode) return *args.exitCode;
    const auto mode = qel::ui::Application::chooseMode(args.headless);

    // Stop signals are taken by the runner's own thread, never asynchronously.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Threads inherit this mask from their creator, so it has to be set before the application or
    // a front end starts any. A thread with these signals unblocked could receive one and end the
    // process by the default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // Declared before the front ends of both branches, so it is destroyed after them.
    pressdeck::CPMApp app;
    // The print core over the station's printers (the multi-printer manager of the printer
    // side).
    pressdeck::SetPrintManagerFactory(&pressdeck::CreateWV52ManagerPort);
    // Both branches end in the same Run call with the same switches and differ in the front end
    // only, so start-up steps meant for both modes belong above this point.
    if (mode == qel::ui::Application::Mode::Window) {
        // The application object must exist before the dialog is built, and reverse destruction
        // lets it outlive the dialog.
        qel::ui::Application ui(argc, argv, mode);
        pressdeck::CPMDialogFrontEnd dialog(nullptr);
        return app.Run(args.serverSwitches, &dialog);
    }
    // Turned on before the runner exists, so its first lines are echoed too. Without a window,
    // standard error is where an operator can follow the log.
    pressdeck::SetLogEcho(true);
    pressdeck::CPMHeadlessControl runner(nullptr);
    return app.Run(args.serverSwitches, &runner);
}
