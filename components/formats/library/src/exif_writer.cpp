/*
 * Writes an Exif JPEG: the TIFF subfiles and an optional thumbnail go into an APP1 segment, then
 * the picture is compressed behind it one MCU row at a time. Exif_Writer holds the subfiles and
 * stores the offsets that link them; Exif_CompWriter adds the stream, the JPEG headers and tables,
 * and the conversion to YCbCr. The working order is open, writeGPSSubfiles if wanted,
 * writeSubfiles, a thumbnail if wanted, one picture, close. The picture comes after the thumbnail
 * because writeHeaders closes APP1 and takes its length from the stream size. A nonzero ZopResult
 * is an error and ends the sequence it occurs in.
 */
#include "zopfmt/exif_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "zopfmt/color_converter.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/jpeg_tables.h"
#include "zopfmt/tiff_strip.h"

namespace zopfmt {

namespace {

constexpr uint16_t kTwo = 2;
constexpr uint16_t kJPEGCompression = 6;
// 720000 / 10000 is 72, read with the resolution unit kTwo, which in TIFF means pixels per inch.
constexpr TIFF_Rational kResolution[1] = {{720000, 10000}};
// Version tags hold four ASCII digits without a terminating zero, so the arrays are exactly four
// bytes.
constexpr uint8_t kFlashpix[4] = {'0', '1', '0', '0'};
constexpr uint8_t kVersion0210[4] = {'0', '2', '1', '0'};
// Exif component codes in storage order: Y, Cb, Cr, and 0 for no fourth component.
constexpr uint8_t kComponents[4] = {1, 2, 3, 0};
constexpr uint16_t kOneShort = 1;
constexpr uint32_t kThumbnailCapacity = 65536;

// Adds a tag unless the IFD already has it.
ZopResult addTag(TIFF_Subfile& ifd, uint16_t tag, uint16_t type, uint32_t count) {
    // Lets several callers ask for the same tag, for example the GPS pointer in both addGPSEntries
    // and addImageEntries, without a duplicate entry.
    return ifd.search(tag) ? kOk : ifd.add(tag, type, count);
}

bool hasEntries(const std::unique_ptr<TIFF_Subfile>& ifd) {
    // A null subfile counts as empty, so callers can test a subfile that was released.
    return ifd && ifd->entryCount() > 0;
}

ZopResult storeLong(TIFF_Subfile& ifd, uint16_t tag, uint32_t value) {
    return ifd.atPut(tag, &value);
}

// A default table scaled by factor / 1024, rounded, limited to 1 .. 255.
void scaleTable(const int16_t* base, int32_t factor, int16_t* out) {
    for (int k = 0; k < 64; ++k) {
        // The product is taken in 64 bits because a large factor times a table value can exceed 32
        // bits. Adding 512 rounds to nearest: factor 512 on 17 gives (8704 + 512) / 1024 = 9.
        // Factor 10 on 16 gives 0, which the clamp lifts to 1, since a quantizer step of zero
        // cannot be divided by.
        const int64_t v = (int64_t{factor} * base[k] + 512) / 1024;
        out[k] = int16_t(std::clamp<int64_t>(v, 1, 255));
    }
}

// Accepts just the layout the converters are given here: a 40-byte header, one plane, 24 bits, and
// positive sizes that fit the 16-bit fields of a JPEG frame. A negative height, which marks a
// top-down bitmap, is refused.
bool isPackedDIB(const uint8_t* dib) {
    if (!dib) return false;
    ZopBitmapHeader h;
    // Copied rather than cast, because the caller's byte pointer need not be aligned for the
    // header struct.
    std::memcpy(&h, dib, sizeof h);
    return h.size == 40 && h.planes == 1 && h.bitCount == 24 && h.width > 0 && h.height > 0 &&
           h.width <= 0xFFFF && h.height <= 0xFFFF;
}

// Accepts 32-bit direct pixels with three 8-bit components in chunky order. The low 14 bits of
// rowBytes are the row length and must hold four bytes per pixel: a width of 100 needs at least
// 400.
bool isPixMap(const Exif_PixMap& d) {
    const int32_t width = d.boundsRight - d.boundsLeft, height = d.boundsBottom - d.boundsTop;
    return d.baseAddr && d.packType == 0 && d.pixelType == 16 && d.pixelSize == 32 &&
           d.cmpCount == 3 && d.cmpSize == 8 && d.planeBytes == 0 && width > 0 && height > 0 &&
           (d.rowBytes & 0x3FFF) >= 4 * width;
}

// The dib must have passed isPackedDIB first, as the header is used unchecked. Pixels start right
// behind the 40 header bytes, and the const_cast is there because attach takes a writable pointer.
ZopResult attachDIB(Image_RGB& image, const uint8_t* dib) {
    ZopBitmapHeader h;
    std::memcpy(&h, dib, sizeof h);
    return image.attach(const_cast<uint8_t*>(dib) + 40, h.width, h.height, Image_RGB::kDIB);
}

// The record must have passed isPixMap. The row length is set after attach, because rows may be
// longer than 4 * width and the padding has to be stepped over.
ZopResult attachPixMap(Image_RGB& image, const Exif_PixMap& d) {
    if (ZopResult r = image.attach(d.baseAddr, d.boundsRight - d.boundsLeft,
                                   d.boundsBottom - d.boundsTop, Image_RGB::kPixMap)) {
        return r;
    }
    image.setPixMapRowBytes(d.rowBytes & 0x3FFF);
    return kOk;
}

// Declared after the image it guards, so it is destroyed first and the image has let go of the
// borrowed pixels by the time its own destructor runs.
struct Detach {
    Image_RGB& image;
    ~Detach() { image.detach(); }  // the caller's block is never freed here
};

// Picks the converter by pixel layout; a type that is neither RGB nor DIB is handled as a PixMap.
// The caller owns the result, and writePicture takes that ownership over.
Image_ColorConverter* toYCCConverter(int32_t pixelType, const Image_Rational* coefficients) {
    return pixelType == Image_RGB::kRGB   ? Image_ColorConverter::rgb2ycc(coefficients)
           : pixelType == Image_RGB::kDIB ? Image_ColorConverter::dib2ycc(coefficients)
                                          : Image_ColorConverter::pix2ycc(coefficients);
}

// The vertical factor of a YCbCr thumbnail type, 0 for the others.
int16_t thumbnailVerticalFactor(int32_t type) {
    switch (type) {
        case kExifThumbYCCStrip:
        case kExifThumbJPEG:
            return 1;
        case kExifThumbYCC420Strip:
        case kExifThumbJPEG420:
            return 2;
        default:
            return 0;
    }
}

// A thumbnail picture of any layout as YCbCr of horizontal factor 2 and the vertical factor, its
// width raised to even and, for vertical factor 2, its height too (YCbCr images hold whole
// units only; a bitmap of odd height is raised like the other layouts). Null without memory.
Image_YCC* thumbnailYCC(const Image_RGB& image, int16_t vf) {
    std::unique_ptr<Image_YCC> out(new (std::nothrow) Image_YCC(2, vf));
    if (!out) return nullptr;
    // Exif positioning 1 is centred and 2 is co-sited, so 4:2:0 gets centred chroma and 4:2:2 gets
    // co-sited chroma.
    out->setPositioning(vf == 2 ? 1 : 2);
    // With vf 2, a 161 x 121 picture becomes 162 x 122; with vf 1 the height stays 121. A failure
    // here or in the copy below also yields null, and the unique_ptr frees the half-made image.
    if (out->create((image.width() + 1) & ~1, (image.height() + vf - 1) / vf * vf)) return nullptr;
    const ZopResult r = image.pixelType() == Image_RGB::kRGB   ? out->copyFromRGB(&image)
                        : image.pixelType() == Image_RGB::kDIB ? out->copyFromDIB(&image)
                                                               : out->copyFromPix(&image);
    return r ? nullptr : out.release();
}

// The one YCbCr tag of a strip thumbnail; the strip writer fills in the image's factors.
const TIFF_Entry kThumbnailYCCTags[] = {
    {kTagYCbCrSubSampling, kTiffShort, 2, nullptr},
    {0, 0, 0, nullptr},
};

}  // namespace

// Used when the constructor gets no primary table. Tag tables in this code end with an all-zero
// entry.
const TIFF_Entry Exif_WriterPrimaryTags[] = {
    {kTagXResolution, kTiffRational, 1, kResolution},
    {kTagYResolution, kTiffRational, 1, kResolution},
    {kTagResolutionUnit, kTiffShort, 1, &kTwo},
    {0, 0, 0, nullptr},
};

// The version entry has no value here; writeExifSubfile stores it with atPut once the subfile has
// been written.
const TIFF_Entry Exif_WriterExifTags[] = {
    {kTagExifVersion, kTiffUndefined, 4, nullptr},
    {kTagFlashpixVersion, kTiffUndefined, 4, kFlashpix},
    {kTagColorSpace, kTiffShort, 1, &kOneShort},
    {0, 0, 0, nullptr},
};

// Passed to addAll alone, to reserve the entries before the thumbnail subfile is written.
// writeCompThumbnail then stores each value itself, including the resolution unit, because the
// offset and length are known only after encoding.
const TIFF_Entry Exif_ThumbnailJPEGTags[] = {
    {kTagCompression, kTiffShort, 1, nullptr},
    {kTagXResolution, kTiffRational, 1, nullptr},
    {kTagYResolution, kTiffRational, 1, nullptr},
    {kTagResolutionUnit, kTiffShort, 1, &kTwo},
    {kTagJPEGInterchangeFormat, kTiffLong, 1, nullptr},
    {kTagJPEGInterchangeFormatLength, kTiffLong, 1, nullptr},
    {0, 0, 0, nullptr},
};

// ---- Exif_Writer ----

Exif_Writer::~Exif_Writer() {
    releaseSubfiles();
}

ZopResult Exif_Writer::initializeSubfiles(TIFF_Storage& storage) {
    releaseSubfiles();
    // Creates the full set or none: if one allocation fails, those already made are released too.
    // Later code can therefore test m_primary to learn whether the writer is open.
    for (auto* slot : {&m_primary, &m_thumbnail, &m_exif, &m_gps, &m_thumbnailExif, &m_thumbnailGps,
                       &m_interoperability}) {
        slot->reset(new (std::nothrow) TIFF_Subfile(storage));
        if (!*slot) {
            releaseSubfiles();
            return kNoMemory;
        }
    }
    // The version tag is entered at once, so the Exif subfile is not empty even when the caller
    // adds nothing.
    return Exif_WriterExifTags->add(kTagExifVersion, *m_exif);
}

ZopResult Exif_Writer::addImageEntries() {
    if (!m_primary) return kBadState;
    // Entries are reserved before the primary subfile is written, and their values follow later.
    // The Exif pointer gets its offset in writeExifSubfile, when that subfile has a place.
    if (ZopResult r = addTag(*m_primary, kTagExifPointer, kTiffLong, 1)) return r;
    // The GPS pointer is reserved here only if GPS entries already exist, so they have to be added
    // before this call.
    if (hasEntries(m_gps)) {
        if (ZopResult r = addTag(*m_primary, kTagGPSPointer, kTiffLong, 1)) return r;
    }
    return m_primaryTags ? m_primary->addAll(m_primaryTags) : kOk;
}

ZopResult Exif_Writer::putImageEntries(TIFF_Storage& storage) {
    if (!m_primary) return kBadState;
    if (m_primaryTags) {
        if (ZopResult r = m_primary->putAll(m_primaryTags)) return r;
    }
    // The TIFF header must point at the primary subfile, whose offset is known only after its
    // write; call this after m_primary->write().
    return storage.setFirstIFDOffset(m_primary->ifdOffset());
}

ZopResult Exif_Writer::writeExifSubfile() {
    if (!m_primary || !m_exif) return kBadState;
    // Decided once, so that the pointer reserved before the write and the value stored after it
    // stay in step.
    const bool interoperability = hasEntries(m_interoperability);
    if (interoperability) {
        if (ZopResult r = addTag(*m_exif, kTagInteroperabilityPointer, kTiffLong, 1)) return r;
    }
    if (m_exifTags) {
        if (ZopResult r = m_exif->addAll(m_exifTags)) return r;
    }
    // The write gives the subfile its place and has to follow the last added entry. Values are put
    // in afterwards.
    if (ZopResult r = m_exif->write()) return r;
    if (m_exifTags) {
        if (ZopResult r = m_exif->putAll(m_exifTags)) return r;
    }
    if (interoperability) {
        if (ZopResult r = m_interoperability->write()) return r;
        // The child is written first because its offset is what the parent's pointer entry stores.
        if (ZopResult r =
                storeLong(*m_exif, kTagInteroperabilityPointer, m_interoperability->ifdOffset())) {
            return r;
        }
    }
    if (ZopResult r = m_exif->atPut(kTagExifVersion, kVersion0210)) return r;
    if (ZopResult r = storeLong(*m_primary, kTagExifPointer, m_exif->ifdOffset())) return r;
    // GPS comes last, and its pointer entry in the primary subfile was reserved by addImageEntries
    // on the same hasEntries condition.
    return hasEntries(m_gps) ? writeGPSSubfile() : kOk;
}

ZopResult Exif_Writer::addGPSEntries() {
    if (!m_primary) return kBadState;
    return addTag(*m_primary, kTagGPSPointer, kTiffLong, 1);
}

ZopResult Exif_Writer::writeGPSSubfile() {
    if (!m_primary || !m_gps) return kBadState;
    // This can run more than once for one file, from writeGPSSubfiles and again from
    // writeExifSubfile, so table entries are added only while the subfile has no place yet.
    if (m_gpsTags && !m_gps->isPlaced()) {
        if (ZopResult r = m_gps->addAll(m_gpsTags)) return r;
    }
    if (ZopResult r = m_gps->write()) return r;
    if (m_gpsTags) {
        if (ZopResult r = m_gps->putAll(m_gpsTags)) return r;
    }
    return storeLong(*m_primary, kTagGPSPointer, m_gps->ifdOffset());
}

ZopResult Exif_Writer::writeThumbnailExifSubfile() {
    if (!m_primary || !m_thumbnail) return kBadState;
    // With no entries there is nothing to link and the call succeeds. Otherwise
    // linkThumbnailPointers must have reserved the pointer entry before the thumbnail subfile was
    // written.
    if (!hasEntries(m_thumbnailExif)) return kOk;
    if (ZopResult r = m_thumbnailExif->write()) return r;
    return storeLong(*m_thumbnail, kTagExifPointer, m_thumbnailExif->ifdOffset());
}

ZopResult Exif_Writer::writeThumbnailGPSSubfile() {
    if (!m_primary || !m_thumbnail) return kBadState;
    // Same rule as for the thumbnail's Exif subfile: empty means success without output.
    if (!hasEntries(m_thumbnailGps)) return kOk;
    if (ZopResult r = m_thumbnailGps->write()) return r;
    return storeLong(*m_thumbnail, kTagGPSPointer, m_thumbnailGps->ifdOffset());
}

ZopResult Exif_Writer::flushSubfile(TIFF_Subfile* subfile) {
    // A subfile that was released or never placed is skipped, so flushing does not put unused
    // subfiles into the file.
    return subfile && subfile->isPlaced() ? subfile->write() : kOk;
}

ZopResult Exif_Writer::flushSubfiles() {
    // Stops at the first failure; subfiles later in the list are then not flushed.
    for (TIFF_Subfile* s :
         {m_primary.get(), m_exif.get(), m_thumbnail.get(), m_gps.get(), m_thumbnailExif.get(),
          m_thumbnailGps.get(), m_interoperability.get()}) {
        if (ZopResult r = flushSubfile(s)) return r;
    }
    return kOk;
}

// Must run before the thumbnail subfile is written, since the pointer entries are part of it.
// Their values come from writeThumbnailExifSubfile and writeThumbnailGPSSubfile.
ZopResult Exif_Writer::linkThumbnailPointers() {
    if (hasEntries(m_thumbnailExif)) {
        if (ZopResult r = addTag(*m_thumbnail, kTagExifPointer, kTiffLong, 1)) return r;
    }
    if (hasEntries(m_thumbnailGps)) {
        if (ZopResult r = addTag(*m_thumbnail, kTagGPSPointer, kTiffLong, 1)) return r;
    }
    return kOk;
}

ZopResult Exif_Writer::writeThumbnail(const Image_RGB* image) {
    // Null means that no thumbnail is wanted and counts as success, which lets writeAll pass its
    // argument straight through.
    if (!image) return kOk;
    if (!m_primary || !m_thumbnail) return kBadState;
    if (ZopResult r = linkThumbnailPointers()) return r;
    // The thumbnail is one strip.
    if (ZopResult r = addTag(*m_thumbnail, kTagStripOffsets, kTiffLong, 1)) return r;
    TIFF_RGBWriter writer(*m_thumbnail);
    // The information comes before the nested subfiles, because those store their offsets in the
    // thumbnail's entries, and the pixels come after both.
    if (ZopResult r = writer.writeInformation(*image)) return r;
    if (ZopResult r = writeThumbnailExifSubfile()) return r;
    if (ZopResult r = writeThumbnailGPSSubfile()) return r;
    if (ZopResult r = writer.writeRGB(*image)) return r;
    // Linked last, so a failure in an earlier step leaves the primary subfile without a pointer to
    // a half-written thumbnail.
    return m_primary->setNextIFDOffset(m_thumbnail->ifdOffset());
}

// Follows the same steps as the RGB overload, with the subsampling tag passed in addition.
ZopResult Exif_Writer::writeThumbnail(const Image_YCC* image) {
    if (!image) return kOk;
    if (!m_primary || !m_thumbnail) return kBadState;
    if (ZopResult r = linkThumbnailPointers()) return r;
    if (ZopResult r = addTag(*m_thumbnail, kTagStripOffsets, kTiffLong, 1)) return r;
    TIFF_YCCWriter writer(*m_thumbnail);
    if (ZopResult r = writer.writeInformation(image, kThumbnailYCCTags)) return r;
    if (ZopResult r = writeThumbnailExifSubfile()) return r;
    if (ZopResult r = writeThumbnailGPSSubfile()) return r;
    if (ZopResult r = writer.writeYCC(*image)) return r;
    return m_primary->setNextIFDOffset(m_thumbnail->ifdOffset());
}

// ---- Exif_CompWriter ----

Exif_CompWriter::Exif_CompWriter(IO_Stream& stream, uint16_t byteOrder,
                                 const TIFF_Entry* primaryTags, const TIFF_Entry* exifTags)
    : Exif_Writer(stream), m_byteOrder(byteOrder), m_jpeg(stream), m_substream(stream, 12) {
    // Null selects the default primary table, while a null exifTags leaves the base class's
    // m_exifTags as it was.
    m_primaryTags = primaryTags ? primaryTags : Exif_WriterPrimaryTags;
    if (exifTags) m_exifTags = exifTags;
}

Exif_CompWriter::~Exif_CompWriter() {
    // m_substream is destroyed before the base destructor runs. The subfiles are built on a
    // storage over it, so they are released here, while it still exists.
    releaseSubfiles();
}

ZopResult Exif_CompWriter::open() {
    // The APP1 marker, two length bytes left zero until closeAPP1, and the Exif signature. With
    // the two-byte start marker in front this makes 2 + 10 = 12 bytes, the start given to
    // m_substream, so TIFF offsets count from stream byte 12.
    static constexpr uint8_t kApp1[10] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    ZopResult r = m_jpeg.open();
    if (!r) r = m_stream.writeByte(sizeof kApp1, kApp1);
    if (!r) {
        m_storage.reset(new (std::nothrow) TIFF_Storage(m_substream));
        r = m_storage ? initializeSubfiles(*m_storage) : kNoMemory;
    }
    if (!r) r = m_storage->createAs(m_byteOrder);
    // Any failed step skips the rest through r, and close then releases whatever was built. The
    // first error is returned, not the one from close.
    if (r) {
        close();
        return r;
    }
    // The defaults are 4:2:2 with co-sited chroma. They are set on each successful open, so
    // setYCCParams has to be called after open to have an effect.
    m_hf = 2;
    m_vf = 1;
    m_positioning = 2;
    std::copy(kDefaultCoefficients, kDefaultCoefficients + 3, m_coefficients);
    return kOk;
}

ZopResult Exif_CompWriter::close() {
    // The position may be inside APP1 after a tag was stored, so the stream goes to its end before
    // the JPEG is closed.
    ZopResult r = m_stream.tail();
    if (!r) r = m_jpeg.close();
    // Flushing and releasing happen even if closing the JPEG failed. The subfiles go before
    // m_storage, which they are built on, and the earlier error wins over the flush error.
    const ZopResult flushed = flushSubfiles();
    releaseSubfiles();
    m_storage.reset();
    return r ? r : flushed;
}

ZopResult Exif_CompWriter::setYCCParams(int16_t hf, int16_t vf, int16_t positioning,
                                        const Image_Rational* coefficients) {
    // Permits 1 x 1, 2 x 1 and 2 x 2; the last test refuses 1 x 2.
    if ((hf != 1 && hf != 2) || (vf != 1 && vf != 2) || hf < vf) return kBadArgument;
    m_hf = hf;
    m_vf = vf;
    if (positioning != 1 && positioning != 2) return kBadArgument;
    const Image_Rational* c = coefficients ? coefficients : kDefaultCoefficients;
    // All three denominators are checked before one is copied, so a bad set leaves the old
    // coefficients whole.
    for (int i = 0; i < 3; ++i) {
        if (c[i].denominator == 0) return kBadArgument;
    }
    m_positioning = positioning;
    std::copy(c, c + 3, m_coefficients);
    return kOk;
}

ZopResult Exif_CompWriter::setPaddingType(int16_t type) {
    m_paddingType = type;
    return kOk;
}

ZopResult Exif_CompWriter::setAPP2(const uint8_t* data, uint32_t length) {
    if (!m_app2) m_app2.reset(new (std::nothrow) App2[kMaxApp2]);
    if (!m_app2) return kNoMemory;
    // The length field of a JPEG segment is 16 bits and counts its own two bytes, hence 65535 - 2
    // = 65533.
    if (m_app2Count >= kMaxApp2 || length == 0 || length > 65533 || !data) return kBadArgument;
    // Only the pointer is kept, so the caller's data must stay valid until the picture is written,
    // when writeAPP2 reads it.
    m_app2[m_app2Count++] = {data, uint16_t(length)};
    return kOk;
}

ZopResult Exif_CompWriter::setImageScaleFactor(int32_t factor) {
    // 1024 leaves the table values unscaled. A factor of zero or less is reported as an error and
    // also resets the scale to 1024.
    m_imageScale = factor > 0 ? factor : 1024;
    return factor > 0 ? kOk : kBadArgument;
}

ZopResult Exif_CompWriter::setThumbnailScaleFactor(int32_t factor) {
    m_thumbnailScale = factor > 0 ? factor : 1024;
    return factor > 0 ? kOk : kBadArgument;
}

// Reserves entries, writes the primary subfile, then fills in values and the Exif subfile. The
// YCbCr parameters must be final by now, as the positioning and coefficients are stored here.
ZopResult Exif_CompWriter::writeSubfiles() {
    if (!m_primary || !m_exif || !m_storage) return kBadState;
    if (ZopResult r = Exif_PrimaryTags->add(kTagYCbCrPositioning, *m_primary)) return r;
    if (ZopResult r = addImageEntries()) return r;
    if (ZopResult r = m_primary->write()) return r;
    if (ZopResult r = putImageEntries(*m_storage)) return r;
    // Only reserved here: the picture size is not known yet, and writeHeaders stores both values
    // later.
    if (ZopResult r = addTag(*m_exif, kTagPixelXDimension, kTiffLong, 1)) return r;
    if (ZopResult r = addTag(*m_exif, kTagPixelYDimension, kTiffLong, 1)) return r;
    const uint16_t positioning = uint16_t(m_positioning);
    if (ZopResult r = m_primary->atPut(kTagYCbCrPositioning, &positioning)) return r;
    // The coefficients are optional and are stored only if a tag table or the caller has entered
    // the tag.
    if (m_primary->search(kTagYCbCrCoefficients)) {
        TIFF_Rational c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = {m_coefficients[i].numerator, m_coefficients[i].denominator};
        if (ZopResult r = m_primary->atPut(kTagYCbCrCoefficients, c)) return r;
    }
    if (ZopResult r = Exif_ExifTags->add(kTagComponentsConfiguration, *m_exif)) return r;
    if (ZopResult r = writeExifSubfile()) return r;
    return m_exif->atPut(kTagComponentsConfiguration, kComponents);
}

ZopResult Exif_CompWriter::writeSubfiles(const Image_YCC* image) {
    if (!image) return kBadArgument;
    // Taking the parameters from the image makes the factors match, which writeYCC checks before
    // it compresses that image.
    if (ZopResult r = setYCCParams(image->horizontalFactor(), image->verticalFactor(),
                                   image->positioning(), image->coefficients())) {
        return r;
    }
    return writeSubfiles();
}

ZopResult Exif_CompWriter::writeGPSSubfiles() {
    if (!m_primary || !m_gps) return kBadState;
    // The pointer entry has to be reserved before the primary subfile is placed, so this call must
    // precede writeSubfiles.
    if (m_primary->isPlaced()) return kBadState;
    if (ZopResult r = addGPSEntries()) return r;
    if (ZopResult r = m_gps->write()) return r;
    return writeGPSSubfile();
}

ZopResult Exif_CompWriter::closeAPP1() {
    if (!m_primary) return kBadState;
    const uint32_t size = m_stream.size();
    // A thumbnail subfile that was never placed is dropped, so the later flush passes over it.
    if (m_thumbnail && !m_thumbnail->isPlaced()) {
        m_thumbnail.reset();
        if (size > kExifMaxApp1End) return kNotExif;
    }
    if (m_thumbnail && size > kExifMaxApp1End) {
        // The thumbnail made the segment too long: it is unlinked and given up.
        m_thumbnail.reset();
        m_primary->setNextIFDOffset(0);
        return kThumbnailTooLarge;
    }
    if (size > kExifMaxApp1End) return kNotExif;
    // The length leaves out the start marker and the APP1 marker, two bytes each. A stream size of
    // 1000 gives 996, stored high byte first as 0x03, 0xE4. This holds only while APP1 is the last
    // segment in the stream.
    const uint32_t length = size - 4;
    const uint8_t b[2] = {uint8_t(length >> 8), uint8_t(length)};
    // Byte 4 is where open left the two zero length bytes. The stream returns to its end
    // afterwards so that the next segment is appended.
    if (ZopResult r = m_stream.movePosition(4)) return r;
    if (ZopResult r = m_stream.writeByte(2, b)) return r;
    return m_stream.tail();
}

ZopResult Exif_CompWriter::writeAPP2() {
    for (uint16_t i = 0; i < m_app2Count; ++i) {
        // The segment length includes its own two bytes, so 2 is added; setAPP2 has bounded the
        // length so that the sum fits 16 bits.
        if (ZopResult r = m_jpeg.writeMarker(0xE2, uint16_t(m_app2[i].length + 2))) return r;
        if (ZopResult r = m_stream.writeByte(m_app2[i].length, m_app2[i].data)) return r;
    }
    return kOk;
}

ZopResult Exif_CompWriter::prepareTables() {
    for (int n = 0; n < 3; ++n) {
        const int16_t* held = m_jpeg.quantizeTable(n);
        // A table scaled by an earlier write starts again from the default.
        const int16_t* base = held && held != m_scaled[n] ? held
                              : n == 0                    ? kLuminanceQuantTable.data()
                                                          : kChrominanceQuantTable.data();
        int16_t scaled[64];
        // A table the caller installed is scaled from its own values. Without the pointer test
        // above, a second write would scale twice: at factor 512 a 16 would become 8 and then 4.
        scaleTable(base, m_imageScale, scaled);
        std::copy(scaled, scaled + 64, m_scaled[n]);
        m_jpeg.addQuantizeTable(n, m_scaled[n]);
    }
    m_jpeg.addQuantizeTable(3, nullptr);
    m_jpeg.selectQuantizeTable(0, 1, 2);
    // If both DC tables are present, the caller's tables and selection are kept. Otherwise only
    // the missing ones are filled in and the default selection is made.
    if (!m_jpeg.huffmanTable(0x00) || !m_jpeg.huffmanTable(0x01)) {
        const struct {
            int key;
            const uint8_t* table;
        } defaults[4] = {{0x00, kDcLuminanceSpec},
                         {0x10, kAcLuminanceSpec},
                         {0x01, kDcChrominanceSpec},
                         {0x11, kAcChrominanceSpec}};
        for (const auto& d : defaults) {
            if (!m_jpeg.huffmanTable(d.key)) m_jpeg.addHuffmanTable(d.key, d.table);
        }
        // One selector per component, DC table in the high half and AC table in the low half:
        // luminance uses pair 0, both chroma components use pair 1.
        m_jpeg.selectHuffmanTable(0x00, 0x11, 0x11);
    }
    if (ZopResult r = m_jpeg.writeQuantizeTable()) return r;
    return m_jpeg.writeHuffmanTable();
}

void Exif_CompWriter::paddedWidth(uint32_t width, uint32_t& coded, uint32_t& frame) {
    const uint32_t mcu = 8u * uint32_t(m_hf);
    frame = width;
    if (m_paddingType == 2) {
        // With hf 2 an MCU is 16 wide, so the restart interval is 4 MCUs, that is 64 pixels. It
        // has to be set before writeHeaders emits it.
        m_jpeg.setRestartInterval(uint16_t(64 / mcu));
        coded = (width + 63) / 64 * 64;
        // A decoder derives the MCUs per row from the frame width, so the frame must cover any
        // whole MCU of padding. Width 100 is coded as 128 with 28 spare, and the frame becomes
        // 128; width 120 has 8 spare and stays 120.
        if (coded - width >= mcu) frame = coded;
        return;
    }
    // The encoder codes whole MCUs only, so every other type codes the width up to whole MCUs.
    coded = (width + mcu - 1) / mcu * mcu;
}

ZopResult Exif_CompWriter::writeHeaders(uint32_t frameWidth, uint32_t width, uint32_t height) {
    if (!m_exif) return kBadState;
    // The tags record the true picture width, even where the frame width was padded. They lie
    // inside APP1 and are stored before it is closed.
    if (ZopResult r = storeLong(*m_exif, kTagPixelXDimension, width)) return r;
    if (ZopResult r = storeLong(*m_exif, kTagPixelYDimension, height)) return r;
    if (ZopResult r = closeAPP1()) return r;
    if (ZopResult r = writeAPP2()) return r;
    // Tables, restart interval and frame must precede the scan header, because a decoder needs
    // them before the first coded data.
    if (ZopResult r = prepareTables()) return r;
    if (ZopResult r = m_jpeg.writeInterval()) return r;
    if (ZopResult r = m_jpeg.writeFrame(frameWidth, height, m_hf, m_vf)) return r;
    return m_jpeg.writeScan();
}

// Compresses a picture through a single strip one MCU row high, so memory use does not grow with
// the picture height. It takes ownership of the converter, and a null one is reported as lack of
// memory.
ZopResult Exif_CompWriter::writePicture(Image_RGB& picture, Image_ColorConverter* converter) {
    if (!converter) return kNoMemory;
    std::unique_ptr<Image_ColorConverter> owned(converter);
    const uint32_t width = uint32_t(picture.width()), height = uint32_t(picture.height());
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return kBadArgument;
    const int32_t mcuHeight = 8 * m_vf;
    uint32_t coded = 0, frame = 0;
    paddedWidth(width, coded, frame);
    // Rounded up to whole MCU rows: height 100 with vf 2 gives 112, which is seven strips of 16.
    const uint32_t codedHeight = (height + mcuHeight - 1) / mcuHeight * mcuHeight;
    // The converter and the strip are set up before writeHeaders, so a failure here leaves no
    // headers in the stream.
    if (ZopResult r = converter->initialize(&picture, 0, 0, int32_t(width), int32_t(height)))
        return r;
    Image_YCC strip(m_hf, m_vf);
    strip.setPositioning(m_positioning);
    if (ZopResult r = strip.setCoefficients(m_coefficients)) return r;
    if (ZopResult r = strip.create(int32_t(coded), mcuHeight)) return r;
    if (ZopResult r = writeHeaders(frame, width, height)) return r;
    JPEG_YCCInterleavedCompressor compressor(m_stream);
    compressor.setTotal(codedHeight);
    // Must equal the interval written in the headers, or a decoder would look for restart markers
    // in the wrong places.
    compressor.setRestartInterval(m_jpeg.restartInterval());
    if (ZopResult r = m_jpeg.initializeCompressor(compressor)) return r;
    for (uint32_t y = 0; y < codedHeight; y += uint32_t(mcuHeight)) {
        // The destination is the same strip on each pass; the converter itself moves on down the
        // picture.
        if (ZopResult r = converter->copy(&strip, 0, 0)) return r;
        converter->padImage(&strip);
        if (ZopResult r = compressor.compress(&strip)) return r;
    }
    return compressor.flush();
}

ZopResult Exif_CompWriter::writeImage(const uint8_t* dib) {
    if (!isPackedDIB(dib)) return kBadArgument;
    Image_RGB picture;
    if (ZopResult r = attachDIB(picture, dib)) return r;
    // Runs on each return below, whether or not writing succeeds.
    Detach detach{picture};
    return writePicture(picture, Image_ColorConverter::dib2ycc(m_coefficients));
}

ZopResult Exif_CompWriter::writeImage(const Exif_PixMap& record) {
    if (!isPixMap(record)) return kBadArgument;
    Image_RGB picture;
    if (ZopResult r = attachPixMap(picture, record)) return r;
    Detach detach{picture};
    return writePicture(picture, Image_ColorConverter::pix2ycc(m_coefficients));
}

ZopResult Exif_CompWriter::writeRGB(const Image_RGB* image) {
    if (!image || !image->pixels()) return kBadArgument;
    Image_RGB& picture = const_cast<Image_RGB&>(*image);  // only read
    return writePicture(picture, toYCCConverter(picture.pixelType(), m_coefficients));
}

ZopResult Exif_CompWriter::writeYCC(const Image_YCC* image) {
    if (!image || !image->yPlane()) return kBadArgument;
    // The frame header and the strip are built from m_hf and m_vf, so an image with other factors
    // cannot be written without resampling. writeSubfiles with the same image sets them to match.
    if (image->horizontalFactor() != m_hf || image->verticalFactor() != m_vf) return kBadArgument;
    const uint32_t width = uint32_t(image->width()), height = uint32_t(image->height());
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return kBadArgument;
    const int32_t mcuHeight = 8 * m_vf;
    uint32_t coded = 0, frame = 0;
    paddedWidth(width, coded, frame);
    const uint32_t codedHeight = (height + mcuHeight - 1) / mcuHeight * mcuHeight;
    Image_YCC strip(m_hf, m_vf);
    if (ZopResult r = strip.create(int32_t(coded), mcuHeight)) return r;
    if (ZopResult r = writeHeaders(frame, width, height)) return r;
    JPEG_YCCInterleavedCompressor compressor(m_stream);
    // The compressor is given the padded height, because the loop below feeds it whole MCU rows.
    compressor.setTotal(codedHeight);
    compressor.setRestartInterval(m_jpeg.restartInterval());
    if (ZopResult r = m_jpeg.initializeCompressor(compressor)) return r;
    for (uint32_t y = 0; y < codedHeight; y += uint32_t(mcuHeight)) {
        // Rows and columns outside the picture get luma 165 and chroma 128.
        if (ZopResult r = strip.copyFromYCC(image, int32_t(y))) return r;
        if (ZopResult r = compressor.compress(&strip)) return r;
    }
    return compressor.flush();
}

ZopResult Exif_CompWriter::writeAll(const Image_RGB* image, const Image_RGB* thumbnail) {
    // Subfiles, thumbnail, picture: the order matters, since writing the picture closes APP1. A
    // thumbnail error ends the call before the picture is written.
    if (ZopResult r = writeSubfiles()) return r;
    if (ZopResult r = Exif_Writer::writeThumbnail(thumbnail)) return r;
    return writeRGB(image);
}

ZopResult Exif_CompWriter::writeAll(const Image_YCC* image, const Image_RGB* thumbnail) {
    // Passing the image here sets the sampling factors that writeYCC requires.
    if (ZopResult r = writeSubfiles(image)) return r;
    if (ZopResult r = Exif_Writer::writeThumbnail(thumbnail)) return r;
    return writeYCC(image);
}

// ---- thumbnails ----

ZopResult Exif_CompWriter::writeCompThumbnail(const Image_YCC* image) {
    if (!image) return kOk;
    if (!m_primary || !m_thumbnail || !m_storage) return kBadState;
    if (!image->yPlane() || image->width() <= 0 || image->height() <= 0 ||
        image->width() > 0xFFFF || image->height() > 0xFFFF) {
        return kBadArgument;
    }
    const int16_t hf = image->horizontalFactor(), vf = image->verticalFactor();
    const int32_t mw = 8 * hf, mh = 8 * vf;
    // The encoder takes whole MCUs. At 2 x 2 sampling a 160 x 120 thumbnail is padded to 160 x
    // 128.
    const int32_t paddedW = (image->width() + mw - 1) / mw * mw;
    const int32_t paddedH = (image->height() + mh - 1) / mh * mh;
    const Image_YCC* source = image;
    std::unique_ptr<Image_YCC> padded;
    if (paddedW != image->width() || paddedH != image->height()) {
        padded.reset(new (std::nothrow) Image_YCC(hf, vf));
        if (!padded) return kNoMemory;
        padded->setPositioning(hf == 2 && vf == 2 ? 1 : image->positioning());
        if (ZopResult r = padded->setCoefficients(image->coefficients())) return r;
        if (ZopResult r = padded->create(paddedW, paddedH)) return r;
        if (ZopResult r = padded->copyFromYCC(image, 0)) return r;
        // From here on source is what gets encoded, while the frame header further down keeps the
        // size of the unpadded image.
        source = padded.get();
    }

    // The JPEG stream in memory first: its length decides whether it fits at all.
    MemoStream memo;
    if (ZopResult r = memo.initialize(kThumbnailCapacity)) return r;
    JPEG_JIFWriter jpeg(memo);
    // The thumbnail has its own scale factor and tables, independent of those prepareTables makes
    // for the picture.
    scaleTable(kLuminanceQuantTable.data(), m_thumbnailScale, m_thumbnailScaled[0]);
    scaleTable(kChrominanceQuantTable.data(), m_thumbnailScale, m_thumbnailScaled[1]);
    std::copy(m_thumbnailScaled[1], m_thumbnailScaled[1] + 64, m_thumbnailScaled[2]);
    for (int n = 0; n < 3; ++n) jpeg.addQuantizeTable(n, m_thumbnailScaled[n]);
    jpeg.selectQuantizeTable(0, 1, 2);
    jpeg.addHuffmanTable(0x00, kDcLuminanceSpec);
    jpeg.addHuffmanTable(0x10, kAcLuminanceSpec);
    jpeg.addHuffmanTable(0x01, kDcChrominanceSpec);
    jpeg.addHuffmanTable(0x11, kAcChrominanceSpec);
    jpeg.selectHuffmanTable(0x00, 0x11, 0x11);

    if (ZopResult r = linkThumbnailPointers()) return r;
    if (ZopResult r = m_thumbnail->addAll(Exif_ThumbnailJPEGTags)) return r;
    // The subfile takes its place before the JPEG data is allocated, with all its entries reserved
    // beforehand.
    if (ZopResult r = m_thumbnail->write()) return r;
    if (ZopResult r = m_primary->setNextIFDOffset(m_thumbnail->ifdOffset())) return r;

    ZopResult r = jpeg.open();
    if (!r) r = jpeg.writeQuantizeTable();
    if (!r) r = jpeg.writeHuffmanTable();
    if (!r) r = jpeg.writeFrame(uint32_t(image->width()), uint32_t(image->height()), hf, vf);
    if (!r) r = jpeg.writeScan();
    if (!r) r = jpeg.writeYCCImage(*source);
    // The end-of-image marker is written before the size is read, so the stored length includes
    // it.
    if (!r) r = jpeg.writeMarker(0xD9);
    if (r) return r;
    const uint32_t length = memo.size();
    if (length > kExifMaxThumbnailBytes) return kThumbnailTooLarge;

    uint32_t offset = 0;
    // The offset returned here is both where the JPEG bytes are copied to and what the
    // JPEGInterchangeFormat tag stores.
    if ((r = m_storage->allocate(length, offset))) return r;
    if ((r = m_storage->movePosition(offset))) return r;
    if ((r = m_storage->writeByte(length, memo.data()))) return r;
    if ((r = m_thumbnail->atPut(kTagCompression, &kJPEGCompression))) return r;
    if ((r = m_thumbnail->atPut(kTagXResolution, kResolution))) return r;
    if ((r = m_thumbnail->atPut(kTagYResolution, kResolution))) return r;
    if ((r = m_thumbnail->atPut(kTagResolutionUnit, &kTwo))) return r;
    if ((r = storeLong(*m_thumbnail, kTagJPEGInterchangeFormat, offset))) return r;
    if ((r = storeLong(*m_thumbnail, kTagJPEGInterchangeFormatLength, length))) return r;
    if ((r = writeThumbnailExifSubfile())) return r;
    return writeThumbnailGPSSubfile();
}

ZopResult Exif_CompWriter::thumbnailFromYCC(const Image_YCC& image, int32_t type) {
    const int16_t vf = thumbnailVerticalFactor(type);
    if (vf == 0) return kBadArgument;
    const Image_YCC* source = &image;
    std::unique_ptr<Image_YCC> resampled;
    // Thumbnails are stored with horizontal factor 2. A 2 x 2 image asked for as a 4:2:2 type is
    // resampled, for instance, while a 2 x 1 image is used as it is.
    if (image.horizontalFactor() != 2 || image.verticalFactor() != vf) {
        resampled.reset(image.copy(0, vf == 1 ? 1 : 2));
        if (!resampled) return kUnsupported;
        source = resampled.get();
    }
    if (type == kExifThumbJPEG || type == kExifThumbJPEG420) return writeCompThumbnail(source);
    return Exif_Writer::writeThumbnail(source);
}

ZopResult Exif_CompWriter::thumbnailFromRGB(const Image_RGB& image, int32_t type) {
    if (type == kExifThumbRGBStrip) {
        if (image.pixelType() == Image_RGB::kRGB) return Exif_Writer::writeThumbnail(&image);
        // The strip writer takes top-down R, G, B rows.
        Image_RGB rgb;
        if (ZopResult r = rgb.create(image.width(), image.height(), Image_RGB::kRGB)) return r;
        for (int32_t y = 0; y < image.height(); ++y) {
            const uint8_t* s = image.row(y);
            uint8_t* d = rgb.row(y);
            for (int32_t x = 0; x < image.width(); ++x, d += 3) {
                if (image.pixelType() == Image_RGB::kDIB) {
                    // Bitmap pixels are stored B, G, R, so bytes 10, 20, 30 become 30, 20, 10.
                    d[0] = s[2], d[1] = s[1], d[2] = s[0];
                    s += 3;
                } else {
                    // PixMap pixels are four bytes with an unused first one, followed by R, G, B.
                    d[0] = s[1], d[1] = s[2], d[2] = s[3];
                    s += 4;
                }
            }
        }
        return Exif_Writer::writeThumbnail(&rgb);
    }
    const int16_t vf = thumbnailVerticalFactor(type);
    // Reached by a type that is neither the RGB strip nor a YCbCr kind.
    if (vf == 0) return kBadArgument;
    std::unique_ptr<Image_YCC> ycc(thumbnailYCC(image, vf));
    if (!ycc) return kNoMemory;
    if (type == kExifThumbJPEG || type == kExifThumbJPEG420) return writeCompThumbnail(ycc.get());
    return Exif_Writer::writeThumbnail(ycc.get());
}

ZopResult Exif_CompWriter::writeThumbnail(const Image_RGB* image, int32_t type) {
    // Unlike the overloads without a type, null is an error here and not a request to leave the
    // thumbnail out.
    if (!image || !image->pixels()) return kBadArgument;
    return thumbnailFromRGB(*image, type);
}

ZopResult Exif_CompWriter::writeThumbnail(const Image_YCC* image, int32_t type) {
    if (!image || !image->yPlane()) return kBadArgument;
    if (type == kExifThumbRGBStrip) {
        // asRGB hands over a new image, which the unique_ptr frees after the strip is written.
        std::unique_ptr<Image_RGB> rgb(image->asRGB());
        if (!rgb) return kNoMemory;
        return Exif_Writer::writeThumbnail(rgb.get());
    }
    return thumbnailFromYCC(*image, type);
}

ZopResult Exif_CompWriter::writeThumbnail(const uint8_t* dib, int32_t type) {
    if (!isPackedDIB(dib)) return kBadArgument;
    Image_RGB picture;
    if (ZopResult r = attachDIB(picture, dib)) return r;
    // The bitmap is only borrowed, and it can be released as soon as the call returns.
    Detach detach{picture};
    return thumbnailFromRGB(picture, type);
}

ZopResult Exif_CompWriter::writeThumbnail(const Exif_PixMap& record, int32_t type) {
    // The geometry is checked before attachPixMap computes width and height from the bounds.
    if (!isPixMap(record)) return kBadArgument;
    Image_RGB picture;
    if (ZopResult r = attachPixMap(picture, record)) return r;
    Detach detach{picture};
    return thumbnailFromRGB(picture, type);
}

}  // namespace zopfmt
