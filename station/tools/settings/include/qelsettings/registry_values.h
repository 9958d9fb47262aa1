// Registry values as the settings programs read and write them, and the keys of the print
// manager they use.
//
// Reads never fail: a key or value that cannot be read gives empty text or 0.
// - ReadRegistryText: the value in a 261-byte buffer; a REG_DWORD becomes its decimal text
//   ("%d", signed), any other type is taken as text up to its first zero. A value longer than the
//   buffer reads as empty text.
// - ReadRegistryNumber: the value in a 260-byte buffer; a REG_DWORD as it is, any other type's
//   text converted as a base-10 unsigned number (text without digits gives 0).
// Writes create or open the key and set a REG_SZ (with its terminating zero) or a REG_DWORD;
// TRUE on success.
#pragma once

#include <string>

#include "qel/base/types.h"
#include "qel/registry/registry.h"

namespace qelsettings {

// The print manager's registry root under HKEY_LOCAL_MACHINE, and its printer key.
inline constexpr const char* kPressdeckKey = "SOFTWARE\\KESTOVAN\\Pressdeck";
inline constexpr const char* kPrinterKey = "SOFTWARE\\KESTOVAN\\Pressdeck\\Printer";

std::string ReadRegistryText(HKEY root, const std::string& key, const std::string& name);
unsigned ReadRegistryNumber(HKEY root, const std::string& key, const std::string& name);
BOOL WriteRegistryText(HKEY root, const std::string& key, const std::string& name,
                       const std::string& text);
BOOL WriteRegistryNumber(HKEY root, const std::string& key, const std::string& name, int value);

// "InstallPrinterErr" (DWORD) of the printer key: 1 when the last printer detection failed, 0
// when it succeeded. A failing write is not reported.
void WriteInstallPrinterErr(int value);

}  // namespace qelsettings
