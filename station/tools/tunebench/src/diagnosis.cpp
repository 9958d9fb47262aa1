/*
 * Writes the diagnosis report, a text file about the computer, the printer driver files and the
 * printer itself, in that order. WriteDiagnosisReport opens the file and hands one ReportFile to
 * the three section writers. The facts about the computer come in ready gathered as SystemFacts,
 * while the other two sections query the link library as they write. A failed query does not end
 * the report. The progress bar may be null; otherwise it is stepped along the way and set back to
 * 0 at the end.
 */
#include "tunebench/diagnosis.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "linkwarden/linkwarden.h"
#include "qel/base/ini.h"
#include "qel/base/languages.h"
#include "qel/base/station_root.h"
#include "qel/ui/frame_window.h"
#include "tunebench/items.h"

namespace tunebench {

namespace {

// Text mode: every "\n" becomes CR LF.
class ReportFile {
  public:
    // Opened as binary because print adds the carriage returns itself. A failed open shows only in
    // ok(), which must be asked before the first print: print uses the file pointer unchecked.
    explicit ReportFile(const std::filesystem::path& file)
        : m_file(std::fopen(file.c_str(), "wb")) {}
    ~ReportFile() {
        if (m_file) std::fclose(m_file);
    }
    bool ok() const { return m_file != nullptr; }
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        // One call yields at most 1023 characters; vsnprintf cuts off the rest. The CR is added
        // after formatting, so line breaks inside an argument are converted too.
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        for (const char* c = text; *c; ++c) {
            if (*c == '\n') std::fputc('\r', m_file);
            std::fputc(*c, m_file);
        }
    }

