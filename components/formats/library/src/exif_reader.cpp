/*
 * Reads Exif directories, thumbnails and images from a plain TIFF stream or from the APP1 segment
 * of a JPEG. The two concrete readers share Exif_Reader: their open leads to initializeSubfiles,
 * which loads the linked directories in which the other methods look up tags. The descriptor
 * tables give the types, counts and defaults for such lookups. Pixels go into new images, or into
 * a caller's DIB or PixMap that is attached to an Image_RGB only while the call runs. Directories
 * refer to their storage, so they must be released before it.
 */
#include "zopfmt/exif_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "zopfmt/color_converter.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/tiff_strip.h"

namespace zopfmt {

// ---- descriptor tables ----

namespace {

// kVar is a flag combined with the type in a table row and marks a tag whose count may vary. It
// also stands alone in rows that fix no single type.
constexpr uint16_t kVar = kTiffVariableCount;
constexpr uint16_t kA = kTiffAscii, kS = kTiffShort, kL = kTiffLong, kR = kTiffRational,
                   kSR = kTiffSRational, kU = kTiffUndefined;

constexpr uint16_t kOne = 1, kTwo = 2, kThree = 3, kZero = 0;
constexpr uint16_t kEightBits[3] = {8, 8, 8};
constexpr uint16_t kTwoTwo[2] = {2, 2};
// In the TIFF standard this RowsPerStrip value means that the whole image lies in one strip.
constexpr uint32_t kAllRows = 0xFFFFFFFF;
constexpr TIFF_Rational kWhitePoint[2] = {{2831, 10000}, {2970, 10000}};
constexpr TIFF_Rational kPrimaries[6] = {{625, 1000}, {340, 1000}, {280, 1000},
                                         {595, 1000}, {155, 1000}, {70, 1000}};
// The luma weights of red, green and blue: 0.299 + 0.587 + 0.114 = 1.
constexpr TIFF_Rational kCoefficients[3] = {{299, 1000}, {587, 1000}, {114, 1000}};
// Pairs of black and white level for Y, Cb and Cr. The chroma pairs start at 128, the zero point
// of 8-bit chroma.
constexpr TIFF_Rational kBlackWhite[6] = {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}};
// Y, Cb, Cr and an empty fourth place; readParams turns this into the component order 0, 1, 2.
constexpr uint8_t kComponents[4] = {1, 2, 3, 0};
constexpr uint8_t kFlashpix[4] = {'0', '1', '0', '0'};
constexpr uint8_t kFileSource = 3, kSceneType = 1;

// The default TransferFunction: a 2.2 gamma curve over 256 steps.
struct TransferCurve {
    uint16_t values[256];
    // Step 0 gives 0 and step 255 gives 65535, the full 16-bit range. The values are computed at
    // program start, while the tables below hold only their address. A static initialiser
    // elsewhere that reads the curve too early would find zeros.
    TransferCurve() {
        for (int i = 0; i < 256; ++i)
            values[i] = uint16_t(std::lround(65535.0 * std::pow(i / 255.0, 2.2)));
    }
};
const TransferCurve kTransfer;

}  // namespace

const uint16_t* exifTransferFunction() {
    return kTransfer.values;
}

// A row holds the tag, its type, its count and a pointer to the default value, nullptr where there
// is none. The tables are handed on without a length, so the row with tag 0 marks the end and must
// stay last.
const TIFF_Entry Exif_PrimaryTags[] = {
    {kTagImageDescription, kA | kVar, 1, nullptr},
    {kTagMake, kA | kVar, 1, nullptr},
    {kTagModel, kA | kVar, 1, nullptr},
    {kTagOrientation, kS, 1, &kOne},
    {kTagXResolution, kR, 1, nullptr},
    {kTagYResolution, kR, 1, nullptr},
    {kTagResolutionUnit, kS, 1, &kTwo},
    {kTagTransferFunction, kS | kVar, 256, kTransfer.values},
    {kTagSoftware, kA | kVar, 1, nullptr},
    {kTagDateTime, kA | kVar, 1, nullptr},
    {kTagArtist, kA | kVar, 1, nullptr},
    {kTagWhitePoint, kR, 2, kWhitePoint},
    {kTagPrimaryChromaticities, kR, 6, kPrimaries},
    {kTagYCbCrCoefficients, kR, 3, kCoefficients},
    {kTagYCbCrPositioning, kS, 1, &kOne},
    {kTagReferenceBlackWhite, kR, 6, kBlackWhite},
    {kTagCopyright, kA | kVar, 1, nullptr},
    {kTagExifPointer, kL, 1, nullptr},
    {kTagGPSPointer, kL, 1, nullptr},
    {0, 0, 0, nullptr},
};

// Tags of the Exif directory. initializeSubfiles reads the version through this table, and
// readParams the components configuration.
const TIFF_Entry Exif_ExifTags[] = {
    {0x829A, kR, 1, nullptr},
    {0x829D, kR, 1, nullptr},
    {0x8822, kS, 1, &kZero},
    {0x8824, kA | kVar, 1, nullptr},
    {0x8827, kS | kVar, 1, nullptr},
    {0x8828, kU | kVar, 1, nullptr},
    {kTagExifVersion, kU, 4, nullptr},
    {kTagDateTimeOriginal, kA | kVar, 1, nullptr},
    {kTagDateTimeDigitized, kA | kVar, 1, nullptr},
    {kTagComponentsConfiguration, kU, 4, kComponents},
    {0x9102, kR, 1, nullptr},
    {0x9201, kSR, 1, nullptr},
    {0x9202, kR, 1, nullptr},
    {0x9203, kSR, 1, nullptr},
    {0x9204, kSR, 1, nullptr},
    {0x9205, kR, 1, nullptr},
    {0x9206, kR, 1, nullptr},
    {0x9207, kS, 1, &kZero},
    {0x9208, kS, 1, &kZero},
    {0x9209, kS, 1, &kZero},
    {0x920A, kR, 1, nullptr},
    {0x927C, kU | kVar, 1, nullptr},
    {0x9286, kU | kVar, 1, nullptr},
    {0x9290, kA | kVar, 1, nullptr},
    {0x9291, kA | kVar, 1, nullptr},
    {0x9292, kA | kVar, 1, nullptr},
    {kTagFlashpixVersion, kU, 4, kFlashpix},
    {kTagColorSpace, kS, 1, &kOne},
    {kTagPixelXDimension, kL, 1, nullptr},
    {kTagPixelYDimension, kL, 1, nullptr},
    {0xA004, kA, 13, nullptr},
    {kTagInteroperabilityPointer, kL, 1, nullptr},
    {0xA20B, kR, 1, nullptr},
    {0xA20C, kU | kVar, 1, nullptr},
    {0xA20E, kR, 1, nullptr},
    {0xA20F, kR, 1, nullptr},
    {0xA210, kS, 1, &kTwo},
    {0xA214, kS, 2, nullptr},
    {0xA215, kR, 1, nullptr},
    {0xA217, kS, 1, nullptr},
    {0xA300, kU, 1, &kFileSource},
    {0xA301, kU, 1, &kSceneType},
    {0xA302, kU | kVar, 1, nullptr},
    {0xA303, kR, 1, nullptr},
    {0xA304, kR, 1, nullptr},
    {0xA305, kS, 1, &kTwo},
    {0, 0, 0, nullptr},
};

