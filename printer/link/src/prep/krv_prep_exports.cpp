// The flat exports of the print image preparation kernels. Each one hands its arguments to the
// kernel as they stand; the kernels report a lack of memory in their results, and any other
// exception is kept from crossing the library boundary by the same result.
#include <exception>

#include "linkwarden/linkwarden.h"
#include "prep/krv_prep.h"

namespace prep = qel::krv::prep;

namespace {
constexpr int kNoMemory = 2;

template <class R, class F>
R guarded(R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}
}  // namespace

KRV_API int GetColorAdjImage(const ImagePro_Param* param, BYTE* image, int mode) {
    return guarded(kNoMemory, [&] { return prep::GetColorAdjImage(param, image, mode); });
}

KRV_API BYTE* readBMP(int* width, int* height, const char* fileName, int* error) {
    try {
        return prep::readBMP(width, height, fileName, error);
    } catch (...) {
        if (error) *error = MEMORY_E;
        return nullptr;
    }
}

KRV_API int saveBMP(int width, int height, const char* fileName, const BYTE* rgb) {
    return guarded(int(MEMORY_E), [&] { return prep::saveBMP(width, height, fileName, rgb); });
}

KRV_API int InitDmapTbl(BYTE* table, int size, int printerKind, int printMode, int gammaMode) {
    return guarded(
        0, [&] { return prep::InitDmapTbl(table, size, printerKind, printMode, gammaMode); });
}

KRV_API int Change3D(const BYTE* table, int* red, int* green, int* blue) {
    if (!table || !red || !green || !blue) return 0;
    return prep::Change3D(table, red, green, blue);
}

KRV_API int ImprovementChange3D(const BYTE* table, int* red, int* green, int* blue) {
    if (!table || !red || !green || !blue) return 0;
    return prep::ImprovementChange3D(table, red, green, blue);
}

KRV_API int SmearControl(BYTE* image, int width, int height, int printMode, int printerKind,
                         const BYTE* tone) {
    return guarded(kNoMemory, [&] {
        return prep::SmearControl(image, width, height, printMode, printerKind, tone);
    });
}

KRV_API int SmearControlNew(const BYTE* image, int width, int height, int printMode,
                            int printerKind, const BYTE* tone, BYTE* planes, int total) {
    return guarded(kNoMemory, [&] {
        return prep::SmearControlNew(image, width, height, printMode, printerKind, tone, planes,
                                     total);
    });
}

KRV_API int SmearControlFast(const BYTE* image, int width, int height, int printMode,
                             int printerKind, const BYTE* tone, BYTE* planes, int total,
                             SHORT caSharpness) {
    return guarded(kNoMemory, [&] {
        return prep::SmearControlFast(image, width, height, printMode, printerKind, tone, planes,
                                      total, caSharpness);
    });
}

KRV_API int fnUnsharp(const Unsharp_Param* param, BYTE* image) {
    if (!param) return 1;
    return guarded(kNoMemory, [&] { return prep::fnUnsharp(param, image); });
}

CImagePro& CImagePro::operator=(const CImagePro&) {
    return *this;
}
