// Maintenance data items: listing, reading, writing and saving the items of a printer's
// non-volatile memory, and the unit-test commands that share the item command.
#include <cstdio>
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {
namespace {

// Upper limit for the text of a written item. It fits both write payloads: 14 bytes in
// mKRV_WriteMCdata (selector plus 13) and 15 bytes in the write branch of GetMCdataV.
constexpr int kMaxItemText = 13;

// The caller's action number indexes this table directly, so the order is part of the interface: 0
// sends "DM1RBNONN" and 25 sends "STMODEOFF". The longest names have 11 characters, which just
// fill a 12-byte payload behind its selector.
const char* const kActuators[26] = {
    "DM1RBNONN", "DM1RBNOFF", "PM1PAPONP", "PM1PAPONMMS", "PM1PAPONPMS", "PM1PAPONM", "PM1PAPOFF",
    "DM1CUTONN", "DM1HEDONN", "DM1HEDOND", "DM1HEDONP",   "DM1HEDONM",   "DM1HEDSET", "DM1ROLONP",
    "DM1ROLONM", "FN1MECONN", "FN1MECOFF", "PW1MECONN",   "PW1MECOFF",   "FN1HEDONN", "FN1HEDOFF",
    "DM1RBNRWD", "DM1RBNONM", "DM1RBNONP", "STMODEONN",   "STMODEOFF"};

// Indexed by the caller's sensor number. The order also decides how a reply is decoded:
// mKRV_SensorState takes entries 0 to 9 as on/off switches and entries from 10 ("RMARK1") on as
// numbers.
const char* const kSensors[16] = {"LS1MGO", "LS2MGO", "LS1HED", "LS2HED", "LS3HED", "LS1ROL",
                                  "LS1HDR", "LS1CUT", "LS1PAP", "LS2PAP", "RMARK1", "RMARK2",
                                  "RMARK3", "RMARK4", "HDTEMP", "RMTEMP"};

// Requests the item list; the printer answers with the records that readRecords consumes.
const std::array<BYTE, 7> kListHeader = {0x1B, 0x29, 0, 0, 0, 0, 0};
// Announces an item payload, which has to follow as a frame of its own.
const std::array<BYTE, 7> kItemHeader = {0x1B, 0x2B, 0, 0, 0, 0x0C, 0};

// Selector byte and text, zero-padded to `size` bytes.
template <size_t N>
std::array<BYTE, N> itemPayload(BYTE selector, const char* text) {
    std::array<BYTE, N> p{};
    p[0] = selector;
    // Text beyond N - 1 bytes is cut silently, and a text of exactly that length leaves no
    // terminating zero. With N = 12, 11 characters fit, so callers check the length or use the
    // fixed tables.
    std::memcpy(p.data() + 1, text, strnlen(text, N - 1));
    return p;
}

// Reads 20-byte records until one starts with 0 (each read buffer cleared first).
KrvResult readRecords(HANDLE reply, const std::function<void(const BYTE*)>& onRecord) {
    // Ends only on the zero record or a failed read. Records before a failure have already been
    // handed to the callback, so callers may be left with a partial result.
    for (;;) {
        BYTE record[kMcRecordSize] = {};
        KrvResult r = readReply(reply, record, kMcRecordSize, false);
        if (r != GOOD) return r;
        if (record[0] == 0) return GOOD;
        onRecord(record);
    }
}

// Lists the items into the table (at most its capacity) and counts them all.
KrvResult listItems(const char* name, int ID, MCdataItem* table, int capacity, int& count) {
    // Gives the caller a defined count even when the run fails before its body is entered.
    count = 0;
    AttemptRules rules;
    return runExport(
        name, ID, rules,
        [&](Pipes& pipes) {
            // Should the body run again, counting and filling start over at the first entry
            // instead of adding to the earlier run.
            count = 0;
            if (sendFrame(pipes.cmd, kListHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
            Sleep(100);
            return readRecords(pipes.reply, [&](const BYTE* record) {
                // Records beyond the capacity are still read and counted, so the count can exceed
                // what was stored. A null table just counts.
                if (table && count < capacity) mcItemFromRecord(record, table[count]);
                ++count;
            });
        },
        [&](KrvPortInfo&) { trace(ID, "OK %s(ID=%d count=%d)", name, ID, count); });
}

// Shared exit for rejected arguments, including out-of-range numbers and texts that are too long.
// The suffix shows in the log which check failed.
KrvResult nullArgument(const char* name, int ID, const char* suffix = "") {
    logLine(kLevelError, ID, "%s error(SET_PARAM_ERROR%s)", name, suffix);
    return SET_PARAM_ERROR;
}

// Sends the save command, then asks for the status in a second exchange to learn whether the save
// is still running. The flag goes into the header and is the only difference between the two
// public save calls.
KrvResult save(const char* name, int ID, BYTE flag) {
    trace(ID, "Call %s(ID=%d)", name, ID);
    AttemptRules rules;
    rules.reply = false;
    const auto head = header(0x28, 0, flag);
    KrvResult r = runExport(
        name, ID, rules, [&](Pipes& pipes) { return sendFrame(pipes.cmd, head.data(), 7); },
        [&](KrvPortInfo&) { trace(ID, "OK %s(ID=%d)", name, ID); });
    if (r != GOOD) return r;
    // The printer shows a save still in progress through the error bits 0-2 of status byte 6,
    // which the corrected record no longer carries: the raw reply decides.
    BYTE record[14] = {};
    BYTE raw[14] = {};
    r = getStatusEx(ID, record, raw);
    if (r != GOOD) return r;
    // Any of the three low bits counts: 0x04 reports busy, 0x08 does not. PRINTER_BUSY here comes
    // after the save command was sent, so it does not mean that the command was refused.
    if (raw[6] & 0x07) {
        logLine(kLevelError, ID, "%s error(PRINTER_BUSY_3)", name);
        return PRINTER_BUSY;
    }
    return GOOD;
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

KrvResult mKRV_ReadMCdata(int ID, const char* filePath) {
    const char* name = "mKRV_ReadMCdata";
    if (!filePath) return nullArgument(name, ID);
    trace(ID, "Call mKRV_ReadMCdata(ID=%d)", ID);
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            // Opening empties an existing file before the printer is asked, so a failed listing
            // leaves just the lines received so far. Binary mode keeps each line end a single
            // "\n".
            FILE* f = std::fopen(filePath, "wb");
            if (!f) return PRINTER_OPEN_E;
            KrvResult r = sendFrame(pipes.cmd, kListHeader.data(), 7);
            if (r == GOOD) {
                Sleep(100);
                r = readRecords(pipes.reply, [&](const BYTE* record) {
                    const std::string text = mcRecordText(record) + "\n";
                    std::fwrite(text.data(), 1, text.size(), f);
                });
            } else {
                r = TRANSFER_ERROR;
            }
            std::fclose(f);
            return r;
        },
        [&](KrvPortInfo&) { trace(ID, "OK mKRV_ReadMCdata(ID=%d)", ID); });
}

// The table must have room for KRV_MCDATA_TABLE_SIZE entries. The number of records is not passed
// back, and entries past the last record stay as the caller left them.
KrvResult mKRV_ReadMCdata2(int ID, MCdataItem* table) {
    const char* name = "mKRV_ReadMCdata2";
    trace(ID, "Call mKRV_ReadMCdata2(ID=%d)", ID);
    if (!table) return nullArgument(name, ID);
    int count = 0;
    return listItems(name, ID, table, KRV_MCDATA_TABLE_SIZE, count);
}

KrvResult mKRV_GetMaxMC(int ID, int* count) {
    const char* name = "mKRV_GetMaxMC";
    trace(ID, "Call mKRV_GetMaxMC(ID=%d)", ID);
    if (!count) return nullArgument(name, ID);
    int n = 0;
    // Reads the whole list without storing it. The count is handed over even on failure, so it is
    // meaningful only with GOOD.
    KrvResult r = listItems(name, ID, nullptr, 0, n);
    *count = n;
    return r;
}

KrvResult mKRV_GetMCdata(int ID, const char* key, int* value) {
    const char* name = "mKRV_GetMCdata";
    trace(ID, "Call mKRV_GetMCdata(ID=%d)", ID);
    if (!key || !value) return nullArgument(name, ID);
    if (!lib().initialised) {
        logLine(kLevelError, ID, "mKRV_GetMCdata error(START_DOC_E)");
        return START_DOC_E;
    }
    // GetMCdataV uses three ints, of which only the first goes back to the caller. Starting from
    // the caller's value means that a key no record matches returns GOOD with the value unchanged.
    int result[3] = {*value, 0, 0};
    KrvResult r = GetMCdataV(ID, key, result, 1);
    if (r == GOOD) {
        *value = result[0];
        trace(ID, "OK mKRV_GetMCdata(ID=%d value=%d)", ID, *value);
    } else {
        logLine(kLevelError, ID, "NG mKRV_GetMCdata sts=%d", int(r));
    }
    return r;
}

// Sends the item without a save command; mKRV_SaveMCdata or mKRV_SaveAllMCdata does that
// separately.
KrvResult mKRV_WriteMCdata(int ID, const char* item) {
    const char* name = "mKRV_WriteMCdata";
    trace(ID, "Call mKRV_WriteMCdata(ID=%d)", ID);
    if (!item) return nullArgument(name, ID);
    // An item text has at most 13 characters; a longer one would not fit the payload.
    if (std::strlen(item) > size_t(kMaxItemText)) return nullArgument(name, ID, "_1");
    const auto payload = itemPayload<14>(0x0B, item);
    AttemptRules rules;
    rules.reply = false;
    return runExport(
        name, ID, rules,
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, kItemHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
            return sendFrame(pipes.cmd, payload.data(), DWORD(payload.size()));
        },
        [&](KrvPortInfo&) { trace(ID, "OK mKRV_WriteMCdata(ID=%d)", ID); });
}

KrvResult mKRV_SaveMCdata(int ID) {
    return save("mKRV_SaveMCdata", ID, 0x00);
}

KrvResult mKRV_SaveAllMCdata(int ID) {
    return save("mKRV_SaveAllMCdata", ID, 0xFF);
}

// Mode 1 reads an item into three ints at `result`; any other mode sends `code` as an item text
// and saves it in the same run.
KrvResult GetMCdataV(int ID, const char* code, int* result, int mode) {
    const char* name = "GetMCdataV";
    trace(ID, "Call GetMCdataV(ID=%d mode=%d)", ID, mode);
    if (!code) return nullArgument(name, ID);
    if (mode == 1) {
        // Only a read has a result to store; a write may come without one.
        if (!result) return nullArgument(name, ID);
        // The read payload has 12 bytes, one of them the selector, hence a lower limit than for
        // writing.
        if (std::strlen(code) > 11) return nullArgument(name, ID, "_1");
        const auto select = itemPayload<12>(0xF3, code);
        return runExport(
            name, ID, {},
            [&](Pipes& pipes) {
                if (sendFrame(pipes.cmd, kItemHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
                if (sendFrame(pipes.cmd, select.data(), 12) != GOOD) return TRANSFER_ERROR;
                if (sendFrame(pipes.cmd, kListHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
                Sleep(100);
                return readRecords(pipes.reply, [&](const BYTE* record) {
                    // There is no early stop at a match: the list is read to its end record, so
                    // none of it is left in the pipe for the next command. Without a match,
                    // `result` stays untouched.
                    if (mcRecordMatches(record, code)) mcValueFromRecord(record, result);
                });
            },
            [&](KrvPortInfo&) {
                trace(ID, "OK GetMCdataV(ID=%d f=%d d=%d l=%d)", ID, result[1], result[0],
                      result[2]);
            });
    }
    if (std::strlen(code) > size_t(kMaxItemText)) return nullArgument(name, ID, "_1");
    const auto item = itemPayload<15>(0x0B, code);
    const auto saveHead = header(0x28, 0);
    AttemptRules rules;
    rules.reply = false;
    return runExport(
        name, ID, rules,
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, kItemHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
            if (sendFrame(pipes.cmd, item.data(), 15) != GOOD) return TRANSFER_ERROR;
            // The save follows the item directly. Unlike save(), no status is requested
            // afterwards, so GOOD does not tell whether the save has finished.
            return sendFrame(pipes.cmd, saveHead.data(), 7);
        },
        [&](KrvPortInfo&) { trace(ID, "OK GetMCdataV(ID=%d)", ID); });
}

KrvResult mKRV_GetParameter(int ID, int* width, int* height) {
    const char* name = "mKRV_GetParameter";
    trace(ID, "Call mKRV_GetParameter(ID=%d)", ID);
    if (!width) return nullArgument(name, ID, "_1");
    if (!height) return nullArgument(name, ID, "_2");
    // Lives outside both lambdas because the first fills it and the second decodes it. Width is
    // taken from offset 9 and height from offset 11, and the caller's variables are written only
    // on success.
    BYTE reply[13] = {};
    const auto head = header(0x1A, 0x0D);
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, head.data(), 7) != GOOD) return TRANSFER_ERROR;
            return readReply(pipes.reply, reply, 13);
        },
        [&](KrvPortInfo&) {
            *width = be16(reply + 9);
            *height = be16(reply + 11);
            trace(ID, "OK mKRV_GetParameter(ID=%d width=%d height=%d)", ID, *width, *height);
        });
}

KrvResult mKRV_ActuatorAction(int ID, int action) {
    const char* name = "mKRV_ActuatorAction";
    trace(ID, "Call mKRV_ActuatorAction(ID=%d action=%d)", ID, action);
    // Keeps the index within the 26 entries of kActuators.
    if (action < 0 || action > 25) return nullArgument(name, ID);
    const auto payload = itemPayload<12>(0x01, kActuators[action]);
    AttemptRules rules;
    rules.reply = false;
    // No reply is read, so GOOD means that the command was sent, not that the movement is
    // complete.
    return runExport(
        name, ID, rules,
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, kItemHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
            return sendFrame(pipes.cmd, payload.data(), 12);
        },
        [&](KrvPortInfo&) { trace(ID, "OK mKRV_ActuatorAction(ID=%d)", ID); });
}

