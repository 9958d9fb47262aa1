/*
 * Encodes rows of samples into a JPEG through libjpeg or into an uncompressed TIFF through
 * libtiff. Open creates the file and picks lineStart and lineWrite for the format; CheckImageInfo
 * then runs lineStart, which gives the codec the picture's size and allocates the line buffer.
 * Each WriteImage exports one row into that buffer and passes it to lineWrite. Close fills up
 * missing rows, finishes the file and releases everything but path, format and quality. The calls
 * have to come in that order, and the codec's own row position decides where a row lands.
 */
#include "iFace_CExifJpegWriter.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>

#include "iFace_CBMPWriter.h"
#include "iFace_FileBytes.h"
#include "qoro_jpeg_guard.h"
#include "qorofile/qoro_tiff_glue.h"
#include "qorotool/qoro_exception.h"

namespace irisweep {

// Encoder and guard share one block because the guard is installed into cinfo by address. The
// block has to start zeroed, so that started is false and Close can tell an encoder that never
// began.
struct ExifJpegEncoder {
    jpeg_compress_struct cinfo;
    qoro_jpeg_guard guard;
    bool started;  // jpeg_start_compress has run
};

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CExifJpegWriter.cpp");
constexpr int kJpegErrorMode = 1;

// Valid only while object is the first member of iFace_CExifJpegWriter.
iFace_CExifJpegWriter* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CExifJpegWriter*>(object);
}

void DestroyWriter(iFace_IObject* object) {
    delete_iFace_CExifJpegWriter(Self(object));
}

std::uint32_t Kind() {
    return kKindExifJpegWriter;
}

const ObjectClass kClass{"iFace_CExifJpegWriter", 1, DestroyWriter};

// The settings applied at open, in their order.
bool ApplyOpenSettings(j_compress_ptr cinfo, std::FILE* file, std::uint32_t quality) {
    // libjpeg's defaults depend on the input colour space, so it is set before them. The defaults
    // in turn reset the DCT method, the quality tables and the sampling factors, so those have to
    // follow. RGB is only a starting value: WriteDataStartJpeg replaces it once the picture is
    // known.
    cinfo->in_color_space = JCS_RGB;
    cinfo->input_components = 3;
    cinfo->data_precision = 8;
    if (!qoro_jpeg_guarded_set_defaults(cinfo)) return false;
    cinfo->dct_method = JDCT_ISLOW;
    if (!qoro_jpeg_guarded_stdio_dest(cinfo, file)) return false;
    // The final 1 keeps the quantisation values within the baseline range of 1 to 255, even at a
    // low quality.
    if (!qoro_jpeg_guarded_set_quality(cinfo, int(quality), 1)) return false;
    // The first component keeps full resolution and the other two are halved both ways: a 640 by
    // 480 picture stores two planes of 320 by 240 beside the full one.
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
    return true;
}

// The byte count has to fit 32 bits, since lineBytes would otherwise be cut. When memory runs out
// the buffer is null and lineBytes 0, so WriteImage refuses to run.
bool ReplaceLineBuffer(iFace_CExifJpegWriter* w, std::uint64_t bytes) {
    MemManager* mm = w->object.memManager;
    mm->Free(mm, w->lineBuffer);
    w->lineBuffer = static_cast<std::uint8_t*>(EngineCalloc(mm, bytes, kFile, __LINE__));
    w->lineBytes = w->lineBuffer != nullptr ? std::uint32_t(bytes) : 0;
    return w->lineBuffer != nullptr;
}

