// The test tool's wrappers of the printer control API: CTestPrinterApi for the library as a
// whole (start, enumeration, end) and CTestPrinter for one listed printer.
//
// Every CTestPrinter wrapper returns true on VQP_OK; on a failure it shows the error report
// (dialog 136, "Error at executing SDK function") and returns false. The one failure that is not
// reported is the print setting refused because the printer is busy printing (its last error
// 0x01010003): SendPrintSetting says so through *busy. A wrapper whose entry the library lacks
// never calls it: it reports the call as failed with VQP_UNKNOWN_ERROR.
//
// The report reads the printer's last error (VQP_GetLastError, or of any printer for a global
// report) and, unless global, the printer's error status (VQP_GetPrinterError), and shows the
// dialog modally on the GUI thread; a report raised on a worker waits there until it is closed.
//
// A wrapper runs on the thread that calls it. Destroying an entry leaves its printer open.
#pragma once

#include <string>
#include <vector>

#include "pressgatebind/pressgate_entries.h"
#include "qel/base/types.h"

namespace servicekit {

using pressgatebind::kDetailBusyPrinting;
using pressgatebind::PrintSettingBlock;

inline constexpr int kMaxPrinters = 8;

// The model's 3D lookup-table file by product name; nullptr for a model without one ("Unknown",
// "KRV-Avla") and for a name without a row.
const char* Lut3dFileFor(const std::string& productName);

class CTestPrinterApi {
  public:
    CTestPrinterApi() = default;
    ~CTestPrinterApi();
    CTestPrinterApi(const CTestPrinterApi&) = delete;
    CTestPrinterApi& operator=(const CTestPrinterApi&) = delete;

    // Loads the library and runs VQP_Init; false when either fails.
    bool Initialize();
    // VQP_Finish when initialised, then frees the library. Always true.
    bool Finish();
    // Up to eight printers: their numbers and information records; false when the enumeration
    // fails, finds none, or an information call fails.
    bool EnumPrinters(int* count, const VqpPrinterInfo** printers);
    int GetPrinterNumber(int index) const;
    // A failed library-wide call: the last error is read and written to the log, not shown.
    void ReportApiError(const char* callName, int printerNumber, VqpReturnCode code);

  private:
    bool m_loaded = false;
    bool m_initialised = false;
    int m_count = 0;
    int m_numbers[kMaxPrinters] = {};
    std::vector<VqpPrinterInfo> m_printers;
};

class CTestPrinter {
  public:
    CTestPrinter(int usbNumber, int printerNumber, std::string productName);

    int usbNumber() const { return m_usbNumber; }
    int printerNumber() const { return m_printerNumber; }
    const std::string& productName() const { return m_productName; }
    bool isOpen() const { return m_open; }

    bool OpenPrinter();
    bool ClosePrinter();
    bool GetVersionInfo(char buffer[192]);
    bool InitPrinterMemory();
    bool SendPrintSetting(const PrintSettingBlock& setting, bool* busy);
    bool SendImageAndPrint(HGLOBAL image, VqpPrintCallback callback);
    bool GetPrintedInfo(uint32_t* count);
    bool LutConversionForPrinter(HGLOBAL image);
    bool SetUsbNo(int number);
    bool GetMediaType(int* code);
    bool GetPrinterError(char text[8], uint32_t* status);
    // Cancels the printer's jobs (a stalled test print); a failure is not reported.
    bool CancelPrint();

    // Shows dialog 136 for a failed call.
    void ReportError(const std::string& functionName, VqpReturnCode code, bool global);
    void ReportErrorById(UINT stringId, VqpReturnCode code);
    // Whether the printer's last error is a hardware error while printing (class 0x12).
    bool IsPrintingHardwareError();

  private:
    bool check(VqpReturnCode code, const char* functionName, bool global = false);

    int m_usbNumber;
    int m_printerNumber;
    std::string m_productName;
    bool m_open = false;
};

}  // namespace servicekit
