/*
 * Gives each MemManager its operation slots, all working on the caller's record and, for module
 * number 0, on one shared default. A block is laid out as MemBlock, an optional DebugRecord, a
 * pointer back to the MemBlock, and then the caller's area. Alloc builds this layout and links the
 * block in. Free finds the block through the back pointer alone, so blocks made with and without
 * debug records can share one list.
 */
#include "MemManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EngineDateTime.h"

namespace irisweep {

namespace {

struct DebugRecord {
    const DebugRecord* self;
    std::int32_t line;
    char file[256];
};

// With 8-byte pointers MemBlock takes 32 bytes, so the plain header is 32 + 8 = 40, rounded up to
// 48. The record starts at 32 and the back pointer at 40, so the two never overlap.
constexpr std::uint32_t kAreaAlign = 16;
constexpr std::uint32_t kSpareBytes = 4;

constexpr std::uint32_t AlignUp(std::uint32_t n) {
    return (n + kAreaAlign - 1) / kAreaAlign * kAreaAlign;
}

constexpr std::uint32_t kPlainHeader = AlignUp(sizeof(MemBlock) + sizeof(void*));
constexpr std::uint32_t kDebugHeader =
    AlignUp(sizeof(MemBlock) + sizeof(DebugRecord) + sizeof(void*));

MemManager* g_defaultManager = nullptr;

// The pointer sits directly in front of the area whatever the header size, so Free needs no
// knowledge of the debug setting in force when the block was made.
MemBlock*& BackReference(void* area) {
    return *reinterpret_cast<MemBlock**>(static_cast<char*>(area) - sizeof(void*));
}

// A plain block has zeroed padding where a record's self pointer would be, so the comparison fails
// and the answer is null.
const DebugRecord* DebugOf(const MemBlock* block) {
    const auto* record = reinterpret_cast<const DebugRecord*>(reinterpret_cast<const char*>(block) +
                                                              sizeof(MemBlock));
    return record->self == record ? record : nullptr;
}

void* Alloc(MemManager* mm, std::uint32_t size, std::int32_t kind, const char* file,
            std::int32_t line) {
    if (size == 0) return nullptr;
    // The serial number advances only on success, so once this matches, each later request fails
    // too until SetFailSerial changes the number.
    if (mm->nextSerial == mm->failSerial) return nullptr;
    // Summed wide: a count near the top must not wrap past the limit.
    if (mm->limit != 0 && std::uint64_t{mm->usedBytes} + size > mm->limit) return nullptr;
    const std::uint32_t header = mm->headerSize;
    auto* block = static_cast<char*>(std::malloc(std::size_t{header} + size + kSpareBytes));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, header);
    auto* b = reinterpret_cast<MemBlock*>(block);
    b->next = mm->blocks;
    if (mm->blocks != nullptr) mm->blocks->prev = b;
    mm->blocks = b;
    b->kind = kind;
    b->size = size;
    b->serial = mm->nextSerial++;
    // Only caller bytes count, not header or spare bytes: with a limit of 100 and 60 in use, a
    // request for 40 passes and one for 41 is refused.
    if (mm->accounting != 0) {
        mm->usedBytes += size;
        b->counted = 1;
    }
    if (mm->debugRecordPos != 0) {
        auto* record = reinterpret_cast<DebugRecord*>(block + mm->debugRecordPos);
        record->self = record;
        record->line = line;
        // A path longer than 255 characters is cut and still terminated.
        if (file != nullptr) std::snprintf(record->file, sizeof record->file, "%s", file);
    }
    void* area = block + header;
    BackReference(area) = b;
    return area;
}

void* Calloc(MemManager* mm, std::uint32_t count, std::uint32_t elementSize, std::int32_t kind,
             const char* file, std::int32_t line) {
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits, but here it
    // exceeds UINT32_MAX and is refused.
    const std::uint64_t bytes = std::uint64_t{count} * elementSize;
    if (bytes > UINT32_MAX) return nullptr;
    void* area = Alloc(mm, static_cast<std::uint32_t>(bytes), kind, file, line);
    if (area != nullptr) std::memset(area, 0, static_cast<std::size_t>(bytes));
    return area;
}

void Unlink(MemManager* mm, MemBlock* b) {
    // A block without a newer neighbour is the head, so the list itself must move on to the next
    // older one.
    if (b->prev != nullptr)
        b->prev->next = b->next;
    else
        mm->blocks = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
}

void Free(MemManager* mm, void* address) {
    if (address == nullptr) return;
    MemBlock* b = BackReference(address);
    Unlink(mm, b);
    if (mm->accounting != 0 && b->counted != 0) mm->usedBytes -= b->size;
    std::free(b);
}

void FreeAll(MemManager* mm) {
    for (MemBlock* b = mm->blocks; b != nullptr;) {
        // The link is read before the block that holds it is freed.
        MemBlock* next = b->next;
        std::free(b);
        b = next;
    }
    mm->blocks = nullptr;
    if (mm->accounting != 0) mm->usedBytes = 0;
}

void ReportLeaks(MemManager* mm, const char* path) {
    if (path == nullptr || mm->blocks == nullptr) return;
    // Mode "w" replaces an earlier report, but with nothing listed the function has already
    // returned and an old report stays.
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    char date[kEngineDateTimeSize];
    FormatEngineDateTime(date);
    std::fprintf(f, "DateTime:%s\n", date);
    std::fprintf(f, "MemoryLeak!\n");
    std::fprintf(f, "ManagerID:%lu\n", static_cast<unsigned long>(mm->moduleNumber));
    for (const MemBlock* b = mm->blocks; b != nullptr; b = b->next) {
        if (const DebugRecord* d = DebugOf(b))
            std::fprintf(f, "%s(%ld):{%ld} %ld byte\n", d->file, static_cast<long>(d->line),
                         static_cast<long>(b->serial), static_cast<long>(b->size));
        else
            std::fprintf(f, "{%ld} %ld byte\n", static_cast<long>(b->serial),
                         static_cast<long>(b->size));
    }
    std::fclose(f);
}

// Only later blocks are affected; listed ones keep the layout they were made with.
void DebugInfoOn(MemManager* mm) {
    mm->debugRecordPos = sizeof(MemBlock);
    mm->headerSize = kDebugHeader;
}

void DebugInfoOff(MemManager* mm) {
    mm->debugRecordPos = 0;
    mm->headerSize = kPlainHeader;
}

void SetLimit(MemManager* mm, std::uint32_t bytes) {
    mm->limit = bytes;
    mm->usedBytes = 0;
    mm->accounting = 1;
    for (MemBlock* b = mm->blocks; b != nullptr; b = b->next) b->counted = 0;
}

std::uint32_t GetUsedSize(MemManager* mm) {
    return mm->usedBytes;
}

// The last used count is kept, so GetUsedSize still answers it until the next SetLimit zeroes it.
std::int32_t ClearLimit(MemManager* mm) {
    mm->limit = 0;
    mm->accounting = 0;
    return 0;
}

void SetFailSerial(MemManager* mm, std::uint32_t serial) {
    mm->failSerial = serial;
}

}  // namespace

