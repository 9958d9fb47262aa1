// The printer link library's function table and the printer container.
//
// CFuncTblLinkwarden binds the link library's 35 entry points by name; three are required
// (mKRV_Init_Not_Semaphore, mKRV_Send_Image_Data_Plus, KRV_SetDebugMode), the others may be
// missing. A printer object calls through Call(), which refuses an entry point that the loaded
// library lacks with a logged PRINTER_RET_NO_LIBRARY instead of calling a null pointer.
//
// The container holds the printer objects of the last enumeration, numbered 0x01000001 upward,
// and the last link-library result of a failed enumeration.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codes.h"
#include "qel/base/module.h"

namespace pressgate {

enum class LinkEntry : int {
    mKRV_Init,
    mKRV_Init_Not_Semaphore,
    mKRV_Get_Status,
    mKRV_Get_StatusEx,
    mKRV_Send_Image_Data,
    mKRV_Send_Image_Data_And_Print,
    mKRV_Send_Image_Data_Plus,
    mKRV_Get_Thread_Status,
    mKRV_Start_Print,
    mKRV_Abort,
    mKRV_GetVersion,
    mKRV_GetPrintCount,
    mKRV_SetPrintQuantity,
    mKRV_SendParameter,
    mKRV_nSendImageData,
    mKRV_StopPrint,
    mKRV_ResetPrinter,
    mKRV_ResetPrinter2,
    mKRV_GetPrinterID,
    KRV_SetSharpness,
    KRV_SetPrintMode,
    mKRV_GetPrinterKind,
    mKRV_GetSerialNo,
    mKRV_GetTakeupDiameter,
    mKRV_GetRibbonCount,
    mKRV_SetRibbonCount,
    mKRV_GetProInfo,
    mKRV_SetPrinterID,
    mKRV_StartMultiPrint,
    mKRV_EndMultiPrint,
    KRV_SetDebugMode,
    mKRV_StartMultiPrintNew,
    mKRV_SetSeparationMode,
    mKRV_GetInquiry,
    mKRV_GetHeadCount,
    Count
};
constexpr int kLinkEntryCount = static_cast<int>(LinkEntry::Count);
static_assert(kLinkEntryCount == 35);

// The names the entry points are bound by, in table order.
extern const char* const kLinkEntryNames[kLinkEntryCount];

class CFuncTblDll {
  public:
    virtual ~CFuncTblDll() { Unload(); }
    virtual void Clear() {}
    virtual bool Bind(HMODULE module) = 0;

    // Already loaded: true at once. Otherwise loads the file, logs, binds; a failed bind
    // releases the library.
    bool Load(const std::string& file);
    void Unload();
    bool Loaded() const { return m_module != nullptr; }

  protected:
    HMODULE m_module = nullptr;
};

class CFuncTblLinkwarden : public CFuncTblDll {
  public:
    void Clear() override;
    bool Bind(HMODULE module) override;

    FARPROC Entry(LinkEntry e) const { return m_entries[static_cast<int>(e)]; }
    bool Has(LinkEntry e) const { return Entry(e) != nullptr; }

    // Calls the entry point typed as F and stores its result; an entry point that the loaded
    // library lacks is logged and the call is not made: false, and the caller fails with
    // PRINTER_RET_NO_LIBRARY.
    template <class F, class R, class... A>
    bool Call(LinkEntry e, R* out, A... args) const {
        FARPROC p = Entry(e);
        if (!p) {
            Missing(e);
            return false;
        }
        *out = reinterpret_cast<F>(p)(args...);
        return true;
    }
    void Missing(LinkEntry e) const;

  private:
    FARPROC m_entries[kLinkEntryCount] = {};
};

// A printer object as far as the code maps and the file exports see it: identity and last
// error. The printer-model classes (printer.h) build on it.
class CPrinterObject : public std::enable_shared_from_this<CPrinterObject> {
  public:
    virtual ~CPrinterObject() = default;
    int m_number = 0;      // 0x01000000 + place in the enumeration
    int m_printerId = 0;   // the link library's ID, 0 to 7
    int m_kind = 0;        // printer kind
    std::string m_serial;  // serial number text
    std::atomic<int32_t> m_lastError{0};
    std::atomic<VqpDetailCode> m_lastDetail{0};
};

class CPrinter;

class CPrinterContainer {
  public:
    CFuncTblLinkwarden& Table() { return m_table; }
    // Loads and binds the link library when none is loaded: PRINTER_OK or PRINTER_RET_NO_LIBRARY.
    PRINTER_RET LoadLibrary(const std::string& file);
    void UnloadLibrary() { m_table.Unload(); }

    CPrinterObject* Find(int number);
    // The printer object of a number as a full printer, or none.
    std::shared_ptr<CPrinter> FindPrinter(int number);
    void Add(std::shared_ptr<CPrinterObject> printer);  // numbered by its place
    void Clear();
    // Every printer object of the last enumeration, in its order.
    std::vector<std::shared_ptr<CPrinterObject>> Printers();

    // Sets up the link library's log, enumerates the printers and rebuilds the printer objects.
    // count: in the capacity of numbers, out the numbers written.
    PRINTER_RET EnumPrinter(int* count, int32_t* numbers);

    int32_t LastLinkResult() const { return m_lastLinkResult; }
    void SetLastLinkResult(int32_t r) { m_lastLinkResult = r; }

  private:
    CFuncTblLinkwarden m_table;
    std::mutex m_mutex;  // the list itself; callers look printers up while jobs run
    std::vector<std::shared_ptr<CPrinterObject>> m_printers;
    std::atomic<int32_t> m_lastLinkResult{0};
};

// The library-wide container.
CPrinterContainer& Container();

}  // namespace pressgate
