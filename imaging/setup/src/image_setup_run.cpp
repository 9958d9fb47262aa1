/*
 * Runs one picture set-up from start to finish: it checks the picture, finds its content
 * rectangle, lets a dynamically loaded front end correct that area when the mode is fully
 * automatic, and then applies the combined colour table. RunImageSetup drives the sequence and
 * works on a compact copy when the content is smaller than the picture. The front end's entry
 * points live in one shared table, which is filled before use and cleared at the end of the run.
 * Settings and Exif values come from the shared state, which the exported callers lock around the
 * run. The picture is written only after the front end has succeeded, so its failures leave the
 * pixels as they were.
 */
#include "image_setup_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "conversion.h"
#include "pixels.h"
#include "qel/base/module.h"
#include "state.h"

namespace fs = std::filesystem;

namespace presetta {

namespace {

constexpr const char* kOutputProfile = "sRGB10_8.prf";
// Used both to place the pixels behind the header on the way in and to skip the header of the
// bitmap that comes back.
constexpr size_t kBitmapHeaderSize = 40;

// A null module means that nothing is bound. Load and free change the table as a whole, so a set
// module implies that all its entries are usable.
FrontEnd g_frontEnd;

template <class F>
bool bind(F* slot, const char* name) {
    *slot = qel::getProc<F>(static_cast<HMODULE>(g_frontEnd.module), name);
    return *slot != nullptr;
}

// Returns null when memory runs out. Clearing matters because the row copies write only width * 3
// bytes and leave any row padding untouched.
std::unique_ptr<uint8_t[]> zeroed(size_t size) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
    if (block) std::memset(block.get(), 0, size);
    return block;
}

void putLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 40-byte header of a 24-bit bottom-up bitmap of the rectangle's size.
void writeBitmapHeader(uint8_t* h, int width, int height) {
    std::memset(h, 0, kBitmapHeaderSize);
    putLe(h, 40, 4);
    putLe(h + 4, static_cast<uint32_t>(width), 4);
    // A positive height marks the rows as bottom-up. Fields not written here stay zero, including
    // the compression, which means plain pixels.
    putLe(h + 8, static_cast<uint32_t>(height), 4);
    putLe(h + 12, 1, 2);
    putLe(h + 14, 24, 2);
    putLe(h + 24, 2834, 4);
    putLe(h + 28, 2834, 4);
}

// The picture's Exif fields into a new tag object of the front end, in the front end's order.
void fillExifTag(void* tag) {
    const PresettaState& s = State();
    const FrontEnd& f = g_frontEnd;
    const ExifFields& e = s.exif;
    for (auto [id, text] : {std::pair{0x010F, e.make}, std::pair{0x0110, e.model}}) {
        const size_t len = strnlen(text, sizeof e.make - 1);
        if (len == 0) continue;
        char bounded[sizeof e.make] = {};
        std::memcpy(bounded, text, len);
        // The count includes the terminator, as a TIFF text (type 2) requires; empty texts are
        // left out altogether.
        f.setTiffifdTag(tag, id, 2, static_cast<int>(len + 1), bounded);
    }
    auto exif = [&](int id, int type, const void* data) {
        f.setExififdTag(tag, id, type, 1, data);
    };
    const uint16_t flash = static_cast<uint16_t>(s.flash);
    // 255 stands for no flash value. The fractions below are likewise left out when their
    // denominator is zero, since they carry no value then.
    if (s.flash != 255) exif(0x9209, 3, &flash);
    const int32_t bv[2] = {e.base.BrightnessValueNumerator, e.base.BrightnessValueDenominator};
    if (bv[1] != 0) exif(0x9203, 10, bv);
    if (e.iso != 0) exif(0x8827, 3, &e.iso);
    const uint32_t exposure[2] = {e.exposureNum, e.exposureDen};
    if (exposure[1] != 0) exif(0x829A, 5, exposure);
    const uint32_t fNumber[2] = {e.fNumberNum, e.fNumberDen};
    if (fNumber[1] != 0) exif(0x829D, 5, fNumber);
    const int32_t shutter[2] = {e.shutterNum, e.shutterDen};
    if (shutter[1] != 0) exif(0x9201, 10, shutter);
    const uint32_t aperture[2] = {e.apertureNum, e.apertureDen};
    if (aperture[1] != 0) exif(0x9202, 5, aperture);
    // Written unconditionally, because zero is a valid value for both of these tags.
    exif(0xA406, 3, &e.base.SceneCaptureType);
    exif(0xA401, 3, &e.base.CustomRendered);
}

// Automatic set-up of the working block by the front end, blended into it. 0, or 3, 23, 24, 25
// with the block unchanged.
int autoSetup(uint8_t* block, size_t blockSize, int width, int height, int layout, void* tag,
              void** image) {
    const PresettaState& s = State();
    const FrontEnd& f = g_frontEnd;
    uint8_t flags[256] = {};
    f.initFlags(flags);
    const unsigned size[2] = {static_cast<unsigned>(width), static_cast<unsigned>(height)};
    const std::string paramDir = (DataFolder() / "Param").string();
    int result;
    if (layout == kLayoutRgb) {
        result = f.autoSetupRgb(block, size, paramDir.c_str(), 0, nullptr, size, 1, kOutputProfile,
                                flags, tag, image);
    } else {
        // The bitmap entry expects header and pixels in one run of memory, so this layout needs a
        // second buffer, while RGB passes the block itself.
        std::unique_ptr<uint8_t[]> bitmap(new (std::nothrow)
                                              uint8_t[kBitmapHeaderSize + blockSize]);
        if (!bitmap) return PRESETTA_NO_MEMORY;
        writeBitmapHeader(bitmap.get(), width, height);
        std::memcpy(bitmap.get() + kBitmapHeaderSize, block, blockSize);
        result = f.autoSetupBitmap(bitmap.get(), paramDir.c_str(), 0, nullptr, size, 3,
                                   kOutputProfile, flags, tag, image);
    }
    if (result != 0) return result == 1 ? PRESETTA_FRONT_END_FILE : PRESETTA_FRONT_END_FAILED;
    void* bytes = nullptr;
    if (f.getImagePtr(*image, &bytes) != 0 || !bytes) return PRESETTA_FRONT_END_NO_IMAGE;
    // These bytes belong to the front end's image, so the blend has to finish before the caller
    // deletes the handle.
    const uint8_t* front =
        static_cast<const uint8_t*>(bytes) + (layout == kLayoutRgb ? 0 : kBitmapHeaderSize);
    const bool rendered = s.exif.base.CustomRendered == 1;
    const bool half = (s.setup_mode & kModeHalf) != 0;
    for (size_t i = 0; i < blockSize; ++i) {
        const unsigned o = block[i], n = front[i];
        // The front end's result counts for a third in a custom-rendered picture, for half in half
        // mode, and fully otherwise. With o = 100 and n = 160 that gives 120, 130 or 160. Rendered
        // takes precedence here, whereas BuildAutoTone applies both reductions.
        block[i] = static_cast<uint8_t>(rendered ? (n + 2 * o) / 3 : half ? (o + n) / 2 : n);
    }
    return 0;
}

}  // namespace

