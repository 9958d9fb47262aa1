// Tagleaf: the Exif format component. Reads JPEG-compressed and uncompressed (TIFF-based) Exif
// files with their thumbnails and shooting data; writes JPEG-compressed Exif files with a
// 160 x 120 thumbnail.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "zop/ImageFormatModule.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/exif_reader.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/exif_writer.h"

namespace {

using namespace zopfmt;

constexpr GUID LIBID_TAGLEAFLib = qel::guid("{F119A671-B0D1-11D2-92FA-00C04F9C428D}");

const ZOPFormatDescription kTagleaf{
    {&CLSID_TagleafImageFormat, "Tagleaf.dll", ZOP_CATEGORY_FORMAT},
    ZOP_FORMAT_EXIF,
    "JPEG (*.JPG;*.JPE)",
    "JPG\\TIF",
};

// Values of m_mode: the first two also tell Reader() which of the two readers is live.
constexpr SHORT kModeCompressed = 1;
constexpr SHORT kModeUncompressed = 2;
constexpr SHORT kModeWrite = 3;

// The entries the component writes besides the writer's own. The Make text names the station
// that wrote the file: 26 characters and the terminating zero.
constexpr char kMake[] = "QEL photo printing station";
// sizeof includes the terminating zero, as the count of a TIFF ASCII field does; the tables below
// use it as the entry count.
static_assert(sizeof kMake == 27);
constexpr char kModel[] = "Tagleaf.DLL";
// The Exif date layout with blanks for digits, the standard's form for an unknown date.
// GetDateTime finds no digits in it and falls back to the base class.
constexpr char kUnknownDate[] = "    :  :     :  :  ";
static_assert(sizeof kUnknownDate == 20);
constexpr char kInteropIndex[] = "R98";
constexpr uint8_t kInteropVersion[4] = {'0', '1', '0', '0'};
constexpr char kRelatedFormat[] = "Exif JPEG Ver.2.1";
static_assert(sizeof kRelatedFormat == 18);
constexpr uint16_t kTagInteropIndex = 0x0001;
constexpr uint16_t kTagInteropVersion = 0x0002;
constexpr uint16_t kTagRelatedFormat = 0x1000;
constexpr uint16_t kTagRelatedWidth = 0x1001;
constexpr uint16_t kTagRelatedLength = 0x1002;

// The tables are passed without a length; the all-zero entry with null data closes each.
// EncodeImage uses each table twice, first to add the entries and later to put their values.
const TIFF_Entry kPrimaryEntries[] = {
    {kTagMake, kTiffAscii, sizeof kMake, kMake},
    {kTagModel, kTiffAscii, sizeof kModel, kModel},
    {0, 0, 0, nullptr},
};
const TIFF_Entry kExifEntries[] = {
    {kTagDateTimeOriginal, kTiffAscii, sizeof kUnknownDate, kUnknownDate},
    {kTagDateTimeDigitized, kTiffAscii, sizeof kUnknownDate, kUnknownDate},
    {0, 0, 0, nullptr},
};
// The related width and length are not listed because they depend on the picture; EncodeImage adds
// them one by one.
const TIFF_Entry kInteropEntries[] = {
    {kTagInteropIndex, kTiffAscii, sizeof kInteropIndex, kInteropIndex},
    {kTagInteropVersion, kTiffUndefined, 4, kInteropVersion},
    {kTagRelatedFormat, kTiffAscii, sizeof kRelatedFormat, kRelatedFormat},
    {0, 0, 0, nullptr},
};

// A start of image followed at once by APP1: the files this component takes as Exif (a JPEG
// whose APP1 follows an APP0 is left to the JFIF component).
bool isGenuineExif(IO_Stream& stream) {
    if (stream.size() <= 4) return false;
    // The caller's position is put back whether or not the check succeeds.
    const uint32_t at = stream.position();
    uint8_t head[4];
    // The chain short-circuits, so head is looked at only after all four bytes were read.
    const bool ok = stream.movePosition(0) == kOk && stream.readByte(4, head) == kOk &&
                    head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1;
    stream.movePosition(at);
    return ok;
}

// Holds one coder at a time, and m_mode says which. ReaderOpen tries the compressed reader, then
// the uncompressed one; Take copies the sizes and keeps pointers to the directories, which the
// property getters and decoders use until CloseCoder drops them. WriterOpen creates the writer
// instead, and EncodeImage drives it through a fixed sequence of steps.
class CZOPImageFormat final : public CZOPImageFormatBase {
  public:
    CZOPImageFormat() : CZOPImageFormatBase(kTagleaf) {}

