// The catalogue of the printer control API's error texts and the decoding of a failed call into
// the texts of the error dialog "Error at executing SDK function" (dialog 136).
//
// A VqpReturnCode is decoded by its flag (bits 24-28), which picks the flag text and the table of
// its information byte (bits 16-23); the recovery byte (bits 8-15) has one table for all flags.
// A byte without a row in its table gives the table's catch-all row 0x3F ("Unknown error",
// "Unknown"); a flag without a row gives empty flag and info texts. A VqpDetailCode is matched
// whole against the detail table (the class, bits 24-28, and the code); a code without a row is
// shown as text 39999 followed by its eight upper-case hex digits and "h".
//
// Texts live under the string ids 30000 to 39999 in the string table of each program that shows
// these errors, in that program's wording: the test tool Servicekit and the tone-curve creator
// Curvewright word them apart (both wordings are here, for the programs' tables and their
// tests). Curvewright's detail table has one row more (0x04010152, no 1D tone data file).
//
// Everything here is constant data and pure functions: any thread may call them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sdkerrors {

// Which program's wording and tables.
enum class VqpWording { Servicekit, Curvewright };

// The text of a catalogue id in a wording; nullopt for an id the catalogue has not.
std::optional<std::string> VqpErrorText(uint32_t id, VqpWording wording);
// Every id of the catalogue, ascending.
std::span<const uint32_t> VqpErrorTextIds();

// --- The tables. ---

struct InfoRow {
    uint8_t info;
    uint32_t textId;
};
struct FlagRow {
    uint8_t flag;
    uint32_t textId;
    std::span<const InfoRow> infoTable;  // empty: the flag has no information texts
};
struct RecoveryRow {
    uint8_t recovery;
    uint32_t textId;
};
struct DetailRow {
    uint8_t detailClass;
    uint32_t detail;
    uint32_t textId;
};

inline constexpr uint8_t kCatchAllByte = 0x3F;
inline constexpr uint32_t kUnknownDetailTextId = 39999;
// The flag of a hardware error while printing: the print goes on.
inline constexpr uint8_t kPrintContinuesFlag = 0x12;

std::span<const FlagRow> ErrorFlagTable();
std::span<const RecoveryRow> RecoveryTable();
std::span<const DetailRow> DetailTable(VqpWording wording);

inline uint8_t FlagOf(uint32_t code) {
    return uint8_t((code >> 24) & 0x1F);
}
inline uint8_t InfoOf(uint32_t code) {
    return uint8_t((code >> 16) & 0xFF);
}
inline uint8_t RecoveryOf(uint32_t code) {
    return uint8_t((code >> 8) & 0xFF);
}

// --- Decoding a failed call for dialog 136. ---

struct SdkErrorReport {
    std::string functionName;
    int printerNumber = -1;  // the number shown; -1 for none
    uint32_t returnCode = 0;
    uint32_t detailCode = 0;
    std::string errorText;  // the printer's error status ("E05", "W50") or empty
    uint32_t detailStatus = 0;
};

struct SdkErrorTexts {
    std::string printerNumber;  // "%d", empty for -1
    std::string functionName;
    std::string flag;
    std::string info;
    std::string recovery;
    std::string detail;   // the detail box
    bool hideOk = false;  // flag 0x12: the dialog closes by its cancel command only
};

// The texts of the ids come from the caller's string table (lookup), the tables from the wording.
using TextLookup = std::function<std::string(uint32_t id)>;
SdkErrorTexts DecodeSdkError(const SdkErrorReport& report, const TextLookup& lookup,
                             VqpWording tables = VqpWording::Servicekit);

}  // namespace sdkerrors
