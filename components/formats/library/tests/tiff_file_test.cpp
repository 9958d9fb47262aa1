/*
 * Writes TIFF images with our file writers and with libtiff, and reads them with our file readers
 * and, for our own files, with libtiff too. openWith opens a file, copies out its information and
 * turns the DIB it reads into a Picture for comparison. RGB files must come back exactly, while
 * YCbCr ones are judged by signal-to-noise ratio or against the same conversion done in memory.
 * The damage test patches bytes of good files in memory and expects a particular result from
 * opening or from reading the pixels.
 */
#include "zopfmt/tiff_file.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"
#include "tiff_test_support.h"

namespace zopfmt::test {
namespace {

// The first two select TiffRGBWriter with interleaved or separate colour planes, the third
// TiffYCCWriter.
enum class Kind { kChunky, kPlanar, kYCC };

// The positive height means bottom-up rows, which is how toDIB lays them out; fields not set stay
// zero.
Exif_BITMAPINFOHEADER headerOf(int width, int height) {
    Exif_BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    return h;
}

// Writes the picture as a file of ours through the file writers, as the components do.
void writeOurs(const std::filesystem::path& path, const Picture& picture, Kind kind, uint16_t order,
               int16_t positioning = 2) {
    // A failing ASSERT leaves this helper but not the test that called it, so the test goes on
    // with whatever file is there.
    FileStream file;
    ASSERT_EQ(file.open(path.c_str(), "w+b"), kOk);
    const Bytes dib = toDIB(picture);
    const Exif_BITMAPINFOHEADER header = headerOf(picture.width, picture.height);
    if (kind == Kind::kYCC) {
        TiffYCCWriter writer(file, order);
        ASSERT_EQ(writer.Open(), kOk);
        // Has to follow Open; before that it returns kBadState, as WritersKeepTheirOrder checks.
        // The 2 and 1 are the horizontal and vertical chroma subsampling.
        ASSERT_EQ(writer.SetYCCParams(2, 1, positioning, nullptr), kOk);
        ASSERT_EQ(writer.WriteDIB(&header, dib.data()), kOk);
        ASSERT_EQ(writer.Close(), kOk);
    } else {
        TiffRGBWriter writer(file, order);
        // TIFF numbers the planar configurations: 1 interleaves the samples, 2 stores each colour
        // in a plane of its own.
        ASSERT_EQ(writer.Open(kind == Kind::kChunky ? 1 : 2), kOk);
        ASSERT_EQ(writer.WriteDIB(&header, dib.data()), kOk);
        ASSERT_EQ(writer.Close(), kOk);
    }
    ASSERT_EQ(file.close(), kOk);
}

// What a file reader of ours makes of a file: the open result, the information and the DIB.
struct Opened {
    ZopResult openRc = 0;
    // Set only after a successful open, so look at openRc first.
    ZopResult readRc = 0;
    uint32_t width = 0, height = 0;
    uint16_t xResolution = 0, yResolution = 0, unit = 0;
    std::string make;
    bool hasMake = false;
    int32_t date[6] = {};
    Picture picture;
};

// Works with a reader class that has Open, isOpen and reader. What the tests need is copied into
// the result, since the file object ends with this function.
template <class File>
Opened openWith(IO_Stream& stream) {
    Opened o;
    File file(stream);
    o.openRc = file.Open();
    if (o.openRc != kOk) {
        EXPECT_FALSE(file.isOpen());
        return o;
    }
    auto& r = *file.reader();
    o.width = r.imageWidth;
    o.height = r.imageHeight;
    o.xResolution = r.xResolution;
    o.yResolution = r.yResolution;
    o.unit = r.resolutionUnit;
    o.hasMake = r.make != nullptr;
    if (r.make) o.make = r.make.get();
    const int32_t date[6] = {r.year, r.month, r.day, r.hour, r.minute, r.second};
    std::memcpy(o.date, date, sizeof date);
    // An opened file holds its pixels, so the DIB stays near the file's size.
    EXPECT_LT(packedDIBSize(r.imageWidth, r.imageHeight), uint64_t{1} << 28);
    // EXPECT only records a failure, so this return is what keeps a damaged size from asking for
    // 256 MiB or more.
    if (packedDIBSize(r.imageWidth, r.imageHeight) >= uint64_t{1} << 28) return o;
    Bytes dib(size_t(packedDIBSize(r.imageWidth, r.imageHeight)));
    // A buffer one byte too small is refused without using up the rows: the next call, with the
    // full size, must still deliver them.
    EXPECT_EQ(r.ReadDIB(dib.data(), dib.size() - 1), kBadArgument);
    o.readRc = r.ReadDIB(dib.data(), dib.size());
    if (o.readRc == kOk) {
        Exif_BITMAPINFOHEADER header;
        std::memcpy(&header, dib.data(), sizeof header);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, int32_t(r.imageWidth));
        EXPECT_EQ(header.biBitCount, 24);
        o.picture = fromDIB(dib.data() + 40, int(r.imageWidth), int(r.imageHeight));
        // The rows are delivered once.
        EXPECT_EQ(r.ReadDIB(dib.data(), dib.size()), kBadState);
    }
    return o;
}

template <class File>
Opened openFile(const std::filesystem::path& path) {
    FileStream stream;
    EXPECT_EQ(stream.open(path.c_str(), "rb"), kOk);
    return openWith<File>(stream);
}

template <class File>
Opened openBytes(const Bytes& bytes) {
    MemoStream stream;
    load(stream, bytes);
    return openWith<File>(stream);
}

// Keeps the leftmost columns; width must not exceed the picture's own. It removes the extra column
// a YCbCr file gains from an odd width.
Picture cropped(const Picture& p, int width) {
    Picture out{width, p.height, {}};
    for (int y = 0; y < p.height; ++y)
        out.rgb.insert(out.rgb.end(), p.pixel(0, y), p.pixel(0, y) + 3 * width);
    return out;
}

TEST(TiffFileTest, OurFilesAreReadBackByUsAndByLibtiff) {
    struct Case {
        const char* name;
        Kind kind;
        // Order 0 gives a little-endian file.
        uint16_t order;
        int width, height;
        int16_t positioning;
        // Two pixels share a chroma sample in YCbCr 2x1, so an odd width is rounded up: 101
        // becomes 102.
        uint32_t fileWidth;
    };
    const Case cases[] = {
        {"RGB chunky II", Kind::kChunky, 0, 123, 77, 0, 123},
        {"RGB chunky MM", Kind::kChunky, kTiffMM, 1000, 30, 0, 1000},
        {"RGB planar II", Kind::kPlanar, kTiffII, 64, 40, 0, 64},
        {"RGB planar MM", Kind::kPlanar, kTiffMM, 333, 57, 0, 333},
        {"YCbCr 2x1 co-sited", Kind::kYCC, 0, 160, 120, 2, 160},
        {"YCbCr 2x1 centred MM", Kind::kYCC, kTiffMM, 200, 45, 1, 200},
        {"YCbCr 2x1 odd width", Kind::kYCC, kTiffII, 101, 51, 1, 102},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const Picture picture = photoPicture(c.width, c.height, 21);
        const auto path = dir.path(std::string(c.name) + ".tif");
        writeOurs(path, picture, c.kind, c.order, c.positioning);
        const Bytes bytes = readFile(path);
        // Header, then the IFD at offset 8.
        ASSERT_GT(bytes.size(), 8u) << c.name;
        EXPECT_EQ(bytes[0], c.order == kTiffMM ? 'M' : 'I') << c.name;
        // The offset's low byte comes last in big-endian, at byte 7, and first in little-endian,
        // at byte 4.
        EXPECT_EQ(bytes[c.order == kTiffMM ? 7 : 4], 8) << c.name;

        const Opened ours =
            c.kind == Kind::kYCC ? openFile<TiffYCCReader>(path) : openFile<TiffRGBReader>(path);
        ASSERT_EQ(ours.openRc, kOk) << c.name;
        ASSERT_EQ(ours.readRc, kOk) << c.name;
        EXPECT_EQ(ours.width, c.fileWidth) << c.name;
        EXPECT_EQ(ours.xResolution, 72) << c.name;
        EXPECT_EQ(ours.unit, 2) << c.name;

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.name;
        uint32_t width = 0;
        uint16_t planar = 0, photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFClose(tif);
        EXPECT_EQ(width, c.fileWidth) << c.name;
        EXPECT_EQ(planar, c.kind == Kind::kPlanar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG)
            << c.name;
        if (c.kind != Kind::kYCC) {
            EXPECT_EQ(photometric, PHOTOMETRIC_RGB) << c.name;
            EXPECT_EQ(ours.picture.rgb, picture.rgb) << c.name;
            EXPECT_EQ(readWithLibtiff(path).rgb, picture.rgb) << c.name;
            continue;
        }
        EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR) << c.name;
        const Picture theirs = libtiffRGBA(path);
        // Shared chroma and the conversion to YCbCr lose detail, so a threshold takes the place of
        // the exact comparison; cropping brings both back to the source width.
        EXPECT_GT(psnr(cropped(ours.picture, c.width), picture), 30.0) << c.name;
        EXPECT_GT(psnr(cropped(theirs, c.width), picture), 30.0) << c.name;
        // With centred chroma both sides replicate it; co-sited chroma libtiff does not
        // interpolate.
        if (c.positioning == 1) {
            EXPECT_LE(maxDifference(ours.picture, theirs, true), 2) << c.name;
        }
    }
}

