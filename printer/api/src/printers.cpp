/*
 * Binds the printer link library at run time and keeps the list of printer objects. Loading
 * resolves a table of function pointers by name, and a load counts as successful only if three
 * required entries are found. The container owns the printers through shared_ptr and gives each a
 * number derived from its position, which Find turns back into an index. A mutex guards the list,
 * but not the function table.
 */
#include "printers.h"

#include "sdk_log.h"

namespace pressgate {

// Position matters: Bind stores each address at the index of its name, and Missing uses the
// LinkEntry value as index. Names and enum must stay in the same order.
const char* const kLinkEntryNames[kLinkEntryCount] = {
    "mKRV_Init",
    "mKRV_Init_Not_Semaphore",
    "mKRV_Get_Status",
    "mKRV_Get_StatusEx",
    "mKRV_Send_Image_Data",
    "mKRV_Send_Image_Data_And_Print",
    "mKRV_Send_Image_Data_Plus",
    "mKRV_Get_Thread_Status",
    "mKRV_Start_Print",
    "mKRV_Abort",
    "mKRV_GetVersion",
    "mKRV_GetPrintCount",
    "mKRV_SetPrintQuantity",
    "mKRV_SendParameter",
    "mKRV_nSendImageData",
    "mKRV_StopPrint",
    "mKRV_ResetPrinter",
    "mKRV_ResetPrinter2",
    "mKRV_GetPrinterID",
    "KRV_SetSharpness",
    "KRV_SetPrintMode",
    "mKRV_GetPrinterKind",
    "mKRV_GetSerialNo",
    "mKRV_GetTakeupDiameter",
    "mKRV_GetRibbonCount",
    "mKRV_SetRibbonCount",
    "mKRV_GetProInfo",
    "mKRV_SetPrinterID",
    "mKRV_StartMultiPrint",
    "mKRV_EndMultiPrint",
    "KRV_SetDebugMode",
    "mKRV_StartMultiPrintNew",
    "mKRV_SetSeparationMode",
    "mKRV_GetInquiry",
    "mKRV_GetHeadCount",
};

bool CFuncTblDll::Load(const std::string& file) {
    // A loaded module is kept: a second call succeeds without looking at the file name.
    if (m_module) return true;
    Clear();
    m_module = LoadLibraryA(file.c_str());
    if (!m_module) {
        SdkLog50("\tLoad DLL error !! ( %s )", file.c_str());
        return false;
    }
    SdkLog50("\tLoad DLL ( %s )", file.c_str());
    if (!Bind(m_module)) {
        SdkLog50("\tGet import function address error!!");
        // A failed bind is undone completely, so no entry keeps pointing into a freed module.
        FreeLibrary(m_module);
        m_module = nullptr;
        Clear();
        return false;
    }
    return true;
}

void CFuncTblDll::Unload() {
    if (!m_module) return;
    FreeLibrary(m_module);
    SdkLog50("\tUnload DLL");
    m_module = nullptr;
    Clear();
}

void CFuncTblLinkwarden::Clear() {
    for (auto& e : m_entries) e = nullptr;
}

bool CFuncTblLinkwarden::Bind(HMODULE module) {
    for (int i = 0; i < kLinkEntryCount; ++i)
        m_entries[i] = GetProcAddress(module, kLinkEntryNames[i]);
    // Other entries may stay null after a successful load, so callers have to test for them before
    // use.
    return Has(LinkEntry::mKRV_Init_Not_Semaphore) && Has(LinkEntry::mKRV_Send_Image_Data_Plus) &&
           Has(LinkEntry::KRV_SetDebugMode);
}

void CFuncTblLinkwarden::Missing(LinkEntry e) const {
    SdkLog50("\tImport function is not found !! ( %s )", kLinkEntryNames[static_cast<int>(e)]);
}

PRINTER_RET CPrinterContainer::LoadLibrary(const std::string& file) {
    return m_table.Load(file) ? PRINTER_OK : PRINTER_RET_NO_LIBRARY;
}

CPrinterObject* CPrinterContainer::Find(int number) {
    // Reverses the numbering in Add: 0x01000001 is index 0, 0x01000003 is index 2. Smaller numbers
    // give a negative index and return null.
    const long index = static_cast<long>(number) - 0x01000001L;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= static_cast<long>(m_printers.size())) return nullptr;
    return m_printers[static_cast<size_t>(index)].get();
}

void CPrinterContainer::Add(std::shared_ptr<CPrinterObject> printer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The number comes from the size before the push, under the same lock, so two threads adding
    // printers cannot get the same one.
    printer->m_number = 0x01000001 + static_cast<int>(m_printers.size());
    m_printers.push_back(std::move(printer));
}

void CPrinterContainer::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_printers.clear();
}

std::vector<std::shared_ptr<CPrinterObject>> CPrinterContainer::Printers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers can walk the list without the lock and their printers stay alive
    // after Clear.
    return m_printers;
}

CPrinterContainer& Container() {
    static CPrinterContainer c;  // destroyed when the library is unloaded
    return c;
}

}  // namespace pressgate
