// What the parts of the component runtime share.
#pragma once

#include <string>

#include "qel/com/com.h"

namespace qel::detail {

bool threadInitialized();
// Initialised apartment-threaded (owns a message queue for marshalled calls).
bool threadIsApartment();
std::string classKeyOf(REFCLSID clsid);

// The end of the calling thread's apartment (its last CoUninitialize).
void endApartment();

// The built-in component categories manager.
HRESULT categoriesManagerFactory(REFIID riid, void** ppv);

// A factory offered by CoRegisterClassObject in this process; REGDB_E_CLASSNOTREG when none.
HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// The class object of a registered server program (started when it is not running).
HRESULT localServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace qel::detail