// Zero lines for the rows a closed-early file has not received, so that it holds a whole
// picture; stops at the first line the codec refuses.
void CompleteWithZeroLines(iFace_CExifJpegWriter* w) {
    // Without a line buffer no picture has been described, so there are no rows to fill up.
    if (w->lineBuffer == nullptr) return;
    std::memset(w->lineBuffer, 0, w->lineBytes);
    if (w->jpeg != nullptr && w->jpeg->started) {
        j_compress_ptr cinfo = &w->jpeg->cinfo;
        // libjpeg refuses to finish a picture with rows missing. With 300 of 480 rows written, 180
        // zero rows follow here. The test for an unmoved counter ends the loop when the codec
        // takes a row without advancing, which would otherwise repeat forever.
        while (cinfo->next_scanline < cinfo->image_height) {
            const JDIMENSION before = cinfo->next_scanline;
            if (!qoro_jpeg_guarded_write_row(cinfo, w->lineBuffer) ||
                cinfo->next_scanline == before)
                return;
        }
    }
    if (w->tiff != nullptr) {
        // tiffHeight is 0 until a picture has been described, so a TIFF that was only opened gets
        // no rows.
        for (; w->nextTiffRow < w->tiffHeight; ++w->nextTiffRow)
            if (TIFFWriteScanline(w->tiff, w->lineBuffer, w->nextTiffRow, 0) < 0) return;
    }
}

}  // namespace

iFace_CExifJpegWriter* new_iFace_CExifJpegWriter(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CExifJpegWriter", kFile);
    auto* w = NewEngineObject<iFace_CExifJpegWriter>(env, op, kClass, __LINE__);
    if (w != nullptr) {
        ConstructPath(&w->path);
        // Close closes any descriptor from 0 up, so none has to be negative.
        w->tiffDescriptor = -1;
        // These are the values FileOpen uses when nothing else has set them: IsWriteable can
        // change the format, and a successful Open stores both.
        w->format = kWriterFormatJpeg;
        w->quality = 100;
        InitWriterSection(&w->writer);
        w->writer.GetKind = Kind;
        w->writer.CheckImageInfo = iFace_CExifJpegWriter_IWriter_Impl_CheckImageInfo;
        w->writer.SeekHead = iFace_CExifJpegWriter_IWriter_Impl_SeekHead;
        w->writer.WriteImage = iFace_CExifJpegWriter_IWriter_Impl_WriteImage;
        w->writer.IsWriteable = iFace_CExifJpegWriter_IWriter_Impl_IsWriteable;
        w->writer.FileOpen = iFace_CExifJpegWriter_IWriter_Impl_FileOpen;
        w->writer.FileClose = iFace_CExifJpegWriter_IWriter_Impl_FileClose;
    }
    op.finish(__LINE__);
    return w;
}

void delete_iFace_CExifJpegWriter(iFace_CExifJpegWriter* writer) {
    if (writer == nullptr) return;
    EngineOp op(writer->object.errManager, "delete_iFace_CExifJpegWriter", kFile);
    // Closing first completes and finishes a file still being written; it needs the object's
    // memory manager, so the block is freed last.
    iFace_CExifJpegWriter_Close(writer);
    DestroyPath(&writer->path);
    MemManager* mm = writer->object.memManager;
    mm->Free(mm, writer);
    op.leave(__LINE__);
}

