/*
 * Registers or unregisters component libraries from the command line. Each library is loaded into
 * this process and its own exported entry points are called, so the registry work is done by the
 * library itself. The arguments are first turned into one set of options that holds for all the
 * libraries; then the component runtime is started and the libraries are handled in the order
 * given, up to the first failure. That failure's code is the result, and libraries handled before
 * it are not rolled back.
 */
#include "qel/com/regsvr.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/com/bstr.h"
#include "qel/com/com.h"

namespace qel {

namespace {

enum Exit { kOk = 0, kArgs = 1, kInit = 2, kLoad = 3, kEntry = 4, kFailed = 5 };

struct Options {
    bool unregister = false;
    bool silent = false;
    bool install = false;
    bool noRegister = false;
    std::string installLine;
    std::vector<std::string> libraries;
};

// Stops with false at the first unknown option, leaving in o what was read before it. "/x" is
// refused as an option, while "/lib/a.so" is taken as a library.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option is a letter after "/" or "-" (and "/i:line"); anything longer is a path,
        // since absolute paths start with "/" too.
        bool isOption = (a.size() == 2 || (a.size() > 2 && (a[1] | 0x20) == 'i' && a[2] == ':')) &&
                        (a[0] == '/' || a[0] == '-');
        if (isOption) {
            // Setting bit 0x20 folds ASCII capitals to small letters: 'U' (0x55) becomes 'u'
            // (0x75).
            char c = static_cast<char>(a[1] | 0x20);
            if (c == 'u' && a.size() == 2)
                o.unregister = true;
            else if (c == 's' && a.size() == 2)
                o.silent = true;
            else if (c == 'n' && a.size() == 2)
                o.noRegister = true;
            else if (c == 'i' && (a.size() == 2 || a[2] == ':')) {
                o.install = true;
                // Skips the three characters "/i:", so "/i:user" passes "user". A bare "/i" or
                // "/i:" still asks for DllInstall and leaves the line as it was.
                if (a.size() > 3) o.installLine = a.substr(3);
            } else
                return false;
        } else {
            o.libraries.push_back(a);
        }
    }
    // /n without /i would leave no entry point to call, so it counts as a bad command line.
    return !o.libraries.empty() && (!o.noRegister || o.install);
}

void say(const Options& o, bool failure, const std::string& text) {
    if (o.silent) return;
    std::fprintf(failure ? stderr : stdout, "%s\n", text.c_str());
}

int runOne(const Options& o, const std::string& name) {
    std::filesystem::path path = std::filesystem::absolute(name);
    // A module named the way the design names it ("Faultdesk.dll") is the station's library
    // file beside it ("libFaultdesk.so").
    std::string ext = path.extension().string();
    // A file that exists under the given name wins; the name is mapped only when it is missing and
    // ends in ".dll" in either case.
    if (!std::filesystem::exists(path) && ext.size() == 4 && (ext[1] | 0x20) == 'd' &&
        (ext[2] | 0x20) == 'l' && (ext[3] | 0x20) == 'l')
        path = path.parent_path() / ("lib" + path.stem().string() + ".so");
    // RTLD_NOW resolves the library's symbols here, so an unresolved function shows up as a load
    // failure and not in the middle of a registration.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        say(o, true, "The module \"" + path.string() + "\" failed to load: " + (why ? why : "?"));
        return kLoad;
    }
    using Entry = HRESULT (*)();
    using Install = HRESULT (*)(BOOL, LPCWSTR);
    const char* entryName = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<Entry>(dlsym(lib, entryName));
    auto install = reinterpret_cast<Install>(dlsym(lib, "DllInstall"));
    int result = kOk;
    // Both entry points are checked before either is called; otherwise a library without
    // DllInstall would be registered first and reported as failed afterwards.
    if ((!o.noRegister && !entry) || (o.install && !install)) {
        say(o, true,
            "The module \"" + path.string() + "\" was loaded but the entry point " +
                (!o.noRegister && !entry ? entryName : "DllInstall") + " was not found.");
        result = kEntry;
    } else {
        std::u16string line = utf8ToUtf16(o.installLine);
        auto call = [&](const char* what, HRESULT hr) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            if (FAILED(hr)) {
                say(o, true,
                    std::string(what) + " in \"" + path.string() + "\" failed with " + code + ".");
                result = kFailed;
            } else {
                say(o, false, std::string(what) + " in \"" + path.string() + "\" succeeded.");
            }
        };
        // Unregistering runs the two steps in the reverse order of registering. In both directions
        // the second step is skipped when the first one failed.
        if (!o.unregister) {
            if (!o.noRegister) call(entryName, entry());
            if (result == kOk && o.install) call("DllInstall", install(TRUE, line.c_str()));
        } else {
            if (o.install) call("DllInstall", install(FALSE, line.c_str()));
            if (result == kOk && !o.noRegister) call(entryName, entry());
        }
    }
    // The library stays loaded: objects or threads it started may outlive the call.
    return result;
}

}  // namespace

int registrationTool(int argc, char** argv) {
    static const char kUsage[] =
        "Usage: qel-regsvr [/u] [/s] [/i[:cmdline]] [/n] library...\n"
        "  /u unregister, /s silent, /i call DllInstall, /n no DllRegisterServer (with /i)\n"
        "Registers (or unregisters) each component library in the station's registry, under\n"
        "the station root QEL_STATION_ROOT (default /var/lib/qel-station). Exit codes: 0 done,\n"
        "1 bad arguments, 2 no component runtime, 3 the library cannot be loaded, 4 no entry\n"
        "point, 5 the entry point failed.";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            std::printf("%s\n", kUsage);
            return kOk;
        }
    }
    Options o;
    if (!parse(argc, argv, o)) {
        // Options read before the bad argument already count here: "/s /x" prints nothing, "/x /s"
        // prints the usage.
        say(o, true, kUsage);
        return kArgs;
    }
    if (FAILED(CoInitialize(nullptr))) {
        say(o, true, "The component runtime could not be initialised.");
        return kInit;
    }
    int result = kOk;
    for (const std::string& lib : o.libraries) {
        result = runOne(o, lib);
        if (result != kOk) break;
    }
    CoUninitialize();
    return result;
}

}  // namespace qel
