/*
 * Decodes JPEG and TIFF files into raw lines and hands them to an image in the ranges a caller
 * asks for. IsReadable keeps the path of a recognised file, FileOpen passes it to Open, and Open
 * fills the description, allocates one line buffer and picks lineStart and lineRead for the
 * format. ReadImage is the same for both formats: lineStart moves to the first line wanted,
 * lineRead fills the buffer, and the image converts the buffer into its samples. Failures of
 * nested calls are noticed by asking op.failed(), not by their results. Close releases everything
 * but the path.
 */
#include "iFace_CExifJpegReader.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>

#include "iFace_FileBytes.h"
#include "qoro_jpeg_guard.h"
#include "qorofile/qoro_tiff_glue.h"
#include "qorotool/qoro_exception.h"

namespace irisweep {

// The decoder and its guard share one block because the guard is installed into cinfo by address.
// Both have to stay where they are until the decoder is destroyed.
struct ExifJpegDecoder {
    jpeg_decompress_struct cinfo;
    qoro_jpeg_guard guard;
};

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CExifJpegReader.cpp");
// Warnings of damaged data are dropped and decoding goes on; fatal errors leave by the guard.
constexpr int kJpegErrorMode = 1;

// The cast holds only while object is the first member of iFace_CExifJpegReader, so that both
// share one address.
iFace_CExifJpegReader* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CExifJpegReader*>(object);
}

void DestroyReader(iFace_IObject* object) {
    delete_iFace_CExifJpegReader(Self(object));
}

std::uint32_t Kind() {
    return kKindExifJpegReader;
}

const ObjectClass kClass{"iFace_CExifJpegReader", 1, DestroyReader};

// Needs a decoder whose creation succeeded; when creation fails, OpenJpegFile frees the block
// itself. The pointer is cleared so that a second call returns at once and ReadLineDataJpeg sees
// that there is nothing to decode with. The file stays open, which RestartJpeg relies on.
void DestroyDecoder(iFace_CExifJpegReader* r) {
    if (r->jpeg == nullptr) return;
    jpeg_destroy_decompress(&r->jpeg->cinfo);
    MemManager* mm = r->object.memManager;
    mm->Free(mm, r->jpeg);
    r->jpeg = nullptr;
}

// The output colour space of a file's colour space and the description's colorSpace; false for
// a colour space this reader does not deliver.
bool OutputSpaceOf(J_COLOR_SPACE in, J_COLOR_SPACE* out, std::uint32_t* colorSpace) {
    switch (in) {
        // libjpeg widens grey to RGB by repeating the sample, so a grey 77 is delivered as 77, 77,
        // 77. An RGB file passes through unchanged, and both end up with three samples a pixel.
        case JCS_GRAYSCALE:
        case JCS_RGB:
            *out = JCS_RGB, *colorSpace = kColorSpaceRgb;
            return true;
        case JCS_YCbCr:
            *out = JCS_YCbCr, *colorSpace = kColorSpaceYCbCr;
            return true;
        case JCS_CMYK:
            *out = JCS_CMYK, *colorSpace = 0;
            return true;
        case JCS_YCCK:
            *out = JCS_YCCK, *colorSpace = 0;
            return true;
        default:
            return false;
    }
}

// Rewinds the JPEG file and makes a new decoder that delivers line 0 next.
void RestartJpeg(iFace_CExifJpegReader* r, EngineOp& op) {
    DestroyDecoder(r);
    if (r->file == nullptr || std::fseek(r->file, 0, SEEK_SET) != 0) {
        op.fail(kErrFileSeek, __LINE__);
        return;
    }
    // The line buffer and the caller's image were sized from this description and are not sized
    // again here. Should the file have changed since, the comparison below fails the read before a
    // line of another length is decoded into the old buffer.
    const ImageInfo before = r->reader.info;
    iFace_CExifJpegReader_OpenJpegFile(r);
    if (op.failed()) return;
    r->linesRead = 0;
    if (std::memcmp(&before, &r->reader.info, sizeof before) != 0) op.fail(kErrFileRead, __LINE__);
}

}  // namespace