// Any format other than kWriterFormatJpeg is written as TIFF and stored as kWriterFormatTiff. On
// success the file exists but holds no picture yet, as the size arrives with CheckImageInfo.
EngineResult iFace_CExifJpegWriter_Open(iFace_CExifJpegWriter* writer, const char* path,
                                        std::uint32_t format, std::uint32_t quality) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_Open", kFile);
    iFace_CExifJpegWriter* w = writer;
    w->writer.ready = 0;
    if (w->jpeg != nullptr || w->file != nullptr || w->tiff != nullptr)
        iFace_CExifJpegWriter_Close(w);
    if (path == nullptr) {
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    // Checked before the file is created, so a refused quality does not empty an existing file.
    // For TIFF the value is not checked, only stored.
    if (format == kWriterFormatJpeg && quality > 100) {
        op.fail(ArgumentErrorId(4), __LINE__);
        return op.finish(__LINE__);
    }
    const std::string opening = path;  // Open may be given the stored path itself
    // The file is made (and emptied) before the codec is set up.
    std::FILE* created = std::fopen(opening.c_str(), "wb");
    if (created == nullptr) {
        op.fail(kErrFileOpen, __LINE__);
        return op.finish(__LINE__);
    }
    std::fclose(created);
    if (format != kWriterFormatJpeg) {
        // Opened without O_CREAT, because the file has just been created above.
        w->tiffDescriptor = ::open(opening.c_str(), O_RDWR | O_CLOEXEC);
        if (w->tiffDescriptor >= 0) {
            try {
                w->tiff = qoro::OpenTiffDescriptor(w->tiffDescriptor, "w");
            } catch (const qoro::CQoroException&) {
                w->tiff = nullptr;
            }
        }
        if (w->tiff == nullptr) {
            op.fail(kErrFileOpen, __LINE__);
        } else {
            w->lineStart = iFace_CExifJpegWriter_WriteDataStartTiff;
            w->lineWrite = iFace_CExifJpegWriter_WriteLineDataTiff;
        }
    } else {
        MemManager* mm = w->object.memManager;
        // If the file cannot be opened next, Close still calls jpeg_destroy_compress on this
        // block. That works only because the block is zeroed: libjpeg skips the release when its
        // memory manager pointer is null.
        w->jpeg = static_cast<ExifJpegEncoder*>(
            EngineCalloc(mm, sizeof(ExifJpegEncoder), kFile, __LINE__));
        if (w->jpeg == nullptr) {
            op.fail(kErrNoMemory, __LINE__);
        } else if ((w->file = std::fopen(opening.c_str(), "wb")) == nullptr) {
            op.fail(kErrFileOpen, __LINE__);
        } else {
            j_compress_ptr cinfo = &w->jpeg->cinfo;
            // The guard has to be in place before the encoder is created, as creation itself can
            // fail fatally.
            qoro_jpeg_guard_install_compress(cinfo, &w->jpeg->guard, kJpegErrorMode);
            if (!qoro_jpeg_guarded_create_compress(cinfo)) {
                mm->Free(mm, w->jpeg);  // nothing was created to destroy
                w->jpeg = nullptr;
                op.fail(kErrFileWrite, __LINE__);
            } else if (!ApplyOpenSettings(cinfo, w->file, quality)) {
                op.fail(kErrFileWrite, __LINE__);
            } else {
                w->lineStart = iFace_CExifJpegWriter_WriteDataStartJpeg;
                w->lineWrite = iFace_CExifJpegWriter_WriteLineDataJpeg;
            }
        }
    }
    // Close takes back whatever the failed attempt acquired. Path, format and quality are stored
    // only below, so a failed Open leaves the earlier values.
    if (op.failed()) {
        op.cleanup();
        iFace_CExifJpegWriter_Close(w);
        return op.leave(__LINE__);
    }
    w->path = opening;
    w->format = format == kWriterFormatJpeg ? kWriterFormatJpeg : kWriterFormatTiff;
    w->quality = quality;
    w->writer.ready = 1;
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_Close(iFace_CExifJpegWriter* writer) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_Close", kFile);
    iFace_CExifJpegWriter* w = writer;
    // The missing rows are written first, while line buffer, encoder and TIFF handle all still
    // exist.
    CompleteWithZeroLines(w);
    MemManager* mm = w->object.memManager;
    if (w->jpeg != nullptr) {
        // Finishing writes the encoder's remaining data into the file, so it comes before the
        // encoder is destroyed and the file closed. An encoder that never started must not be
        // finished; it is only destroyed.
        if (w->jpeg->started) (void)qoro_jpeg_guarded_finish_compress(&w->jpeg->cinfo);
        jpeg_destroy_compress(&w->jpeg->cinfo);
        mm->Free(mm, w->jpeg);
        w->jpeg = nullptr;
    }
    if (w->file != nullptr) std::fclose(w->file);
    w->file = nullptr;
    if (w->tiff != nullptr) {
        // Writes the directory; the handle's release does not.
        TIFFFlush(w->tiff);
        qoro::CloseTiffDescriptor(w->tiff);
    }
    w->tiff = nullptr;
    if (w->tiffDescriptor >= 0) ::close(w->tiffDescriptor);
    w->tiffDescriptor = -1;
    w->tiffHeight = 0;
    w->nextTiffRow = 0;
    mm->Free(mm, w->lineBuffer);
    w->lineBuffer = nullptr;
    w->lineBytes = 0;
    // With lineWrite cleared, a WriteImage after closing stops with kErrCallOrder.
    w->lineWrite = nullptr;
    w->writer.ready = 0;
    return op.finish(__LINE__);
}

