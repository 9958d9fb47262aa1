// The printer-list client of the two set-up programs: it loads and initialises the printer
// control API (Pressgate), finds which connected printers belong to the printer models that the
// print manager's registry configures, and finishes the API again.
//
// Two forms share the operations:
// - Ruleboard (the print-condition settings program) fills a table indexed by printer ID. While
//   the print manager runs (its shared printer table exists) the table is read from there and
//   the printers are not touched; otherwise every enumeration and information call is made under
//   the cross-process mutex "RA-ZI Printer SDK Mutex", which the print manager holds around its
//   own enumeration. Its binding is the print manager's (LoadPressgate).
// - Idstamp (the printer-ID program) appends one record per match with the printer's whole
//   information and can give a printer a new ID. It takes no lock: the printer-ID program and
//   the print manager never run at once. Its binding (LoadPressgateChecked) needs all 21 entries.
// Both bindings fill the process's one table of entries, so one process uses one form at a time:
// a form's Finish frees what either loaded.
//
// Matching: a connected printer's product ID (16 bits, sign-extended) is compared with the
// "ProductID" of every configured model (32 bits, not masked), in registry order; a printer that
// matches two models counts twice, one of no configured model is left out (but counted as
// connected).
//
// A printer number is Pressgate's handle of one enumeration (0x01000001 ...); the ID is
// VqpPrinterInfo.printerId. A new ID (VQP_SetUsbNo) takes effect at the next enumeration, so the
// numbers collected keep addressing the printers they were enumerated for.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pressgate/pressgate.h"
#include "pressgatebind/pressgate_entries.h"
#include "qel/base/types.h"

namespace qelsettings {

inline constexpr int kPrinterIdCount = 8;

// Ruleboard form: the connected printers by printer ID 0 to 7.
struct PrinterSlotTable {
    std::array<int, kPrinterIdCount> present{};
    std::array<std::string, kPrinterIdCount> name{};  // filled by the dialog, not the client
    std::array<int, kPrinterIdCount> productId{};
    int count = 0;  // matches found (the configured table: configured models)
    std::array<int, kPrinterIdCount> mediaType{-1, -1, -1, -1, -1, -1, -1, -1};
};

// Idstamp form: one connected printer of a configured model.
struct DetectedPrinter {
    int printerNumber = 0;  // as VQP_EnumPrinter listed it
    std::string name;       // the configured model's name
    int productId = 0;      // the configured model's product ID
    VqpPrinterInfo info{};
};

struct ConfiguredPrinter {
    std::string name;
    unsigned productId = 0;
};

// The models of "PrinterNum" / "PrinterName%d" and their "ProductID", in registry order.
std::vector<ConfiguredPrinter> ReadConfiguredPrinters();

// Idstamp's binding: the process's table of Pressgate entries (pressgatebind), loaded with the
// 21 entries Idstamp looks up, every one of them needed.
using PressgateCheckedTable = pressgatebind::PressgateEntries;

PressgateCheckedTable& PressgateChecked();
// Loads the station's Pressgate (or libraryFile) once; 1 when loaded and every entry is there,
// 0 otherwise (the library is freed again).
int LoadPressgateChecked(const std::string& libraryFile = "");
void FreePressgateChecked();
// For tests: a table of stand-in entries taken as the loaded library (module may stay null);
// LoadPressgateChecked then succeeds at once and FreePressgateChecked only clears it.
void InstallPressgateChecked(const PressgateCheckedTable& table);

// The print manager's shared printer table "RA-ZI Share Memory".
bool IsSharedMemoryPresent();
// length bytes from offset into destination; false (nothing copied) when the mapping is missing
// or offset + length passes 4095.
bool ReadSharedMemory(void* destination, int length, int offset);

class CPrinterApiClient {
  public:
    enum class Form { Ruleboard, Idstamp };

    explicit CPrinterApiClient(Form form) : m_form(form) {}
    // Does not finish the API.
    virtual ~CPrinterApiClient() = default;

    // The library file both forms load (empty: the station's Pressgate). Tests name another.
    static void SetLibraryFile(const std::string& file);

    BOOL Initialize();
    // Finishes the API when it was initialised and frees the library when it was loaded. TRUE.
    BOOL Finish();
    // Ruleboard form. *connectedCount: the printers connected (also those of no configured
    // model). FALSE when the enumeration fails or lists none (outputs untouched then).
    BOOL CollectPrinters(int* connectedCount, PrinterSlotTable* table);
    // Idstamp form: records appended; FALSE at the first failing call (records kept).
    BOOL CollectPrinters(int* connectedCount, std::vector<DetectedPrinter>* printers);
    // Idstamp form: VQP_SetUsbNo of the record's printer number.
    BOOL ChangePrinterId(DetectedPrinter record, int newId);

    int m_libraryLoaded = 0;
    int m_apiInitialised = 0;

  private:
    // The connected count and each printer's information, by form; false on a failing call.
    bool enumerate(int* count, int* numbers);
    bool printerInfo(int index, int number, VqpPrinterInfo* info, bool* skip);

    Form m_form;
};

}  // namespace qelsettings
