// The server program: registration at every start, the class object, the message loop.
#include <cstdio>
#include <cstring>
#include <string>

#include "ledgerhouse/LedgerhouseMng.h"
#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/strings.h"
#include "qel/com/com.h"
#include "qel/com/object.h"
#include "qel/com/registration.h"
#include "qel/messages/messages.h"
#include "qel/registry/registry.h"

namespace ledgerhouse {

namespace {

constexpr const char* kDescription = "ZOPLedgerhouseMng Class";
constexpr const char* kProgId = "Ledgerhouse.ZOPLedgerhouseMng.1";
constexpr const char* kIndependentProgId = "Ledgerhouse.ZOPLedgerhouseMng";
// "Ledgerhouse 1.0" and the words for type library.
constexpr const char* kTypeLibHelp = "Ledgerhouse 1.0 ﾀｲﾌﾟﾗｲﾌﾞﾗﾘ";

const char* const kUsage =
    "Usage: ledgerhouse [-Embedding | -Automation | /register | --help]\n"
    "The log database server (class Ledgerhouse.ZOPLedgerhouseMng). Every start registers the\n"
    "class in the station's registry (QEL_STATION_ROOT); with -Embedding or -Automation, as the\n"
    "component runtime starts it, it then serves clients until its last object is released;\n"
    "with any other option it ends after registering.\n";

// The class object that LedgerhouseMain registers. It keeps no state and no reference count, and
// leaves the making of objects to CreateLedgerhouse.
class CLedgerhouseFactory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The result is already null here, so a caller asking for another interface gets a null
        // pointer along with the error, as COM requires.
        if (riid != IUnknown::iid && riid != IClassFactory::iid) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory lives as long as the program.
    ULONG AddRef() override { return 2; }
    // A fixed count that never reaches 0, as the static object is not to be destroyed by its
    // clients.
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return CreateLedgerhouse(outer, riid, ppv);
    }
    // The server's life follows its objects, not the locks.
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// Tells whether the component runtime started the program. The match ignores case and finds the
// word anywhere in an argument, so -Embedding and /AUTOMATION both count. The loop starts at 1,
// which leaves out the program's own name in argv[0].
bool serving(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (qel::asciiLower(a).find("embedding") != std::string::npos ||
            qel::asciiLower(a).find("automation") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// Writes the class entry, then the type library. The old key tree has to go before registerClass
// runs, as a later delete would take the new entries with it.
HRESULT RegisterLedgerhouse(const std::string& programPath) {
    const std::string classKey = "CLSID\\" + qel::guidToString(CLSID_ZOPLedgerhouseMng);
    // Rewritten at every start, so that no stale subkey survives.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, classKey.c_str());
    qel::ClassRegistration reg;
    reg.clsid = CLSID_ZOPLedgerhouseMng;
    reg.description = kDescription;
    reg.progId = kProgId;
    reg.versionIndependentProgId = kIndependentProgId;
    reg.threadingModel.clear();
    reg.localServer = true;
    reg.typeLib = &LIBID_LEDGERHOUSELib;
    reg.implementedCategories = {CATID_IZOPOtherComponent};
    // The runtime reads the value as a command line: a path with blanks goes in quotes.
    const std::string command =
        programPath.find(' ') != std::string::npos ? "\"" + programPath + "\"" : programPath;
    HRESULT hr = qel::registerClass(reg, command);
    const std::string required =
        classKey + "\\Category Required\\" + qel::guidToString(CATID_IZOPComponentRequired);
    // The key's name carries the category and no value is written to it, so the handle is closed
    // at once.
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, required.c_str(), &key) == ERROR_SUCCESS) RegCloseKey(key);
    qel::regWriteString(HKEY_CLASSES_ROOT, classKey, "AppID", qel::guidToString(APPID_Ledgerhouse));

    qel::TypeLibRegistration lib;
    lib.libid = LIBID_LEDGERHOUSELib;
    lib.description = kTypeLibHelp;
    lib.interfaces = {{IZOPLedgerhouseMng::iid, "IZOPLedgerhouseMng"},
                      {IZOPLedgerhouseWrite::iid, "IZOPLedgerhouseWrite"},
                      {IZOPLedgerhouseRead::iid, "IZOPLedgerhouseRead"},
                      {IZOPLedgerhouseMaintenance::iid, "IZOPLedgerhouseMaintenance"},
                      {IZOPLedgerhouseWriteEx::iid, "IZOPLedgerhouseWriteEx"},
                      {IZOPLedgerhouseReadEx::iid, "IZOPLedgerhouseReadEx"}};
    // Runs even when registerClass failed, so one failure does not hold back the other half. The
    // class's error is returned in preference to this one.
    const HRESULT libHr = qel::registerTypeLib(lib, programPath);
    return FAILED(hr) ? hr : libHr;
}

// Starts COM, registers, serves if asked, and then undoes the steps. The result is 1 only when COM
// cannot start; if the class object cannot be registered, the loop is skipped and the result is 0.
int LedgerhouseMain(int argc, char** argv) {
    // Help is answered before anything touches the registry, wherever the option stands among the
    // arguments.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::fputs("ledgerhouse: the component runtime cannot start\n", stderr);
        return 1;
    }
    // Set before clients can reach the class object, so the thread id is known when the first
    // object is created.
    SetLedgerhouseServerThread(GetCurrentThreadId());
    RegisterLedgerhouse(qel::programFile().string());  // failures are ignored: it still serves
    // Only a start by the component runtime serves; any other start has registered and ends.
    if (serving(argc, argv)) {
        static CLedgerhouseFactory factory;
        DWORD cookie = 0;
        if (SUCCEEDED(CoRegisterClassObject(CLSID_ZOPLedgerhouseMng, &factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie))) {
            // GetMessage gives 0 for WM_QUIT and -1 for an error. The test > 0 ends the loop on
            // both, where a plain truth test would go on after -1.
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            // Withdrawn before CoUninitialize, while the runtime is still up.
            CoRevokeClassObject(cookie);
        }
    }
    SetLedgerhouseServerThread(0);
    CoUninitialize();
    return 0;
}

}  // namespace ledgerhouse
