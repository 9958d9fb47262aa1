/*
 * Turns the codes of a failed call into the strings of the error dialog. DecodeSdkError splits the
 * return code into bytes, finds each byte's row in a small constant table and passes the row's
 * text id to the caller's lookup; the detail code goes through its own table and is then laid out
 * with the printer's status. The tables hold ids only, so the choice of detail table and the
 * wording of the texts are independent: VqpErrorText is one source for a lookup, and
 * DecodeSdkError does not call it itself. Nothing here changes after initialisation.
 */
#include "sdkerrors/vqp_error_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sdkerrors {

namespace {

// One text id with its wording for each program. Both pointers must be set, because VqpErrorText
// builds a std::string from whichever one is asked for.
struct TextRow {
    uint32_t id;
    const char* servicekit;
    const char* curvewright;
};

// Sorted by id. The spaces inside and at the end of a text belong to it.
constexpr TextRow kTexts[] = {
    {30000, "O.K.", "O.K."},
    {30001, "Printer condition error", "Printer condition error"},
    {30002, "Printer hardware error", "Printer hardware error (Non-recoverable)"},
    {30003, "Interface error", "Interface error"},
    {30004, "Software error", "Software error"},
    {30005, "Printer hardware error\n(Print continue)",
     "Printer hardware error \n(Print continuing)"},
    {30101, "Printer busy", "Printer BUSY"},
    {30102, "Printer not connected", "No Printer"},
    {30103, "Printer reserved by other host", "The printer is reserved by someone else."},
    {30105, "Unknown error", "Unknown Error"},
    {30201, "H error", "H error"},
    {30202, "J error", "J error"},
    {30203, "U error", "U error"},
    {30204, "C error", "C error"},
    {30211, "No paper", "Out of Paper"},
    {30212, "Parameter error", "Parameter Error"},
    {30301, "USB communication error", "USB Connection Error"},
    {30401, "Use SDK error", "Use SDK error"},
    {30402, "PC resource error", "PC Resource Error"},
    {30501, "Ignore", "Can be ignored."},
    {30502, "Command retry", "Command retry is required."},
    {30503, "Retry after printer becoming ready", "Wait for a READY status."},
    {30505, "Close printer and open retry", "Close a connection and perform retry."},
    {30506, "Operator reset", "Reset by operator is required."},
    {30507, "Reboot printer", "Restart a printer."},
    {30508, "Restart program or PC ", "Restart application or PC."},
    {30509, "Warning exhaust printer parts", "Warning : Replace parts."},
    {30510, "Check PC environment", "Check the environment (File existence)"},
    {30512, "Check device connection", "Check the local connection."},
    {30513, "Check program", "Check program"},
    {30514, "Unknown", "Unknown"},
    {31001, "Printer BUSY. (Initializing)\nWait until printer becomes ready, and retry.",
     "Busy because initialization is in progress\nWait for a READY status."},
    {31003, "Printer BUSY. (Printing)\nWait until printer becomes ready, and retry.",
     "Busy because printing is in progress\nWait for a READY status."},
    {31004, "Printer BUSY. (Executing Feed & cut)\nWait until printer becomes ready, and retry.",
     "Busy because feeding or cutting\nWait for a READY status."},
    {31012, "Printer BUSY. (Unknown status) \nWait until printer becomes ready, and retry.",
     "Busy because of an unknown reason\nWait for a READY status."},
    {31021,
     "Printer not connected on PC.\nCheck connection between printer and PC, or restart printer.",
     "Printer not connected\nConfirm connection between PC and Printer. Need to restart printer."},
    {31034, "Error in processing USB command on PC.\nRestart PC.",
     "USB command process error\nNeed to restart PC."},
    {31041, "Failed to prepare to control.\nConfirm to able to use sub DLL  normally.",
     "USB control initializes failed. \nConfirm sub DLL condition."},
    {31042, "3D LUT data file is not found in same folder.", "Failed to load 3D LUT data file."},
    {31043, "1D LUT data file is not found.", "Failed to load 1D LUT data file."},
    {31047, "Still open other printers.\nClose all printers be opening, and search printers.",
     "Other printers opened.\nClose all printers."},
    {31048, "Already opened indicated printer.", "Printer has already opened."},
    {31049, "Now control to max count of printers.",
     "More connections opened than the maximum number."},
    {31051, "Failed to allocate memory in printer SDK.\nRestart Sample Program, or PC.",
     "Printer SDK memory allocation error\nNeed to restart PC."},
    {31052, "Failed to start thread in printer SDK.\nRestart Sample Program, or PC.",
     "Printer SDK thread start error\nNeed to restart PC."},
    {32001, "No paper.", "No paper"},
    {32002, "No ink ribbon.", "No ink ribbon"},
    {32003, "Paper JAM.", "Paper jamming."},
    {32004, "Ink ribbon JAM.", "Ink ribbon jamming."},
    {32005, "Paper door opens.", "Paper door opens."},
    {32006, "Ink door opens.", "Ink ribbon door opens"},
    {32011, "Illegal size paper is set.", "Combination of paper and ink ribbon is illegal."},
    {32016, "Mechanical error.", "Hardware error"},
    {32017, "Mechanical error.\n(Please open and close printer door.)",
     "Hardware error\n(Confirm paper door mechanism)"},
    {32018, "Printer mechanical initializing error.", "Hardware initialize error"},
    {32019, "Printer power supply turn off at printing.", "Power off in printing."},
    {32020, "Contrast data write error to printer.", "Failed to write contrast data."},
    {32021, "Table data write error to printer.", "Failed to write table data."},
    {32022, "Paper ended. (Print continues.)", "Paper end in printing. (Recoverable)"},
    {32023, "Ink ribbon ended. (Print continues.)", "Ink ribbon end in printing. (Recoverable)"},
    {32024, "Paper door opens. (Print continues.)", "Paper door opens in printing. (Recoverable)"},
    {32025, "Ink door opens. (Print continues.)",
     "Ink ribbon door opens in printing. (Recoverable)"},
    {32026, "Illegal size paper is set.(Print continues.)",
     "Combination of paper and ink ribbon is illegal in printing. (Recoverable)"},
    {39999, "SDK software error.\n    Error code : ", "SDK Software error\n    Error code : "},
};

// Copies the ids out of kTexts at compile time, so the id list follows the text table in length
// and order without being kept by hand.
constexpr auto makeIds() {
    std::array<uint32_t, std::size(kTexts)> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = kTexts[i].id;
    return ids;
}
constexpr auto kIds = makeIds();

// DecodeSdkError falls back to the 0x3F row and uses it without a further check, so a table that
// is not empty must contain one.
constexpr InfoRow kConditionInfo[] = {{0x01, 30101}, {0x02, 30102}, {0x03, 30103}, {0x3F, 30105}};
// Serves both flag 0x02 and flag 0x12, so a row added here changes the information text of both.
constexpr InfoRow kHardwareInfo[] = {{0x01, 30201}, {0x02, 30202}, {0x03, 30203}, {0x04, 30204},
                                     {0x11, 30211}, {0x12, 30212}, {0x3F, 30105}};
constexpr InfoRow kInterfaceInfo[] = {{0x01, 30301}, {0x3F, 30105}};
constexpr InfoRow kSoftwareInfo[] = {{0x01, 30401}, {0x02, 30402}, {0x3F, 30105}};

// Searched from front to back by flag, so the order of the rows does not matter as long as no flag
// appears twice. The empty table of flag 0x00 makes the decoder leave the information text empty.
const FlagRow kFlags[] = {
    {0x00, 30000, {}},
    {0x01, 30001, kConditionInfo},
    {0x02, 30002, kHardwareInfo},
    {0x12, 30005, kHardwareInfo},
    {0x03, 30003, kInterfaceInfo},
    {0x04, 30004, kSoftwareInfo},
};

// The text id cannot be computed from the byte, for example 0x05 gives 30505 but 0x11 gives 30506.
// The 0x3F row must stay, since the decoder relies on it for every byte not listed.
constexpr RecoveryRow kRecovery[] = {
    {0x01, 30501}, {0x02, 30502}, {0x03, 30503}, {0x05, 30505}, {0x11, 30506}, {0x12, 30507},
    {0x13, 30508}, {0x14, 30509}, {0x21, 30510}, {0x23, 30512}, {0x29, 30513}, {0x3F, 30514},
};

// Curvewright's table: Servicekit's with the row of the missing 1D tone data file after
// 0x04010153. Servicekit's is the same rows without it.
constexpr DetailRow kCurvewrightDetails[] = {
    {0x01, 0x01010001, 31001}, {0x01, 0x01010003, 31003}, {0x01, 0x010100ff, 31012},
    {0x01, 0x01020001, 31021}, {0x02, 0x0200000a, 32001}, {0x02, 0x0200000b, 32002},
    {0x02, 0x0200000c, 32005}, {0x02, 0x0200000d, 32006}, {0x02, 0x0200000e, 32011},
    {0x02, 0x02000014, 32003}, {0x02, 0x02000015, 32004}, {0x02, 0x02000016, 32016},
    {0x12, 0x1200000a, 32022}, {0x12, 0x1200000b, 32023}, {0x12, 0x1200000c, 32024},
    {0x12, 0x1200000d, 32025}, {0x12, 0x1200000e, 32026}, {0x03, 0x03010101, 31034},
    {0x04, 0x04010001, 31041}, {0x04, 0x04010153, 31042}, {0x04, 0x04010152, 31043},
    {0x04, 0x04010202, 31047}, {0x04, 0x04010203, 31048}, {0x04, 0x04010204, 31049},
    {0x04, 0x04020001, 31051}, {0x04, 0x04020002, 31052},
};

// Filtered from Curvewright's rows so that the two tables cannot drift apart. The size assumes
// that exactly one row is left out, 25 of 26 now. If the filter dropped none, the copy would write
// past the array; if it dropped two, a zeroed row would remain at the end.
const std::array<DetailRow, std::size(kCurvewrightDetails) - 1> kServicekitDetails = [] {
    std::array<DetailRow, std::size(kCurvewrightDetails) - 1> rows{};
    std::copy_if(std::begin(kCurvewrightDetails), std::end(kCurvewrightDetails), rows.begin(),
                 [](const DetailRow& r) { return r.detail != 0x04010152; });
    return rows;
}();

// Formats into a fixed buffer; snprintf cuts a longer result to 1023 characters and still
// terminates it. The values go through C varargs, so strings must be passed as c_str() and numbers
// must match the pattern's types.
std::string format(const char* pattern, auto... values) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

}  // namespace

