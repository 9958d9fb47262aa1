/*
 * Offers the Windows module calls on top of dlopen, dlsym and dlclose, and works out where the
 * program and its libraries lie on disk. Library names first go through libraryFileFor, which
 * turns a Windows-style name into a file beside this library. Handles given out are recorded in
 * one table under a mutex, and later calls check a handle there before handing it to the loader.
 * The loading, symbol and freeing calls leave an error code through SetLastError and a text per
 * thread that lastLoadError returns.
 */
#include "qel/base/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "qel/base/handle.h"
#include "qel/base/strings.h"

namespace fs = std::filesystem;

namespace qel {
namespace {

// One text per thread, so a failed load on one thread does not replace the message another thread
// is about to read.
thread_local std::string t_loadError;

// The dlopen handles that LoadLibraryA / GetModuleHandleA gave out, with the number of loads
// still to be freed. Only these are passed to dlsym / dlclose: a wrong handle fails cleanly.
struct Modules {
    std::mutex mutex;
    // A count of 0 marks a module that GetModuleHandleA found but LoadLibraryA has not loaded: its
    // handle is accepted for lookups, but FreeLibrary leaves it loaded.
    std::map<void*, int> loads;
};
Modules& modules() {
    static Modules* m = new Modules;  // used until the very end of the process
    return *m;
}

// The lock is released on return, so callers that hold the mutex must not call this: std::mutex
// cannot be locked twice by one thread.
bool knownModule(void* handle) {
    auto& m = modules();
    std::lock_guard lock(m.mutex);
    return m.loads.count(handle) != 0;
}

void fail(DWORD code, std::string text) {
    t_loadError = std::move(text);
    SetLastError(code);
}

// dlerror clears the message as it returns it, so call this once per failure and keep the result.
std::string dlText() {
    const char* e = dlerror();
    return e ? e : "unknown loader error";
}

fs::path fileOfHandle(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    // The loader gives the main program an empty name in its link map, so its path has to come
    // from programFile instead.
    if (!map->l_name || !*map->l_name) return programFile();
    std::error_code ec;
    fs::path p = fs::weakly_canonical(map->l_name, ec);
    return ec ? fs::path(map->l_name) : p;
}

}  // namespace

// Linux appends " (deleted)" to the /proc/self/exe link once the running file has been unlinked,
// for example when it was replaced on disk. "/opt/x/app (deleted)" becomes "/opt/x/app". The size
// must be greater than the suffix, so the result is never empty because of the cut.
fs::path programPathFromLink(const std::string& link) {
    static const std::string kDeleted = " (deleted)";
    if (link.size() > kDeleted.size() &&
        link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return link.substr(0, link.size() - kDeleted.size());
    return link;
}

// Gives an empty path when the link cannot be read; GetModuleFileNameA turns that into
// ERROR_MOD_NOT_FOUND.
fs::path programFile() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : programPathFromLink(p.string());
}

fs::path programFolder() {
    return programFile().parent_path();
}

// Finds the loaded module whose memory contains the address, which may be that of a function or of
// static data. The path is empty when no module contains it. If the name cannot be made canonical,
// the loader's own spelling is returned.
fs::path moduleFileOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return {};
    if (!map->l_name || !*map->l_name) return programFile();  // the main program
    std::error_code ec;
    fs::path p = fs::weakly_canonical(map->l_name, ec);
    return ec ? fs::path(map->l_name) : p;
}

// Passes its own address to moduleFileOf, so the answer is the folder of the binary this code was
// linked into, whatever the current directory is.
fs::path libraryFolder() {
    return moduleFileOf(reinterpret_cast<const void*>(&libraryFolder)).parent_path();
}

// Assumes that libraries and programs lie in sibling folders: a library in /opt/x/lib gives
// /opt/x/bin.
fs::path installedProgramFolder() {
    return libraryFolder().parent_path() / "bin";
}

// Both paths are made canonical first, so links and ".." are resolved before comparing and a link
// inside the folder that points elsewhere is rejected. With the folder /a/bin, the file /a/lib/x
// gives the relative path "../lib/x" and fails, as does the folder itself, which gives ".". The
// file must exist. resolved is filled as soon as the file resolves, even if the result is then
// false; why is written only on failure.
bool isInstalledFile(const fs::path& file, const fs::path& folder, fs::path* resolved,
                     std::string* why) {
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec) {
        if (why) *why = file.string() + ": " + ec.message();
        return false;
    }
    if (resolved) *resolved = real;
    const fs::path base = fs::canonical(folder, ec);
    const fs::path rest = ec ? fs::path() : real.lexically_relative(base);
    if (ec || rest.empty() || *rest.begin() == ".." || rest == ".") {
        if (why)
            *why = file.string() + (real != file ? " (" + real.string() + ")" : std::string()) +
                   " lies outside the installed folder " + folder.string();
        return false;
    }
    return true;
}

