// The printer-scoped exports and the dispatcher through which every job reaches the
// application's callback.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "library.h"
#include "linkwarden/linkwarden.h"
#include "printer.h"
#include "sdk_log.h"

using namespace pressgate;

namespace pressgate {
namespace {

// Finds the printer for a number or raises DETAIL_NO_SUCH_PRINTER. The code after each Raise here
// counts on it not returning: a null pointer that got past this check would be dereferenced in
// printerExport.
std::shared_ptr<CPrinter> lookupPrinter(int printerNo) {
    std::shared_ptr<CPrinter> p = Container().FindPrinter(printerNo);
    if (!p) Raise(MapDetailCode(DETAIL_NO_SUCH_PRINTER, nullptr));
    return p;
}

// Raises the mapped SDK code for any result but PRINTER_OK, so statements placed after a check run
// only on success. The printer is passed along because the mapping takes it as context.
void check(PRINTER_RET r, CPrinter& p) {
    if (r != PRINTER_OK) Raise(MapPrinterResult(r, &p));
}

// A result pointer the caller left out is refused before the printer is asked anything.
void requireOut(const void* out, CPrinterObject* p) {
    if (!out) Raise(MapDetailCode(DETAIL_BAD_ARGUMENT, p));
}

// Common path of the exports that take a printer number: enter ExportFrame, look the printer up,
// run the body. The body returns nothing; it reports failure by raising, and the frame supplies
// the return code. The local shared_ptr keeps the printer alive until the body ends, even if the
// container drops it meanwhile. Because lookup comes first, an unknown number is reported before a
// null result pointer.
template <class Body>
VqpReturnCode printerExport(const char* name, int printerNo, Body body) {
    return ExportFrame(name, [&] {
        std::shared_ptr<CPrinter> p = lookupPrinter(printerNo);
        body(*p);
    });
}

// Maps an internal event to the status byte the application sees. An event without its own case
// counts as printing.
uint8_t statusType(int event) {
    switch (event) {
        case EVENT_READY:
            return VQP_PRINTERSTATUS_READY;
        case EVENT_IMAGE_READY:
            return VQP_PRINTERSTATUS_IMAGE_READY;
        case EVENT_SEND_COMPLETE:
            return VQP_PRINTERSTATUS_SEND_COMPLETE;
        case EVENT_JOB_CANCEL:
            return VQP_PRINTERSTATUS_JOB_CANCEL;
        case EVENT_RECOVERING:
            return VQP_PRINTERSTATUS_RECOVERING;
        default:
            return VQP_PRINTERSTATUS_PRINTING;
    }
}

// The product kinds reported to the application as they are; VQP_GetPrinterInfo replaces others
// with 0xFFFF.
bool supportedKind(int kind) {
    return kind == 0 || kind == 2 || kind == 4 || kind == 6 || kind == 9 || kind == 11;
}

CPrinterKRVBrio& model(CPrinter& p) {
    return static_cast<CPrinterKRVBrio&>(p);  // every printer object is of a model class
}

}  // namespace

// Runs for each job event: looks the printer up, builds the status record, updates the shared
// table, then calls the application. printerNo selects the printer object, while the device ID
// selects the table entry, so the two are not interchangeable. The shared_ptr holds the printer
// until the callback has returned.
void DispatchPrintCallback(VqpPrintCallback callback, int printerNo, int event, int jobId, int done,
                           int total, PRINTER_RET error) {
    std::shared_ptr<CPrinter> p = Container().FindPrinter(printerNo);
    if (!p) {
        SdkLog50("\t\t\tNo callback by SDK internal error !!");
        return;
    }
    VqpPrintStatusInfo info{};
    info.type = statusType(event);
    info.jobId = static_cast<uint16_t>(jobId);
    info.copiesPrinted = static_cast<uint16_t>(done);
    info.totalCopies = static_cast<uint16_t>(total);
    // The application gets 0 for success, otherwise the code mapped for this printer.
    const uint32_t code = error != PRINTER_OK ? MapPrinterResult(error, p.get()) : 0;
    const int id = p->Device().ID;
    SdkLog30(
        "\t\t\tCallback [ Printer No. : %d, Job ID : %d, Status : %02Xh, Copies : %d / %d, "
        "Error : %08Xh ]",
        id, info.jobId, info.type, info.copiesPrinted, info.totalCopies, code);
    // Each entry belongs to one printer; the job threads of all printers read them all.
    uint32_t* table = Library().printingTable;
    // The entry holds the current job ID, and an error resets it to 0. IDs outside 0 to 7 have no
    // entry and are skipped, which keeps the store inside the table. Relaxed order is enough for
    // whole reads and writes of single entries, but it orders no other data between threads.
    if (id >= 0 && id < 8)
        std::atomic_ref<uint32_t>(table[id]).store(code == 0 ? info.jobId : 0,
                                                   std::memory_order_relaxed);
    // The day check runs only when the scan finds all eight entries zero. Entries are read one by
    // one, so this is not a snapshot of a single moment.
    bool allZero = true;
    for (int i = 0; i < 8; ++i)
        if (std::atomic_ref<uint32_t>(table[i]).load(std::memory_order_relaxed) != 0)
            allZero = false;
    if (allZero) SdkLogCheckDay();
    // A null callback is allowed: the log and the table have been updated by then. info lives on
    // this stack frame, so an application that needs it later must copy it during the call.
    if (callback) callback(printerNo, &info, code);
}

}  // namespace pressgate

