// Class objects offered by this process (CoRegisterClassObject) and server programs.
#include <map>
#include <mutex>

#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "runtime_internal.h"

namespace qel::detail {

namespace {

struct Offered {
    CLSID clsid;
    ComPtr<IUnknown> factory;
    DWORD flags;
};

std::mutex& offeredMutex() {
    static std::mutex m;
    return m;
}
std::map<DWORD, Offered>& offered() {
    static auto* table = new std::map<DWORD, Offered>;
    return *table;
}

}  // namespace

HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    ComPtr<IUnknown> factory;
    {
        std::lock_guard lock(offeredMutex());
        for (auto& [cookie, o] : offered())
            if (o.clsid == clsid) {
                factory = o.factory;
                break;
            }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory->QueryInterface(riid, ppv);
}

HRESULT localServerClassObject(REFCLSID, REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}

}  // namespace qel::detail

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD flags,
                              LPDWORD cookie) {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!factory) return E_INVALIDARG;
    if (!qel::detail::threadInitialized()) return CO_E_NOTINITIALIZED;
    static DWORD next = 1;
    std::lock_guard lock(qel::detail::offeredMutex());
    DWORD id = next++;
    qel::detail::offered()[id] = {clsid, factory, flags};
    *cookie = id;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    qel::ComPtr<IUnknown> gone;
    std::lock_guard lock(qel::detail::offeredMutex());
    auto it = qel::detail::offered().find(cookie);
    if (it == qel::detail::offered().end()) return E_INVALIDARG;
    gone = std::move(it->second.factory);
    qel::detail::offered().erase(it);
    return S_OK;
}
