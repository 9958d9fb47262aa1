// qel-station-setup: the default configuration of a station root.
#include <grp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/base/station_root.h"
#include "qelkit/setup.h"

namespace {

// Turns the command line into SetupOptions, loads the component list into them and hands them to
// SetupStation, which does the work. The root travels apart from the options, through the
// QEL_STATION_ROOT environment variable, so it has to be set before any library call that looks up
// the root. Bad arguments end the run through refuse with status 2 before anything is set up; a
// failed component list or setup step gives 1. Errors go to stderr, help and progress to stdout.
void printHelp() {
    // The text is a printf format whose single %s takes the default root, so a literal percent
    // sign added here must be doubled.
    std::printf(
        "Usage: qel-station-setup [--root DIR] [--model MODEL] [--paper SIZE] [--group NAME]\n"
        "                         [--components FILE] [--quiet]\n"
        "\n"
        "Sets up a station root so that the print manager starts and prints: the print\n"
        "manager's registry settings (HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOVAN\\Pressdeck) with\n"
        "every printer model and its paper sizes, one enabled print folder <root>/print, the\n"
        "print manager's folders, neutral colour tables under each model's table names, the\n"
        "image engine's neutral profile files and camera and scan set-up data in\n"
        "<root>/Lumaforge/Data, the test pictures of the adjustment tool (<root>/tunebench)\n"
        "and of the printers' test tool (<root>/servicekit), and the registrations of the kit's\n"
        "component libraries.\n"
        "\n"
        "It only adds what is missing: a value or file that exists is never changed, so it can\n"
        "run again at any time (after an update, to repair a deleted table) and a site's own\n"
        "settings and measured tables stay. Folders it makes get mode 0770, files 0660.\n"
        "\n"
        "  --root DIR         the station root (default: QEL_STATION_ROOT, else %s)\n"
        "  --model MODEL      printer model of the print folder, a name or a printer kind:\n"
        "                     QEL-Brio (2), QEL-Ebro (4), QEL-Corvo (6, the default),\n"
        "                     QEL-EbroA (9), QEL-Dune (11)\n"
        "  --paper SIZE       the print folder's paper size (default: the model's first one;\n"
        "                     4x6 for QEL-Brio, QEL-Corvo and QEL-Dune, 6x8 for QEL-Ebro,\n"
        "                     A4 for QEL-EbroA)\n"
        "  --group NAME       group that owns what setup makes (default: qel-station when\n"
        "                     that group exists)\n"
        "  --components FILE  the component list (default: share/qel-station/components.txt\n"
        "                     of the installation)\n"
        "  --quiet            no progress lines\n"
        "  --help             this text\n"
        "\n"
        "Exit status 0 when the root is set up, 1 when a step failed (the message names the\n"
        "file or value), 2 for a bad argument.\n",
        qel::kDefaultStationRoot);
}

// Returns the exit status so that main can report and leave in one statement, as in "return
// refuse(...)".
int refuse(const std::string& why) {
    std::fprintf(stderr, "qel-station-setup: %s\nRun 'qel-station-setup --help'.\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qelkit::SetupOptions options;
    std::string componentList;
    bool quiet = false;
    // Remembers that --group was used, so the default lookup after the loop does not replace the
    // given name.
    bool groupGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are handled from left to right, so help wins only over what follows it: an
        // unknown argument in front of --help still ends with status 2.
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        if (a == "--quiet") {
            quiet = true;
            continue;
        }
        const bool takesValue = a == "--root" || a == "--model" || a == "--paper" ||
                                a == "--group" || a == "--components";
        if (!takesValue) return refuse("unknown argument \"" + a + "\"");
        // An empty value counts as missing, so --root "" is refused and does not become an empty
        // path.
        if (i + 1 >= argc || !*argv[i + 1]) return refuse(a + " needs a value");
        // Advancing i here makes the loop step over the value: with --root at 1 the value is read
        // at 2 and the loop goes on at 3.
        const std::string v = argv[++i];
        // The last argument of setenv lets the option override a QEL_STATION_ROOT that is already
        // in the environment.
        if (a == "--root") {
            ::setenv("QEL_STATION_ROOT", v.c_str(), 1);
        } else if (a == "--model") {
            const qelkit::ModelDefault* m = qelkit::FindModel(v);
            if (!m)
                return refuse("unknown printer model \"" + v +
                              "\"; give QEL-Brio, QEL-Ebro, QEL-Corvo, QEL-EbroA, QEL-Dune or "
                              "their kinds 2, 4, 6, 9, 11");
            // Stores the name from the model table and not what was typed, so "--model 6" and
            // "--model QEL-Corvo" give the same options.
            options.model = m->name;
        } else if (a == "--paper") {
            // Unlike the model, the size is not checked here and goes to SetupStation as typed.
            options.paper = v;
        } else if (a == "--group") {
            options.group = v;
            groupGiven = true;
        } else {
            // takesValue has let only five options through, so what remains here is --components.
            // A new option with a value needs its own branch above this one.
            componentList = v;
        }
    }
    // getgrnam gives null when the group does not exist; options.group then keeps its initial
    // value.
    if (!groupGiven && ::getgrnam("qel-station")) options.group = "qel-station";
    // Chosen after the loop, so a --root anywhere on the command line is already in effect.
    const std::filesystem::path list = componentList.empty() ? qelkit::DefaultComponentList()
                                                             : std::filesystem::path(componentList);
    std::string error;
    if (!qelkit::ReadComponentList(list, &options.components, &error)) {
        std::fprintf(stderr, "qel-station-setup: %s\n", error.c_str());
        return 1;
    }
    // With --quiet the callback stays unset; errors are still printed.
    if (!quiet)
        options.progress = [](const std::string& line) {
            std::printf("qel-station-setup: %s\n", line.c_str());
            // Output to a pipe or file is buffered, so without the flush the lines would arrive
            // late, not as each step happens.
            std::fflush(stdout);
        };

    const qelkit::SetupResult result = qelkit::SetupStation(options);
    if (!result.ok) {
        std::fprintf(stderr, "qel-station-setup: %s\n", result.error.c_str());
        return 1;
    }
    if (!quiet)
        std::printf("qel-station-setup: done; drop pictures into %s\n", result.printFolder.c_str());
    return 0;
}
