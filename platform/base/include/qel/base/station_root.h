// The station root: the one directory under which every folder that the station keeps its data
// in lives (see the layout below). Its place is the environment variable QEL_STATION_ROOT, or
// /var/lib/qel-station when that is unset or empty.
//
//   <root>/registry.db          the registry
//   <root>/windows/             the Windows folder (data files the system keeps there)
//   <root>/windows/system32/    the system folder
//   <root>/<Program>/           a program's own folder (settings INI files, Info, Log, ...)
//   <root>/run/                 named kernel objects, message endpoints, shared memory, devices
//
// Every call reads the environment afresh, so that a test can switch roots (see
// qel/testsupport/temp_station_root.h). Every call creates the folder it returns (and its parents)
// when it is missing; a folder that cannot be created is still returned, and the caller's own file
// operation then fails with the usual error. None of these calls throws.
#pragma once

#include <filesystem>
#include <string_view>

#include "qel/base/types.h"

namespace qel {

// The root used when QEL_STATION_ROOT is unset or empty.
inline constexpr const char* kDefaultStationRoot = "/var/lib/qel-station";

// The station root itself.
std::filesystem::path stationRoot();

// <root>/windows
std::filesystem::path windowsDir();

// <root>/windows/system32
std::filesystem::path systemDir();

// <root>/<program>, for example programDir("Pressdeck"). The name is one path component.
std::filesystem::path programDir(std::string_view program);

// <root>/run
std::filesystem::path runDir();

}  // namespace qel

// The Windows folder and the system folder with the Windows buffer rules: the length copied
// (without the NUL), or, when the buffer is too small (or NULL), the size needed with the NUL.
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetSystemDirectoryA(char* buffer, UINT size);
