// Counters, serial number, firmware history, temperatures, inquiries and the direct commands of
// a printer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {
namespace {

// `what` changes only the log text; the result is SET_PARAM_ERROR in each case.
KrvResult refuse(const char* name, int ID, const char* what = "SET_PARAM_ERROR") {
    logLine(kLevelError, ID, "%s error(%s)", name, what);
    return SET_PARAM_ERROR;
}

// The kind of the ID's printer (checks of the pattern, steps 3 to 6).
KrvResult kindOf(const char* name, int ID, int& kind) {
    // kind is written only on GOOD. The port lock is not taken, so the exchange that follows makes
    // its own checks again.
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot);
    if (r == GOOD) kind = lib().ports[slot].iPrinterKind;
    return r;
}

// A query with a fixed reply length; onGood interprets the reply.
KrvResult query(const char* name, int ID, BYTE code, BYTE* reply, DWORD length,
                const std::function<void()>& onGood) {
    // The header carries the length in one byte, so replies are limited to 255 bytes. runExport
    // returns only when the exchange is over, so callers can pass local buffers. onGood runs with
    // the port lock held and must not start another exchange on the same port, which would find it
    // busy.
    const auto head = header(code, BYTE(length));
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, head.data(), 7) != GOOD) return TRANSFER_ERROR;
            return readReply(pipes.reply, reply, length);
        },
        [&](KrvPortInfo&) { onGood(); });
}

// A command with a 4-byte payload, least significant byte first, on the command pipe; the
// payload follows the header after a 100 ms pause.
KrvResult command4(const char* name, int ID, BYTE code, uint32_t value) {
    // A value of 1250 (0x4E2) goes out as E2 04 00 00. No reply pipe is opened, so a reset after a
    // failure goes through the command pipe. Header and payload belong to one body, so a retry
    // sends both again.
    const auto head = header(code, 4);
    const BYTE payload[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    AttemptRules rules;
    rules.reply = false;
    return runExport(
        name, ID, rules,
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, head.data(), 7) != GOOD) return TRANSFER_ERROR;
            Sleep(100);
            return sendFrame(pipes.cmd, payload, 4);
        },
        [&](KrvPortInfo&) { trace(ID, "OK %s(ID=%d)", name, ID); });
}

KrvResult readItem(int ID, const char* key, int& value) {
    // The caller's value goes in as the starting value and is replaced only on GOOD, so a failed
    // read leaves it as it was. The last argument is 1 for reading; setOffsetCounter passes 0 to
    // write.
    int result[3] = {value, 0, 0};
    KrvResult r = GetMCdataV(ID, key, result, 1);
    if (r == GOOD) value = result[0];
    return r;
}

// Counters kept as an offset item against the total print count.
KrvResult getOffsetCounter(const char* name, const char* key, int ID, int* count) {
    // The printer stores the total at which the counter was last zero: a total of 5000 and an
    // offset of 4200 give 800. Total and offset are read in separate exchanges, with the port
    // released in between. *count is not touched on failure.
    trace(ID, "Call %s(ID=%d)", name, ID);
    if (!count) return refuse(name, ID);
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0) return refuse(name, ID);
    int total = 0;
    if ((r = mKRV_GetPrintCount(ID, &total)) != GOOD) return r;
    int offset = 0;
    if ((r = readItem(ID, key, offset)) != GOOD) return r;
    *count = total - offset;
    trace(ID, "OK %s(ID=%d count=%d)", name, ID, *count);
    return GOOD;
}

KrvResult setOffsetCounter(const char* name, const char* key, int ID, int count) {
    trace(ID, "Call %s(ID=%d count=%d)", name, ID, count);
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0) return refuse(name, ID);
    int total = 0;
    if ((r = mKRV_GetPrintCount(ID, &total)) != GOOD) return r;
    // The unsigned comparison also refuses negative counts, since -1 becomes 4294967295. What
    // passes lies between 0 and the total, so the stored offset cannot be negative.
    if (unsigned(count) > unsigned(total)) return refuse(name, ID);
    char item[16];
    // With a total of 5000, setting !CNT0 to 800 writes "!CNT0+0004200". The number is padded to
    // seven digits, and up to nine fit in the 16 bytes with the terminator.
    std::snprintf(item, sizeof item, "%s+%07d", key, total - count);
    int unused[3] = {};
    r = GetMCdataV(ID, item, unused, 0);
    if (r == GOOD) {
        trace(ID, "OK %s(ID=%d)", name, ID);
    } else {
        logLine(kLevelError, ID, "NG %s sts=%d", name, int(r));
    }
    return r;
}

