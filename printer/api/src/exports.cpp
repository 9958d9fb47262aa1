/*
 * Carries out the library's exported calls: start-up, shutdown, last-error lookup and the work on
 * 1D and 3D colour tables. Apart from VQP_GetLastError, their bodies run inside ExportFrame, and a
 * failed step leaves by a thrown return code, so the lines after it do not run. The 1D file calls
 * use the caller's buffer both ways: it arrives holding a folder and is rewritten as the full path
 * of the file. VQP_Init sets the initialised flag as its last step, and VQP_Finish returns at once
 * when the flag is not set.
 */
#include <cstring>
#include <string>

#include "library.h"
#include "lut.h"
#include "paths.h"
#include "printers.h"
#include "qel/base/files.h"

namespace fs = std::filesystem;
using namespace pressgate;

namespace pressgate {

namespace {

// Returns only for LUT_OK. Mapping stores the detail before the throw, so VQP_GetLastError can
// report it afterwards.
void raiseLut(uint32_t lut, CPrinterObject* printer) {
    if (lut != LUT_OK) Raise(MapLutCode(lut, printer));
}

// The name depends on the printer kind and serial: kind 4 with serial 123 gives KR1DEbro_123.dat.
// A kind without a pattern gives an empty name, which callers have to expect.
std::string modelFileName(const CPrinterObject& p) {
    const char* pattern = nullptr;
    switch (p.m_kind) {
        case 2:
            pattern = "KR1DBrio_%s.dat";
            break;
        case 4:
            pattern = "KR1DEbro_%s.dat";
            break;
        case 6:
            pattern = "KR1DCorvo_%s.dat";
            break;
        case 9:
            pattern = "KR1DEbroA_%s.dat";
            break;
        case 11:
            pattern = "KR1DDune_%s.dat";
            break;
        default:
            return {};
    }
    char name[VQP_MAX_PATH * 2];
    std::snprintf(name, sizeof name, pattern, p.m_serial.c_str());
    return name;
}

// The name used whatever the printer kind; the search falls back to it when there is no model
// file.
std::string genericFileName(const CPrinterObject& p) {
    char name[VQP_MAX_PATH * 2];
    std::snprintf(name, sizeof name, "KR1Ddata_%s.dat", p.m_serial.c_str());
    return name;
}

// The folder text of a caller's path buffer; a text that does not end within the buffer's
// documented size is refused.
std::string folderText(const char* buffer, CPrinterObject* printer) {
    if (!buffer) raiseLut(LUT_NO_IMAGE, printer);
    // The count stops at the buffer's documented size, so an unterminated text is not read past
    // it. The result is a copy because appendName later overwrites the buffer.
    const size_t n = strnlen(buffer, VQP_MAX_PATH);
    if (n >= VQP_MAX_PATH) raiseLut(LUT_NO_IMAGE, printer);
    return std::string(buffer, n);
}

// Appends a name in place; a path that would not fit the buffer is refused before any byte is
// written.
void appendName(char* buffer, const std::string& folder, const std::string& name,
                CPrinterObject* printer) {
    // The sum must stay below the size to leave room for the terminator. No separator is added, so
    // the folder has to end with its own: "out/" and "KR1Ddata_7.dat" give "out/KR1Ddata_7.dat".
    if (folder.size() + name.size() >= VQP_MAX_PATH) raiseLut(LUT_NO_IMAGE, printer);
    // Writing the folder again drops a name appended earlier, which lets one buffer serve several
    // candidates in turn.
    std::memcpy(buffer, folder.data(), folder.size());
    std::memcpy(buffer + folder.size(), name.c_str(), name.size() + 1);
}

// One call into the lookup-table library: its name before, its LUT code after, a failure raised.
template <class Run>
void lutStep(const char* operation, CPrinterObject* printer, Run run) {
    SdkLog50("\t\t%s()", operation);
    const uint32_t lut = run();
    // Logged before raiseLut, so the log also shows the code of a failed step.
    SdkLog50("\t\t%s() return %08Xh", operation, lut);
    raiseLut(lut, printer);
}

bool isFile(const std::string& path) {
    // With an error code passed in, a missing path gives false instead of an exception; a
    // directory gives false as well.
    std::error_code ec;
    return fs::is_regular_file(NativePath(path.c_str()), ec);
}

}  // namespace
}  // namespace pressgate

