/*
 * Makes sure the kit's COM components are registered by trying to create an object from each one.
 * RegisterComponents walks a fixed table of class and interface ids; a row whose object cannot be
 * created has its modules registered through a command run by the caller's runner or, without one,
 * by a built-in runner that waits briefly. The first row stands for the whole kit: if it can be
 * created, no other row is tried. A row's localServer flag selects both the creation context and
 * the form of the registration command.
 */
#include "pressdeck/component_probe.h"

#include <filesystem>

#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/strings.h"
#include "qel/com/com.h"
#include "qel/com/guid.h"
#include "qel/sync/sync.h"

namespace pressdeck {

namespace {

struct ProbeRow {
    const char* clsid;
    const char* iid;
    bool localServer;
    std::vector<const char*> modules;  // registered in this order when creation fails
};

// clang-format off
const ProbeRow kRows[] = {
    {"{724A327E-AC47-11D2-BC23-0004AC441EC1}", "{C9B39F20-A5E3-11D2-BC1C-0004AC441EC1}", false, {"Kitroster.dll"}},
    {"{20215FCE-D620-11D2-9337-00C04F9C428D}", "{4987DF40-D2AB-11D2-BC55-0004AC441EC1}", false, {"Warpgrid.dll"}},
    {"{B5C5C2D1-BCB7-11D2-8CD6-0004AC440E9A}", "{B5C5C2D0-BCB7-11D2-8CD6-0004AC440E9A}", false, {"Faultwords.dll"}},
    {"{1F020C2E-0BF9-11D3-8BEF-0004AC440549}", "{F13708A3-0CC8-11D3-8BF2-0004AC440549}", true, {"Ledgerhouse.exe"}},
    {"{F4A204FE-BCAC-11D2-8CD6-0004AC440E9A}", "{F4A2051A-BCAC-11D2-8CD6-0004AC440E9A}", false, {"Faultdesk.dll"}},
    {"{96F58AC0-D4FD-11D2-9336-00C04F9C428D}", "{672C1F00-D2C1-11D2-BC55-0004AC441EC1}", false, {"Davivarizer.dll"}},
    {"{1FC4AF76-AB74-11D2-BC22-0004AC441EC1}", "{B4E34580-A4FD-11D2-BC19-0004AC441EC1}", false, {"Intakepad.ocx", "Canvasleaf.dll"}},
    {"{00EF2792-DC62-11D2-8CFE-0004AC440E9A}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Bitleaf.dll"}},
    {"{4D31F940-A90B-11D2-92E3-00C04F9C428D}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Tagleaf.dll"}},
    {"{B6B59CF7-34EC-11D3-B327-08004211304E}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Jpegleaf.dll"}},
    {"{FE961BCA-38BC-11D3-B330-08004211304E}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Chromaleaf.dll"}},
    {"{6137146E-397E-11D3-B332-08004211304E}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Lumaleaf.dll"}},
    {"{00EF2796-DC62-11D2-8CFE-0004AC440E9A}", "{F119A67D-B0D1-11D2-92FA-00C04F9C428D}", false, {"Mosaicleaf.dll"}},
    {"{EE751DBF-5638-4736-8D70-63915C9F50BA}", "{EF661E71-BA49-11D2-930E-00C04F9C428D}", false, {"Cardbay.dll"}},
    {"{26FD8AF2-D76C-11D2-933A-00C04F9C428D}", "{EC089901-E696-11D2-8D09-0004AC440E9A}", false, {"Plotboard.dll"}},
};
// clang-format on

bool canCreate(const ProbeRow& row) {
    // An id that does not parse counts as a failed creation, so the row's modules are registered.
    const auto clsid = qel::parseGuid(row.clsid);
    const auto iid = qel::parseGuid(row.iid);
    if (!clsid || !iid) return false;
    void* object = nullptr;
    const DWORD context =
        row.localServer ? CLSCTX_LOCAL_SERVER : (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
    const HRESULT hr = CoCreateInstance(*clsid, nullptr, context, *iid, &object);
    if (hr < 0 || !object) return false;
    // The object was wanted only as proof, so the reference obtained from CoCreateInstance is
    // given back at once.
    static_cast<IUnknown*>(object)->Release();
    return true;
}

// RegsvrCommand adds its own "/", so "kit//" must become "kit" first. The size check keeps a lone
// "/" from becoming empty.
std::string withoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// A local server's program file in the programs folder: "Ledgerhouse.exe" is "ledgerhouse".
std::string programFileFor(const std::string& file) {
    std::string name = file;
    if (qel::endsWithNoCase(name, ".exe")) name.resize(name.size() - 4);
    return (qel::programFolder() / qel::asciiLower(name)).string();
}

void runAndWait(const std::vector<std::string>& argv) {
    HANDLE process = qel::spawnProcess(argv);
    if (!process) return;
    // A registration gets at most five seconds. After that the handle is closed and the process
    // left to run on; its exit code is not read.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

}  // namespace

std::string ComponentFolder() {
    return qel::libraryFolder().string();
}

std::vector<std::string> RegsvrCommand(const std::string& folder, const std::string& file) {
    const std::string tool = (qel::programFolder() / "qel-regsvr").string();
    return {tool, "/s", withoutTrailingSeparators(folder) + "/" + file};
}

std::vector<std::string> SelfRegistrationCommand(const std::string& file) {
    return {programFileFor(file), "/register"};
}

void RegisterComponents(const std::string& folder, const RegistrationRunner& runner) {
    // An empty runner selects runAndWait; a caller can pass its own to receive the commands
    // instead.
    const RegistrationRunner run = runner ? runner : RegistrationRunner(runAndWait);
    bool first = true;
    for (const ProbeRow& row : kRows) {
        const bool created = canCreate(row);
        if (created && first) return;  // the component list vouches for the whole kit
        // Cleared after the first row whatever its result, so a later row that can be created is
        // merely skipped and does not end the walk.
        first = false;
        if (created) continue;
        // A row may name several modules: the one with Intakepad.ocx and Canvasleaf.dll gives two
        // runs, in that order. Creation is not tried again afterwards.
        for (const char* module : row.modules)
            run(row.localServer ? SelfRegistrationCommand(module) : RegsvrCommand(folder, module));
    }
}

}  // namespace pressdeck