// Whether the printer takes the next image before printing (DataType bit 2).
KrvResult takesNextImage(int ID, int kind, bool& yes) {
    // Kinds 2, 10 and 11 do and the others do not; only kind 6 has to be asked for its version,
    // which costs an exchange of its own.
    yes = kind == 2 || kind == 10 || kind == 11;
    if (kind != 6) return GOOD;
    char version[33] = {};
    KrvResult r = mKRV_GetVersion(ID, version);
    if (r != GOOD) {
        logLine(kLevelError, ID, "NG GetPrinterMode sts=%d", int(r));
        return r;
    }
    // The number is read from the twelfth character of the version on. atoi stops at the first
    // character that is not a digit and gives 0 when there is none, which counts as no.
    yes = std::atoi(version + 11) >= 2;
    return GOOD;
}

// The humidity that reply byte 3 of the temperature query carries, offset by 10.
WORD humidityOf(BYTE b) {
    // A byte of 55 means 45. Values below 10 give 0, because the subtraction would go negative and
    // wrap to a large WORD.
    return b < 10 ? 0 : WORD(b - 10);
}

// t must have room for n values: head, room and, when n is 3, humidity. It is filled only after a
// good reply.
KrvResult temperatures(const char* name, int ID, WORD* t, int n) {
    trace(ID, "Call %s(ID=%d)", name, ID);
    if (!t) return refuse(name, ID);
    BYTE reply[8] = {};
    return query(name, ID, 0xC1, reply, 8, [&] {
        // Both temperatures are two bytes, high byte first: 01 2C gives 300.
        t[0] = be16(reply + 4);
        t[1] = be16(reply + 6);
        if (n > 2) t[2] = humidityOf(reply[3]);
        trace(ID, "OK %s(ID=%d head=%d room=%d)", name, ID, t[0], t[1]);
    });
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

// The head, cutter and print counters share the two offset functions and differ only in their
// item: !CNT0, !CNT1 and !CNT6.
KrvResult mKRV_GetHeadCount(int ID, int* c) {
    return getOffsetCounter("mKRV_GetHeadCount", "!CNT0", ID, c);
}
KrvResult mKRV_SetHeadCount(int ID, int c) {
    return setOffsetCounter("mKRV_SetHeadCount", "!CNT0", ID, c);
}
// Setting 0 stores the current total as the offset, so counting starts again from zero without the
// printer's total being changed.
KrvResult mKRV_ResetHeadCount(int ID) {
    mKRV_SetHeadCount(ID, 0);
    return GOOD;
}
KrvResult mKRV_GetCutterCount(int ID, int* c) {
    return getOffsetCounter("mKRV_GetCutterCount", "!CNT1", ID, c);
}
KrvResult mKRV_SetCutterCount(int ID, int c) {
    return setOffsetCounter("mKRV_SetCutterCount", "!CNT1", ID, c);
}
KrvResult mKRV_ResetCutterCount(int ID) {
    mKRV_SetCutterCount(ID, 0);
    return GOOD;
}
KrvResult mKRV_GetPrintCounter(int ID, int* c) {
    return getOffsetCounter("mKRV_GetPrintCounter", "!CNT6", ID, c);
}
KrvResult mKRV_SetPrintCounter(int ID, int c) {
    return setOffsetCounter("mKRV_SetPrintCounter", "!CNT6", ID, c);
}
KrvResult mKRV_ResetPrintCounter(int ID) {
    mKRV_SetPrintCounter(ID, 0);
    return GOOD;
}

KrvResult mKRV_GetRibbonCount(int ID, int* count) {
    const char* name = "mKRV_GetRibbonCount";
    trace(ID, "Call mKRV_GetRibbonCount(ID=%d)", ID);
    if (!count) return refuse(name, ID);
    BYTE reply[8] = {};
    return query(name, ID, 0x21, reply, 8, [&] {
        // The printer keeps the count raised by 1000 so that it can be negative: 1250 means 250
        // and 990 means -10. Values above 2000 lie outside that scheme and are passed on
        // unchanged.
        const uint32_t v = be32(reply + 4);
        *count = v <= 2000 ? int(v) - 1000 : int(v);
        trace(ID, "OK mKRV_GetRibbonCount(ID=%d count=%d)", ID, *count);
    });
}

KrvResult mKRV_SetRibbonCount(int ID, int count) {
    const char* name = "mKRV_SetRibbonCount";
    trace(ID, "Call mKRV_SetRibbonCount(ID=%d count=%d)", ID, count);
    // The limits keep the raised value between 1 and 1999, inside the range that
    // mKRV_GetRibbonCount converts back, so a count that was set reads back the same.
    if (count < -999 || count > 999) {
        logLine(kLevelError, ID, "mKRV_SetRibbonCount error(SET_PARAM_ERROR=%d)", count);
        return SET_PARAM_ERROR;
    }
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0) return refuse(name, ID);
    return command4(name, ID, 0x24, uint32_t(count + 1000));
}

