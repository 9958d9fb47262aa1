/*
 * Turns failures from the printer objects, the lookup-table library and direct detail codes into
 * return codes by searching one table. The three maps end in store(), which records the detail
 * library-wide and in the printer object, if given, before handing back the code built from the
 * row. Only the detail tells some failures apart, since several rows build the same return code.
 */
#include "codes.h"

#include <atomic>

#include "printers.h"

namespace pressgate {
namespace {
// Shared by all threads: the latest failure wins, whichever thread it came from.
std::atomic<VqpDetailCode> g_lastDetail{0};

// flag, info, recovery of a detail's group.
#define BUSY 1, 0x01, 0x03
#define NOT_CONNECTED 1, 0x02, 0x23
}  // namespace

// Grouped by detail code; entries of one detail share flag, info and recovery.
const CodeEntry kCodeTable[60] = {
    {0x01010001, 10, 0, BUSY},
    {0x01010001, 5, 3, BUSY},   // INITIALIZING
    {0x01010001, 5, 6, BUSY},   // RECOVERY
    {0x01010003, 4, 8, BUSY},   // PRINTER_BUSY
    {0x01010003, 4, 11, BUSY},  // PRINTER_BUFFER_FULL
    {0x01010003, 5, 1, BUSY},   // READY1
    {0x01010003, 5, 2, BUSY},   // PRINTING
    {0x01010003, 5, 4, BUSY},   // BUFFER_FULL
    {0x01010003, 8, 0, BUSY},
    {0x01010003, 9, 0, BUSY},
    {0x01010003, 22, 0, BUSY},
    {0x010100F1, 11, 0, BUSY},
    {0x010100FF, 12, 0, BUSY},
    {0x01020001, 7, 0, NOT_CONNECTED},
    {0x01020001, 4, 4, NOT_CONNECTED},   // NO_PRINTER
    {0x01020001, 4, 5, NOT_CONNECTED},   // PRINTER_OPEN_E
    {0x01020001, 5, 30, NOT_CONNECTED},  // NO_PRNTR
    {0x0200000A, 5, 10, 2, 0x11, 0x11},  // PAPER_END
    {0x0200000B, 5, 11, 2, 0x11, 0x11},  // RIBBON_END
    {0x0200000C, 5, 12, 2, 0x03, 0x11},  // PAPER_DOOR_OPEN
    {0x0200000D, 5, 13, 2, 0x03, 0x11},  // RIBBON_DOOR_OPEN
    {0x0200000E, 5, 14, 2, 0x03, 0x12},  // MEDIA_MISS_MATCH
    {0x02000014, 5, 20, 2, 0x02, 0x12},  // PAPER_JAM
    {0x02000015, 5, 21, 2, 0x02, 0x12},  // RIBBON_ERROR
    {0x02000016, 5, 22, 2, 0x01, 0x12},  // HARDWARE_ERROR
    {0x02000016, 5, 23, 2, 0x01, 0x12},  // SYSTEM_ERROR
    {0x1200000A, 6, 10, 0x12, 0x11, 0x11},
    {0x1200000B, 6, 11, 0x12, 0x11, 0x11},
    {0x1200000C, 6, 12, 0x12, 0x03, 0x11},
    {0x1200000D, 6, 13, 0x12, 0x03, 0x11},
    {0x1200000E, 6, 14, 0x12, 0x03, 0x11},
    {0x03010101, 4, 1, 3, 0x01, 0x23},   // TRANSFER_ERROR
    {0x03010101, 4, 2, 3, 0x01, 0x23},   // RESPONSE_ERROR
    {0x03010101, 4, 6, 3, 0x01, 0x23},   // START_DOC_E
    {0x03010101, 5, 24, 3, 0x01, 0x23},  // COMMAND_ERROR
    {0x03010101, 5, 25, 3, 0x01, 0x23},  // PARAMETER_ERROR
    {0x03010101, 5, 26, 3, 0x01, 0x23},  // TRANS_ERROR
    {0x03010101, 5, 27, 3, 0x01, 0x23},  // INTERFACE_ERROR
    {0x04010001, 3, 0, 4, 0x01, 0x21},
    {0x04010152, 0, 0, 4, 0x01, 0x21},
    {0x04010153, 0, 0, 4, 0x01, 0x21},
    {0x04010201, 0, 0, 4, 0x01, 0x29},
    {0x04010202, 13, 0, 4, 0x01, 0x29},
    {0x04010203, 14, 0, 4, 0x01, 0x29},
    {0x04010204, 0, 0, 4, 0x01, 0x29},
    {0x04010205, 15, 0, 4, 0x01, 0x29},
    {0x04010301, 0, 0, 4, 0x01, 0x29},
    {0x04010302, 1, 0, 4, 0x01, 0x29},
    {0x04010302, 4, 7, 4, 0x01, 0x29},  // SIZE_ERROR
    {0x04010302, 4, 9, 4, 0x01, 0x29},  // SET_PARAM_ERROR
    {0x04010303, 0, 0, 4, 0x01, 0x29},
    {0x04010304, 16, 0, 4, 0x01, 0x29},
    {0x04010305, 0, 0, 4, 0x01, 0x29},
    {0x04010306, 17, 0, 4, 0x01, 0x29},
    {0x04010306, 18, 0, 4, 0x01, 0x29},
    {0x04020001, 19, 0, 4, 0x02, 0x13},
    {0x04020001, 4, 3, 4, 0x02, 0x13},  // MEMORY_E
    {0x04020002, 20, 0, 4, 0x02, 0x13},
    {0x04FFFFFF, 2, 0, 4, 0x3F, 0x3F},
    {0x04FFFFFF, 23, 0, 4, 0x3F, 0x3F},
};

#undef BUSY
#undef NOT_CONNECTED

VqpDetailCode LastDetail() {
    // Relaxed order is enough because the detail is a lone value that publishes no other data.
    return g_lastDetail.load(std::memory_order_relaxed);
}
void SetLastDetail(VqpDetailCode detail) {
    g_lastDetail.store(detail, std::memory_order_relaxed);
}

namespace {
// A null entry means that no row matched; the unknown detail is then recorded too, so an older
// detail does not linger beside the new code.
VqpReturnCode store(const CodeEntry* entry, CPrinterObject* printer) {
    const VqpDetailCode detail = entry ? entry->detail : VQP_UNKNOWN_DETAIL;
    SetLastDetail(detail);
    if (printer) printer->m_lastDetail = detail;
    return entry ? entry->ReturnCode() : VQP_UNKNOWN_ERROR;
}
}  // namespace

// The first matching row will do, since rows of one detail build the same code. Detail 0x0200000A
// gives flag 2, info 0x11 and recovery 0x11, hence 0x22111100.
VqpReturnCode MapDetailCode(VqpDetailCode detail, CPrinterObject* printer) {
    for (const auto& e : kCodeTable)
        if (e.detail == detail) return store(&e, printer);
    return store(nullptr, printer);
}

// Result 5 with last error 10 finds detail 0x0200000A, while result 6 with the same last error
// finds 0x1200000A and gives 0x32111100. A last error without a row for its result ends as
// unknown.
VqpReturnCode MapPrinterResult(PRINTER_RET result, CPrinterObject* printer) {
    const bool withError = result == PRINTER_RET_LINK_FAILED ||
                           result == PRINTER_RET_ERROR_STATUS ||
                           result == PRINTER_RET_ERROR_WHILE_PRINTING;
    // Other results compare with 0, the value their rows hold; a leftover last error would keep
    // them from matching.
    const int32_t lastError = !withError ? 0
                              : printer  ? printer->m_lastError.load()
                                         : Container().LastLinkResult();
    // Rows with result 0 exist for lookup by detail only. Without this test PRINTER_OK would match
    // the first of them, 0x04010152.
    if (result != 0)
        for (const auto& e : kCodeTable)
            if (e.result == result && e.lastError == lastError) return store(&e, printer);
    return store(nullptr, printer);
}

// Meant for failures only: LUT_OK has no case and would come back as an unknown error, so callers
// test for it first.
VqpReturnCode MapLutCode(uint32_t lut, CPrinterObject* printer) {
    VqpDetailCode detail = VQP_UNKNOWN_DETAIL;
    switch (lut) {
        case LUT_MEMORY:
            detail = 0x04020001;
            break;
        case LUT_NO_PRODUCER:
        case LUT_NO_IMAGE:
            detail = DETAIL_BAD_ARGUMENT;
            break;
        // The 1D and 3D read failures both return 0x24012100; the stored detail, 0x04010152 or
        // 0x04010153, is what separates them.
        case LUT_1D_NOT_READ:
            detail = 0x04010152;
            break;
        case LUT_3D_NOT_READ:
            detail = 0x04010153;
            break;
        default:
            break;
    }
    return MapDetailCode(detail, printer);
}

}  // namespace pressgate