VQP_API VqpReturnCode VQP_EnumPrinter(int* count, int* printerNos) {
    return ExportFrame("VQP_EnumPrinter", [&] {
        // Tested before the pointers, so a call made too early reports DETAIL_NOT_INITIALISED even
        // with null arguments.
        if (!Library().initialised) Raise(MapDetailCode(DETAIL_NOT_INITIALISED, nullptr));
        requireOut(count, nullptr);
        requireOut(printerNos, nullptr);
        // *count is read as well as written: its value goes in through n, with a negative one
        // raised to 0, and it is replaced only after the call succeeded.
        int n = std::max(*count, 0);
        const PRINTER_RET r = Container().EnumPrinter(&n, reinterpret_cast<int32_t*>(printerNos));
        if (r != PRINTER_OK) Raise(MapPrinterResult(r, nullptr));
        *count = n;
    });
}

VQP_API VqpReturnCode VQP_OpenPrinter(int printerNo, int) {
    return printerExport("VQP_OpenPrinter", printerNo,
                         [](CPrinter& p) { check(p.OpenPrinter(), p); });
}

VQP_API VqpReturnCode VQP_ClosePrinter(int printerNo) {
    return printerExport("VQP_ClosePrinter", printerNo,
                         [](CPrinter& p) { check(p.ClosePrinter(), p); });
}

VQP_API VqpReturnCode VQP_GetPrinterInfo(int printerNo, VqpPrinterInfo* info) {
    return printerExport("VQP_GetPrinterInfo", printerNo, [&](CPrinter& p) {
        requireOut(info, &p);
        // The device data is read into a local first, so a failed call leaves the caller's
        // structure untouched.
        PrinterDeviceInfo d{};
        check(p.GetPrinterInfo(&d), p);
        std::memset(info, 0, sizeof *info);
        info->printerId = static_cast<uint16_t>(d.ID & 0xFFFF);
        // Unknown kinds, and media outside 0 to 7, become 0xFFFF. The log below casts both fields
        // to int16_t, so that value is printed as -1.
        info->productId = supportedKind(d.kind) ? static_cast<uint16_t>(d.kind) : 0xFFFF;
        info->mediaType = d.media >= 0 && d.media <= 7 ? static_cast<uint16_t>(d.media) : 0xFFFF;
        std::strncpy(info->serialNumber, d.serial, sizeof info->serialNumber);
        SdkLog50("\t\t< Printer device information >");
        SdkLog50("\t\t\tPrinter No. : %d", info->printerId);
        SdkLog50("\t\t\tProduct ID  : %d", static_cast<int16_t>(info->productId));
        SdkLog50("\t\t\tMedia type  : %d", static_cast<int16_t>(info->mediaType));
        // The precision caps the logged text at 64 characters, whether or not a terminator comes
        // earlier.
        SdkLog50("\t\t\tSerial No.  : (%.64s)", info->serialNumber);
    });
}

VQP_API VqpReturnCode VQP_InitPrintSetting(int printerNo) {
    return printerExport("VQP_InitPrintSetting", printerNo,
                         [](CPrinter& p) { check(p.InitPrintSetting(), p); });
}

