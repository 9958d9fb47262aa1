// The command-line tool qel-reg: lists, reads, sets and deletes registry values and keys, and
// exports and imports subtrees as .reg text, so that a site can inspect and seed its
// configuration.
//
//   qel-reg [--root DIR] list KEY
//   qel-reg [--root DIR] get KEY NAME
//   qel-reg [--root DIR] set KEY NAME TYPE DATA...
//   qel-reg [--root DIR] delete KEY [NAME]
//   qel-reg [--root DIR] export KEY [FILE]
//   qel-reg [--root DIR] import FILE|-
//
// KEY is a full path such as HKEY_LOCAL_MACHINE\SOFTWARE\Maker (HKLM, HKCU, HKCR, HKU and HKCC
// also name the roots); NAME "@" or "" is the default value. TYPE is sz, expand_sz, dword, qword,
// binary (hex bytes, optionally separated by "," or blanks) or multi_sz (one DATA argument per
// string). --root sets the station root (else QEL_STATION_ROOT, else /var/lib/qel-station).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qel {

// Runs the tool with its arguments (without the program name); returns the exit status
// (0 success, 1 failure, 2 wrong usage).
int runRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace qel
