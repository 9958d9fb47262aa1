// The exports: each copies its strings, does its work, and returns its fixed result.
#include <cstring>
#include <fstream>
#include <iterator>

#include "qel/base/process.h"
#include "qel/sync/sync.h"
#include "rollout/Rollout.h"
#include "rollout/RolloutCore.h"

namespace {

// A null pointer from the installation program becomes an empty string, since building a
// std::string from null is undefined.
std::string copyOf(const char* s) {
    return s ? s : "";
}

// Starts the program with its arguments and waits until it ended; false when it cannot start.
bool runAndWait(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    HANDLE process = qel::spawnProcess(argv);
    if (!process) return false;
    // Blocks the calling thread for as long as the program runs; there is no time limit.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return true;
}

// Desktop entries are small; a larger file is no entry.
constexpr std::streamsize kMaxEntryBytes = 1 << 20;

}  // namespace

extern "C" {

int32_t ComDLL_AddBackUpRegKey(const char* sourceKey, const char* sourceName, const char* targetKey,
                               const char* targetName, int32_t type) {
    rollout::backupStore().AddValue(copyOf(sourceKey), copyOf(sourceName), copyOf(targetKey),
                                    copyOf(targetName), type);
    return 0;
}

int32_t ComDLL_AddBackUpEnumRegKey(const char* key, const char* second, int32_t number) {
    rollout::backupStore().AddKey(copyOf(key), copyOf(second), number);
    return 0;
}

int32_t ComDLL_GetBackupRegKey(void) {
    rollout::backupStore().GetValues();
    return 0;
}

int32_t ComDLL_GetBackupEnumRegKey(void) {
    rollout::backupStore().GetKeys();
    return 0;
}

int32_t ComDLL_WriteBackupRegKey(void) {
    rollout::backupStore().WriteValues();
    return 0;
}

int32_t ComDLL_WriteBackupEnumRegKey(void) {
    rollout::backupStore().WriteKeys();
    return 0;
}

int32_t ComDLL_GetShortCutInfo(const char* shortcut, char* target) {
    if (!target) return 0;
    // Emptied before anything can fail, so each early return below leaves the caller a valid "".
    target[0] = 0;
    std::ifstream in(copyOf(shortcut), std::ios::binary);
    if (!in) return 0;
    // One byte more than the limit is asked for, to tell a full-size file from a larger one:
    // 1048576 bytes are accepted, 1048577 are refused.
    std::string text(static_cast<size_t>(kMaxEntryBytes) + 1, '\0');
    in.read(text.data(), kMaxEntryBytes + 1);
    if (in.gcount() > kMaxEntryBytes) return 0;
    // Cuts off the zero bytes that the read did not fill, so that they are not parsed as part of
    // the last line.
    text.resize(static_cast<size_t>(in.gcount()));
    const std::string program = rollout::desktopEntryProgram(text);
    // 259 bytes and the terminator fill the 260 bytes the caller must provide; a program of 300
    // bytes is cut to its first 259.
    const size_t n = std::min<size_t>(program.size(), 259);
    std::memcpy(target, program.data(), n);
    target[n] = 0;
    return 0;
}

int32_t ComDll_BootProgramWait(const char* commandLine, void* /*window*/) {
    return runAndWait(rollout::splitCommandLine(copyOf(commandLine))) ? 0 : -1;
}

unsigned char ComDLL_CheckIsRun(void) {
    return rollout::CheckIsRun() ? 1 : 0;
}

void ComDLL_InstallOutApp(const char* folder) {
    // The path is passed as a single argument and not split, so blanks in it are harmless. The
    // export returns nothing, so a failed start goes unreported.
    runAndWait({rollout::outAppProgram(copyOf(folder))});
}

}  // extern "C"
