// Registry text files in the Windows .reg format, for inspecting and seeding a site's
// configuration:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Program]
//   @="default value"
//   "Text"="C:\\Folder \"quoted\""
//   "Number"=dword:0000000a
//   "Bytes"=hex:01,ff,00
//   "Expand"=hex(2):25,00,41,00,25,00,00,00
//   "List"=hex(7):61,00,00,00,62,00,00,00,00,00
//   "Other"=hex(b):08,07,06,05,04,03,02,01
//   "Gone"=-
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Old]
//
// As in files from Windows, the data of hex(1), hex(2) and hex(7) (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) are UTF-16LE; this registry keeps texts as UTF-8 and converts both ways (a text
// that is not valid UTF-8 is exported with U+FFFD in place of each bad byte). A REG_SZ is written
// in the quoted form when it is valid UTF-8 ending in exactly one zero, with no line break;
// otherwise as hex(1). Export writes UTF-8 text with "\n" line ends; import also reads UTF-16LE
// files (with their byte-order mark), "\r\n" line ends, ";" comment lines, hex data continued
// over lines ending in "\", and the older "REGEDIT4" files (whose hex(2) and hex(7) data are
// bytes, not UTF-16). A file whose last line continues a value ("...,03,\") was cut off and
// is refused.
#pragma once

#include <string>
#include <vector>

#include "qel/registry/registry.h"

namespace qel {

// Opens (or, with create, creates) a key given by its full path ("HKEY_LOCAL_MACHINE\SOFTWARE",
// also "HKLM\SOFTWARE"; "/" is not a separator). ERROR_BAD_PATHNAME for an unknown root name.
LONG regOpenPath(const std::string& fullPath, REGSAM desired, bool create, HKEY* result);

// The .reg text of the key at fullPath with every value and subkey below it.
LONG regExport(const std::string& fullPath, std::string* text);

// The .reg line (or lines, for long hex data) of one value, with its "\n".
std::string regValueText(const std::string& name, DWORD type, const std::vector<BYTE>& data);

// Applies a .reg text. The whole text is checked before anything is written: on a syntax error
// nothing changes, the result is ERROR_INVALID_DATA and *error says which line and why. A failing
// registry call stops the import with its result (and *error naming the key).
LONG regImport(const std::string& text, std::string* error);

}  // namespace qel
