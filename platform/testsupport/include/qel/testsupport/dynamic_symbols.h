// Test support: the symbols a shared library defines in its dynamic symbol table, as `nm -D
// --defined-only` lists them, for the tests that pin a library's exports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::test {

struct DynamicSymbol {
    char kind;  // nm's letter: 'T' code, 'W' weak, 'A' a version node, ...
    std::string name;
};

// Every defined dynamic symbol of the library file; nullopt when nm cannot be run or fails.
std::optional<std::vector<DynamicSymbol>> DefinedDynamicSymbols(const std::string& libraryFile);

}  // namespace qel::test