KrvResult mKRV_GetTakeupDiameter(int ID, int* l) {
    const char* name = "mKRV_GetTakeupDiameter";
    trace(ID, "Call mKRV_GetTakeupDiameter(ID=%d)", ID);
    if (!l) return refuse(name, ID);
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0) return refuse(name, ID);
    int value = 0;
    r = readItem(ID, "!RBND", value);
    // The sign is dropped, so -350 gives 350. A failed read or a value of 0 gives -1, which means
    // that no diameter is known; *l is therefore written on a read error too, but not when an
    // earlier check fails.
    value = std::abs(value);
    *l = (r != GOOD || value < 1) ? -1 : value;
    if (r == GOOD) trace(ID, "OK mKRV_GetTakeupDiameter(ID=%d l=%d)", ID, *l);
    return r;
}

KrvResult mKRV_GetSerialNo(int ID, char* serial) {
    const char* name = "mKRV_GetSerialNo";
    trace(ID, "Call mKRV_GetSerialNo(ID=%d)", ID);
    if (!serial) return refuse(name, ID);
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0 || kind == 1) return refuse(name, ID);
    // The order matters: the values are handed to serialFromItems by position, so keys and comment
    // must change together.
    int values[4] = {-1, -1, -1, -1};  // !CNT3, !CNT5, !CNT2, !CNT4
    const char* keys[4] = {"!CNT3", "!CNT5", "!CNT2", "!CNT4"};
    KrvResult failed = GOOD;
    // All four items are read even after a failure, and the last error is the one returned.
    for (int i = 0; i < 4; ++i) {
        KrvResult ri = readItem(ID, keys[i], values[i]);
        if (ri != GOOD) failed = ri;
    }
    if (failed != GOOD) {
        // On a read error the caller gets nine '0' characters. No terminator is written here, and
        // the trace below also prints nine characters at most, so serial must not be taken for a
        // terminated string.
        std::memset(serial, '0', 9);
        logLine(kLevelError, ID, "NG mKRV_GetSerialNo sts=%d", int(failed));
        return failed;
    }
    serialFromItems(values[0], values[1], values[2], values[3], serial);
    trace(ID, "OK mKRV_GetSerialNo(ID=%d %.9s)", ID, serial);
    return GOOD;
}

KrvResult mKRV_GetFirmHistory(int ID, KrvFirmHistory* history) {
    const char* name = "mKRV_GetFirmHistory";
    trace(ID, "Call mKRV_GetFirmHistory(ID=%d)", ID);
    if (!history) return refuse(name, ID);
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    if (kind == 0) return refuse(name, ID);
    // history must point to ten entries. They are cleared first, so those behind the last one
    // found read as empty text and a count of 0.
    for (int n = 0; n < 10; ++n) {
        std::memset(history[n].text, 0, sizeof history[n].text);
        std::memset(history[n].date, 0, sizeof history[n].date);
        history[n].count = 0;
    }
    char key[16];
    for (int n = 0; n < 10; ++n) {
        int v = 0;
        std::snprintf(key, sizeof key, "!VR%1dS", n);
        r = readItem(ID, key, v);
        // A value of 0 marks the end of the history and leaves r at GOOD. A read error ends the
        // loop as well but is returned, with the entries read so far kept.
        if (r != GOOD || v == 0) break;
        std::snprintf(history[n].text, sizeof history[n].text, "%s", firmHistoryText(v).c_str());
        int count = 0;
        // Each entry is spread over three items that differ in the last letter: for entry 0, !VR0S
        // holds the text value, !VR0D the count and !VR0T the date.
        std::snprintf(key, sizeof key, "!VR%1dD", n);
        r = readItem(ID, key, count);
        history[n].count = count;
        int date = 0;
        std::snprintf(key, sizeof key, "!VR%1dT", n);
        r = readItem(ID, key, date);
        std::snprintf(history[n].date, sizeof history[n].date, "%s", firmHistoryDate(date).c_str());
    }
    if (r == GOOD) {
        trace(ID, "OK mKRV_GetFirmHistory(ID=%d)", ID);
    } else {
        logLine(kLevelError, ID, "NG mKRV_GetFirmHistory sts=%d", int(r));
    }
    return r;
}

