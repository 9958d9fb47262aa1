/*
 * Reads a picture file into a packed 24-bit DIB block and brings such a block to a paper size.
 * LoadExifReader must run before ReadImageFile, which picks a reader by extension and by whether
 * the outside library was found. Both readers check the sizes in the header against the bytes
 * really there before they hand a block out. The loaded library and its entry are the only state
 * shared between calls. TurnAndFitDibToPaper chains the two DIB operations and owns whichever
 * block is current until it returns.
 */
#include "curveimage/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "qel/base/module.h"

namespace curveimage {

namespace {

// ready is separate from module because loading counts as done even when no library was found;
// reads then go to the BMP reader.
struct ReaderState {
    int ready = 0;
    HMODULE module = nullptr;
    ExiftoolReadImageFn entry = nullptr;
    std::string library = "Exif";
};

// Built on first use, so the library name can be set before anything is loaded.
ReaderState& reader() {
    static ReaderState state;
    return state;
}

// Hands a finished block out, or frees it when the caller wants none.
void handOut(HGLOBAL block, HGLOBAL* image) {
    if (image)
        *image = block;
    else
        GlobalFree(block);
}

std::string upperExtension(const char* path) {
    const std::string p = path;
    const size_t dot = p.rfind('.');
    const size_t slash = p.find_last_of('/');
    // A dot before the last slash belongs to a folder: "/a.b/scan" has no extension, while
    // "scan.old.bmp" gives ".BMP".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = p.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return ext;
}

// Closes the file on every return path of ReadBmpFile.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Assembled byte by byte, so p needs no alignment. The casts come before the shifts so that a top
// byte of 128 or more does not overflow a signed int.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t kFileHeaderSize = 14;

bool infoHeaderSizeKnown(uint32_t size) {
    return size == 40 || size == 108 || size == 124;
}

}  // namespace

// Has no effect on a library already loaded: the new name is used by the first LoadExifReader
// after FreeExifReader.
void SetExifReaderLibrary(const std::string& nameOrFile) {
    reader().library = nameOrFile;
}

void LoadExifReader() {
    ReaderState& s = reader();
    // A repeated call keeps the module it has, so one FreeLibrary is enough to balance the load.
    if (!s.module) s.module = LoadLibraryA(s.library.c_str());
    if (s.module) s.entry = qel::getProc<ExiftoolReadImageFn>(s.module, "ExiftoolReadImage");
    s.ready = 1;
}

void FreeExifReader() {
    ReaderState& s = reader();
    if (!s.ready) return;
    if (s.module) FreeLibrary(s.module);
    s.module = nullptr;
    // The entry points into the library just released and must not outlive it.
    s.entry = nullptr;
    s.ready = 0;
}

bool ExifReaderPresent() {
    return reader().module && reader().entry;
}

DWORD ReadImageFile(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header) {
    if (!reader().ready) return ImageErrNotReady;
    if (upperExtension(path) != ".BMP" && ExifReaderPresent())
        return ReadImageViaExifDll(path, image, header);
    return ReadBmpFile(path, image, header);
}

// Calls the entry without testing it, so the caller must have seen ExifReaderPresent return true,
// as ReadImageFile does.
DWORD ReadImageViaExifDll(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header) {
    HGLOBAL block = nullptr;
    const int16_t status = reader().entry(path, &block);
    if (status != 0) {
        if (block) GlobalFree(block);
        switch (status) {
            case 1900:
                return ImageErrNotFound;
            case 1901:
            case 1907:
                return ImageErrAccess;
            case 1002:
            case 2000:
                return ImageErrNoMemory;
            default:
                return ImageErrUnsupported;
        }
    }
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return ImageErrNoMemory;
    }
    BITMAPINFOHEADER h{};
    const size_t size = GlobalSize(block);
    // On a block too small for a header h stays all zero, and the checks below refuse it.
    if (size >= kDibHeaderSize) std::memcpy(&h, bytes, kDibHeaderSize);
    GlobalUnlock(block);
    // The block must be a packed 24-bit DIB whose rows it holds.
    const bool fits =
        size >= kDibHeaderSize && h.biWidth > 0 && h.biHeight > 0 &&
        uint64_t(DibStride(h.biWidth)) * uint64_t(h.biHeight) <= size - kDibHeaderSize;
    if (h.biBitCount != 24 || h.biClrUsed != 0 || !fits) {
        GlobalFree(block);
        return ImageErrUnsupported;
    }
    if (header) *header = h;
    handOut(block, image);
    return 0;
}

