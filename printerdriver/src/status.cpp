// The status check, the decoding of the printer's status and the texts of its conditions.
#include <cstdio>
#include <string>

#include "monitor_state.h"
#include "qel/base/ini.h"
#include "qel/base/languages.h"
#include "qel/base/station_root.h"
#include "qel/base/strings.h"
#include "qel/clock/clock.h"

using namespace portsentry::detail;

namespace {

constexpr MonStatusFlags kConditionBits = 0x7ff;
// The condition bits plus the buffer-full bit. A change in any of these counts as news to report.
constexpr MonStatusFlags kWindowBits = 0x87ff;
constexpr MonStatusFlags kBufferFull = 0x8000;
// A subset of the condition bits. It decides whether the reply's number is looked up among the
// errors or the warnings.
constexpr MonStatusFlags kErrorBits = 0x4a2;
// Byte 6 bits 0-3: parameter, command, transfer and interface errors.
constexpr MonStatusFlags kRequestErrorBits = 0x0F0000;

const char* const kInfoHeading = "Infomation from the Printer";

// The number is matched against reply byte 1 and also forms the INI key. The two lines are used
// when the INI has no entry.
struct DefaultText {
    int number;
    const char* line1;
    const char* line2;
};

constexpr DefaultText kErrorTexts[] = {
    {1, "Print head does not work. (up)", "Please re-start the printer."},
    {2, "Print head does not work. (down)", "Please re-start the printer."},
    {3, "Please check the position of ink ribbon and", "re-start the printer."},
    {4, "Error in head controller.", "Please re-start the printer."},
    {5, "Paper jam during feeding.", "Please re-start the printer."},
    {6, "Paper jam during rewinding.", "Please re-start the printer."},
    {7, "Paper cutter is abnormal.", "Please re-start the printer."},
    {8, "Internal command error.", "Please re-start the printer."},
    {9, "Error in writing flash ROM.", "Please re-start the printer."},
    {10, "Failure in power supply.", "Please re-start the printer."},
    {11, "Failure in grip roller movement.", "Please re-start the printer."},
    {12, "Please check the room-temperature thermistor.", "Please re-start the printer."},
    {13, "Please check the room-temperature thermistor.", "Please re-start the printer."},
    {14, "Please check the print-head thermistor.", "Please re-start the printer."},
    {15, "Please check the print-head thermistor.", "Please re-start the printer."},
    {16, "Error in writing EEPROM.", "Please re-start the printer."},
};

constexpr DefaultText kWarningTexts[] = {
    {51, "Ink ribbon run out.", "Please replace an ink ribbon."},
    {52, "Please place a proper size of paper and ink ribbon.",
     "Also, check paper size setting of the printer driver."},
    {53, "Front door is open.", "Please close a cover."},
    {54, "Ink ribbon is not set.", "Please set an ink ribbon."},
    {55, "Paper roll is empty.", "Please replace a paper roll."},
    {56, "Paper is not loaded properly.", "Please re-set a paper roll into the printer."},
    {57, "Please place a proper size of paper.",
     "Also, check paper size setting of the printer driver."},
    {58, "Front door is open.", "Please close a door."},
};

std::string iniPath() {
    return (qel::systemDir() / "ERR_Dune.INI").string();
}

// A value of the language section (at most 255 characters), or the default.
std::string iniText(const char* key, const char* fallback) {
    char buffer[256];
    GetPrivateProfileStringA(MonLanguageSection(), key, fallback, buffer, sizeof buffer,
                             iniPath().c_str());
    return buffer;
}

// Patterns with a single %s ignore the second argument. Output beyond 1023 bytes is cut.
std::string format(const char* pattern, const std::string& a, const std::string& b = {}) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, pattern, a.c_str(), b.c_str());
    return buffer;
}

// Value 1, CR LF, value 2, CR LF, value 3 of the keys "<prefix>NN-1" .. "-3".
std::string threeLines(char prefix, const DefaultText& d) {
    char key[16];
    std::string text;
    for (int line = 1; line <= 3; ++line) {
        std::snprintf(key, sizeof key, "%c%02d-%d", prefix, d.number, line);
        // The third line has no built-in text, so without an INI entry the result ends in CR LF.
        const char* fallback = line == 1 ? d.line1 : line == 2 ? d.line2 : "";
        if (line > 1) text += "\r\n";
        text += iniText(key, fallback);
    }
    return text;
}

template <size_t N>
const DefaultText* findText(const DefaultText (&table)[N], int number) {
    for (const auto& d : table)
        if (d.number == number) return &d;
    return nullptr;
}

