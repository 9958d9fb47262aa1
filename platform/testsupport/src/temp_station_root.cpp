/*
 * Swaps the station root variable for a new directory and undoes this in the destructor, where
 * removeTree deletes the tree, opening up folder permissions if a plain removal fails.
 */
#include "qel/testsupport/temp_station_root.h"

#include <stdlib.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "qel/base/station_root.h"

namespace qel::test {

TempStationRoot::TempStationRoot() {
    // Copied, since the pointer from getenv may not outlive a change of the variable.
    if (const char* old = ::getenv("QEL_STATION_ROOT")) m_previous = old;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "qel-root-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary root in " + base.string());
    m_path = pattern;
    qel::setStationRootVariable(m_path.c_str());
}

TempStationRoot::~TempStationRoot() {
    // Comes before the early return below, so a kept root is also no longer the current one.
    qel::setStationRootVariable(m_previous ? m_previous->c_str() : nullptr);
    // A developer chasing a rare failure keeps the logs and files of every test's station.
    if (const char* keep = ::getenv("QEL_KEEP_TEST_ROOTS"); keep && *keep && *keep != '0') {
        std::fprintf(stderr, "test station root kept: %s\n", m_path.c_str());
        return;
    }
    removeTree(m_path);
}

void removeTree(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A directory that does not exist gives 0 without an error and ends here.
    if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // A folder without write or search permission stops remove_all: open everything up, retry.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Each folder is opened before the iterator steps into it. Links are left out because
        // permissions follows them and would change a target outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir, ec);
}

}  // namespace qel::test