// Checks the request in a fixed order, print mode, readiness, copies, then geometry, and hands the
// setting to the printer only if all pass. The first failed check decides the code returned. The
// unnamed int parameter is ignored.
VQP_API VqpReturnCode VQP_SendPrintSetting(int printerNo, int copies, int paperSizeX,
                                           int paperSizeY, int imageSizeX, int imageSizeY,
                                           int offsetX, int offsetY, short sharpness, int,
                                           short printMode) {
    return printerExport("VQP_SendPrintSetting", printerNo, [&](CPrinter& p) {
        const int kind = p.Device().kind;
        // For kinds 2, 6 and 11, mode 1 depends on the device: bit 4 of DataType must be set. A
        // DataType of 0x0005 passes, 0x0003 is refused. Other kinds go on without an inquiry.
        if (printMode == 1 && (kind == 2 || kind == 6 || kind == 11)) {
            KrvInquiry inquiry{};
            check(p.GetInquiry(&inquiry), p);
            SdkLog50("\t\t\t\tDataType = 0x%04X", inquiry.DataType);
            if ((inquiry.DataType & 4) == 0) Raise(MapDetailCode(0x04010302, &p));
        }
        if (!p.ReadyForSetting()) {
            SdkLog50("\tCannot send next image because continue before print!!");
            Raise(MapDetailCode(0x01010003, &p));
        }
        // The job counts its copies in 16 bits; a count it cannot print is refused, never cut.
        if (copies < 1 || copies > 0xFFFF) {
            SdkLog50("\t\t< Copies out of range : %d >", copies);
            Raise(MapDetailCode(0x04010302, &p));
        }
        const uint16_t copies16 = static_cast<uint16_t>(copies);
        SdkLog50("\t\t< SDK print setting parameters >");
        SdkLog50("\t\t\tCopies                 : %04Xh ( %d )", copies16, copies16);
        // Each text takes its value twice, once as hex and once as decimal. The format is not a
        // literal at the call, hence the silenced warning; a new row must keep exactly two integer
        // conversions.
        const struct {
            const char* text;
            int value;
        } lines[] = {{"\t\t\tPaper info - Size x    : %04Xh ( %d )", paperSizeX},
                     {"\t\t\tPaper info - Size y    : %04Xh ( %d )", paperSizeY},
                     {"\t\t\tImage info - Size x    : %04Xh ( %d )", imageSizeX},
                     {"\t\t\tImage info - Size y    : %04Xh ( %d )", imageSizeY},
                     {"\t\t\tImage info - Offset x  : %04Xh ( %d )", offsetX},
                     {"\t\t\tImage info - Offset y  : %04Xh ( %d )", offsetY}};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        for (const auto& l : lines) SdkLog50(l.text, l.value, l.value);
#pragma GCC diagnostic pop
        SdkLog50("\t\t\tColor info - Sharpness : %d", sharpness);
        SdkLog50("\t\t\tPrint mode             : %d", printMode);
        // 64-bit sums: sizes near the int limit must not wrap into a fit.
        if (offsetX < 0 || offsetY < 0 || static_cast<int64_t>(imageSizeX) + offsetX > paperSizeX ||
            static_cast<int64_t>(imageSizeY) + offsetY > paperSizeY)
            Raise(MapDetailCode(0x04010303, &p));
        VqpPrintSetting s{};
        s.copies = copies16;
        s.paperSizeX = paperSizeX;
        s.paperSizeY = paperSizeY;
        s.imageSizeX = imageSizeX;
        s.imageSizeY = imageSizeY;
        s.offsetX = offsetX;
        s.offsetY = offsetY;
        s.sharpness = sharpness;
        // Only mode 1 asks for continuous printing; any other mode value gives 0.
        s.continuousPrint = printMode == 1 ? 1 : 0;
        check(p.SendPrintSetting(&s), p);
    });
}

VQP_API VqpReturnCode VQP_InitPrinterMemory(int printerNo) {
    return printerExport("VQP_InitPrinterMemory", printerNo,
                         [](CPrinter& p) { check(p.InitPrinterMemory(), p); });
}

VQP_API VqpReturnCode VQP_SendImageAndPrint(int printerNo, HGLOBAL image,
                                            VqpPrintCallback callback) {
    return printerExport("VQP_SendImageAndPrint", printerNo, [&](CPrinter& p) {
        // The printer is given the dispatcher together with the application's callback, so events
        // go through DispatchPrintCallback, which converts them and then calls the application.
        // The two exports below work the same way.
        check(p.SendImageAndPrint(image, DispatchPrintCallback, callback), p);
    });
}

VQP_API VqpReturnCode VQP_SendImageAndMultiPrint(int printerNo, HGLOBAL image1, HGLOBAL image2,
                                                 VqpPrintCallback callback) {
    return printerExport("VQP_SendImageAndMultiPrint", printerNo, [&](CPrinter& p) {
        check(p.SendImageAndMultiPrint(image1, image2, DispatchPrintCallback, callback), p);
    });
}

