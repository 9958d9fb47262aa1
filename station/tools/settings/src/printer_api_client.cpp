/*
 * Finds the connected printers whose product matches a configured model. Both CollectPrinters read
 * the models, let enumerate give the count and the printer numbers, and then ask printerInfo for
 * one printer after another. These two helpers choose the source: Idstamp's entries, the shared
 * table, or Pressgate under the mutex. Paths that call the API need Initialize first and Finish
 * last, while a Ruleboard client reading the shared table needs neither. The entry table and the
 * library file name belong to the process, not to a client.
 */
#include "qelsettings/printer_api_client.h"

#include <algorithm>
#include <cstring>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/shm/shm.h"
#include "qelsettings/registry_values.h"

namespace qelsettings {

namespace {

// The entries Idstamp looks up, in order; it needs every one.
constexpr pressgatebind::EntryName kCheckedEntries[] = {
    {"VQP_Init", true},
    {"VQP_Finish", true},
    {"VQP_EnumPrinter", true},
    {"VQP_OpenPrinter", true},
    {"VQP_ClosePrinter", true},
    {"VQP_GetPrinterInfo", true},
    {"VQP_SetUsbNo", true},
    {"VQP_InitPrintSetting", true},
    {"VQP_SendPrintSetting", true},
    {"VQP_InitPrinterMemory", true},
    {"VQP_SendImageAndPrint", true},
    {"VQP_ReceivePrintedInfo", true},
    {"VQP_ReceiveVerInfo", true},
    {"VQP_GetPrinterStatus", true},
    {"VQP_GetPaperRemain", true},
    {"VQP_GetLastError", true},
    {"VQP_CancelPrint", true},
    {"VQP_LutConversionForPrinter", true},
    {"VQP_Search1dDataFile", true},
    {"VQP_Do1dLut", true},
    {"VQP_Exec1dConversion", true},
};

// Initialize passes this to the loader of either form, so it has to be set before Initialize is
// called.
std::string g_libraryFile;

// Holds "RA-ZI Printer SDK Mutex" for one call of the Ruleboard form.
class SdkLock {
  public:
    SdkLock() { pressdeck::LockNamedMutex(pressdeck::names::kPrinterSdkMutex); }
    ~SdkLock() { pressdeck::UnlockNamedMutex(pressdeck::names::kPrinterSdkMutex); }
    // A copy would release the mutex a second time when it is destroyed.
    SdkLock(const SdkLock&) = delete;
    SdkLock& operator=(const SdkLock&) = delete;
};

}  // namespace

std::vector<ConfiguredPrinter> ReadConfiguredPrinters() {
    std::vector<ConfiguredPrinter> models;
    const unsigned n = ReadRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum");
    // Names count from 1: PrinterNum 2 reads PrinterName1 and PrinterName2. The cap stops a
    // damaged PrinterNum from growing the list past 65535 entries.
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
    return pressgatebind::Entries();
}

int LoadPressgateChecked(const std::string& libraryFile) {
    return pressgatebind::LoadPressgateEntries(kCheckedEntries, libraryFile) ? 1 : 0;
}

void FreePressgateChecked() {
    pressgatebind::FreePressgateEntries();
}

void InstallPressgateChecked(const PressgateCheckedTable& table) {
    pressgatebind::InstallPressgateEntries(table);
}

bool IsSharedMemoryPresent() {
    // Presence is tested by opening the mapping and closing it again, so the answer holds only for
    // that moment. enumerate and printerInfo each ask anew.
    HANDLE mapping = OpenFileMapping(FILE_MAP_WRITE, FALSE, pressdeck::names::kSharedMemory);
    if (!mapping) return false;
    CloseHandle(mapping);
    return true;
}

bool ReadSharedMemory(void* destination, int length, int offset) {
    // A negative length would turn into a huge size_t in the memcpy, and a negative offset would
    // point before the view.
    if (!destination || length < 0 || offset < 0) return false;
    HANDLE mapping = OpenFileMapping(FILE_MAP_WRITE, FALSE, pressdeck::names::kSharedMemory);
    if (!mapping) return false;
    bool ok = false;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)) {
        // The sum is made in 64 bits because two large int values would overflow. With the limit
        // of 4095, offset 4094 and length 1 pass, while offset 4095 and length 1 are refused.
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
    // Set before VQP_Init is tried, so that Finish frees the library even when the API refuses to
    // initialise.
    m_libraryLoaded = 1;
    auto init = idstamp ? PressgateChecked().VQP_Init : pressdeck::Pressgate().VQP_Init;
    if (!init || init() != VQP_OK) return FALSE;
    m_apiInitialised = 1;
    return TRUE;
}

