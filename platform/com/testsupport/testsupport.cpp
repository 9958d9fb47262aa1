/*
 * Registers the component libraries that tests need, inside the calling process. The build lists
 * the library paths in com-components.txt, one per line; the names asked for are matched against
 * that list, and each chosen path goes to the registration tool's entry function as if typed on
 * its command line.
 */
#include "qel/com/testsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qel/com/regsvr.h"

namespace qel::test {

std::vector<std::string> componentLibraries() {
    std::vector<std::string> paths;
    const char* build = std::getenv("QEL_BUILD_DIR");
    // Without the variable the list is empty, so a request for all components registers nothing
    // and still returns true.
    if (!build) return paths;
    std::ifstream list(std::filesystem::path(build) / "com-components.txt");
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

bool registerComponents(const std::vector<std::string>& names) {
    std::vector<std::string> chosen;
    const std::vector<std::string> all = componentLibraries();
    if (names.empty()) {
        chosen = all;
    } else {
        for (const std::string& name : names) {
            bool found = false;
            for (const std::string& path : all)
                if (std::filesystem::path(path).filename() == "lib" + name + ".so") {
                    chosen.push_back(path);
                    found = true;
                }
            // An unknown name ends the call before anything is registered, because registration
            // starts after all names are resolved. The name "x" matches a file called libx.so.
            if (!found) return false;
        }
    }
    // Copied, not referenced, because argv needs writable characters.
    for (std::string path : chosen) {
        char tool[] = "qel-regsvr", silent[] = "/s";
        char* argv[] = {tool, silent, path.data()};
        if (registrationTool(3, argv) != 0) return false;
    }
    return true;
}

}  // namespace qel::test
