// The command line that every window program of the station takes.
//
//   --help, -h    the program prints its help on standard output and ends with 0;
//   --headless    no window, also where a display is set (see Application::chooseMode);
//   /Switch, -Switch (one dash)  kept in `serverSwitches` for a program that is also a
//                 component server ("/RegServer", "-UnregServer"), where the rules allow it;
//   anything else is refused with "<program>: unknown argument '<arg>'. Run '<program> --help'."
//                 on standard error and the exit code 2.
// `exitCode` is set when the program must end at once with it (help shown, argument refused).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::ui {

struct ProgramArgumentRules {
    const char* program;          // the command's name, for the refusal
    void (*printHelp)();          // prints the help text on standard output
    bool serverSwitches = false;  // keep "/X" and "-X" switches instead of refusing them
};

struct ProgramArguments {
    bool headless = false;
    std::vector<std::string> serverSwitches;
    std::optional<int> exitCode;
};

ProgramArguments ParseProgramArguments(int argc, char** argv, const ProgramArgumentRules& rules);

}  // namespace qel::ui