KrvResult mKRV_GetTemperature(int ID, WORD* t) {
    return temperatures("mKRV_GetTemperature", ID, t, 2);
}

KrvResult mKRV_GetTemperature2(int ID, WORD* t) {
    return temperatures("mKRV_GetTemperature2", ID, t, 3);
}

KrvResult mKRV_GetHumidity(int ID, WORD* h) {
    const char* name = "mKRV_GetHumidity";
    trace(ID, "Call mKRV_GetHumidity(ID=%d)", ID);
    if (!h) return refuse(name, ID);
    BYTE reply[8] = {};
    // Sends the same query as the temperatures and takes only byte 3 of the reply.
    return query(name, ID, 0xC1, reply, 8, [&] {
        *h = humidityOf(reply[3]);
        trace(ID, "OK mKRV_GetHumidity(ID=%d h=%d)", ID, *h);
    });
}

KrvResult mKRV_GetProInfo(int ID, WORD* p) {
    const char* name = "mKRV_GetProInfo";
    trace(ID, "Call mKRV_GetProInfo(ID=%d)", ID);
    if (!p) return refuse(name, ID);
    BYTE record[14] = {};
    KrvResult r = mKRV_Get_StatusEx(ID, record);
    if (r != GOOD) return r;
    // The first value is the top three bits of record byte 2, so 0xA0 gives 5. p must have room
    // for three values.
    p[0] = WORD(record[2] >> 5);
    p[1] = record[7];
    p[2] = record[3];
    trace(ID, "OK mKRV_GetProInfo(ID=%d %d %d %d)", ID, p[0], p[1], p[2]);
    return GOOD;
}

KrvResult mKRV_GetInquiry(int ID, KrvInquiry* inquiry) {
    const char* name = "mKRV_GetInquiry";
    trace(ID, "Call mKRV_GetInquiry(ID=%d)", ID);
    if (!inquiry) return refuse(name, ID);
    BYTE reply[25] = {};
    int kind = 0;
    // The Exchange form is used because KRV_Get_Inquiry works on a slot rather than on pipes
    // opened by attempts(). The kind is copied while the port is locked, for use after the
    // release.
    KrvResult r = runExport(
        name, ID,
        [&](KrvPortInfo& p) {
            kind = p.iPrinterKind;
            return KRV_Get_Inquiry(slotOf(p), reply, true);
        },
        [](KrvPortInfo&) {});
    if (r != GOOD) return r;
    // The version query that decides it is an exchange of its own, after the port's release.
    bool next = false;
    if ((r = takesNextImage(ID, kind, next)) != GOOD) return r;
    // The caller's record is filled only after both exchanges have succeeded, so it never mixes
    // old and new values.
    inquiry->Resolution = be16(reply + 12);
    inquiry->ColorType = reply[14];
    // Bit 2 is added to what the printer reports: 1 becomes 5 when the next image is taken before
    // printing.
    inquiry->DataType = WORD(reply[18] | (next ? 4 : 0));
    inquiry->MaxImageSizeX = be16(reply + 8);
    inquiry->MaxImageSizeY = be16(reply + 10);
    trace(ID, "OK mKRV_GetInquiry(ID=%d)", ID);
    return GOOD;
}

KrvResult mKRV_Get_Inquiry(int ID, char* inquiry) {
    const char* name = "mKRV_Get_Inquiry";
    trace(ID, "Call mKRV_Get_Inquiry(ID=%d)", ID);
    if (!inquiry) return refuse(name, ID);
    BYTE reply[20] = {};
    return query(name, ID, 0x44, reply, 20, [&] {
        // Raw bytes, not terminated: inquiry needs room for 20. Copying after the exchange keeps a
        // failed attempt from leaving part of a reply in the caller's buffer.
        std::memcpy(inquiry, reply, 20);
        trace(ID, "OK mKRV_Get_Inquiry(ID=%d)", ID);
    });
}

KrvResult mKRV_CutPaper(int ID, int length) {
    const char* name = "mKRV_CutPaper";
    trace(ID, "Call mKRV_CutPaper(ID=%d length=%d)", ID, length);
    // The unsigned comparison refuses negative lengths together with those above 1000, so 0 to
    // 1000 remain.
    if (unsigned(length) > 1000u) return refuse(name, ID);
    return command4(name, ID, 0x22, uint32_t(length));
}

