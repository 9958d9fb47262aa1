// Registration of the kit's modules by path into the current station root, for the programs of
// this folder that run without the test support (the fuzz target and the benchmark).
#pragma once

#include <cstdlib>
#include <string>

#include "qel/com/regsvr.h"

namespace cardbay {

// Registers every library of a "|"-separated list of paths; ends the program when one fails.
inline void registerModules(const std::string& modules) {
    for (size_t start = 0; start <= modules.size();) {
        size_t end = modules.find('|', start);
        if (end == std::string::npos) end = modules.size();
        std::string module = modules.substr(start, end - start);
        char tool[] = "qel-regsvr", silent[] = "/s";
        char* argv[] = {tool, silent, module.data()};
        if (qel::registrationTool(3, argv) != 0) std::abort();
        start = end + 1;
    }
}

}  // namespace cardbay