    HRESULT FinalConstruct() override {
        Exif_MakeTable::makeTables();
        return CZOPImageFormatBase::FinalConstruct();
    }

    HRESULT get_ImageXResolution(SHORT* pVal) override {
        return Resolution(m_primary, kTagXResolution, false, pVal);
    }
    HRESULT get_ImageYResolution(SHORT* pVal) override {
        return Resolution(m_primary, kTagYResolution, false, pVal);
    }
    HRESULT get_ImageResolutionUnit(SHORT* pVal) override { return Unit(m_primary, false, pVal); }
    HRESULT get_ThumbnailXResolution(SHORT* pVal) override {
        return Resolution(m_thumbnail, kTagXResolution, true, pVal);
    }
    HRESULT get_ThumbnailYResolution(SHORT* pVal) override {
        return Resolution(m_thumbnail, kTagYResolution, true, pVal);
    }
    HRESULT get_ThumbnailResolutionUnit(SHORT* pVal) override {
        return Unit(m_thumbnail, true, pVal);
    }
    HRESULT get_ImageDescription(BSTR* pVal) override { return Text(kTagImageDescription, pVal); }
    HRESULT get_MakerName(BSTR* pVal) override { return Text(kTagMake, pVal); }
    HRESULT get_ModelName(BSTR* pVal) override { return Text(kTagModel, pVal); }

