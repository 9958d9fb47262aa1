// The component registration probe: at every start the print manager creates one object of each
// component class it depends on and registers the module of every class that cannot be created.
// Nothing is logged or reported: a registration that does not help shows up later, when the
// print core cannot create the object.
//
// Registration uses the station's registration program (qel-regsvr, "/s" and the module path)
// for in-process modules and a local server's own "/register" switch, both run by absolute path
// from the installation's program folder and waited for at most 5000 ms of station time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pressdeck {

// Runs one registration command (argv[0] an absolute program path).
using RegistrationRunner = std::function<void(const std::vector<std::string>& argv)>;

// The modules' folder: the station's library folder, where the build and the installation put
// every component library.
std::string ComponentFolder();

// Runs the probe list. COM must be initialised on the calling thread. runner: null for the
// real programs (tests record the commands instead).
void RegisterComponents(const std::string& folder, const RegistrationRunner& runner = nullptr);

// The commands for one in-process module and for a local-server program.
std::vector<std::string> RegsvrCommand(const std::string& folder, const std::string& file);
std::vector<std::string> SelfRegistrationCommand(const std::string& file);

}  // namespace pressdeck
