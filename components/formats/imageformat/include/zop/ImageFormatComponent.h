// The part that every image format component shares: the object of the coclass ZOPImageFormat with
// its open/close state, the long operations (read, thumbnail, write) on the caller's thread or a
// worker, the hand-over of a decoded block to the image object with its Exif record, resizing
// through the deformation component, and the error record filled from the format library's
// result codes.
//
// A component derives from CZOPImageFormatBase and supplies the format's own steps: the
// acceptance probe, the opening of its reader or writer, the decoding into a packed DIB block,
// the encoding of an image object's block and the properties of the open file.
//
// Writes never leave a partial file: `open` "W" creates a temporary file beside the target, and
// `close` gives it the target's name only after a successful writeImage (and a successful final
// step of the writer); otherwise it is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qel/com/ptr.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPImageFormat.h"
#include "zop/ZOPOperation.h"
#include "zopfmt/exif_param.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/result.h"

// The format-specific description of a component.
struct ZOPFormatDescription {
    ZOPComponentInfo info;  // class id, module file name, category 5
    ULONG formatType;
    const char* menuText;
    const char* defaultExt;
};

// The library's text of a result code (UTF-8), and the code as the component reports it: any
// code without a text becomes ZOP_ERR_LIB_UNKNOWN (2000) with the text of 2000.
const char* ZOPLibErrorText(LONG& code);

// Largest picture the components decode or encode: 30000 x 30000 pixels.
inline constexpr LONG kZOPMaxImageSide = 30000;

// Bytes of a block of a 40-byte header, entries colour-table entries and height rows of the
// stride that width x bits gives; 0 when a size is not positive, the side exceeds
// kZOPMaxImageSide or the block would exceed the library's largest block.
uint64_t ZOPBlockSize(int64_t width, int64_t height, int bits, uint32_t entries);

// A task-allocator block owned until it is handed over.
struct ZOPBlockFree {
    void operator()(BYTE* block) const;
};
using ZOPBlock = std::unique_ptr<BYTE, ZOPBlockFree>;

// A new task-allocator block holding the picture as a packed 24-bit DIB (header of 40 bytes, rows
// at byte 40): 32-bit pixels lose their fourth byte, 24-bit rows are copied. Null when the depth
// is neither or no memory is left.
BYTE* ZOPPackedDIB24(const BITMAPINFOHEADER* header, const BYTE* bits);

class CZOPImageFormatBase : public CZOPEventComponent<IZOPImageFormat> {
  public:
    explicit CZOPImageFormatBase(const ZOPFormatDescription& description);

    HRESULT FinalConstruct() override;
    void FinalRelease() override;

    // IZOPImageFormat: the methods whose form all components share.
    HRESULT getFormatType(ULONG* pFormatType) override;
    HRESULT isEnableImageFile(BSTR imageFileName, SHORT* pStatus) override;
    HRESULT open(BSTR imageFileName, BSTR mode) override;
    HRESULT close() override;
    HRESULT readImage(IUnknown* pUnknown, LONG width, LONG length, LONG enableProcess,
                      LONG* pProcessID) override;
    HRESULT readThumbnail(IUnknown* pUnknown, LONG enableProcess, LONG* pProcessID) override;
    HRESULT writeImage(IUnknown* pUnknown, LONG enableProcess, LONG* pProcessID) override;
    HRESULT get_MenuText(BSTR* pVal) override;
    HRESULT get_DefaultExt(BSTR* pVal) override;
    HRESULT get_ImageWidth(LONG* pVal) override;
    HRESULT get_ImageLength(LONG* pVal) override;
    HRESULT get_ThumbnailWidth(LONG* pVal) override;
    HRESULT get_ThumbnailLength(LONG* pVal) override;
    // Without a thumbnail of their own, components report the image's values.
    HRESULT get_ThumbnailXResolution(SHORT* pVal) override { return get_ImageXResolution(pVal); }
    HRESULT get_ThumbnailYResolution(SHORT* pVal) override { return get_ImageYResolution(pVal); }
    HRESULT get_ThumbnailResolutionUnit(SHORT* pVal) override {
        return get_ImageResolutionUnit(pVal);
    }
    HRESULT get_ImageDescription(BSTR* pVal) override { return EmptyText(pVal); }
    HRESULT get_MakerName(BSTR* pVal) override { return EmptyText(pVal); }
    HRESULT get_ModelName(BSTR* pVal) override { return EmptyText(pVal); }
    // All six 0, then the last-modification time of the file at the stored path in local time;
    // S_OK also when that cannot be had.
    HRESULT GetDateTime(LONG* year, LONG* month, LONG* day, LONG* hour, LONG* minute,
                        LONG* second) override;
    HRESULT get_Flash(SHORT* pVal) override;
    HRESULT put_Flash(SHORT newVal) override;
    HRESULT get_BrightnessValueChild(LONG* pVal) override;
    HRESULT put_BrightnessValueChild(LONG newVal) override;
    HRESULT get_BrightnessValueMother(LONG* pVal) override;
    HRESULT put_BrightnessValueMother(LONG newVal) override;