iFace_CExifJpegReader* new_iFace_CExifJpegReader(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CExifJpegReader", kFile);
    auto* r = NewEngineObject<iFace_CExifJpegReader>(env, op, kClass, __LINE__);
    if (r != nullptr) {
        // The path is a std::string inside a block that goes back to the memory manager, so it is
        // constructed by hand here and destroyed by hand before the block is freed.
        ConstructPath(&r->path);
        // 0 is a valid descriptor, so none has to be negative: Close closes whatever is 0 or
        // above.
        r->tiffDescriptor = -1;
        InitReaderSection(&r->reader);
        r->reader.GetKind = Kind;
        r->reader.SeekHead = iFace_CExifJpegReader_IReader_Impl_SeekHead;
        r->reader.ReadImage = iFace_CExifJpegReader_IReader_Impl_ReadImage;
        r->reader.IsReadable = iFace_CExifJpegReader_IReader_Impl_IsReadable;
        r->reader.FileOpen = iFace_CExifJpegReader_IReader_Impl_FileOpen;
        r->reader.FileClose = iFace_CExifJpegReader_IReader_Impl_FileClose;
    }
    op.finish(__LINE__);
    return r;
}

void delete_iFace_CExifJpegReader(iFace_CExifJpegReader* reader) {
    if (reader == nullptr) return;
    EngineOp op(reader->object.errManager, "delete_iFace_CExifJpegReader", kFile);
    // Close runs first because it still needs the object's handles and memory manager; the block
    // itself goes last.
    iFace_CExifJpegReader_Close(reader);
    DestroyPath(&reader->path);
    MemManager* mm = reader->object.memManager;
    mm->Free(mm, reader);
    op.leave(__LINE__);
}

std::uint32_t iFace_CExifJpegReader_CheckFileFormat(iFace_CExifJpegReader* reader,
                                                    std::FILE* file) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_CheckFileFormat", kFile);
    std::uint32_t kind = kJpegKindUnknown;
    std::uint8_t head[2] = {};
    if (std::fread(head, 1, 2, file) == 2) {
        if (head[0] == 0xFF && head[1] == 0xD8) {
            // After FF D8 come a two-byte marker, a two-byte segment length and the segment's
            // data, so the Exif name is looked for at next + 4, which is byte 6 of the file. A
            // file of fewer than 10 bytes stays unknown even when it begins with FF D8.
            std::uint8_t next[8] = {};
            if (std::fread(next, 1, 8, file) == 8)
                kind = std::memcmp(next + 4, "Exif", 4) == 0 ? kJpegKindExif : kJpegKindJpeg;
        } else if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
            kind = kJpegKindTiff;
        }
    }
    // A failed rewind replaces the kind already found, since the file would no longer be read from
    // its beginning.
    if (std::fseek(file, 0, SEEK_SET) != 0) kind = kJpegKindRewindFailed;
    op.leave(__LINE__);
    return kind;
}

// The file is opened once only to find its kind and closed again; the chosen format then opens it
// in its own way, JPEG as a FILE that stays open for the decoder and TIFF as a descriptor. ready
// becomes 1 only after the last step has succeeded.
EngineResult iFace_CExifJpegReader_Open(iFace_CExifJpegReader* reader, const char* path) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_Open", kFile);
    iFace_CExifJpegReader* r = reader;
    r->reader.ready = 0;
    // A file still open is closed before the path is looked at, so a null path also ends the
    // earlier session.
    if (r->file != nullptr || r->jpeg != nullptr || r->tiff != nullptr)
        iFace_CExifJpegReader_Close(r);
    if (path == nullptr) {
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    const std::string opening = path;  // Open may be given the stored path itself
    std::FILE* file = std::fopen(opening.c_str(), "rb");
    if (file == nullptr) {
        op.fail(kErrFileOpen, __LINE__);
        return op.finish(__LINE__);
    }
    const std::uint32_t kind = iFace_CExifJpegReader_CheckFileFormat(r, file);
    std::fclose(file);
    if (kind == kJpegKindUnknown) {
        op.fail(kErrFileFormat, __LINE__);
    } else if (kind == kJpegKindRewindFailed) {
        op.fail(kErrFileSeek, __LINE__);
    } else if (kind == kJpegKindTiff) {
        iFace_CExifJpegReader_OpenTiffFile(r, opening.c_str());
        if (!op.failed()) {
            r->lineStart = iFace_CExifJpegReader_ReadDataStartTiff;
            r->lineRead = iFace_CExifJpegReader_ReadLineDataTiff;
        }
    } else {
        r->file = std::fopen(opening.c_str(), "rb");
        if (r->file == nullptr)
            op.fail(kErrFileOpen, __LINE__);
        else
            iFace_CExifJpegReader_OpenJpegFile(r);
        if (!op.failed()) {
            r->lineStart = iFace_CExifJpegReader_ReadDataStartJpeg;
            r->lineRead = iFace_CExifJpegReader_ReadLineDataJpeg;
        }
    }
    if (!op.failed()) {
        // The narrowing to 32 bits below loses nothing: a TIFF line is limited to 2^26 bytes, and
        // a JPEG line has at most 65535 pixels of four one-byte samples.
        const std::uint64_t lineBytes = CalcInfoLineBytes(&r->reader.info);
        MemManager* mm = r->object.memManager;
        mm->Free(mm, r->lineBuffer);
        r->lineBuffer = static_cast<std::uint8_t*>(EngineAlloc(mm, lineBytes, kFile, __LINE__));
        r->lineBytes = r->lineBuffer != nullptr ? std::uint32_t(lineBytes) : 0;
        if (r->lineBuffer == nullptr) op.fail(kErrNoMemory, __LINE__);
    }
    // Whichever step failed, Close releases what the earlier steps acquired, as it tests each
    // resource separately. The path is stored only after this point, so a failed Open keeps the
    // previous one.
    if (op.failed()) {
        op.cleanup();
        iFace_CExifJpegReader_Close(r);
        return op.leave(__LINE__);
    }
    r->path = opening;
    r->linesRead = 0;
    r->reader.ready = 1;
    return op.finish(__LINE__);
}

