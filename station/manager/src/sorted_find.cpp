/*
 * Lists the files matching a pattern by last write time, oldest first. FindFirstSorted reads and
 * sorts the whole result into one static list and FindNextSorted steps through it, so starting a
 * new search discards the previous one.
 */
#include "pressdeck/sorted_find.h"

#include <algorithm>
#include <vector>

namespace pressdeck {

namespace {

struct SortedFindList {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

SortedFindList& list() {
    static SortedFindList l;
    return l;
}

int64_t seconds(const FILETIME& t) {
    const uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // FILETIME counts 100 ns ticks, 10,000,000 to the second. Files written within the same second
    // compare equal, and the stable sort keeps their directory order.
    return int64_t(ticks / 10000000ull);
}

}  // namespace

HANDLE FindFirstSorted(const char* pattern, WIN32_FIND_DATAA* data) {
    SortedFindList& l = list();
    l.entries.clear();
    l.next = 0;
    if (!pattern || !data) return INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    do {
        l.entries.push_back(entry);
    } while (FindNextFileA(search, &entry));
    std::stable_sort(l.entries.begin(), l.entries.end(),
                     [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                         return seconds(a.ftLastWriteTime) - seconds(b.ftLastWriteTime) < 0;
                     });
    *data = l.entries.front();
    l.next = 1;
    // Still open; the caller must close it with FindClose.
    return search;
}

int FindNextSorted(HANDLE search, WIN32_FIND_DATAA* data) {
    SortedFindList& l = list();
    if (search == INVALID_HANDLE_VALUE || !data || l.entries.empty() || l.next >= l.entries.size())
        return -1;
    *data = l.entries[l.next++];
    return 0;
}

}  // namespace pressdeck
