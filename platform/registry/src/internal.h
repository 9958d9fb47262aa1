// What the library's own parts share beyond the public calls.
#pragma once

#include <vector>

#include "qel/registry/registry.h"

namespace qel::reg {

// Reads a value below a key in one transaction, as RegOpenKeyEx with KEY_READ, RegQueryValueEx
// and RegCloseKey would, without the handle.
LONG readValueAt(HKEY root, LPCSTR subKey, LPCSTR valueName, DWORD* type, std::vector<BYTE>* data);

}  // namespace qel::reg