// The primary tags plus those that describe uncompressed strips. A type of 0, as for ImageWidth,
// leaves the type open, since TIFF allows SHORT or LONG there; exifIntegerOne reads such a tag in
// either form.
const TIFF_Entry Exif_UncompTags[] = {
    {kTagImageWidth, 0, 1, nullptr},
    {kTagImageLength, 0, 1, nullptr},
    {kTagBitsPerSample, kS, 3, kEightBits},
    {kTagCompression, kS, 1, &kOne},
    {kTagPhotometric, kS, 1, nullptr},
    {kTagImageDescription, kA | kVar, 1, nullptr},
    {kTagMake, kA | kVar, 1, nullptr},
    {kTagModel, kA | kVar, 1, nullptr},
    {kTagStripOffsets, kVar, 1, nullptr},
    {kTagOrientation, kS, 1, &kOne},
    {kTagSamplesPerPixel, kS, 1, &kThree},
    {kTagRowsPerStrip, 0, 1, &kAllRows},
    {kTagStripByteCounts, kVar, 1, nullptr},
    {kTagXResolution, kR, 1, nullptr},
    {kTagYResolution, kR, 1, nullptr},
    {kTagPlanarConfiguration, kS, 1, &kOne},
    {kTagResolutionUnit, kS, 1, &kTwo},
    {kTagTransferFunction, kS | kVar, 256, kTransfer.values},
    {kTagSoftware, kA | kVar, 1, nullptr},
    {kTagDateTime, kA | kVar, 1, nullptr},
    {kTagArtist, kA | kVar, 1, nullptr},
    {kTagWhitePoint, kR, 2, kWhitePoint},
    {kTagPrimaryChromaticities, kR, 6, kPrimaries},
    {kTagYCbCrCoefficients, kR, 3, kCoefficients},
    {kTagYCbCrSubSampling, kS, 2, kTwoTwo},
    {kTagYCbCrPositioning, kS, 1, &kOne},
    {kTagReferenceBlackWhite, kR, 6, kBlackWhite},
    {kTagCopyright, kA | kVar, 1, nullptr},
    {kTagExifPointer, kL, 1, nullptr},
    {kTagGPSPointer, kL, 1, nullptr},
    {0, 0, 0, nullptr},
};

// Tags that a YCbCr primary image must carry, passed to TIFF_YCCReader::analyze; the 0 ends the
// list.
const uint16_t Exif_YCCRequiredTags[] = {
    kTagBitsPerSample,  kTagCompression,      kTagSamplesPerPixel,  kTagRowsPerStrip,
    kTagResolutionUnit, kTagYCbCrSubSampling, kTagYCbCrPositioning, 0};
// The same list for thumbnails, except that YCbCrPositioning is not demanded; readThumbnailInto
// sets the positioning itself.
const uint16_t Exif_ThumbYCCRequiredTags[] = {kTagBitsPerSample,
                                              kTagCompression,
                                              kTagSamplesPerPixel,
                                              kTagRowsPerStrip,
                                              kTagResolutionUnit,
                                              kTagYCbCrSubSampling,
                                              0};

// ---- small helpers ----

bool exifLongOne(const TIFF_Subfile& ifd, uint16_t tag, uint32_t& value) {
    // value is written only on success. Callers rely on this when they preload a fallback and
    // ignore the result.
    const TIFF_DirectoryEntry* e = ifd.search(tag);
    if (!e || e->type != kTiffLong || e->count != 1) return false;
    value = e->value;
    return true;
}

bool exifShortOne(const TIFF_Subfile& ifd, uint16_t tag, uint16_t& value) {
    const TIFF_DirectoryEntry* e = ifd.search(tag);
    if (!e || e->type != kTiffShort || e->count != 1) return false;
    // Copied as bytes because a SHORT takes the first two bytes of the value field, whichever half
    // of the number that is on the host.
    std::memcpy(&value, &e->value, 2);
    return true;
}

// Tries SHORT first and LONG second, for tags that may be stored as either. value stays untouched
// when neither fits.
bool exifIntegerOne(const TIFF_Subfile& ifd, uint16_t tag, uint32_t& value) {
    uint16_t v16;
    if (exifShortOne(ifd, tag, v16)) {
        value = v16;
        return true;
    }
    return exifLongOne(ifd, tag, value);
}

// Rows of 3 bytes per pixel are padded to a multiple of 4, and the header adds 40 bytes. Width 5
// gives (15 + 3) & ~3 = 16 bytes a row, so 5 x 2 needs 16 * 2 + 40 = 72. The 64-bit arithmetic
// keeps 3 * width from wrapping at 32 bits.
uint64_t exifDIBSize(uint32_t width, uint32_t height) {
    return ((3 * uint64_t{width} + 3) & ~uint64_t{3}) * height + 40;
}

namespace {

// The caller must have checked that the buffer has room for the header. Fields not named here stay
// 0 through the braces, which for the compression field means plain pixels.
void writeBitmapHeader(uint8_t* buffer, uint32_t width, uint32_t height) {
    ZopBitmapHeader header{};
    header.size = 40;
    header.width = int32_t(width);
    header.height = int32_t(height);
    header.planes = 1;
    header.bitCount = 24;
    std::memcpy(buffer, &header, sizeof header);
}

// Checks a caller's PixMap record as the readers accept it.
bool validPixMap(const Exif_PixMap& d, uint32_t width) {
    // The two top bits of rowBytes are flags in a PixMap, not length. The mask leaves at most
    // 16383 bytes a row, so at 4 bytes per pixel the widest image accepted is 4095 pixels.
    const int32_t rowBytes = d.rowBytes & 0x3FFF;
    return d.baseAddr && d.packType == 0 && d.packSize == 0 && d.pixelType == 16 &&
           d.pixelSize == 32 && d.cmpCount == 3 && d.cmpSize == 8 && d.planeBytes == 0 &&
           d.pmReserved == 0 && uint64_t(rowBytes) >= 4 * uint64_t{width};
}

// Copies an RGB image (RGB layout) into a target of any layout and the same size.
void copyRGB(const Image_RGB& source, Image_RGB& target) {
    // Bytes are B, G, R in a DIB and 0, R, G, B in a PixMap. Rows are fetched through row(y) since
    // the layouts differ in stride. The loops follow the target's size, so callers must make sure
    // the source is not smaller.
    const int32_t type = target.pixelType();
    for (int32_t y = 0; y < target.height(); ++y) {
        const uint8_t* s = source.row(y);
        uint8_t* d = target.row(y);
        for (int32_t x = 0; x < target.width(); ++x, s += 3) {
            if (type == Image_RGB::kDIB) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
                d += 3;
            } else if (type == Image_RGB::kPixMap) {
                d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
                d += 4;
            } else {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                d += 3;
            }
        }
    }
}