// The entries are null unless a load has succeeded and no free has followed, so the reference
// should not be used across a run.
const FrontEnd& BoundFrontEnd() {
    return g_frontEnd;
}

fs::path FrontEndFile() {
    return OwnFolder() / qel::libraryFileFor("Tagforge.DLL").filename();
}

int LoadTagforgeLibrary() {
    if (g_frontEnd.module) return 0;
    // By absolute path: a library of the same name elsewhere on the search path is never taken.
    g_frontEnd.module = LoadLibraryA(FrontEndFile().string().c_str());
    if (!g_frontEnd.module) return PRESETTA_NO_FRONT_END;
    FrontEnd& f = g_frontEnd;
    const bool all = bind(&f.createExifTag, "ZyLUDR_T_CreateExifTag") &&
                     bind(&f.setTiffifdTag, "ZyLUDR_T_SetTiffifdTag") &&
                     bind(&f.setExififdTag, "ZyLUDR_T_SetExififdTag") &&
                     bind(&f.initFlags, "ZyLUDR_ST_InitFlags") &&
                     bind(&f.autoSetupBitmap, "ZyLUDR_B_AutoSetupWithExifTag") &&
                     bind(&f.autoSetupRgb, "ZyLUDR_R_AutoSetupWithExifTag") &&
                     bind(&f.getImagePtr, "ZyLUDR_H_GetImagePtr") &&
                     bind(&f.deleteExifTag, "ZyLUDR_T_DeleteExifTag") &&
                     bind(&f.deleteHandle, "ZyLUDR_H_DeleteHandle");
    // One missing entry point rejects the whole library, so callers need not test single pointers.
    if (!all) {
        FreeTagforgeLibrary();
        return PRESETTA_NO_FRONT_END;
    }
    return 0;
}

