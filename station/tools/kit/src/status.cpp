/*
 * Collects what a print station reports about itself and renders it as plain text.
 * ReadStationStatus fills one StationStatus from registry values under the print manager's key,
 * the control sockets of emulators and two job list files below the root. FormatStationStatus
 * works only from that structure, so reading and printing can be used apart. Sources that give
 * nothing appear as a dash, a short phrase or an empty list, since the result has no error
 * channel. Emulated printers must be read before the slots, because slot rows borrow a model name
 * and sheet count from them.
 */
#include "qelkit/status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "pressdeck/order_list.h"
#include "pressdeck/printer/wv52_ctrl.h"
#include "pressdeck/strings.h"
#include "qel/base/station_root.h"
#include "qel/emulator/emulator.h"
#include "qel/registry/registry.h"

namespace fs = std::filesystem;

namespace qelkit {

namespace {

constexpr const char* kRootKey = "SOFTWARE\\KESTOVAN\\Pressdeck";
// All bits set stands for "no number". ReadStationStatus compares SCSI-ID with it and also uses it
// as the default for a missing PaperRest, so absent and unset paper both end as a dash.
constexpr unsigned long kNone = 0xFFFFFFFFul;

// An unset and an empty variable both select the default folder; the null test has to come before
// the dereference.
fs::path rootFromEnvironment() {
    const char* env = std::getenv("QEL_STATION_ROOT");
    return fs::path(env && *env ? env : "/var/lib/qel-station");
}

// Takes a key relative to kRootKey and leaves a missing value as an empty optional, so each caller
// picks the default that suits it.
std::optional<DWORD> number(const std::string& key, const char* name) {
    return qel::regReadDword(HKEY_LOCAL_MACHINE, std::string(kRootKey) + "\\" + key, name);
}

// Folds a missing string into an empty one, which callers test with empty() or pass to orDash.
std::string text(const std::string& key, const char* name) {
    return qel::regReadString(HKEY_LOCAL_MACHINE, std::string(kRootKey) + "\\" + key, name)
        .value_or("");
}

// Keeps an absent value apart from a stored 4: the first means nothing was recorded under this
// root, the second a queue that is down. An unlisted number stays visible, so 7 gives "unknown
// queue state 7".
std::string queueText(std::optional<DWORD> state) {
    if (!state) return "not started on this root yet";
    switch (*state) {
        case 0:
            return "running";
        case 1:
            return "paused";
        case 2:
            return "starting";
        case 3:
            return "stopping";
        case 4:
            return "not running";
        default:
            return "unknown queue state " + std::to_string(*state);
    }
}

// The printers of every emulator that serves the root.
std::vector<PrinterRow> emulatedPrinters(const fs::path& root) {
    std::vector<PrinterRow> out;
    std::error_code ec;
    const fs::path dir = qel::runtimeFolderFor(root, std::getenv("QEL_STATION_RUN")) / "usb";
    // Returns the word between a marker and the next space: " ID " on "... ID 0 firmware" gives
    // "0". An absent marker gives an empty string. When the word ends the line, find returns npos
    // and substr clips the huge length to what is left.
    auto field = [](const std::string& l, const std::string& after) {
        const size_t at = l.find(after);
        if (at == std::string::npos) return std::string();
        const size_t from = at + after.size();
        return l.substr(from, l.find(' ', from) - from);
    };
    // With the error code overload a folder that doesn't exist yields an empty range instead of an
    // exception, so a root without emulators gives no rows.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Only a control socket itself: a link could lead to anybody's socket.
        if (entry.path().extension() != ".ctl" || !entry.is_socket(ec) || entry.is_symlink(ec))
            continue;
        // "printer 0: QEL-Corvo (kind 6) port 1 serial ... ID 0 firmware ... sheets 3 ..."
        std::istringstream answer(qel::emulator::sendControl(entry.path(), "list"));
        std::string l;
        while (std::getline(answer, l)) {
            // Lines of another shape are skipped. Requiring the colon to come before " (kind "
            // also keeps the length computed for the model from wrapping below zero.
            const size_t colon = l.find(": "), kind = l.find(" (kind ");
            if (l.rfind("printer ", 0) != 0 || colon == std::string::npos ||
                kind == std::string::npos || kind < colon)
                continue;
            PrinterRow p;
            // For "printer 0: QEL-Corvo (kind 6)" the colon is at 9 and " (kind " at 20, so this
            // takes 9 characters from position 11.
            p.model = l.substr(colon + 2, kind - colon - 2);
            p.id = field(l, " ID ");
            p.serial = field(l, " serial ");
            p.sheets = field(l, " sheets ");
            // "status <n>": the status bytes, then "state; faults; paper N, ribbon M".
            const std::string index = l.substr(8, colon - 8);
            std::istringstream reply(qel::emulator::sendControl(entry.path(), "status " + index));
            std::string words;
            std::getline(reply, words);  // the status bytes
            // An ERR reply or a missing second line leaves words empty, which sends the code below
            // to its fallback on the list line.
            if (words.rfind("ERR", 0) == 0 || !std::getline(reply, words)) words.clear();
            // The first and the last separator are used, so the faults between them may contain ";
            // " themselves. In "idle; no error; paper 3, ribbon 5" they are at 4 and 14: the state
            // is "idle", the error is the 8 characters from 6, and the media text starts at 16.
            // With a single separator both positions are equal and the error stays empty.
            const size_t first = words.find("; "), second = words.rfind("; ");
            if (first == std::string::npos) {
                p.state = l.find("unplugged") != std::string::npos ? "unplugged" : "-";
                p.media = "-";
            } else {
                p.state = words.substr(0, first);
                p.error = second > first ? words.substr(first + 2, second - first - 2) : "";
                // Cleared so that the table shows a dash, as for a printer without a fault text.
                if (p.error == "no error") p.error.clear();
                p.media = words.substr(second + 2);
            }
            // The list line has the last word on the state, even when the status reply gave
            // another; error and media stay as the reply gave them.
            if (l.find("unplugged") != std::string::npos) p.state = "unplugged";
            out.push_back(std::move(p));
        }
    }
    return out;
}

// Reads one job list under its named mutex. An absent file, a lock not obtained and a failed open
// all return no rows, so the caller can't tell them from a list without jobs.
std::vector<JobRow> readList(const std::string& path, const char* mutex) {
    std::vector<JobRow> rows;
    std::error_code ec;
    if (!fs::exists(path, ec)) return rows;
    pressdeck::CPMOrderList list;
    list.Initialize(path, mutex, nullptr, nullptr);
    // Nothing is held yet if this fails, so it may return at once. Past this point Unlock must be
    // reached whether or not Open succeeds.
    if (!list.Lock()) return rows;
    if (list.Open()) {
        for (int i = 0; i < list.GetCount(); ++i) {
            const pressdeck::PMOrderRecord* r = list.GetData(i);
            rows.push_back({r->Fname, r->FolderNo, r->PrinterName, r->PrintSize, r->OrderCount,
                            r->PrintedCount, r->ReceiveTime, r->PrintEndTime, r->Status});
        }
    }
    list.Unlock();
    return rows;
}

std::string orDash(const std::string& s) {
    return s.empty() ? "-" : s;
}

}  // namespace