  private:
    std::FILE* m_file;
};

// Names without folders: writeDrivers looks for gpd, ui and uni in the driver folder, lm and ini
// in the system folder, and processor in the print processor folder. A null processor leaves its
// line out of the report.
struct DriverFiles {
    const char *gpd, *ui, *uni, *lm, *processor, *ini;
};

// The printer kind is the row index, so the rows must keep their order, and a row added at the end
// needs the bound 8 raised with it. Any other kind gives null, including the -1 that stands for a
// failed query.
const DriverFiles* driverFilesOf(int kind) {
    static const DriverFiles kFiles[] = {
        {"krv15800.gpd", "krv158ui.dll", "krv158ud.dll", "krv158lm.dll", nullptr, "ERRMSG.INI"},
        {"mx31.gpd", "mx31ui.dll", "mx31ud.dll", "mx31lm.dll", nullptr, "ERRMSG.INI"},
        {"krvBrio.gpd", "krvBrioui.dll", "krvBrioud.dll", "krvBriolm.dll", "KRVPrint.dll",
         "ERRMSG_E.INI"},
        {"mx32.gpd", "mx32ui.dll", "mx32ud.dll", "mx32lm.dll", "MX32Print.dll", "ERRMSG_E_MX.INI"},
        {"KrvEbro.gpd", "KrvEbroui.dll", "KrvEbroud.dll", "KrvEbrolm.dll", nullptr, "ERR_Ebro.ini"},
        {"MX51.gpd", "MX51ui.dll", "MX51ud.dll", "MX51lm.dll", nullptr, "ERR_MX51.ini"},
        {"krvFjel.gpd", "krvFjelui.dll", "krvFjelud.dll", "krvFjellm.dll", "krvFjelpt.dll",
         "ERRMSGFjel.INI"},
        {"mx41.gpd", "mx41ui.dll", "mx41ud.dll", "mx41lm.dll", "MX41pt.dll", "ERRMSG_MX41.INI"},
        {"HS9.gpd", "HS9ui.dll", "HS9ud.dll", "HS9lm.dll", nullptr, "ERR_HS9.ini"},
    };
    return kind >= 0 && kind <= 8 ? &kFiles[kind] : nullptr;
}

std::string fileTime(const std::filesystem::path& file) {
    struct stat st {};
    struct tm local {};
    // A missing file, or a path that is no regular file, gets a zero date of the usual 16
    // characters, so the column keeps its width. Otherwise the time is local, with tm_year counted
    // from 1900 and tm_mon from 0: 99 and 0 print as "1999/01".
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !localtime_r(&st.st_mtime, &local))
        return "   0/00/00 00:00";
    char text[64];  // room for any int the fields can hold
    std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// The lower-case "unknown" belongs to the code 0xFFFF and the capitalised one to codes not listed,
// so the report tells the two apart.
const char* architectureText(int a) {
    switch (a) {
        case 0:
            return "Intel";
        case 1:
            return "MIPS";
        case 2:
            return "Alpha";
        case 3:
            return "PPC";
        case 6:
            return "IA64";
        case 0xFFFF:
            return "unknown";
        default:
            return "Unknown";
    }
}

const char* driveTypeText(int type) {
    static const char* kTypes[] = {"Bad drive", "Not root drive", "Removable", "HD",
                                   "Remote",    "CD-ROM",         "RAM"};
    // The type is the index into the names; a number outside 0 to 6 reads the same as type 0.
    return type >= 0 && type <= 6 ? kTypes[type] : "Bad drive";
}

void writeComputer(ReportFile& out, const SystemFacts& f, qel::ui::ProgressCtrl* progress) {
    auto step = [&] {
        if (progress) progress->StepIt();
    };
    out.print("[OS Version]\n");
    if (!f.osKnown) {
        out.print("OS version is unacquirable!!\n");
    } else {
        out.print("OS          :%s %s\n", f.osName.c_str(), f.kernelRelease.c_str());
        out.print("MajorVersion:%d\n", f.majorVersion);
        out.print("MinorVersion:%d\n", f.minorVersion);
        out.print("PlatformId  :unacquirable\n");
        out.print("Platform    :unacquirable\n");
    }
    out.print("\n");
    step();

    out.print("[System infomation]\n");
    out.print("Processor architecture:%s\n", architectureText(f.architecture));
    out.print("Memory page size      :%u\n", f.pageSize);
    out.print("Application Address   :unacquirable\n");
    out.print("Active Process Mask   :%" PRIx64 "\n", f.activeProcessorMask);
    out.print("Number of processorors:%d\n", f.processors);
    out.print("Processor Type        :%s\n", f.processorType == 386   ? "Intel 386"
                                             : f.processorType == 486 ? "Intel 486"
                                             : f.processorType == 586 ? "Intel Pentium"
                                                                      : "Unknown");
    out.print("Processor Level       :%d\n", f.processorLevel);
    out.print("\n");

    out.print("[Memory infomation]\n");
    if (f.memoryKnown) {
        out.print("Memory Load       :%u\n", f.memoryLoad);
        out.print("Total Phys        :%" PRIu64 "\n", f.totalPhys);
        out.print("Avail Phys        :%" PRIu64 "\n", f.availPhys);
        out.print("Total Page File   :%" PRIu64 "\n", f.totalPageFile);
        out.print("Avail Page File   :%" PRIu64 "\n", f.availPageFile);
    } else {
        // The same five labels as above, so the section keeps its lines when the memory figures
        // are not known.
        for (const char* label :
             {"Memory Load       :", "Total Phys        :", "Avail Phys        :",
              "Total Page File   :", "Avail Page File   :"})
            out.print("%sunacquirable\n", label);
    }
    out.print("Total Virtual     :unacquirable\n");
    out.print("Avail Virtual     :unacquirable\n");
    out.print("\n");

    out.print("[Drive infomation]\n");
    for (const DriveFact& d : f.drives) {
        out.print("%s [%s]\n", d.root.c_str(), driveTypeText(d.type));
        // Whole kilobytes, rounded down: 1535 bytes print as 1. Sizes that are not known print as
        // 0, so a 0 does not prove that a drive is full.
        const auto kb = [&](uint64_t bytes) { return d.sizesKnown ? bytes / 1024 : 0; };
        out.print("    FreeBytesAvailableToCaller:%" PRIu64 " KB\n", kb(d.freeToCaller));
        out.print("    TotalNumberOfBytes        :%" PRIu64 " KB\n", kb(d.total));
        out.print("    TotalNumberOfFreeBytes    :%" PRIu64 " KB\n", kb(d.totalFree));
        // One step per drive, so the length of the progress depends on the computer: the other
        // steps of a report add up to 13, which makes 15 with two drives.
        step();
    }
    out.print("\n");
    step();

    out.print("[Language infomation]\n");
    out.print("Country:%s\n", LanguageName(f.language));
    out.print("\n");
}

void writeDrivers(ReportFile& out, int printerId) {
    out.print("[Printer driver infomation]\n");
    int kind = -1;
    // The kind is used only when the query succeeded. Without a table row the section consists of
    // its heading and the blank line.
    const DriverFiles* files =
        mKRV_GetPrinterKind(printerId, &kind) == GOOD ? driverFilesOf(kind) : nullptr;
    if (files) {
        const auto system = qel::systemDir();
        const auto drivers = system / "spool/drivers/w32x86/3";
        out.print("GPD file    :%s\n", fileTime(drivers / files->gpd).c_str());
        out.print("UI file     :%s\n", fileTime(drivers / files->ui).c_str());
        out.print("UNI file    :%s\n", fileTime(drivers / files->uni).c_str());
        out.print("LM file     :%s\n", fileTime(system / files->lm).c_str());
        if (files->processor)
            out.print("P Processor :%s\n",
                      fileTime(system / "spool/prtprocs/w32x86" / files->processor).c_str());
        const std::string ini = (system / files->ini).string();
        // The default of 1 means that a missing file or entry also reports the support; the line
        // is left out when the entry reads as 0.
        if (GetPrivateProfileIntA("Setting", "ErrorMsg", 1, ini.c_str()) != 0)
            out.print("Multi languages support\n");
        std::ifstream gamma(qel::windowsDir() / "KRVAvla.BIN", std::ios::binary);
        // One byte longer than the read below and zeroed, so the text stays terminated even when
        // all 128 bytes arrive.
        char text[129] = {};
        // The byte count is tested, not the stream, because a short read sets the fail state yet
        // still delivers data: a file of 5950 bytes gives the 40 bytes from 5910 on. Printing
        // stops at the first zero byte.
        if (gamma && gamma.seekg(5910) && gamma.read(text, 128).gcount() > 0)
            out.print("Install Gamma[%s]\n", text);
    }
    out.print("\n");
}

// The queries are independent of each other. Where version, inquiry, parameters or status fail,
// one line with the library's result code replaces the values, and the next query is still made.
void writePrinter(ReportFile& out, int id, qel::ui::ProgressCtrl* progress) {
    auto step = [&] {
        if (progress) progress->StepIt();
    };
    out.print("[KRV infomation]\n");
    char version[40] = {};
    int r = mKRV_GetVersion(id, version);
    if (r == GOOD)
        out.print("Firm version           :%s\n", version);
    else
        out.print("KRV is not connect!!(GetVersion:%d)\n", r);
    out.print("Printer ID             :%d\n", id);
    // The serial the printer reports, as the frame and the maintenance dialog show it.
    const std::string serial = ReadSerialNumber(id).value_or("?????????");
    // Nine question marks stand for a serial that cannot be read or is not set, as wide as the
    // nine characters of a real one.
    out.print("Serial No              :%s\n", serial.c_str());
    step();
    KrvInquiry inquiry{};
    r = mKRV_GetInquiry(id, &inquiry);
    if (r == GOOD) {
        out.print("Resolution             :%d DPI\n", inquiry.Resolution);
        out.print("ColorType              :%x\n", inquiry.ColorType);
        out.print("DataType               :%x\n", inquiry.DataType);
        out.print("MaxImageSizeX          :%d\n", inquiry.MaxImageSizeX);
        out.print("MaxImageSizeY          :%d\n", inquiry.MaxImageSizeY);
    } else {
        out.print("KRV is not connect!!(GetInquiry:%d)\n", r);
    }
    int width = 0, height = 0;
    r = mKRV_GetParameter(id, &width, &height);
    if (r == GOOD) {
        out.print("Width                  :%d\n", width);
        out.print("Height                 :%d\n", height);
    } else {
        out.print("KRV is not connect!!(GetParameter:%d)\n", r);
    }
    int count = 0;
    step();
    mKRV_GetPrintCount(id, &count);
    out.print("Print Count            :%d\n", count);
    step();
    mKRV_GetRibbonCount(id, &count);
    out.print("Ribbon Count           :%d\n", count);
    step();
    mKRV_GetTakeupDiameter(id, &count);
    out.print("Ribbon Remaining Length:%d\n", count);
    step();
    mKRV_GetHeadCount(id, &count);
    out.print("Head Count             :%d\n", count);
    step();
    mKRV_GetCutterCount(id, &count);
    out.print("Cutter Count           :%d\n", count);
    WORD t[2] = {};
    // The readings are printed as tenths, so 253 becomes 25.3. On failure both are set to 0,
    // whatever the call left in them.
    if (mKRV_GetTemperature(id, t) != GOOD) t[0] = t[1] = 0;
    out.print("Head temp              :%.1f\n", t[0] / 10.0);
    out.print("Room temp              :%.1f\n", t[1] / 10.0);
    step();
    BYTE s[14] = {};
    r = mKRV_Get_StatusEx(id, s);
    if (r == GOOD)
        out.print(
            "Printer Status Ex:%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
            "%02X %02X\n",
            s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13]);
    else
        out.print("KRV is not connect!!(Get_StatusEx:%d)\n", r);