    // Uses the original shooting date when it is complete and numeric; otherwise the base class
    // answers. All six outputs are zeroed before the open check, so a call without an Exif
    // directory fails with zeros in them.
    HRESULT GetDateTime(LONG* year, LONG* month, LONG* day, LONG* hour, LONG* minute,
                        LONG* second) override {
        if (!year || !month || !day || !hour || !minute || !second) return E_POINTER;
        *year = *month = *day = *hour = *minute = *second = 0;
        if (!m_exifIfd) {
            SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
            return E_FAIL;
        }
        const TIFF_DirectoryEntry* e = m_exifIfd->search(kTagDateTimeOriginal);
        char t[20];
        // The count must be exactly 20, 19 characters and the terminating zero, so the value fits
        // t and fills every position read below.
        if (e && e->type == kTiffAscii && e->count == 20 &&
            m_exifIfd->valueAt(kTagDateTimeOriginal, t, sizeof t) == kOk) {
            // Positions of the digits in "YYYY:MM:DD HH:MM:SS". The separators at 4, 7, 10, 13 and
            // 16 are not tested.
            static constexpr int kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
            bool digits = true;
            for (int i : kDigits) digits = digits && std::isdigit(static_cast<unsigned char>(t[i]));
            // Reads n decimal digits from position at: for "2001:07:15 10:20:30", number(5, 2)
            // goes from 0 to 7. It relies on the digit check, which runs before it is called.
            auto number = [&](int at, int n) {
                LONG v = 0;
                for (int i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
                return v;
            };
            if (digits) {
                *year = number(0, 4), *month = number(5, 2), *day = number(8, 2);
                *hour = number(11, 2), *minute = number(14, 2), *second = number(17, 2);
                // A numeric date with a zero year, month or day does not count as a date and also
                // goes to the base class.
                if (*year != 0 && *month != 0 && *day != 0) return S_OK;
            }
        }
        return CZOPImageFormatBase::GetDateTime(year, month, day, hour, minute, second);
    }

  protected:
    // An uncompressed Exif file is accepted on its kind alone; a compressed one must also have
    // APP1 directly after the start of image, which leaves other JPEG files to their own
    // component.
    bool Probe(FileStream& stream) override {
        Exif_Information info(stream);
        if (info.open() != kOk) return false;
        const bool compressed = info.imageKind() == kExifImageJPEG;
        info.close();
        return !compressed || isGenuineExif(stream);
    }

    // The order of attempts decides the mode. On success the sizes and directory pointers are
    // taken before the mode is set; when both readers refuse, the error reported is kNotExif, not
    // the code either reader gave.
    HRESULT ReaderOpen(const std::string& path) override {
        if (!OpenInput(path)) return E_FAIL;
        m_comp = std::make_unique<Exif_CompReader>(*m_stream);
        if (m_comp->open() == kOk) {
            Take(*m_comp, m_comp->imageWidth(), m_comp->imageHeight());
            m_mode = kModeCompressed;
            return S_OK;
        }
        // The refused reader has to go before the next attempt, since DecodeImage picks its reader
        // by whether m_comp is set.
        m_comp.reset();
        m_uncomp = std::make_unique<Exif_UncompReader>(*m_stream);
        if (m_uncomp->open() == kOk) {
            Take(*m_uncomp, m_uncomp->imageWidth(), m_uncomp->imageHeight());
            m_mode = kModeUncompressed;
            return S_OK;
        }
        m_uncomp.reset();
        Clear();
        SetLibErr(ZOP_ERR_OPEN, kNotExif);
        return E_FAIL;
    }

    HRESULT WriterOpen() override {
        m_writer = std::make_unique<Exif_CompWriter>(*m_stream);
        HRESULT hr = CoderOpened(m_writer->open(), kModeWrite);
        // After a failed open no writer stays behind, so CloseCoder will not try to close it.
        if (FAILED(hr)) m_writer.reset();
        return hr;
    }

    // Only the writer's close can make this return false; the results of closing a reader are
    // ignored. With no coder open it returns true.
    bool CloseCoder() override {
        bool ok = true;
        if (m_writer) ok = m_writer->close() == kOk;
        m_writer.reset();
        if (m_comp) m_comp->close();
        if (m_uncomp) m_uncomp->close();
        m_comp.reset();
        m_uncomp.reset();
        // These pointers came from the reader just destroyed. Once they are null, the getters of
        // the main picture report ZOP_ERR_NOT_READY.
        m_primary = m_exifIfd = m_thumbnail = nullptr;
        return ok;
    }
    bool Reading() const override {
        return m_mode == kModeCompressed || m_mode == kModeUncompressed;
    }
    bool Writing() const override { return m_mode == kModeWrite; }
    bool OwnThumbnail() const override { return true; }
    bool ScalesByKernel() const override { return false; }

    // Any mode but the compressed one yields m_uncomp, which is null unless that reader is open,
    // so callers test the result for null. The casts give both branches of the conditional one
    // common type.
    Exif_Reader* Reader() const {
        return m_mode == kModeCompressed ? static_cast<Exif_Reader*>(m_comp.get())
                                         : static_cast<Exif_Reader*>(m_uncomp.get());
    }

    BOOL DecodeImage(BYTE** out, size_t* headerPart) override {
        if (!Reader()) {
            SetErrInfo(ZOP_ERR_READ, 0, nullptr, 1);
            return FALSE;
        }
        // The compressed reader wants room for the whole frame when the picture is shorter.
        const uint32_t rows =
            std::max<uint32_t>(uint32_t(m_imageLength), m_comp ? m_comp->frameHeight() : 0u);
        return DecodeInto(
            ZOPBlockSize(m_imageWidth, rows, 24, 0),
            [&](BYTE* block, uint64_t size) {
                return m_comp ? m_comp->readImageDIB(block, uint32_t(size))
                              : m_uncomp->readImageDIB(block, uint32_t(size));
            },
            out, headerPart);
    }

    BOOL DecodeThumbnail(BYTE** out, size_t* headerPart) override {
        // The second argument 1 goes with thumbnail errors; EncodeImage uses it in the same way
        // when writing the thumbnail fails.
        const LONG error = ZOPErrorCode(ZOP_ERR_READ, 1);
        Exif_Reader* reader = Reader();
        const uint64_t size = ZOPBlockSize(m_thumbnailWidth, m_thumbnailLength, 24, 0);
        // A block size of 0 is refused here along with a missing reader or thumbnail directory,
        // before DecodeInto is asked for a block.
        if (!reader || !m_thumbnail || size == 0) {
            SetErrInfo(error, 0, nullptr, 1);
            return FALSE;
        }
        return DecodeInto(
            size,
            [&](BYTE* block, uint64_t n) { return reader->readThumbnail(block, uint32_t(n)); }, out,
            headerPart, error);
    }

    // Without an Exif directory the record is left as the caller passed it.
    void ReadExifRecord(tagZOP_EXIFPARAM& record) override {
        if (m_exifIfd) GetExif22TagData(m_exifIfd, &record);
    }

    // Writes the file in a fixed order: set the colour parameters, add the directory entries,
    // write the subfiles, put the entry values, then write the thumbnail and last the main image.
    // Each step returns FALSE on failure with its own error set, and the blocks are released by
    // their owners on every path.
    BOOL EncodeImage(IZOPImage*, BITMAPINFOHEADER* header, BYTE* bits) override {
        ZOPBlock packed = PackForWriter(header, bits);
        if (!packed) return FALSE;
        BYTE* thumbnail = nullptr;
        if (!ResizeImage(packed.get(), header->biWidth, header->biHeight, &thumbnail, 160, 120)) {
            SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
            return FALSE;
        }
        // Takes ownership of the raw block at once, so that each later return frees it.
        ZOPBlock thumb(thumbnail);
        // A ZopResult converts to true when it is an error, so the body runs only on failure.
        if (ZopResult r = m_writer->setYCCParams(2, 1, 2, nullptr)) {
            SetLibErr(ZOP_ERR_WRITE, r);
            return FALSE;
        }
        TIFF_Subfile* ifd0 = m_writer->primarySubfile();
        TIFF_Subfile* exif = m_writer->exifSubfile();
        TIFF_Subfile* interop = m_writer->interoperabilitySubfile();
        // Entries have to be in the directories before writeSubfiles. The two size tags are added
        // with type and count only, one LONG each; their values follow through atPut.
        if (!ifd0 || !exif || !interop || ifd0->addAll(kPrimaryEntries) != kOk ||
            exif->addAll(kExifEntries) != kOk || interop->addAll(kInteropEntries) != kOk ||
            interop->add(kTagRelatedWidth, kTiffLong, 1) != kOk ||
            interop->add(kTagRelatedLength, kTiffLong, 1) != kOk) {
            SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
            return FALSE;
        }
        if (ZopResult r = m_writer->writeSubfiles(packed.get())) {
            SetLibErr(ZOP_ERR_SUBFILE_WRITE, r);
            return FALSE;
        }
        const uint32_t width = uint32_t(header->biWidth), length = uint32_t(header->biHeight);
        // Second pass over the same tables, now for the values, after writeSubfiles has succeeded.
        // A failure here is reported as a subfile error, not as a plain write error.
        if (ifd0->putAll(kPrimaryEntries) != kOk || exif->putAll(kExifEntries) != kOk ||
            interop->putAll(kInteropEntries) != kOk ||
            interop->atPut(kTagRelatedWidth, &width) != kOk ||
            interop->atPut(kTagRelatedLength, &length) != kOk) {
            SetErrInfo(ZOP_ERR_SUBFILE_WRITE, 0, nullptr, 1);
            return FALSE;
        }
        if (ZopResult r = m_writer->writeThumbnail(thumb.get(), kExifThumbJPEG)) {
            SetLibErr(ZOPErrorCode(ZOP_ERR_WRITE, 1), r);
            return FALSE;
        }
        // The thumbnail is no longer needed, so its memory is given back before the main image is
        // encoded.
        thumb.reset();
        if (ZopResult r = m_writer->writeImage(packed.get())) {
            SetLibErr(ZOP_ERR_WRITE, r);
            return FALSE;
        }
        return TRUE;
    }

  private:
    // Shared by both readers. The image size is passed in by the caller, while thumbnail size and
    // directories come through the common base. The directory pointers are not owned here and are
    // cleared in CloseCoder.
    void Take(Exif_Reader& reader, uint32_t width, uint32_t height) {
        m_imageWidth = LONG(width);
        m_imageLength = LONG(height);
        m_thumbnailWidth = LONG(reader.thumbnailWidth());
        m_thumbnailLength = LONG(reader.thumbnailHeight());
        m_primary = reader.primarySubfile();
        m_exifIfd = reader.exifSubfile();
        m_thumbnail = reader.thumbnailSubfile();
    }

    // XResolution / YResolution: numerator (unsigned) over denominator (signed).
    HRESULT Resolution(TIFF_Subfile* ifd, uint16_t tag, bool thumbnail, SHORT* pVal) {
        if (!pVal) return E_POINTER;
        *pVal = 0;
        if (!ifd) {
            // An open file without a thumbnail directory is not an error: the caller gets 0 and
            // S_OK. For the main picture a missing directory means that no file is open for
            // reading.
            if (thumbnail && Reading()) return S_OK;
            SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
            return E_FAIL;
        }
        const TIFF_DirectoryEntry* e = ifd->search(tag);
        // An absent tag also gives 0 with S_OK; only a present but malformed one fails.
        if (!e) return S_OK;
        if (e->type != kTiffRational || e->count != 1) {
            SetLibErr(ZOP_ERR_TAG, ZOP_ERR_LIB_UNKNOWN);
            return E_FAIL;
        }
        TIFF_Rational value{};
        if (ZopResult r = ifd->valueAt(tag, &value, sizeof value)) {
            SetLibErr(ZOP_ERR_TAG, r);
            return E_FAIL;
        }
        const int32_t denominator = int32_t(value.denominator);
        // Tested before the division; a zero denominator is reported as an invalid value.
        if (denominator == 0) {
            SetLibErr(ZOP_ERR_TAG, kInvalidValue);
            return E_FAIL;
        }
        // The fraction is cut off, not rounded: 3009 / 10 gives 300. The quotient can be as large
        // as 4294967295, beyond 32 signed bits, so it passes through 64 bits before being
        // narrowed.
        const long double ratio = static_cast<long double>(value.numerator) / denominator;
        *pVal = static_cast<SHORT>(static_cast<int32_t>(static_cast<int64_t>(ratio)));
        return S_OK;
    }

    // Follows the same rules as Resolution: 0 with S_OK for an absent tag or thumbnail directory,
    // an error for a wrong type or count.
    HRESULT Unit(TIFF_Subfile* ifd, bool thumbnail, SHORT* pVal) {
        if (!pVal) return E_POINTER;
        *pVal = 0;
        if (!ifd) {
            if (thumbnail && Reading()) return S_OK;
            SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
            return E_FAIL;
        }
        const TIFF_DirectoryEntry* e = ifd->search(kTagResolutionUnit);
        if (!e) return S_OK;
        if (e->type != kTiffShort || e->count != 1) {
            SetLibErr(ZOP_ERR_TAG, ZOP_ERR_LIB_UNKNOWN);
            return E_FAIL;
        }
        uint16_t unit = 0;
        if (ZopResult r = ifd->valueAt(kTagResolutionUnit, &unit, sizeof unit)) {
            SetLibErr(ZOP_ERR_TAG, r);
            return E_FAIL;
        }
        // TIFF stores 2 for inch and 3 for centimetre; the interface returns 4 and 2 for them. Any
        // other stored value, including TIFF's 1 for no absolute unit, is an error.
        if (unit == 2)
            *pVal = 4;
        else if (unit == 3)
            *pVal = 2;
        else {
            SetLibErr(ZOP_ERR_TAG, ZOP_ERR_LIB_UNKNOWN);
            return E_FAIL;
        }
        return S_OK;
    }

    // Reads an ASCII tag of the main directory into a new string. It needs an open reader, since
    // m_primary is set only by Take.
    HRESULT Text(uint16_t tag, BSTR* pVal) {
        if (!pVal) return E_POINTER;
        if (!m_primary) {
            SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
            return E_FAIL;
        }
        const TIFF_DirectoryEntry* e = m_primary->search(tag);
        if (!e) return S_OK;
        if (e->type != kTiffAscii || e->count == 0) {
            *pVal = nullptr;
            SetLibErr(ZOP_ERR_TAG, kSubfileData);
            return E_FAIL;
        }
        // One byte more than the count leaves room for a terminator of our own, as the stored text
        // may lack one. The nothrow form turns a failed allocation into an error code instead of
        // an exception leaving a COM method.
        std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(e->count) + 1]);
        if (!text) {
            *pVal = nullptr;
            SetErrInfo(ZOP_ERR_NO_MEMORY, 0, nullptr, 1);
            return E_FAIL;
        }
        if (ZopResult r = m_primary->valueAt(tag, text.get(), e->count)) {
            *pVal = nullptr;
            SetLibErr(ZOP_ERR_TAG, r);
            return E_FAIL;
        }
        text[e->count] = 0;
        return NewText(text.get(), pVal);
    }

    std::unique_ptr<Exif_CompReader> m_comp;
    std::unique_ptr<Exif_UncompReader> m_uncomp;
    std::unique_ptr<Exif_CompWriter> m_writer;
    // Set only while a reader is open, so they stay null during writing, when EncodeImage asks the
    // writer for its directories directly.
    TIFF_Subfile* m_primary = nullptr;
    TIFF_Subfile* m_exifIfd = nullptr;
    TIFF_Subfile* m_thumbnail = nullptr;
};

}  // namespace

ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, CLSID_TagleafImageFormat, "Tagleaf", LIBID_TAGLEAFLib)
