// The pipeline engine's error manager. Every engine operation announces itself (Enter), records a
// failure with an error id and its source location (SetError) and reports when it ends (Leave).
// The manager holds at most one current error, so a failure travels from the operation that found
// it up through every caller, each of which cleans up and leaves in turn:
//   1. Enter with the operation's own name;
//   2. on a failure of its own: SetError with the id, the tables, its name, file and line;
//   3. after a call of another operation: a current error ends the work;
//   4. at the exit: BeginErrorProcessing when an error is current, release what the operation
//      made (calls made now keep the error), then Leave; the Leave result (null: success) is the
//      operation's result.
// Optionally it writes an XML call log of one run and an error file with one block per failure;
// neither is written unless switched on. Names, paths and messages go into both as they are,
// without XML escaping (they are diagnostic files, off in the library). One thread uses a manager
// at a time.
#pragma once

#include <cstdint>
#include <cstdio>

namespace irisweep {

struct ErrManager;

struct ErrInfo {
    std::int32_t line;
    std::uint32_t id;
    char file[256];     // at most 255 characters
    char message[128];  // the id's text, at most 127 characters; empty when the id has none
    char function[64];  // the operation that set the error, at most 63 characters
    ErrManager* manager;
};

struct ErrManager {
    // Answers 1 when the error file is on. With a path, creates the file with its date line.
    std::int32_t (*SetErrorFile)(ErrManager* em, const char* path);
    // Answers 1 when the call log is on. The file is made by the next Enter at depth 1.
    std::int32_t (*SetCallLog)(ErrManager* em, const char* path);
    void (*Enter)(ErrManager* em, const char* name);
    // Null for id 0 (the current error is dropped), else the error record, now current.
    ErrInfo* (*SetError)(ErrManager* em, std::uint32_t id, const std::uint32_t* ids,
                         const char* const* messages, const char* name, const char* file,
                         std::int32_t line);
    // The current error record, or null.
    ErrInfo* (*Leave)(ErrManager* em, const char* name, const char* file, std::int32_t line);
    void (*BeginErrorProcessing)(ErrManager* em);

    std::uint32_t moduleNumber;  // 0: the shared default
    ErrInfo* current;
    ErrInfo* record;
    std::FILE* callLog;
    const char* startModule;
    std::int32_t errorLevel;  // above 0 while callers clean up after a failure
    std::int32_t callDepth;   // kept while the call log is on
    std::int32_t callLogOn;
    std::int32_t errorFileOn;
    std::int32_t locationRecorded;
    char callLogPath[256];
    char errorFilePath[256];
};

// With module number 0 the shared default manager (made on first use); otherwise a new manager.
// Null when the heap is exhausted.
ErrManager* CreateErrManager(std::uint32_t moduleNumber);
// Ignores null; closes the call log with its closing elements.
void DeleteErrManager(ErrManager* em);

}  // namespace irisweep