VQP_API VqpReturnCode VQP_SendImageAndThreeDivPrint(int printerNo, HGLOBAL image1, HGLOBAL image2,
                                                    HGLOBAL image3, VqpPrintCallback callback) {
    return printerExport("VQP_SendImageAndThreeDivPrint", printerNo, [&](CPrinter& p) {
        check(p.SendImageAndThreeDivPrint(image1, image2, image3, DispatchPrintCallback, callback),
              p);
    });
}

VQP_API VqpReturnCode VQP_ReceivePrintedInfo(int printerNo, uint32_t* count) {
    return printerExport("VQP_ReceivePrintedInfo", printerNo, [&](CPrinter& p) {
        requireOut(count, &p);
        // Received into a local so that *count changes only on success.
        uint32_t c = 0;
        check(p.ReceivePrintedInfo(&c), p);
        *count = c;
    });
}

VQP_API VqpReturnCode VQP_ReceiveHeadPrintedInfo(int printerNo, uint32_t* count) {
    return printerExport("VQP_ReceiveHeadPrintedInfo", printerNo, [&](CPrinter& p) {
        requireOut(count, &p);
        uint32_t c = 0;
        check(p.ReceiveHeadPrintedInfo(&c), p);
        *count = c;
    });
}

VQP_API VqpReturnCode VQP_ReceiveVerInfo(int printerNo, char* buffer) {
    return printerExport("VQP_ReceiveVerInfo", printerNo, [&](CPrinter& p) {
        requireOut(buffer, &p);
        // The buffer is split into three consecutive fields of 64 bytes at offsets 0, 64 and 128,
        // so the caller must provide at least 192 bytes.
        check(p.ReceiveVerInfo(64, buffer, buffer + 64, buffer + 128), p);
    });
}

VQP_API VqpReturnCode VQP_GetPrinterStatus(int printerNo, VqpPrinterStatus* status) {
    return printerExport("VQP_GetPrinterStatus", printerNo, [&](CPrinter& p) {
        requireOut(status, &p);
        int s = 11;
        check(p.GetPrinterStatus(&s, 1), p);
        // Folds six internal states into four public ones: 0 stays 0, 1 and 2 become 1, 3 and 4
        // become 2, and 5 becomes 3. The starting value 11 lies outside the table.
        static const VqpPrinterStatus map[6] = {0, 1, 1, 2, 2, 3};
        if (s >= 0 && s <= 5) *status = map[s];
    });
}

VQP_API VqpReturnCode VQP_GetPaperRemain(int printerNo, int* remain) {
    return printerExport("VQP_GetPaperRemain", printerNo, [&](CPrinter& p) {
        requireOut(remain, &p);
        uint16_t r = 0;
        check(p.GetPaperRemain(&r), p);
        *remain = r == 0xFFFF ? -1 : static_cast<int16_t>(r);
    });
}

VQP_API VqpReturnCode VQP_CancelPrint(int printerNo) {
    return printerExport("VQP_CancelPrint", printerNo,
                         [](CPrinter& p) { check(p.CancelPrint(), p); });
}

VQP_API VqpReturnCode VQP_StopPrint(int printerNo) {
    return printerExport("VQP_StopPrint", printerNo, [](CPrinter& p) { check(p.StopPrint(), p); });
}

VQP_API VqpReturnCode VQP_SetPrinterMemoryClearFlag(int printerNo) {
    // Only sets the flag on the printer object; no printer call is made here, so there is no
    // result to check.
    return printerExport("VQP_SetPrinterMemoryClearFlag", printerNo,
                         [](CPrinter& p) { p.m_memoryClearFlag = true; });
}

VQP_API VqpReturnCode VQP_SetUsbNo(int printerNo, int newId) {
    return printerExport("VQP_SetUsbNo", printerNo,
                         [&](CPrinter& p) { check(p.SetUsbNo(newId), p); });
}

VQP_API VqpReturnCode VQP_SetAutoRecoveryFlag(int printerNo, int flag) {
    // Any nonzero flag switches recovery on. The setting is a member of the model class, hence the
    // cast through model().
    return printerExport("VQP_SetAutoRecoveryFlag", printerNo, [&](CPrinter& p) {
        SdkLog50("\t\t< AutoFlag: %s >", flag != 0 ? "ON" : "OFF");
        model(p).m_autoRecovery = flag != 0;
    });
}

VQP_API VqpReturnCode VQP_GetPrinterError(int printerNo, char* text, uint32_t* detail) {
    return printerExport("VQP_GetPrinterError", printerNo, [&](CPrinter& p) {
        // Both pointers are required, and the printer writes straight into the caller's memory.
        requireOut(text, &p);
        requireOut(detail, &p);
        check(p.GetPrinterError(text, detail), p);
    });
}
