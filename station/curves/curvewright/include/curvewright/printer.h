// Curvewright's link to the printer control API Pressgate: CCurvePrinterApi for the library as
// a whole (binding by name, start, enumeration, end) and CCurvePrinter for one enumerated
// printer (every printer-bound call, the lookup-table files and the last table's values).
//
// Every wrapper returns true on VQP_OK; on any other result it shows the error report (the
// error-information dialog with the call's name, the printer's display number, the result and
// the detail, or for a result of 0 a message box "%s\n\tPrinter No. = %02d") and returns false.
// Two failures are not reported: the print setting refused because the printer is busy printing
// (SendPrintSetting says so through *busy), and a missing 1D tone data file (detail 0x04010152)
// where the wrapper counts it as success. A wrapper whose entry the library lacks never calls
// it: the call counts as failed with VQP_UNKNOWN_ERROR.
//
// Folders handed to the 1D exports are fresh VQP_MAX_PATH buffers ending in "/", as Pressgate
// appends the printer's file name in place.
//
// Threads: the wrappers run on the calling thread (the user-interface thread, or the test-print
// thread for the print calls); a report raised on a worker waits there until it is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "curvewright/settings.h"
#include "pressgatebind/pressgate_entries.h"

namespace curvewright {

using pressgatebind::Entries;
using pressgatebind::kDetailBusyPrinting;
using pressgatebind::PrintSettingBlock;

inline constexpr int kMaxPrinters = 8;
inline constexpr VqpDetailCode kDetailNo1dFile = 0x04010152;

// The 33 names bound, in the order they are looked up.
extern const char* const kPressgateEntryNames[33];
// Binds Pressgate by name (tests: see pressgatebind). True when the library was loaded.
bool LoadPrinterApiAll();
void FreePrinterApiAll();

// The error report of a failed call: the error-information dialog when code is not 0, else a
// message box. displayNumber -1: no printer.
void ReportApiError(const std::string& functionName, int displayNumber, VqpReturnCode code,
                    VqpDetailCode detail);

// The error-information dialog for a failed call, run modally on the user-interface thread
// (dialogs.cpp).
void ShowErrorInformation(const std::string& functionName, int displayNumber, VqpReturnCode code,
                          VqpDetailCode detail);
// Closes every open error-information dialog as by its cancel command (any thread).
void CloseErrorInformationDialogs();

class CCurvePrinterApi {
  public:
    CCurvePrinterApi() = default;
    ~CCurvePrinterApi() { Finish(); }
    CCurvePrinterApi(const CCurvePrinterApi&) = delete;
    CCurvePrinterApi& operator=(const CCurvePrinterApi&) = delete;

    // Loads the library and runs VQP_Init; false (reported) when either fails.
    bool Init();
    // VQP_Finish when initialised (a failure reported), then frees the library.
    void Finish();
    // The printers of a new enumeration; false when it fails (reported), finds none (not
    // reported) or an information call fails (reported).
    bool EnumPrinters(unsigned* count, const VqpPrinterInfo** printers);
    int PrinterNumberAt(int index) const;
    // printerNumber -1: no printer. The display number is that of the enumerated printer with
    // this API number.
    void ReportError(const std::string& functionName, int printerNumber, VqpReturnCode code);
    void ReportErrorById(UINT stringId, int printerNumber, VqpReturnCode code);

    bool loaded() const { return m_loaded; }
    bool initialised() const { return m_initialised; }

  private:
    bool m_loaded = false;
    bool m_initialised = false;
    unsigned m_count = 0;
    int m_numbers[kMaxPrinters] = {};
    std::vector<VqpPrinterInfo> m_info;
};

class CCurvePrinter {
  public:
    CCurvePrinter(int displayNumber, int apiNumber, std::string typeName);

    int displayNumber() const { return m_displayNumber; }
    int apiNumber() const { return m_apiNumber; }
    const std::string& typeName() const { return m_typeName; }
    bool isOpen() const { return m_open; }

    bool Open();
    bool Close();
    bool GetPrinterInfo(VqpPrinterInfo* info);
    bool InitPrinterMemory();
    bool SendPrintSetting(const PrintSettingBlock& setting, bool* busy);
    bool SendImageAndPrint(HGLOBAL image, VqpPrintCallback callback);
    bool CancelPrint();
    bool GetPaperRemain(int* remain);
    bool LutConversionForPrinter(HGLOBAL image, const std::string& file);
    bool ExecLutConversion(HGLOBAL image);

    // The temporary 1D tone data file in the program folder.
    bool DeleteTempLut();
    bool MakeTestLut(int mode, int d, int y, int m, int c);
    bool SaveLutFile(int mode, int d, int y, int m, int c, const std::string& folder);
    void StoreLutParams(int mode, int d, int y, int m, int c);
    const LutParams& lutParams() const { return m_lut; }

    // global: the detail is the API's global last error (VQP_GetLastError(0)).
    void ReportError(const std::string& functionName, VqpReturnCode code, bool global = false);
    void ReportErrorById(UINT stringId, VqpReturnCode code);

  private:
    bool check(VqpReturnCode code, const char* functionName, bool global = false);
    bool deleteLutIn(const std::string& folder);
    bool writeLutTo(int mode, int y, int m, int c, const std::string& folder);

    int m_displayNumber;
    int m_apiNumber;
    std::string m_typeName;
    bool m_open = false;
    LutParams m_lut;
};

// The program folder: the station root's "curvewright" folder (Pressgate's calling-program
// folder), with a trailing "/". Tests may name another.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);

}  // namespace curvewright
