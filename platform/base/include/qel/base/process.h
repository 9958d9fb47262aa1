// Child processes and the identities of the running process and thread.
//
// qel::spawnProcess starts a program from an argument vector (no shell ever interprets it:
// argv[0] is the program, a path, or a name looked up in PATH when it has no '/'), optionally in
// another working folder and with extra environment entries. The child inherits the rest of the
// environment (QEL_STATION_ROOT and QEL_CLOCK_SPEED with it, so that it shares the station root
// and the clock speed of its parent) and no file descriptors of the station beyond 0, 1 and 2
// (they are all opened close-on-exec).
//
// The returned HANDLE names a process object: it is waitable, signalled once the child has ended
// (WaitForSingleObject from qel/sync works on it); its state changes outside this process, so
// waits poll it (needsPolling). Polling reaps the child (waitpid without blocking), so a
// finished child does not stay a zombie once anyone looked at it. Closing the last handle neither
// ends nor waits for the child; a child still running then is reaped in the background when it
// ends.
//
// Exit codes: the child's exit status; a child ended by TerminateProcess reports the code given
// there; a child ended by any other signal reports 128 + the signal number; STILL_ACTIVE (259)
// while it runs.
#pragma once

#include <string>
#include <vector>

#include "qel/base/types.h"

constexpr DWORD STILL_ACTIVE = 259;

namespace qel {

struct SpawnOptions {
    std::string workingDirectory;          // empty: the parent's
    std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing in) the
                                           // inherited environment
};

// The process handle, or NULL with GetLastError set: ERROR_FILE_NOT_FOUND (no such program),
// ERROR_ACCESS_DENIED (not executable), ERROR_DIRECTORY (bad working folder),
// ERROR_INVALID_PARAMETER (empty argv).
HANDLE spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The Linux process id behind a process handle, or 0.
int processIdOf(HANDLE process);

}  // namespace qel

// The exit code (or STILL_ACTIVE) of a process handle. FALSE with ERROR_INVALID_HANDLE for a
// handle that names no process, ERROR_INVALID_PARAMETER for a NULL out pointer.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Ends the process at once (SIGKILL); its exit code becomes exitCode. A process that has already
// ended keeps its code and the call fails with ERROR_ACCESS_DENIED, as on Windows.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
