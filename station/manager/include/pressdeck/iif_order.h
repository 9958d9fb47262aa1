// Order files: a small INI file with the extension "iif" that an ordering program drops into a
// print folder, naming the image to print, the number of prints, the paper size and optionally
// the printer. The print manager writes the job's result back into its PrinterStatus section.
//
//   [PrinterNo]     SCSI-ID=<printer ID 0..7>          (missing: -1, any printer)
//   [PrintInfo]     PrintNum=<prints>                  (missing: -1)
//                   ImageFilePath=<image path>         (missing: empty)
//                   PaperSize=<paper size name>        (missing: empty)
//   [PrinterStatus] PrintedNum=<prints made>           (written by the print manager)
//                   ErrorString=<state word>
//                   ErrorCode=<error code, 0 none>
//
// Sections and keys match without regard to case; other lines are kept when writing. Each read
// and each write is made under the file's named mutex (file_lock.h: FileLockName of its path),
// which the ordering program takes too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pressdeck/file_lock.h"
#include "qel/base/types.h"

namespace pressdeck {

class IifOrderFile {
  public:
    uint16_t SCSI_ID = 0xFFFF;
    int32_t PrintNum = 0;
    std::string ImageFilePath;
    std::string PaperSize;
    int32_t PrintedNum = 0;
    std::string ErrorString;
    uint16_t ErrorCode = 0;

    // 1 when the file exists and was read; 0 (data cleared) when it does not exist.
    BOOL ReadIifFile(const std::string& path);
    void ClearIifData();
    // Writes PrinterStatus; the state "Spooling" (any language, any case) is written as the
    // running language's "Printing". False when the file cannot be written.
    static bool WriteIifResult(const std::string& path, int printed, const std::string& state,
                               int errorCode);

    // Takes the order file's named mutex (waiting without limit). FALSE when it cannot be taken:
    // the caller then leaves the file alone.
    BOOL LockIifFile(const std::string& orderFilePath);
    void UnlockIifFile();
    const std::string& lockName() const { return m_lockName; }

  private:
    std::string m_lockName;
    NamedMutexLock m_lock;
};

// The image that an order names, resolved for reading: a relative path is taken inside the
// order's print folder; the result (symbolic links resolved) must lie inside the print folder or
// one of the extra roots. False for "..", absolute paths elsewhere, links that lead out and
// empty paths.
bool ResolveIifImagePath(const std::string& printFolder, const std::string& imageFilePath,
                         const std::vector<std::string>& extraRoots, std::string* resolved);

}  // namespace pressdeck
