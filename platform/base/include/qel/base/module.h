// Modules: the running program, the shared libraries of the station, and loading a library by
// name.
//
// An HMODULE is what LoadLibrary returned (the dlopen handle); NULL names the running program.
// Paths are native and absolute.
//
// Loading by name: a plain name ("Linkwarden", "Linkwarden.dll", "libLinkwarden.so") names the
// library file libLinkwarden.so in the station's library folder, the folder where the build (and
// the installation) puts every library: the folder of libqel_base.so itself. The library search
// path (LD_LIBRARY_PATH, the system folders) is never consulted for such names, so a name always
// means the station's own library. A name with a folder part ("/opt/x/libY.so", "./libY.so") is
// used as given. A ".dll" ending of any case is dropped and "lib" / ".so" are added where missing.
// Libraries are bound at once and keep their symbols to themselves (RTLD_NOW | RTLD_LOCAL);
// loading one library twice gives the same module, counted, and each FreeLibrary drops one count.
//
// Failures set GetLastError (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_HANDLE) and keep the loader's own explanation (naming the file or symbol) for
// qel::lastLoadError() of the failing thread.
#pragma once

#include <filesystem>
#include <string>

#include "qel/base/types.h"

namespace qel {

// The running program's file (from /proc/self/exe). A program whose file was replaced while it
// runs (an update of the station) still names the path it was started from.
std::filesystem::path programFile();
// The program path that the /proc/self/exe link text names: the kernel marks a file that was
// replaced or removed with " (deleted)".
std::filesystem::path programPathFromLink(const std::string& link);
// Its folder.
std::filesystem::path programFolder();

// The file of the module (program or shared library) that contains the given code or data
// address; empty when the address lies in no module.
std::filesystem::path moduleFileOf(const void* address);

// The station's library folder (the folder of libqel_base.so).
std::filesystem::path libraryFolder();

// The folder of the station's programs beside the library folder (<library folder>/../bin): in
// the installation the prefix's bin/, in the build the build's bin/.
std::filesystem::path installedProgramFolder();

// Code that the registry names (component libraries, server programs) is used only from the
// installation: the registry is writable by the station's group, the installation is not. True
// when file, with every link resolved (realpath), lies inside folder (resolved too); *resolved
// gets the resolved path. False for a file that does not exist or lies elsewhere, with *why
// saying which.
bool isInstalledFile(const std::filesystem::path& file, const std::filesystem::path& folder,
                     std::filesystem::path* resolved, std::string* why);

// The file that LoadLibrary would open for a name (see above).
std::filesystem::path libraryFileFor(const std::string& name);

// The loader's explanation of the calling thread's last failed LoadLibrary / GetProcAddress /
// FreeLibrary ("" after a success).
std::string lastLoadError();

}  // namespace qel

// The full path of a module's file (NULL: the program), copied with the Windows rules: the
// return value is the number of characters copied without the NUL; when the path does not fit,
// the copy is cut to size - 1 characters plus NUL, size is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. An unknown module returns 0 with ERROR_MOD_NOT_FOUND; a NULL buffer
// or size 0 returns 0 with ERROR_INVALID_PARAMETER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// The handle of the program (NULL name) or of an already loaded library (by name as for
// LoadLibraryA) without loading it; NULL with ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandleA(LPCSTR name);

HMODULE LoadLibraryA(LPCSTR name);
using FARPROC = void (*)();
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

namespace qel {
// GetProcAddress typed: getProc<int (*)(int)>(module, "name").
template <class F>
F getProc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}
}  // namespace qel