    out.print("[MC data]\n");
    step();
    auto table = std::make_unique<MCdataItem[]>(KRV_MCDATA_TABLE_SIZE);
    // The loop below ends at the first empty key, so the table must start out zeroed: if the read
    // delivers nothing, no item is printed, and after a shorter list the zeros mark its end.
    std::memset(table.get(), 0, sizeof(MCdataItem) * KRV_MCDATA_TABLE_SIZE);
    mKRV_ReadMCdata2(id, table.get());
    step();
    for (int i = 0; i < KRV_MCDATA_TABLE_SIZE && table[i].key[0]; ++i) {
        // Ends the key inside its field, so that %s cannot run on into the value when the key
        // fills all its bytes.
        table[i].key[sizeof table[i].key - 1] = 0;
        out.print("%s=%d\n", table[i].key, table[i].value);
    }
}

}  // namespace

const char* LanguageName(int language) {
    // Negative numbers are sorted out before the cast, which would turn -1 into 4294967295. They
    // share the name "default" with numbers the language table does not know.
    const char* name = language < 0 ? nullptr : qel::primaryLanguageName(unsigned(language));
    return name ? name : "default";
}

// True means that the file could be opened and the sections were run; it says nothing about
// whether the printer answered, which has to be read from the report.
bool WriteDiagnosisReport(const std::filesystem::path& file, int printerId,
                          const SystemFacts& facts, qel::ui::ProgressCtrl* progress) {
    bool written = false;
    {
        // The inner block closes the file before the function returns, so the caller can open the
        // finished report at once.
        ReportFile out(file);
        if (out.ok()) {
            if (progress) progress->StepIt();
            writeComputer(out, facts, progress);
            writeDrivers(out, printerId);
            if (progress) progress->StepIt();
            writePrinter(out, printerId, progress);
            written = true;
        }
    }
    if (progress) progress->SetPos(0);
    return written;
}

}  // namespace tunebench
