// The print core's binding of the image set-up library Presetta.
//
// Presetta is loaded by its absolute path in the station's library folder and reached through
// nine entry points; the load succeeds only when all nine are there. The library keeps one
// process-wide state (3D table, colour mode, Exif parameters of the next set-up), so a whole
// set-up sequence is made under one holding of the named mutex "PRESETTA_MUTEX_STR", which
// other programs using the library take too.
#pragma once

#include <cstdint>
#include <string>

#include "presetta/presetta.h"
#include "pressdeck/file_lock.h"
#include "qel/base/types.h"

namespace pressdeck {

// What the set-up needs of an image object: its bottom-up, 4-byte-padded BGR bitmap and the
// folder and name of the file it was read from.
struct PresettaImage {
    unsigned char* bits = nullptr;
    int width = 0;
    int height = 0;
    int storageWidth = 0;  // bytes per row
    int bitsPerPixel = 24;
    std::string sourceFileDirectory;
    std::string sourceFileName;
};

class PresettaApiTable {
  public:
    using Den2QJ_BGR_t = int (*)(unsigned char*, int, int);
    using ImageSetupExecEx_t = int (*)(unsigned char*, int, int, int, int, int, int, int, int, int,
                                       int, int, int, int, int);
    using GetExifParamEx_t = int (*)(const char*, ExifParamEx*);
    using SetExifParamEx_t = int (*)(ExifParamEx);
    using GetExifParam_t = int (*)(const char*, tagZOP_EXIFPARAM*);
    using SetColorConvMode_t = int (*)(short);
    using SetExifParam_t = int (*)(tagZOP_EXIFPARAM);
    using Set3dFile_t = int (*)(const char*);

    ~PresettaApiTable();

    // True when the library is loaded and all nine entries are bound. A library without one
    // of them stays loaded (a later call looks the names up again, without loading twice).
    // libraryFile: empty for the station's Presetta; tests name a stand-in.
    bool LoadPresetta(const std::string& libraryFile = "");
    void FreePresetta();
    bool loaded() const { return m_module != nullptr; }

    // The named mutex around a set-up sequence. FALSE when it cannot be taken: the caller then
    // makes no call into the library.
    BOOL Lock();
    void Unlock();

    int LoadPrinter3dFile(const std::string& fileName);
    int SetColorMode(uint16_t mode);
    // Hands the Exif data of the image's source file to the library; a file without readable
    // Exif data gives a zero record with Flash 255.
    int SetExifParamFromSource(const PresettaImage* image);
    // Mode 95 when autoFlag is 1, else 64; gamma 100, the other adjustments 0.
    int ImageSetup(PresettaImage* image, int autoFlag);
    // -1 for a null image; else the library's result.
    int ImageSetupEx(PresettaImage* image, int setupMode, int gamma, int contrast, int saturation,
                     int redShift, int blueShift, int density1, int density2, int density3);

    // The bound entries, in the library's fixed order.
    Den2QJ_BGR_t Den2QJ_BGR = nullptr;
    Den2QJ_BGR_t Vorn2QJ_BGR = nullptr;
    ImageSetupExecEx_t ImageSetupExecEx = nullptr;
    GetExifParamEx_t GetExifParamEx = nullptr;
    SetExifParamEx_t SetExifParamEx = nullptr;
    GetExifParam_t GetExifParam = nullptr;
    SetColorConvMode_t SetColorConvMode = nullptr;
    SetExifParam_t SetExifParam = nullptr;
    Set3dFile_t Set3dFile = nullptr;

  private:
    void* m_module = nullptr;
    std::string m_mutexName = "PRESETTA_MUTEX_STR";
    NamedMutexLock m_mutex;
};

}  // namespace pressdeck
