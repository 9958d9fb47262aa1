/*
 * Gives the print manager its Pressgate entry table, mutexes held by name, and a shared memory
 * block that publishes the printers found. LoadPressgate fills the table and must succeed before
 * entries are called through Pressgate(). The writer side keeps one mapping open between writes,
 * guarded by g_shmMutex, while the reader opens the block by name and so needs none of this state.
 * Held mutexes are remembered by thread and name, so that unlocking needs no handle from the
 * caller.
 */
#include "pressdeck/pressgate_binding.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "qel/clock/clock.h"
#include "qel/shm/shm.h"
#include "qel/sync/sync.h"

namespace pressdeck {

namespace {

// The entries the print manager looks up, in order, and whether it calls them.
constexpr pressgatebind::EntryName kEntries[] = {
    {"VQP_Init", true},
    {"VQP_Finish", true},
    {"VQP_EnumPrinter", true},
    {"VQP_OpenPrinter", true},
    {"VQP_ClosePrinter", true},
    {"VQP_GetPrinterInfo", true},
    {"VQP_InitPrintSetting", true},
    {"VQP_SendPrintSetting", true},
    {"VQP_InitPrinterMemory", false},
    {"VQP_SendImageAndPrint", true},
    {"VQP_ReceivePrintedInfo", false},
    {"VQP_ReceiveVerInfo", false},
    {"VQP_GetPrinterStatus", true},
    {"VQP_GetPaperRemain", true},
    {"VQP_GetLastError", true},
    {"VQP_CancelPrint", true},
    {"VQP_LutConversionForPrinter", true},
    {"VQP_Search1dDataFile", false},
    {"VQP_Do1dLut", false},
    {"VQP_Exec1dConversion", true},
};

std::string g_loadError;

// Shared printer table writer state.
std::mutex g_shmMutex;
// Created by the first write and held until CloseSharedMemory, because a named mapping disappears
// once its last handle and view are closed.
HANDLE g_mapping = nullptr;
std::atomic<int> g_writesInProgress{0};

// Handles of LockNamedMutex, by thread and name.
std::mutex g_namedMutex;
std::map<std::pair<std::thread::id, std::string>, HANDLE> g_named;

}  // namespace

PressgateApiTable& Pressgate() {
    return pressgatebind::Entries();
}

std::string PressgateLoadError() {
    return g_loadError;
}

int LoadPressgate(const std::string& libraryFile) {
    return pressgatebind::LoadPressgateEntries(kEntries, libraryFile, &g_loadError) ? 1 : 0;
}

void FreePressgate() {
    pressgatebind::FreePressgateEntries();
}

bool IsNamedMutexPresent(const char* name) {
    HANDLE h = CreateMutex(nullptr, TRUE, name);
    if (!h) return false;
    // Read straight after CreateMutex, before another call can change the error code. Only a newly
    // created mutex is owned by this call, so only that one is released before closing.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!existed) ReleaseMutex(h);
    CloseHandle(h);
    return existed;
}

BOOL LockNamedMutex(const char* name) {
    if (!name) return FALSE;
    // Acquired before g_namedMutex is taken, so that waiting for the named mutex cannot block
    // other threads that want to unlock.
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
        // The thread is part of the key: an unlock from a thread that did not take the mutex finds
        // nothing and does nothing.
        auto it = g_named.find(std::make_pair(std::this_thread::get_id(), std::string(name)));
        if (it == g_named.end()) return;
        h = it->second;
        g_named.erase(it);
    }
    ReleaseNamedMutex(h);
}

// Returns 1 once the bytes are copied and 0 on bad arguments, a failed mapping or a range that
// does not fit.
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
    // Added in 64 bits, as two large int values could overflow and pass the check.
    if (int64_t(offset) + int64_t(length) < kSharedTableSize) {
        std::memcpy(static_cast<char*>(view) + offset, bytes, size_t(length));
        result = 1;
    }
    UnmapViewOfFile(view);
    --g_writesInProgress;
    return result;
}

// Waits in steps of 10 ms for a write in progress before closing. A later write creates the
// mapping again.
void CloseSharedMemory() {
    while (g_writesInProgress.load() != 0) Sleep(10);
    std::lock_guard<std::mutex> guard(g_shmMutex);
    if (g_mapping) CloseHandle(g_mapping);
    g_mapping = nullptr;
}

// Returns false when the block does not exist or cannot be mapped; the list is then empty.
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
    // The count comes from shared memory, so it is limited before it sizes the list and the
    // copies. Records of 72 bytes follow the 4-byte count: record 2 starts at 4 + 144 = 148.
    if (count > kSharedTableMaxPrinters) count = kSharedTableMaxPrinters;
    printers->resize(size_t(count));
    for (int i = 0; i < count; ++i)
        std::memcpy(&(*printers)[size_t(i)], static_cast<const char*>(view) + 4 + 72 * i, 72);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return true;
}

}  // namespace pressdeck