// The caller owns the returned converter and treats null as lack of memory. Any pixel type other
// than kRGB and kDIB gets the PixMap converter.
Image_ColorConverter* fromYCCConverter(int32_t pixelType, const Image_Rational* coefficients) {
    return pixelType == Image_RGB::kRGB   ? Image_ColorConverter::ycc2rgb(coefficients)
           : pixelType == Image_RGB::kDIB ? Image_ColorConverter::ycc2dib(coefficients)
                                          : Image_ColorConverter::ycc2pix(coefficients);
}

// Attaches a caller's PixMap pixels as an image of width x height.
ZopResult attachPixMap(Image_RGB& image, const Exif_PixMap& record, uint32_t width,
                       uint32_t height) {
    // Sizes above INT32_MAX are refused because the image takes signed dimensions; the casts below
    // depend on this check.
    if (!validPixMap(record, width) || width == 0 || height == 0 || width > INT32_MAX ||
        height > INT32_MAX) {
        return kBadArgument;
    }
    if (ZopResult r =
            image.attach(record.baseAddr, int32_t(width), int32_t(height), Image_RGB::kPixMap)) {
        return r;
    }
    // attach is not told the row length, so the caller's stride has to be set afterwards, without
    // the flag bits.
    image.setPixMapRowBytes(record.rowBytes & 0x3FFF);
    return kOk;
}

// The pixels start right behind the 40-byte header. The buffer's size is not known here; callers
// compare it with exifDIBSize first.
ZopResult attachDIB(Image_RGB& image, uint8_t* buffer, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return kBadArgument;
    return image.attach(buffer + 40, int32_t(width), int32_t(height), Image_RGB::kDIB);
}

// Declare it after the image it guards: locals are destroyed in reverse order, so the detach runs
// before the image's own destructor on every return path.
struct Detach {
    Image_RGB& image;
    ~Detach() { image.detach(); }  // the caller's block is never freed here
};

}  // namespace

// ---- Exif_Reader ----

Exif_Reader::~Exif_Reader() {
    releaseSubfiles();
}

// Must run while the storage still exists, because the directories were built on it. Both close
// methods therefore call this before they reset m_storage.
void Exif_SubfileSet::releaseSubfiles() {
    m_thumbnailGps.reset();
    m_thumbnailExif.reset();
    m_interoperability.reset();
    m_gps.reset();
    m_thumbnail.reset();
    m_exif.reset();
    m_primary.reset();
}

// Loads the primary directory, then the Exif directory, which is mandatory, and after that
// whichever of the interoperability, thumbnail and GPS directories exist. A failure in any of them
// fails the whole load and releases what was read.
ZopResult Exif_Reader::initializeSubfiles(TIFF_Storage& storage) {
    releaseSubfiles();
    if (ZopResult r = storage.open()) return r;
    // Every IFD is read at most once: a pointer or chain that leads back to one already read is
    // damaged data, refused rather than followed.
    std::vector<uint32_t> seen;
    // Loads one directory into its slot. noMemory is the code for a failed allocation of the
    // directory object, so callers can choose how that is reported. The slot is emptied again when
    // the read fails, so a set slot holds a loaded directory, and an offset counts as seen only
    // after success.
    const auto read = [&](std::unique_ptr<TIFF_Subfile>& slot, uint32_t offset,
                          ZopResult noMemory) -> ZopResult {
        if (std::find(seen.begin(), seen.end(), offset) != seen.end()) return kSubfileData;
        slot.reset(new (std::nothrow) TIFF_Subfile(storage));
        if (!slot) return noMemory;
        if (ZopResult r = slot->read(offset)) {
            slot.reset();
            return r;
        }
        seen.push_back(offset);
        return kOk;
    };
    // Pointed-to IFDs report a damaged read as "not Exif", keeping a memory failure.
    const auto pointed = [](ZopResult r) { return r == kNoMemory ? kNoMemory : kNotExif; };
    // Leaves no partly loaded set behind: m_primary being null afterwards is what tells other
    // methods that nothing is open.
    const auto fail = [this](ZopResult r) {
        releaseSubfiles();
        return r;
    };

    if (ZopResult r = read(m_primary, storage.firstIFDOffset(), kNoMemory)) return fail(r);
    uint32_t exifOffset = 0;
    // No usable Exif pointer means the file is not Exif, however sound its TIFF structure is.
    if (Exif_PrimaryTags->get(kTagExifPointer, &exifOffset, *m_primary)) return fail(kNotExif);
    if (ZopResult r = read(m_exif, exifOffset, kNoMemory))
        return fail(r == kNoMemory ? kNoMemory : kNotExif);
    uint32_t offset = 0;
    // An optional pointer: a missing tag, or one that is not a single LONG, is passed over without
    // an error. Once the pointer is there, its directory must load.
    if (exifLongOne(*m_exif, kTagInteroperabilityPointer, offset)) {
        if (ZopResult r = read(m_interoperability, offset, kNotExif)) return fail(pointed(r));
    }
#ifndef ZOPFMT_NO_EXIF_VERSION_CHECK
    uint8_t version[4];
    if (Exif_ExifTags->get(kTagExifVersion, version, *m_exif)) return fail(kNotExif);
    // Accepts versions that begin with "01" or "02". "0221" passes, while "0300" is refused with
    // kExifVersion.
    if (version[0] != '0' || (version[1] != '1' && version[1] != '2')) return fail(kExifVersion);
#endif
    // The directory after the primary one in the TIFF chain is the thumbnail's; an offset of 0
    // ends the chain.
    if (m_primary->nextIFDOffset() != 0) {
        if (ZopResult r = read(m_thumbnail, m_primary->nextIFDOffset(), kNoMemory)) return fail(r);
    }
    if (exifLongOne(*m_primary, kTagGPSPointer, offset)) {
        if (ZopResult r = read(m_gps, offset, kNotExif)) return fail(pointed(r));
    }
    if (m_thumbnail) {
        if (exifLongOne(*m_thumbnail, kTagExifPointer, offset)) {
            if (ZopResult r = read(m_thumbnailExif, offset, kNotExif)) return fail(pointed(r));
        }
        if (exifLongOne(*m_thumbnail, kTagGPSPointer, offset)) {
            if (ZopResult r = read(m_thumbnailGps, offset, kNotExif)) return fail(pointed(r));
        }
    }
    return kOk;
}

namespace {

int32_t pixelDimension(TIFF_Subfile* exif, uint16_t tag) {
    // Returns -1 when the directory or the tag is missing, or when the tag is not a single SHORT
    // or LONG, so a stored 0 can be told from an absent size.
    if (!exif) return -1;
    const TIFF_DirectoryEntry* e = exif->search(tag);
    if (!e || e->count != 1 || (e->type != kTiffShort && e->type != kTiffLong)) return -1;
    uint32_t value = 0;
    return exifIntegerOne(*exif, tag, value) ? int32_t(value) : 0;
}

}  // namespace

int32_t Exif_Reader::pixelXDimension() const {
    return pixelDimension(m_exif.get(), kTagPixelXDimension);
}

int32_t Exif_Reader::pixelYDimension() const {
    return pixelDimension(m_exif.get(), kTagPixelYDimension);
}

