/*
 * Turns image lines into stored bitmap rows through a chain of calls that share the open file, its
 * position and two line buffers held in the writer. Open writes headers and palette and picks a
 * line writer by depth; CheckImageInfo then has WriteDataStart patch the sizes, allocate the
 * buffers and seek to where the first line belongs. After that, WriteImage exports one line into
 * lineSamples and hands it to the line writer, which packs it into row and lets EmitRow write it.
 * The order Open, CheckImageInfo, WriteImage, Close matters, because later steps use offsets and
 * buffers set by earlier ones.
 */
#include "iFace_CBMPWriter.h"

#include <sys/types.h>

#include <cctype>
#include <cstring>

#include "iFace_FileBytes.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CBMPWriter.cpp");
// 14 bytes of file header plus 40 of information header; the palette, if there is one, follows
// directly.
constexpr std::uint32_t kHeadersBytes = 54;

// The cast relies on the iFace_IObject member standing first in iFace_CBMPWriter, so it must stay
// there.
iFace_CBMPWriter* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CBMPWriter*>(object);
}

void DestroyWriter(iFace_IObject* object) {
    delete_iFace_CBMPWriter(Self(object));
}

std::uint32_t Kind() {
    return kKindBMPWriter;
}

const ObjectClass kClass{"iFace_CBMPWriter", 1, DestroyWriter};

struct Rgb {
    std::uint8_t r, g, b;
};

