#include "servicekit/pressgate_entries.h"

#include "qel/base/module.h"

namespace servicekit {

const char* const kPressgateEntryNames[27] = {
    "VQP_Init",
    "VQP_Finish",
    "VQP_EnumPrinter",
    "VQP_OpenPrinter",
    "VQP_ClosePrinter",
    "VQP_GetPrinterInfo",
    "VQP_InitPrintSetting",
    "VQP_SendPrintSetting",
    "VQP_InitPrinterMemory",
    "VQP_SendImageAndPrint",
    "VQP_ReceivePrintedInfo",
    "VQP_ReceiveVerInfo",
    "VQP_GetPrinterStatus",
    "VQP_GetPaperRemain",
    "VQP_GetLastError",
    "VQP_CancelPrint",
    "VQP_LutConversionForPrinter",
    "VQP_Generate1dData",
    "VQP_Create1dDataFile",
    "VQP_Delete1dDataFile",
    "VQP_Search1dDataFile",
    "VQP_Do1dLut",
    "VQP_Exec1dConversion",
    "VQP_SendImageAndMultiPrint",
    "VQP_SetUsbNo",
    "VQP_SetAutoRecoveryFlag",
    "VQP_GetPrinterError",
};

namespace {

PressgateEntries g_entries;
bool g_installed = false;
std::string g_libraryFile;

template <class F>
void bind(F& slot, HMODULE module, int index) {
    slot = qel::getProc<F>(module, kPressgateEntryNames[index]);
}

}  // namespace

PressgateEntries& Entries() {
    return g_entries;
}

void SetPressgateLibrary(const std::string& libraryFile) {
    g_libraryFile = libraryFile;
}

bool LoadPressgateEntries(const std::string& libraryFile) {
    if (g_installed || g_entries.module) return true;
    const std::string file = !libraryFile.empty() ? libraryFile : g_libraryFile;
    HMODULE module = LoadLibraryA(file.empty() ? "Pressgate" : file.c_str());
    if (!module) return false;
    PressgateEntries& t = g_entries;
    t.module = module;
    int i = 0;
    bind(t.VQP_Init, module, i++);
    bind(t.VQP_Finish, module, i++);
    bind(t.VQP_EnumPrinter, module, i++);
    bind(t.VQP_OpenPrinter, module, i++);
    bind(t.VQP_ClosePrinter, module, i++);
    bind(t.VQP_GetPrinterInfo, module, i++);
    bind(t.VQP_InitPrintSetting, module, i++);
    bind(t.VQP_SendPrintSetting, module, i++);
    bind(t.VQP_InitPrinterMemory, module, i++);
    bind(t.VQP_SendImageAndPrint, module, i++);
    bind(t.VQP_ReceivePrintedInfo, module, i++);
    bind(t.VQP_ReceiveVerInfo, module, i++);
    bind(t.VQP_GetPrinterStatus, module, i++);
    bind(t.VQP_GetPaperRemain, module, i++);
    bind(t.VQP_GetLastError, module, i++);
    bind(t.VQP_CancelPrint, module, i++);
    bind(t.VQP_LutConversionForPrinter, module, i++);
    bind(t.VQP_Generate1dData, module, i++);
    bind(t.VQP_Create1dDataFile, module, i++);
    bind(t.VQP_Delete1dDataFile, module, i++);
    bind(t.VQP_Search1dDataFile, module, i++);
    bind(t.VQP_Do1dLut, module, i++);
    bind(t.VQP_Exec1dConversion, module, i++);
    bind(t.VQP_SendImageAndMultiPrint, module, i++);
    bind(t.VQP_SetUsbNo, module, i++);
    bind(t.VQP_SetAutoRecoveryFlag, module, i++);
    bind(t.VQP_GetPrinterError, module, i++);
    return true;
}

void FreePressgateEntries() {
    if (g_installed) {
        g_installed = false;
        g_entries = PressgateEntries{};
        return;
    }
    if (!g_entries.module) return;
    FreeLibrary(static_cast<HMODULE>(g_entries.module));
    g_entries = PressgateEntries{};
}

void InstallPressgateEntries(const PressgateEntries& entries) {
    g_entries = entries;
    g_installed = true;
}

}  // namespace servicekit
