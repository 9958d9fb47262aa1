// A stand-in for the image set-up library: it records what the print manager hands it, so that
// the binding's tests can check the calls. Its own state is exposed through FakePresetta_*.
#include <cstring>

#include "presetta/presetta.h"

namespace {
ExifParamEx g_exif;
char g_lastPath[1024];
int g_lastMode = -1;
int g_lastLayout = -1;
int g_exifResult = 20;  // "no Exif data" unless a test says otherwise
int g_setupResult = 0;
}  // namespace

PRESETTA_API int Den2QJ_BGR(unsigned char*, int, int) {
    return 0;
}
PRESETTA_API int Vorn2QJ_BGR(unsigned char*, int, int) {
    return 0;
}
PRESETTA_API int ImageSetupExecEx(unsigned char* bits, int, int, int, int, int layout, int mode,
                                  int, int, int, int, int, int, int, int) {
    g_lastMode = mode;
    g_lastLayout = layout;
    return bits ? g_setupResult : 2;
}
PRESETTA_API int GetExifParamEx(const char* path, ExifParamEx* out) {
    std::strncpy(g_lastPath, path ? path : "", sizeof g_lastPath - 1);
    if (g_exifResult == 0 && out) {
        std::memset(static_cast<void*>(out), 0x11, sizeof *out);
        out->base.Flash = 1;
    } else if (out) {
        std::memset(static_cast<void*>(out), 0x77, sizeof *out);  // garbage the caller must drop
    }
    return g_exifResult;
}
PRESETTA_API int SetExifParamEx(ExifParamEx record) {
    g_exif = record;
    return 0;
}
PRESETTA_API int GetExifParam(const char*, tagZOP_EXIFPARAM*) {
    return 20;
}
PRESETTA_API int SetColorConvMode(short) {
    return 0;
}
PRESETTA_API int SetExifParam(tagZOP_EXIFPARAM) {
    return 0;
}
#ifndef FAKE_WITHOUT_SET3DFILE
PRESETTA_API int Set3dFile(const char* name) {
    return name && *name ? 0 : 18;
}
#endif

PRESETTA_API const ExifParamEx* FakePresetta_LastExif() {
    return &g_exif;
}
PRESETTA_API const char* FakePresetta_LastPath() {
    return g_lastPath;
}
PRESETTA_API int FakePresetta_LastMode() {
    return g_lastMode;
}
PRESETTA_API int FakePresetta_LastLayout() {
    return g_lastLayout;
}
PRESETTA_API void FakePresetta_SetExifResult(int result) {
    g_exifResult = result;
}
PRESETTA_API void FakePresetta_SetSetupResult(int result) {
    g_setupResult = result;
}
