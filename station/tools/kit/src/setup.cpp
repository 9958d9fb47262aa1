#include "qelkit/setup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "qel/base/module.h"
#include "qel/base/safe_files.h"
#include "qel/base/station_root.h"
#include "qel/com/regsvr.h"
#include "qel/registry/registry.h"
#include "qelkit/neutral_tables.h"
#include "qorotools/qoro_datakit.h"
#include "servicekit/sample_image.h"
#include "setup_kit.h"

namespace fs = std::filesystem;

namespace qelkit {

namespace {

constexpr const char* kRootKey = "SOFTWARE\\KESTOVAN\\Pressdeck";
constexpr int kFolderCount = 10;
constexpr int kPrinterIds = 8;
constexpr int kPrinterSlots = 6;

// The station root as QEL_STATION_ROOT names it, without creating it.
fs::path rootFromEnvironment() {
    const char* env = std::getenv("QEL_STATION_ROOT");
    return fs::path(env && *env ? env : qel::kDefaultStationRoot);
}

class Setup {
  public:
    Setup(const SetupOptions& options, SetupResult& result)
        : m_options(options), m_result(result) {}

    void run();

  private:
    void say(const std::string& line) {
        if (m_options.progress) m_options.progress(line);
    }
    bool fail(const std::string& error) {
        if (m_result.ok) m_result.error = error;
        m_result.ok = false;
        return false;
    }

    void own(int fd, mode_t mode);
    void own(const fs::path& path, mode_t mode);
    fs::path belowRoot(const fs::path& path) const;
    bool folder(const fs::path& path);
    bool copyNew(const fs::path& from, const fs::path& to, std::string* error);
    bool registryTree(const ModelDefault& model, const std::string& paper);
    template <class Write>
    bool value(const std::string& key, const std::string& name, Write write);
    bool number(const std::string& key, const std::string& name, uint32_t v);
    bool text(const std::string& key, const std::string& name, const std::string& v);
    bool neutralFile(const fs::path& path, const std::string& text);
    bool tables(const fs::path& programFolder, const fs::path& dataFolder);
    bool engineData(const fs::path& kitFolder);
    bool adjustmentImages(const fs::path& toolFolder);
    bool testPicture(const fs::path& toolFolder);
    bool setupParam(const fs::path& paramFolder);
    bool components();
    bool printSystemInGroup(const group& g);