VQP_API VqpReturnCode VQP_Init() {
    return ExportFrame("VQP_Init", [] {
        std::memset(Library().printingTable, 0, sizeof Library().printingTable);
        RequireUsableStationRoot();
        StartNotificationThread();
        // Cleared ahead of the loading step, so a failure there leaves its own detail behind.
        SetLastDetail(0);
        auto& container = Container();
        // A link library that is still loaded, as after a VQP_Finish that could not end a job
        // thread, is used again and not loaded twice.
        if (!container.Table().Loaded()) {
            const std::string file =
                LinkLibraryFile(Library().debug, Library().pressgateFile.parent_path());
            // Whatever LoadLibrary returns, the caller gets the one code for a missing library,
            // detail 0x04010001.
            if (container.LoadLibrary(file) != PRINTER_OK)
                Raise(MapPrinterResult(PRINTER_RET_NO_LIBRARY, nullptr));
        }
        SdkLog50("\t\tOPERATEIMG_Init_3DLut()");
        OPERATEIMG_Init_3DLut();
        SdkLog50("\t\tOPERATEIMG_Init_3DLut() return");
        SdkLog50("\t\tOPERATEIMG_Init_1DLut()");
        OPERATEIMG_Init_1DLut();
        SdkLog50("\t\tOPERATEIMG_Init_1DLut() return");
        const fs::path ini = ProgramFolder() / "CCORRECT.INI";
        Apply1dParameters(ini);
        ApplyBrightnessRange(ini);
        ApplyLinearAndGamma(ini);
        SetCurrentSharpness(ReadSharpness(ini));
        // Set last, so a first start that throws part-way does not count as initialised.
        Library().initialised = true;
    });
}

VQP_API VqpReturnCode VQP_Finish() {
    return ExportFrame("VQP_Finish", [] {
        // A second VQP_Finish, or one without a completed VQP_Init, ends here without an error.
        if (!Library().initialised) return;
        SdkLog50("\t\tFinish_3DLut()");
        Finish_3DLut();
        SdkLog50("\t\tFinish_3DLut() return");
        SdkLog50("\t\tFinish_1DLut()");
        Finish_1DLut();
        SdkLog50("\t\tFinish_1DLut() return");
        // A job thread that did not end in time may still be inside the link library.
        const bool ended = EndAllJobThreads();
        // The numbers of this use of the library name nothing once it has finished.
        Container().Clear();
        // Unloading is tied to the job threads having ended, because unloading code that a thread
        // is still running would crash the process. The kept notification ids are released under
        // the same condition.
        if (ended) {
            Container().UnloadLibrary();
            ReleaseKeptNotificationIds();
        } else
            SdkLog50("\tLink library kept loaded: a print job thread is still running.");
        StopNotificationThread();
        Library().initialised = false;
    });
}

// Number 0 asks for the library-wide detail, other numbers for that printer's own. An unknown
// number returns DETAIL_NO_SUCH_PRINTER without storing it, so asking does not alter the recorded
// details.
VQP_API VqpDetailCode VQP_GetLastError(int printerNo) {
    SdkLog50("VQP_GetLastError()");
    VqpDetailCode detail = DETAIL_NO_SUCH_PRINTER;
    if (printerNo == 0)
        detail = LastDetail();
    else if (CPrinterObject* p = Container().Find(printerNo))
        detail = p->m_lastDetail;
    SdkLog50("VQP_GetLastError() return %08Xh", detail);
    return detail;
}

VQP_API VqpReturnCode VQP_Generate1dData(unsigned char* table, int d, int c, int m, int y) {
    return ExportFrame("VQP_Generate1dData", [&] {
        SdkLog50("\t\t< 1D LUT data param : D %d, C %d, M %d, Y %d >", d, c, m, y);
        // No printer is involved, so a failure is recorded library-wide only and is read with
        // VQP_GetLastError(0).
        lutStep("OPERATEIMG_Generate_1DLutData", nullptr,
                [&] { return OPERATEIMG_Generate_1DLutData(table, d, c, m, y); });
    });
}

VQP_API VqpReturnCode VQP_Generate1dDataWithGammaCurve(unsigned char* table, int d, int c, int m,
                                                       int y) {
    return ExportFrame("VQP_Generate1dDataWithGammaCurve", [&] {
        SdkLog50("\t\t< 1D LUT data param : D %d, C %d, M %d, Y %d >", d, c, m, y);
        lutStep("OPERATEIMG_Generate_1DLutDataWithGammaCurve", nullptr,
                [&] { return OPERATEIMG_Generate_1DLutDataWithGammaCurve(table, d, c, m, y); });
    });
}

VQP_API VqpReturnCode VQP_Make1dDataLinear(unsigned char* table, int r, int g, int b) {
    return ExportFrame("VQP_Make1dDataLinear", [&] {
        SdkLog50("\t\t< 1D LUT data param : R %d, G %d, B %d >", r, g, b);
        lutStep("OPERATEIMG_Make_1DLutDataLinear", nullptr,
                [&] { return OPERATEIMG_Make_1DLutDataLinear(table, r, g, b); });
    });
}

VQP_API VqpReturnCode VQP_Make1dDataGammaCurve(unsigned char* table, int r, int g, int b) {
    return ExportFrame("VQP_Make1dDataGammaCurve", [&] {
        SdkLog50("\t\t< 1D LUT data param : R %d, G %d, B %d >", r, g, b);
        lutStep("OPERATEIMG_Make_1DLutDataGammaCurve", nullptr,
                [&] { return OPERATEIMG_Make_1DLutDataGammaCurve(table, r, g, b); });
    });
}

