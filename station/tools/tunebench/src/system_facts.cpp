// The computer's facts for the diagnosis report, from Linux.
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "qel/base/languages.h"
#include "tunebench/diagnosis.h"

namespace tunebench {

namespace {

// Takes the text after the 12 characters of "PRETTY_NAME=" and drops the first and last character
// if it starts with a quote. Falls back to "Linux" when the file or the entry is absent.
std::string osReleaseName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return "Linux";
}

void readMemory(SystemFacts& f) {
    std::ifstream in("/proc/meminfo");
    std::map<std::string, uint64_t> kb;
    std::string key;
    uint64_t value = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The key is read with its colon, "MemTotal:", and stored without it. The unit behind the
        // number is not needed.
        if (fields >> key >> value) kb[key.substr(0, key.size() - 1)] = value;
    }
    // Leaves before memoryKnown is set if either figure is absent; the zero test also protects the
    // division below.
    if (!kb.count("MemTotal") || !kb.count("MemAvailable") || kb["MemTotal"] == 0) return;
    f.memoryKnown = true;
    f.totalPhys = kb["MemTotal"] * 1024;
    f.availPhys = kb["MemAvailable"] * 1024;
    // A missing swap entry counts as 0, because the map's operator[] creates it with that value.
    f.totalPageFile = f.totalPhys + kb["SwapTotal"] * 1024;
    f.availPageFile = f.availPhys + kb["SwapFree"] * 1024;
    // With 16000 in all and 4000 available this gives 100 - 25 = 75. The division rounds down, so
    // the load rounds up.
    f.memoryLoad = static_cast<uint32_t>(100 - f.availPhys * 100 / f.totalPhys);
}

void readProcessor(SystemFacts& f) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu family", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        f.processorLevel = std::atoi(line.c_str() + colon + 1);
        // Needs f.architecture to be set already. Family 3 gives 386, 4 gives 486 and 5 gives 586;
        // other families leave the type untouched.
        if (f.architecture == 0 && f.processorLevel >= 3 && f.processorLevel <= 5)
            f.processorType = 386 + (f.processorLevel - 3) * 100;
        break;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask has 64 bits, so only processors 0 to 63 are recorded: 0 and 2 allowed gives 5.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < 64; ++c)
            if (CPU_ISSET(c, &set)) f.activeProcessorMask |= uint64_t(1) << c;
}

// Returns 4 for network file systems, 5 for optical ones, 2 for a disk whose removable flag is 1,
// and 3 for the rest, including a disk whose flag cannot be read.
int driveType(const std::string& device, const std::string& type) {
    if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3") return 4;
    if (type == "iso9660" || type == "udf") return 5;
    // The flag belongs to the whole disk, so the partition part is cut off: "/dev/sda1" becomes
    // "sda", and "nvme0n1p2" first loses the 2 and then the p to give "nvme0n1".
    const std::string name = device.substr(device.rfind('/') + 1);
    std::string disk = name;
    while (!disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()))) disk.pop_back();
    if (disk.size() > 1 && disk.back() == 'p' && name.rfind("nvme", 0) == 0) disk.pop_back();
    std::ifstream removable("/sys/block/" + disk + "/removable");
    int r = 0;
    if (removable >> r && r == 1) return 2;
    return 3;
}

// The mount table's octal escapes (a blank in a mount point is "\040").
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs three more characters after the backslash; a backslash closer to the end
        // is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

void readDrives(SystemFacts& f) {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mount, type;
        if (!(fields >> device >> mount >> type)) continue;
        const bool remote = type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3";
        if (device.rfind("/dev/", 0) != 0 && !remote) continue;  // only real file systems
        DriveFact d;
        // Decoded only after the line was split at blanks, since the escapes are what keep a mount
        // point with blanks in one field.
        d.root = unescape(mount);
        d.type = driveType(device, type);
        struct statvfs vfs {};
        if (::statvfs(d.root.c_str(), &vfs) == 0) {
            d.sizesKnown = true;
            // f_bavail leaves out the blocks reserved for privileged users, while f_bfree below
            // counts them. Widening before the multiplication keeps large disks from overflowing
            // where the fields are 32 bits.
            d.freeToCaller = uint64_t(vfs.f_bavail) * vfs.f_frsize;
            d.total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
            d.totalFree = uint64_t(vfs.f_bfree) * vfs.f_frsize;
        }
        // Also listed when statvfs fails, then without sizesKnown being set.
        f.drives.push_back(d);
    }
}

}  // namespace

// Any "i?86" name, such as i686, gives 0, and names that match no test give 0xFFFF.
int ArchitectureOfMachine(const std::string& m) {
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return 0;
    if (m.rfind("mips", 0) == 0) return 1;
    if (m == "alpha") return 2;
    if (m.rfind("ppc", 0) == 0 || m.rfind("powerpc", 0) == 0) return 3;
    if (m == "ia64") return 6;
    if (m == "x86_64") return 9;
    if (m == "aarch64") return 12;
    return 0xFFFF;
}

// Cuts the locale at the first "_", "." or "@", so "de_DE.UTF-8" is looked up as "de". No locale,
// "C" and "POSIX" give 9; a code the lookup answers with 0 gives -1.
int LanguageOfLocale(const std::string& locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return 9;
    const std::string code = locale.substr(0, locale.find_first_of("_.@"));
    const unsigned id = qel::primaryLanguageOfIso(code);
    return id ? static_cast<int>(id) : -1;
}

SystemFacts ReadSystemFacts() {
    SystemFacts f;
    struct utsname u {};
    if (::uname(&u) == 0) {
        f.osKnown = true;
        f.osName = osReleaseName();
        f.kernelRelease = u.release;
        std::sscanf(u.release, "%d.%d", &f.majorVersion, &f.minorVersion);
        f.architecture = ArchitectureOfMachine(u.machine);
    }
    f.pageSize = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
    f.processors = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    // Has to follow the uname block, because it reads f.architecture.
    readProcessor(f);
    readMemory(f);
    readDrives(f);
    const char* locale = nullptr;
    // Tries the variables in their POSIX order of precedence and passes over one that is set but
    // empty. If none has a value, locale may still be null, which the next call guards against.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if ((locale = std::getenv(name)) && *locale) break;
    f.language = LanguageOfLocale(locale ? locale : "");
    return f;
}

}  // namespace tunebench