    const SetupOptions& m_options;
    SetupResult& m_result;
    std::optional<gid_t> m_gid;
    fs::path m_root;
};

// Mode and group of something setup made.
void Setup::own(int fd, mode_t mode) {
    ::fchmod(fd, mode);
    if (m_gid) (void)!::fchown(fd, static_cast<uid_t>(-1), *m_gid);
}

// The same by path: the file itself, never what a link in its place leads to.
void Setup::own(const fs::path& path, mode_t mode) {
    qel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) own(fd.get(), mode);
}

// The path below the station root, with the "pressdeck" link that setup makes read as the
// folder it names; empty for a path outside the root.
fs::path Setup::belowRoot(const fs::path& path) const {
    fs::path rest = path.lexically_relative(m_root);
    if (rest.empty() || *rest.begin() == "..") return {};
    std::error_code ec;
    if (*rest.begin() == "pressdeck" && fs::read_symlink(m_root / "pressdeck", ec) == "Pressdeck") {
        fs::path mapped = "Pressdeck";
        for (auto it = std::next(rest.begin()); it != rest.end(); ++it) mapped /= *it;
        rest = mapped;
    }
    return rest == "." ? fs::path() : rest;
}

// Makes the folder and any missing parent, each 0770. Below the station root nothing is
// followed: setup may run as root, and the root's folders are writable by the station's group, so
// a link there (a linked tunebench/ leading into a folder only root may write) is refused.
bool Setup::folder(const fs::path& path) {
    const fs::path rest = belowRoot(path);
    if (rest.empty()) {
        // The root itself (or a path outside it): made as given, links included.
        std::error_code ec;
        if (fs::is_directory(path, ec)) return true;
        if (path.has_parent_path() && path.parent_path() != path && !folder(path.parent_path()))
            return false;
        if (::mkdir(path.c_str(), 0770) != 0 && errno != EEXIST)
            return fail("cannot create the folder " + path.string() + ": " + std::strerror(errno));
        if (!fs::is_directory(path, ec)) return fail(path.string() + " exists and is not a folder");
        own(path, 0770);
        return true;
    }
    if (!folder(m_root)) return false;
    qel::FolderWalk walk;
    walk.create = true;
    walk.mode = 0770;
    std::string error;
    fs::path reached;
    qel::UniqueFd dir = qel::openFolderBelow(m_root, {}, walk, &error);
    for (const fs::path& part : rest) {
        if (!dir) break;
        struct stat before {};
        const bool existed = ::fstatat(dir.get(), part.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        reached /= part;
        dir = qel::openFolderBelow(dir.get(), m_root / reached.parent_path(), part, walk, &error);
        if (dir && !existed) own(dir.get(), 0770);
    }
    return dir ? true : fail(error);
}

// Copies a file of the installation to a new file (never replacing one, never through a link).
bool Setup::copyNew(const fs::path& from, const fs::path& to, std::string* error) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        *error = "cannot read " + from.string();
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return WriteNewFile(to, bytes.str(), error) != WriteOutcome::Failed;
}

// Writes the value only when it is missing.
template <class Write>
bool Setup::value(const std::string& key, const std::string& name, Write write) {
    const std::string full = key.empty() ? kRootKey : std::string(kRootKey) + "\\" + key;
    if (qel::regReadString(HKEY_LOCAL_MACHINE, full, name)) {
        ++m_result.valuesKept;
        return true;
    }
    if (write(full) != ERROR_SUCCESS)
        return fail("cannot write the registry value " + full + "\\" + name + " in " +
                    qel::registryDatabasePath() + " " + qel::registryLastErrorText());
    ++m_result.valuesWritten;
    return true;
}

bool Setup::number(const std::string& key, const std::string& name, uint32_t v) {
    return value(key, name, [&](const std::string& full) {
        return qel::regWriteDword(HKEY_LOCAL_MACHINE, full, name, v);
    });
}

bool Setup::text(const std::string& key, const std::string& name, const std::string& v) {
    return value(key, name, [&](const std::string& full) {
        return qel::regWriteString(HKEY_LOCAL_MACHINE, full, name, v);
    });
}

bool Setup::registryTree(const ModelDefault& model, const std::string& paper) {
    bool ok = number("", "PopupOnError", 1);
    ok = ok && number("LogInfo", "LifeTimeDate", 31) && number("LogInfo", "UseLog", 1);

    // Spool and folder watch. Files are taken oldest first, so prints come out in the order the
    // pictures were dropped.
    const std::string spool = "SpoolInfo";
    ok = ok && number(spool, "FolderCheckTime", 3000) && number(spool, "SpoolCheckTime", 1000) &&
         number(spool, "JobProcessTime", 100) && number(spool, "AutoSort", 1) &&
         number(spool, "HistoryLife", 10) && number(spool, "HistoryLifeCheck", 60);
    // The names of the colour types a print folder may be given: the print manager starts no
    // folder whose type has no name. 0 is what the settings program writes with the image
    // processing off, 1 with it on (the automatic set-up); 2 and 3 print without set-up too.
    ok = ok && text(spool, "ColorName0", "No image processing") &&
         text(spool, "ColorName1", "DSC (automatic set-up)") && text(spool, "ColorName2", "sRGB") &&
         text(spool, "ColorName3", "DSC (no automatic set-up)") &&
         text(spool, "FileExtension", "jpg;jpeg;tif;tiff;bmp");
    // Where the print manager finds the tone-curve creator, its 1D folder and parameter files.
    ok = ok &&
         text("QELCalib", "1DCreaterKey", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestovan\\QEL1DCreater") &&
         text("QELCalib", "1DCreaterExeValName", "EXEFileName") &&
         text("QELCalib", "1DPathValName", "1DPath") &&
         text("QELCalib", "QELParamFileName", "QELParam_%s.dat");
    // The settings program's limits: a print folder may use as many printers as the station has
    // slots (0 would refuse every folder), and it waits 10 s for the print manager's answer to a
    // hand-over (the manager answers at once; 0 would always time out).
    ok = ok && number(spool, "PrintSize_PrinterNum_Max", 6) &&
         number(spool, "WaitUpdateTimeout", 10000);

    // Print folder 1 is the one enabled folder; 2 to 10 are there, disabled, for the settings.
    // Its pictures get the automatic set-up (colour type 1) through the image set-up front end
    // and the parameter kit that setup copies beside the image set-up library's data. They are
    // centred on the paper without scaling (EnableResize 1): otherwise a picture larger than the
    // paper, as a camera makes them, is refused.
    for (int n = 1; ok && n <= kFolderCount; ++n) {
        const std::string key = spool + "\\SpoolInfo" + std::to_string(n);
        ok = number(key, "CheckEnable", n == 1 ? 1 : 0);
        if (n != 1 || !ok) continue;
        ok = text(key, "Folder", m_result.printFolder.string()) && number(key, "ColorType", 1) &&
             number(key, "EnableResize", 1) && text(key, "CurrentPrinter", model.name) &&
             text(key, "CurrentPaperSize", paper) && number(key, "PrinterPrintMode", 0);
        for (int id = 0; ok && id < kPrinterIds; ++id)
            ok = number(key, "UsePrinterID" + std::to_string(id), 1);
    }

    const std::vector<ModelDefault>& models = Models();
    ok = ok && text("Printer", "CurrentPrinter", model.name) &&
         text("Printer", "CurrentPaperSize", paper) &&
         number("Printer", "PrinterNum", static_cast<uint32_t>(models.size()));
    for (size_t i = 0; ok && i < models.size(); ++i)
        ok = text("Printer", "PrinterName" + std::to_string(i + 1), models[i].name);
    for (const ModelDefault& m : models) {
        if (!ok) break;
        const std::string key = std::string("Printer\\") + m.name;
        const std::string overlap = key + "\\OverLap";
        int32_t shortest = 0;
        for (const PaperDefault& p : m.papers)
            if (shortest == 0 || p.height < shortest) shortest = p.height;
        // "AUTO" names the automatic-size papers; the defaults have none, so every print is
        // scaled to cover its paper.
        ok = number(key, "ProductID", m.productId) && text(key, "AutoSize", "AUTO") &&
             number(key, "Sharpness", m.sharpness) && text(key, "LutName", m.lutName) &&
             text(key, "HQLutName", m.hqLutName) && number(key, "HighQuality", 0) &&
             number(key, "PaperSizeMin", static_cast<uint32_t>(shortest)) &&
             number(key, "MarginMain", 3) && number(key, "MarginSub", 3) &&
             number(key, "PaperNum", static_cast<uint32_t>(m.papers.size()));
        for (size_t j = 0; ok && j < m.papers.size(); ++j) {
            const PaperDefault& p = m.papers[j];
            const std::string name = p.name;
            ok = text(key, "PaperSize" + std::to_string(j + 1), name) &&
                 number(key, name + "_Width", static_cast<uint32_t>(p.width)) &&
                 number(key, name + "_Height", static_cast<uint32_t>(p.height)) &&
                 number(overlap, name + "_OverLapMain", static_cast<uint32_t>(p.overlapMain)) &&
                 number(overlap, name + "_OverLapSub", static_cast<uint32_t>(p.overlapSub));
        }
    }

    // A printer that reports an error is checked again every 20 s and printing resumes when it
    // recovers.
    ok = ok && number("Printer\\Status\\Setting", "AutoResetTimer", 20) &&
         number("Printer\\Status\\Setting", "EnableAutoReset", 1);
    // The print manager only writes the status of a printer slot a site enabled; every slot is
    // enabled, so each printer found is used.
    for (int slot = 1; ok && slot <= kPrinterSlots; ++slot)
        ok = number("Printer\\Status\\Printer" + std::to_string(slot), "EnablePrinter", 1);
    return ok;
}

bool Setup::neutralFile(const fs::path& path, const std::string& text) {
    std::string error;
    switch (WriteNewFile(path, text, &error)) {
        case WriteOutcome::Written:
            own(path, 0660);
            ++m_result.filesWritten;
            return true;
        case WriteOutcome::Kept:
            ++m_result.filesKept;
            return true;
        case WriteOutcome::Failed:
            break;
    }
    return fail(error);
}

// The print manager checks a model's table in its own folder; the image set-up library and the
// printer control API read it from the folder named like the running program. Each gets one.
bool Setup::tables(const fs::path& programFolder, const fs::path& dataFolder) {
    const std::string table3d = Neutral3dTableText();
    if (!folder(programFolder) || !folder(dataFolder)) return false;
    std::vector<fs::path> folders{programFolder};
    std::error_code ec;
    if (!fs::equivalent(programFolder, dataFolder, ec)) folders.push_back(dataFolder);
    // The tone-curve creator prints through the models' tables in its own folder.
    const fs::path curvewright = qel::programDir("curvewright");
    if (!folder(curvewright)) return false;
    folders.push_back(curvewright);
    // So does the printers' test tool, whose test print converts its picture through them.
    const fs::path servicekit = qel::programDir("servicekit");
    if (!folder(servicekit)) return false;
    folders.push_back(servicekit);
    for (const fs::path& f : folders)
        for (const ModelDefault& m : Models())
            if (!neutralFile(f / m.lutName, table3d) || !neutralFile(f / m.hqLutName, table3d))
                return false;
    return neutralFile(dataFolder / "VX3DDATA.DAT", table3d) &&
           neutralFile(dataFolder / "VX1DDATA.DAT", Neutral1dTableText());
}

// The image engine's data kit: its neutral profile files and the camera and reflection-scan
// set-up data, each written when it is not there.
bool Setup::engineData(const fs::path& kitFolder) {
    for (const qoro::datakit::KitFile& file : qoro::datakit::StationFiles()) {
        const fs::path path = kitFolder / file.path;
        if (!folder(path.parent_path()) ||
            !neutralFile(path, std::string(file.bytes.begin(), file.bytes.end())))
            return false;
    }
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles()) {
        if (!file.stationClass) continue;
        const fs::path path = kitFolder / "Setup" / file.stationClass / file.name;
        if (!folder(path.parent_path()) || !neutralFile(path, file.contents())) return false;
    }
    return true;
}

// The adjustment tool's test images, from the installed share folder into its program folder,
// each copied when it is not there. A build without the tool has none to copy.
bool Setup::adjustmentImages(const fs::path& toolFolder) {
    const fs::path source = qel::programFolder().parent_path() / "share/qel-station/tunebench";
    std::error_code ec;
    if (!fs::exists(source / "tstprintD1.bmp", ec)) return true;
    if (!folder(toolFolder)) return false;
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "tstprintD" + std::to_string(n) + ".bmp";
        if (fs::exists(fs::symlink_status(toolFolder / name, ec))) {
            ++m_result.filesKept;
            continue;
        }
        // A link where the installation and the root share a file system, else a copy; neither
        // replaces nor follows what is there.
        std::string error;
        fs::create_hard_link(source / name, toolFolder / name, ec);
        if (ec && !copyNew(source / name, toolFolder / name, &error))
            return fail("cannot copy " + (source / name).string() + " to " + toolFolder.string() +
                        ": " + error);
        if (fs::hard_link_count(toolFolder / name, ec) == 1) own(toolFolder / name, 0660);
        ++m_result.filesWritten;
    }
    return true;
}