// A name with a slash is taken as a path and left alone. Otherwise "Foo.dll" loses its ending and
// becomes "libFoo.so", while "libz.so.1" already looks like a shared object name and is kept.
// Letter case is not changed, so it must match the file on disk.
fs::path libraryFileFor(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    std::string file = name;
    if (endsWithNoCase(file, ".dll")) file.resize(file.size() - 4);
    const bool soName =
        file.size() > 3 && (file.ends_with(".so") || file.find(".so.") != std::string::npos);
    if (!soName) file = "lib" + file + ".so";
    return libraryFolder() / file;
}

std::string lastLoadError() {
    return t_loadError;
}

}  // namespace qel

// Returns the length without the terminator when the path fits. A path of 8 characters with size 5
// is cut to 4 characters plus the terminator, and the return value is then 5, equal to size, with
// ERROR_INSUFFICIENT_BUFFER set. A null module means the program itself.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    using namespace qel;
    if (!fileName || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    fs::path file;
    if (!module)
        file = programFile();
    else if (knownModule(module))
        file = fileOfHandle(module);
    if (file.empty()) {
        fileName[0] = '\0';
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string text = file.string();
    if (text.size() >= size) {
        std::memcpy(fileName, text.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, text.c_str(), text.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

// Looks up a library without loading it. A null name gives nullptr as a successful answer, since
// the other calls here read a null module as the program.
HMODULE GetModuleHandleA(LPCSTR name) {
    using namespace qel;
    if (!name) return nullptr;  // the program
    const fs::path file = libraryFileFor(name);
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) {
        fail(ERROR_MOD_NOT_FOUND, file.string() + ": not loaded");
        return nullptr;
    }
    dlclose(handle);  // RTLD_NOLOAD counted one more reference; the module stays loaded
    auto& m = modules();
    std::lock_guard lock(m.mutex);
    // try_emplace leaves an existing count alone, so asking for a module that LoadLibraryA loaded
    // does not lose its pending frees.
    m.loads.try_emplace(handle, 0);
    return handle;
}

HMODULE LoadLibraryA(LPCSTR name) {
    using namespace qel;
    if (!name || !*name) {
        fail(ERROR_INVALID_PARAMETER, "no library name");
        return nullptr;
    }
    const fs::path file = libraryFileFor(name);
    std::error_code ec;
    // Checked before dlopen so that a missing library file gets its own message; a later "cannot
    // open shared object" then points to one of its dependencies.
    if (!fs::exists(file, ec)) {
        fail(ERROR_MOD_NOT_FOUND, file.string() + ": no such library file");
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string text = dlText();
        // A library whose own dependencies or symbols are missing reports as Windows does.
        const DWORD code = text.find("undefined symbol") != std::string::npos ? ERROR_PROC_NOT_FOUND
                           : text.find("cannot open shared object") != std::string::npos
                               ? ERROR_MOD_NOT_FOUND
                               : ERROR_BAD_EXE_FORMAT;
        fail(code, text);
        return nullptr;
    }
    {
        auto& m = modules();
        std::lock_guard lock(m.mutex);
        // dlopen returns the same handle for a library that is already open, so repeated loads
        // raise one count, and each needs its own FreeLibrary.
        ++m.loads[handle];
    }
    t_loadError.clear();
    SetLastError(ERROR_SUCCESS);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    using namespace qel;
    if (!procName) {
        fail(ERROR_INVALID_PARAMETER, "no symbol name");
        return nullptr;
    }
    void* handle = module;
    if (!module) {
        handle = dlopen(nullptr, RTLD_NOW);  // the program and what it was linked with
    } else if (!knownModule(module)) {
        fail(ERROR_INVALID_HANDLE, "not a loaded module");
        return nullptr;
    }
    // A symbol may legally have the value null, so dlsym's result alone does not tell failure.
    // Clearing the old message first makes the dlerror after it speak for this lookup only. A null
    // symbol is still reported as not found, because callers get a function pointer to call.
    dlerror();
    void* symbol = dlsym(handle, procName);
    const char* error = dlerror();
    if (!module) dlclose(handle);
    if (error || !symbol) {
        fail(ERROR_PROC_NOT_FOUND, error ? error : std::string(procName) + ": no such symbol");
        return nullptr;
    }
    t_loadError.clear();
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    using namespace qel;
    auto& m = modules();
    std::unique_lock lock(m.mutex);
    auto it = m.loads.find(module);
    if (it == m.loads.end()) {
        lock.unlock();
        fail(ERROR_INVALID_HANDLE, "not a loaded module");
        return FALSE;
    }
    if (it->second == 0) return TRUE;  // found by GetModuleHandleA: not ours to unload
    // The entry goes with the last load, after which the handle is refused as unknown. With two
    // loads, the first call lowers the count to 1 and keeps the entry.
    if (--it->second == 0) m.loads.erase(it);
    // Released before dlclose, which may run the library's destructors: if one of them called a
    // module function here, it would wait forever on a mutex its own thread holds.
    lock.unlock();
    if (dlclose(module) != 0) {
        fail(ERROR_GEN_FAILURE, dlText());
        return FALSE;
    }
    t_loadError.clear();
    return TRUE;
}