// This does more than check: lineStart passes the description to the codec and allocates the line
// buffer, so it has to run once after Open and before the first WriteImage. A second call on the
// same JPEG fails with kErrCallOrder, because compression has already started.
EngineResult iFace_CExifJpegWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                               const ImageInfo* info) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_CheckImageInfo", kFile);
    iFace_CExifJpegWriter* w = Self(writer);
    if (info->depth > 16)
        op.fail(kErrImageDepth, __LINE__);
    else if (w->lineStart == nullptr)
        op.fail(kErrCallOrder, __LINE__);
    else
        w->lineStart(w, info);
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_WriteDataStartJpeg(iFace_CExifJpegWriter* writer,
                                                      const ImageInfo* info) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_WriteDataStartJpeg", kFile);
    iFace_CExifJpegWriter* w = writer;
    if (w->jpeg == nullptr || w->jpeg->started) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    j_compress_ptr cinfo = &w->jpeg->cinfo;
    cinfo->image_width = info->width;
    cinfo->image_height = info->height;
    // In both cases libjpeg's default is to store YCbCr: RGB rows are converted on the way, YCbCr
    // rows are taken as they are.
    if (info->colorSpace == kColorSpaceRgb) {
        cinfo->in_color_space = JCS_RGB;
    } else if (info->colorSpace == kColorSpaceYCbCr) {
        cinfo->in_color_space = JCS_YCbCr;
    } else {
        op.fail(kErrColourSpace, __LINE__);
        return op.finish(__LINE__);
    }
    cinfo->input_components = int(info->channels);
    // Chosen again because Open set up the file's colour space for RGB input, and the input space
    // may have changed just above.
    if (!qoro_jpeg_guarded_default_colorspace(cinfo)) {
        op.fail(kErrFileWrite, __LINE__);
        return op.finish(__LINE__);
    }
    if (!ReplaceLineBuffer(w, std::uint64_t{info->width} * info->channels)) {
        op.fail(kErrNoMemory, __LINE__);
        return op.finish(__LINE__);
    }
    // From here size and settings are fixed and rows are accepted. libjpeg also refuses a channel
    // count other than 3 for these colour spaces here, which is reported as kErrFileWrite.
    if (!qoro_jpeg_guarded_start_compress(cinfo, 1)) {
        op.fail(kErrFileWrite, __LINE__);
        return op.finish(__LINE__);
    }
    w->jpeg->started = true;
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_WriteDataStartTiff(iFace_CExifJpegWriter* writer,
                                                      const ImageInfo* info) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_WriteDataStartTiff", kFile);
    iFace_CExifJpegWriter* w = writer;
    TIFF* t = w->tiff;
    if (t == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    w->nextTiffRow = 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, info->width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, info->height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, info->depth);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, info->channels);
    // As many rows per strip as the picture has puts all of it into one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, info->height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The results of the calls above are not looked at one by one; a single query afterwards
    // covers them all.
    if (qoro::TakeTiffError(t)) {
        op.fail(kErrFileWrite, __LINE__);
        return op.finish(__LINE__);
    }
    const std::uint64_t lineBytes = CalcInfoLineBytes(info);
    // The length is compared in 64 bits before ReplaceLineBuffer narrows it. A line too long for
    // 32 bits is reported like a lack of memory.
    if (lineBytes > UINT32_MAX || !ReplaceLineBuffer(w, lineBytes)) {
        op.fail(kErrNoMemory, __LINE__);
        return op.finish(__LINE__);
    }
    // Set last: after a fresh Open it is 0 until everything above has succeeded, and
    // WriteLineDataTiff refuses rows until then.
    w->tiffHeight = info->height;
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_IWriter_Impl_SeekHead(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_SeekHead", kFile);
    iFace_CExifJpegWriter* w = Self(writer);
    // Only the JPEG row counter is handled here; the TIFF row is set to 0 by WriteDataStartTiff.
    if (w->jpeg != nullptr) w->jpeg->cinfo.next_scanline = 0;
    return op.finish(__LINE__);
}

