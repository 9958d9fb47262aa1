// Folder listing in the order of the entries' last-write times, oldest first, for the folder
// watch when AutoSort is on. The calls follow the directory search (qel/base/find.h): the same
// pattern, the same record, and the caller closes the handle with FindClose.
//
// One list serves the whole process, one listing at a time: not thread-safe (the folder watch
// thread is its only user).
#pragma once

#include "qel/base/find.h"

namespace pressdeck {

// The search handle with the entry of the earliest last-write time ("." and ".." included, as
// the search lists them), or INVALID_HANDLE_VALUE when a pointer is null or nothing matches.
// Entries of the same time (in whole seconds) keep the order of the search.
HANDLE FindFirstSorted(const char* pattern, WIN32_FIND_DATAA* data);
// 0 with the next entry, or -1 when the handle is invalid, the list is empty or every entry has
// been returned.
int FindNextSorted(HANDLE search, WIN32_FIND_DATAA* data);

}  // namespace pressdeck
