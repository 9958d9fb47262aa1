// The return-code model: one table of 60 entries from which every failure code is made, and the
// maps from each source of failure (printer-object result, lookup-table code, detail code) to a
// VqpReturnCode. Every map stores the detail library-wide and, when a printer object is given, in
// that printer object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pressgate/pressgate.h"

namespace pressgate {

class CPrinterObject;

// Printer-object and container results. Results 4, 5 and 6 come with the printer object's last
// error (a KrvResult for 4, a KrvPrinterStatus for 5 and 6).
using PRINTER_RET = int32_t;
constexpr PRINTER_RET PRINTER_OK = 0;
constexpr PRINTER_RET PRINTER_RET_LINK_FAILED = 4;
constexpr PRINTER_RET PRINTER_RET_ERROR_STATUS = 5;
constexpr PRINTER_RET PRINTER_RET_ERROR_WHILE_PRINTING = 6;
constexpr PRINTER_RET PRINTER_RET_NO_LIBRARY = 3;  // the link library missing or not bound

// Lookup-table library codes.
constexpr uint32_t LUT_OK = 0;
constexpr uint32_t LUT_MEMORY = 0x21000004;
constexpr uint32_t LUT_NO_PRODUCER = 0x21000005;
constexpr uint32_t LUT_NO_IMAGE = 0x21000006;
constexpr uint32_t LUT_3D_NOT_READ = 0x21000007;
constexpr uint32_t LUT_1D_NOT_READ = 0x21000008;

// Detail codes raised directly.
constexpr VqpDetailCode DETAIL_NO_LIBRARY = 0x04010001;
constexpr VqpDetailCode DETAIL_NOT_INITIALISED = 0x04010201;
constexpr VqpDetailCode DETAIL_BAD_ARGUMENT = 0x04010202;
constexpr VqpDetailCode DETAIL_NO_SUCH_PRINTER = 0x04010301;

struct CodeEntry {
    VqpDetailCode detail;
    int32_t result;     // 0: reached only through its detail code
    int32_t lastError;  // 0 unless the result is 4, 5 or 6
    uint8_t flag;
    uint8_t info;
    uint8_t recovery;
    VqpReturnCode ReturnCode() const {
        return (static_cast<uint32_t>(0x20 | (flag & 0x1F)) << 24) |
               (static_cast<uint32_t>(info) << 16) | (static_cast<uint32_t>(recovery) << 8);
    }
};

extern const CodeEntry kCodeTable[60];

VqpDetailCode LastDetail();
void SetLastDetail(VqpDetailCode detail);

VqpReturnCode MapDetailCode(VqpDetailCode detail, CPrinterObject* printer);
// lastLinkResult: the container's last link-library result, the last error when no printer
// object is at hand.
VqpReturnCode MapPrinterResult(PRINTER_RET result, CPrinterObject* printer);
VqpReturnCode MapLutCode(uint32_t lut, CPrinterObject* printer);

// Failures travel inside the library as thrown return codes, caught once at each export's edge.
[[noreturn]] inline void Raise(VqpReturnCode code) {
    throw code;
}

}  // namespace pressgate
