// ISPL_OutputProfileProc and ISPL_PrinterProfile: the image through an output "3D" table.
#include <cstring>
#include <filesystem>
#include <string>

#include "pressgate/lut3d.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "state.h"

namespace setupflow {

namespace {

constexpr int kHeaderBytes = 40;

// The printer control API's detail codes of the conversion codes.
constexpr uint32_t kDetailMemory = 0x21000004;
constexpr uint32_t kDetailNoPixels = 0x21000006;
constexpr uint32_t kDetail3dNotRead = 0x21000007;
constexpr uint32_t kDetail1dNotRead = 0x21000008;

struct LutError {
    int conversion;
    uint32_t detail;
};
constexpr LutError kLutErrorTable[] = {
    {-1, kDetail3dNotRead},
    {pressgate::LIB_BAD_ARGUMENT, kDetailNoPixels},
    {pressgate::LIB_NO_MEMORY, kDetailMemory},
    {pressgate::LIB_3D_NOT_READ, kDetail3dNotRead},
    {pressgate::LIB_1D_NOT_READ, kDetail1dNotRead},
};

uint32_t detailOf(int conversion) {
    if (conversion == 0) return 0;
    for (const LutError& e : kLutErrorTable)
        if (e.conversion == conversion) return e.detail;
    return kDetail3dNotRead;  // no other code is known: a conversion that failed
}

int resultOf(uint32_t detail) {
    switch (detail) {
        case 0:
            return 0;
        case kDetailMemory:
            return ISPL_E_ALLOC;
        case kDetailNoPixels:
            return ISPL_E_NO_PIXELS;
        default:
            return ISPL_E_RENDERING;
    }
}

// A drive path ("C:...") or an absolute one as given; any other beside the host program.
std::filesystem::path lutFile(const char* lutPath) {
    const std::filesystem::path native = qel::nativePath(lutPath);
    if (lutPath[1] == ':' || native.is_absolute()) return native;
    return qel::programFolder() / native;
}

// The image's pixels through the table; a detail code. A missing image converts no pixels (the
// table is still read, so that a bad file is reported first).
uint32_t ApplyOutputLut(void* image, const char* lutPath) {
    const DibSize size = image ? DibSizeOf(image) : DibSize{0, 0};
    uint8_t* pixels = image ? static_cast<uint8_t*>(image) + kHeaderBytes : nullptr;
    const std::string file = lutFile(lutPath).string();
    return detailOf(Exec_3DLutConversion(pixels, size.width, size.height,
                                         pressgate::PixelLayout::Dib, file.c_str()));
}

}  // namespace
}  // namespace setupflow

using namespace setupflow;

ISPL_API int ISPL_OutputProfileProc(void* image, const char* lutPath) {
    IsplState& s = State();
    s.status = 0;
    if (IsEmpty(lutPath)) return 0;
    if (!s.initialised) return s.status = ISPL_E_NOT_INITIALISED;
    // The reader's lock is its own, held for the library's life around each conversion.
    s.status = Guarded([&]() -> int { return resultOf(ApplyOutputLut(image, lutPath)); });
    return s.status;
}

ISPL_API int ISPL_PrinterProfile(void* image, int, int, int, int, const wchar_t* lutPath) {
    IsplState& s = State();
    s.status = 0;
    const int result = Guarded([&]() -> int {
        const std::string path = NarrowPath(lutPath);
        std::error_code ec;
        if (!path.empty() && !std::filesystem::exists(qel::nativePath(path.c_str()), ec))
            return ISPL_E_NO_FILE;
        return ISPL_OutputProfileProc(image, path.c_str());
    });
    return StorePublic(result);
}