VQP_API VqpReturnCode VQP_Create1dDataFile(int printerNo, unsigned char* table, char* folder) {
    return ExportFrame("VQP_Create1dDataFile", [&] {
        CPrinterObject* p = LookupPrinter(printerNo);
        const std::string name = modelFileName(*p);
        const std::string dir = folderText(folder, p);
        appendName(folder, dir, name, p);
        // Clears a read-only mark on an existing file so that it can be overwritten. The result is
        // ignored, as the file may not exist yet.
        SetFileAttributesA(NativePath(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
        SdkLog50("\t\t< Create 1D LUT data file path : %s >", folder);
        lutStep("OPERATEIMG_Create_1DLutFile", p,
                [&] { return OPERATEIMG_Create_1DLutFile(table, folder); });
    });
}

VQP_API VqpReturnCode VQP_Delete1dDataFile(int printerNo, char* folder) {
    return ExportFrame("VQP_Delete1dDataFile", [&] {
        CPrinterObject* p = LookupPrinter(printerNo);
        const std::string dir = folderText(folder, p);
        bool deleted = false;
        // Both names are tried and one deletion is enough for success. The buffer ends up holding
        // the model path, even when only the generic file was deleted.
        for (const std::string& name : {genericFileName(*p), modelFileName(*p)}) {
            appendName(folder, dir, name, p);
            const std::string path = NativePath(folder).string();
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (isFile(folder) && DeleteFileA(path.c_str())) {
                SdkLog50("\t\t< Delete 1D LUT data file path : %s >", folder);
                deleted = true;
            }
        }
        if (!deleted) raiseLut(LUT_1D_NOT_READ, p);
    });
}

static VqpReturnCode search1dDataFile(int printerNo, char* folder) {
    return ExportFrame("VQP_Search1dDataFile", [&] {
        CPrinterObject* p = LookupPrinter(printerNo);
        const std::string dir = folderText(folder, p);
        // The model's own file takes precedence over the generic one. Candidates are tested on a
        // separate string, so the buffer changes only once a file is found.
        for (const std::string& name : {modelFileName(*p), genericFileName(*p)}) {
            // A kind without a model file goes straight to the generic name; an empty name would
            // test the folder text itself.
            if (name.empty()) continue;
            if (dir.size() + name.size() >= VQP_MAX_PATH) raiseLut(LUT_NO_IMAGE, p);
            if (!isFile(dir + name)) continue;
            appendName(folder, dir, name, p);
            SetFileAttributesA(NativePath(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
            SdkLog50("\t\t< Search 1D LUT data file path : %s >", folder);
            return;
        }
        // The folder text is gone after a failed search, so a caller must fill the buffer again
        // before another try.
        folder[0] = '\0';
        raiseLut(LUT_1D_NOT_READ, p);
    });
}

static VqpReturnCode do1dLut(HGLOBAL image, char* path) {
    return ExportFrame("VQP_Do1dLut", [&] {
        SdkLog50("\t\t< 1D LUT data file path : %s >", path ? path : "");
        SdkLog50("\t\tOPERATEIMG_1DLutConversion()");
        // A null path is refused before the conversion is called, with detail 0x04010202 and
        // return code 0x24012900.
        if (!path) raiseLut(LUT_NO_IMAGE, nullptr);
        const uint32_t lut = OPERATEIMG_1DLutConversion(image, path);
        SdkLog50("\t\tOPERATEIMG_1DLutConversion() return %08Xh", lut);
        raiseLut(lut, nullptr);
    });
}

VQP_API VqpReturnCode VQP_Search1dDataFile(int printerNo, char* folder) {
    return search1dDataFile(printerNo, folder);
}

VQP_API VqpReturnCode VQP_Do1dLut(HGLOBAL image, char* path) {
    return do1dLut(image, path);
}

// Calls the search and the conversion as full export calls (each with its own log lines).
VQP_API VqpReturnCode VQP_Exec1dConversion(int printerNo, HGLOBAL image) {
    return ExportFrame("VQP_Exec1dConversion", [&] {
        LookupPrinter(printerNo);
        char buffer[VQP_MAX_PATH] = {};
        // The slash is needed because the search joins folder and name as they stand.
        const std::string dir = ProgramFolder().string() + "/";
        if (dir.size() >= VQP_MAX_PATH) raiseLut(LUT_1D_NOT_READ, nullptr);
        std::memcpy(buffer, dir.c_str(), dir.size() + 1);
        // The inner call has its own ExportFrame, so its failure arrives as a returned code.
        // Raising that code again passes it on unmapped and leaves the detail stored by the inner
        // call in place.
        const VqpReturnCode found = search1dDataFile(printerNo, buffer);
        if (found != VQP_OK) {
            SdkLog50("\t\tVQP_Do1dLut() is not called.");
            Raise(found);
        }
        const VqpReturnCode done = do1dLut(image, buffer);
        if (done != VQP_OK) Raise(done);
    });
}

VQP_API VqpReturnCode VQP_LutConversionForPrinter(HGLOBAL image, char* path) {
    return ExportFrame("VQP_LutConversionForPrinter", [&] {
        // The empty text stands in for a null path in the log only; the conversion receives the
        // pointer as given.
        SdkLog50("\t\t< 3D LUT data file path : %s >", path ? path : "");
        lutStep("OPERATEIMG_LutConversionForPrinter", nullptr,
                [&] { return OPERATEIMG_LutConversionForPrinter(image, path); });
    });
}
