/*
 * Opens a stream as an Exif file and answers questions about its image, its thumbnail and its
 * camera tags. open tries the stream as a JPEG first and as a TIFF second, keeps the reader that
 * succeeded, and takes from it borrowed pointers to the primary, thumbnail and Exif directories.
 * classify then sorts the image and the thumbnail into kinds by their tags. The tag getters are
 * thin calls into a few typed helpers that check presence, type and count before they copy a
 * value. They need a successful open; after close they return kNotExif.
 */
#include "zopfmt/exif_info.h"

#include <cstring>
#include <new>

#include "zopfmt/exif_tags.h"

namespace zopfmt {

Exif_Information::~Exif_Information() {
    close();
}

void Exif_Information::close() {
    // These pointers borrow from the reader that owns the directories, so they are cleared
    // together with it; one left behind would dangle once the readers are reset.
    m_primary = m_thumbnail = m_exif = nullptr;
    m_comp.reset();
    m_uncomp.reset();
    m_imageKind = m_thumbnailKind = 0;
    m_imageWidth = m_imageHeight = 0;
    m_horizontalSubsampling = m_verticalSubsampling = 0;
    m_thumbnailWidth = m_thumbnailHeight = m_thumbnailByteCount = 0;
}

Exif_Reader* Exif_Information::reader() const {
    // At most one reader is set after open, because the TIFF reader is tried only while m_comp is
    // null.
    if (m_comp) return m_comp.get();
    return m_uncomp.get();
}

ZopResult Exif_Information::open() {
    close();
    m_comp.reset(new (std::nothrow) Exif_CompReader(m_stream));
    if (!m_comp) return kNoMemory;
    ZopResult r = m_comp->open();
    if (r == kOk) {
        m_imageKind = kExifImageJPEG;
        m_primary = m_comp->primarySubfile();
        m_thumbnail = m_comp->thumbnailSubfile();
        m_exif = m_comp->exifSubfile();
        m_horizontalSubsampling = uint32_t(m_comp->maxHorizontalFactor());
        m_verticalSubsampling = uint32_t(m_comp->maxVerticalFactor());
        m_imageWidth = m_comp->imageWidth();
        m_imageHeight = m_comp->imageHeight();
    } else {
        // A JPEG that merely lacks Exif ends here with its own code. Any other failure, such as a
        // stream that is no JPEG, drops the reader and lets the TIFF attempt below run.
        m_comp.reset();
        if (r == kNotExif) return kJpegWithoutExif;
    }
    if (!m_comp) {
        m_uncomp.reset(new (std::nothrow) Exif_UncompReader(m_stream));
        if (!m_uncomp) return kNoMemory;
        r = m_uncomp->open();
        if (r == kOk) {
            m_primary = m_uncomp->primarySubfile();
            m_thumbnail = m_uncomp->thumbnailSubfile();
            m_exif = m_uncomp->exifSubfile();
            m_imageWidth = m_uncomp->imageWidth();
            m_imageHeight = m_uncomp->imageHeight();
        } else {
            // A failure other than kNotExif leaves m_primary null from the close at the top, so
            // the check below reports it as kUnsupported.
            m_uncomp.reset();
            if (r == kNotExif) return kTiffWithoutExif;
        }
    }
    if (!m_primary) return kUnsupported;
    if (!m_exif) return kNotExif;
    if (m_thumbnail) {
        Exif_Reader* open = reader();
        m_thumbnailWidth = open->thumbnailWidth();
        m_thumbnailHeight = open->thumbnailHeight();
    }
    return classify();
}

// Works out the image kind only for a TIFF, from photometric 2 (RGB) or 6 (YCbCr); a JPEG already
// has its kind and subsampling from open. On an error the reader and the fields set so far stay in
// place, as open does not close again.
ZopResult Exif_Information::classify() {
    uint16_t value = 0;
    if (m_uncomp) {
        if (!exifShortOne(*m_primary, kTagPhotometric, value)) return kSubfileData;
        if (value == 2) {
            // 1 (chunky) is the TIFF default and stands when the tag is absent; a tag that is
            // present but malformed is refused.
            uint16_t planar = 1;
            if (m_primary->search(kTagPlanarConfiguration) &&
                !exifShortOne(*m_primary, kTagPlanarConfiguration, planar)) {
                return kSubfileData;
            }
            if (planar != 1 && planar != 2) return kSubfileData;
            m_imageKind = planar == 1 ? kExifImageRGBChunky : kExifImageRGBPlanar;
        } else if (value == 6) {
            m_imageKind = kExifImageYCC;
            // For YCbCr strips the subsampling must be present as two SHORTs, horizontal before
            // vertical; no default is assumed.
            const TIFF_DirectoryEntry* e = m_primary->search(kTagYCbCrSubSampling);
            if (!e || e->type != kTiffShort || e->count != 2) return kSubfileData;
            uint16_t factors[2];
            if (ZopResult r = m_primary->valueAt(kTagYCbCrSubSampling, factors, sizeof factors))
                return r;
            m_horizontalSubsampling = factors[0];
            m_verticalSubsampling = factors[1];
        } else {
            return kSubfileData;
        }
    }
    if (!m_thumbnail) return kOk;
    uint32_t offset = 0;
    // The JPEG offset decides before the photometric tag is looked at. Without a usable length tag
    // the kind is still JPEG and the byte count stays 0.
    if (exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormat, offset)) {
        m_thumbnailKind = kExifThumbnailJPEG;
        uint32_t length = 0;
        if (exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormatLength, length)) {
            // Stored before the limit is checked, so the size can still be seen after
            // kThumbnailTooLarge.
            m_thumbnailByteCount = length;
            if (length > kExifMaxThumbnailBytes) return kThumbnailTooLarge;
        }
        return kOk;
    }
    // A thumbnail directory with neither a JPEG offset nor a usable photometric tag does not fail
    // the open; it only gets the kind "none".
    if (!exifShortOne(*m_thumbnail, kTagPhotometric, value)) {
        m_thumbnailKind = kExifThumbnailNone;
        return kOk;
    }
    if (value == 2) {
        m_thumbnailKind = kExifThumbnailRGBChunky;
        uint16_t planar = 1;
        if (m_thumbnail->search(kTagPlanarConfiguration) &&
            !exifShortOne(*m_thumbnail, kTagPlanarConfiguration, planar)) {
            return kSubfileData;
        }
        if (planar == 2) m_thumbnailKind = kExifThumbnailRGBPlanar;
        return kOk;
    }
    if (value == 6) {
        m_thumbnailKind = kExifThumbnailYCC;
        return kOk;
    }
    return kSubfileData;
}

