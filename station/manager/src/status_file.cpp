/*
 * Keeps one registry key of status values per printer slot and copies those values into an INI
 * file for other readers. EnsurePrinterStatusKeys fills in absent keys, ReadStatus loads all slots
 * into m_entries, and WriteStatusFile writes m_entries out while holding a lock named after the
 * target file. The writer looks only at m_entries, so ReadStatus has to run first for the file to
 * show current values.
 */
#include "pressdeck/status_file.h"

#include <cstdio>

#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "pressdeck/settings.h"
#include "pressdeck/utilities.h"
#include "qel/base/ini.h"

namespace pressdeck {

// Gives a path relative to the manager's root key, so callers pass it through PmKey. Slot 3 gives
// Printer\Status\Printer3.
std::string PrinterStatusKey(int slot) {
    return "Printer\\Status\\Printer" + std::to_string(slot);
}

namespace {

// Overwrites whatever the key holds, so both callers first check that the key is absent.
// PrinterName, PaperType and InBoxPaperType are not written; ReadStatus then yields an empty name
// and 0 for them.
void writeIdleKey(int slot) {
    const std::string key = PmKey(PrinterStatusKey(slot));
    CRegistryAccess reg;
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "EnablePrinter", 0);
    // ReadStatus casts this to int32_t and gets -1, which lies outside the 0 to 7 range that
    // WriteStatusFile tests for.
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "SCSI-ID", 0xFFFFFFFFu);
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "PaperRest", 0xFFFFFFFFu);
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "PrinterStatus", 0x01);
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "WarningCode", 0);
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "ErrorCode", 0);
    reg.SetRegDword(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 0);
    reg.SetRegString(HKEY_LOCAL_MACHINE, key, "ErrorString", "");
    reg.SetRegString(HKEY_LOCAL_MACHINE, key, "ErrorDate", "");
    reg.SetRegString(HKEY_LOCAL_MACHINE, key, "SerialNumber", "");
}

std::string hex8(DWORD v) {
    char buf[16];
    // Eight digits and the terminator need 9 of the 16 bytes. 0x80 becomes 00000080.
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

}  // namespace

void EnsurePrinterStatusKeys() {
    // Held until the function returns, so the existence check and the write that follows it form
    // one critical section.
    ScopedNamedMutex lock(names::kPrintStatusMutex);
    for (int n = 1; n <= kPrinterSlotCount; ++n)
        if (!RegKeyExists(HKEY_LOCAL_MACHINE, PmKey(PrinterStatusKey(n)))) writeIdleKey(n);
}

void CPrtStatusFile::ReadStatus() {
    // A repeated call replaces the list. Entry i must stay slot i + 1, because WriteStatusFile
    // derives the section name from the index.
    m_entries.clear();
    CRegistryAccess reg;
    for (int n = 1; n <= kPrinterSlotCount; ++n) {
        const std::string key = PmKey(PrinterStatusKey(n));
        if (!reg.IsRegKeyPresent(HKEY_LOCAL_MACHINE, key)) writeIdleKey(n);
        PrinterStatusEntry e;
        // GetRegDword returns 0 for a missing value, so presence is asked first to let a field
        // have another default, such as -1 for SCSI-ID.
        auto num = [&](const char* name, DWORD fallback) {
            return reg.IsRegValuePresent(HKEY_LOCAL_MACHINE, key, name)
                       ? reg.GetRegDword(HKEY_LOCAL_MACHINE, key, name)
                       : fallback;
        };
        e.EnablePrinter = num("EnablePrinter", 0);
        e.SCSI_ID = int32_t(num("SCSI-ID", 0xFFFFFFFFu));
        e.PrinterName = reg.GetRegString(HKEY_LOCAL_MACHINE, key, "PrinterName");
        e.PaperRest = int32_t(num("PaperRest", 0));
        e.PaperType = num("PaperType", 0);
        e.InBoxPaperType = num("InBoxPaperType", 0);
        e.PrinterStatus = num("PrinterStatus", 0x01);
        e.WarningCode = num("WarningCode", 0);
        e.ErrorString = reg.GetRegString(HKEY_LOCAL_MACHINE, key, "ErrorString");
        e.ErrorCode = num("ErrorCode", 0);
        e.ErrorLevel = num("ErrorLevel", 0);
        e.ErrorDate = reg.GetRegString(HKEY_LOCAL_MACHINE, key, "ErrorDate");
        m_entries.push_back(std::move(e));
    }
}

BOOL CPrtStatusFile::Lock(const std::string& filePath) {
    // One m_mutex serves whichever file is locked, so the former lock is given up before the name
    // changes.
    m_mutex.Unlock();
    m_mutexName = FileLockName(filePath);
    return m_mutex.Lock(m_mutexName);
}

void CPrtStatusFile::Unlock() {
    m_mutex.Unlock();
}

void CPrtStatusFile::WriteStatusFile(const std::string& path) {
    // Without the lock a reader could see a half-updated slot: leave the file as it is.
    if (!Lock(path)) return;
    const char* file = path.c_str();
    auto put = [file](const std::string& section, const char* key, const std::string& value) {
        // Replaces this one key and leaves the rest of the file alone, so sections beyond the
        // current entry count are not removed.
        WritePrivateProfileStringA(section.c_str(), key, value.c_str(), file);
    };
    put("PrinterInfo", "PrinterNum", std::to_string(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const PrinterStatusEntry& e = m_entries[i];
        const std::string section = "Printer" + std::to_string(i + 1);
        put(section, "EnablePrinter", std::to_string(int32_t(e.EnablePrinter)));
        put(section, "SCSI-ID", std::to_string(e.SCSI_ID));
        put(section, "PrinterStatus", hex8(e.PrinterStatus));
        put(section, "PaperRest", std::to_string(e.PaperRest));
        put(section, "WarningCode", hex8(e.WarningCode));
        // For such a slot the file gets a fixed status and blank error fields. Status 0x05 has bit
        // 0x04 set, so 00000005 written above is replaced by 00000080. The entry itself keeps its
        // values.
        if (m_hwCheck && e.SCSI_ID >= 0 && e.SCSI_ID <= 7 && (e.PrinterStatus & 0x04)) {
            put(section, "PrinterStatus", "00000080");
            put(section, "ErrorCode", "0");
            put(section, "ErrorString", "");
            put(section, "ErrorLevel", "");
            put(section, "ErrorDate", "");
        } else {
            put(section, "ErrorCode", hex8(e.ErrorCode));
            put(section, "ErrorString", e.ErrorString);
            // The cast prints the value as signed: 0xFFFFFFFF appears as -1.
            put(section, "ErrorLevel", std::to_string(int32_t(e.ErrorLevel)));
            put(section, "ErrorDate", e.ErrorDate);
        }
        put(section, "PrinterName", e.PrinterName);
        put(section, "PaperType", std::to_string(int32_t(e.PaperType)));
        put(section, "InBoxPaperType", std::to_string(int32_t(e.InBoxPaperType)));
    }
    Unlock();
}

}  // namespace pressdeck
