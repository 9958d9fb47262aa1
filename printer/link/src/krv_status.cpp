// The printer status: the 14-byte status record, its corrections and its status code.
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {

// Queries the 14-byte status record of one port. The slot must lie below both kSlots and
// printerCount; otherwise NO_PRINTER comes back before either buffer is touched. A non-null raw
// needs room for 14 bytes, as record does.
KrvResult KRV_Get_StatusEx(int slot, BYTE* record, BYTE* raw) {
    KrvLibrary& l = lib();
    if (slot < 0 || slot >= kSlots || slot >= l.printerCount) return NO_PRINTER;
    KrvPortInfo& p = l.ports[slot];
    trace(p.iPrinterID, "Call KRV_Get_StatusEx(ID=%d)", p.iPrinterID);
    KrvResult r = attempts(p, {}, [&](Pipes& pipes) {
        if (sendFrame(pipes.cmd, kStatusHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
        Sleep(100);
        // Cleared on each attempt, so a read that fails or comes up short does not leave bytes of
        // an earlier reply.
        std::memset(record, 0, 14);
        return readReply(pipes.reply, record, 14, false);
    });
    // Copied before the corrections and whatever the result, so raw keeps the bytes as they were
    // received.
    if (raw) std::memcpy(raw, record, 14);
    if (r == GOOD) correctQueriedRecord(record);
    const BYTE* b = record;
    trace(p.iPrinterID, "return=%d", int(r));
    trace(p.iPrinterID, "StatusEx return=%d sts=[%02x %02x %02x %02x %02x %02x %02x]", int(r), b[0],
          b[1], b[2], b[3], b[4], b[5], b[6]);
    trace(p.iPrinterID, "                     =[%02x %02x %02x %02x %02x %02x %02x]", b[7], b[8],
          b[9], b[10], b[11], b[12], b[13]);
    // A non-zero byte 1 is logged as an error although the query itself succeeded; the bytes shown
    // are the corrected ones.
    if (r == GOOD && b[1] != 0) {
        logLine(kLevelError, p.iPrinterID,
                "StatusEx return=%d sts=[%02x %02x %02x %02x %02x %02x %02x]", int(r), b[0], b[1],
                b[2], b[3], b[4], b[5], b[6]);
        logLine(kLevelError, p.iPrinterID,
                "                     =[%02x %02x %02x %02x %02x %02x %02x]", b[7], b[8], b[9],
                b[10], b[11], b[12], b[13]);
    }
    return r;
}

}  // namespace qel::krv

using namespace qel::krv;

// With either pointer null it does nothing, and *status keeps its old value.
void Set_KRV_Status(const BYTE* record, int* status) {
    if (!record || !status) return;
    *status = statusOfRecord(record);
}

KrvResult mKRV_Get_Status(int ID, int* status) {
    const char* name = "mKRV_Get_Status";
    trace(ID, "Call mKRV_Get_Status(ID=%d)", ID);
    if (!status) {
        logLine(kLevelError, ID, "mKRV_Get_Status error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    CheckOptions opt;
    opt.hexLookup = true;
    BYTE record[14] = {};
    // The first callable fills the local record and the second decodes it, so the caller's status
    // is written only from there.
    return runExport(
        name, ID, [&](KrvPortInfo& p) { return KRV_Get_StatusEx(slotOf(p), record); },
        [&](KrvPortInfo&) {
            Set_KRV_Status(record, status);
            trace(ID, "OK mKRV_Get_Status(status=%d)", *status);
        },
        opt);
}

KrvResult mKRV_Get_StatusEx(int ID, BYTE* record) {
    return getStatusEx(ID, record, nullptr);
}

KrvResult qel::krv::getStatusEx(int ID, BYTE* record, BYTE* raw) {
    const char* name = "mKRV_Get_StatusEx";
    trace(ID, "Call mKRV_Get_StatusEx(ID=%d)", ID);
    if (!record) {
        logLine(kLevelError, ID, "mKRV_Get_StatusEx error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    // The free record is not refused here: the query refuses it with NO_PRINTER.
    CheckOptions opt;
    opt.hexLookup = true;
    opt.freeRecordCheck = false;
    opt.lockShowsPort = true;
    return runExport(
        name, ID, [&](KrvPortInfo& p) { return KRV_Get_StatusEx(slotOf(p), record, raw); },
        [&](KrvPortInfo& p) {
            // The query has already applied its general corrections, so the per-kind rules work on
            // corrected bytes; raw has neither.
            correctRecordForKind(p.iPrinterKind, record);
            trace(ID, "OK mKRV_Get_StatusEx(%02x %02x %02x %02x %02x %02x %02x)", record[0],
                  record[1], record[2], record[3], record[4], record[5], record[6]);
        },
        opt);
}

// Status query for use before the library is initialised: it finds a printer, takes its lock and
// opens its own pipes instead of using a port record. *status is written only on GOOD.
KrvResult Get_KRV_Status(int* status) {
    if (lib().initialised) return START_DOC_E;
    if (!status) return SET_PARAM_ERROR;
    KrvDeviceScan scan{};
    scan.iPortNo = -1;
    scan.iKind = -1;
    scan.iIndex = 0;
    if (!GetSymbolicName(&scan)) return NO_PRINTER;
    // From here on, each path must reach releaseLock at the end, which is why the loop leaves by
    // break or continue and not by return.
    if (!takeLock(scan.iPortNo)) return PRINTER_BUSY;
    BYTE record[14] = {};
    KrvResult r = GOOD;
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE cmd = OpenPort(0, scan.szDevicePath);
        if (cmd == INVALID_HANDLE_VALUE) {
            r = PRINTER_OPEN_E;
            continue;
        }
        HANDLE reply = OpenPort(1, scan.szDevicePath);
        if (reply == INVALID_HANDLE_VALUE) {
            ClosePort(cmd);
            r = PRINTER_OPEN_E;
            continue;
        }
        // Each pass sends the command again before reading. A failed send ends this loop, a failed
        // read does not, so three openings allow at most 3 x 3 = 9 queries.
        for (int read = 0; read < 3; ++read) {
            r = sendFrame(cmd, kStatusHeader.data(), 7);
            if (r != GOOD) break;
            r = readReply(reply, record, 14);
            if (r == GOOD) break;
        }
        // The reset needs a handle that is still open, so it precedes the closes: the command pipe
        // after TRANSFER_ERROR, else the reply pipe. These kinds get no further attempt, and r
        // keeps the failure.
        if (r != GOOD && isResetKind(scan.iKind)) {
            ResetUSBPort(r == TRANSFER_ERROR ? cmd : reply);
            ClosePort(cmd);
            ClosePort(reply);
            break;
        }
        ClosePort(cmd);
        ClosePort(reply);
        if (r == GOOD) break;
    }
    if (r == GOOD) Set_KRV_Status(record, status);
    releaseLock(scan.iPortNo);
    return r;
}

// The array needs kSlots entries and must reach index 8. A failed query still returns GOOD; only a
// null array is an error.
KrvResult KRV_GetAllStatus(int* status) {
    KrvLibrary& l = lib();
    trace(-1, "Call KRV_GetAllStatus");
    if (!status) {
        logLine(kLevelError, -1, "KRV_GetAllStatus error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    // Filled first, so entries that are not reached below read NO_PRNTR.
    for (int i = 0; i < kSlots; ++i) status[i] = NO_PRNTR;
    if (l.initialised) {
        for (int s = 0; s < l.printerCount; ++s) {
            KrvPortInfo& p = l.ports[s];
            if (p.iPrinterID < 0 || p.iPrinterID > 7) continue;
            // A port with a thread is reported as TRANS_DATA without sending it a query.
            if (portHasThread(p)) {
                status[p.iPrinterID] = TRANS_DATA;
                continue;
            }
            KrvResult r = mKRV_Get_Status(p.iPrinterID, &status[p.iPrinterID]);
            // The first failure ends the scan: if the second of three ports fails, the third is
            // not asked and its entry stays NO_PRNTR.
            if (r != GOOD) {
                logLine(kLevelError, -1, "NG KRV_GetAllStatus sts=%d", int(r));
                return GOOD;
            }
        }
    } else {
        KrvResult r = Get_KRV_Status(&status[8]);
        if (r != GOOD) {
            logLine(kLevelError, -1, "NG KRV_GetAllStatus sts=%d", int(r));
            return GOOD;
        }
    }
    // Only entries 0 to 7 are traced, so the result in entry 8 does not show here.
    trace(-1, "OK KRV_GetAllStatus(%d %d %d %d %d %d %d %d)", status[0], status[1], status[2],
          status[3], status[4], status[5], status[6], status[7]);
    return GOOD;
}