// ---- typed getters ----

ZopResult Exif_Information::shortValue(TIFF_Subfile* ifd, uint16_t tag, int16_t& value) {
    if (!ifd) return kNotExif;
    const TIFF_DirectoryEntry* e = ifd->search(tag);
    if (!e) return kTagAbsent;
    if (e->type != kTiffShort) return kFieldType;
    if (e->count != 1) return kFieldCount;
    uint16_t v = 0;
    // A SHORT fills the first two bytes of the four-byte value field, hence the byte copy. The
    // cast keeps the bits, so a stored 65535 comes out as -1.
    std::memcpy(&v, &e->value, 2);
    value = int16_t(v);
    return kOk;
}

// The caller names the expected type because some tags hold RATIONAL and others SRATIONAL. Both
// outputs are written only on success, and a denominator of 0 is passed on as it is.
ZopResult Exif_Information::rationalValue(TIFF_Subfile* ifd, uint16_t tag, uint16_t type,
                                          uint32_t& numerator, uint32_t& denominator) {
    if (!ifd) return kNotExif;
    const TIFF_DirectoryEntry* e = ifd->search(tag);
    if (!e) return kTagAbsent;
    if (e->type != type) return kFieldType;
    if (e->count != 1) return kFieldCount;
    TIFF_Rational v{};
    if (ZopResult r = ifd->valueAt(tag, &v, sizeof v)) return r;
    numerator = v.numerator;
    denominator = v.denominator;
    return kOk;
}

// Lets rationalValue do the checks and then reinterprets the bits, so 0xFFFFFFFF becomes -1.
ZopResult Exif_Information::signedRational(TIFF_Subfile* ifd, uint16_t tag, uint16_t type,
                                           int32_t& numerator, int32_t& denominator) {
    uint32_t n = 0, d = 0;
    if (ZopResult r = rationalValue(ifd, tag, type, n, d)) return r;
    numerator = int32_t(n);
    denominator = int32_t(d);
    return kOk;
}

// An exactCount of 0 accepts any count except zero. The buffer must hold the whole stored count. A
// text of 5 bytes without a zero gets one at index 5 in a larger buffer, but in a buffer of
// exactly 5 its last character is overwritten.
ZopResult Exif_Information::text(TIFF_Subfile* ifd, uint16_t tag, uint32_t exactCount, char* buffer,
                                 int32_t size) {
    if (!ifd) return kNotExif;
    const TIFF_DirectoryEntry* e = ifd->search(tag);
    if (!e) return kTagAbsent;
    if (e->type != kTiffAscii) return kFieldType;
    if (e->count == 0 || (exactCount && e->count != exactCount)) return kFieldCount;
    if (!buffer || size <= 0 || uint32_t(size) < e->count) return kBadArgument;
    const uint32_t count = e->count;
    if (ZopResult r = ifd->valueAt(tag, buffer, uint32_t(size))) return r;
    // A file's text need not end with a zero byte; the caller's copy always does.
    if (!std::memchr(buffer, 0, count)) buffer[count < uint32_t(size) ? count : count - 1] = 0;
    return kOk;
}

