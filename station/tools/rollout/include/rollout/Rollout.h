/* Rollout, the installation library: ten exports that an installation program outside the
 * station loads by name and calls with narrow strings (copied before each call returns).
 *
 * Registry backup (HKEY_LOCAL_MACHINE; the store lives in the loaded library's memory only, from
 * the Get calls before uninstalling to the Write calls after installing, and is gone at unload):
 *   ComDLL_AddBackUpRegKey      one value to read (type 1 as text, any other as a number) and
 *                               the key and name to write it back to
 *   ComDLL_AddBackUpEnumRegKey  a key whose values and whose direct subkeys' values are kept,
 *                               each with its registry type and bytes, of any size
 *   ComDLL_GetBackup*           read what was listed (each Get appends what it reads anew)
 *   ComDLL_WriteBackup*         write back what was found, creating keys; failures are silent
 * All six return 0.
 *
 * Programs:
 *   ComDll_BootProgramWait      starts a command line (split into arguments by the Windows
 *                               quoting rules, no shell) and waits until the program ended: 0,
 *                               or -1 when it could not start
 *   ComDLL_GetShortCutInfo      the program of a desktop entry's Exec line, as written, into a
 *                               buffer of at least 260 bytes ("" for a file that is no entry); 0
 *   ComDLL_CheckIsRun           1 (after a message box) when the printer-ID program, the
 *                               settings program or the print manager runs; 0 when none runs,
 *                               and then their three mutexes stay held until this process ends
 *   ComDLL_InstallOutApp        starts the program that <folder>OutApp.ini names ([App] Level:
 *                               folders to go up; Path: the program below) and waits for it
 */
#ifndef ROLLOUT_ROLLOUT_H
#define ROLLOUT_ROLLOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROLLOUT_EXPORT __attribute__((visibility("default")))

ROLLOUT_EXPORT int32_t ComDLL_AddBackUpRegKey(const char* sourceKey, const char* sourceName,
                                              const char* targetKey, const char* targetName,
                                              int32_t type);
ROLLOUT_EXPORT int32_t ComDLL_AddBackUpEnumRegKey(const char* key, const char* second,
                                                  int32_t number);
ROLLOUT_EXPORT int32_t ComDLL_GetBackupRegKey(void);
ROLLOUT_EXPORT int32_t ComDLL_GetBackupEnumRegKey(void);
ROLLOUT_EXPORT int32_t ComDLL_WriteBackupRegKey(void);
ROLLOUT_EXPORT int32_t ComDLL_WriteBackupEnumRegKey(void);
ROLLOUT_EXPORT int32_t ComDLL_GetShortCutInfo(const char* shortcut, char* target);
ROLLOUT_EXPORT int32_t ComDll_BootProgramWait(const char* commandLine, void* window);
ROLLOUT_EXPORT unsigned char ComDLL_CheckIsRun(void);
ROLLOUT_EXPORT void ComDLL_InstallOutApp(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