// The printers' test tool prints its test picture from its own folder (kept when it is there: a
// site may print its own).
bool Setup::testPicture(const fs::path& toolFolder) {
    return folder(toolFolder) &&
           neutralFile(toolFolder / servicekit::kSampleImageName, servicekit::SampleImageFile());
}

// The automatic set-up's parameter kit, from the installed share folder into the Param folder
// of the image set-up library's data, each file copied when it is not there: a site's measured
// files under the same names survive.
bool Setup::setupParam(const fs::path& paramFolder) {
    const fs::path source = qel::programFolder().parent_path() / "share/qel-station/Param";
    std::error_code ec;
    if (!fs::is_directory(source, ec))
        return fail("the automatic set-up's parameter kit " + source.string() +
                    " is not installed");
    if (!folder(paramFolder)) return false;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = paramFolder / fs::relative(it->path(), source);
        if (it->is_directory()) {
            if (!folder(target)) return false;
            continue;
        }
        if (fs::exists(fs::symlink_status(target, ec))) {
            ++m_result.filesKept;
            continue;
        }
        std::string error;
        if (!copyNew(it->path(), target, &error))
            return fail("cannot copy " + it->path().string() + " to " + target.string() + ": " +
                        error);
        own(target, 0660);
        ++m_result.filesWritten;
    }
    if (ec) return fail("cannot read the parameter kit " + source.string() + ": " + ec.message());
    return true;
}

