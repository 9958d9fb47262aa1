// The print core's view of the multi-printer manager, served by CWV52Manager.
#include "pressdeck/core/main_core.h"
#include "pressdeck/core/print_manager.h"
#include "pressdeck/printer/wv52_manager.h"

namespace pressdeck {

namespace {

// Adapts the WV52 manager to the interface through which the print core drives its printers. Calls
// pass straight to the one manager object held inside, with the core's BOOL, int and
// folder-settings types converted on the way. SetCore connects that manager to the shared spool
// area and the main core.
class CWV52ManagerPort : public CPrintManagerPort {
  public:
    BOOL Initialize() override { return m_manager.Initialize() ? TRUE : FALSE; }
    void SetCore(SpoolArea* spoolArea, HWND) override {
        // The core is looked up during this call, so a core registered later is not picked up
        // until SetCore runs again. The window handle is ignored.
        m_manager.m_pSpoolArea = spoolArea;
        m_manager.SetCoreServices(GetMainCore());
    }
    BOOL WV52CtrlInit() override { return m_manager.WV52CtrlInit() ? TRUE : FALSE; }
    void WV52CtrlUninit() override { m_manager.WV52CtrlUninit(); }
    void HWCheckAll() override { m_manager.HWCheckAll(); }
    void HWCheck() override { m_manager.HWCheck(); }
    BOOL CheckFolderPrinter() override { return m_manager.CheckFolderPrinters() ? TRUE : FALSE; }
    void StartPrint() override { m_manager.StartPrint(); }
    BOOL CancelPrint() override { return m_manager.CancelPrint() ? TRUE : FALSE; }
    int CheckPrinterCancel() override { return m_manager.CheckPrinterCancel(); }
    void SetStopReported() override { m_manager.SetStopAllDone(); }
    void CancelPrintJob(int slotIndex, uint16_t printerId) override {
        // The index is narrowed to 16 bits, so it must be 0 to 65535; -1 would arrive as 65535.
        m_manager.CancelPrintJob(uint16_t(slotIndex), printerId);
    }
    void CancelJobExec() override { m_manager.CancelJobExec(); }
    int IsCancelJobEnd() override { return m_manager.IsCancelClear(); }
    int GetTotalPrinter(const PrintFolderSetting& table, const std::string& model,
                        int flag) override {
        // Of the folder's settings only the printer ids go along; the model comes from its own
        // argument, not from table.CurrentPrinter.
        return m_manager.GetTotalPrinter(model, flag, table.UsePrinterID);
    }
    BOOL FindReplacementPrinter(const PrintFolderSetting& table, std::string* name) override {
        return m_manager.FindReplacementPrinter(name, table.UsePrinterID) ? TRUE : FALSE;
    }
    void OutPrtStatusFile(const std::string& path) override { m_manager.OutPrtStatusFile(path); }

  private:
    CWV52Manager m_manager;
};

}  // namespace

// The caller owns the port, and the manager inside it is destroyed with it.
std::unique_ptr<CPrintManagerPort> CreateWV52ManagerPort() {
    return std::make_unique<CWV52ManagerPort>();
}

}  // namespace pressdeck