// Splits the warning word into parts that have a text each and joins the texts with spaces. The
// five low bits count singly, bits 5 to 7 form one value, and everything above the low byte forms
// another: 0x125 becomes 0x01, 0x04, 0x20 and 0x100. Zero has no parts and gives an empty string.
std::string PrinterWarningText(unsigned long warningCode) {
    // The cleaning warning is the print manager's own code 5; the others have warning texts.
    constexpr unsigned long kCleaning = 0x10, kInPrinting = 0xE0;
    constexpr uint32_t kCleaningCode = 5;
    std::vector<unsigned long> parts;
    for (unsigned long bit : {0x01ul, 0x02ul, 0x04ul, 0x08ul, kCleaning})
        if (warningCode & bit) parts.push_back(bit);
    // Looked up as one combined value: 0x60 asks for a single text, not for one for 0x20 and one
    // for 0x40.
    if (warningCode & kInPrinting) parts.push_back(warningCode & kInPrinting);
    if (warningCode & ~0xFFul) parts.push_back(warningCode & ~0xFFul);
    std::string out;
    for (unsigned long part : parts) {
        const unsigned id = pressdeck::WarningTextId(part);
        std::string words = part == kCleaning
                                ? pressdeck::CWV52Ctrl::WV52_GetErrorString(kCleaningCode)
                            : id ? pressdeck::LoadResString(id)
                                 : std::string();
        while (!words.empty() && words.back() == ' ') words.pop_back();
        // Tested after trimming, so a text of blanks counts as none too. The part is then shown by
        // number, for example "warning 0x100", and no set bit is dropped silently.
        if (words.empty()) {
            char code[32];
            std::snprintf(code, sizeof code, "warning 0x%lX", part);
            words = code;
        }
        out += (out.empty() ? "" : " ") + words;
    }
    return out;
}

