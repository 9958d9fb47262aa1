// The test tool's binding of the printer control API Pressgate: the shared binding
// (pressgatebind/pressgate_entries.h) with the 27 entries the tool looks up, in a fixed order.
// An entry that is missing stays null, and the wrappers (test_printer.h) report a call through
// it as a failed call instead of making it.
#pragma once

#include <string>

#include "pressgatebind/pressgate_entries.h"

namespace servicekit {

using pressgatebind::Entries;
using pressgatebind::FreePressgateEntries;
using pressgatebind::InstallPressgateEntries;
using pressgatebind::PressgateEntries;
using pressgatebind::SetPressgateLibrary;

// The 27 names in the order they are looked up.
extern const char* const kPressgateEntryNames[27];

// True when loaded (or already loaded): the library's file, or when libraryFile is empty the
// station's Pressgate. False when the library cannot be loaded.
bool LoadPressgateEntries(const std::string& libraryFile = "");

}  // namespace servicekit
