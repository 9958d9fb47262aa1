// lumaforge-datakit: writes the engine's data kit, its test profiles or the seeds of its fuzz
// targets into a folder.
#include <cstdio>
#include <exception>
#include <string>

#include "qorotools/qoro_datakit.h"

namespace {

// The whole text is passed to printf as its format string with no arguments, so a literal percent
// sign added here would have to be doubled. A new option needs a line here as well as a branch in
// main's argument loop.
void PrintHelp() {
    std::printf(
        "Usage: lumaforge-datakit [--tests | --fuzz-seeds | --tagforge-param | --setupflow-param]\n"
        "                         [--force] [--quiet] FOLDER\n"
        "\n"
        "Writes the image engine's profile files into FOLDER (created when missing):\n"
        "  Output/Identity8.prf     a neutral 8-bit profile (every colour stays as it is)\n"
        "  Output/Neutral10To8.prf  a neutral 10-bit to 8-bit profile (v -> round(v x 255/1023))\n"
        "These are the files a station starts with (qel-station-setup writes them into\n"
        "<station root>/Lumaforge/Data); they make no colour correction, and a site replaces\n"
        "them under the same names with its own profiles.\n"
        "\n"
        "  --tests       write the test profiles instead (Test/EveryKind.prf, its version-0\n"
        "                form Test/EveryKindV0.prf, Test/Curve8.prf, Test/Lut17.prf,\n"
        "                Test/Matrix8.prf)\n"
        "  --fuzz-seeds  write the seed folders of the profile fuzz targets instead\n"
        "                (profile_import_fuzzer_corpus, param_import_fuzzer_corpus,\n"
        "                param_cascade_fuzzer_corpus)\n"
        "  --tagforge-param\n"
        "                write the neutral parameter folder of the Exif-driven set-up library\n"
        "                instead (Setup/Dsc, Setup/General, Preference/Common, Profiles, with\n"
        "                Profiles/Output/sRGB10_8.prf); installed as share/qel-station/Param\n"
        "  --setupflow-param\n"
        "                write the parameter folder of the set-up process library instead\n"
        "                (the files above, the camera and reflection-scan set-up data in\n"
        "                Setup/Dsc and Setup/Scnrref, and Profiles/Output/sRGB10_8.prf);\n"
        "                installed as lib/Param beside the library\n"
        "  --force       replace files that are there (default: leave them)\n"
        "  --quiet       no progress lines\n"
        "  --help        this text\n"
        "\n"
        "Needs no station root or environment. Exit status 0 when the files are written, 1\n"
        "when a file cannot be written (the message names it), 2 for a bad argument.\n");
}

// Returns the exit status as well as printing, so main can reject an argument with a single return
// statement. The reason goes through %s because it can contain text the user typed, which must not
// be read as a format.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "lumaforge-datakit: %s\nRun 'lumaforge-datakit --help'.\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool tests = false, seeds = false, tagforge = false, setupflow = false, force = false,
         quiet = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Acts as soon as the loop reaches it, so "--tests --help" prints the help and exits 0,
        // while an unknown option placed before it is refused with 2 first.
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        }
        if (a == "--tests") {
            tests = true;
        } else if (a == "--fuzz-seeds") {
            seeds = true;
        } else if (a == "--tagforge-param") {
            tagforge = true;
        } else if (a == "--setupflow-param") {
            setupflow = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--quiet") {
            // A lone "-" is refused here too, and a folder whose name starts with a dash has to be
            // given as "./-name".
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return Refuse("unknown option " + a);
        } else if (!folder.empty()) {
            // A non-empty folder doubles as the mark that one was already given; an empty argument
            // before it leaves the mark unset and ends at the check after the loop.
            return Refuse("one folder only (" + folder + " and " + a + " given)");
        } else {
            folder = a;
        }
    }
    if (folder.empty()) return Refuse("no folder given");
    // Each flag counts as 0 or 1, so repeating one option still sums to 1, while "--tests
    // --fuzz-seeds" gives 2 and is refused. A sum of 0 selects the station files below.
    if (int(tests) + int(seeds) + int(tagforge) + int(setupflow) > 1)
        return Refuse(
            "--tests, --fuzz-seeds, --tagforge-param and --setupflow-param exclude each other");
    // Building the file list is inside the try along with the writing, so a standard exception
    // from either becomes exit status 1.
    try {
        namespace kit = qoro::datakit;
        // At most one flag is set by now, so the order of the tests does not affect the choice.
        const auto files = tests       ? kit::TestFiles()
                           : seeds     ? kit::FuzzSeeds()
                           : tagforge  ? kit::TagforgeParamFiles()
                           : setupflow ? kit::SetupflowParamFiles()
                                       : kit::StationFiles();
        const int written = kit::WriteKit(folder, files, force, [&](const std::string& path) {
            if (!quiet) std::printf("wrote %s\n", path.c_str());
        });
        // The subtraction relies on the count lying between 0 and the list's size: 1 written of 2
        // prints 1 left.
        if (!quiet)
            std::printf("%d of %zu files written, %zu left as they were\n", written, files.size(),
                        files.size() - size_t(written));
        // Files left in place are no failure, so a run that writes nothing still exits 0.
        return 0;
    } catch (const std::exception& e) {
        // Printed even with --quiet, which silences just the progress and summary lines.
        std::fprintf(stderr, "lumaforge-datakit: %s\n", e.what());
        return 1;
    }
}
