#include "qelsettings/printer_api_client.h"

#include <algorithm>
#include <cstring>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/module.h"
#include "qel/shm/shm.h"
#include "qelsettings/registry_values.h"

namespace qelsettings {

namespace {

PressgateCheckedTable g_checked;
bool g_installed = false;
std::string g_libraryFile;

template <class F>
bool bindChecked(F& slot, const char* name) {
    slot = qel::getProc<F>(static_cast<HMODULE>(g_checked.module), name);
    return slot != nullptr;
}

// Holds "RA-ZI Printer SDK Mutex" for one call of the Ruleboard form.
class SdkLock {
  public:
    SdkLock() { pressdeck::LockNamedMutex(pressdeck::names::kPrinterSdkMutex); }
    ~SdkLock() { pressdeck::UnlockNamedMutex(pressdeck::names::kPrinterSdkMutex); }
    SdkLock(const SdkLock&) = delete;
    SdkLock& operator=(const SdkLock&) = delete;
};

}  // namespace

std::vector<ConfiguredPrinter> ReadConfiguredPrinters() {
    std::vector<ConfiguredPrinter> models;
    const unsigned n = ReadRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum");
    for (unsigned i = 1; i <= n && i <= 0xFFFF; ++i)
        models.push_back(
            {ReadRegistryText(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterName" + std::to_string(i)),
             0});
    for (auto& m : models)
        m.productId = ReadRegistryNumber(HKEY_LOCAL_MACHINE,
                                         std::string(kPrinterKey) + "\\" + m.name, "ProductID");
    return models;
}

PressgateCheckedTable& PressgateChecked() {
    return g_checked;
}

int LoadPressgateChecked(const std::string& libraryFile) {
    if (g_installed || g_checked.module) return 1;
    const std::string file =
        libraryFile.empty() ? qel::libraryFileFor("Pressgate").string() : libraryFile;
    g_checked.module = LoadLibraryA(file.c_str());
    if (!g_checked.module) return 0;
    auto& t = g_checked;
    const bool ok = bindChecked(t.VQP_Init, "VQP_Init") &&
                    bindChecked(t.VQP_Finish, "VQP_Finish") &&
                    bindChecked(t.VQP_EnumPrinter, "VQP_EnumPrinter") &&
                    bindChecked(t.VQP_OpenPrinter, "VQP_OpenPrinter") &&
                    bindChecked(t.VQP_ClosePrinter, "VQP_ClosePrinter") &&
                    bindChecked(t.VQP_GetPrinterInfo, "VQP_GetPrinterInfo") &&
                    bindChecked(t.VQP_SetUsbNo, "VQP_SetUsbNo") &&
                    bindChecked(t.VQP_InitPrintSetting, "VQP_InitPrintSetting") &&
                    bindChecked(t.VQP_SendPrintSetting, "VQP_SendPrintSetting") &&
                    bindChecked(t.VQP_InitPrinterMemory, "VQP_InitPrinterMemory") &&
                    bindChecked(t.VQP_SendImageAndPrint, "VQP_SendImageAndPrint") &&
                    bindChecked(t.VQP_ReceivePrintedInfo, "VQP_ReceivePrintedInfo") &&
                    bindChecked(t.VQP_ReceiveVerInfo, "VQP_ReceiveVerInfo") &&
                    bindChecked(t.VQP_GetPrinterStatus, "VQP_GetPrinterStatus") &&
                    bindChecked(t.VQP_GetPaperRemain, "VQP_GetPaperRemain") &&
                    bindChecked(t.VQP_GetLastError, "VQP_GetLastError") &&
                    bindChecked(t.VQP_CancelPrint, "VQP_CancelPrint") &&
                    bindChecked(t.VQP_LutConversionForPrinter, "VQP_LutConversionForPrinter") &&
                    bindChecked(t.VQP_Search1dDataFile, "VQP_Search1dDataFile") &&
                    bindChecked(t.VQP_Do1dLut, "VQP_Do1dLut") &&
                    bindChecked(t.VQP_Exec1dConversion, "VQP_Exec1dConversion");
    if (!ok) {
        FreePressgateChecked();
        return 0;
    }
    return 1;
}

void FreePressgateChecked() {
    if (g_installed) {
        g_installed = false;
        g_checked = PressgateCheckedTable{};
        return;
    }
    if (!g_checked.module) return;
    FreeLibrary(static_cast<HMODULE>(g_checked.module));
    g_checked = PressgateCheckedTable{};
}

void InstallPressgateChecked(const PressgateCheckedTable& table) {
    g_checked = table;
    g_installed = true;
}

bool IsSharedMemoryPresent() {
    HANDLE mapping = OpenFileMapping(FILE_MAP_WRITE, FALSE, pressdeck::names::kSharedMemory);
    if (!mapping) return false;
    CloseHandle(mapping);
    return true;
}

bool ReadSharedMemory(void* destination, int length, int offset) {
    if (!destination || length < 0 || offset < 0) return false;
    HANDLE mapping = OpenFileMapping(FILE_MAP_WRITE, FALSE, pressdeck::names::kSharedMemory);
    if (!mapping) return false;
    bool ok = false;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)) {
        if (int64_t(offset) + int64_t(length) <= pressdeck::kSharedTableSize - 1) {
            std::memcpy(destination, static_cast<const char*>(view) + offset, size_t(length));
            ok = true;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return ok;
}

void CPrinterApiClient::SetLibraryFile(const std::string& file) {
    g_libraryFile = file;
}

BOOL CPrinterApiClient::Initialize() {
    const bool idstamp = m_form == Form::Idstamp;
    if (!(idstamp ? LoadPressgateChecked(g_libraryFile) : pressdeck::LoadPressgate(g_libraryFile)))
        return FALSE;
    m_libraryLoaded = 1;
    auto init = idstamp ? PressgateChecked().VQP_Init : pressdeck::Pressgate().VQP_Init;
    if (!init || init() != VQP_OK) return FALSE;
    m_apiInitialised = 1;
    return TRUE;
}

BOOL CPrinterApiClient::Finish() {
    if (m_libraryLoaded != 1) return TRUE;
    if (m_form == Form::Idstamp) {
        if (m_apiInitialised && PressgateChecked().VQP_Finish) PressgateChecked().VQP_Finish();
        FreePressgateChecked();
    } else {
        if (m_apiInitialised && pressdeck::Pressgate().VQP_Finish)
            pressdeck::Pressgate().VQP_Finish();
        pressdeck::FreePressgate();
    }
    m_libraryLoaded = 0;
    m_apiInitialised = 0;
    return TRUE;
}

bool CPrinterApiClient::enumerate(int* count, int* numbers) {
    *count = kPrinterIdCount;
    if (m_form == Form::Idstamp) {
        auto e = PressgateChecked().VQP_EnumPrinter;
        return e && e(count, numbers) == VQP_OK;
    }
    if (IsSharedMemoryPresent()) {
        int32_t n = 0;
        if (!ReadSharedMemory(&n, 4, 0)) n = 0;
        *count = std::clamp(n, 0, pressdeck::kSharedTableMaxPrinters);
        return true;
    }
    auto e = pressdeck::Pressgate().VQP_EnumPrinter;
    if (!e) return false;
    SdkLock lock;
    return e(count, numbers) == VQP_OK;
}

bool CPrinterApiClient::printerInfo(int index, int number, VqpPrinterInfo* info, bool* skip) {
    *skip = false;
    if (m_form == Form::Idstamp) {
        auto g = PressgateChecked().VQP_GetPrinterInfo;
        return g && g(number, info) == VQP_OK;
    }
    if (IsSharedMemoryPresent()) {
        *skip = !ReadSharedMemory(info, int(sizeof(VqpPrinterInfo)),
                                  4 + int(sizeof(VqpPrinterInfo)) * index);
        return true;
    }
    auto g = pressdeck::Pressgate().VQP_GetPrinterInfo;
    if (!g) return false;
    SdkLock lock;
    return g(number, info) == VQP_OK;
}

BOOL CPrinterApiClient::CollectPrinters(int* connectedCount, PrinterSlotTable* table) {
    if (!connectedCount || !table) return FALSE;
    const std::vector<ConfiguredPrinter> models = ReadConfiguredPrinters();
    int numbers[kPrinterIdCount] = {};
    int count = 0;
    if (!enumerate(&count, numbers) || count <= 0) return FALSE;
    count = std::min(count, kPrinterIdCount);
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        VqpPrinterInfo info{};
        bool skip = false;
        if (!printerInfo(i, numbers[i], &info, &skip)) return FALSE;
        if (skip) continue;
        const int product = int16_t(info.productId);
        const int no = info.printerId;
        for (const auto& m : models) {
            if (unsigned(product) != m.productId) continue;
            if (no < 0 || no >= kPrinterIdCount) continue;
            table->present[size_t(no)] = 1;
            table->productId[size_t(no)] = product;
            table->mediaType[size_t(no)] = int16_t(info.mediaType);
            ++matches;
        }
    }
    table->count = matches;
    *connectedCount = count;
    return TRUE;
}

BOOL CPrinterApiClient::CollectPrinters(int* connectedCount,
                                        std::vector<DetectedPrinter>* printers) {
    if (!connectedCount || !printers) return FALSE;
    const std::vector<ConfiguredPrinter> models = ReadConfiguredPrinters();
    int numbers[kPrinterIdCount] = {};
    int count = 0;
    if (!enumerate(&count, numbers) || count <= 0) return FALSE;
    count = std::min(count, kPrinterIdCount);
    for (int i = 0; i < count; ++i) {
        VqpPrinterInfo info{};
        bool skip = false;
        if (!printerInfo(i, numbers[i], &info, &skip)) return FALSE;
        const int product = int16_t(info.productId);
        for (const auto& m : models)
            if (unsigned(product) == m.productId)
                printers->push_back({numbers[i], m.name, int(m.productId), info});
    }
    *connectedCount = count;
    return TRUE;
}

BOOL CPrinterApiClient::ChangePrinterId(DetectedPrinter record, int newId) {
    auto set = PressgateChecked().VQP_SetUsbNo;
    return set && set(record.printerNumber, newId) == VQP_OK;
}

}  // namespace qelsettings