// Binary search, which depends on kTexts staying sorted by id. For an id in a gap the search stops
// at the next higher row, for example 30106 lands on 30201, so the id is compared again before the
// text is returned.
std::optional<std::string> VqpErrorText(uint32_t id, VqpWording wording) {
    const auto* row = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                       [](const TextRow& r, uint32_t v) { return r.id < v; });
    if (row == std::end(kTexts) || row->id != id) return std::nullopt;
    return wording == VqpWording::Servicekit ? row->servicekit : row->curvewright;
}

// The span points at static data and stays valid for the life of the program.
std::span<const uint32_t> VqpErrorTextIds() {
    return kIds;
}

std::span<const FlagRow> ErrorFlagTable() {
    return kFlags;
}

std::span<const RecoveryRow> RecoveryTable() {
    return kRecovery;
}

// Anything other than Curvewright gets the shorter table.
std::span<const DetailRow> DetailTable(VqpWording wording) {
    if (wording == VqpWording::Curvewright) return kCurvewrightDetails;
    return kServicekitDetails;
}

// Fills the fields independently: a flag without a row does not stop the recovery and detail texts
// from being decoded. The lookup must hold a callable, since it is called for the recovery and
// detail texts on every report. The wording passed here selects only the detail table, not the
// words.
SdkErrorTexts DecodeSdkError(const SdkErrorReport& report, const TextLookup& lookup,
                             VqpWording tables) {
    SdkErrorTexts t;
    if (report.printerNumber != -1) t.printerNumber = std::to_string(report.printerNumber);
    t.functionName = report.functionName;

    // FlagOf keeps five bits, so the top three bits of the code have no effect. For 0x32111100 the
    // top byte 0x32 becomes flag 0x12, the information byte is 0x11 (30211) and the recovery byte
    // is 0x11 (30506).
    const uint8_t flag = FlagOf(report.returnCode);
    const auto flags = ErrorFlagTable();
    auto flagRow =
        std::find_if(flags.begin(), flags.end(), [&](const FlagRow& r) { return r.flag == flag; });
    if (flagRow != flags.end()) {
        t.flag = lookup(flagRow->textId);
        if (!flagRow->infoTable.empty()) {
            const uint8_t info = InfoOf(report.returnCode);
            const auto& table = flagRow->infoTable;
            auto row = std::find_if(table.begin(), table.end(),
                                    [&](const InfoRow& r) { return r.info == info; });
            // For 0x24070100 the software table has no row 0x07, so the 0x3F row supplies text
            // 30105.
            if (row == table.end())
                row = std::find_if(table.begin(), table.end(),
                                   [](const InfoRow& r) { return r.info == kCatchAllByte; });
            t.info = lookup(row->textId);
        }
    }

    // Decoded even for flag 0 or an unlisted flag. A return code of 0 has recovery byte 0x00,
    // which has no row, so it gets the catch-all text 30514 beside the flag text 30000.
    const uint8_t recovery = RecoveryOf(report.returnCode);
    const auto recoveries = RecoveryTable();
    auto recoveryRow = std::find_if(recoveries.begin(), recoveries.end(),
                                    [&](const RecoveryRow& r) { return r.recovery == recovery; });
    if (recoveryRow == recoveries.end())
        recoveryRow = std::find_if(recoveries.begin(), recoveries.end(), [](const RecoveryRow& r) {
            return r.recovery == kCatchAllByte;
        });
    t.recovery = lookup(recoveryRow->textId);

    const auto details = DetailTable(tables);
    // The whole code is compared as well as its class, so a row can match only if its class equals
    // bits 24 to 28 of its own code. Keep the two in step when adding a row.
    auto detailRow = std::find_if(details.begin(), details.end(), [&](const DetailRow& r) {
        return r.detailClass == FlagOf(report.detailCode) && r.detail == report.detailCode;
    });
    // Text 39999 ends in a space and the digits are appended directly, so 0x0401DEAD ends in
    // "Error code : 0401DEADh". This upper-case form differs from the lower-case one on the first
    // line of the box.
    const std::string detailText =
        detailRow != details.end()
            ? lookup(detailRow->textId)
            : lookup(kUnknownDetailTextId) + format("%08Xh", unsigned(report.detailCode));

    // Without an error status the last line holds the detail status alone, which avoids a dangling
    // " - " before the number.
    if (!report.errorText.empty())
        t.detail =
            format("0x%08x \n%s \n(%s - 0x%08x)", unsigned(report.detailCode), detailText.c_str(),
                   report.errorText.c_str(), unsigned(report.detailStatus));
    else
        t.detail = format("0x%08x \n%s \n(0x%08x)", unsigned(report.detailCode), detailText.c_str(),
                          unsigned(report.detailStatus));
    // Compares the masked flag, so 0x12 and 0x32 in the top byte both hide OK.
    t.hideOk = flag == kPrintContinuesFlag;
    return t;
}

}  // namespace sdkerrors