int FreeTagforgeLibrary() {
    if (g_frontEnd.module) FreeLibrary(static_cast<HMODULE>(g_frontEnd.module));
    // Clearing the table makes a repeated call do nothing and lets the next load bind afresh.
    g_frontEnd = FrontEnd{};
    return 0;
}

int RunImageSetup(uint8_t* bits, int width, int height, int /*stride*/, int bitsPerPixel,
                  int layout) {
    PresettaState& s = State();
    if (s.init_status == PRESETTA_NO_MEMORY) return PRESETTA_NO_MEMORY;
    // Every road through the library walks 3 bytes a pixel: 32-bit pictures are refused.
    if (!bits || bitsPerPixel != 24 || (layout != kLayoutRgb && layout != kLayoutBgr))
        return PRESETTA_BAD_ARGUMENT;
    if (width > 6144 || width < 16 || height > 6144 || height < 16) return PRESETTA_BAD_SIZE;
    const double aspect = static_cast<double>(width) / height;
    // Both limits are inclusive: 320 x 16 passes, while 400 x 16 has a ratio of 25 and is refused
    // although each side is within range.
    if (aspect > 20.0 || aspect < 0.05) return PRESETTA_BAD_ASPECT;

    // The reduced mode is stored back, so a later AutoSetupExecEx that sets no mode of its own
    // also starts from it.
    if (s.exif_usable == 0) s.setup_mode &= kModeManual;

    const Rect full = FullRect(width, height);
    const Rect content = FindContentRect(bits, layout, full);
    const size_t imageRow = RowBytes(width, layout);
    const size_t blockRow = RowBytes(content.width(), layout);
    const size_t blockSize = blockRow * static_cast<size_t>(content.height());
    std::unique_ptr<uint8_t[]> copy;
    uint8_t* block = bits;
    // When the content fills the picture, the block is the picture itself and nothing has to be
    // copied back.
    if (!(content == full)) {
        copy = zeroed(blockSize);
        if (!copy) return PRESETTA_NO_MEMORY;
        for (int y = 0; y < content.height(); ++y)
            std::memcpy(copy.get() + blockRow * y,
                        bits + imageRow * static_cast<size_t>(content.top + y) +
                            static_cast<size_t>(content.left) * 3,
                        static_cast<size_t>(content.width()) * 3);
        block = copy.get();
    }

    // Needed even when the mode skips the automatic step: without the front end the run ends here,
    // before any pixel has changed.
    if (LoadTagforgeLibrary() != 0) return PRESETTA_NO_FRONT_END;
    const FrontEnd& f = g_frontEnd;
    void* tag = nullptr;
    f.createExifTag(&tag);
    fillExifTag(tag);
    void* image = nullptr;
    int result = 0;
    // All bits of kModeAllAuto have to be set; a partial combination leaves the block as it is.
    if ((s.setup_mode & kModeAllAuto) == kModeAllAuto)
        result =
            autoSetup(block, blockSize, content.width(), content.height(), layout, tag, &image);
    // Tag and image are released before the result is examined, so success and failure share the
    // same clean-up. The blend is complete by then and no longer needs the image.
    f.deleteExifTag(&tag);
    if (image) f.deleteHandle(&image);
    if (result != 0) {
        FreeTagforgeLibrary();
        return result;
    }

    // The corrected block goes back first because the colour pass works on the picture in place,
    // not on the copy.
    if (copy)
        for (int y = 0; y < content.height(); ++y)
            std::memcpy(bits + imageRow * static_cast<size_t>(content.top + y) +
                            static_cast<size_t>(content.left) * 3,
                        copy.get() + blockRow * y, static_cast<size_t>(content.width()) * 3);
    // The combined table has to be rebuilt from the current state before the pass below reads it.
    RebuildConversionTables();
    result = ConvertWithCombinedLut(bits, width, layout, content);
    FreeTagforgeLibrary();
    return result;
}

}  // namespace presetta