MemManager* CreateMemManager(std::uint32_t moduleNumber) {
    if (moduleNumber == 0 && g_defaultManager != nullptr) return g_defaultManager;
    // Zeroed memory already means no blocks, no limit, accounting off and debug records off.
    // Serial numbers start at 1, so the zero fail serial does not match the first request.
    auto* mm = static_cast<MemManager*>(std::calloc(1, sizeof(MemManager)));
    if (mm == nullptr) return nullptr;
    mm->Alloc = Alloc;
    mm->Calloc = Calloc;
    mm->Free = Free;
    mm->ReportLeaks = ReportLeaks;
    mm->DebugInfoOn = DebugInfoOn;
    mm->DebugInfoOff = DebugInfoOff;
    mm->SetLimit = SetLimit;
    mm->GetUsedSize = GetUsedSize;
    mm->ClearLimit = ClearLimit;
    mm->FreeAll = FreeAll;
    mm->SetFailSerial = SetFailSerial;
    mm->moduleNumber = moduleNumber;
    mm->nextSerial = 1;
    mm->headerSize = kPlainHeader;
    if (moduleNumber == 0) g_defaultManager = mm;
    return mm;
}

void DeleteMemManager(MemManager* mm) {
    if (mm == nullptr) return;
    if (mm->moduleNumber == 0) g_defaultManager = nullptr;
    FreeAll(mm);
    std::free(mm);
}

}  // namespace irisweep