KrvResult mKRV_SetOrderNo(int ID, int order) {
    const char* name = "mKRV_SetOrderNo";
    trace(ID, "Call mKRV_SetOrderNo(ID=%d order=%d)", ID, order);
    if (order > 1000) {
        logLine(kLevelError, ID, "mKRV_SetOrderNo error(SET_PARAM_ERROR=%d)", order);
        return SET_PARAM_ERROR;
    }
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    // Kinds 0 and 1 are refused before the command is built, so nothing is sent to them.
    if (kind == 0 || kind == 1) return refuse(name, ID);
    return command4(name, ID, 0x23, uint32_t(order));
}

KrvResult mKRV_GetPrinterKind(int ID, int* kind) {
    const char* name = "mKRV_GetPrinterKind";
    trace(ID, "Call mKRV_GetPrinterKind(ID=%d)", ID);
    if (!kind) return refuse(name, ID);
    if (!lib().initialised) {
        logLine(kLevelError, ID, "mKRV_GetPrinterKind error(START_DOC_E)");
        return START_DOC_E;
    }
    int slot = 0;
    // Only the lookup is made, without the worker check of checkPort, so the kind can be asked for
    // while a worker is running. It comes from the port record and nothing is sent to the printer.
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "mKRV_GetPrinterKind error(%d)", int(r));
        return r;
    }
    *kind = lib().ports[slot].iPrinterKind;
    trace(ID, "OK mKRV_GetPrinterKind(ID=%d kind=%d)", ID, *kind);
    return GOOD;
}

KrvResult mKRV_SetPrinterID(int ID, int newID) {
    const char* name = "mKRV_SetPrinterID";
    trace(ID, "Call mKRV_SetPrinterID(ID=%d newID=%d)", ID, newID);
    if (ID > 7 || newID > 7 || newID < 0) {
        logLine(kLevelError, ID, "mKRV_SetPrinterID error(SET_PARAM_ERROR=%d->%d)", ID, newID);
        return SET_PARAM_ERROR;
    }
    int kind = 0;
    KrvResult r = kindOf(name, ID, kind);
    if (r != GOOD) return r;
    char item[16];
    // Kinds 1 and 3 take one item, and its failure ends the call. The others are sent two forms,
    // and one accepted form is enough; if both fail, the first error is returned.
    if (kind == 1 || kind == 3) {
        std::snprintf(item, sizeof item, "MX3ID%d", newID);
        if ((r = mKRV_WriteMCdata(ID, item)) != GOOD) return r;
    } else {
        std::snprintf(item, sizeof item, "KRVID%d", newID);
        KrvResult first = mKRV_WriteMCdata(ID, item);
        std::snprintf(item, sizeof item, "?RVID%d", newID);
        KrvResult second = mKRV_WriteMCdata(ID, item);
        if (first != GOOD && second != GOOD) return first;
    }
    // The save is repeated while the printer answers busy, with up to 120 pauses of 500 ms, about
    // 60 s. Any other result ends the loop at once. The old ID is still used here, since the port
    // record has not been changed.
    for (int i = 0; i < 120; ++i) {
        r = mKRV_SaveMCdata(ID);
        if (r != PRINTER_BUSY) break;
        Sleep(500);
    }
    if (r == GOOD) trace(ID, "OK mKRV_SetPrinterID(ID=%d newID=%d)", ID, newID);
    return r;
}

KrvResult mKRV_ResetUSB(int ID) {
    const char* name = "mKRV_ResetUSB";
    trace(ID, "Call mKRV_ResetUSB(ID=%d)", ID);
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot);
    if (r != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    // Unlike KRV_USBResetRead and KRV_USBResetWrite, this export goes through checkPort, so a
    // running worker gives PRINTER_BUSY, and it refuses kinds 0 and 1.
    if (p.iPrinterKind == 0 || p.iPrinterKind == 1) return refuse(name, ID);
    HANDLE cmd = OpenPort(0, p.szDevicePath);
    if (cmd == INVALID_HANDLE_VALUE) {
        logLine(kLevelError, ID, "NG mKRV_ResetUSB sts=%d", int(PRINTER_OPEN_E));
        return PRINTER_OPEN_E;
    }
    // Resets at once, without the pause that ResetUSBPort makes first. GOOD below means that the
    // pipe could be opened; the outcome of the reset itself is in the log.
    ResetUSBPortNow(cmd);
    ClosePort(cmd);
    trace(ID, "OK mKRV_ResetUSB(ID=%d)", ID);
    return GOOD;
}
