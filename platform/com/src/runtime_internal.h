// What the parts of the component runtime share. The units depend on each other in one
// direction only:
//   runtime.cpp (creation) -> localserver.cpp (server programs) -> apartment.cpp (threads)
// apartment.cpp owns the calling thread's state (CoInitialize) and its apartment, and calls no
// other unit; localserver.cpp uses the apartments; runtime.cpp uses both.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qel/com/com.h"
#include "qel/com/guid.h"

namespace qel::detail {

// The registry key of a class under HKEY_CLASSES_ROOT: "CLSID\{...}".
inline std::string classKeyOf(REFCLSID clsid) {
    return "CLSID\\" + guidToString(clsid);
}

// --- apartment.cpp: the calling thread ---

bool threadInitialized();
// Initialised apartment-threaded (owns a message queue for marshalled calls).
bool threadIsApartment();

struct Apartment;
// The calling thread's apartment (made on first use); null for a multithreaded thread.
std::shared_ptr<Apartment> callingApartment();
// Runs work on the apartment's thread while it dispatches messages and waits for it (at once
// when apt is null or is the caller's own). RPC_E_DISCONNECTED when the apartment has ended.
HRESULT runInApartment(const std::shared_ptr<Apartment>& apt, const std::function<HRESULT()>& work);
// Runs hook on the owner thread when the apartment ends; false when it has ended already.
bool addApartmentEndHook(const std::shared_ptr<Apartment>& apt, std::function<void()> hook);

// --- categories.cpp ---

// The built-in component categories manager.
HRESULT categoriesManagerFactory(REFIID riid, void** ppv);

// --- localserver.cpp ---

// A factory offered by CoRegisterClassObject in this process; REGDB_E_CLASSNOTREG when none.
HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// The class object of a registered server program (started when it is not running).
HRESULT localServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace qel::detail