// Several bits can be set at once, so the order of the tests is the priority: 0x14 reads "error"
// although the printing bit 0x10 is set. The warning bit is independent and only adds a suffix, so
// 0x18 reads "printing, warning".
std::string PrinterStateText(unsigned long bits) {
    std::string state;
    if (bits & 0x04)
        state = "error";
    else if (bits & 0x02)
        state = "out of paper or ribbon";
    else if (bits & (0x10 | 0x40))
        state = "printing";
    else if (bits & 0x20)
        state = "paused between prints";
    else
        state = "idle";
    if (bits & 0x08) state += ", warning";
    return state;
}

StationStatus ReadStationStatus() {
    StationStatus s;
    const fs::path root = rootFromEnvironment();
    s.root = root.string();
    s.manager = queueText(number("SpoolInfo", "QueueStatus"));
    s.emulated = emulatedPrinters(root);
    for (int slot = 1; slot <= 6; ++slot) {
        const std::string key = "Printer\\Status\\Printer" + std::to_string(slot);
        const auto id = number(key, "SCSI-ID");
        const bool enabled = number(key, "EnablePrinter").value_or(0) == 1;
        // A slot without an ID value is left out, and so is one that has no printer and is
        // disabled. An enabled slot without a printer stays and is shown as "no printer".
        if (!id || (*id == kNone && !enabled)) continue;
        PrinterRow p;
        p.slot = slot;
        p.id = *id == kNone ? "-" : std::to_string(*id);
        p.model = text(key, "PrinterName");
        p.serial = orDash(text(key, "SerialNumber"));
        // The default 1 sets none of the bits PrinterStateText tests, so a missing status reads as
        // "idle".
        const DWORD bits = number(key, "PrinterStatus").value_or(1);
        p.state = *id == kNone ? "no printer" : PrinterStateText(bits);
        const DWORD rest = number(key, "PaperRest").value_or(kNone);
        p.media = rest == kNone ? "-" : std::to_string(rest);
        p.error = text(key, "ErrorString");
        // A fault the printer reports while it prints (a door opened, media ended) is a warning
        // without error text: the warning word names it.
        if (p.error.empty() && *id != kNone && (bits & 0x08))
            p.error = PrinterWarningText(number(key, "WarningCode").value_or(0));
        p.sheets = "-";
        // IDs are compared as text, the slot's number having been turned into decimal above. The
        // loop doesn't stop at a match: if two emulated printers share an ID, the later one
        // supplies the sheets, while the first model name found is kept.
        for (const PrinterRow& e : s.emulated)
            if (e.id == p.id) {
                if (p.model.empty()) p.model = e.model;
                p.sheets = e.sheets;
            }
        // The dash goes in only after the loop, which relies on an empty model to know that it may
        // fill in the emulator's.
        p.model = orDash(p.model);
        s.printers.push_back(std::move(p));
    }
    const fs::path info = root / "Pressdeck" / "Info";
    s.spoolFile = (info / pressdeck::kSpoolListFile).string();
    s.historyFile = (info / pressdeck::kHistoryListFile).string();
    s.spool = readList(s.spoolFile, pressdeck::kSpoolListMutex);
    s.history = readList(s.historyFile, pressdeck::kHistoryListMutex);
    return s;
}