// Works from the outside in: signature, file size, information header, row position, and only then
// the allocation. A file under 14 bytes gives ImageErrAccess, while a "BM" file of 14 to 53 bytes
// gives ImageErrUnsupported.
DWORD ReadBmpFile(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header) {
    File file(std::fopen(path, "rb"));
    if (!file) return ImageErrNotFound;
    uint8_t fileHeader[kFileHeaderSize];
    if (std::fread(fileHeader, 1, sizeof fileHeader, file.get()) != sizeof fileHeader)
        return ImageErrAccess;
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') return ImageErrUnsupported;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return ImageErrAccess;
    const long end = std::ftell(file.get());
    if (end < 0 || uint64_t(end) >= (uint64_t(1) << 32)) return ImageErrAccess;
    const uint64_t fileSize = uint64_t(end);

    // The information header: its size field, then its first 40 bytes.
    BITMAPINFOHEADER h{};
    if (fileSize < kFileHeaderSize + kDibHeaderSize) return ImageErrUnsupported;
    if (std::fseek(file.get(), long(kFileHeaderSize), SEEK_SET) != 0 ||
        std::fread(&h, 1, kDibHeaderSize, file.get()) != kDibHeaderSize)
        return ImageErrAccess;
    // Refusing sides of 0 or less here is what makes the unsigned size arithmetic below valid.
    if (!infoHeaderSizeKnown(h.biSize) || h.biClrUsed != 0 || h.biBitCount != 24 ||
        h.biWidth <= 0 || h.biHeight <= 0)
        return ImageErrUnsupported;
    const uint64_t headersEnd = kFileHeaderSize + uint64_t(h.biSize);
    const uint64_t offBits = le32(fileHeader + 10);
    // With a 40-byte information header the headers end at 14 + 40 = 54, so an offset of 0 becomes
    // 54 and one of 60 is kept.
    const uint64_t rowsAt = offBits >= headersEnd ? offBits : headersEnd;
    const uint64_t rowBytes = uint64_t(DibStride(h.biWidth)) * uint64_t(h.biHeight);
    // The first test keeps the subtraction from wrapping. A 3 x 2 picture has 2 rows of 12 bytes,
    // so with rows at 54 the file needs at least 78 bytes.
    if (rowsAt > fileSize || rowBytes > fileSize - rowsAt) return ImageErrUnsupported;

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(kDibHeaderSize + rowBytes));
    auto* bytes = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!bytes) {
        if (block) GlobalFree(block);
        return ImageErrNoMemory;
    }
    // The rows follow 40 bytes into the block even if the file had a longer header, so the size
    // field must say so.
    h.biSize = DWORD(kDibHeaderSize);
    std::memcpy(bytes, &h, kDibHeaderSize);
    const bool read =
        std::fseek(file.get(), long(rowsAt), SEEK_SET) == 0 &&
        std::fread(bytes + kDibHeaderSize, 1, size_t(rowBytes), file.get()) == size_t(rowBytes);
    GlobalUnlock(block);
    if (!read) {
        GlobalFree(block);
        return ImageErrAccess;
    }
    if (header) *header = h;
    handOut(block, image);
    return 0;
}

DWORD RotateDib90(HGLOBAL source, HGLOBAL* result) {
    auto transform = std::make_unique<CDibTransform>();
    return transform->Rotate90(source, result);
}

DWORD FitDibToSize(HGLOBAL source, int width, int height, HGLOBAL* result, int* resultWidth,
                   int* resultHeight) {
    auto transform = std::make_unique<CDibTransform>();
    return transform->CropToAspectAndResize(source, width, height, result, resultWidth,
                                            resultHeight);
}

namespace {

// Replaces *dib by the step's result when the step succeeded, else frees what it made.
void takeStep(DWORD code, HGLOBAL* dib, HGLOBAL made) {
    // Either way exactly one block stays in *dib: the new one after success, the previous one
    // after a failure, which the caller then frees.
    if (code == 0) {
        GlobalFree(*dib);
        *dib = made;
    } else if (made) {
        GlobalFree(made);
    }
}

}  // namespace

// w and h must be the source's real size, as its header is not consulted here. A square counts as
// not landscape, so a 400 x 300 source is turned for 300 x 300 paper and then fitted.
DWORD TurnAndFitDibToPaper(HGLOBAL source, int w, int h, int W, int H, HGLOBAL* result,
                           int* resultWidth, int* resultHeight) {
    *result = nullptr;
    HGLOBAL dib = source;
    DWORD code = 0;
    if ((h < w) != (H < W)) {
        HGLOBAL turned = nullptr;
        code = RotateDib90(dib, &turned);
        takeStep(code, &dib, turned);
        // Keeps w and h in step with the turned block: 400 x 300 on 300 x 400 paper now matches,
        // and the fit is skipped.
        if (code == 0) std::swap(w, h);
    }
    if (code == 0 && (w != W || h != H)) {
        HGLOBAL fitted = nullptr;
        // The size goes into the local w and h, so a failed fit leaves the caller's sizes alone.
        code = FitDibToSize(dib, W, H, &fitted, &w, &h);
        takeStep(code, &dib, fitted);
    }
    if (code != 0) {
        if (dib) GlobalFree(dib);
        return code;
    }
    *result = dib;
    *resultWidth = w;
    *resultHeight = h;
    return 0;
}

}  // namespace curveimage