// A file written by libtiff with chosen layout and tags.
struct LibtiffFile {
    // The second letter sets the byte order: l for little-endian, b for big-endian.
    const char* mode = "wl";
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 8;
    float resolution = 300.0f;
    // Left empty, the make and date tags are not written.
    std::string make;
    std::string dateTime;
    bool ycc = false;
    bool blackWhite = true;
};

void writeWithLibtiff(const std::filesystem::path& path, const Picture& picture,
                      const LibtiffFile& f, const Bytes& units) {
    TIFF* tif = TIFFOpen(path.c_str(), f.mode);
    ASSERT_NE(tif, nullptr);
    setBaselineFields(tif, picture, f.ycc ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB, f.planar,
                      f.rowsPerStrip, f.resolution);
    if (!f.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, f.make.c_str());
    if (!f.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, f.dateTime.c_str());
    if (f.ycc) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
        TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
        float blackWhite[6] = {0, 255, 128, 255, 128, 255};
        if (f.blackWhite) TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, blackWhite);
        // Two pixels take 4 bytes, two Y, one Cb and one Cr, so a row of 98 pixels takes 196.
        const size_t unitRow = size_t(picture.width) * 2;
        for (uint32_t s = 0, row = 0; row < uint32_t(picture.height); ++s, row += f.rowsPerStrip) {
            // The last strip may hold fewer rows: 45 rows in strips of 7 leave 3 for the seventh.
            const uint32_t n = std::min(f.rowsPerStrip, uint32_t(picture.height) - row);
            ASSERT_NE(TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(&units[row * unitRow]),
                                            tmsize_t(n * unitRow)),
                      -1);
        }
        TIFFClose(tif);
        return;
    }
    Bytes line(size_t(picture.width) * 3);
    const bool separate = f.planar == PLANARCONFIG_SEPARATE;
    // Separate planes are written one after the other, each pass picking one channel out of the
    // rows; the interleaved layout needs a single pass.
    for (uint16_t s = 0; s < (separate ? 3 : 1); ++s) {
        for (int y = 0; y < picture.height; ++y) {
            const uint8_t* row = picture.pixel(0, y);
            if (separate) {
                for (int x = 0; x < picture.width; ++x) line[x] = row[3 * x + s];
            } else {
                std::memcpy(line.data(), row, line.size());
            }
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), uint32_t(y), s), 1);
        }
    }
    TIFFClose(tif);
}