// Puts the window back to its plain text once the conditions are gone. Number 0 tells the service
// that no condition is shown.
void showIdle(MonPort& port, MonStatusFlags word) {
    MonMessageRecord& m = port.messages;
    m.message = u"KESTOVAN QEL-Dune";
    m.detail = u"Printing";
    m.kind = MonMessageKind::Reset;
    auto& s = state().services;
    if (s.conditionShown) s.conditionShown(0, word, m.message, m.detail);
    if (s.sendWindow) s.sendWindow(m);
}

}  // namespace

// Byte 2 goes to the top, then 6, 5 and 4. Byte 5 = 0x80 therefore becomes 0x8000, the buffer-full
// bit.
MonStatusFlags MonStatusWord(const BYTE* r) {
    return uint32_t(r[2]) << 24 | uint32_t(r[6]) << 16 | uint32_t(r[5]) << 8 | r[4];
}

// Keeps asking until the printer is ready; no answer, a foreign reply, a cancelled window or a
// stop request gives false. If the port monitor cannot set timeouts, the printer is not asked at
// all: the result is true and lastStatus stays as it was.
bool MonCheckStatus(MonPort& port) {
    if (!port.portMonitor.pfnSetPortTimeOuts) return true;
    // In milliseconds: a read ends 200 after the last byte, or after 5000 in total.
    // MonReadStatusReply relies on that to see silence as an empty read.
    const COMMTIMEOUTS timeouts{200, 0, 5000, 0, 0};
    if (!port.portMonitor.pfnSetPortTimeOuts(port.portMonitorHandle, &timeouts, 0)) return false;
    for (;;) {
        if (stopRequested()) return false;
        if (!writeToPort(port, kMonStatusQuery.data(), DWORD(kMonStatusQuery.size()), nullptr))
            return false;
        const MonStatusResult r = MonReadStatusReply(port);
        if (r == kMonStatusReady) return true;
        if (r != kMonStatusAgain) return false;
    }
}

// Gathers bytes until there are at least 14 and has MonDecodeStatus judge them. Reads of 6 and 8
// make one reply; 6 and 9 make 15, which is refused as no status.
MonStatusResult MonReadStatusReply(MonPort& port) {
    BYTE buffer[1024];
    DWORD got = 0;
    for (;;) {
        DWORD n = 0;
        const DWORD space = sizeof buffer - got;
        // A printer that stays silent ends the check rather than keeping it reading.
        if (!port.portMonitor.pfnReadPort(port.portMonitorHandle, buffer + got, space, &n) ||
            n == 0)
            return kMonStatusNoReply;
        DWORD total = got + n;
        if (total >= 14) {
            const MonStatusResult r = MonDecodeStatus(port, buffer, &total);
            // A read that left room took all that was waiting, so its verdict stands, even when it
            // is that this was no status.
            if (n < space) return r;
            got = 0;  // the whole space filled: that was no reply of ours; read afresh
        } else {
            got = total;  // part of a reply: the rest follows
        }
        Sleep(500);
    }
}

// Accepts exactly 14 bytes beginning with 0x0D. Again means the printer has a condition and should
// be asked once more.
MonStatusResult MonDecodeStatus(MonPort& port, const BYTE* reply, DWORD* length) {
    if (*length != 14 || reply[0] != 0x0D) {
        *length = 0;
        return kMonStatusNotStatus;
    }
    const MonStatusFlags word = MonStatusWord(reply);
    // Compared with the last status, so a condition that persists over many queries is not
    // announced each time.
    if (((word ^ port.lastStatus) & kWindowBits) && state().services.statusChanged)
        state().services.statusChanged(word);
    // Conditions have cleared, or just the buffer-full bit has changed.
    if ((word & kConditionBits) == 0 && ((word ^ port.lastStatus) & kWindowBits))
        showIdle(port, word);
    if ((word & kWindowBits) == 0 && (word & kRequestErrorBits) == 0) {
        port.lastStatus = word;
        return kMonStatusReady;
    }
    // A full buffer with no other condition needs no text: the printer just needs time.
    if ((word & kWindowBits) == kBufferFull) {
        Sleep(200);
        return kMonStatusAgain;
    }
    const auto& cancelled = state().services.windowCancelled;
    // Asked just while a window is open. The cancellation makes MonCheckStatus return false, and
    // MonWritePort then cancels the job.
    if (port.messages.window >= 0 && cancelled && cancelled(port.messages))
        return kMonStatusCancelled;
    if (word & kErrorBits)
        MonErrorText(port, word, reply[1]);
    else
        MonWarningText(port, word, reply[8], reply[9], reply[1]);
    // Stored after the texts, because MonShowMessage compares against the old value and would
    // otherwise find no change and show nothing.
    port.lastStatus = word;
    Sleep(200);
    return kMonStatusAgain;
}

