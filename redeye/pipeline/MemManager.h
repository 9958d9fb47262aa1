// The pipeline engine's memory manager: every block the engine uses comes from it and goes back
// to it. Blocks stay on a list (newest first), so that the manager can count the bytes in use
// against a limit, make every allocation fail from a chosen serial number on (tests of the
// failure paths), tag blocks with the requesting source file and line, free whatever is still
// listed when it is deleted, and write a leak report.
//
// A manager is a plain record of operation slots followed by its state; callers always call
// through the slots with the manager first. It reports no errors itself: every refusal is a null
// address, and the caller reports "memory allocation failure" to its error manager. One thread
// uses a manager at a time.
#pragma once

#include <cstdint>

namespace irisweep {

// The header in front of every caller area. The header is zeroed at allocation, so the word
// after it is a self reference only where a debug record was written.
struct MemBlock {
    MemBlock* next;  // next older
    MemBlock* prev;  // next newer
    std::int32_t kind;
    std::uint32_t serial;
    std::uint32_t size;
    // Whether used bytes include this block: a block listed before SetLimit was never added, so
    // freeing it must not take the count below what was counted.
    std::uint32_t counted;
};

struct MemManager {
    // size 0, the fail serial reached, the limit exceeded or the heap exhausted: null.
    void* (*Alloc)(MemManager* mm, std::uint32_t size, std::int32_t kind, const char* file,
                   std::int32_t line);
    // count x elementSize bytes, zero-filled, through the same steps as Alloc.
    void* (*Calloc)(MemManager* mm, std::uint32_t count, std::uint32_t elementSize,
                    std::int32_t kind, const char* file, std::int32_t line);
    // Ignores null; any kind is freed alike.
    void (*Free)(MemManager* mm, void* address);
    // Writes the leak report to path when a path is given and blocks are listed.
    void (*ReportLeaks)(MemManager* mm, const char* path);
    // Later blocks carry (or no longer carry) the requesting file and line.
    void (*DebugInfoOn)(MemManager* mm);
    void (*DebugInfoOff)(MemManager* mm);
    // limit := bytes, used bytes := 0, accounting on; blocks listed now are no longer counted.
    void (*SetLimit)(MemManager* mm, std::uint32_t bytes);
    std::uint32_t (*GetUsedSize)(MemManager* mm);
    // No limit, accounting off; answers 0.
    std::int32_t (*ClearLimit)(MemManager* mm);
    // Frees every listed block; the manager stays usable.
    void (*FreeAll)(MemManager* mm);
    // An allocation fails while the next serial number equals serial (0: never).
    void (*SetFailSerial)(MemManager* mm, std::uint32_t serial);

    std::uint32_t moduleNumber;  // printed as the leak report's ManagerID; 0: the shared default
    MemBlock* blocks;            // newest first; null when empty
    std::uint32_t failSerial;
    std::uint32_t usedBytes;  // caller sizes of the counted blocks
    std::uint32_t limit;      // 0: none
    std::uint32_t nextSerial;
    std::uint32_t debugRecordPos;  // where a new block's debug record starts; 0 while off
    std::uint32_t headerSize;      // bytes in front of the caller's area of a new block
    std::int32_t accounting;       // 1 while a limit set with SetLimit is in force
};

// With module number 0 the shared default manager (made on first use); otherwise a new manager.
// Null when the heap is exhausted.
MemManager* CreateMemManager(std::uint32_t moduleNumber);
// Ignores null. Frees every listed block and the manager; deleting the shared default empties
// the shared reference, so a program that shares it deletes it once, after its last use.
void DeleteMemManager(MemManager* mm);

}  // namespace irisweep