// Expects r->file at its first byte, whether Open has just opened it or RestartJpeg has rewound
// it. On failure no decoder is left, but the file stays open until Close.
EngineResult iFace_CExifJpegReader_OpenJpegFile(iFace_CExifJpegReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_OpenJpegFile", kFile);
    iFace_CExifJpegReader* r = reader;
    MemManager* mm = r->object.memManager;
    r->jpeg =
        static_cast<ExifJpegDecoder*>(EngineCalloc(mm, sizeof(ExifJpegDecoder), kFile, __LINE__));
    if (r->jpeg == nullptr) {
        op.fail(kErrNoMemory, __LINE__);
        return op.finish(__LINE__);
    }
    j_decompress_ptr cinfo = &r->jpeg->cinfo;
    // The guard goes in before the decoder is created, because libjpeg reports fatal errors
    // through cinfo's error manager and creation can already fail.
    qoro_jpeg_guard_install(cinfo, &r->jpeg->guard, kJpegErrorMode);
    if (!qoro_jpeg_guarded_create(cinfo)) {
        // Nothing was created to destroy.
        mm->Free(mm, r->jpeg);
        r->jpeg = nullptr;
        op.fail(kErrFileFormat, __LINE__);
        return op.finish(__LINE__);
    }
    J_COLOR_SPACE out = JCS_UNKNOWN;
    std::uint32_t colorSpace = 0;
    // The order is fixed by libjpeg. The file's colour space is known only after the header is
    // read, reading the header also sets a default output space, and starting settles the
    // conversion; so out_color_space has to be set between the two.
    const bool decodable = qoro_jpeg_guarded_stdio_source(cinfo, r->file) &&
                           qoro_jpeg_guarded_read_header(cinfo) &&
                           OutputSpaceOf(cinfo->jpeg_color_space, &out, &colorSpace);
    if (decodable) cinfo->out_color_space = out;
    if (!decodable || !qoro_jpeg_guarded_start(cinfo)) {
        DestroyDecoder(r);
        op.fail(kErrFileFormat, __LINE__);
        return op.finish(__LINE__);
    }
    // The output size and component count are taken after the start, which computes them for the
    // chosen output space.
    r->reader.info = ImageInfo{
        8, cinfo->output_width, cinfo->output_height, std::uint32_t(cinfo->output_components), 0,
        1, colorSpace};
    return op.finish(__LINE__);
}

// The widest line a TIFF may describe: as wide as the BMP reader's widest picture at four bytes a
// pixel. A header alone can claim lines of gigabytes, which must not be allocated on its word.
constexpr std::uint64_t kMaxTiffLineBytes = std::uint64_t{1} << 26;

