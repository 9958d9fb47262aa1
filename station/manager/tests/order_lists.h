// Reading the print manager's spool list and receive history in tests: every record of the file,
// taken under the list's own mutex so that a running core never hands over a half-saved list.
#pragma once

#include <string>
#include <vector>

#include "pressdeck/order_list.h"
#include "pressdeck/settings.h"

namespace pressdeck::test {

// Empty when the list cannot be locked or opened (a list not written yet).
inline std::vector<PMOrderRecord> readOrderList(const std::string& path, const char* mutex) {
    CPMOrderList list;
    list.Initialize(path, mutex, nullptr, nullptr);
    std::vector<PMOrderRecord> out;
    if (!list.Lock()) return out;
    if (list.Open())
        for (int i = 0; i < list.GetCount(); ++i) out.push_back(*list.GetData(i));
    list.Unlock();
    return out;
}
inline std::vector<PMOrderRecord> readSpoolList() {
    return readOrderList(GetSetting()->spoolFilePath, kSpoolListMutex);
}
inline std::vector<PMOrderRecord> readHistory() {
    return readOrderList(GetSetting()->historyFilePath, kHistoryListMutex);
}

}  // namespace pressdeck::test