// The four bytes are not a C string: no zero is added, and a buffer of 4 is enough.
ZopResult Exif_Information::bytes4(uint16_t tag, uint8_t* buffer, int32_t size) {
    if (!m_exif) return kNotExif;
    const TIFF_DirectoryEntry* e = m_exif->search(tag);
    if (!e) return kTagAbsent;
    if (e->type != kTiffUndefined) return kFieldType;
    if (e->count != 4) return kFieldCount;
    if (!buffer || size < 4) return kBadArgument;
    return m_exif->valueAt(tag, buffer, 4);
}

// Gives the stored count, which is also the smallest buffer size that text accepts for the same
// tag. The output is 0 on an error.
ZopResult Exif_Information::count(uint16_t tag, int32_t& count) {
    count = 0;
    if (!m_primary) return kNotExif;
    const TIFF_DirectoryEntry* e = m_primary->search(tag);
    if (!e) return kTagAbsent;
    count = int32_t(e->count);
    return kOk;
}

ZopResult Exif_Information::imageOrientation(int16_t& value) {
    return shortValue(m_primary, kTagOrientation, value);
}
ZopResult Exif_Information::imageMake(char* buffer, int32_t size) {
    return text(m_primary, kTagMake, 0, buffer, size);
}
ZopResult Exif_Information::imageModel(char* buffer, int32_t size) {
    return text(m_primary, kTagModel, 0, buffer, size);
}
ZopResult Exif_Information::getImageMakeCount(int32_t& value) {
    return count(kTagMake, value);
}
ZopResult Exif_Information::getImageModelCount(int32_t& value) {
    return count(kTagModel, value);
}
ZopResult Exif_Information::imageExifVersion(uint8_t* buffer, int32_t size) {
    return bytes4(kTagExifVersion, buffer, size);
}
ZopResult Exif_Information::imageDateTimeOriginal(char* buffer, int32_t size) {
    // 20 is the fixed Exif length of a date: the 19 characters of "YYYY:MM:DD HH:MM:SS" and the
    // closing zero.
    return text(m_exif, kTagDateTimeOriginal, 20, buffer, size);
}
ZopResult Exif_Information::imageDateTimeDigitized(char* buffer, int32_t size) {
    return text(m_exif, kTagDateTimeDigitized, 20, buffer, size);
}
ZopResult Exif_Information::imageComponentsConfiguration(uint8_t* buffer, int32_t size) {
    return bytes4(kTagComponentsConfiguration, buffer, size);
}
ZopResult Exif_Information::imageCompressedBitsPerPixel(int32_t& n, int32_t& d) {
    // The tag is an unsigned RATIONAL handed out through signed outputs, so the type check still
    // has to ask for kTiffRational.
    return signedRational(m_exif, 0x9102, kTiffRational, n, d);
}
ZopResult Exif_Information::imageShutterSpeedValue(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x9201, kTiffSRational, n, d);
}
ZopResult Exif_Information::imageApertureValue(uint32_t& n, uint32_t& d) {
    return rationalValue(m_exif, 0x9202, kTiffRational, n, d);
}
ZopResult Exif_Information::imageBrightnessValue(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x9203, kTiffSRational, n, d);
}
ZopResult Exif_Information::imageExposureBiasValue(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x9204, kTiffSRational, n, d);
}
ZopResult Exif_Information::imageMaxApertureValue(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x9205, kTiffRational, n, d);
}
ZopResult Exif_Information::imageSubjectDistance(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x9206, kTiffRational, n, d);
}
ZopResult Exif_Information::imageMeteringMode(int16_t& value) {
    return shortValue(m_exif, 0x9207, value);
}
ZopResult Exif_Information::imageLightSource(int16_t& value) {
    return shortValue(m_exif, 0x9208, value);
}
ZopResult Exif_Information::imageFlash(int16_t& value) {
    return shortValue(m_exif, 0x9209, value);
}
ZopResult Exif_Information::imageFocalLength(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x920A, kTiffRational, n, d);
}
ZopResult Exif_Information::imageExposureTime(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x829A, kTiffRational, n, d);
}
ZopResult Exif_Information::imageFNumber(int32_t& n, int32_t& d) {
    return signedRational(m_exif, 0x829D, kTiffRational, n, d);
}

}  // namespace zopfmt