KrvResult mKRV_SensorState(int ID, int sensor, int* state) {
    const char* name = "mKRV_SensorState";
    trace(ID, "Call mKRV_SensorState(ID=%d sensor=%d)", ID, sensor);
    // Keeps the index within the 16 entries of kSensors.
    if (sensor < 0 || sensor > 15) return nullArgument(name, ID, "_1");
    if (!state) return nullArgument(name, ID, "_2");
    const auto payload = itemPayload<12>(0xFF, kSensors[sensor]);
    BYTE reply[15] = {};
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, kItemHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
            if (sendFrame(pipes.cmd, payload.data(), 12) != GOOD) return TRANSFER_ERROR;
            return readReply(pipes.reply, reply, 15);
        },
        [&](KrvPortInfo&) {
            // For a switch, only "OFF" at bytes 12 to 14 gives 0; any other text gives 1.
            if (sensor <= 9) {
                *state = std::memcmp(reply + 12, "OFF", 3) == 0 ? 0 : 1;
            } else {
                // The four value characters carry no terminator, so they are copied in front of a
                // zero for atoi: "0325" gives 325, and text that does not start with a number
                // gives 0.
                char digits[5] = {char(reply[11]), char(reply[12]), char(reply[13]),
                                  char(reply[14]), 0};
                *state = std::atoi(digits);
            }
            trace(ID, "OK mKRV_SensorState(ID=%d state=%d)", ID, *state);
        });
}
