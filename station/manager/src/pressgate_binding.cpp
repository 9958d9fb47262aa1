#include "pressdeck/pressgate_binding.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "qel/base/module.h"
#include "qel/clock/clock.h"
#include "qel/shm/shm.h"
#include "qel/sync/sync.h"

namespace pressdeck {

namespace {

PressgateApiTable g_table;
std::string g_loadError;

template <class F>
bool bind(F& slot, const char* name, bool required) {
    slot = qel::getProc<F>(static_cast<HMODULE>(g_table.module), name);
    if (!slot && required && g_loadError.empty())
        g_loadError = std::string("missing entry ") + name;
    return slot || !required;
}

// Shared printer table writer state.
std::mutex g_shmMutex;
HANDLE g_mapping = nullptr;
std::atomic<int> g_writesInProgress{0};

// Handles of LockNamedMutex, by thread and name.
std::mutex g_namedMutex;
std::map<std::pair<std::thread::id, std::string>, HANDLE> g_named;

}  // namespace

PressgateApiTable& Pressgate() {
    return g_table;
}

std::string PressgateLoadError() {
    return g_loadError;
}

int LoadPressgate(const std::string& libraryFile) {
    if (g_table.module) return 1;
    g_loadError.clear();
    const std::string file =
        libraryFile.empty() ? qel::libraryFileFor("Pressgate").string() : libraryFile;
    g_table.module = LoadLibraryA(file.c_str());
    if (!g_table.module) {
        g_loadError = qel::lastLoadError();
        return 0;
    }
    bool ok = true;
    ok &= bind(g_table.VQP_Init, "VQP_Init", true);
    ok &= bind(g_table.VQP_Finish, "VQP_Finish", true);
    ok &= bind(g_table.VQP_EnumPrinter, "VQP_EnumPrinter", true);
    ok &= bind(g_table.VQP_OpenPrinter, "VQP_OpenPrinter", true);
    ok &= bind(g_table.VQP_ClosePrinter, "VQP_ClosePrinter", true);
    ok &= bind(g_table.VQP_GetPrinterInfo, "VQP_GetPrinterInfo", true);
    ok &= bind(g_table.VQP_InitPrintSetting, "VQP_InitPrintSetting", true);
    ok &= bind(g_table.VQP_SendPrintSetting, "VQP_SendPrintSetting", true);
    ok &= bind(g_table.VQP_InitPrinterMemory, "VQP_InitPrinterMemory", false);
    ok &= bind(g_table.VQP_SendImageAndPrint, "VQP_SendImageAndPrint", true);
    ok &= bind(g_table.VQP_ReceivePrintedInfo, "VQP_ReceivePrintedInfo", false);
    ok &= bind(g_table.VQP_ReceiveVerInfo, "VQP_ReceiveVerInfo", false);
    ok &= bind(g_table.VQP_GetPrinterStatus, "VQP_GetPrinterStatus", true);
    ok &= bind(g_table.VQP_GetPaperRemain, "VQP_GetPaperRemain", true);
    ok &= bind(g_table.VQP_GetLastError, "VQP_GetLastError", true);
    ok &= bind(g_table.VQP_CancelPrint, "VQP_CancelPrint", true);
    ok &= bind(g_table.VQP_LutConversionForPrinter, "VQP_LutConversionForPrinter", true);
    ok &= bind(g_table.VQP_Search1dDataFile, "VQP_Search1dDataFile", false);
    ok &= bind(g_table.VQP_Do1dLut, "VQP_Do1dLut", false);
    ok &= bind(g_table.VQP_Exec1dConversion, "VQP_Exec1dConversion", true);
    if (!ok) {
        FreePressgate();
        return 0;
    }
    return 1;
}

void FreePressgate() {
    if (!g_table.module) return;
    FreeLibrary(static_cast<HMODULE>(g_table.module));
    g_table = PressgateApiTable{};
}

bool IsNamedMutexPresent(const char* name) {
    HANDLE h = CreateMutex(nullptr, TRUE, name);
    if (!h) return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!existed) ReleaseMutex(h);
    CloseHandle(h);
    return existed;
}

BOOL LockNamedMutex(const char* name) {
    if (!name) return FALSE;
    HANDLE h = AcquireNamedMutex(name);
    if (!h) return FALSE;
    std::lock_guard<std::mutex> guard(g_namedMutex);
    auto key = std::make_pair(std::this_thread::get_id(), std::string(name));
    auto it = g_named.find(key);
    if (it != g_named.end()) {
        // Taken again by the same thread: the mutex is recursive, keep one handle per count.
        ReleaseNamedMutex(h);
        return TRUE;
    }
    g_named.emplace(std::move(key), h);
    return TRUE;
}

void UnlockNamedMutex(const char* name) {
    if (!name) return;
    HANDLE h = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_namedMutex);
        auto it = g_named.find(std::make_pair(std::this_thread::get_id(), std::string(name)));
        if (it == g_named.end()) return;
        h = it->second;
        g_named.erase(it);
    }
    ReleaseNamedMutex(h);
}

int WriteSharedMemory(const void* bytes, int length, int offset) {
    if (!bytes || length < 0 || offset < 0) return 0;
    std::lock_guard<std::mutex> guard(g_shmMutex);
    if (!g_mapping) {
        g_mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kSharedTableSize, names::kSharedMemory);
        if (!g_mapping) return 0;
    }
    void* view = MapViewOfFile(g_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) return 0;
    ++g_writesInProgress;
    int result = 0;
    if (int64_t(offset) + int64_t(length) < kSharedTableSize) {
        std::memcpy(static_cast<char*>(view) + offset, bytes, size_t(length));
        result = 1;
    }
    UnmapViewOfFile(view);
    --g_writesInProgress;
    return result;
}

void CloseSharedMemory() {
    while (g_writesInProgress.load() != 0) Sleep(10);
    std::lock_guard<std::mutex> guard(g_shmMutex);
    if (g_mapping) CloseHandle(g_mapping);
    g_mapping = nullptr;
}

bool ReadSharedPrinterTable(std::vector<VqpPrinterInfo>* printers) {
    if (!printers) return false;
    printers->clear();
    HANDLE mapping = OpenFileMapping(FILE_MAP_READ, FALSE, names::kSharedMemory);
    if (!mapping) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    int32_t count = 0;
    std::memcpy(&count, view, 4);
    if (count < 0) count = 0;
    if (count > kSharedTableMaxPrinters) count = kSharedTableMaxPrinters;
    printers->resize(size_t(count));
    for (int i = 0; i < count; ++i)
        std::memcpy(&(*printers)[size_t(i)], static_cast<const char*>(view) + 4 + 72 * i, 72);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return true;
}

}  // namespace pressdeck