// In entries 1 to 6 the index bits 0, 1 and 2 switch red, green and blue on at 128; entries 9 to
// 15 do the same at 255 with the low three bits. Entries 7 and 8 are the two greys.
constexpr Rgb kPalette16[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The entries of the 8-bit palette that do not follow its 3-3-2 rule.
constexpr struct {
    // Indexes 1 to 9 and 246 to 255. Index 0 is absent because the rule already gives it black.
    std::uint8_t index;
    Rgb colour;
} kPalette256Exceptions[19] = {
    {1, {128, 0, 0}},     {2, {0, 128, 0}},       {3, {128, 128, 0}},     {4, {0, 0, 128}},
    {5, {128, 0, 128}},   {6, {0, 128, 128}},     {7, {192, 192, 192}},   {8, {192, 220, 192}},
    {9, {166, 202, 240}}, {246, {255, 251, 240}}, {247, {160, 160, 164}}, {248, {128, 128, 128}},
    {249, {255, 0, 0}},   {250, {0, 255, 0}},     {251, {255, 255, 0}},   {252, {0, 0, 255}},
    {253, {255, 0, 255}}, {254, {0, 255, 255}},   {255, {255, 255, 255}}};

// Palette entries are stored blue first, so the colour is reversed here and the fourth byte is
// zero.
void SetEntry(std::uint8_t* entry, Rgb c) {
    entry[0] = c.b;
    entry[1] = c.g;
    entry[2] = c.r;
    entry[3] = 0;
}

// Fills the array for depths that have a palette and leaves it zeroed for others. The zeroing also
// provides black for entry 0 at 1 bit.
void MakeDefaultPalette(std::uint32_t bpp, std::uint8_t (*palette)[4]) {
    std::memset(palette, 0, 256 * 4);
    if (bpp == 1) {
        SetEntry(palette[1], {255, 255, 255});
    } else if (bpp == 4) {
        for (int i = 0; i < 16; ++i) SetEntry(palette[i], kPalette16[i]);
    } else if (bpp == 8) {
        // The low three bits of the index give red, the next three green, the top two blue. Index
        // 77 is 01 001 101 in binary, hence red 5 x 32 = 160, green 1 x 32 = 32, blue 1 x 64 = 64.
        for (int i = 0; i < 256; ++i)
            SetEntry(palette[i], {std::uint8_t(32 * (i & 7)), std::uint8_t(32 * ((i >> 3) & 7)),
                                  std::uint8_t(64 * (i >> 6))});
        // Must come after the loop, which has filled these slots by the rule.
        for (const auto& e : kPalette256Exceptions) SetEntry(palette[e.index], e.colour);
    }
}

bool KnownDepth(std::uint32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// The default case stands for 24 and 32 alone, since Open turns away other depths through
// KnownDepth first. A new depth needs an entry in both functions.
BMPLineWriter LineWriterOf(std::uint32_t bpp) {
    switch (bpp) {
        case 1:
            return iFace_CBMPWriter_WriteLineDataMono;
        case 4:
            return iFace_CBMPWriter_WriteLineData16Color;
        case 8:
            return iFace_CBMPWriter_WriteLineData256Color;
        case 16:
            return iFace_CBMPWriter_WriteLineData16Bit;
        default:
            return iFace_CBMPWriter_WriteLineData24_32Bit;
    }
}

// Clearing the pointers matters as much as freeing: WriteImage takes a null lineSamples to mean
// that no image size has been announced, and a later call here must not free the same block twice.
void FreeLines(iFace_CBMPWriter* w) {
    MemManager* mm = w->object.memManager;
    mm->Free(mm, w->lineSamples);
    mm->Free(mm, w->row);
    w->lineSamples = nullptr;
    w->row = nullptr;
}

// A height of 0 marks the image size as unknown, which keeps Close from extending a file whose
// size was not set.
void ForgetFile(iFace_CBMPWriter* w) {
    w->widthOffset = w->heightOffset = w->sizeOffset = w->pixelOffset = 0;
    w->height = 0;
    w->currentLine = 0;
}

// Computed in 64 bits from the announced height, not from the lines written so far. An 8-bit
// picture of 100 x 50 gives 54 + 1024 + 50 x 100 = 6078.
std::uint64_t FileSizeOf(const iFace_CBMPWriter* w) {
    return std::uint64_t{kHeadersBytes} + 4 * std::uint64_t{w->paletteEntries} +
           std::uint64_t{w->height} * w->rowBytes;
}

// Both headers go through here and report under its name.
EngineResult WriteFileHeader(iFace_CBMPWriter* w, const std::uint8_t* bytes, std::size_t n) {
    EngineOp op(w->object.errManager, "iFace_CBMPWriter_WriteFileHeader", kFile);
    if (std::fwrite(bytes, 1, n, w->file) != n) op.fail(kErrFileWrite, __LINE__);
    return op.finish(__LINE__);
}

// One pixel of the line samples as R, G, B: R, G, B when colorSpace is 10, else B, G, R.
Rgb PixelOf(const iFace_CBMPWriter* w, std::uint32_t x, std::uint32_t colorSpace) {
    // Three bytes per pixel whatever the depth of the file.
    const std::uint8_t* s = w->lineSamples + std::size_t(x) * 3;
    return colorSpace == kColorSpaceRgb ? Rgb{s[0], s[1], s[2]} : Rgb{s[2], s[1], s[0]};
}

// Writes the built row and, for bottom-up files, steps back to the next line's row.
void EmitRow(iFace_CBMPWriter* w, EngineOp& op, std::uint32_t colorSpace) {
    if (std::fwrite(w->row, 1, w->rowBytes, w->file) != w->rowBytes) {
        op.fail(kErrFileWrite, __LINE__);
        return;
    }
    // After the write the file stands at the end of the row, so two row lengths back is the start
    // of the row before it. With 8-byte rows, 3 lines and pixels from 54, the rows start at 70, 62
    // and 54. No step follows the last line, as it would land in front of the pixel array.
    if (colorSpace == kColorSpaceRgb && w->currentLine < w->height - 1) {
        if (fseeko(w->file, -2 * static_cast<off_t>(w->rowBytes), SEEK_CUR) != 0)
            op.fail(kErrFileSeek, __LINE__);
        ++w->currentLine;
    }
}

// Frame shared by the line writers: build receives the pixels from left to right and stores them
// in row, then the row goes out. The 1-bit and 4-bit builders depend on that order, because the
// first pixel of a byte resets it. Padding bytes are not touched by the builders.
template <class Build>
EngineResult WriteLine(iFace_CBMPWriter* w, const char* name, std::uint32_t width,
                       std::uint32_t colorSpace, Build&& build) {
    EngineOp op(w->object.errManager, name, kFile);
    for (std::uint32_t x = 0; x < width; ++x) build(x, PixelOf(w, x, colorSpace));
    EmitRow(w, op, colorSpace);
    return op.finish(__LINE__);
}

// Overwrites one little-endian 32-bit header field. The file is left standing just behind that
// field, so the caller has to seek again before writing rows.
bool Patch(std::FILE* file, std::uint32_t offset, std::uint32_t value, EngineOp& op) {
    std::uint8_t bytes[4];
    WriteLE32(bytes, value);
    if (fseeko(file, offset, SEEK_SET) != 0) {
        op.fail(kErrFileSeek, __LINE__);
        return false;
    }
    if (std::fwrite(bytes, 1, 4, file) != 4) {
        op.fail(kErrFileWrite, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

std::uint32_t iFace_GetFileKindFromExtension(const char* path) {
    if (path == nullptr) return kFileKindUnknown;
    // The search covers the whole path, so a dot in a directory name counts when the file name has
    // none: "a.b/photo" yields "b/photo", an unknown kind.
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return kFileKindBmp;
    std::string extension = dot[1] == '\0' ? std::string(".") : std::string(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "bmp") return kFileKindBmp;
    if (extension == "jpeg" || extension == "jpg") return kFileKindJpeg;
    if (extension == "tiff" || extension == "tif") return kFileKindTiff;
    return kFileKindUnknown;
}

iFace_CBMPWriter* new_iFace_CBMPWriter(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CBMPWriter", kFile);
    auto* w = NewEngineObject<iFace_CBMPWriter>(env, op, kClass, __LINE__);
    if (w != nullptr) {
        // The path is a std::string inside a block that the memory manager allocates and frees, so
        // it is constructed here and destroyed by hand in delete_iFace_CBMPWriter.
        ConstructPath(&w->path);
        InitWriterSection(&w->writer);
        w->writer.GetKind = Kind;
        w->writer.CheckImageInfo = iFace_CBMPWriter_IWriter_Impl_CheckImageInfo;
        w->writer.SeekHead = iFace_CBMPWriter_IWriter_Impl_SeekHead;
        w->writer.WriteImage = iFace_CBMPWriter_IWriter_Impl_WriteImage;
        w->writer.IsWriteable = iFace_CBMPWriter_IWriter_Impl_IsWriteable;
        w->writer.FileOpen = iFace_CBMPWriter_IWriter_Impl_FileOpen;
        w->writer.FileClose = iFace_CBMPWriter_IWriter_Impl_FileClose;
    }
    op.finish(__LINE__);
    return w;
}

// Null is accepted. Close runs first, while the path, buffers and file are still reachable, and
// completes an unfinished file before the memory goes.
void delete_iFace_CBMPWriter(iFace_CBMPWriter* writer) {
    if (writer == nullptr) return;
    EngineOp op(writer->object.errManager, "delete_iFace_CBMPWriter", kFile);
    iFace_CBMPWriter_Close(writer);
    DestroyPath(&writer->path);
    MemManager* mm = writer->object.memManager;
    mm->Free(mm, writer);
    op.leave(__LINE__);
}

EngineResult iFace_CBMPWriter_Open(iFace_CBMPWriter* writer, const char* path,
                                   std::uint32_t bitsPerPixel) {
    EngineOp op(writer->object.errManager, "iFace_CBMPWriter_Open", kFile);
    iFace_CBMPWriter* w = writer;
    // Stays 0 until headers and palette are written, so a failed open leaves the writer marked not
    // ready. A file that was already open is closed before the arguments are checked, so it is
    // gone even if they are refused.
    w->writer.ready = 0;
    if (w->file != nullptr) {
        std::fclose(w->file);
        w->file = nullptr;
        ForgetFile(w);
    }
    if (path == nullptr) {
        // The number is the argument's position in the call: 2 is the path, 3 the depth, reported
        // as errors 28 and 29.
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    if (!KnownDepth(bitsPerPixel)) {
        op.fail(ArgumentErrorId(3), __LINE__);
        return op.finish(__LINE__);
    }
    w->file = std::fopen(path, "wb");
    if (w->file == nullptr) {
        op.fail(kErrFileOpen, __LINE__);
        return op.finish(__LINE__);
    }
    w->bitsPerPixel = bitsPerPixel;
    // 2, 16 or 256 entries for depths 1, 4 and 8, and none from 16 bits up. This count drives the
    // pixel offset, the file size and the colour search.
    w->paletteEntries = bitsPerPixel < 16 ? 1u << bitsPerPixel : 0;
    w->sizeOffset = 2;
    w->pixelOffset = kHeadersBytes + 4 * w->paletteEntries;
    std::uint8_t header[kHeadersBytes] = {'B', 'M'};
    // The size of a file without rows serves as the provisional value; WriteImgSize replaces it.
    // Width and height stay 0 until then, as do the remaining fields left at zero, among them
    // compression, where 0 means uncompressed.
    WriteLE32(header + 2, w->pixelOffset);
    WriteLE32(header + 10, w->pixelOffset);
    std::uint8_t* info = header + 14;
    WriteLE32(info, 40);
    WriteLE16(info + 12, 1);
    WriteLE16(info + 14, bitsPerPixel);
    // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
    WriteLE32(info + 24, 2835);
    WriteLE32(info + 28, 2835);
    WriteFileHeader(w, header, 14);
    if (!op.failed()) {
        // Width and height sit 4 and 8 bytes into the information header, which starts at byte 14.
        w->widthOffset = 18;
        w->heightOffset = 22;
        WriteFileHeader(w, info, 40);
    }
    if (!op.failed() && w->paletteEntries != 0) {
        // The palette kept in the writer is the one written out, so the indexes found by
        // GetPaletteIndex fit the file.
        MakeDefaultPalette(bitsPerPixel, w->palette);
        if (std::fwrite(w->palette, 4, w->paletteEntries, w->file) != w->paletteEntries)
            op.fail(kErrFileWrite, __LINE__);
    }
    if (op.failed()) {
        op.cleanup();
        std::fclose(w->file);
        w->file = nullptr;
        ForgetFile(w);
        return op.leave(__LINE__);
    }
    w->path = path;
    // Buffers from an earlier file have that file's row length. Dropping them makes WriteImage
    // refuse lines until the new size is announced.
    FreeLines(w);
    w->lineWriter = LineWriterOf(bitsPerPixel);
    w->writer.ready = 1;
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPWriter_Close(iFace_CBMPWriter* writer) {
    EngineOp op(writer->object.errManager, "iFace_CBMPWriter_Close", kFile);
    iFace_CBMPWriter* w = writer;
    if (w->file != nullptr) {
        // A file closed before its last row is completed with zero rows, so that it always
        // holds the whole picture its headers announce.
        const std::uint64_t size = FileSizeOf(w);
        // One byte written at the last position extends the file, and the gap before it reads as
        // zeros. With two 8-byte rows after 54 header bytes the size is 70; if one row was written
        // in order, the file ends at 62 and the byte goes to 69. Bottom-up files reach full length
        // with their first line, so this step leaves them alone.
        if (w->height != 0 && fseeko(w->file, 0, SEEK_END) == 0 &&
            std::uint64_t(ftello(w->file)) < size &&
            fseeko(w->file, off_t(size - 1), SEEK_SET) == 0)
            std::fputc(0, w->file);
        std::fclose(w->file);
        w->file = nullptr;
        ForgetFile(w);
    }
    FreeLines(w);
    // Has to follow the size calculation above, which counts the palette bytes.
    w->paletteEntries = 0;
    w->writer.ready = 0;
    return op.finish(__LINE__);
}

// More than a check: an accepted description goes on to WriteDataStart, which writes to the file,
// so the writer must be open. YCbCr is refused because PixelOf can only tell R, G, B from B, G, R.
EngineResult iFace_CBMPWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                          const ImageInfo* info) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_CheckImageInfo", kFile);
    if (info->depth > 16)
        op.fail(kErrImageDepth, __LINE__);
    else if (info->colorSpace == kColorSpaceYCbCr)
        op.fail(kErrColourMethod, __LINE__);
    else
        iFace_CBMPWriter_WriteDataStart(Self(writer), info);
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPWriter_WriteDataStart(iFace_CBMPWriter* writer, const ImageInfo* info) {
    EngineOp op(writer->object.errManager, "iFace_CBMPWriter_WriteDataStart", kFile);
    iFace_CBMPWriter* w = writer;
    // Comes first because it sets rowBytes, used for the position below, and because patching the
    // headers moves the file position. At 24 bits, 10 x 4 pixels give 32-byte rows and a first
    // line at 54 + 3 x 32 = 150.
    iFace_CBMPWriter_WriteImgSize(w, info->width, info->height);
    if (op.failed()) return op.finish(__LINE__);
    // Bottom-up: the first line written lands in the last stored row.
    const std::uint64_t first =
        w->pixelOffset + (info->colorSpace == kColorSpaceRgb && info->height > 0
                              ? std::uint64_t{info->height - 1} * w->rowBytes
                              : 0);
    if (fseeko(w->file, static_cast<off_t>(first), SEEK_SET) != 0) op.fail(kErrFileSeek, __LINE__);
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPWriter_WriteImgSize(iFace_CBMPWriter* writer, std::uint32_t width,
                                           std::uint32_t height) {
    EngineOp op(writer->object.errManager, "iFace_CBMPWriter_WriteImgSize", kFile);
    iFace_CBMPWriter* w = writer;
    // Rounds up to whole 32-bit words. Five pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes with one of padding. The 64-bit product cannot overflow.
    const std::uint64_t rowBytes = (std::uint64_t{width} * w->bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t fileSize =
        kHeadersBytes + 4 * std::uint64_t{w->paletteEntries} + rowBytes * height;
    if (fileSize > UINT32_MAX || std::uint64_t{width} * 3 > UINT32_MAX) {
        // The headers' 32-bit fields cannot describe it.
        op.fail(kErrImageSize, __LINE__);
        return op.finish(__LINE__);
    }
    MemManager* mm = w->object.memManager;
    // New buffers are obtained before the old ones are released, and the writer's fields change
    // only after the headers are patched, so a failure keeps the previous buffers and sizes.
    auto* samples =
        static_cast<std::uint8_t*>(EngineCalloc(mm, std::uint64_t{width} * 3, kFile, __LINE__));
    auto* row = static_cast<std::uint8_t*>(EngineCalloc(mm, rowBytes, kFile, __LINE__));
    const auto release = [&] {
        mm->Free(mm, samples);
        mm->Free(mm, row);
    };
    if (samples == nullptr || row == nullptr) {
        release();
        op.fail(kErrNoMemory, __LINE__);
        return op.finish(__LINE__);
    }
    if (!Patch(w->file, w->widthOffset, width, op) ||
        !Patch(w->file, w->heightOffset, height, op) ||
        !Patch(w->file, w->sizeOffset, std::uint32_t(fileSize), op)) {
        op.cleanup();
        release();
        return op.leave(__LINE__);
    }
    FreeLines(w);
    w->lineSamples = samples;
    w->row = row;
    w->samplesPerLine = width * 3;
    w->rowBytes = std::uint32_t(rowBytes);
    w->height = height;
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPWriter_IWriter_Impl_SeekHead(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_SeekHead", kFile);
    // Resets the line count alone; the file position is set by WriteDataStart.
    Self(writer)->currentLine = 0;
    return op.finish(__LINE__);
}

// Writes one stored row per call, whatever the height of the image passed. The colour space is
// taken from this image and decides the step between rows, so it has to agree with the one
// announced, which decided the starting row.
EngineResult iFace_CBMPWriter_IWriter_Impl_WriteImage(iFace_IObject* writer, iFace_CImage* image) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_WriteImage", kFile);
    iFace_CBMPWriter* w = Self(writer);
    ImageInfo info{};
    iFace_CImage_GetImageInfo(image, &info);
    if (w->lineSamples == nullptr || w->file == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    iFace_CImage_ExportRaw(image, w->lineSamples, w->samplesPerLine, 8, nullptr);
    if (op.failed()) return op.finish(__LINE__);
    if (info.width * 3 > w->samplesPerLine) {
        // A line wider than the image announced would overrun the row.
        op.fail(kErrImageSize, __LINE__);
        return op.finish(__LINE__);
    }
    w->lineWriter(w, info.width, info.colorSpace);
    return op.finish(__LINE__);
}

std::int32_t iFace_CBMPWriter_IWriter_Impl_IsWriteable(iFace_IObject* writer, const char* path,
                                                       std::int32_t force) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_IsWriteable", kFile);
    // Force 1 skips the extension test but not the null test. An accepted path is remembered for
    // FileOpen; a refused one leaves the earlier path in place.
    const std::int32_t accepted =
        path != nullptr && (force == 1 || iFace_GetFileKindFromExtension(path) == kFileKindBmp);
    if (accepted) Self(writer)->path = path;
    op.finish(__LINE__);
    return accepted;
}

EngineResult iFace_CBMPWriter_IWriter_Impl_FileOpen(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_FileOpen", kFile);
    // A copy, because Open assigns to the same member that the argument would otherwise point
    // into.
    const std::string path = Self(writer)->path;
    iFace_CBMPWriter_Open(Self(writer), path.c_str(), 24);
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPWriter_IWriter_Impl_FileClose(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CBMPWriter_IWriter_Impl_FileClose", kFile);
    iFace_CBMPWriter_Close(Self(writer));
    return op.finish(__LINE__);
}

std::uint32_t iFace_CBMPWriter_GetPaletteIndex(iFace_CBMPWriter* writer, std::uint32_t red,
                                               std::uint32_t green, std::uint32_t blue) {
    EngineOp op(writer->object.errManager, "iFace_CBMPWriter_GetPaletteIndex", kFile);
    std::uint32_t best = 0;
    // -1 means that no entry has been compared yet.
    std::int64_t bestDistance = -1;
    for (std::uint32_t i = 0; i < writer->paletteEntries; ++i) {
        const std::uint8_t* e = writer->palette[i];
        // Widening to signed 64 bits first keeps the differences from wrapping, since the
        // arguments are unsigned. With the 16 colours, (200, 0, 0) is 72² = 5184 from entry 1 and
        // 55² = 3025 from entry 9, so 9 wins.
        const std::int64_t dr = std::int64_t{e[2]} - red, dg = std::int64_t{e[1]} - green,
                           db = std::int64_t{e[0]} - blue;
        const std::int64_t d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    op.leave(__LINE__);
    return best;
}

EngineResult iFace_CBMPWriter_WriteLineDataMono(iFace_CBMPWriter* writer, std::uint32_t width,
                                                std::uint32_t colorSpace) {
    return WriteLine(writer, "iFace_CBMPWriter_WriteLineDataMono", width, colorSpace,
                     [&](std::uint32_t x, Rgb c) {
                         const std::uint32_t bit =
                             iFace_CBMPWriter_GetPaletteIndex(writer, c.r, c.g, c.b) & 1;
                         std::uint8_t& byte = writer->row[x / 8];
                         // The row still holds the previous line, and the bits are merged by OR,
                         // so each byte is cleared at its first pixel. The leftmost pixel takes
                         // the highest bit: pixel 10 goes to byte 1, bit 5.
                         if (x % 8 == 0) byte = 0;
                         byte = static_cast<std::uint8_t>(byte | (bit << (7 - x % 8)));
                     });
}

EngineResult iFace_CBMPWriter_WriteLineData16Color(iFace_CBMPWriter* writer, std::uint32_t width,
                                                   std::uint32_t colorSpace) {
    return WriteLine(writer, "iFace_CBMPWriter_WriteLineData16Color", width, colorSpace,
                     [&](std::uint32_t x, Rgb c) {
                         const std::uint32_t index =
                             iFace_CBMPWriter_GetPaletteIndex(writer, c.r, c.g, c.b) & 0x0F;
                         std::uint8_t& byte = writer->row[x / 2];
                         // The even pixel assigns the whole byte, which clears the low half, and
                         // the odd one fills that half in. At an odd width the last low half
                         // therefore stays 0.
                         byte = x % 2 == 0 ? static_cast<std::uint8_t>(index << 4)
                                           : static_cast<std::uint8_t>(byte | index);
                     });
}

EngineResult iFace_CBMPWriter_WriteLineData256Color(iFace_CBMPWriter* writer, std::uint32_t width,
                                                    std::uint32_t colorSpace) {
    return WriteLine(writer, "iFace_CBMPWriter_WriteLineData256Color", width, colorSpace,
                     [&](std::uint32_t x, Rgb c) {
                         writer->row[x] = static_cast<std::uint8_t>(
                             iFace_CBMPWriter_GetPaletteIndex(writer, c.r, c.g, c.b));
                     });
}

EngineResult iFace_CBMPWriter_WriteLineData16Bit(iFace_CBMPWriter* writer, std::uint32_t width,
                                                 std::uint32_t colorSpace) {
    return WriteLine(writer, "iFace_CBMPWriter_WriteLineData16Bit", width, colorSpace,
                     [&](std::uint32_t x, Rgb c) {
                         // Five bits per channel with red on top and the highest bit 0: (255, 128,
                         // 0) becomes 31, 16, 0 and is stored as 0x7E00.
                         WriteLE16(writer->row + 2 * x,
                                   ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
                     });
}

EngineResult iFace_CBMPWriter_WriteLineData24_32Bit(iFace_CBMPWriter* writer, std::uint32_t width,
                                                    std::uint32_t colorSpace) {
    // 3 or 4 bytes per pixel; the fourth is written as 0.
    const std::uint32_t step = writer->bitsPerPixel / 8;
    return WriteLine(writer, "iFace_CBMPWriter_WriteLineData24_32Bit", width, colorSpace,
                     [&](std::uint32_t x, Rgb c) {
                         std::uint8_t* p = writer->row + std::size_t(x) * step;
                         p[0] = c.b;
                         p[1] = c.g;
                         p[2] = c.r;
                         if (step == 4) p[3] = 0;
                     });
}

}  // namespace irisweep
