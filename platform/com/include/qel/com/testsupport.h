// Test support: registering the station's component libraries into the test's own station root.
//
// The build lists every component library (those marked with qel_com_component() in CMake) in
// <build>/com-components.txt; the tests find the build folder through QEL_BUILD_DIR, which
// every test program registered with qel_add_gtest gets.
#pragma once

#include <string>
#include <vector>

namespace qel::test {

// The paths of the listed component libraries.
std::vector<std::string> componentLibraries();

// Registers the libraries whose names are given ("Faultdesk", "Kitroster", ...), or every listed
// library for an empty list, into the current station root (as "qel-regsvr /s" does). False
// when a named library is not listed or a registration fails.
bool registerComponents(const std::vector<std::string>& names = {});

}  // namespace qel::test
