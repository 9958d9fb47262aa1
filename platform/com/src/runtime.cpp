// Class lookup in the registry, library loading and creation. The thread's initialisation lives
// with its apartment (apartment.cpp); this unit builds on it and on the local servers, never the
// other way round.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "qel/base/module.h"
#include "qel/com/categories.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/registry/registry.h"
#include "runtime_internal.h"

namespace qel::detail {

namespace {

// A loaded component library.
struct Library {
    void* handle = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Library>& libraries() {
    static auto* table = new std::map<std::string, Library>;  // lives as long as the libraries
    return *table;
}

// The library of path, loaded once. Never searched: only an absolute path is loaded, and only
// from the station's library folder (the registry that names it is writable by the station's
// group; the installation is not): a path elsewhere, links resolved, is refused and logged.
HRESULT loadLibrary(const std::string& path, Library* out) {
    std::lock_guard lock(libraryMutex());
    auto it = libraries().find(path);
    if (it != libraries().end()) {
        *out = it->second;
        return S_OK;
    }
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    std::filesystem::path real;
    std::string why;
    if (!isInstalledFile(path, libraryFolder(), &real, &why)) {
        if (real.empty()) return CO_E_DLLNOTFOUND;  // no such file
        std::fprintf(stderr,
                     "qel com: refused to load the component library %s: %s (component "
                     "libraries are loaded only from the station's library folder)\n",
                     path.c_str(), why.c_str());
        return E_ACCESSDENIED;
    }
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    Library lib;
    lib.handle = handle;
    lib.getClassObject =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    if (!lib.getClassObject) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    libraries()[path] = lib;
    *out = lib;
    return S_OK;
}

HRESULT inprocClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    auto path = regReadString(HKEY_CLASSES_ROOT, classKeyOf(clsid) + "\\InprocServer32", "");
    if (!path) return REGDB_E_CLASSNOTREG;
    Library lib;
    HRESULT hr = loadLibrary(*path, &lib);
    if (FAILED(hr)) return hr;
    return lib.getClassObject(clsid, riid, ppv);
}

}  // namespace

}  // namespace qel::detail

using namespace qel::detail;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!threadInitialized()) return CO_E_NOTINITIALIZED;
    if (clsid == CLSID_StdComponentCategoriesMgr && (clsContext & CLSCTX_INPROC_SERVER))
        return categoriesManagerFactory(riid, ppv);
    HRESULT hr = registeredClassObject(clsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;

    // A registered library answers (its failure included); else a registered server program.
    hr = REGDB_E_CLASSNOTREG;
    if (clsContext & CLSCTX_INPROC) {
        hr = inprocClassObject(clsid, riid, ppv);
        if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
    if (clsContext & CLSCTX_LOCAL_SERVER) hr = localServerClassObject(clsid, riid, ppv);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    qel::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.out());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(libraryMutex());
    for (auto it = libraries().begin(); it != libraries().end();) {
        Library& lib = it->second;
        if (lib.canUnloadNow && lib.canUnloadNow() == S_OK) {
            dlclose(lib.handle);
            it = libraries().erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::string name = qel::utf16ToUtf8(progId);
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    // A version-independent ProgID names its current version; either may carry the CLSID.
    if (auto cur = qel::regReadString(HKEY_CLASSES_ROOT, name + "\\CurVer", "");
        cur && !cur->empty() && cur->find('\\') == std::string::npos) {
        if (auto id = qel::regReadString(HKEY_CLASSES_ROOT, *cur + "\\CLSID", ""))
            if (auto g = qel::parseGuid(*id)) {
                *clsid = *g;
                return NOERROR;
            }
    }
    if (auto id = qel::regReadString(HKEY_CLASSES_ROOT, name + "\\CLSID", ""))
        if (auto g = qel::parseGuid(*id)) {
            *clsid = *g;
            return NOERROR;
        }
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    auto name = qel::regReadString(HKEY_CLASSES_ROOT, classKeyOf(clsid) + "\\ProgID", "");
    if (!name || name->empty()) return REGDB_E_CLASSNOTREG;
    std::u16string w = qel::utf8ToUtf16(*name);
    auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!s) return E_OUTOFMEMORY;
    std::copy(w.begin(), w.end(), s);
    s[w.size()] = 0;
    *progId = s;
    return S_OK;
}

namespace qel {
LONG nextOperationNumber() {
    static std::atomic<uint32_t> counter{0};
    uint32_t n;
    do {
        n = counter.fetch_add(1) + 1;
    } while ((n & 0x7FFFFFFFu) == 0);
    return static_cast<LONG>(n & 0x7FFFFFFFu);
}
}  // namespace qel
