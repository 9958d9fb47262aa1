// The flat exports of the print image preparation kernels. Each one hands its arguments to the
// kernel as they stand; the kernels report a lack of memory in their results, and any other
// exception is kept from crossing the library boundary by the same result.
#include <cstring>
#include <exception>
#include <vector>

#include "linkwarden/linkwarden.h"
#include "prep/krv_prep.h"

namespace prep = qel::krv::prep;

namespace {
constexpr int kNoMemory = 2;

// The smear and unsharp exports take bitmap rows of width * 3 bytes rounded up to a multiple of
// 4; the kernels read rows of exactly width * 3 bytes (the print thread's images, whose widths
// are multiples of 4). For a width where the two differ the rows go through a packed copy, and
// an in-place kernel's result goes back into the caller's rows, padding untouched.
class PackedRows {
  public:
    PackedRows(const BYTE* image, int width, int height) : m_image(image) {
        if (!image || width <= 0 || height <= 0) return;
        m_row = size_t(width) * 3;
        m_stride = (m_row + 3) & ~size_t{3};
        m_height = size_t(height);
        if (m_stride == m_row) return;
        m_packed.resize(m_row * m_height);
        for (size_t y = 0; y < m_height; ++y)
            std::memcpy(m_packed.data() + y * m_row, image + y * m_stride, m_row);
    }
    // What the kernel reads: the caller's rows when they are packed already.
    BYTE* rows() { return m_packed.empty() ? const_cast<BYTE*>(m_image) : m_packed.data(); }
    void writeBack(BYTE* image) const {
        if (m_packed.empty()) return;
        for (size_t y = 0; y < m_height; ++y)
            std::memcpy(image + y * m_stride, m_packed.data() + y * m_row, m_row);
    }

  private:
    const BYTE* m_image;
    size_t m_row = 0, m_stride = 0, m_height = 0;
    std::vector<BYTE> m_packed;
};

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
        PackedRows rows(image, width, height);
        const int r = prep::SmearControl(rows.rows(), width, height, printMode, printerKind, tone);
        rows.writeBack(image);
        return r;
    });
}

KRV_API int SmearControlNew(const BYTE* image, int width, int height, int printMode,
                            int printerKind, const BYTE* tone, BYTE* planes, int total) {
    return guarded(kNoMemory, [&] {
        PackedRows rows(image, width, height);
        return prep::SmearControlNew(rows.rows(), width, height, printMode, printerKind, tone,
                                     planes, total);
    });
}

KRV_API int SmearControlFast(const BYTE* image, int width, int height, int printMode,
                             int printerKind, const BYTE* tone, BYTE* planes, int total,
                             SHORT caSharpness) {
    return guarded(kNoMemory, [&] {
        PackedRows rows(image, width, height);
        return prep::SmearControlFast(rows.rows(), width, height, printMode, printerKind, tone,
                                      planes, total, caSharpness);
    });
}

KRV_API int fnUnsharp(const Unsharp_Param* param, BYTE* image) {
    if (!param) return 1;
    return guarded(kNoMemory, [&] {
        PackedRows rows(image, param->Width, param->Height);
        const int r = prep::fnUnsharp(param, rows.rows());
        rows.writeBack(image);
        return r;
    });
}

CImagePro& CImagePro::operator=(const CImagePro&) {
    return *this;
}
