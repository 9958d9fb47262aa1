// Maintenance-data items as the adjustment tool reads, formats and writes them, the serial number
// coding and the maintenance-data files.
//
// An item is read with GetMCdataV into a KrvMcValue (value, sign flag, digit count) and written
// back as its text: the 5-character key, a sign only when the item was read with one ('-' with
// the magnitude for a negative value, else '+'), then the digits. A value that does not fit the
// digits it was read with is refused by the callers (ItemValueFits) rather than written as
// zeros, and an item that could not be read at all (digit count 0) is never written back.
//
// Every printer call goes to the printer link library; saves are retried while the printer
// answers busy, 120 times 500 ms apart on the station clock, with the message queue pumped
// meanwhile (input dropped).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunebench/files.h"

namespace tunebench {

// GetMCdataV's three integers in read mode.
struct KrvMcValue {
    int value = 0;
    int sign = 0;    // 0 no sign, 1 '+', -1 '-'
    int digits = 0;  // digits after the key and the sign
};

// Reads an item (GetMCdataV, read mode); out is left unchanged on failure. The library result.
int ReadMcValue(int id, const char* key, KrvMcValue& out);

// Exactly width digits with leading zeros when value is below 10^width, else width zeros; the
// widths 1, 2, 3, 4 and 7 (and 5 with withFive) are handled, any other gives "0000000".
std::string FormatItemDigits(unsigned value, int width, bool withFive = false);

// Whether the magnitude of value can be written in the digits the item was read with (a handled
// width that holds it; false for an item read with no digits).
bool ItemValueFits(int value, const KrvMcValue& read, bool withFive = false);

// The operator's message for a value that ItemValueFits refused.
std::string ItemRefusalText(std::string_view key, int value, const KrvMcValue& read);

// The item text of key with value in the form read (see the top of this file).
std::string ItemText(std::string_view key, const KrvMcValue& read, int value,
                     bool withFive = false);

// Waits ms of station time, pumping the thread's messages (input dropped) so windows repaint.
void PumpingWait(unsigned ms);

// mKRV_SaveMCdata (or mKRV_SaveAllMCdata) until its result is other than busy, at most 120 tries
// 500 ms apart; the last result.
int SaveWithRetry(int id, bool saveAll);
// The same rule over any save call.
int SaveWithRetry(const std::function<int()>& save);

// mKRV_WriteMCdata, then, when it took the item, SaveWithRetry. The write's result.
int WriteAdjustItem(int id, const std::string& text);

// The printer's serial number as the printer reports it (mKRV_GetSerialNo): nine characters;
// nullopt when it cannot be read or is not set ("000000000"). Every window and report shows this
// one serial.
std::optional<std::string> ReadSerialNumber(int id);

// The four item texts of a serial number in the order "!CNT3", "!CNT5", "!CNT2", "!CNT4";
// nullopt for fewer than 9 characters.
std::optional<std::array<std::string, 4>> SerialNumberItems(std::string_view serial);

}  // namespace tunebench