// The print system runs the station's backend as its user lp, which reaches the station root
// as a member of the station group. Only root can make it one; a setup of another user says what
// to run.
bool Setup::printSystemInGroup(const group& g) {
    const passwd* lp = ::getpwnam("lp");
    if (!lp) return true;  // no print system on this machine
    bool member = lp->pw_gid == g.gr_gid;
    for (char** m = g.gr_mem; m && *m && !member; ++m) member = std::strcmp(*m, "lp") == 0;
    if (member) return true;
    const std::string name = g.gr_name;
    if (::geteuid() != 0) {
        say("the print system's user lp is not in the group " + name + ": run \"usermod -a -G " +
            name + " lp\" as root for printing from CUPS");
        return true;
    }
    char usermod[] = "usermod", append[] = "-a", groups[] = "-G", user[] = "lp";
    std::string groupName = name;
    char* argv[] = {usermod, append, groups, groupName.data(), user, nullptr};
    pid_t pid = -1;
    int status = 0;
    // By its full path: setup runs as root, and no search path should choose the program.
    if (posix_spawn(&pid, "/usr/sbin/usermod", nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("cannot put the print system's user lp in the group " + name +
                    ": run \"usermod -a -G " + name + " lp\" as root");
    say("the print system's user lp joined the group " + name);
    return true;
}

bool Setup::components() {
    for (const std::string& c : m_options.components) {
        const fs::path lib = fs::path(c).is_absolute() ? fs::path(c) : qel::libraryFolder() / c;
        std::string path = lib.string();
        char tool[] = "qel-regsvr", silent[] = "/s";
        char* argv[] = {tool, silent, path.data(), nullptr};
        const int rc = qel::registrationTool(3, argv);
        if (rc != 0)
            return fail("cannot register the component library " + path + " (qel-regsvr " +
                        "exit code " + std::to_string(rc) + ")");
        ++m_result.componentsRegistered;
    }
    return true;
}

void Setup::run() {
    const ModelDefault* model = FindModel(m_options.model);
    if (!model) {
        fail("unknown printer model \"" + m_options.model + "\"");
        return;
    }
    const std::string paper = m_options.paper.empty() ? model->defaultPaper : m_options.paper;
    bool paperKnown = false;
    for (const PaperDefault& p : model->papers) paperKnown |= paper == p.name;
    if (!paperKnown) {
        fail("the model " + std::string(model->name) + " has no paper size \"" + paper + "\"");
        return;
    }
    if (!m_options.group.empty()) {
        const group* g = ::getgrnam(m_options.group.c_str());
        if (!g) {
            fail("no group \"" + m_options.group + "\" on this machine");
            return;
        }
        m_gid = g->gr_gid;
        if (!printSystemInGroup(*g)) return;
    }

    const fs::path root = rootFromEnvironment();
    m_root = root;
    const fs::path program = root / "Pressdeck";
    // The program file of the print manager is "pressdeck": where the folder of that name is not
    // there, it is the same folder.
    const fs::path data = root / "pressdeck";
    m_result.printFolder = root / "print";
    say("station root " + root.string());
    for (const fs::path& f :
         {root, root / "run", root / "windows", root / "windows/system32", m_result.printFolder,
          program, program / "Info", program / "Log", program / "Control"})
        if (!folder(f)) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(data, ec))) {
        fs::create_directory_symlink("Pressdeck", data, ec);
        if (ec) {
            fail("cannot create " + data.string() + ": " + ec.message());
            return;
        }
    }

    const fs::path registry = root / "registry.db";
    const bool newRegistry = !fs::exists(registry, ec);
    if (!registryTree(*model, paper)) return;
    if (newRegistry)
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path f = registry.string() + suffix;
            if (fs::exists(f, ec)) own(f, 0660);
        }
    say("registry: " + std::to_string(m_result.valuesWritten) + " values written, " +
        std::to_string(m_result.valuesKept) + " kept");

    if (!tables(program, data) || !engineData(root / "Lumaforge" / "Data") ||
        !setupParam(data / "Param") || !adjustmentImages(root / "tunebench") ||
        !testPicture(root / "servicekit"))
        return;
    say("colour tables: " + std::to_string(m_result.filesWritten) + " neutral tables written, " +
        std::to_string(m_result.filesKept) + " kept");

    if (!components()) return;
    say("components: " + std::to_string(m_result.componentsRegistered) + " libraries registered");
    say("print folder " + m_result.printFolder.string() + " (" + model->name + ", " + paper + ")");
}

}  // namespace

SetupResult SetupStation(const SetupOptions& options) {
    SetupResult result;
    Setup(options, result).run();
    return result;
}

fs::path DefaultComponentList() {
    return qel::programFolder().parent_path() / "share" / "qel-station" / "components.txt";
}

bool ReadComponentList(const fs::path& file, std::vector<std::string>* components,
                       std::string* error) {
    std::ifstream in(file);
    if (!in) {
        if (error) *error = "cannot read the component list " + file.string();
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        components->push_back(line.substr(start));
    }
    return true;
}

}  // namespace qelkit
