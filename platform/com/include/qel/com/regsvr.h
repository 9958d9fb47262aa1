// The registration program (qel-regsvr): registers or unregisters a component library by calling
// its DllRegisterServer or DllUnregisterServer, with the options of the system's registration
// program:
//
//   qel-regsvr [/u] [/s] [/i[:cmdline]] [/n] library...
//     /u   unregister (DllUnregisterServer; with /i also DllInstall(FALSE, cmdline))
//     /s   silent: no message, only the exit code
//     /i   also call DllInstall(TRUE, cmdline) (after DllRegisterServer unless /n)
//     /n   do not call DllRegisterServer / DllUnregisterServer (only with /i)
// --help (or -h, /?) prints the usage on standard output and exits 0.
// Options also take the "-" form and either letter case; any longer argument is a library path
// (absolute, or relative to the current folder); a "X.dll" that does not exist names the
// station's library "libX.so" in the same folder.
//
// Exit codes: 0 success, 1 bad arguments, 2 the component runtime could not be initialised,
// 3 the library cannot be loaded, 4 it lacks the entry point, 5 the entry point failed.
// Messages (unless /s) go to stdout on success and stderr on failure.
#pragma once

namespace qel {
int registrationTool(int argc, char** argv);
}
