/*
 * Reads uncompressed bitmap files of 1 to 32 bits per pixel and delivers their lines, counted from
 * the top, as R, G, B samples widened to 32 bits. Open checks the headers, loads the palette,
 * picks a converter for the depth and leaves the file at the top line. ReadImage then reads each
 * stored row into rawRow, has the converter fill convertedLine and copies that into the image.
 * Because rows are stored bottom up, the file is walked backwards, with currentLine telling which
 * line comes next. FileOpen relies on a path stored earlier by IsReadable or Open.
 */
#include "iFace_CBMPReader.h"

#include <sys/types.h>

#include <cstring>

#include "iFace_FileBytes.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CBMPReader.cpp");
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// Bounds that keep every size and file offset well inside 32-bit sample counts and 64-bit
// offsets: a line of at most 2^24 pixels, a pixel array of at most 2 GiB.
constexpr std::int64_t kMaxWidth = std::int64_t{1} << 24;
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 31;

iFace_CBMPReader* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CBMPReader*>(object);
}

void DestroyReader(iFace_IObject* object) {
    delete_iFace_CBMPReader(Self(object));
}

std::uint32_t Kind() {
    return kKindBMPReader;
}

const ObjectClass kClass{"iFace_CBMPReader", 1, DestroyReader};

bool KnownDepth(std::uint32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

std::uint32_t RowBytesOf(std::uint32_t width, std::uint32_t bpp) {
    // Stored rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes.
    return static_cast<std::uint32_t>((std::uint64_t{width} * bpp + 31) / 32 * 4);
}

bool SeekTo(std::FILE* file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

BMPLineConverter ConverterOf(std::uint32_t bpp) {
    switch (bpp) {
        case 1:
            return iFace_CBMPReader_ReadLineDataMono;
        case 4:
            return iFace_CBMPReader_ReadLineData16Color;
        case 8:
            return iFace_CBMPReader_ReadLineData256Color;
        case 16:
            return iFace_CBMPReader_ReadLineData16Bit;
        default:
            return iFace_CBMPReader_ReadLineData24_32Bit;
    }
}

// The palette entry's colour as R, G, B.
void PutPaletteColour(const iFace_CBMPReader* r, std::uint32_t index, std::uint8_t* out) {
    // Entries are stored as B, G, R and an unused byte. The mask keeps the index inside the 256
    // entries.
    const std::uint8_t* entry = r->palette[index & 0xFF];
    out[0] = entry[2];
    out[1] = entry[1];
    out[2] = entry[0];
}

void FreeLines(iFace_CBMPReader* r) {
    MemManager* mm = r->object.memManager;
    mm->Free(mm, r->convertedLine);
    mm->Free(mm, r->rawRow);
    r->convertedLine = nullptr;
    r->rawRow = nullptr;
}

}  // namespace

iFace_CBMPReader* new_iFace_CBMPReader(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CBMPReader", kFile);
    auto* r = NewEngineObject<iFace_CBMPReader>(env, op, kClass, __LINE__);
    if (r != nullptr) {
        // The path is constructed and destroyed by hand, since the object's memory is taken and
        // given back through the engine and not by new and delete.
        ConstructPath(&r->path);
        InitReaderSection(&r->reader);
        r->reader.GetKind = Kind;
        r->reader.SeekHead = iFace_CBMPReader_IReader_Impl_SeekHead;
        r->reader.ReadImage = iFace_CBMPReader_IReader_Impl_ReadImage;
        r->reader.IsReadable = iFace_CBMPReader_IReader_Impl_IsReadable;
        r->reader.FileOpen = iFace_CBMPReader_IReader_Impl_FileOpen;
        r->reader.FileClose = iFace_CBMPReader_IReader_Impl_FileClose;
    }
    op.finish(__LINE__);
    return r;
}

void delete_iFace_CBMPReader(iFace_CBMPReader* reader) {
    if (reader == nullptr) return;
    EngineOp op(reader->object.errManager, "delete_iFace_CBMPReader", kFile);
    iFace_CBMPReader_Close(reader);
    DestroyPath(&reader->path);
    MemManager* mm = reader->object.memManager;
    mm->Free(mm, reader);
    op.leave(__LINE__);
}

// Works on locals until every check, read and allocation has succeeded, then moves them into the
// reader. After a failure the reader has no file and is not ready, but still holds the earlier
// path, palette, line buffers and image information.
EngineResult iFace_CBMPReader_Open(iFace_CBMPReader* reader, const char* path) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_Open", kFile);
    iFace_CBMPReader* r = reader;
    r->reader.ready = 0;
    if (r->file != nullptr) {
        std::fclose(r->file);
        r->file = nullptr;
    }
    if (path == nullptr) {
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        op.fail(kErrFileOpen, __LINE__);
        return op.finish(__LINE__);
    }
    // Closes the local file, so it may serve only until r->file takes the handle over.
    const auto fail = [&](std::uint32_t id, int line) {
        op.fail(id, line);
        std::fclose(file);
        return op.finish(line);
    };
    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    // The signature is tested before the info header is read, so a 20-byte file of another kind
    // reports a format error and not a read error.
    if (std::fread(header, 1, kFileHeaderBytes, file) != kFileHeaderBytes)
        return fail(kErrFileRead, __LINE__);
    if (header[0] != 'B' || header[1] != 'M') return fail(kErrFileFormat, __LINE__);
    if (std::fread(header + kFileHeaderBytes, 1, kInfoHeaderBytes, file) != kInfoHeaderBytes)
        return fail(kErrFileRead, __LINE__);
    const std::uint8_t* info = header + kFileHeaderBytes;
    const std::uint32_t pixelOffsetField = ReadLE32(header + 10);
    const std::uint32_t headerSize = ReadLE32(info);
    // Read as signed, so a negative height, which marks a bitmap stored top down, is refused
    // below.
    const auto width = static_cast<std::int32_t>(ReadLE32(info + 4));
    const auto height = static_cast<std::int32_t>(ReadLE32(info + 8));
    const std::uint32_t planes = ReadLE16(info + 12);
    const std::uint32_t bpp = ReadLE16(info + 14);
    const std::uint32_t compression = ReadLE32(info + 16);
    const std::uint32_t coloursUsed = ReadLE32(info + 32);
    // Larger info headers are accepted; paletteStart skips their extra bytes. The limit on
    // coloursUsed keeps the palette read within 256 entries, and testing bpp < 16 first avoids a
    // shift by 32.
    if (headerSize < kInfoHeaderBytes || planes != 1 || compression != 0 || !KnownDepth(bpp) ||
        width <= 0 || height <= 0 || width > kMaxWidth || (bpp < 16 && coloursUsed > (1u << bpp)))
        return fail(kErrFileFormat, __LINE__);
    const std::uint32_t rowBytes = RowBytesOf(std::uint32_t(width), bpp);
    if (std::uint64_t{rowBytes} * std::uint32_t(height) > kMaxPixelBytes)
        return fail(kErrFileFormat, __LINE__);

    // Zero-filled, so a pixel whose index lies past the entries in the file comes out black.
    std::uint8_t palette[256][4] = {};
    std::uint32_t entries = 0;
    const std::uint64_t paletteStart = std::uint64_t{kFileHeaderBytes} + headerSize;
    if (bpp < 16) {
        entries = coloursUsed != 0 ? coloursUsed : 1u << bpp;
        if (!SeekTo(file, paletteStart)) return fail(kErrFileSeek, __LINE__);
        if (std::fread(palette, 4, entries, file) != entries) return fail(kErrFileRead, __LINE__);
    }
    // Pixels may not overlap the headers or the palette: at 8 bits with a 40-byte header and 256
    // entries they start at 14 + 40 + 1024 = 1078 or later.
    if (pixelOffsetField < paletteStart + std::uint64_t{4} * entries)
        return fail(kErrFileFormat, __LINE__);
    // The top line is the last stored row.
    if (!SeekTo(file, pixelOffsetField + std::uint64_t{std::uint32_t(height) - 1} * rowBytes))
        return fail(kErrFileSeek, __LINE__);

    MemManager* mm = r->object.memManager;
    auto* converted = static_cast<std::uint8_t*>(
        EngineAlloc(mm, std::uint64_t{std::uint32_t(width)} * 3, kFile, __LINE__));
    auto* raw = static_cast<std::uint8_t*>(EngineAlloc(mm, rowBytes, kFile, __LINE__));
    if (converted == nullptr || raw == nullptr) {
        mm->Free(mm, converted);
        mm->Free(mm, raw);
        return fail(kErrNoMemory, __LINE__);
    }
    r->file = file;
    r->path = path;
    std::memcpy(r->palette, palette, sizeof palette);
    r->paletteEntries = entries;
    // Frees the lines of the previous file; it has to run before the new pointers are stored, or
    // it would free those.
    FreeLines(r);
    r->convertedLine = converted;
    r->rawRow = raw;
    r->samplesPerLine = std::uint32_t(width) * 3;
    r->rowBytes = rowBytes;
    r->bitsPerPixel = bpp;
    r->pixelOffset = pixelOffsetField;
    r->currentLine = 0;
    r->converter = ConverterOf(bpp);
    r->reader.info =
        ImageInfo{8, std::uint32_t(width), std::uint32_t(height), 3, 0, 1, kColorSpaceRgb};
    r->reader.ready = 1;
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPReader_Close(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_Close", kFile);
    if (reader->file != nullptr) std::fclose(reader->file);
    reader->file = nullptr;
    FreeLines(reader);
    reader->currentLine = 0;
    reader->reader.ready = 0;
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPReader_ReadDataStart(iFace_CBMPReader* reader, std::uint32_t firstLine) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadDataStart", kFile);
    iFace_CBMPReader* r = reader;
    if (firstLine != r->currentLine) {
        const std::uint64_t row = std::uint64_t{r->reader.info.height} - 1 - firstLine;
        if (!SeekTo(r->file, r->pixelOffset + row * r->rowBytes)) {
            op.fail(kErrFileSeek, __LINE__);
            return op.finish(__LINE__);
        }
    }
    r->currentLine = firstLine;
    return op.finish(__LINE__);
}

// Moves nothing, as Open has already read the headers and placed the file.
EngineResult iFace_CBMPReader_IReader_Impl_SeekHead(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CBMPReader_IReader_Impl_SeekHead", kFile);
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPReader_IReader_Impl_ReadImage(iFace_IObject* reader, std::uint32_t firstLine,
                                                     std::uint32_t lineCount, iFace_CImage* image) {
    EngineOp op(reader->errManager, "iFace_CBMPReader_IReader_Impl_ReadImage", kFile);
    iFace_CBMPReader* r = Self(reader);
    const ImageInfo& info = r->reader.info;
    // The sum is made in 64 bits so that a huge lineCount cannot wrap. With height 10, firstLine 8
    // and lineCount 3, it is 11 and the third argument is reported.
    if (firstLine > info.height - 1)
        op.fail(ArgumentErrorId(2), __LINE__);
    else if (std::uint64_t{firstLine} + lineCount > info.height)
        op.fail(ArgumentErrorId(3), __LINE__);
    if (op.failed()) return op.finish(__LINE__);
    ImageInfo lines = info;
    lines.height = lineCount;
    iFace_CImage_SetImageInfo(image, &lines);
    if (op.failed()) return op.finish(__LINE__);
    std::int32_t* samples = iFace_CImage_GetFirst(image);
    // Close keeps the image information, so a closed reader can pass the range tests; the missing
    // file is caught here, after the image has been set up.
    if (samples == nullptr || r->file == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    iFace_CBMPReader_ReadDataStart(r, firstLine);
    if (op.failed()) return op.finish(__LINE__);
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        if (std::fread(r->rawRow, 1, r->rowBytes, r->file) != r->rowBytes) {
            op.fail(kErrFileRead, __LINE__);
            break;
        }
        r->converter(r);
        std::int32_t* line = samples + std::size_t(i) * r->samplesPerLine;
        for (std::uint32_t k = 0; k < r->samplesPerLine; ++k) line[k] = r->convertedLine[k];
        // The next line down is stored just before this one, and the read has moved one row on, so
        // the file goes two rows back: with 16-byte rows, from 112 to 80 after reading the row at
        // 96. The bottom line is left out, as no row precedes it.
        if (r->currentLine < info.height - 1 &&
            fseeko(r->file, -2 * static_cast<off_t>(r->rowBytes), SEEK_CUR) != 0) {
            op.fail(kErrFileSeek, __LINE__);
            break;
        }
        ++r->currentLine;
    }
    return op.finish(__LINE__);
}

// Tests the two signature bytes only, so Open may still refuse the file. It uses a handle of its
// own and leaves an open file alone. A match stores the path for FileOpen; otherwise the earlier
// path stays.
std::int32_t iFace_CBMPReader_IReader_Impl_IsReadable(iFace_IObject* reader, const char* path) {
    EngineOp op(reader->errManager, "iFace_CBMPReader_IReader_Impl_IsReadable", kFile);
    std::int32_t readable = 0;
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file != nullptr) {
        std::uint8_t magic[2] = {};
        readable = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'B' && magic[1] == 'M';
        std::fclose(file);
    }
    if (readable) Self(reader)->path = path;
    op.finish(__LINE__);
    return readable;
}

EngineResult iFace_CBMPReader_IReader_Impl_FileOpen(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CBMPReader_IReader_Impl_FileOpen", kFile);
    iFace_CBMPReader* r = Self(reader);
    // Open replaces the stored path: pass it a copy.
    const std::string path = r->path;
    iFace_CBMPReader_Open(r, path.c_str());
    return op.finish(__LINE__);
}

EngineResult iFace_CBMPReader_IReader_Impl_FileClose(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CBMPReader_IReader_Impl_FileClose", kFile);
    iFace_CBMPReader_Close(Self(reader));
    return op.finish(__LINE__);
}

// ---- line converters: the raw row to width pixels of R, G, B ----

void iFace_CBMPReader_ReadLineDataMono(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadLineDataMono", kFile);
    std::uint8_t* out = reader->convertedLine;
    // The leftmost pixel is in the highest bit: x = 10 takes byte 1, shifted right by 5.
    for (std::uint32_t x = 0; x < reader->reader.info.width; ++x, out += 3)
        PutPaletteColour(reader, (reader->rawRow[x / 8] >> (7 - x % 8)) & 1, out);
    op.leave(__LINE__);
}

void iFace_CBMPReader_ReadLineData16Color(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadLineData16Color", kFile);
    std::uint8_t* out = reader->convertedLine;
    for (std::uint32_t x = 0; x < reader->reader.info.width; ++x, out += 3) {
        const std::uint8_t b = reader->rawRow[x / 2];
        // The even pixel is in the high half of the byte: x = 5 takes the low half of byte 2.
        PutPaletteColour(reader, x % 2 == 0 ? b >> 4 : b & 0x0F, out);
    }
    op.leave(__LINE__);
}

void iFace_CBMPReader_ReadLineData256Color(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadLineData256Color", kFile);
    std::uint8_t* out = reader->convertedLine;
    for (std::uint32_t x = 0; x < reader->reader.info.width; ++x, out += 3)
        PutPaletteColour(reader, reader->rawRow[x], out);
    op.leave(__LINE__);
}

void iFace_CBMPReader_ReadLineData16Bit(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadLineData16Bit", kFile);
    std::uint8_t* out = reader->convertedLine;
    for (std::uint32_t x = 0; x < reader->reader.info.width; ++x, out += 3) {
        // Five bits each for R, G and B, with the top bit ignored. Multiplying by 8 takes 31 to
        // 248, not 255; 0x7C00 gives 248, 0, 0.
        const std::uint32_t w = ReadLE16(reader->rawRow + 2 * x);
        out[0] = static_cast<std::uint8_t>(((w >> 10) & 31) * 8);
        out[1] = static_cast<std::uint8_t>(((w >> 5) & 31) * 8);
        out[2] = static_cast<std::uint8_t>((w & 31) * 8);
    }
    op.leave(__LINE__);
}

// Reports under the 16-bit converter's name, as the pair always has.
void iFace_CBMPReader_ReadLineData24_32Bit(iFace_CBMPReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CBMPReader_ReadLineData16Bit", kFile);
    // Gives 3 or 4 bytes a pixel; the fourth is skipped, and the stored B, G, R order is turned
    // round.
    const std::uint32_t step = reader->bitsPerPixel / 8;
    const std::uint8_t* in = reader->rawRow;
    std::uint8_t* out = reader->convertedLine;
    for (std::uint32_t x = 0; x < reader->reader.info.width; ++x, in += step, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    op.leave(__LINE__);
}

}  // namespace irisweep
