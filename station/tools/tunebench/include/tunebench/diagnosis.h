// The diagnosis report: a text file about the computer, the printer driver files and the
// connected printer, written in one pass with the frame's progress control advancing.
//
// The computer sections keep the design's headers, labels and order; their facts are Linux's
// (SystemFacts): the distribution and kernel release, the machine mapped to the architecture
// numbers the report names, meminfo, the mounted real file systems as drives with their statvfs
// sizes (64-bit figures), the locale's language. A fact that Linux has no counterpart for prints
// "unacquirable". Driver files are looked up in the station's system folder. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel::ui {
class ProgressCtrl;
}

namespace tunebench {

struct DriveFact {
    std::string root;
    int type = 3;  // 0 bad, 1 not a root, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM
    bool sizesKnown = false;
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;  // bytes
};

struct SystemFacts {
    bool osKnown = false;
    std::string osName;         // "Debian GNU/Linux 12 (bookworm)"
    std::string kernelRelease;  // "6.1.0-18-amd64"
    int majorVersion = 0, minorVersion = 0;
    int architecture = 0xFFFF;  // the report's architecture numbers
    uint32_t pageSize = 0;
    uint64_t activeProcessorMask = 0;
    int processors = 0;
    int processorType = 0;  // 386, 486, 586 or 0
    int processorLevel = 0;
    bool memoryKnown = false;
    uint32_t memoryLoad = 0;
    uint64_t totalPhys = 0, availPhys = 0, totalPageFile = 0, availPageFile = 0;
    std::vector<DriveFact> drives;
    int language = 0;  // primary language number of the locale
};

// The facts of this computer.
SystemFacts ReadSystemFacts();
// The architecture number of a machine name of uname ("i686" 0, "x86_64" 9, ...).
int ArchitectureOfMachine(const std::string& machine);
// The primary language number of a locale name ("ja_JP.UTF-8" 17; "C" and "POSIX" English).
int LanguageOfLocale(const std::string& locale);
// The English name the report gives a primary language number ("default" when not listed).
const char* LanguageName(int language);

// Writes the report for the printer ID; false when the file cannot be created. progress may
// be null.
bool WriteDiagnosisReport(const std::filesystem::path& file, int printerId,
                          const SystemFacts& facts, qel::ui::ProgressCtrl* progress);

}  // namespace tunebench
