// Firmware update: checks the image file against the printer, downloads it, waits for the
// printer to come back and restores what the new firmware does not keep.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {
namespace {

// How long the printer may take to come back after a download, on the station clock.
constexpr uint64_t kReturnWaitMs = 300000;

// UpdatePrinter sends this ahead of the download header, for kinds 4 and up only.
const std::array<BYTE, 7> kEntryFrame = {0x1B, 0xFE, 0x5A, 0xA5, 0x5A, 0xA5, 0x00};
const std::array<BYTE, 7> kDownloadHeader = {0x1B, 0xFA, 0x00, 0x00, 0x00, 0x10, 0x00};
// Each data frame takes a full piece from the image, so KRV_FIRMWARE_SIZE must be a multiple of
// this.
constexpr DWORD kPiece = 4096;

// Reads the image file into the buffer and checks its checksum: 0 good, -1 unreadable, of the
// wrong size or with a bad checksum. The checksum bytes are set to 0xFF in the buffer.
int readFirmwareFile(const char* path, std::vector<BYTE>& image) {
    std::error_code ec;
    // The exact size is required before reading, because the buffer holds just KRV_FIRMWARE_SIZE
    // bytes. A failed size query is refused here too.
    if (std::filesystem::file_size(path, ec) != KRV_FIRMWARE_SIZE || ec) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    size_t total = 0;
    while (total < KRV_FIRMWARE_SIZE) {
        const size_t n = std::fread(image.data() + total, 1, 256, f);
        if (n == 0) break;
        total += n;
    }
    std::fclose(f);
    if (total != KRV_FIRMWARE_SIZE) return -1;
    // Both sums must be taken before the last four bytes are overwritten. The download then sends
    // those bytes as 0xFF, and downloadChecksum is computed over them in that form.
    const uint32_t stored = storedChecksum(image.data());
    const uint32_t sum = computedChecksum(image.data());
    std::memset(image.data() + KRV_FIRMWARE_SIZE - 4, 0xFF, 4);
    return stored == sum ? 0 : -1;
}

// Waits until the printers are initialised again and the first one answers idle; the first
// printer ID, or -1 when the printer did not come back in time.
int waitForPrinter() {
    Sleep(2000);
    const uint64_t deadline = Clock::now() + kReturnWaitMs;
    while (Clock::now() < deadline) {
        int count = 0;
        if (mKRV_Init(&count) == GOOD && count >= 1) {
            Sleep(500);
            int ids[8];
            BYTE record[14] = {};
            if (mKRV_GetPrinterID(ids) == GOOD && ids[0] >= 0 &&
                mKRV_Get_StatusEx(ids[0], record) == GOOD && record[1] != 0x3D) {
                return ids[0];
            }
        }
        Sleep(1000);
    }
    return -1;
}

void writeItem(int ID, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats one item, cut at 31 characters, and writes it to the printer.
void writeItem(int ID, const char* fmt, ...) {
    char item[32];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(item, sizeof item, fmt, args);
    va_end(args);
    mKRV_WriteMCdata(ID, item);
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

KrvResult UpdatePrinter(int ID, const BYTE* image) {
    const char* name = "UpdatePrinter";
    if (!image) return SET_PARAM_ERROR;
    BYTE params[16] = {};
    params[6] = 0x10;
    const uint16_t sum = downloadChecksum(image);
    // The sum goes out high byte first: 0x1234 is sent as 0x12, 0x34.
    const BYTE checksum[2] = {BYTE(sum >> 8), BYTE(sum)};
    AttemptRules rules;
    // Kind 10 is not treated as a reset kind during a download; the other reset kinds still are.
    rules.resetKind10 = false;
    // The download's outcome is logged by its caller, the firmware update.
    CheckOptions opt;
    opt.failureLine = false;
    return runExport(
        name, ID,
        [&](KrvPortInfo& p) {
            // Every retry repeats the whole sequence from the first frame, since each attempt
            // starts on freshly opened pipes.
            return attempts(p, rules, [&](Pipes& pipes, bool& noReset) {
                if (p.iPrinterKind >= 4 && sendFrame(pipes.cmd, kEntryFrame.data(), 7) != GOOD) {
                    return TRANSFER_ERROR;
                }
                if (sendFrame(pipes.cmd, kDownloadHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
                if (sendFrame(pipes.cmd, params, 16) != GOOD) {
                    noReset = true;
                    return TRANSFER_ERROR;
                }
                for (DWORD offset = 0; offset < KRV_FIRMWARE_SIZE; offset += kPiece) {
                    if (sendFrame(pipes.cmd, image + offset, kPiece) != GOOD) {
                        return TRANSFER_ERROR;
                    }
                    Sleep(10);
                }
                if (sendFrame(pipes.cmd, checksum, 2) != GOOD) {
                    noReset = true;
                    return TRANSFER_ERROR;
                }
                BYTE reply[48] = {};
                // Skips the 100 ms pause that readReply makes by default.
                return readReply(pipes.reply, reply, 48, false);
            });
        },
        [](KrvPortInfo&) {}, opt);
}

// Everything to be restored is read before the download, and any failure up to that point returns
// with the printer's firmware untouched. After the download, only newID addresses the printer.
KrvResult FirmUpdate(int ID, const char* filePath) {
    const char* name = "FirmUpdate";
    trace(ID, "Call FirmUpdate(ID=%d)", ID);
    if (!filePath) {
        logLine(kLevelError, ID, "FirmUpdate error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot);
    if (r != GOOD) return r;
    const int kind = lib().ports[slot].iPrinterKind;
    BYTE record[14] = {};
    if ((r = mKRV_Get_StatusEx(ID, record)) != GOOD) return r;
    // Only these four status values allow an update; any other is refused before the file is read.
    if (record[1] != 0x00 && record[1] != 0x36 && record[1] != 0x38 && record[1] != 0x3A) {
        logLine(kLevelError, ID, "FirmUpdate error(PRINTER_OPEN_E)");
        return PRINTER_OPEN_E;
    }
    // The image buffer is shared by all calls, and model points into it. The lock is held until
    // return, so a second update waits for the whole first one, including the printer's return.
    static std::mutex imageMutex;
    std::lock_guard imageLock(imageMutex);
    static std::vector<BYTE> image(KRV_FIRMWARE_SIZE);
    if (readFirmwareFile(filePath, image) != 0) {
        logLine(kLevelError, ID, "FirmUpdate error(START_DOC_E) %s", filePath);
        return START_DOC_E;
    }
    int total = 0;
    if ((r = mKRV_GetPrintCount(ID, &total)) != GOOD) return r;
    KrvFirmHistory history[10] = {};
    if ((r = mKRV_GetFirmHistory(ID, history)) != GOOD) return r;
    MCdataItem table[KRV_MCDATA_TABLE_SIZE] = {};
    if ((r = mKRV_ReadMCdata2(ID, table)) != GOOD) return r;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Two-digit year for the history entry: 2024 gives 24, 1999 gives 99.
    const int yy = now.wYear >= 2000 ? now.wYear - 2000 : now.wYear - 1900;
    const char* model = reinterpret_cast<const char*>(image.data() + kModelTextOffset);
    // A kind for which requiredModel returns null accepts any model text; otherwise the first nine
    // characters must match.
    if (const char* required = requiredModel(kind)) {
        if (std::strncmp(model, required, 9) != 0) {
            logLine(kLevelError, ID, "FirmUpdate error(START_DOC_E) model %.9s", model);
            return START_DOC_E;
        }
    }
    const int modelIndex = modelIndexOf(model);

    // The firmware history records an update only once the download has succeeded.
    if ((r = UpdatePrinter(ID, image.data())) != GOOD) {
        logLine(kLevelError, ID, "NG FirmUpdate sts=%d", int(r));
        return r;
    }
    const int newID = waitForPrinter();
    if (newID < 0) {
        logLine(kLevelError, ID, "NG FirmUpdate sts=%d (printer did not come back)",
                int(NO_PRINTER));
        return NO_PRINTER;
    }
    writeItem(newID, "@RESET");
    Sleep(1000);
    // Only the four keys named below are written back; the table ends at the first empty key.
    for (const MCdataItem& item : table) {
        if (item.key[0] == 0) break;
        // The formats differ by key, and the width includes the sign: 12 becomes "HDVLT0012",
        // while 5 becomes "PA1QJ+005" or "CENTR+05".
        if (std::strcmp(item.key, "HDVLT") == 0 || std::strcmp(item.key, "PASNS") == 0) {
            writeItem(newID, "%s%04d", item.key, item.value);
        } else if (std::strcmp(item.key, "PA1QJ") == 0) {
            writeItem(newID, "%s%+04d", item.key, item.value);
        } else if (std::strcmp(item.key, "CENTR") == 0) {
            writeItem(newID, "%s%+03d", item.key, item.value);
        }
    }
    int slotN = -1;
    // The first empty history entry takes the new record.
    for (int n = 0; n < 10 && slotN < 0; ++n) {
        if (history[n].text[0] == 0) slotN = n;
    }
    // With all ten entries used, entries 1 to 9 move down to 0 to 8, which drops the oldest
    // position and frees entry 9. Going upwards matters: each entry is read before the next pass
    // overwrites it.
    if (slotN < 0) {
        char key[16];
        for (int n = 0; n < 9; ++n) {
            const char kinds[3] = {'S', 'D', 'T'};
            for (char k : kinds) {
                int v[3] = {0, 0, 0};
                std::snprintf(key, sizeof key, "!VR%01d%c", n + 1, k);
                GetMCdataV(newID, key, v, 1);
                writeItem(newID, "!VR%01d%c+%07d", n, k, v[0]);
            }
        }
        slotN = 9;
    }
    // The three writes fill one history entry, each with a plus sign and seven characters: S holds
    // the model index and four characters of the model text, D the print count read before the
    // download.
    writeItem(newID, "!VR%01dS+0%02d%c%c%c%c", slotN, modelIndex, model[11], model[13], model[14],
              model[15]);
    writeItem(newID, "!VR%01dD+%07d", slotN, total);
    // 5 March 2024 in entry 0 gives "!VR0T+0240305".
    writeItem(newID, "!VR%01dT+0%02d%02d%02d", slotN, yy, now.wMonth, now.wDay);
    // Comes last, after the restored items and the new history entry have been written.
    mKRV_SaveMCdata(newID);
    trace(newID, "OK FirmUpdate(ID=%d)", newID);
    return GOOD;
}