// Writes one row a call, so the image is expected to hold a single line.
EngineResult iFace_CExifJpegWriter_IWriter_Impl_WriteImage(iFace_IObject* writer,
                                                           iFace_CImage* image) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_WriteImage", kFile);
    iFace_CExifJpegWriter* w = Self(writer);
    ImageInfo info{};
    iFace_CImage_GetImageInfo(image, &info);
    if (w->lineBuffer == nullptr || w->lineWrite == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    iFace_CImage_ExportRaw(image, w->lineBuffer, w->lineBytes, 0, nullptr);
    // A failed export stops here, so that a partly filled or older buffer does not reach the file
    // as a row.
    if (op.failed()) return op.finish(__LINE__);
    w->lineWrite(w);
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_WriteLineDataJpeg(iFace_CExifJpegWriter* writer) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_WriteLineDataJpeg", kFile);
    if (writer->jpeg == nullptr || !writer->jpeg->started) {
        op.fail(kErrCallOrder, __LINE__);
        return op.finish(__LINE__);
    }
    j_compress_ptr cinfo = &writer->jpeg->cinfo;
    JSAMPROW row = writer->lineBuffer;
    JDIMENSION written = 0;
    // libjpeg takes no row once image_height rows have been written. It then reports 0 written
    // without a fatal error, and that case gets kErrFileRead instead of kErrFileWrite.
    if (!qoro_jpeg_guarded_write_rows(cinfo, &row, 1, &written))
        op.fail(kErrFileWrite, __LINE__);
    else if (written == 0)
        op.fail(kErrFileRead, __LINE__);
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_WriteLineDataTiff(iFace_CExifJpegWriter* writer) {
    EngineOp op(writer->object.errManager, "iFace_CExifJpegWriter_WriteLineDataTiff", kFile);
    const int result =
        writer->nextTiffRow < writer->tiffHeight
            ? TIFFWriteScanline(writer->tiff, writer->lineBuffer, writer->nextTiffRow, 0)
            : -1;
    qoro::TakeTiffError(writer->tiff);
    if (result < 0)
        op.fail(kErrFileWrite, __LINE__);
    else
        ++writer->nextTiffRow;
    return op.finish(__LINE__);
}

std::int32_t iFace_CExifJpegWriter_IWriter_Impl_IsWriteable(iFace_IObject* writer, const char* path,
                                                            std::int32_t force) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_IsWriteable", kFile);
    iFace_CExifJpegWriter* w = Self(writer);
    std::int32_t accepted = 0;
    if (path != nullptr) {
        // A force of 1 accepts the path whatever its extension and leaves the format as it was.
        // Otherwise the extension decides, and it also sets the format that FileOpen will use.
        if (force == 1) {
            accepted = 1;
        } else {
            const std::uint32_t kind = iFace_GetFileKindFromExtension(path);
            if (kind == kFileKindJpeg || kind == kFileKindTiff) {
                w->format = kind == kFileKindJpeg ? kWriterFormatJpeg : kWriterFormatTiff;
                accepted = 1;
            }
        }
    }
    // A refused path leaves the stored one unchanged.
    if (accepted) w->path = path;
    op.finish(__LINE__);
    return accepted;
}

EngineResult iFace_CExifJpegWriter_IWriter_Impl_FileOpen(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_FileOpen", kFile);
    iFace_CExifJpegWriter* w = Self(writer);
    // Path, format and quality come from the object, so IsWriteable or an earlier Open has to have
    // stored the path.
    const std::string path = w->path;
    iFace_CExifJpegWriter_Open(w, path.c_str(), w->format, w->quality);
    return op.finish(__LINE__);
}

EngineResult iFace_CExifJpegWriter_IWriter_Impl_FileClose(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CExifJpegWriter_IWriter_Impl_FileClose", kFile);
    iFace_CExifJpegWriter_Close(Self(writer));
    return op.finish(__LINE__);
}

}  // namespace irisweep
