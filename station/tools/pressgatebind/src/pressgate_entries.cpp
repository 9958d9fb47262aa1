/*
 * Keeps the process's one table of Pressgate functions. Loading opens the library, matches each
 * requested name against the table's slots and stores the address found; a needed name that is not
 * found undoes the whole load. The table, the installed flag and the library file name are plain
 * globals without a lock, so loading, installing and freeing must not overlap with calls through
 * the table. The two wrappers here cope with an empty slot by giving back an error value.
 */
#include "pressgatebind/pressgate_entries.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "qel/base/module.h"

namespace pressgatebind {

namespace {

PressgateEntries g_entries;
bool g_installed = false;
std::string g_libraryFile;

// Looks one name up into the slot of the same name; true when the library has that entry and
// the table a slot for it.
bool bindByName(PressgateEntries& t, HMODULE m, const char* name) {
    // Stays false both when no slot has this name and when the library lacks the entry, so the
    // caller treats the two alike.
    bool found = false;
    // The result tells whether the name matched, not whether an address was found: a match ends
    // the || chain below even when the lookup gave null.
    const auto bind = [&](const char* slotName, auto& slot) {
        if (std::strcmp(name, slotName) != 0) return false;
        slot = qel::getProc<std::remove_reference_t<decltype(slot)>>(m, name);
        found = slot != nullptr;
        return true;
    };
// One token gives both the text compared and the member filled, so the two cannot differ. An entry
// added to the struct also needs its line in this chain, or its name counts as missing.
#define QEL_SLOT(entry) bind(#entry, t.entry)
    (void)(QEL_SLOT(VQP_Init) || QEL_SLOT(VQP_Finish) || QEL_SLOT(VQP_EnumPrinter) ||
           QEL_SLOT(VQP_OpenPrinter) || QEL_SLOT(VQP_ClosePrinter) ||
           QEL_SLOT(VQP_GetPrinterInfo) || QEL_SLOT(VQP_InitPrintSetting) ||
           QEL_SLOT(VQP_SendPrintSetting) || QEL_SLOT(VQP_InitPrinterMemory) ||
           QEL_SLOT(VQP_SendImageAndPrint) || QEL_SLOT(VQP_ReceivePrintedInfo) ||
           QEL_SLOT(VQP_ReceiveVerInfo) || QEL_SLOT(VQP_GetPrinterStatus) ||
           QEL_SLOT(VQP_GetPaperRemain) || QEL_SLOT(VQP_GetLastError) ||
           QEL_SLOT(VQP_CancelPrint) || QEL_SLOT(VQP_LutConversionForPrinter) ||
           QEL_SLOT(VQP_Generate1dData) || QEL_SLOT(VQP_Create1dDataFile) ||
           QEL_SLOT(VQP_Delete1dDataFile) || QEL_SLOT(VQP_Search1dDataFile) ||
           QEL_SLOT(VQP_Do1dLut) || QEL_SLOT(VQP_Exec1dConversion) ||
           QEL_SLOT(VQP_SendImageAndMultiPrint) || QEL_SLOT(VQP_SetUsbNo) ||
           QEL_SLOT(VQP_SetAutoRecoveryFlag) || QEL_SLOT(VQP_GetPrinterError) ||
           QEL_SLOT(VQP_StopPrint) || QEL_SLOT(VQP_Generate1dDataWithGammaCurve) ||
           QEL_SLOT(VQP_SendImageAndThreeDivPrint) || QEL_SLOT(VQP_Make1dDataLinear) ||
           QEL_SLOT(VQP_Make1dDataGammaCurve) || QEL_SLOT(VQP_ReceiveHeadPrintedInfo));
#undef QEL_SLOT
    return found;
}

}  // namespace

PressgateEntries& Entries() {
    return g_entries;
}

VqpDetailCode LastError(int printerNumber) {
    return g_entries.VQP_GetLastError ? g_entries.VQP_GetLastError(printerNumber)
                                      : VQP_UNKNOWN_DETAIL;
}

// busy is written on every call and must not be null. The last error is asked for only after a
// refusal by an entry that exists, so a success or a missing entry gives false.
VqpReturnCode SendPrintSetting(int printerNumber, const PrintSettingBlock& s, bool* busy) {
    const VqpReturnCode code =
        Call(g_entries.VQP_SendPrintSetting, printerNumber, int(s.copies), s.paperWidth,
             s.paperHeight, s.imageWidth, s.imageHeight, s.offsetX, s.offsetY, short(s.sharpness),
             s.reserved, short(s.printMode));
    *busy = code != VQP_OK && g_entries.VQP_SendPrintSetting &&
            LastError(printerNumber) == kDetailBusyPrinting;
    return code;
}

void SetPressgateLibrary(const std::string& libraryFile) {
    g_libraryFile = libraryFile;
}

bool LoadPressgateEntries(std::span<const EntryName> names, const std::string& libraryFile,
                          std::string* error) {
    std::string reason;
    const auto done = [&](bool loaded) {
        if (error) *error = reason;
        return loaded;
    };
    // An installed table counts as loaded even when its module is null. The reason is still empty
    // here, so the caller's error text is cleared.
    if (g_installed || g_entries.module) return done(true);
    const std::string file = !libraryFile.empty() ? libraryFile : g_libraryFile;
    HMODULE module = LoadLibraryA(file.empty() ? "Pressgate" : file.c_str());
    if (!module) {
        reason = qel::lastLoadError();
        return done(false);
    }
    // Set before the lookups, because FreePressgateEntries does nothing without a module and could
    // not undo a refused load.
    g_entries.module = module;
    // The loop runs on after a miss, but only the first needed name is kept as the reason.
    for (const EntryName& entry : names)
        if (!bindByName(g_entries, module, entry.name) && entry.required && reason.empty())
            reason = std::string("missing entry ") + entry.name;
    if (!reason.empty()) {
        FreePressgateEntries();
        return done(false);
    }
    return done(true);
}

bool LoadPressgateEntries(std::span<const char* const> names, const std::string& libraryFile) {
    std::vector<EntryName> optional;
    optional.reserve(names.size());
    for (const char* name : names) optional.push_back({name, false});
    return LoadPressgateEntries(optional, libraryFile);
}

void FreePressgateEntries() {
    // An installed table owns no library here, so nothing is unloaded, whatever its module field
    // holds.
    if (g_installed) {
        g_installed = false;
        g_entries = PressgateEntries{};
        return;
    }
    if (!g_entries.module) return;
    FreeLibrary(static_cast<HMODULE>(g_entries.module));
    // Clears the module too, so a second call returns early and the next load looks its names up
    // afresh.
    g_entries = PressgateEntries{};
}

void InstallPressgateEntries(const PressgateEntries& entries) {
    g_entries = entries;
    g_installed = true;
}

}  // namespace pressgatebind