// ---- thumbnails ----

ZopResult Exif_Reader::thumbnailForm(ThumbnailForm& form) {
    // The photometric tag decides before the JPEG offset is looked at, so a directory with both
    // counts as strips. Having no thumbnail is kOk with kNone, not an error.
    form = ThumbnailForm::kNone;
    if (!m_thumbnail) return kOk;
    if (m_thumbnail->search(kTagPhotometric)) {
        uint16_t photometric = 0;
        if (!exifShortOne(*m_thumbnail, kTagPhotometric, photometric)) return kUnsupported;
        if (photometric == 2) {
            form = ThumbnailForm::kRGB;
        } else if (photometric == 6) {
            form = ThumbnailForm::kYCC;
        } else {
            return kUnsupported;
        }
        return kOk;
    }
    if (!m_thumbnail->search(kTagJPEGInterchangeFormat)) return kSubfileData;
    form = ThumbnailForm::kJPEG;
    return kOk;
}

// Takes the size from the directory's own tag if there is one. Otherwise it loads the compressed
// thumbnail and parses its JPEG headers, which happens anew on each call. 0 stands for every
// failure.
uint32_t Exif_Reader::thumbnailSize(bool width) {
    if (!m_thumbnail) return 0;
    uint32_t value = 0;
    if (exifIntegerOne(*m_thumbnail, width ? kTagImageWidth : kTagImageLength, value)) return value;
    uint32_t offset = 0, length = 0;
    if (!exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormat, offset) ||
        !exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormatLength, length) ||
        length > kExifMaxThumbnailBytes || length == 0) {
        return 0;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The JPEG reader works on a stream, so the bytes are copied into one in memory, which is then
    // rewound to its start for the parse.
    MemoStream memo;
    if (getCompThumbnail(bytes.data(), length) || memo.initialize(length) ||
        memo.writeByte(length, bytes.data()) || memo.movePosition(0)) {
        return 0;
    }
    JPEG_JIFReader jpeg(memo);
    if (jpeg.analyze()) return 0;
    return width ? jpeg.width() : jpeg.height();
}

uint32_t Exif_Reader::thumbnailWidth() {
    return thumbnailSize(true);
}

uint32_t Exif_Reader::thumbnailHeight() {
    return thumbnailSize(false);
}

uint16_t Exif_Reader::thumbnailOrientation() {
    uint16_t value = 1;
    if (m_thumbnail) exifShortOne(*m_thumbnail, kTagOrientation, value);
    return value;
}

// Copies the compressed bytes as stored. A length of 0, a missing offset tag or an offset of 0
// gives kOk with the buffer untouched, so kOk alone does not prove that data arrived.
ZopResult Exif_Reader::getCompThumbnail(uint8_t* buffer, uint32_t size) {
    if (!m_thumbnail) return kBadState;
    if (!m_thumbnail->search(kTagJPEGInterchangeFormatLength)) return kTagAbsent;
    uint32_t length = 0, offset = 0;
    if (!exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormatLength, length)) return kSubfileData;
    if (length == 0) return kOk;
    if (length > kExifMaxThumbnailBytes) return kThumbnailTooLarge;
    if (!buffer || size < length) return kBadArgument;
    if (!m_thumbnail->search(kTagJPEGInterchangeFormat)) return kOk;
    if (!exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormat, offset)) return kSubfileData;
    if (offset == 0) return kOk;
    TIFF_Storage& storage = m_thumbnail->storage();
    // Offset and length come from the file, so the range is checked against the storage before the
    // stream is moved.
    if (!storage.holds(offset, length)) return kSubfileData;
    if (ZopResult r = storage.movePosition(offset)) return r;
    return storage.readByte(length, buffer);
}

// Decodes the JPEG thumbnail into a new image that the caller owns. It checks the tags itself,
// since getCompThumbnail would answer kOk for an offset of 0 and leave only the vector's zeros to
// parse.
ZopResult Exif_Reader::readCompThumbnail(Image_YCC*& image) {
    image = nullptr;
    if (!m_thumbnail) return kBadState;
    uint32_t offset = 0, length = 0;
    if (m_thumbnail->search(kTagJPEGInterchangeFormat) &&
        !exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormat, offset)) {
        return kSubfileData;
    }
    if (m_thumbnail->search(kTagJPEGInterchangeFormatLength) &&
        !exifLongOne(*m_thumbnail, kTagJPEGInterchangeFormatLength, length)) {
        return kSubfileData;
    }
    if (length > kExifMaxThumbnailBytes) return kThumbnailTooLarge;
    // A JPEG has at least its two-byte start and end markers, so fewer than 4 bytes cannot be one.
    if (offset == 0 || length < 4) return kUnsupported;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if (ZopResult r = getCompThumbnail(bytes.data(), length)) return r;
    MemoStream memo;
    if (ZopResult r = memo.initialize(length)) return r;
    if (ZopResult r = memo.from(length, bytes.data())) return r;
    memo.movePosition(0);
    JPEG_JIFReader jpeg(memo);
    if (ZopResult r = jpeg.analyze()) return r;
    return jpeg.readYCC(image);
}

ZopResult Exif_Reader::readStripThumbnail(Image_RGB*& image) {
    image = nullptr;
    if (!m_thumbnail) return kOk;
    TIFF_RGBReader rgb(*m_thumbnail);
    // The directory is tried as RGB strips first. kSubfileKind leads on to the YCbCr reader; any
    // other error is final.
    ZopResult r = rgb.analyze(TIFF_BasicRequiredTags);
    if (r == kOk) return rgb.readRGB(image);
    if (r != kSubfileKind) return r;
    Image_YCC* ycc = nullptr;
    // The RGB form asks only for the baseline tags of the strips.
    if ((r = readYCCThumbnail(ycc, TIFF_BasicRequiredTags))) return r;
    std::unique_ptr<Image_YCC> owned(ycc);
    image = owned->asRGB();
    return image ? kOk : kNoMemory;
}

// The caller chooses the list of required tags: the YCbCr paths pass the stricter thumbnail list,
// the RGB path only the baseline one.
ZopResult Exif_Reader::readYCCThumbnail(Image_YCC*& image, const uint16_t* required) {
    image = nullptr;
    if (!m_thumbnail) return kOk;
    TIFF_YCCReader reader(*m_thumbnail);
    if (ZopResult r = reader.analyze(required, Exif_UncompTags)) return r;
    return reader.readYCC(image);
}

// Without a thumbnail this returns kOk and a null image, so callers must test the pointer as well
// as the result. On success the new image belongs to the caller.
ZopResult Exif_Reader::readThumbnail(Image_RGB*& image) {
    image = nullptr;
    if (!m_thumbnail) return kOk;
    ThumbnailForm form;
    if (ZopResult r = thumbnailForm(form)) return r;
    if (form != ThumbnailForm::kJPEG) return readStripThumbnail(image);
    Image_YCC* ycc = nullptr;
    if (ZopResult r = readCompThumbnail(ycc)) return r;
    std::unique_ptr<Image_YCC> owned(ycc);
    image = owned->asRGB();
    return image ? kOk : kNoMemory;
}

