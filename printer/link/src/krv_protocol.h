// The printers' ESC protocol as data: frames, the kind table, status decoding, size and
// parameter rules, maintenance records, serial numbers and firmware history. Pure functions
// without I/O, so that every rule can be tested by itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "linkwarden/linkwarden.h"
#include "qel/usb/printer_kinds.h"

namespace qel::krv {

// The kinds, their id texts and device names: the station's table of printer kinds.
constexpr int kKinds = qel::usb::kPrinterKindCount;
using qel::usb::kPrinterKinds;

// The kind whose id text equals the 17 characters after the first '#' of a device path
// (compared as given); -1 when none.
int kindOfPath(const char* path);

// The 7-byte command header: ESC, code, byte 2, 0, 0, length, flag.
std::array<BYTE, 7> header(BYTE code, BYTE length, BYTE flag = 0, BYTE byte2 = 0);

constexpr std::array<BYTE, 7> kInquiryHeader = {0x1B, 0x12, 0x01, 0x00, 0x00, 0x19, 0x00};
constexpr std::array<BYTE, 7> kStatusHeader = {0x1B, 0xE0, 0x00, 0x00, 0x00, 0x0E, 0x00};
constexpr std::array<BYTE, 7> kResetFrame = {0x1B, 0x00, 0x01, 0x80, 0x02, 0x40, 0x04};
constexpr std::array<BYTE, 10> kVersionFrame = {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};

// Status code of a 14-byte status record: the first of the fixed bit tests that holds.
int statusOfRecord(const BYTE* record);
// The corrections of every query: error letters I, J, K become G, H, I; byte 6 bits 0-2 cleared.
void correctQueriedRecord(BYTE* record);
// The per-kind corrections of mKRV_Get_StatusEx (on a GOOD query).
void correctRecordForKind(int kind, BYTE* record);

// 0 when Width x Height is one of the kind's parameter sizes, else SET_PARAM_ERROR.
int checkSize(int width, int height, int kind);
// The multi-cut rule of the image-send exports on Size bytes; `plus` for the "Plus" forms.
bool multiChopAllows(int kind, int multiChop, int size, bool plus);

// The Width x Height of a Size-byte packed 24-bit image that the image-send exports accept on a
// kind; false when the kind takes no image of that size.
bool sendImageSize(int kind, int size, int* width, int* height);

// One write of the image data: `length` bytes from `offset`.
struct KrvPiece {
    size_t offset;
    size_t length;
};
// The pieces in which `total` bytes of image data follow the image frame: 4096 bytes while more
// than 4096 remain, then the remainder, which is split into 48 bytes and the rest when it is a
// multiple of 64 or (unless `only64`) leaves less than 10 bytes over a multiple of 512.
std::vector<KrvPiece> imageChunking(size_t total, bool only64 = false);

// The 11-byte image frame announcing `count` bytes of image data.
std::array<BYTE, 11> imageFrame(uint32_t count);

// Print mode of a print: the port's mode, forced to 1 for kind 11 with the tall sizes.
int basePrintMode(int kind, int width, int height, int iPrintMode);

// The 11-byte payload of the print parameters 0xE1 and the 13-byte payload of 0x15.
std::array<BYTE, 11> printParamE1(int kind, int width, int height, int multiChop,
                                  int separationMode, int printMode);
std::array<BYTE, 13> printParam15(int width, int height);

// --- Maintenance items ---
constexpr int kMcRecordSize = 20;
// Fills an entry from a listed record (key bytes 5-9, value from byte 10, length field 3-4).
void mcItemFromRecord(const BYTE* record, MCdataItem& item);
// Decodes the value of a record for GetMCdataV: result = {value, sign, digits}.
void mcValueFromRecord(const BYTE* record, int* result3);
// True when the record's key (bytes 5-9) equals the first five characters of code.
bool mcRecordMatches(const BYTE* record, const char* code);
// The record's text up to its first zero byte (at most 20 characters).
std::string mcRecordText(const BYTE* record);

// --- Counters and information ---
extern const char kSerialAlphabet[67];
// The character of a digit pair; pairs beyond the 66-character alphabet give '?'.
char serialChar(int pair);
// Nine serial characters from the items !CNT3 (a), !CNT5 (b), !CNT2 (c), !CNT4 (d); -1 = not
// set. Writes exactly nine bytes.
void serialFromItems(int a, int b, int c, int d, char* out9);
// Model code of a model index ("KRV TEST " for an index without entry).
const char* modelName(int index);
// The model index of a nine-character code; 0 when none.
int modelIndexOf(const char* code9);
// The history text of an item value !VRnS ("%sTest%02X" or "%s%1d.%03d").
std::string firmHistoryText(int value);
// The date of an item value yymmdd in the short date format "yyyy/MM/dd".
std::string firmHistoryDate(int value);

// --- Firmware image ---
constexpr uint32_t kModelTextOffset = 0x6000;
// The stored checksum (last four bytes, big-endian) and the sum of the bytes before it.
uint32_t storedChecksum(const BYTE* image);
uint32_t computedChecksum(const BYTE* image);
// The two checksum bytes of the download: (16 + sum of all image bytes) mod 65536.
uint16_t downloadChecksum(const BYTE* image);
// The model code required for a kind; nullptr when the kind accepts any.
const char* requiredModel(int kind);

// Big-endian helpers.
inline uint32_t be32(const BYTE* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t be16(const BYTE* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

}  // namespace qel::krv