    // The state a test may look at.
    SHORT Mode() const { return m_mode; }
    LONG ProcessID() const { return m_processID; }
    const std::string& StoredPath() const { return m_path; }

  protected:
    // --- The format's own steps ---

    // isEnableImageFile after the file opened: true when this component reads it. The stream
    // stands at position 0 and is closed afterwards.
    virtual bool Probe(zopfmt::FileStream& stream) = 0;
    // open "R": opens the file and its reader; records its error and returns E_FAIL on failure
    // (leaving nothing open). Success sets m_mode and the four sizes.
    virtual HRESULT ReaderOpen(const std::string& path) = 0;
    // open "W" on the already created output stream m_stream; success sets m_mode.
    virtual HRESULT WriterOpen() = 0;
    // Closes and deletes the reader or writer of the current mode (not the stream). False when a
    // writer's final step failed, so that the file is incomplete.
    virtual bool CloseCoder() = 0;
    virtual bool Reading() const = 0;
    virtual bool Writing() const = 0;
    // The number recorded by an `open` on an open component.
    virtual LONG AlreadyOpenError() const { return ZOP_ERR_OPEN; }
    // Decodes the open file into a new task-allocator block (header, colour table, rows);
    // *headerPart is the offset of the rows. Records its error and returns FALSE on failure.
    virtual BOOL DecodeImage(BYTE** block, size_t* headerPart) = 0;
    // The thumbnail: the image itself unless the format holds one of its own.
    virtual BOOL DecodeThumbnail(BYTE** block, size_t* headerPart) {
        return DecodeImage(block, headerPart);
    }
    // True when the thumbnail read goes through ReadThumbnailWork (Tagleaf); otherwise it is
    // readImage (image, 0, 0).
    virtual bool OwnThumbnail() const { return false; }
    // Fills the cleared Exif record after a read (the Exif component only).
    virtual void ReadExifRecord(zopfmt::tagZOP_EXIFPARAM&) {}
    // Writes the image object's picture (header, bits; any depth the format takes) to the open
    // writer. Records its error and returns FALSE on failure.
    virtual BOOL EncodeImage(IZOPImage* image, BITMAPINFOHEADER* header, BYTE* bits) = 0;
    // Around every readImage: BeginRead before the work is prepared, EndRead when it has ended
    // (on the work's thread) or could not start.
    virtual void BeginRead() {}
    virtual void EndRead() {}
    // The Exif component scales with the warp (ScaleEx), the others with the kernels.
    virtual bool ScalesByKernel() const { return true; }
    // Whether the read needs the image object's GetBitmapInfo probe (all but the BMP component).
    virtual bool ProbesImage() const { return true; }
    // Whether failures to open carry the library's result code (all but the BMP component).
    virtual bool ReportsLibraryCodes() const { return true; }
    // Whether a read or write ends with OnProcess (processID, 100) of its own (the BMP component,
    // which has no progress hook).
    virtual bool ReportsFinalProgress() const { return false; }