TEST(TiffFileTest, LibtiffFilesOpenWithTheirInformationAndExactPixels) {
    // A make this long is reported as absent, and the file still opens.
    const std::string longMake(5000, 'K');
    struct Case {
        const char* name;
        LibtiffFile file;
        // Each file is opened by both readers; the one for the other colour kind must refuse it.
        ZopResult rgbOpenRc, yccOpenRc;
        // Fractions are dropped: 72.5 is reported as 72 and a third as 0.
        uint16_t resolution;
        const char* make;  // null: no make reported
        // All zeros when the file has no date or a malformed one, such as the text whose seconds
        // have one digit.
        int32_t date[6];
    };
    const Case cases[] = {
        {"chunky, 300 dpi, make and date",
         {"wl", PLANARCONFIG_CONTIG, 8, 300.0f, "Kestrel", "2004:07:15 09:05:30"},
         kOk,
         kSubfileKind,
         300,
         "Kestrel",
         {2004, 7, 15, 9, 5, 30}},
        {"planar big-endian, 72.5 dpi",
         {"wb", PLANARCONFIG_SEPARATE, 5, 72.5f, "", "2004:07:15 09:05:3"},
         kOk,
         kSubfileKind,
         72,
         nullptr,
         {}},
        {"chunky, a third of a dot, a make of 5000 bytes",
         {"wb", PLANARCONFIG_CONTIG, 1000, 1.0f / 3, longMake, ""},
         kOk,
         kSubfileKind,
         0,
         nullptr,
         {}},
        {"YCbCr 2x1",
         {"wl", PLANARCONFIG_CONTIG, 7, 300.0f, "Kestrel", "", true, true},
         kSubfileKind,
         kOk,
         300,
         "Kestrel",
         {}},
        {"YCbCr without ReferenceBlackWhite",
         {"wl", PLANARCONFIG_CONTIG, 7, 300.0f, "", "", true, false},
         kSubfileKind,
         kTagAbsent,
         0,
         nullptr,
         {}},
    };
    ScratchDir dir;
    const Picture picture = photoPicture(98, 45, 17);
    // The YCbCr samples libtiff stores, and the DIB they make with our converters.
    Image_RGB rgb;
    ASSERT_EQ(rgb.attach(const_cast<uint8_t*>(picture.rgb.data()), 98, 45, Image_RGB::kRGB), kOk);
    Image_YCC ycc(2, 1);
    ASSERT_EQ(ycc.create(98, 45), kOk);
    ASSERT_EQ(ycc.copyFromRGB(&rgb), kOk);
    rgb.detach();
    Bytes units;
    for (int y = 0; y < 45; ++y) {
        // 98 pixels make 49 units a row, each stored as Y, Y, Cb, Cr. The chroma planes are 49
        // samples wide, so their index steps once per unit.
        for (int u = 0; u < 49; ++u) {
            units.push_back(ycc.yPlane()[y * 98 + 2 * u]);
            units.push_back(ycc.yPlane()[y * 98 + 2 * u + 1]);
            units.push_back(ycc.cbPlane()[y * 49 + u]);
            units.push_back(ycc.crPlane()[y * 49 + u]);
        }
    }
    // Converting the same samples back in memory gives the exact picture a reader should deliver,
    // so the loss in YCbCr does not blur the comparison.
    std::unique_ptr<Image_RGB> converted(ycc.asDIB());
    ASSERT_NE(converted, nullptr);
    const Picture yccPicture = fromDIB(converted->pixels(), 98, 45);

    for (const auto& c : cases) {
        const auto path = dir.path("libtiff.tif");
        writeWithLibtiff(path, picture, c.file, units);
        const Opened asRGB = openFile<TiffRGBReader>(path);
        const Opened asYCC = openFile<TiffYCCReader>(path);
        EXPECT_EQ(asRGB.openRc, c.rgbOpenRc) << c.name;
        EXPECT_EQ(asYCC.openRc, c.yccOpenRc) << c.name;
        // Picks the reader meant to succeed. The YCbCr file without ReferenceBlackWhite opens with
        // neither, so it is done after the two result codes.
        const Opened& o = c.rgbOpenRc == kOk ? asRGB : asYCC;
        if (o.openRc != kOk) continue;
        ASSERT_EQ(o.readRc, kOk) << c.name;
        EXPECT_EQ(o.width, 98u) << c.name;
        EXPECT_EQ(o.height, 45u) << c.name;
        EXPECT_EQ(o.xResolution, c.resolution) << c.name;
        EXPECT_EQ(o.yResolution, c.resolution) << c.name;
        EXPECT_EQ(o.hasMake, c.make != nullptr) << c.name;
        if (c.make) {
            EXPECT_EQ(o.make, c.make) << c.name;
        }
        for (int i = 0; i < 6; ++i) EXPECT_EQ(o.date[i], c.date[i]) << c.name << " field " << i;
        EXPECT_EQ(o.picture.rgb, c.file.ycc ? yccPicture.rgb : picture.rgb) << c.name;
    }
}

