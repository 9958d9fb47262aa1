/*
 * Loads an image library at run time and keeps its entry points as function pointers that callers
 * use directly or through small wrappers. LoadPresetta fills the table and FreePresetta empties
 * it; in between, a wrapper whose entry is missing answers -1 instead of calling it. The wrappers
 * do not take the named mutex themselves: callers that need it bracket their calls with Lock and
 * Unlock.
 */
#include "pressdeck/presetta_binding.h"

#include <cstring>

#include "pressdeck/file_lock.h"
#include "qel/base/module.h"

namespace pressdeck {

PresettaApiTable::~PresettaApiTable() {
    Unlock();
    FreePresetta();
}

bool PresettaApiTable::LoadPresetta(const std::string& libraryFile) {
    // A module that is already loaded is kept and libraryFile is then ignored; the entries are
    // simply looked up again.
    if (!m_module) {
        const std::string file =
            libraryFile.empty() ? qel::libraryFileFor("Presetta").string() : libraryFile;
        m_module = LoadLibraryA(file.c_str());
        if (!m_module) return false;
    }
    HMODULE m = static_cast<HMODULE>(m_module);
    Den2QJ_BGR = qel::getProc<Den2QJ_BGR_t>(m, "Den2QJ_BGR");
    Vorn2QJ_BGR = qel::getProc<Den2QJ_BGR_t>(m, "Vorn2QJ_BGR");
    ImageSetupExecEx = qel::getProc<ImageSetupExecEx_t>(m, "ImageSetupExecEx");
    GetExifParamEx = qel::getProc<GetExifParamEx_t>(m, "GetExifParamEx");
    SetExifParamEx = qel::getProc<SetExifParamEx_t>(m, "SetExifParamEx");
    GetExifParam = qel::getProc<GetExifParam_t>(m, "GetExifParam");
    SetColorConvMode = qel::getProc<SetColorConvMode_t>(m, "SetColorConvMode");
    SetExifParam = qel::getProc<SetExifParam_t>(m, "SetExifParam");
    Set3dFile = qel::getProc<Set3dFile_t>(m, "Set3dFile");
    // One missing entry makes the result false, but the module stays loaded and the entries found
    // stay set until FreePresetta.
    return Den2QJ_BGR && Vorn2QJ_BGR && ImageSetupExecEx && GetExifParamEx && SetExifParamEx &&
           GetExifParam && SetColorConvMode && SetExifParam && Set3dFile;
}

void PresettaApiTable::FreePresetta() {
    if (!m_module) return;
    FreeLibrary(static_cast<HMODULE>(m_module));
    m_module = nullptr;
    // The entries point into the freed library: never call them before the next load.
    Den2QJ_BGR = Vorn2QJ_BGR = nullptr;
    ImageSetupExecEx = nullptr;
    GetExifParamEx = nullptr;
    SetExifParamEx = nullptr;
    GetExifParam = nullptr;
    SetColorConvMode = nullptr;
    SetExifParam = nullptr;
    Set3dFile = nullptr;
}

BOOL PresettaApiTable::Lock() {
    return m_mutex.Lock(m_mutexName);
}

void PresettaApiTable::Unlock() {
    m_mutex.Unlock();
}

int PresettaApiTable::LoadPrinter3dFile(const std::string& fileName) {
    return Set3dFile ? Set3dFile(fileName.c_str()) : -1;
}

int PresettaApiTable::SetColorMode(uint16_t mode) {
    // The entry takes a signed short, so modes above 32767 arrive negative: 65535 becomes -1.
    return SetColorConvMode ? SetColorConvMode(short(mode)) : -1;
}

int PresettaApiTable::SetExifParamFromSource(const PresettaImage* image) {
    if (!image || !GetExifParamEx || !SetExifParamEx) return -1;
    // Trailing separators go so that exactly one joins the parts: "D:/in//" and "a.jpg" give
    // "D:/in/a.jpg".
    std::string dir = image->sourceFileDirectory;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    const std::string path = dir + "/" + image->sourceFileName;
    ExifParamEx record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    if (GetExifParamEx(path.c_str(), &record) != 0) {
        // A failed read may have filled part of the record, so it is cleared again; the library
        // still gets a record, with only Flash set.
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        record.base.Flash = 255;
    }
    return SetExifParamEx(record);
}

int PresettaApiTable::ImageSetup(PresettaImage* image, int autoFlag) {
    // Only an autoFlag of exactly 1 selects setup mode 95; other values give 64. Gamma is 100 and
    // the remaining corrections are 0.
    return ImageSetupEx(image, autoFlag == 1 ? 95 : 64, 100, 0, 0, 0, 0, 0, 0, 0);
}

int PresettaApiTable::ImageSetupEx(PresettaImage* image, int setupMode, int gamma, int contrast,
                                   int saturation, int redShift, int blueShift, int density1,
                                   int density2, int density3) {
    if (!image) return -1;
    if (!ImageSetupExecEx) return -1;
    return ImageSetupExecEx(image->bits, image->width, image->height, image->storageWidth,
                            image->bitsPerPixel, 1, setupMode, gamma, contrast, saturation,
                            redShift, blueShift, density1, density2, density3);
}

}  // namespace pressdeck
