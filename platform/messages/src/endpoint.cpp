// Cross-process delivery (first cut: this process only).
#include <cstdlib>

#include "internal.h"

namespace qel::msg {

std::filesystem::path stationRoot() {
    const char* env = std::getenv("QEL_STATION_ROOT");
    return (env && *env) ? std::filesystem::path(env)
                         : std::filesystem::path("/var/lib/qel-station");
}

bool endpointUp() {
    return false;
}
DWORD remotePost(HWND, UINT, WPARAM, LPARAM) {
    return ERROR_INVALID_WINDOW_HANDLE;
}
DWORD remoteThreadPost(pid_t, DWORD, UINT, WPARAM, LPARAM) {
    return ERROR_INVALID_THREAD_ID;
}
void remoteBroadcast(UINT, WPARAM, LPARAM) {}
DWORD remoteSend(HWND, UINT, WPARAM, LPARAM, uint64_t, LRESULT*, bool) {
    return ERROR_INVALID_WINDOW_HANDLE;
}
std::optional<std::pair<bool, DWORD>> remoteQuery(HWND) {
    return std::nullopt;
}
HWND remoteFind(const char*, const char*) {
    return nullptr;
}
pid_t processOfThread(DWORD) {
    return 0;
}

}  // namespace qel::msg