TEST(TiffFileTest, WritersKeepTheirOrder) {
    ScratchDir dir;
    const Picture picture = photoPicture(20, 10, 2);
    const Bytes dib = toDIB(picture);
    const Exif_BITMAPINFOHEADER good = headerOf(20, 10);
    Exif_BITMAPINFOHEADER wrongBits = good;
    wrongBits.biBitCount = 32;
    FileStream file;
    ASSERT_EQ(file.open(dir.path("a.tif").c_str(), "w+b"), kOk);
    TiffYCCWriter ycc(file);
    // Until Open, writing and setting parameters are refused, and a second Open is refused as
    // well.
    EXPECT_EQ(ycc.WriteDIB(&good, dib.data()), kBadState);
    EXPECT_EQ(ycc.SetYCCParams(2, 1, 2, nullptr), kBadState);
    ASSERT_EQ(ycc.Open(), kOk);
    EXPECT_EQ(ycc.Open(), kBadState);
    EXPECT_EQ(ycc.WriteDIB(&wrongBits, dib.data()), kBadArgument);
    EXPECT_EQ(ycc.Close(), kOk);

    FileStream other;
    ASSERT_EQ(other.open(dir.path("b.tif").c_str(), "w+b"), kOk);
    TiffRGBWriter rgb(other);
    EXPECT_EQ(rgb.WriteDIB(&good, dib.data()), kBadState);
    ASSERT_EQ(rgb.Open(2), kOk);
    EXPECT_EQ(rgb.planarConfiguration(), 2);
    EXPECT_EQ(rgb.Open(1), kBadState);
    ASSERT_EQ(rgb.WriteDIB(&good, dib.data()), kOk);
    EXPECT_EQ(rgb.Close(), kOk);
}

