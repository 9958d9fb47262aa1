/*
 * Sorts the command line into flags and server switches, from left to right. Help and the first
 * unknown argument stop the scan and set exitCode, to 0 and 2.
 */
#include "qel/ui/program_arguments.h"

#include <cstdio>

namespace qel::ui {

namespace {

// Accepts "/x" and "-x", but not "--x" or a lone "-". The caller tests "-h" earlier, so that one
// stays help.
bool IsServerSwitch(const std::string& a) {
    return a.size() > 1 && (a[0] == '/' || (a[0] == '-' && a[1] != '-'));
}

}  // namespace

ProgramArguments ParseProgramArguments(int argc, char** argv, const ProgramArgumentRules& rules) {
    ProgramArguments out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            rules.printHelp();
            out.exitCode = 0;
            return out;
        }
        if (a == "--headless") {
            out.headless = true;
        } else if (rules.serverSwitches && IsServerSwitch(a)) {
            out.serverSwitches.push_back(a);
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s'. Run '%s --help'.\n", rules.program,
                         a.c_str(), rules.program);
            out.exitCode = 2;
            return out;
        }
    }
    return out;
}

}  // namespace qel::ui