// Delivers YCbCr with a horizontal factor of 2 and the vertical factor asked for, 1 or 2. RGB
// strips are converted to that sampling; YCbCr data that already has it is handed over without a
// copy.
ZopResult Exif_Reader::readThumbnail(Image_YCC*& image, int16_t verticalFactor) {
    image = nullptr;
    if (verticalFactor != 1 && verticalFactor != 2) return kBadArgument;
    if (!m_thumbnail) return kOk;
    ThumbnailForm form;
    if (ZopResult r = thumbnailForm(form)) return r;
    if (form == ThumbnailForm::kRGB) {
        Image_RGB* rgb = nullptr;
        if (ZopResult r = readStripThumbnail(rgb)) return r;
        std::unique_ptr<Image_RGB> owned(rgb);
        image = owned->asYCC(2, verticalFactor);
        return image ? kOk : kNoMemory;
    }
    Image_YCC* read = nullptr;
    const ZopResult r = form == ThumbnailForm::kYCC
                            ? readYCCThumbnail(read, Exif_ThumbYCCRequiredTags)
                            : readCompThumbnail(read);
    if (r) return r;
    std::unique_ptr<Image_YCC> owned(read);
    if (owned->horizontalFactor() == 2 && owned->verticalFactor() == verticalFactor) {
        // release passes ownership to the caller; in the path below the decoded image is freed and
        // only its copy goes out.
        image = owned.release();
        return kOk;
    }
    image = owned->copy(0, verticalFactor == 1 ? 1 : 2);
    return image ? kOk : kUnsupported;
}

// Fills an attached target of the thumbnail's size. The target's pixel type selects the byte
// order, so the DIB and PixMap versions share this code.
ZopResult Exif_Reader::readThumbnailInto(Image_RGB& target) {
    ThumbnailForm form;
    if (ZopResult r = thumbnailForm(form)) return r;
    if (form == ThumbnailForm::kRGB) {
        Image_RGB* rgb = nullptr;
        if (ZopResult r = readStripThumbnail(rgb)) return r;
        std::unique_ptr<Image_RGB> owned(rgb);
        // copyRGB walks the target's size, so RGB strips have to match it exactly.
        if (owned->width() != target.width() || owned->height() != target.height())
            return kSubfileData;
        copyRGB(*owned, target);
        return kOk;
    }
    Image_YCC* read = nullptr;
    const ZopResult r = form == ThumbnailForm::kYCC
                            ? readYCCThumbnail(read, Exif_ThumbYCCRequiredTags)
                            : readCompThumbnail(read);
    if (r) return r;
    std::unique_ptr<Image_YCC> ycc(read);
    // A YCbCr image may be larger than the target, because the converter is set up for the
    // target's size; a smaller one could not fill it.
    if (ycc->width() < target.width() || ycc->height() < target.height()) return kSubfileData;
    // Thumbnails are converted with the standard weights and co-sited chroma, whatever their
    // own tags say.
    ycc->setPositioning(2);
    if (ZopResult rc = ycc->setCoefficients(kDefaultCoefficients)) return rc;
    std::unique_ptr<Image_ColorConverter> converter(
        fromYCCConverter(target.pixelType(), kDefaultCoefficients));
    if (!converter) return kNoMemory;
    if (ZopResult rc = converter->initialize(&target, 0, 0, target.width(), target.height()))
        return rc;
    return converter->copy(ycc.get(), 0, 0);
}

ZopResult Exif_Reader::readThumbnail(uint8_t* buffer, uint32_t size) {
    if (!m_thumbnail) return kOk;
    // form itself is not used here; the call rejects an unsupported thumbnail before its size is
    // worked out.
    ThumbnailForm form;
    if (ZopResult r = thumbnailForm(form)) return r;
    const uint32_t width = thumbnailWidth(), height = thumbnailHeight();
    if (!buffer || size < exifDIBSize(width, height)) return kBadArgument;
    Image_RGB target;
    if (ZopResult r = attachDIB(target, buffer, width, height)) return r;
    Detach detach{target};
    if (ZopResult r = readThumbnailInto(target)) return r;
    // Written last, so the header is filled in only when the pixels were read. A failure may still
    // leave some pixels in the buffer.
    writeBitmapHeader(buffer, width, height);
    return kOk;
}

ZopResult Exif_Reader::readThumbnail(const Exif_PixMap& record) {
    if (!m_thumbnail) return kOk;
    ThumbnailForm form;
    if (ZopResult r = thumbnailForm(form)) return r;
    Image_RGB target;
    // The size comes from the thumbnail and must fit the stride of the record. A size of 0, the
    // sign of an unreadable one, is refused as kBadArgument.
    if (ZopResult r = attachPixMap(target, record, thumbnailWidth(), thumbnailHeight())) return r;
    Detach detach{target};
    return readThumbnailInto(target);
}

// ---- Exif_UncompReader ----

Exif_UncompReader::Exif_UncompReader(IO_Stream& stream) : Exif_Reader(stream) {}

Exif_UncompReader::~Exif_UncompReader() {
    close();
}

// The storage must exist before the directories are read from it. Any failure closes again, so the
// reader is either fully open or empty.
ZopResult Exif_UncompReader::open() {
    close();
    m_storage.reset(new (std::nothrow) TIFF_Storage(m_stream));
    if (!m_storage) return kNoMemory;
    const ZopResult r = initializeSubfiles(*m_storage);
    if (r) close();
    return r;
}

// Released from the users down to what they use: the line readers hold the primary directory, and
// the directories hold the storage.
void Exif_UncompReader::close() {
    m_rgbLines.reset();
    m_yccLines.reset();
    releaseSubfiles();
    m_storage.reset();
}

bool Exif_UncompReader::hasRGB() {
    uint16_t value = 0;
    return m_primary && exifShortOne(*m_primary, kTagPhotometric, value) && value == 2;
}

bool Exif_UncompReader::hasYCC() {
    uint16_t value = 0;
    return m_primary && exifShortOne(*m_primary, kTagPhotometric, value) && value == 6;
}

uint32_t Exif_UncompReader::imageWidth() {
    if (!m_primary) return kBadState;
    // 0 stands for a missing or ill-typed tag; attachDIB and attachPixMap turn it into
    // kBadArgument.
    uint32_t value = 0;
    return exifIntegerOne(*m_primary, kTagImageWidth, value) ? value : 0;
}

uint32_t Exif_UncompReader::imageHeight() {
    if (!m_primary) return kBadState;
    uint32_t value = 0;
    return exifIntegerOne(*m_primary, kTagImageLength, value) ? value : 0;
}

uint16_t Exif_UncompReader::imageOrientation() {
    if (!m_primary) return kBadState;
    uint16_t value = 1;
    exifShortOne(*m_primary, kTagOrientation, value);
    return value;
}

