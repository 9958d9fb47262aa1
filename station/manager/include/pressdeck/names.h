// Names of kernel objects and registered messages that the print manager shares with the
// settings program, the printer-ID program and the installation library.
#pragma once

namespace pressdeck::names {

// Named mutexes.
inline constexpr const char* kInstanceMutex = "PM_MUTEX_PMMANAGER_KRV";   // held while we run
inline constexpr const char* kPrinterIdToolMutex = "PM_MUTEX_QELID_KRV";  // printer-ID program
inline constexpr const char* kSettingsToolMutex = "PM_MUTEX_CONFIG_KRV";  // settings program
inline constexpr const char* kAccessSettingMutex = "RA-ZI Access Setting Mutex";
inline constexpr const char* kPrinterSdkMutex = "RA-ZI Printer SDK Mutex";
inline constexpr const char* kPrintStatusMutex = "PrintStatus_Mutex";
inline constexpr const char* kMakePrinterImageMutex = "KRV_MAKEPRINTERIMAG_MUTEX";
inline constexpr const char* kPresettaMutex = "PRESETTA_MUTEX_STR";

// The shared printer table.
inline constexpr const char* kSharedMemory = "RA-ZI Share Memory";

// Registered messages exchanged with the settings program.
inline constexpr const char* kUpdateSetting = "RA-ZI UpdateSetting";
inline constexpr const char* kUpdateSettingSuccess = "RA-ZI UpdateSettingSuccess";
inline constexpr const char* kOptFinished = "RA-ZI OPT Finished";
inline constexpr const char* kPrinterStatusRefresh = "PRESSDECK_PRINTERSTATUS_REFRESH";

}  // namespace pressdeck::names
