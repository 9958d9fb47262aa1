/*
 * Runs nm through a shell and turns its output lines into symbols.
 */
#include "qel/testsupport/dynamic_symbols.h"

#include <array>
#include <cstdio>

namespace qel::test {

std::optional<std::vector<DynamicSymbol>> DefinedDynamicSymbols(const std::string& libraryFile) {
    const std::string command = "nm -D --defined-only '" + libraryFile + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<DynamicSymbol> symbols;
    std::array<char, 1024> line;
    while (std::fgets(line.data(), int(line.size()), pipe)) {
        // "<address> <kind> <name>"
        char kind = 0;
        std::array<char, 900> name{};
        // The skipped address is not counted, so 2 means kind and name were both read; 899 leaves
        // room for the terminating zero.
        if (std::sscanf(line.data(), "%*s %c %899s", &kind, name.data()) == 2)
            symbols.push_back({kind, name.data()});
    }
    // nm's exit status arrives only here, so a failure discards the symbols already read.
    if (pclose(pipe) != 0) return std::nullopt;
    return symbols;
}

}  // namespace qel::test