ZopResult Exif_UncompReader::readRGB(Image_RGB*& image) {
    image = nullptr;
    if (!m_primary) return kBadState;
    // RGB strips are read directly; for YCbCr strips the reader below does the conversion to RGB.
    if (hasRGB()) {
        TIFF_RGBReader reader(*m_primary);
        if (ZopResult r = reader.analyze(TIFF_BasicRequiredTags)) return r;
        return reader.readRGB(image);
    }
    if (!hasYCC()) return kUnsupported;
    TIFF_YCCReader reader(*m_primary);
    if (ZopResult r = reader.analyze(Exif_YCCRequiredTags, Exif_UncompTags)) return r;
    return reader.readRGB(image);
}

ZopResult Exif_UncompReader::readYCC(Image_YCC*& image) {
    image = nullptr;
    if (!m_primary) return kBadState;
    TIFF_YCCReader reader(*m_primary);
    if (ZopResult r = reader.analyze(Exif_YCCRequiredTags, Exif_UncompTags)) return r;
    return reader.readYCC(image);
}

// Hands out the image in pieces over several calls. The first call creates and checks the reader,
// which m_rgbLines then keeps between calls along with its place in the image.
ZopResult Exif_UncompReader::readRGBLines(Image_RGB*& image, uint32_t count) {
    image = nullptr;
    if (!m_primary) return kBadState;
    if (!m_rgbLines) {
        m_rgbLines.reset(new (std::nothrow) TIFF_RGBReader(*m_primary));
        if (!m_rgbLines) return kNoMemory;
        if (ZopResult r = m_rgbLines->analyze(TIFF_BasicRequiredTags)) {
            m_rgbLines.reset();
            return r;
        }
    }
    const ZopResult r = m_rgbLines->readRGBLines(image, count);
    // Dropping the reader after the last lines or an error makes the next call start again at the
    // top.
    if (r || m_rgbLines->isCompleted()) m_rgbLines.reset();
    return r;
}

// Works like readRGBLines with a reader of its own. readInto also uses m_yccLines as its end
// signal: it is null once the last lines were delivered.
ZopResult Exif_UncompReader::readYCCLines(Image_YCC*& image, uint32_t count) {
    image = nullptr;
    if (!m_primary) return kBadState;
    if (!m_yccLines) {
        m_yccLines.reset(new (std::nothrow) TIFF_YCCReader(*m_primary));
        if (!m_yccLines) return kNoMemory;
        if (ZopResult r = m_yccLines->analyze(Exif_YCCRequiredTags, Exif_UncompTags)) {
            m_yccLines.reset();
            return r;
        }
    }
    const ZopResult r = m_yccLines->readYCCLines(image, count);
    if (r || m_yccLines->isCompleted()) m_yccLines.reset();
    return r;
}

// Decodes the whole image into the target in strips of up to 16 rows, so no second full-size image
// is needed. The RGB branch uses a local reader and leaves a running readRGBLines alone.
ZopResult Exif_UncompReader::readInto(Image_RGB& target) {
    const uint32_t height = uint32_t(target.height());
    if (hasRGB()) {
        TIFF_RGBReader reader(*m_primary);
        if (ZopResult r = reader.analyze(TIFF_BasicRequiredTags)) return r;
        // The rows below are written without further bounds checks, so the reader's size has to
        // equal the target's.
        if (reader.width() != uint32_t(target.width()) || reader.height() != height)
            return kSubfileData;
        for (uint32_t done = 0; done < height;) {
            Image_RGB* lines = nullptr;
            if (ZopResult r = reader.readRGBLines(lines, 16)) return r;
            std::unique_ptr<Image_RGB> owned(lines);
            // done counts rows over all strips and picks the target row, while y restarts at 0 in
            // each strip.
            for (int32_t y = 0; y < owned->height(); ++y, ++done) {
                const uint8_t* s = owned->row(y);
                uint8_t* d = target.row(int32_t(done));
                for (int32_t x = 0; x < owned->width(); ++x, s += 3) {
                    if (target.pixelType() == Image_RGB::kDIB) {
                        d[0] = s[2], d[1] = s[1], d[2] = s[0];
                        d += 3;
                    } else {
                        d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
                        d += 4;
                    }
                }
            }
        }
        return kOk;
    }
    if (!hasYCC()) return kUnsupported;
    // The file's own weights and siting, with the usual values where it names none.
    Image_Rational coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                      kDefaultCoefficients[2]};
    if (m_primary->search(kTagYCbCrCoefficients)) {
        // A coefficients tag that is present must be three RATIONALs; the defaults cover only its
        // absence.
        if (m_primary->typeAt(kTagYCbCrCoefficients) != kTiffRational ||
            m_primary->countAt(kTagYCbCrCoefficients) != 3) {
            return kSubfileData;
        }
        TIFF_Rational values[3];
        if (ZopResult r = m_primary->valueAt(kTagYCbCrCoefficients, values, sizeof values))
            return r;
        for (int i = 0; i < 3; ++i) coefficients[i] = {values[i].numerator, values[i].denominator};
    }
    uint16_t positioning = 2;
    // The result is ignored on purpose: without a usable tag the preloaded 2, co-sited chroma,
    // stays.
    exifShortOne(*m_primary, kTagYCbCrPositioning, positioning);
    std::unique_ptr<Image_ColorConverter> converter(
        fromYCCConverter(target.pixelType(), coefficients));
    if (!converter) return kNoMemory;
    if (ZopResult r = converter->initialize(&target, 0, 0, target.width(), target.height()))
        return r;
    // A whole read starts at the top, whatever a line-wise read left behind, and leaves no
    // line-wise read behind.
    m_yccLines.reset();
    ZopResult r = kOk;
    for (uint32_t done = 0; !r && done < height;) {
        Image_YCC* lines = nullptr;
        if ((r = readYCCLines(lines, 16))) break;
        std::unique_ptr<Image_YCC> owned(lines);
        owned->setPositioning(int16_t(positioning));
        if ((r = owned->setCoefficients(coefficients))) break;
        if ((r = converter->copy(owned.get(), 0, 0))) break;
        done += uint32_t(owned->height());
        // Without this break another pass would make readYCCLines create a fresh reader and
        // deliver the top of the image again.
        if (!m_yccLines) break;  // the last lines were delivered
    }
    m_yccLines.reset();
    return r;
}

ZopResult Exif_UncompReader::readImageDIB(uint8_t* buffer, uint32_t size) {
    if (!m_primary || !m_exif) return kBadState;
    const uint32_t width = imageWidth(), height = imageHeight();
    if (!buffer || size < exifDIBSize(width, height)) return kBadArgument;
    Image_RGB target;
    if (ZopResult r = attachDIB(target, buffer, width, height)) return r;
    Detach detach{target};
    const ZopResult r = readInto(target);
    // Written whatever the outcome of readInto, so only the returned code tells whether the pixels
    // are complete.
    writeBitmapHeader(buffer, width, height);
    return r;
}

ZopResult Exif_UncompReader::readImagePixMap(const Exif_PixMap& record) {
    if (!m_primary || !m_exif) return kBadState;
    Image_RGB target;
    if (ZopResult r = attachPixMap(target, record, imageWidth(), imageHeight())) return r;
    Detach detach{target};
    return readInto(target);
}

// ---- Exif_CompReader ----