// Little-endian patching of our own II files.
uint32_t get32(const Bytes& b, size_t at) {
    // The top byte is made unsigned first, since shifting it as an int could run into the sign
    // bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Position of the directory entry of the tag in the first IFD.
size_t entryOf(const Bytes& b, uint16_t tag) {
    const uint32_t ifd = get32(b, 4);
    const uint32_t n = b[ifd] | b[ifd + 1] << 8;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if ((b[at] | b[at + 1] << 8) == tag) return at;
    }
    // A function that returns a value cannot use ASSERT, so the failure is recorded and 0
    // returned.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}
// The next-IFD offset follows the 2-byte count and the 12-byte entries: with 10 entries in an IFD
// at 8 it lies at 130.
size_t nextIFDOffsetAt(const Bytes& b) {
    const uint32_t ifd = get32(b, 4);
    return ifd + 2 + 12 * (b[ifd] | b[ifd + 1] << 8);
}
// Where the first value of a LONG array entry lies.
size_t firstValueOf(const Bytes& b, uint16_t tag) {
    const size_t at = entryOf(b, tag);
    // One LONG fits in the entry's own value field at byte 8; with more, that field holds the
    // offset of the array.
    return get32(b, at + 4) > 1 ? get32(b, at + 8) : at + 8;
}

TEST(TiffFileTest, DamagedFilesEndInAnError) {
    ScratchDir dir;
    const Picture picture = photoPicture(400, 30, 5);
    writeOurs(dir.path("rgb.tif"), picture, Kind::kChunky, kTiffII);
    writeOurs(dir.path("ycc.tif"), picture, Kind::kYCC, kTiffII);
    const Bytes rgb = readFile(dir.path("rgb.tif"));
    const Bytes ycc = readFile(dir.path("ycc.tif"));
    using Damage = void (*)(Bytes&);
    struct Case {
        const char* name;
        bool ycc;
        // A plain function pointer, which the lambdas below can become because they capture
        // nothing.
        Damage damage;
        // readRc is compared when open succeeds; elsewhere its 0 is a filler.
        ZopResult openRc, readRc;
    };
    // Open finds faults of layout: strips outside the file, impossible sizes, broken directory
    // chains. Strip sizes that disagree with the picture show up in the read. An RGB strip 3 bytes
    // short is an error there, while a YCbCr strip cut to 10 bytes still reads.
    const Case cases[] = {
        {"intact RGB", false, [](Bytes&) {}, kOk, kOk},
        {"intact YCbCr", true, [](Bytes&) {}, kOk, kOk},
        {"strips cut off", false, [](Bytes& b) { b.erase(b.end() - 100, b.end()); }, kSubfileData,
         0},
        {"YCbCr strips cut off", true, [](Bytes& b) { b.pop_back(); }, kSubfileData, 0},
        {"strip offset past the end", false,
         [](Bytes& b) { put32(b, firstValueOf(b, 0x111), 0xFFFFFF00); }, kSubfileData, 0},
        {"strip byte count past the end", true,
         [](Bytes& b) { put32(b, firstValueOf(b, 0x117), 0xFFFFFFF0); }, kSubfileData, 0},
        {"strip of another size", false,
         [](Bytes& b) { put32(b, firstValueOf(b, 0x117), get32(b, firstValueOf(b, 0x117)) - 3); },
         kOk, kSubfileData},
        {"YCbCr strip longer than its rows", true,
         [](Bytes& b) { put32(b, firstValueOf(b, 0x117), get32(b, firstValueOf(b, 0x117)) + 4); },
         kOk, kSubfileData},
        {"YCbCr strip shorter than its rows", true,
         [](Bytes& b) { put32(b, firstValueOf(b, 0x117), 10); }, kOk, kOk},
        {"rows per strip 0", false, [](Bytes& b) { put32(b, entryOf(b, 0x116) + 8, 0); },
         kSubfileData, 0},
        {"width of 2^32 - 1", false, [](Bytes& b) { put32(b, entryOf(b, 0x100) + 8, 0xFFFFFFFF); },
         kSubfileData, 0},
        {"YCbCr subsampling 4x1", true, [](Bytes& b) { put16(b, entryOf(b, 0x212) + 8, 4); }, kOk,
         kUnsupported},
        {"YCbCr subsampling 2x2 in strips of odd rows", true,
         [](Bytes& b) {
             // The second SHORT of the pair is the vertical factor, so this makes it 2. Strips of
             // 9 rows then do not divide into pairs of rows.
             put16(b, entryOf(b, 0x212) + 10, 2);
             put32(b, entryOf(b, 0x116) + 8, 9);
         },
         kSubfileData, 0},
        {"YCbCr taller than the file", true,
         [](Bytes& b) { put32(b, entryOf(b, 0x101) + 8, 30000); }, kSubfileData, 0},
        {"XResolution of type 13", false, [](Bytes& b) { put16(b, entryOf(b, 0x11A) + 2, 13); },
         kTagAbsent, 0},
        {"first IFD past the end", false, [](Bytes& b) { put32(b, 4, uint32_t(b.size()) + 2); },
         kNotTiff, 0},
        {"IFD chain looping on itself", false, [](Bytes& b) { put32(b, nextIFDOffsetAt(b), 8); },
         kNotTiff, 0},
        {"IFD chain looping through a second IFD", true,
         [](Bytes& b) {
             // Keeps the added IFD on an even offset, as TIFF wants.
             if (b.size() % 2) b.push_back(0);
             // Taken before the bytes are appended, so the size is the offset at which the new IFD
             // will start.
             put32(b, nextIFDOffsetAt(b), uint32_t(b.size()));
             const uint8_t second[6] = {0, 0, 8, 0, 0, 0};  // no entries, next back to the first
             b.insert(b.end(), second, second + 6);
         },
         kNotTiff, 0},
        {"next IFD past the end", true,
         [](Bytes& b) { put32(b, nextIFDOffsetAt(b), uint32_t(b.size()) - 4); }, kNotTiff, 0},
        {"2049 entries", false,
         [](Bytes& b) {
             // The count is the first field of the IFD at offset 8. The added bytes give the
             // directory room for that many entries, so it is the limit that refuses it and not
             // the end of the file.
             put16(b, 8, 2049);
             b.resize(b.size() + 12 * 2049);
         },
         kNotTiff, 0},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.ycc ? ycc : rgb;
        c.damage(bytes);
        const Opened o = c.ycc ? openBytes<TiffYCCReader>(bytes) : openBytes<TiffRGBReader>(bytes);
        EXPECT_EQ(o.openRc, c.openRc) << c.name;
        if (o.openRc == kOk) {
            EXPECT_EQ(o.readRc, c.readRc) << c.name;
        }
    }
}

}  // namespace
}  // namespace zopfmt::test