// A number without an entry shows nothing, though statusChanged may already have reported the
// word.
void MonErrorText(MonPort& port, MonStatusFlags flags, int number) {
    const DefaultText* d = findText(kErrorTexts, number);
    if (!d) return;  // no text is known for it
    MonShowMessage(port, qel::utf8ToUtf16(threeLines('E', *d)), number, number, flags);
}

// For warning 52 the size of the image and the reported ribbon and paper sizes are added, so the
// user can see which of them disagree.
void MonWarningText(MonPort& port, MonStatusFlags flags, int ribbon, int paper, int number) {
    const DefaultText* d = findText(kWarningTexts, number);
    if (!d) return;
    std::string text = threeLines('W', *d);
    if (number == 52) {
        struct Format {
            uint32_t a, b;
            const char* pattern;
        };
        static constexpr Format kFormats[] = {
            {1536, 1074, "\r\n%s [5x3.5inch]"}, {1832, 1228, "\r\n%s [6x4inch]"},
            {1536, 2130, "\r\n%s [5x7inch]"},   {1832, 2432, "\r\n%s [6x8inch]"},
            {1832, 2748, "\r\n%s [6x9inch]"},   {1832, 2492, "\r\n%s [6x4inchx2]"},
        };
        // Either orientation matches: 1228 x 1832 gives the 6x4inch line just as 1832 x 1228 does.
        // The dimensions come from the last print parameters scanned; unknown ones add no line.
        for (const auto& f : kFormats)
            if ((port.imageWidth == f.a && port.imageHeight == f.b) ||
                (port.imageWidth == f.b && port.imageHeight == f.a))
                text += format(f.pattern, iniText("Image", "Image data size"));
        static const char* const kRibbons[] = {"\r\n%s [%s:5x3.5inch]", "\r\n%s [%s:6x4inch]",
                                               "\r\n%s [%s:5x7inch]", "\r\n%s [%s:6x8 or 6x9inch]"};
        // The reply's value counts from 1: ribbon 2 gives "Printer status [Ink ribbon:6x4inch]".
        // Values outside 1 to 4 add nothing.
        if (ribbon >= 1 && ribbon <= 4)
            text += format(kRibbons[ribbon - 1], iniText("Status", "Printer status"),
                           iniText("Ribbon", "Ink ribbon"));
        // No line break here, so the paper size continues the ribbon's line.
        if (paper == 1 || paper == 2)
            text +=
                format(paper == 1 ? "[%s:5inch]" : "[%s:6inch]", iniText("Paper", "Paper size"));
    }
    MonShowMessage(port, qel::utf8ToUtf16(text), number, number, flags);
}

// Builds the heading from the number: 5 gives "Error : E05" and 52 gives "Warning Code : W52" with
// the default words. Negative numbers are dropped.
void MonShowMessage(MonPort& port, const std::u16string& text, int show, int number,
                    MonStatusFlags flags) {
    if (number < 0) return;
    std::string heading;
    char buffer[400];
    if (number == 0) {
        heading = kInfoHeading;
    } else if (number <= 20) {
        std::snprintf(buffer, sizeof buffer, "%s : E%02d", iniText("Error", "Error").c_str(),
                      number);
        heading = buffer;
    } else {
        std::snprintf(buffer, sizeof buffer, "%s : W%02d",
                      iniText("Warning", "Warning Code").c_str(), number);
        heading = buffer;
    }
    // The printer is asked over and over while a condition lasts; this lets its text through once
    // per change.
    if (((flags ^ port.lastStatus) & kWindowBits) == 0) return;
    MonMessageRecord& m = port.messages;
    m.message = qel::utf8ToUtf16(heading).substr(0, 127);
    m.title = qel::utf8ToUtf16(m.printerName + " " + port.portName).substr(0, 127);
    m.detail = text.substr(0, 254);
    auto& s = state().services;
    if (s.conditionShown) s.conditionShown(number, flags, m.message, m.detail);
    // With show at zero the condition still reaches conditionShown, but no window message is sent.
    if (show != 0) {
        m.kind = MonMessageKind::Show;
        if (s.sendWindow) s.sendWindow(m);
    }
}

const char* MonLanguageSection() {
    const auto& f = state().services.userLanguage;
    // The low byte holds the primary language: 0x0409 becomes 9, English, which is also used
    // without a service. A language with no name falls back to the "English" section.
    const char* name = qel::primaryLanguageName((f ? f() : 9u) & 0xFFu);
    return name ? name : "English";
}
