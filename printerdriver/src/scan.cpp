// The job-stream scan and the capability check.
#include <algorithm>
#include <cstring>

#include "monitor_state.h"

using namespace portsentry::detail;

namespace {

constexpr BYTE ESC = 0x1B;

// The bytes forwarded for each command frame the scan knows; 0 for others. The image frame's
// 11 bytes are what the scan needs to see of it.
DWORD frameLength(BYTE code) {
    // Each length is seven header bytes plus the payload: 0x15 carries 13, hence 20. For 0xEA it
    // is the header alone, with the image data following.
    switch (code) {
        case 0x0A:
            return 7;
        case 0x15:
            return 20;
        case 0x1E:
            return 19;
        case 0x23:
            return 11;
        case 0xE1:
            return 18;
        case 0xEA:
            return 11;
        case 0xEE:
            return 9;
        default:
            return 0;
    }
}

}  // namespace

// Returns how many bytes of the buffer to send now: the rest of an image, the data before the next
// ESC, or one known frame. Sending is left to the caller, but the job and port are already
// updated. With *carried set, the bytes are the start of a cut frame.
DWORD MonScanWrite(MonPort& port, MonJob& job, const BYTE* buffer, DWORD count, bool* carried) {
    *carried = false;
    if (count == 0) return 0;
    // Image data skips the search, since a colour byte of 0x1B would look like a command.
    if (job.remaining) return std::min(count, job.remaining);
    for (DWORD i = 0; i < count; ++i) {
        if (buffer[i] != ESC) continue;
        // Stops short of the ESC so that the next call finds it at index 0. For 41 42 1B 0A the
        // result is 2.
        if (i > 0) return i;
        if (count < 2) {
            *carried = true;
            return count;
        }
        const BYTE code = buffer[1];
        const DWORD length = frameLength(code);
        // An unknown code is treated as data: it goes out with everything up to the next ESC.
        if (length == 0) continue;
        if (count < length) {
            *carried = true;
            return count;
        }
        switch (code) {
            case 0x0A:
                // The write after this frame checks the printer again before the next print.
                job.statusCheckDue = true;
                break;
            case 0xE1:
                // Kept on the port for fillImage and for the size lines of MonWarningText.
                port.imageWidth = uint32_t(buffer[14]) << 8 | buffer[15];
                port.imageHeight = uint32_t(buffer[16]) << 8 | buffer[17];
                break;
            case 0xEA: {
                // Added in 64 bits so that a huge count cannot wrap. 6749088 image bytes give
                // 6749099, and the caller takes off the frame bytes as it sends them.
                const uint64_t total = uint64_t(be32(buffer + 6)) + 11;
                job.remaining = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
                job.imageTotal = job.remaining;
                return DWORD(std::min<uint64_t>(count, job.remaining));
            }
            default:
                break;
        }
        return length;
    }
    return count;
}

BOOL MonWriteCarried(MonPort& port, MonJob& job, const BYTE* buffer, DWORD count, DWORD* written) {
    DWORD taken = 0;
    if (count > 0) {
        // Complete the frame: its length is known once its code is there.
        const DWORD need0 = job.carry.size() < 2 ? 2 - DWORD(job.carry.size()) : 0;
        // With ESC carried and 0A arriving next, one byte is taken here. The length is then known
        // to be 7, and up to five more are taken below.
        taken = std::min(need0, count);
        job.carry.insert(job.carry.end(), buffer, buffer + taken);
        if (job.carry.size() >= 2) {
            const DWORD length = frameLength(job.carry[1]);
            if (job.carry.size() < length) {
                const DWORD more = std::min<DWORD>(length - DWORD(job.carry.size()), count - taken);
                job.carry.insert(job.carry.end(), buffer + taken, buffer + taken + more);
                taken += more;
                if (job.carry.size() < length) {
                    if (written) *written = taken;
                    return TRUE;
                }
            }
        } else {
            if (written) *written = taken;
            return TRUE;
        }
    }
    bool carried = false;
    std::vector<BYTE> frame;
    // The carry is emptied before sending, so the next write is scanned normally again.
    frame.swap(job.carry);
    // Run for its effects on the job and port, which were left undone when the frame was first
    // held back.
    const DWORD piece = MonScanWrite(port, job, frame.data(), DWORD(frame.size()), &carried);
    // An unknown code or a lone ESC goes out as it stands.
    const DWORD send = carried ? DWORD(frame.size()) : std::max<DWORD>(piece, DWORD(frame.size()));
    DWORD w = 0;
    const BOOL ok = writeToPort(port, frame.data(), send, &w);
    if (ok && job.remaining) job.remaining -= std::min(w, job.remaining);
    // Counts just this buffer's bytes; the carried ones were reported by the write that brought
    // them.
    if (written) *written = ok ? taken : 0;
    return ok;
}

// Cuts the text up in place, putting a NUL at each semicolon, and returns a pointer into it.
// "MFG:X;CMD:A-Original;" gives "A-Original". If several keys match, the last one wins; null means
// none did.
char* MonFindCommandSet(char* text) {
    char* found = nullptr;
    for (char* item = text; item && *item;) {
        char* colon = std::strchr(item, ':');
        if (!colon) break;
        char* value = colon + 1;
        char* semicolon = std::strchr(value, ';');
        if (semicolon) *semicolon = '\0';
        // The length includes the colon, so a longer key that merely begins like one of the two
        // does not match.
        const size_t keyLength = size_t(value - item);
        if (item[0] == 'C' && ((keyLength == 12 && std::strncmp(item, "COMMAND SET:", 12) == 0) ||
                               (keyLength == 4 && std::strncmp(item, "CMD:", 4) == 0)))
            found = value;
        if (!semicolon) break;
        item = semicolon + 1;
    }
    return found;
}

// A false result, be it a missing function, a failed query or another command set, makes
// MonWritePort skip its status check and send the data anyway.
bool MonHasCommandSet(MonPort& port) {
    if (!port.portMonitor.pfnGetPrinterDataFromPort) return false;
    char id[1024] = {};
    DWORD returned = 0;
    if (!port.portMonitor.pfnGetPrinterDataFromPort(port.portMonitorHandle,
                                                    IOCTL_PAR_QUERY_DEVICE_ID, nullptr, nullptr, 0,
                                                    id, sizeof id, &returned) ||
        returned == 0)
        return false;
    // Clamped to the last element, so an answer that fills the buffer still ends in a NUL.
    id[std::min<DWORD>(returned, sizeof id - 1)] = '\0';
    const char* value = MonFindCommandSet(id);
    return value && *value && std::strstr(value, "-Original") != nullptr;
}