// On failure the handle and descriptor are left as they are, and Open's failure path releases them
// through Close.
EngineResult iFace_CExifJpegReader_OpenTiffFile(iFace_CExifJpegReader* reader, const char* path) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_OpenTiffFile", kFile);
    iFace_CExifJpegReader* r = reader;
    r->tiffDescriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (r->tiffDescriptor >= 0) {
        try {
            r->tiff = qoro::OpenTiffDescriptor(r->tiffDescriptor, "r");
        } catch (const qoro::CQoroException&) {
            r->tiff = nullptr;
        }
    }
    if (r->tiff == nullptr) {
        op.fail(kErrFileOpen, __LINE__);
        return op.finish(__LINE__);
    }
    // libtiff leaves a variable untouched when the file lacks the tag, so the zeros stand for
    // missing and are refused below. The planar configuration is read with its default, because a
    // file may leave that tag out. The 32-bit and 16-bit types have to match what libtiff writes
    // for each tag.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, planar = 0;
    TIFFGetField(r->tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(r->tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(r->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(r->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(r->tiff, TIFFTAG_PLANARCONFIG, &planar);
    r->reader.info = ImageInfo{bits, width, height, samples, 0, 1, kColorSpaceRgb};
    // libtiff fills the line buffer with a whole scanline: the description must hold it, and
    // the samples must be stored contiguously and be of a size the line copy converts.
    const std::uint64_t lineBytes = CalcInfoLineBytes(&r->reader.info);
    // A scanline longer than the description's line would overrun the buffer that Open allocates
    // from that description. The limit of 2^26 bytes still allows 11184810 pixels of three 16-bit
    // samples.
    if (planar != PLANARCONFIG_CONTIG || bits < 1 || bits > 16 || width == 0 || height == 0 ||
        samples == 0 || std::uint64_t(TIFFScanlineSize64(r->tiff)) > lineBytes ||
        lineBytes > kMaxTiffLineBytes)
        op.fail(kErrFileFormat, __LINE__);
    // The result is dropped: the checks above alone decide whether the file is accepted.
    qoro::TakeTiffError(r->tiff);
    return op.finish(__LINE__);
}

// Each resource is tested separately, so this also serves a reader that is half open or already
// closed.
EngineResult iFace_CExifJpegReader_Close(iFace_CExifJpegReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_Close", kFile);
    iFace_CExifJpegReader* r = reader;
    if (r->jpeg != nullptr) {
        // Finishing after the last line: lines not read are not a failure.
        j_decompress_ptr cinfo = &r->jpeg->cinfo;
        if (cinfo->global_state != 0 && cinfo->output_height != 0) {
            cinfo->output_scanline = cinfo->output_height;
            (void)qoro_jpeg_guarded_finish(cinfo);
        }
        DestroyDecoder(r);
    }
    if (r->file != nullptr) std::fclose(r->file);
    r->file = nullptr;
    // The handle is released before the descriptor it works on, which is closed separately.
    if (r->tiff != nullptr) qoro::CloseTiffDescriptor(r->tiff);
    r->tiff = nullptr;
    if (r->tiffDescriptor >= 0) ::close(r->tiffDescriptor);
    r->tiffDescriptor = -1;
    MemManager* mm = r->object.memManager;
    mm->Free(mm, r->lineBuffer);
    r->lineBuffer = nullptr;
    r->lineBytes = 0;
    // Without lineRead a later ReadImage stops with kErrCallOrder and does not touch the freed
    // buffer.
    r->lineRead = nullptr;
    r->linesRead = 0;
    r->reader.ready = 0;
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegReader_ReadDataStartJpeg(iFace_CExifJpegReader* reader,
                                                     std::uint32_t firstLine) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_ReadDataStartJpeg", kFile);
    iFace_CExifJpegReader* r = reader;
    if (firstLine == r->linesRead) return op.finish(__LINE__);
    if (firstLine < r->linesRead) {
        // The decoder cannot go back: start it again from the file's beginning.
        RestartJpeg(r, op);
        if (op.failed()) return op.finish(__LINE__);
    }
    // ReadLineDataJpeg does not count lines, so linesRead is set once after the loop. The dropped
    // lines pass through the shared line buffer and overwrite each other.
    for (std::uint32_t line = r->linesRead; line < firstLine; ++line) {
        if (iFace_CExifJpegReader_ReadLineDataJpeg(r) == 0) {
            op.fail(kErrFileRead, __LINE__);
            return op.finish(__LINE__);
        }
    }
    r->linesRead = firstLine;
    return op.finish(__LINE__);
}

// Returns the number of lines decoded, 1 or 0. 0 stands for a fatal error, a decoder already
// destroyed, or a request past the last line, and callers treat it as a failed read.
std::int32_t iFace_CExifJpegReader_ReadLineDataJpeg(iFace_CExifJpegReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_ReadLineDataJpeg", kFile);
    std::int32_t lines = 0;
    if (reader->jpeg != nullptr) {
        j_decompress_ptr cinfo = &reader->jpeg->cinfo;
        JSAMPROW row = reader->lineBuffer;
        JDIMENSION read = 0;
        if (qoro_jpeg_guarded_read_rows(cinfo, &row, 1, &read))
            lines = std::int32_t(read);
        else
            DestroyDecoder(reader);  // a fatal error leaves the decoder unusable
    }
    op.leave(__LINE__);
    return lines;
}

EngineResult iFace_CExifJpegReader_ReadDataStartTiff(iFace_CExifJpegReader* reader,
                                                     std::uint32_t firstLine) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_ReadDataStartTiff", kFile);
    reader->nextTiffRow = firstLine;
    return op.finish(__LINE__);
}

// Returns 1 even when the row fails, so ReadImage does not stop in the middle of its loop. The
// failure is kept in tiffRowFailed and reported after the last line.
std::int32_t iFace_CExifJpegReader_ReadLineDataTiff(iFace_CExifJpegReader* reader) {
    EngineOp op(reader->object.errManager, "iFace_CExifJpegReader_ReadLineDataTiff", kFile);
    const int result = TIFFReadScanline(reader->tiff, reader->lineBuffer, reader->nextTiffRow, 0);
    qoro::TakeTiffError(reader->tiff);
    if (result < 0) {
        reader->tiffRowFailed = true;
        op.fail(kErrFileRead, __LINE__);
    } else {
        ++reader->nextTiffRow;
    }
    op.finish(__LINE__);
    return 1;
}

// Nothing to move: every ReadImage names its first line, and lineStart does the positioning.
EngineResult iFace_CExifJpegReader_IReader_Impl_SeekHead(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CExifJpegReader_IReader_Impl_SeekHead", kFile);
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegReader_IReader_Impl_ReadImage(iFace_IObject* reader,
                                                          std::uint32_t firstLine,
                                                          std::uint32_t lineCount,
                                                          iFace_CImage* image) {
    EngineOp op(reader->errManager, "iFace_CExifJpegReader_IReader_Impl_ReadImage", kFile);
    iFace_CExifJpegReader* r = Self(reader);
    const ImageInfo& info = r->reader.info;
    if (firstLine > info.height - 1)
        op.fail(ArgumentErrorId(2), __LINE__);
    else if (std::uint64_t{firstLine} + lineCount > info.height)
        op.fail(ArgumentErrorId(3), __LINE__);
    if (op.failed()) return op.finish(__LINE__);
    // The image takes over the file's description with only the height replaced, so it holds
    // exactly the lines asked for.
    ImageInfo lines = info;
    lines.height = lineCount;
    iFace_CImage_SetImageInfo(image, &lines);
    if (op.failed()) return op.finish(__LINE__);
    std::int32_t* samples = iFace_CImage_GetFirst(image);
    if (samples == nullptr || r->lineStart == nullptr || r->lineRead == nullptr ||
        image->readFunc == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    // The decoder is moved only once the image is ready, so a refused request does not cost the
    // current position.
    r->lineStart(r, firstLine);
    if (op.failed()) return op.finish(__LINE__);
    r->tiffRowFailed = false;
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        if (r->lineRead(r) == 0) {
            op.fail(kErrFileRead, __LINE__);
            return op.finish(__LINE__);
        }
        // The line buffer holds the raw line of the description: one sample per byte at 8
        // bits, machine-order words up to 16.
        image->readFunc(image, r->lineBuffer, samples + std::size_t(i) * image->samplesPerLine,
                        image->samplesPerLine);
        // Counted for both formats, but only the JPEG start looks at it; TIFF goes by nextTiffRow.
        ++r->linesRead;
    }
    if (r->tiffRowFailed) op.fail(kErrFileRead, __LINE__);
    return op.finish(__LINE__);
}

std::int32_t iFace_CExifJpegReader_IReader_Impl_IsReadable(iFace_IObject* reader,
                                                           const char* path) {
    EngineOp op(reader->errManager, "iFace_CExifJpegReader_IReader_Impl_IsReadable", kFile);
    std::int32_t readable = 0;
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file != nullptr) {
        const std::uint32_t kind = iFace_CExifJpegReader_CheckFileFormat(Self(reader), file);
        readable = kind == kJpegKindJpeg || kind == kJpegKindExif || kind == kJpegKindTiff;
        std::fclose(file);
    }
    // FileOpen has no path argument and opens what is stored here, so IsReadable has to accept a
    // file first. A refused file leaves the earlier path in place.
    if (readable) Self(reader)->path = path;
    op.finish(__LINE__);
    return readable;
}

EngineResult iFace_CExifJpegReader_IReader_Impl_FileOpen(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CExifJpegReader_IReader_Impl_FileOpen", kFile);
    const std::string path = Self(reader)->path;
    iFace_CExifJpegReader_Open(Self(reader), path.c_str());
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegReader_IReader_Impl_FileClose(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CExifJpegReader_IReader_Impl_FileClose", kFile);
    iFace_CExifJpegReader_Close(Self(reader));
    return op.finish(__LINE__);
}

}  // namespace irisweep