BOOL CPrinterApiClient::Finish() {
    if (m_libraryLoaded != 1) return TRUE;
    if (m_form == Form::Idstamp) {
        // VQP_Finish must run before the library that holds it is freed, and only if VQP_Init
        // succeeded.
        if (m_apiInitialised && PressgateChecked().VQP_Finish) PressgateChecked().VQP_Finish();
        FreePressgateChecked();
    } else {
        if (m_apiInitialised && pressdeck::Pressgate().VQP_Finish)
            pressdeck::Pressgate().VQP_Finish();
        pressdeck::FreePressgate();
    }
    // With both flags cleared a second Finish returns at once, and Initialize can start afresh.
    m_libraryLoaded = 0;
    m_apiInitialised = 0;
    return TRUE;
}

// *count goes in as the room in numbers and comes out as the number of printers. From the shared
// table numbers is left as it was, since records there are found by index.
bool CPrinterApiClient::enumerate(int* count, int* numbers) {
    *count = kPrinterIdCount;
    if (m_form == Form::Idstamp) {
        auto e = PressgateChecked().VQP_EnumPrinter;
        return e && e(count, numbers) == VQP_OK;
    }
    if (IsSharedMemoryPresent()) {
        int32_t n = 0;
        // An unreadable count becomes 0, which CollectPrinters answers with FALSE. The clamp turns
        // 99 into 6 and -3 into 0.
        if (!ReadSharedMemory(&n, 4, 0)) n = 0;
        *count = std::clamp(n, 0, pressdeck::kSharedTableMaxPrinters);
        return true;
    }
    auto e = pressdeck::Pressgate().VQP_EnumPrinter;
    if (!e) return false;
    // Taken after the null check and held for this one call, so the mutex is free again between
    // the enumeration and each information call.
    SdkLock lock;
    return e(count, numbers) == VQP_OK;
}

// The API is asked by number, the shared table by index. *skip is set only when a shared record
// cannot be read; that printer is then passed over without failing the collection.
bool CPrinterApiClient::printerInfo(int index, int number, VqpPrinterInfo* info, bool* skip) {
    *skip = false;
    if (m_form == Form::Idstamp) {
        auto g = PressgateChecked().VQP_GetPrinterInfo;
        return g && g(number, info) == VQP_OK;
    }
    // The records follow the 4-byte count: with 72-byte records, index 2 starts at 4 + 72 * 2 =
    // 148.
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

// Slots are filled as matches are found, the two counts only at the end, so a failing information
// call can leave slots set beside untouched counts. Slots are not cleared first; pass a fresh
// table.
BOOL CPrinterApiClient::CollectPrinters(int* connectedCount, PrinterSlotTable* table) {
    if (!connectedCount || !table) return FALSE;
    const std::vector<ConfiguredPrinter> models = ReadConfiguredPrinters();
    int numbers[kPrinterIdCount] = {};
    int count = 0;
    if (!enumerate(&count, numbers) || count <= 0) return FALSE;
    // numbers has eight places, so the loop must not follow a larger count.
    count = std::min(count, kPrinterIdCount);
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        VqpPrinterInfo info{};
        bool skip = false;
        if (!printerInfo(i, numbers[i], &info, &skip)) return FALSE;
        if (skip) continue;
        // A product of 0xFFFF becomes -1, and as unsigned 0xFFFFFFFF. It matches a model
        // configured as -1, but not one configured as 65535.
        const int product = int16_t(info.productId);
        const int no = info.printerId;
        for (const auto& m : models) {
            if (unsigned(product) != m.productId) continue;
            // A printer with an ID of 8 or more has no slot: it adds no match but stays in the
            // connected count.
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
        // No break after a match: two models with product 4 give two records for one printer of
        // product 4.
        for (const auto& m : models)
            if (unsigned(product) == m.productId)
                printers->push_back({numbers[i], m.name, int(m.productId), info});
    }
    *connectedCount = count;
    return TRUE;
}

// The record comes by value, so the caller's copy still shows the old ID after a success.
BOOL CPrinterApiClient::ChangePrinterId(DetectedPrinter record, int newId) {
    auto set = PressgateChecked().VQP_SetUsbNo;
    return set && set(record.printerNumber, newId) == VQP_OK;
}

}  // namespace qelsettings