// The JPEG reader of an Exif file: the APP1 and APP2 segments go to the Exif reader, every other
// segment to the JPEG reader's own parsing.
class Exif_CompReader::Jpeg final : public JPEG_JIFReader {
  public:
    // The owner keeps this object in m_jpeg and so outlives it, which makes the reference sound.
    Jpeg(IO_Stream& stream, Exif_CompReader& owner) : JPEG_JIFReader(stream), m_owner(owner) {}
    ~Jpeg() override { release(); }
    using JPEG_JIFReader::release;
    using JPEG_JIFReader::releaseDecompressor;
    using JPEG_JIFReader::setComponentAssign;

  protected:
    // Called with the stream at the segment's length field. The owner's handlers must leave the
    // stream just behind the segment, where the search for the next marker goes on.
    ZopResult readSegmentEx(uint16_t marker) override {
        if (marker == 0xFFE1) return m_owner.app1Segment();
        if (marker == 0xFFE2) return m_owner.app2Segment();
        return readSegment(marker);
    }

  private:
    Exif_CompReader& m_owner;
};

Exif_CompReader::Exif_CompReader(IO_Stream& stream) : Exif_Reader(stream) {}

Exif_CompReader::~Exif_CompReader() {
    close();
}

// The directories read through m_storage, which reads through m_substream, so they go in that
// order.
void Exif_CompReader::close() {
    releaseSubfiles();
    m_storage.reset();
    m_substream.reset();
    m_jpeg.reset();
    m_app2.reset();
    m_app2Count = 0;
    m_sizeFlag = 0;
}

ZopResult Exif_CompReader::open() {
    close();
    m_jpeg.reset(new (std::nothrow) Jpeg(m_stream, *this));
    m_app2.reset(new (std::nothrow) App2[kMaxApp2]);
    if (!m_jpeg || !m_app2) {
        close();
        return kNoMemory;
    }
    // analyze walks the markers and calls back into app1Segment, which fills m_primary and the
    // other directories on the way.
    ZopResult r = m_jpeg->analyze();
    // A sound JPEG without an Exif segment ends up here; Exif_Information::open reports it as
    // kJpegWithoutExif.
    if (!r && !m_primary) r = kNotExif;
    if (r) close();
    return r;
}

// Loads the directories from the first Exif APP1 segment. Later ones, and APP1 segments with other
// content, are skipped.
ZopResult Exif_CompReader::app1Segment() {
    const uint32_t start = m_stream.position();
    uint8_t b[2];
    if (ZopResult r = m_stream.readByte(2, b)) return r;
    // JPEG lengths are big-endian and count their own two bytes but not the marker: bytes 01 10
    // give 272, that is 270 bytes of content.
    const uint16_t length = uint16_t(b[0] << 8 | b[1]);
    if (length < 2 || uint64_t{start} + length > m_stream.size()) return kBadMarker;
    uint8_t id[6];
    // More than 8 bytes are needed: 2 of length, 6 of identifier and some data. Only "Exif" and
    // its closing zero are compared; the sixth byte is padding.
    if (!m_primary && length > 8 && m_stream.readByte(6, id) == kOk &&
        std::memcmp(id, "Exif", 5) == 0) {
        // TIFF offsets count from the TIFF header, which follows the length and the identifier.
        // With the segment at position 4 the substream starts at 12, so directory offset 8 means
        // file position 20.
        m_substream.reset(new (std::nothrow) IO_Substream(m_stream, start + 8));
        if (m_substream) m_storage.reset(new (std::nothrow) TIFF_Storage(*m_substream));
        ZopResult r = m_storage ? initializeSubfiles(*m_storage) : kNoMemory;
        if (r) {
            m_storage.reset();
            m_substream.reset();
            return r;
        }
    }
    // Reading the directories moved the stream about, so it is set to the end of the segment
    // explicitly.
    return m_stream.movePosition(start + length);
}

// Only notes where the content lies and how long it is; readAPP2 fetches the bytes later. More
// than kMaxApp2 segments make the open fail.
ZopResult Exif_CompReader::app2Segment() {
    const uint32_t start = m_stream.position();
    uint8_t b[2];
    if (ZopResult r = m_stream.readByte(2, b)) return r;
    const uint16_t length = uint16_t(b[0] << 8 | b[1]);
    if (m_app2Count >= kMaxApp2 || length < 2) return kBadArgument;
    if (uint64_t{start} + length > m_stream.size()) return kBadMarker;
    m_app2[m_app2Count++] = {start + 2, uint16_t(length - 2)};
    return m_stream.movePosition(start + length);
}

// index follows the order of the segments in the file. The whole content must fit the buffer, and
// an empty segment succeeds without a read.
ZopResult Exif_CompReader::readAPP2(int16_t index, uint8_t* buffer, uint16_t size) {
    if (index < 0 || index >= kMaxApp2 || index >= m_app2Count || !buffer ||
        size < m_app2[index].length) {
        return kBadArgument;
    }
    // The position is restored even after a failed read, so a line-wise decode of the same stream
    // can go on. The read's error takes precedence over that of the move back.
    const uint32_t keep = m_stream.position();
    ZopResult r = m_stream.movePosition(m_app2[index].position);
    if (!r && m_app2[index].length) r = m_stream.readByte(m_app2[index].length, buffer);
    const ZopResult back = m_stream.movePosition(keep);
    return r ? r : back;
}

uint16_t Exif_CompReader::frameWidth() const {
    return m_jpeg ? m_jpeg->width() : 0;
}
uint16_t Exif_CompReader::frameHeight() const {
    return m_jpeg ? m_jpeg->height() : 0;
}
int16_t Exif_CompReader::maxHorizontalFactor() const {
    return m_jpeg ? m_jpeg->maxHorizontalFactor() : 0;
}
int16_t Exif_CompReader::maxVerticalFactor() const {
    return m_jpeg ? m_jpeg->maxVerticalFactor() : 0;
}

// The Exif pixel dimensions cut off the padding of the JPEG frame, but only if both fit inside it.
// With a frame of 1600 x 1200, tags of 1596 x 1196 give 1596, while 1700 x 1100 gives the frame's
// 1600. A size flag of 1 ignores the tags.
uint32_t Exif_CompReader::imageWidth() {
    if (!m_exif) return kBadState;
    if (m_sizeFlag == 1) return frameWidth();
    uint32_t x = frameWidth(), y = frameHeight();
    exifIntegerOne(*m_exif, kTagPixelXDimension, x);
    exifIntegerOne(*m_exif, kTagPixelYDimension, y);
    return x <= frameWidth() && y <= frameHeight() ? x : frameWidth();
}

uint32_t Exif_CompReader::imageHeight() {
    if (!m_exif) return kBadState;
    if (m_sizeFlag == 1) return frameHeight();
    // Both dimensions are tested here too, so width and height come from the same source, tags or
    // frame. A missing tag leaves the frame's value in place.
    uint32_t x = frameWidth(), y = frameHeight();
    exifIntegerOne(*m_exif, kTagPixelXDimension, x);
    exifIntegerOne(*m_exif, kTagPixelYDimension, y);
    return x <= frameWidth() && y <= frameHeight() ? y : frameHeight();
}