// Works in two passes, because a cell can be padded only once the widest cell of its column is
// known. Rows may differ in length.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], r[i].size());
        }
    std::string out;
    for (const auto& r : rows) {
        std::string line = " ";
        for (size_t i = 0; i < r.size(); ++i) {
            line += " " + r[i];
            // Pads to the column width plus one, and the next cell brings another blank, so
            // columns stand at least two apart: "ID" in a column of width 4 is followed by 3 + 1
            // blanks. The last cell gets no padding, which avoids trailing blanks.
            if (i + 1 < r.size()) line += std::string(widths[i] - r[i].size() + 1, ' ');
        }
        out += line + "\n";
    }
    return out;
}

// A historyLimit of 0 means no limit. The emulated section disappears when there are no such
// printers, whereas the other sections keep their heading line.
std::string FormatStationStatus(const StationStatus& s, size_t historyLimit) {
    std::string out = "Station root:  " + s.root + "\nPrint manager: " + s.manager + "\n\n";

    out += "Printers\n";
    if (s.printers.empty()) {
        out += "  none in the print manager's status slots\n";
    } else {
        std::vector<std::vector<std::string>> rows{
            {"Slot", "Model", "ID", "Serial", "State", "Media left", "Sheets", "Error or warning"}};
        for (const PrinterRow& p : s.printers)
            rows.push_back({std::to_string(p.slot), p.model, p.id, p.serial, p.state, p.media,
                            p.sheets, orDash(p.error)});
        out += FormatTable(rows);
    }

    if (!s.emulated.empty()) {
        out += "\nEmulated printers (as the emulator sees them)\n";
        std::vector<std::vector<std::string>> rows{
            {"Model", "ID", "Serial", "State", "Media left", "Sheets", "Error"}};
        for (const PrinterRow& p : s.emulated)
            rows.push_back({p.model, p.id, p.serial, p.state, p.media, p.sheets, orDash(p.error)});
        out += FormatTable(rows);
    }

    out += "\nSpool list: " + std::to_string(s.spool.size()) + " job(s)  (" + s.spoolFile + ")\n";
    if (!s.spool.empty()) {
        std::vector<std::vector<std::string>> rows{
            {"File", "Folder", "Printer", "Paper", "Printed", "Received", "Status"}};
        for (const JobRow& j : s.spool)
            rows.push_back({j.file, std::to_string(j.folder), orDash(j.printer), j.paper,
                            std::to_string(j.printed) + "/" + std::to_string(j.ordered), j.received,
                            j.status});
        out += FormatTable(rows);
    }

    // Summed over the whole history, so the total doesn't depend on historyLimit.
    long sheets = 0;
    for (const JobRow& j : s.history) sheets += j.printed;
    const size_t shown =
        historyLimit == 0 ? s.history.size() : std::min(historyLimit, s.history.size());
    out += "\nHistory: " + std::to_string(s.history.size()) + " job(s), " + std::to_string(sheets) +
           " sheet(s)";
    if (shown < s.history.size()) out += ", the latest " + std::to_string(shown) + " shown";
    out += "  (" + s.historyFile + ")\n";
    if (shown > 0) {
        std::vector<std::vector<std::string>> rows{
            {"File", "Folder", "Printer", "Paper", "Printed", "Received", "Finished", "Status"}};
        // The rows shown are taken from the end of the list and keep their order: with 25 jobs and
        // a limit of 10 the loop starts at index 15. As shown never exceeds the size, the
        // subtraction can't wrap.
        for (size_t i = s.history.size() - shown; i < s.history.size(); ++i) {
            const JobRow& j = s.history[i];
            rows.push_back({j.file, std::to_string(j.folder), orDash(j.printer), j.paper,
                            std::to_string(j.printed) + "/" + std::to_string(j.ordered), j.received,
                            orDash(j.finished), j.status});
        }
        out += FormatTable(rows);
    }
    return out;
}

}  // namespace qelkit
