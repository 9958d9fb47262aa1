// The station root: the one directory under which every folder that the station keeps its data
// in lives (see the layout below). Its place is the environment variable QEL_STATION_ROOT, or
// /var/lib/qel-station when that is unset or empty.
//
//   <root>/registry.db          the registry
//   <root>/windows/             the Windows folder (data files the system keeps there)
//   <root>/windows/system32/    the system folder
//   <root>/<Program>/           a program's own folder (settings INI files, Info, Log, ...)
//   <root>/run/                 named kernel objects, message endpoints, shared memory, devices
//                               (the runtime folder, see runDir below)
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

// Sets QEL_STATION_ROOT (null: unsets it) under the lock under which the calls here read it, so
// that a test switching roots never races a library thread that still looks the root up.
void setStationRootVariable(const char* value);

// <root>/windows
std::filesystem::path windowsDir();

// <root>/windows/system32
std::filesystem::path systemDir();

// <root>/<program>, for example programDir("Pressdeck"). The name is one path component.
std::filesystem::path programDir(std::string_view program);

// The runtime folder used by the station whose root is the default one.
inline constexpr const char* kDefaultRuntimeFolder = "/run/qel-station";

// The runtime folder: the lock, mapping and endpoint files that the station's processes share.
// QEL_STATION_RUN names it; when that is unset or empty it is /run/qel-station for the station
// in the default root (QEL_STATION_ROOT unset, empty or /var/lib/qel-station), where the system
// makes it (sticky and owned by the service user, so that members of the station's group cannot
// rename each other's files), and <root>/run for any other root (a test's, a hand-run station's).
std::filesystem::path runDir();
// The rule of runDir() for a root and a value of QEL_STATION_RUN (null: unset); looks at nothing.
std::filesystem::path runtimeFolderFor(const std::filesystem::path& root, const char* runVariable);

// The native path of a path as the design forms it, the one rule for every such path of the
// station (folders and files from the registry, INI files, callers of the C exports):
//   - "\" is a separator, as "/" is;
//   - a drive letter names a folder of the station root: the system drive "C:" is the root
//     itself, any other drive "X:" the folder "<root>/X:" (the letter in upper case, so that "d:"
//     and "D:" are one folder). "C:\Log" is <root>/Log, "d:\WLPDlog" <root>/D:/WLPDlog, a bare
//     "C:" or "C:\" the root; a drive-relative "C:Log" is read as "C:\Log";
//   - every other path (native absolute "/var/x", relative "Log\a.txt") keeps its form, with
//     "\" turned into "/"; a relative path stays relative for the caller to resolve.
// NULL and "" give an empty path. Nothing is created and nothing on disk is looked at, except that
// a drive path reads the station root (QEL_STATION_ROOT) at the call.
std::filesystem::path nativePath(std::string_view designPath);
std::filesystem::path nativePath(const char* designPath);

}  // namespace qel

// The Windows folder and the system folder with the Windows buffer rules: the length copied
// (without the NUL), or, when the buffer is too small (or NULL), the size needed with the NUL.
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetSystemDirectoryA(char* buffer, UINT size);