uint16_t Exif_CompReader::imageOrientation() {
    if (!m_primary) return kBadState;
    uint16_t value = 1;
    exifShortOne(*m_primary, kTagOrientation, value);
    return value;
}

// Checks the tags that a conversion needs and collects them. The outputs are written only after
// the last check, so an error leaves them as they were.
ZopResult Exif_CompReader::readParams(uint8_t order[4], Image_Rational coefficients[3],
                                      uint16_t& positioning) {
    if (!m_primary || !m_exif) return kBadState;
    TIFF_Subfile& ifd0 = *m_primary;
    for (uint16_t tag : {kTagXResolution, kTagYResolution}) {
        // The resolutions may be absent, but if present they must be well formed; the null buffer
        // shows that their values are not wanted.
        if (!ifd0.search(tag)) continue;
        if (ZopResult r = Exif_PrimaryTags->get(tag, nullptr, ifd0)) return r;
    }
    uint16_t unit = 0;
    if (ZopResult r = Exif_PrimaryTags->get(kTagResolutionUnit, &unit, ifd0)) return r;
    if (unit < 1 || unit > 3) return kSubfileData;
    // Looked up first because the table has a default for this tag, and here its absence has to be
    // an error. The components configuration below is treated the same way.
    if (!ifd0.search(kTagYCbCrPositioning)) return kTagAbsent;
    uint16_t pos = 0;
    if (ZopResult r = Exif_PrimaryTags->get(kTagYCbCrPositioning, &pos, ifd0)) return r;
    if (pos != 1 && pos != 2) return kSubfileData;
    TIFF_Rational c[3];
    if (ZopResult r = Exif_PrimaryTags->get(kTagYCbCrCoefficients, c, ifd0)) return r;
    for (const auto& v : c) {
        if (v.denominator == 0) return kSubfileData;
    }
    // The levels are only checked for zero denominators; they are not passed on to the conversion.
    TIFF_Rational bw[6];
    if (ZopResult r = Exif_PrimaryTags->get(kTagReferenceBlackWhite, bw, ifd0)) return r;
    for (const auto& v : bw) {
        if (v.denominator == 0) return kSubfileData;
    }
    if (!m_exif->search(kTagComponentsConfiguration)) return kTagAbsent;
    uint8_t cc[4];
    if (ZopResult r = Exif_ExifTags->get(kTagComponentsConfiguration, cc, *m_exif)) return r;
    bool present[4] = {};
    for (uint8_t v : cc) {
        // Values above 3, such as the codes for R, G and B, and repeated values are refused.
        if (v > 3 || present[v]) return kUnsupported;
        present[v] = true;
    }
    // With the single 0 in the last place, the first three are 1, 2 and 3 in some order, so the
    // subtraction below cannot go under 0. A configuration of 1, 2, 3, 0 gives the order 0, 1, 2.
    if (cc[3] != 0) return kUnsupported;
    for (int i = 0; i < 3; ++i) order[i] = uint8_t(cc[i] - 1);
    order[3] = 0;
    positioning = pos;
    for (int i = 0; i < 3; ++i) coefficients[i] = {c[i].numerator, c[i].denominator};
    return kOk;
}

ZopResult Exif_CompReader::readInto(Image_RGB& target, uint32_t width, uint32_t height) {
    uint8_t order[4];
    if (ZopResult r = readParams(order, m_coefficients, m_positioning)) return r;
    // The component order must be in place before the first lines are decoded.
    m_jpeg->setComponentAssign(order);
    std::unique_ptr<Image_ColorConverter> converter(
        fromYCCConverter(target.pixelType(), m_coefficients));
    if (!converter) return kNoMemory;
    if (ZopResult r = converter->initialize(&target, 0, 0, int32_t(width), int32_t(height)))
        return r;
    m_jpeg->releaseDecompressor();  // a whole-image read starts at the first line
    const int32_t frame = frameHeight();
    // A row of JPEG blocks is 8 times the largest vertical factor high, so a strip holds at least
    // one: factor 1 or 2 gives 16 lines, factor 4 gives 32.
    const int32_t lines = std::max<int32_t>(16, 8 * maxVerticalFactor());
    // Counts frame rows, not picture rows. With a frame of 1200, a picture of 1000 and strips of
    // 16, the loop ends after 63 strips: 1008 rows are done and the remaining 192 are within the
    // 200 surplus rows.
    int32_t remaining = frame;
    ZopResult r = kOk;
    while (!r) {
        Image_YCC* strip = nullptr;
        if ((r = m_jpeg->readYCCLines(strip, lines))) break;
        std::unique_ptr<Image_YCC> owned(strip);
        owned->setPositioning(int16_t(m_positioning));
        if ((r = owned->setCoefficients(m_coefficients))) break;
        if ((r = converter->copy(owned.get(), 0, 0))) break;
        remaining -= std::min(remaining, owned->height());
        // Rows of the frame below the picture are not decoded.
        if (remaining == 0 || frame - int32_t(height) >= remaining) break;
    }
    // Drops the decoder's place in the image, which may be short of the end, so that a later read
    // starts at the top.
    m_jpeg->releaseDecompressor();
    return r;
}

ZopResult Exif_CompReader::readImageDIB(uint8_t* buffer, uint32_t size) {
    if (!m_primary || !m_exif) return kBadState;
    const uint32_t width = imageWidth(), height = imageHeight();
    // The frame height, not the picture height, sets the size a caller must offer.
    if (!buffer || size < exifDIBSize(width, frameHeight())) return kBadArgument;
    Image_RGB target;
    if (ZopResult r = attachDIB(target, buffer, width, height)) return r;
    Detach detach{target};
    // On an error the header is not written, though part of the pixels may already be in the
    // buffer.
    if (ZopResult r = readInto(target, width, height)) return r;
    writeBitmapHeader(buffer, width, height);
    return kOk;
}

ZopResult Exif_CompReader::readRGB(Image_RGB*& image) {
    image = nullptr;
    if (!m_primary || !m_exif) return kBadState;
    const uint32_t width = imageWidth(), height = imageHeight();
    if (width == 0 || height == 0) return kBadArgument;
    // Held by the unique_ptr until the read succeeds, so an error frees the image and the caller's
    // pointer stays null.
    std::unique_ptr<Image_RGB> out(new (std::nothrow) Image_RGB);
    if (!out) return kNoMemory;
    if (ZopResult r = out->create(int32_t(width), int32_t(height), Image_RGB::kRGB)) return r;
    if (ZopResult r = readInto(*out, width, height)) return r;
    image = out.release();
    return kOk;
}

ZopResult Exif_CompReader::readImagePixMap(const Exif_PixMap& record) {
    if (!m_primary || !m_exif) return kBadState;
    const uint32_t width = imageWidth(), height = imageHeight();
    Image_RGB target;
    // The picture size, not the frame size, is attached, so the record's stride needs to cover
    // only the picture's width.
    if (ZopResult r = attachPixMap(target, record, width, height)) return r;
    Detach detach{target};
    return readInto(target, width, height);
}

}  // namespace zopfmt