    // --- Helpers for the components ---

    // Records an error with a library code: ErrorCodeEx and its text from ZOPLibErrorText.
    void SetLibErr(LONG code, zopfmt::ZopResult library, SHORT levelHint = 1);
    // Opens m_stream on path "rb" and stores the path; on failure records ZOP_ERR_FILE_OPEN
    // (with the library code when withLibraryCode) and deletes the stream.
    bool OpenInput(const std::string& path, bool withLibraryCode = true);
    // Deletes the stream (closing it), forgets sizes, mode and process id.
    void Clear();
    // Crops the largest centred rectangle of width:length from the block (srcWidth x srcLength)
    // and scales it to width x length into a new block (*result, owned by the caller). The block
    // stays the caller's.
    BOOL ResizeImage(BYTE* block, LONG srcWidth, LONG srcLength, BYTE** result, LONG width,
                     LONG length);
    // A new block of size bytes; ZOP_ERR_NO_MEMORY recorded when it cannot be had (or size is 0).
    ZOPBlock NewBlock(uint64_t size);
    // A packed 24-bit DIB block of size bytes filled by read(block, size) of the format library
    // (a library failure records error with its code); the rows start at byte 40.
    template <class Read>
    BOOL DecodeInto(uint64_t size, Read read, BYTE** out, size_t* headerPart,
                    LONG error = ZOP_ERR_READ) {
        ZOPBlock block = NewBlock(size);
        if (!block) return FALSE;
        if (zopfmt::ZopResult r = read(block.get(), size)) {
            SetLibErr(error, r);
            return FALSE;
        }
        *out = block.release();
        *headerPart = 40;
        return TRUE;
    }
    // The picture as a packed 24-bit DIB for the library's writers: other depths than 24 and 32
    // record ZOP_ERR_UNSUPPORTED, a failed allocation ZOP_ERR_NO_MEMORY.
    ZOPBlock PackForWriter(const BITMAPINFOHEADER* header, const BYTE* bits);
    // After a reader's or writer's open: S_OK and the mode, or ZOP_ERR_OPEN with the code.
    HRESULT CoderOpened(zopfmt::ZopResult result, SHORT mode);
    static HRESULT Give(SHORT value, SHORT* out) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT EmptyText(BSTR* pVal);
    static HRESULT NewText(const char* text, BSTR* pVal);

    const ZOPFormatDescription& m_description;
    std::unique_ptr<zopfmt::FileStream> m_stream;
    std::string m_path;      // the path last given to open
    std::string m_tempPath;  // the output while a write is under way
    bool m_written = false;  // the last writeImage succeeded
    SHORT m_mode = 0;
    LONG m_processID = 0;
    LONG m_imageWidth = 0, m_imageLength = 0;
    LONG m_thumbnailWidth = 0, m_thumbnailLength = 0;
    zopfmt::tagZOP_EXIFPARAM m_exif;
    qel::ComPtr<IZOPDavivarizerImage> m_davivarizer;
    qel::ComPtr<IZOPImage> m_work1, m_work2;

  private:
    // The operations' bodies (on the caller's thread or the worker).
    BOOL ReadWork(IUnknown* unknown, LONG width, LONG length, bool thumbnail);
    BOOL WriteWork(IUnknown* unknown);
    // Discards the output of a failed write: closes the component, removes the file.
    void DiscardOutput();
    void FinalProgress();
    HRESULT StartOperation(LONG enableProcess, LONG* pProcessID, CZOPOperation::Work work);
    // Hands the record to the image object: ExifParam when it has IZOPImageExif22, else Flash and
    // the brightness pair.
    void PutExifRecord(IZOPImage* image);
};
