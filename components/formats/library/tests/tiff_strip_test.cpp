/*
 * Writes small pictures as strip TIFF files, reads them back and compares the samples, with
 * libtiff as the independent second party on both the writing and the reading side. A write goes
 * from a stream through TIFF_Storage and TIFF_Subfile to a writer, a read takes the same layers up
 * to a reader, and analyze() must succeed before samples are asked for. RGB cases demand exact
 * bytes. YCbCr cases compare planes exactly and converted RGB only within a tolerance. Further
 * cases build directories by hand or damage finished files, so that each refusal can be tied to
 * one wrong field.
 */
#include "zopfmt/tiff_strip.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <utility>

#include "test_support.h"
#include "tiff_test_support.h"

namespace zopfmt::test {
namespace {

// Writes a picture as a TIFF file of ours: one IFD, RGB chunky or planar strips.
void writeOurs(const std::filesystem::path& path, const Picture& picture, bool planar,
               uint16_t order) {
    // The order of calls matters: createAs starts the file, writeInformation places the IFD, and
    // only then does ifdOffset() give the value that the header must point to. The samples follow
    // last. The ASSERT macros return from this helper only, so a caller carries on after a failure
    // here and meets it again when it reads the file.
    FileStream file;
    ASSERT_EQ(file.open(path.c_str(), "w+b"), kOk);
    TIFF_Storage storage(file);
    ASSERT_EQ(storage.createAs(order), kOk);
    TIFF_Subfile ifd(storage);
    Image_RGB image;
    // The image borrows the pixels of the picture, and the const_cast is there only because attach
    // takes a mutable pointer. The detach() below ends the loan before the image is destroyed,
    // since the buffer belongs to the vector in the picture.
    ASSERT_EQ(image.attach(const_cast<uint8_t*>(picture.rgb.data()), picture.width, picture.height,
                           Image_RGB::kRGB),
              kOk);
    if (planar) {
        TIFF_PlanarRGBWriter writer(ifd);
        ASSERT_EQ(writer.writeInformation(image), kOk);
        ASSERT_EQ(storage.setFirstIFDOffset(ifd.ifdOffset()), kOk);
        ASSERT_EQ(writer.writeRGB(image), kOk);
    } else {
        TIFF_RGBWriter writer(ifd);
        ASSERT_EQ(writer.writeInformation(image), kOk);
        ASSERT_EQ(storage.setFirstIFDOffset(ifd.ifdOffset()), kOk);
        ASSERT_EQ(writer.writeRGB(image), kOk);
    }
    image.detach();
    ASSERT_EQ(file.close(), kOk);
}

// Reads the first IFD of a file with our reader.
ZopResult readOurs(const std::filesystem::path& path, Picture& out) {
    // Failures come back as result codes and not as assertions, so that a test can compare them
    // and add its case name. The picture is filled only after every step has passed, which leaves
    // it untouched on an error.
    FileStream file;
    if (file.open(path.c_str(), "rb") != kOk) return kBadArgument;
    TIFF_Storage storage(file);
    ZopResult rc = storage.open();
    if (rc != kOk) return rc;
    TIFF_Subfile ifd(storage);
    rc = ifd.read(storage.firstIFDOffset());
    if (rc != kOk) return rc;
    TIFF_RGBReader reader(ifd);
    rc = reader.analyze();
    if (rc != kOk) return rc;
    Image_RGB* image = nullptr;
    rc = reader.readRGB(image);
    if (rc != kOk) return rc;
    // readRGB hands over a heap object through its reference parameter, and from here on the
    // caller must free it.
    std::unique_ptr<Image_RGB> owned(image);
    out.width = image->width();
    out.height = image->height();
    // Pixels are taken as tightly packed rows of 3 bytes each. The cast makes the product a size_t
    // before the multiplication, so a large picture cannot overflow int.
    out.rgb.assign(image->pixels(), image->pixels() + size_t(out.width) * out.height * 3);
    return kOk;
}

TEST(TiffStripTest, OurFilesAreReadBackByUsAndByLibtiff) {
    struct Case {
        const char* name;
        bool planar;
        uint16_t order;
        int width, height;
    };
    // Each layout is paired with both byte orders, and the sizes differ so that the pictures do
    // not all divide evenly into strips.
    const Case cases[] = {{"chunky II", false, kTiffII, 123, 77},
                          {"chunky MM", false, kTiffMM, 1000, 100},
                          {"planar II", true, kTiffII, 64, 40},
                          {"planar MM", true, kTiffMM, 333, 57}};
    ScratchDir dir;
    for (const auto& c : cases) {
        const Picture picture = photoPicture(c.width, c.height, 7);
        const auto path = dir.path(std::string(c.name) + ".tif");
        writeOurs(path, picture, c.planar, c.order);
        Picture ours;
        ASSERT_EQ(readOurs(path, ours), kOk) << c.name;
        EXPECT_EQ(ours.width, c.width) << c.name;
        EXPECT_EQ(ours.rgb, picture.rgb) << c.name;
        const Picture theirs = readWithLibtiff(path);
        EXPECT_EQ(theirs.width, c.width) << c.name;
        EXPECT_EQ(theirs.height, c.height) << c.name;
        EXPECT_EQ(theirs.rgb, picture.rgb) << c.name;
    }
}

TEST(TiffStripTest, BaselineFilesOfLibtiffAreReadPixelExact) {
    struct Case {
        const char* name;
        const char* mode;
        uint16_t planar;
        uint32_t rowsPerStrip;
    };
    // The strip heights are chosen against 61 rows. Strips of 5 rows give 13 strips with 1 row in
    // the last, strips of 7 rows give 9 per plane with 5 rows in the last, and 1000 rows per strip
    // exceeds the height, so one strip holds everything. The mode letters l and b select little
    // and big endian.
    const Case cases[] = {{"chunky little, 5 rows", "wl", PLANARCONFIG_CONTIG, 5},
                          {"chunky big, one strip", "wb", PLANARCONFIG_CONTIG, 1000},
                          {"planar little, 7 rows", "wl", PLANARCONFIG_SEPARATE, 7},
                          {"planar big, 1 row", "wb", PLANARCONFIG_SEPARATE, 1}};
    ScratchDir dir;
    const Picture picture = photoPicture(97, 61, 3);
    for (const auto& c : cases) {
        const auto path = dir.path("libtiff.tif");
        TIFF* tif = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(tif, nullptr);
        setBaselineFields(tif, picture, PHOTOMETRIC_RGB, c.planar, c.rowsPerStrip, 300.0f);
        Bytes line(size_t(picture.width) * 3);
        // Separate planes are written one after the other, all rows of red before any row of
        // green. Chunky data needs a single pass, with the sample index left at 0.
        for (uint16_t s = 0; s < (c.planar == PLANARCONFIG_SEPARATE ? 3 : 1); ++s) {
            for (int y = 0; y < picture.height; ++y) {
                const uint8_t* row = picture.pixel(0, y);
                if (c.planar == PLANARCONFIG_SEPARATE) {
                    // Picks one colour out of the interleaved row: with s = 1 and x = 2 it takes
                    // row[7], the green of the third pixel. Only the first width bytes of the line
                    // buffer are used in this layout.
                    for (int x = 0; x < picture.width; ++x) line[x] = row[3 * x + s];
                } else {
                    std::memcpy(line.data(), row, line.size());
                }
                ASSERT_EQ(TIFFWriteScanline(tif, line.data(), uint32_t(y), s), 1);
            }
        }
        // Closing writes the directory and flushes the data, so it has to happen before our reader
        // opens the same path.
        TIFFClose(tif);
        Picture ours;
        ASSERT_EQ(readOurs(path, ours), kOk) << c.name;
        EXPECT_EQ(ours.rgb, picture.rgb) << c.name;
    }
}

// An IFD of our own making with chosen strip fields, for analysis cases.
struct Handmade {
    MemoStream stream;
    TIFF_Storage storage{stream};
    TIFF_Subfile ifd{storage};
    Handmade() {
        stream.initialize(1 << 20);
        storage.createAs(kTiffII);
    }
};

TEST(TiffStripTest, AnalysisChecksTheStripTable) {
    struct Case {
        const char* name;
        uint32_t height, rowsPerStrip, strips;
        uint16_t planar;
        bool bitsPerSample;
        const uint16_t* required;
        ZopResult rc;
    };
    // 100 rows in strips of 30 need 4 strips, the last with 10 rows, and planar data needs that
    // number for each of 3 planes, hence 12. The last two cases lack the same tag but expect
    // different codes: with a list of required tags the absence itself is reported, without one
    // the wrong field count is.
    const Case cases[] = {
        {"chunky 100 rows by 30 in 4 strips", 100, 30, 4, 1, true, TIFF_BasicRequiredTags, kOk},
        {"chunky 100 rows by 30 in 3 strips", 100, 30, 3, 1, true, TIFF_BasicRequiredTags,
         kSubfileData},
        {"planar 100 rows by 30 in 12 strips", 100, 30, 12, 2, true, TIFF_BasicRequiredTags, kOk},
        {"planar in 4 strips", 100, 30, 4, 2, true, TIFF_BasicRequiredTags, kSubfileData},
        {"rows per strip 0", 100, 0, 4, 1, true, TIFF_BasicRequiredTags, kSubfileData},
        {"no BitsPerSample, no list", 100, 30, 4, 1, false, nullptr, kFieldCount},
        {"no BitsPerSample, basic list", 100, 30, 4, 1, false, TIFF_BasicRequiredTags, kTagAbsent},
    };
    for (const auto& c : cases) {
        Handmade h;
        const uint32_t width = 10;
        auto& ifd = h.ifd;
        // An IFD is built in three steps: add declares tag, type and count, write lays the
        // directory out in the stream, and atPut then fills in the values. Tags are added in
        // ascending order, as TIFF demands of a directory.
        ifd.add(0x100, kTiffLong, 1);
        ifd.add(0x101, kTiffLong, 1);
        if (c.bitsPerSample) ifd.add(0x102, kTiffShort, 3);
        ifd.add(0x103, kTiffShort, 1);
        ifd.add(0x106, kTiffShort, 1);
        ifd.add(0x111, kTiffLong, c.strips);
        ifd.add(0x115, kTiffShort, 1);
        ifd.add(0x116, kTiffLong, 1);
        ifd.add(0x117, kTiffLong, c.strips);
        ifd.add(0x11A, kTiffRational, 1);
        ifd.add(0x11B, kTiffRational, 1);
        ifd.add(0x11C, kTiffShort, 1);
        ifd.add(0x128, kTiffShort, 1);
        ASSERT_EQ(ifd.write(), kOk);
        uint32_t pixels = 0;  // room for the pixels the IFD claims
        ASSERT_EQ(h.storage.allocate(width * c.height * 3, pixels), kOk);
        const uint16_t bits[3] = {8, 8, 8}, one = 1, rgb = 2, three = 3;
        const TIFF_Rational res = {72, 1};
        // All strips share offset 8 and a length of 30 bytes. That is enough because only the
        // analysis runs here and no strip is decoded; what varies is the number of entries, which
        // has to match the count declared for 0x111 and 0x117.
        std::vector<uint32_t> offsets(c.strips, 8), counts(c.strips, 30);
        ifd.atPut(0x100, &width);
        ifd.atPut(0x101, &c.height);
        if (c.bitsPerSample) ifd.atPut(0x102, bits);
        ifd.atPut(0x103, &one);
        ifd.atPut(0x106, &rgb);
        ifd.atPut(0x111, offsets.data());
        ifd.atPut(0x115, &three);
        ifd.atPut(0x116, &c.rowsPerStrip);
        ifd.atPut(0x117, counts.data());
        ifd.atPut(0x11A, &res);
        ifd.atPut(0x11B, &res);
        ifd.atPut(0x11C, &c.planar);
        // The value 2 serves twice: as PhotometricInterpretation it means RGB, and here as
        // ResolutionUnit it means inch.
        ifd.atPut(0x128, &rgb);
        TIFF_RGBReader reader(ifd);
        EXPECT_EQ(reader.analyze(c.required), c.rc) << c.name;
        if (c.rc != kOk) {
            // A refused analysis must not leave dimensions behind that a caller could take for
            // valid ones.
            EXPECT_EQ(reader.width(), 0u) << c.name;
        }
    }
}

// Our file in memory, its IFD read back.
struct InMemory {
    MemoStream stream;
    TIFF_Storage storage{stream};
    TIFF_Subfile ifd{storage};

    // Writes the picture as the only IFD, chunky or planar.
    void write(const Picture& picture, uint16_t order, bool planar) {
        Image_RGB image;
        ASSERT_EQ(image.attach(const_cast<uint8_t*>(picture.rgb.data()), picture.width,
                               picture.height, Image_RGB::kRGB),
                  kOk);
        ASSERT_EQ(stream.initialize(1 << 20), kOk);
        ASSERT_EQ(storage.createAs(order), kOk);
        // Both writers are bound to the same ifd, but only the chosen one is used. This relies on
        // construction alone leaving the directory as it is.
        TIFF_RGBWriter chunky(ifd);
        TIFF_PlanarRGBWriter separate(ifd);
        ASSERT_EQ(planar ? separate.writeInformation(image) : chunky.writeInformation(image), kOk);
        ASSERT_EQ(storage.setFirstIFDOffset(ifd.ifdOffset()), kOk);
        ASSERT_EQ(planar ? separate.writeRGB(image) : chunky.writeRGB(image), kOk);
        image.detach();
    }
};

TEST(TiffStripTest, LinesComeInChunksAndTheStripsAreLaidOutAsPlanned) {
    const Picture picture = photoPicture(1000, 100, 5);
    InMemory m;
    m.write(picture, kTiffII, false);
    // A row takes 1000 * 3 = 3000 bytes and the writer puts 3 rows into a strip, so 33 full strips
    // of 9000 bytes cover 99 rows and the 34th holds the last row with 3000 bytes.
    EXPECT_EQ(m.ifd.countAt(0x111), 34u);
    std::vector<uint32_t> counts(34);
    ASSERT_EQ(m.ifd.intValueAt(0x117, counts.data(), 34), kOk);
    EXPECT_EQ(counts[0], 9000u);
    EXPECT_EQ(counts[33], 3000u);

    TIFF_RGBReader reader(m.ifd);
    ASSERT_EQ(reader.analyze(), kOk);
    uint32_t row = 0;
    // Chunks of 16 rows do not line up with strips of 3 rows, so the reader has to carry a partly
    // used strip over from one call to the next. Six chunks give 96 rows, and the seventh request
    // for 16 returns only the 4 that are left.
    for (uint32_t want : {16u, 16u, 16u, 16u, 16u, 16u, 4u}) {
        Image_RGB* lines = nullptr;
        ASSERT_EQ(reader.readRGBLines(lines, 16), kOk);
        std::unique_ptr<Image_RGB> owned(lines);
        ASSERT_EQ(uint32_t(lines->height()), want);
        EXPECT_EQ(std::memcmp(lines->pixels(), picture.pixel(0, int(row)), want * 3000), 0) << row;
        row += want;
    }
    EXPECT_TRUE(reader.isCompleted());
    Image_RGB* none = nullptr;
    // Once the last row is out, a further call is an error and not an empty image, and the output
    // pointer stays null.
    EXPECT_EQ(reader.readRGBLines(none, 16), kBadState);
    EXPECT_EQ(none, nullptr);
}

TEST(TiffStripTest, PlanarWriterPutsRedStripsFirst) {
    const Picture picture = photoPicture(50, 20, 9);
    InMemory m;
    m.write(picture, kTiffMM, true);
    const uint32_t strips = m.ifd.countAt(0x111);
    // The strip table is split evenly between the colours, which makes strips / 3 and 2 * strips /
    // 3 below the exact indexes of the first green and the first blue strip.
    ASSERT_EQ(strips % 3, 0u);
    std::vector<uint32_t> offsets(strips);
    ASSERT_EQ(m.ifd.intValueAt(0x111, offsets.data(), strips), kOk);
    // Strictly rising offsets show that the strips lie in the stream in the order of the table, so
    // the red ones come first in the data as well as in the directory.
    for (uint32_t i = 1; i < strips; ++i) EXPECT_LT(offsets[i - 1], offsets[i]);
    // The first byte of each plane must be the matching sample of the top left pixel. Samples are
    // single bytes, so the MM order has no effect on them.
    EXPECT_EQ(m.stream.data()[offsets[0]], picture.pixel(0, 0)[0]);
    EXPECT_EQ(m.stream.data()[offsets[strips / 3]], picture.pixel(0, 0)[1]);
    EXPECT_EQ(m.stream.data()[offsets[2 * strips / 3]], picture.pixel(0, 0)[2]);
}

TEST(TiffStripTest, DamagedStripsAreRefused) {
    const Picture picture = photoPicture(400, 30, 2);
    InMemory m;
    m.write(picture, kTiffII, false);
    // The finished file is copied out so that each damaged variant starts from the same good
    // bytes.
    const Bytes good(m.stream.data(), m.stream.data() + m.stream.size());
    const uint32_t strips = m.ifd.countAt(0x111);
    std::vector<uint32_t> offsets(strips);
    ASSERT_EQ(m.ifd.intValueAt(0x111, offsets.data(), strips), kOk);
    // Several LONG counts do not fit into the 4 value bytes of a directory entry, so the value
    // here is the offset of the array of counts. That makes it usable as an index into the copied
    // bytes.
    const uint32_t countsAt = m.ifd.search(0x117)->value;

    struct Case {
        const char* name;
        Bytes bytes;
        ZopResult analyzeRc, readRc;
    };
    // Keeps just 10 bytes of the last strip. The directory lies in front of the strips, so it can
    // still be read, and the loss first shows when analyze checks the table.
    Bytes truncated(good.begin(), good.begin() + offsets.back() + 10);
    Bytes wrongCount = good;
    // The file is little endian, so this flips the lowest bit of the first count and changes it by
    // one. The count still lies within the file, which is why analysis passes and the mismatch
    // only comes out on reading.
    wrongCount[countsAt] ^= 1;  // the first strip no longer holds whole rows
    Bytes hugeCount = good;
    // Four bytes of 0xFF give the largest 32-bit count in either byte order.
    std::memset(hugeCount.data() + countsAt, 0xFF, 4);
    const Case cases[] = {{"strips cut off", truncated, kSubfileData, 0},
                          {"byte count of another size", wrongCount, kOk, kSubfileData},
                          {"byte count past the end", hugeCount, kSubfileData, 0}};
    for (const auto& c : cases) {
        MemoStream stream;
        ASSERT_EQ(stream.initialize(uint32_t(c.bytes.size())), kOk);
        ASSERT_EQ(stream.from(uint32_t(c.bytes.size()), c.bytes.data()), kOk);
        TIFF_Storage storage(stream);
        ASSERT_EQ(storage.open(), kOk) << c.name;
        TIFF_Subfile ifd(storage);
        ASSERT_EQ(ifd.read(storage.firstIFDOffset()), kOk) << c.name;
        TIFF_RGBReader reader(ifd);
        EXPECT_EQ(reader.analyze(), c.analyzeRc) << c.name;
        // Reading is tried only after a successful analysis, so the 0 given as readRc in the other
        // cases is a filler that is not compared.
        if (c.analyzeRc != kOk) continue;
        Image_RGB* out = nullptr;
        EXPECT_EQ(reader.readRGB(out), c.readRc) << c.name;
        // Frees an image if one was handed out, and does nothing if the pointer is still null.
        delete out;
    }
}

// ---- YCbCr strips ----

// A YCbCr image converted from a picture with the given factors and positioning.
std::unique_ptr<Image_YCC> yccOf(const Picture& picture, int16_t hf, int16_t vf,
                                 int16_t positioning) {
    // EXPECT is used in place of ASSERT because a gtest ASSERT can only stand in a function that
    // returns void. A failed step is therefore recorded, and the function still returns an image.
    Image_RGB rgb;
    EXPECT_EQ(rgb.attach(const_cast<uint8_t*>(picture.rgb.data()), picture.width, picture.height,
                         Image_RGB::kRGB),
              kOk);
    auto ycc = std::make_unique<Image_YCC>(hf, vf);
    EXPECT_EQ(ycc->create(picture.width, picture.height), kOk);
    ycc->setPositioning(positioning);
    EXPECT_EQ(ycc->copyFromRGB(&rgb), kOk);
    rgb.detach();
    return ycc;
}

// Joins Y, Cb and Cr into one buffer so that a single comparison covers a whole image. The
// dimensions are not part of the result, so both sides should have the same size and factors.
Bytes planesOf(const Image_YCC& ycc) {
    const size_t chroma = size_t(ycc.chromaWidth()) * ycc.chromaHeight();
    const size_t luma = size_t(ycc.width()) * ycc.height();
    Bytes out(ycc.yPlane(), ycc.yPlane() + luma);
    out.insert(out.end(), ycc.cbPlane(), ycc.cbPlane() + chroma);
    out.insert(out.end(), ycc.crPlane(), ycc.crPlane() + chroma);
    return out;
}

// The data units of a unit row, packed here independently of the writer for libtiff.
Bytes unitsOf(const Image_YCC& ycc) {
    // A data unit is hf * vf luma samples, row by row, followed by one Cb and one Cr. With 2 x 2
    // factors that is 6 bytes for 4 pixels. Width and height must be multiples of the factors: a
    // remainder in the width would be dropped, and one in the height would read beyond the luma
    // plane.
    const int hf = ycc.horizontalFactor(), vf = ycc.verticalFactor(), w = ycc.width();
    Bytes out;
    for (int row = 0; row < ycc.height(); row += vf) {
        for (int u = 0; u < w / hf; ++u) {
            for (int dy = 0; dy < vf; ++dy)
                for (int dx = 0; dx < hf; ++dx)
                    out.push_back(ycc.yPlane()[(row + dy) * w + u * hf + dx]);
            out.push_back(ycc.cbPlane()[row / vf * ycc.chromaWidth() + u]);
            out.push_back(ycc.crPlane()[row / vf * ycc.chromaWidth() + u]);
        }
    }
    return out;
}

// Keeps the same order as the RGB helper: directory, header offset, then samples. The directory is
// written from the image itself, so its factors and positioning are those that the later samples
// use.
void writeOursYCC(const std::filesystem::path& path, const Image_YCC& ycc, uint16_t order) {
    FileStream file;
    ASSERT_EQ(file.open(path.c_str(), "w+b"), kOk);
    TIFF_Storage storage(file);
    ASSERT_EQ(storage.createAs(order), kOk);
    TIFF_Subfile ifd(storage);
    TIFF_YCCWriter writer(ifd);
    ASSERT_EQ(writer.writeInformation(&ycc), kOk);
    ASSERT_EQ(storage.setFirstIFDOffset(ifd.ifdOffset()), kOk);
    ASSERT_EQ(writer.writeYCC(ycc), kOk);
    ASSERT_EQ(file.close(), kOk);
}

// Opens a file and reads its first IFD for a strip reader.
struct OpenedFile {
    FileStream file;
    TIFF_Storage storage{file};
    TIFF_Subfile ifd{storage};
    explicit OpenedFile(const std::filesystem::path& path) {
        EXPECT_EQ(file.open(path.c_str(), "rb"), kOk);
        EXPECT_EQ(storage.open(), kOk);
        EXPECT_EQ(ifd.read(storage.firstIFDOffset()), kOk);
    }
};

Picture pictureOf(const Image_RGB& image) {
    Picture p{image.width(), image.height(), {}};
    p.rgb.assign(image.pixels(), image.pixels() + size_t(p.width) * p.height * 3);
    return p;
}

TEST(TiffStripTest, OurYCbCrFilesAreReadBackByUsAndByLibtiff) {
    struct Case {
        const char* name;
        int16_t hf, vf;
        uint16_t order;
        int width, height;
    };
    // Widths are even wherever the horizontal factor is 2, and the 2x2 case also has an even
    // height, so no padding enters the comparison.
    const Case cases[] = {{"2x1 II", 2, 1, kTiffII, 640, 45},
                          {"2x1 MM", 2, 1, kTiffMM, 98, 33},
                          {"2x2 II", 2, 2, kTiffII, 98, 64},
                          {"1x1 MM", 1, 1, kTiffMM, 33, 20}};
    ScratchDir dir;
    for (const auto& c : cases) {
        const Picture picture = photoPicture(c.width, c.height, 11);
        // Centred chroma: libtiff replicates chroma as we do for that siting.
        const auto ycc = yccOf(picture, c.hf, c.vf, 1);
        const auto path = dir.path(std::string(c.name) + ".tif");
        writeOursYCC(path, *ycc, c.order);

        OpenedFile opened(path);
        TIFF_YCCReader reader(opened.ifd);
        ASSERT_EQ(reader.analyze(), kOk) << c.name;
        EXPECT_EQ(reader.horizontalFactor(), uint16_t(c.hf)) << c.name;
        EXPECT_EQ(reader.verticalFactor(), uint16_t(c.vf)) << c.name;
        EXPECT_EQ(reader.positioning(), 1) << c.name;
        Image_YCC* back = nullptr;
        ASSERT_EQ(reader.readYCC(back), kOk) << c.name;
        std::unique_ptr<Image_YCC> owned(back);
        EXPECT_EQ(planesOf(*back), planesOf(*ycc)) << c.name;
        Image_RGB* rgb = nullptr;
        // The same reader delivers the whole image a second time, now converted to RGB, without
        // another analysis in between.
        ASSERT_EQ(reader.readRGB(rgb), kOk) << c.name;
        std::unique_ptr<Image_RGB> ownedRGB(rgb);
        const Picture ours = pictureOf(*rgb);

        // Opens the file once just to see the tags as libtiff understands them. The pixels are
        // fetched separately, after this handle is closed.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.name;
        uint16_t photometric = 0, h = 0, v = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR) << c.name;
        EXPECT_EQ(h, uint16_t(c.hf)) << c.name;
        EXPECT_EQ(v, uint16_t(c.vf)) << c.name;
        TIFFClose(tif);
        const Picture theirs = libtiffRGBA(path);
        ASSERT_EQ(theirs.width, c.width) << c.name;
        // Two converters may round differently, so a small difference is allowed between the
        // readers. Against the source picture only a PSNR floor is asked for, because chroma
        // subsampling has already lost detail.
        EXPECT_LE(maxDifference(ours, theirs, true), 2) << c.name;
        EXPECT_GT(psnr(theirs, picture), 30.0) << c.name;
    }
}

TEST(TiffStripTest, BaselineYCbCrFilesOfLibtiffAreReadSampleExact) {
    struct Case {
        const char* name;
        const char* mode;
        int16_t hf, vf;
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {{"2x1 little, 5 rows", "wl", 2, 1, 5},
                          {"2x1 big, one strip", "wb", 2, 1, 1000},
                          {"2x2 little, 6 rows", "wl", 2, 2, 6}};
    ScratchDir dir;
    const Picture picture = photoPicture(96, 62, 4);
    for (const auto& c : cases) {
        const auto ycc = yccOf(picture, c.hf, c.vf, 2);
        // The strips are packed by hand because libtiff takes subsampled YCbCr as finished data
        // units. Comparing planes afterwards checks our unpacking against a packer that shares no
        // code with our writer.
        const Bytes units = unitsOf(*ycc);
        const auto path = dir.path("libtiff.tif");
        TIFF* tif = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(tif, nullptr);
        setBaselineFields(tif, picture, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, c.rowsPerStrip,
                          72.0f);
        // Subsampling has to be set before the first strip is written, as libtiff works out strip
        // sizes from it.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, c.hf, c.vf);
        TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
        // Gives luma a range of 0 to 255 and centres both chroma channels on 128. The tag cannot
        // be left out, since our reader refuses YCbCr data without it.
        float blackWhite[6] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, blackWhite);
        // Bytes in one row of units. For 2x2 factors and 96 x 62 pixels, 48 units of 6 bytes make
        // 288 bytes, and there are 31 such rows.
        const size_t unitRow = units.size() / (picture.height / c.vf);
        const uint32_t rows = std::min<uint32_t>(c.rowsPerStrip, uint32_t(picture.height));
        // Picture rows are turned into unit rows by dividing by vf. In the 2x2 case a strip of 6
        // rows is 3 unit rows or 864 bytes, so strip 1 starts at byte 864, and the eleventh strip
        // holds the last 2 rows in 288 bytes.
        for (uint32_t s = 0, row = 0; row < uint32_t(picture.height); ++s, row += rows) {
            const uint32_t n = std::min(rows, uint32_t(picture.height) - row);
            ASSERT_NE(
                TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(&units[row / c.vf * unitRow]),
                                      tmsize_t(n / c.vf * unitRow)),
                -1)
                << c.name;
        }
        TIFFClose(tif);

        OpenedFile opened(path);
        TIFF_YCCReader reader(opened.ifd);
        ASSERT_EQ(reader.analyze(), kOk) << c.name;
        EXPECT_EQ(reader.positioning(), 2) << c.name;
        Image_YCC* back = nullptr;
        ASSERT_EQ(reader.readYCC(back), kOk) << c.name;
        std::unique_ptr<Image_YCC> owned(back);
        EXPECT_EQ(planesOf(*back), planesOf(*ycc)) << c.name;
    }
}

TEST(TiffStripTest, YCbCrAnalysisChecksItsParameters) {
    struct Case {
        const char* name;
        uint32_t height;
        uint16_t factors[2];
        uint16_t positioning;
        uint32_t rowsPerStrip;
        uint16_t photometric, planar;
        bool blackWhite;
        uint32_t coefficientDenominator;
        ZopResult analyzeRc, readRc;
    };
    // Each refused case departs from a valid set in one respect. Height and rows per strip must be
    // multiples of the vertical factor, as a unit cannot be split between strips. The 4x1 case
    // separates the two stages: its directory is accepted, but reading it is not supported. A
    // readRc of 0 beside a failed analysis is not compared.
    const Case cases[] = {
        {"2x1 passes", 20, {2, 1}, 2, 5, 6, 1, true, 1000, kOk, kOk},
        {"4x1 passes the analysis only", 20, {4, 1}, 1, 5, 6, 1, true, 1000, kOk, kUnsupported},
        {"2x2 with an odd height", 21, {2, 2}, 1, 4, 6, 1, true, 1000, kSubfileData, 0},
        {"1x2", 20, {1, 2}, 1, 4, 6, 1, true, 1000, kSubfileData, 0},
        {"3x1", 20, {3, 1}, 1, 4, 6, 1, true, 1000, kSubfileData, 0},
        {"2x2 strips of odd rows", 20, {2, 2}, 1, 3, 6, 1, true, 1000, kSubfileData, 0},
        {"positioning 3", 20, {2, 1}, 3, 5, 6, 1, true, 1000, kSubfileData, 0},
        {"coefficient over 0", 20, {2, 1}, 1, 5, 6, 1, true, 0, kSubfileData, 0},
        {"no ReferenceBlackWhite", 20, {2, 1}, 1, 5, 6, 1, false, 1000, kTagAbsent, 0},
        {"RGB data", 20, {2, 1}, 1, 5, 2, 1, true, 1000, kSubfileKind, 0},
        {"planar data", 20, {2, 1}, 1, 5, 6, 2, true, 1000, kUnsupported, 0},
    };
    for (const auto& c : cases) {
        Handmade h;
        const uint32_t width = 12;
        auto& ifd = h.ifd;
        // Rounds up, so 20 rows in strips of 3 give 7. The strip table thus fits the height in
        // every case, and a refusal comes from the parameter under test.
        const uint32_t strips = (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
        for (auto [tag, type, count] :
             std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>>{
                 {0x100, kTiffLong, 1},
                 {0x101, kTiffLong, 1},
                 {0x102, kTiffShort, 3},
                 {0x103, kTiffShort, 1},
                 {0x106, kTiffShort, 1},
                 {0x111, kTiffLong, strips},
                 {0x115, kTiffShort, 1},
                 {0x116, kTiffLong, 1},
                 {0x117, kTiffLong, strips},
                 {0x11A, kTiffRational, 1},
                 {0x11B, kTiffRational, 1},
                 {0x11C, kTiffShort, 1},
                 {0x128, kTiffShort, 1},
                 {0x211, kTiffRational, 3},
                 {0x212, kTiffShort, 2},
                 {0x213, kTiffShort, 1}}) {
            ASSERT_EQ(ifd.add(tag, type, count), kOk);
        }
        if (c.blackWhite) {
            // 0x214 is the highest tag in use, so adding it last keeps the directory sorted.
            ASSERT_EQ(ifd.add(0x214, kTiffRational, 6), kOk);
        }
        ASSERT_EQ(ifd.write(), kOk);
        const uint16_t bits[3] = {8, 8, 8}, one = 1, three = 3, inch = 2;
        const TIFF_Rational res = {72, 1};
        const TIFF_Rational coefficients[3] = {
            {299, c.coefficientDenominator}, {587, 1000}, {114, 1000}};
        const TIFF_Rational blackWhite[6] = {{0, 1},   {255, 1}, {128, 1},
                                             {255, 1}, {128, 1}, {255, 1}};
        // Every strip holds zeros: the data does not matter to the analysis.
        const uint32_t stripBytes = c.rowsPerStrip * width * 2;
        uint32_t at = 0;
        ASSERT_EQ(h.storage.allocate(c.height * width * 2, at), kOk);
        // All strips point to the same zeroed area. Two bytes per pixel is exact for 2x1 factors,
        // where 12 pixels are 6 units of 4 bytes, so a strip of 5 rows has 120 bytes. The case
        // that must read successfully uses just these factors.
        std::vector<uint32_t> offsets(strips, at), counts(strips, stripBytes);
        ifd.atPut(0x100, &width);
        ifd.atPut(0x101, &c.height);
        ifd.atPut(0x102, bits);
        ifd.atPut(0x103, &one);
        ifd.atPut(0x106, &c.photometric);
        ifd.atPut(0x111, offsets.data());
        ifd.atPut(0x115, &three);
        ifd.atPut(0x116, &c.rowsPerStrip);
        ifd.atPut(0x117, counts.data());
        ifd.atPut(0x11A, &res);
        ifd.atPut(0x11B, &res);
        ifd.atPut(0x11C, &c.planar);
        ifd.atPut(0x128, &inch);
        ifd.atPut(0x211, coefficients);
        ifd.atPut(0x212, c.factors);
        ifd.atPut(0x213, &c.positioning);
        if (c.blackWhite) ifd.atPut(0x214, blackWhite);
        TIFF_YCCReader reader(ifd);
        EXPECT_EQ(reader.analyze(), c.analyzeRc) << c.name;
        if (c.analyzeRc != kOk) {
            // As with RGB, a failed analysis must leave no width behind.
            EXPECT_EQ(reader.width(), 0u) << c.name;
            continue;
        }
        Image_YCC* image = nullptr;
        EXPECT_EQ(reader.readYCC(image), c.readRc) << c.name;
        delete image;
    }
}

TEST(TiffStripTest, YCbCrLinesComeInWholeUnitRows) {
    const Picture picture = photoPicture(40, 40, 8);
    const auto ycc = yccOf(picture, 2, 2, 1);
    ScratchDir dir;
    const auto path = dir.path("lines.tif");
    writeOursYCC(path, *ycc, kTiffII);
    OpenedFile opened(path);
    TIFF_YCCReader reader(opened.ifd);
    ASSERT_EQ(reader.analyze(), kOk);
    Image_YCC* lines = nullptr;
    // One row is less than a unit row of 2, so there is nothing whole to deliver. The refusal must
    // not move the read position, as the loop below still expects row 0 first.
    EXPECT_EQ(reader.readYCCLines(lines, 1), kBadArgument);
    uint32_t row = 0;
    // A request is rounded down to whole unit rows, so asking for 5 yields 4. The chunks then add
    // up to 4 + 16 + 16 + 4 = 40 rows, the last one cut short by the end of the image.
    for (auto [ask, want] : {std::pair{5u, 4u}, {16u, 16u}, {16u, 16u}, {16u, 4u}}) {
        ASSERT_EQ(reader.readYCCLines(lines, ask), kOk) << row;
        std::unique_ptr<Image_YCC> owned(lines);
        ASSERT_EQ(uint32_t(lines->height()), want) << row;
        EXPECT_EQ(std::memcmp(lines->yPlane(), ycc->yPlane() + row * 40, want * 40), 0) << row;
        // Chroma has half the resolution both ways: 20 samples per line and one line for two
        // picture rows. At row 20 the comparison starts at sample 10 * 20 = 200.
        EXPECT_EQ(std::memcmp(lines->crPlane(), ycc->crPlane() + row / 2 * 20, want / 2 * 20), 0)
            << row;
        row += want;
    }
    EXPECT_TRUE(reader.isCompleted());
    EXPECT_EQ(reader.readYCCLines(lines, 16), kBadState);
}

TEST(TiffStripTest, YCbCrWriterPlansItsStripsAndRaisesAnOddWidth) {
    InMemory m;
    ASSERT_EQ(m.stream.initialize(1 << 20), kOk);
    ASSERT_EQ(m.storage.createAs(kTiffII), kOk);
    TIFF_YCCWriter writer(m.ifd);
    // None of these refused calls may change the settings. No valid call follows, so the factors
    // of 2 and 1 found in the file further down are the defaults of the writer.
    EXPECT_EQ(writer.setYCCParams(1, 2, 1, nullptr), kBadArgument);
    EXPECT_EQ(writer.setYCCParams(2, 1, 3, nullptr), kBadArgument);
    const Image_Rational zero[3] = {{1, 0}, {1, 1}, {1, 1}};
    EXPECT_EQ(writer.setYCCParams(2, 1, 2, zero), kBadArgument);
    const Picture picture = photoPicture(641, 20, 6);
    Image_RGB image;
    ASSERT_EQ(image.attach(const_cast<uint8_t*>(picture.rgb.data()), 641, 20, Image_RGB::kRGB),
              kOk);
    // A 640-sample unit row of 2 x 1 units is 1280 bytes: 7 rows per strip of about 8 KiB.
    ASSERT_EQ(writer.writeInformation(641, 20, TIFF_YCCWriterTags), kOk);
    ASSERT_EQ(m.storage.setFirstIFDOffset(m.ifd.ifdOffset()), kOk);
    ASSERT_EQ(writer.writeRGB(image), kOk);
    image.detach();
    EXPECT_EQ(m.ifd.countAt(0x111), 3u);
    uint32_t width = 0, rows = 0;
    ASSERT_EQ(m.ifd.intValueAt(0x100, &width, 1), kOk);
    ASSERT_EQ(m.ifd.intValueAt(0x116, &rows, 1), kOk);
    // An odd width cannot be split into units of two, so 641 becomes 642. A row is then 321 units
    // of 4 bytes, or 1284 bytes, and the 20 rows fall into strips of 7, 7 and 6.
    EXPECT_EQ(width, 642u);
    EXPECT_EQ(rows, 7u);
    std::vector<uint32_t> counts(3);
    ASSERT_EQ(m.ifd.intValueAt(0x117, counts.data(), 3), kOk);
    EXPECT_EQ(counts, (std::vector<uint32_t>{7 * 1284, 7 * 1284, 6 * 1284}));
    uint16_t factors[2] = {};
    ASSERT_EQ(m.ifd.valueAt(0x212, factors, sizeof factors), kOk);
    EXPECT_EQ(factors[0], 2);
    EXPECT_EQ(factors[1], 1);

    TIFF_YCCReader reader(m.ifd);
    ASSERT_EQ(reader.analyze(), kOk);
    Image_YCC* back = nullptr;
    ASSERT_EQ(reader.readYCC(back), kOk);
    std::unique_ptr<Image_YCC> owned(back);
    // The pad column repeats the last luma of its row.
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(back->yPlane()[y * 642 + 641], back->yPlane()[y * 642 + 640]) << y;
    // Strip by strip the writer converts exactly as one whole-image conversion does.
    Image_YCC whole(2, 1);
    // The target is created with the raised width while the source still has 641 columns, so the
    // conversion has to fill the pad column itself, in the same way as the writer does.
    ASSERT_EQ(whole.create(642, 20), kOk);
    ASSERT_EQ(image.attach(const_cast<uint8_t*>(picture.rgb.data()), 641, 20, Image_RGB::kRGB),
              kOk);
    ASSERT_EQ(whole.copyFromRGB(&image), kOk);
    image.detach();
    EXPECT_EQ(planesOf(*back), planesOf(whole));
}

TEST(TiffStripTest, GPSVariantsLinkAGPSIFDBehindTheImageIFD) {
    const uint8_t version[4] = {2, 2, 0, 0};
    // The list ends with an all-zero entry. The tag of the real entry is 0x0000 too, so the end
    // can only be told by the other fields, not by the tag number.
    const TIFF_Entry gpsTags[] = {{0x0000, kTiffByte, 4, version}, {0, 0, 0, nullptr}};
    const Picture picture = photoPicture(64, 30, 12);
    const auto ycc = yccOf(picture, 2, 1, 2);
    enum Kind { kChunky, kPlanar, kYCC };
    for (Kind kind : {kChunky, kPlanar, kYCC}) {
        ScratchDir dir;
        const auto path = dir.path("gps.tif");
        {
            FileStream file;
            ASSERT_EQ(file.open(path.c_str(), "w+b"), kOk);
            TIFF_Storage storage(file);
            ASSERT_EQ(storage.createAs(kTiffMM), kOk);
            TIFF_Subfile ifd(storage);
            Image_RGB image;
            ASSERT_EQ(
                image.attach(const_cast<uint8_t*>(picture.rgb.data()), 64, 30, Image_RGB::kRGB),
                kOk);
            TIFF_RGBWriter chunky(ifd);
            TIFF_PlanarRGBWriter planar(ifd);
            TIFF_YCCWriter yccWriter(ifd);
            // Without GPS tags the call is refused. It must leave the ifd and the storage as they
            // were, because the real write below uses the same objects.
            EXPECT_EQ(chunky.writeGPSInfo(image, nullptr, storage), kBadArgument);
            switch (kind) {
                case kChunky:
                    // writeGPSInfo takes the storage as well because it links the header to the
                    // image IFD itself. That is why there is no setFirstIFDOffset call in this
                    // test, although the file is later opened through that offset.
                    ASSERT_EQ(chunky.writeGPSInfo(image, gpsTags, storage), kOk);
                    ASSERT_EQ(chunky.writeRGB(image), kOk);
                    break;
                case kPlanar:
                    ASSERT_EQ(planar.writeGPSInfo(image, gpsTags, storage), kOk);
                    ASSERT_EQ(planar.writeRGB(image), kOk);
                    break;
                case kYCC:
                    ASSERT_EQ(yccWriter.writeGPSInfo(ycc.get(), gpsTags, storage), kOk);
                    ASSERT_EQ(yccWriter.writeYCC(*ycc), kOk);
                    break;
            }
            image.detach();
            ASSERT_EQ(file.close(), kOk);
        }
        OpenedFile opened(path);
        uint32_t gpsAt = 0;
        // 0x8825 in the image directory holds the offset of the GPS directory. That one is read
        // through a second TIFF_Subfile on the same storage, so the image IFD stays loaded for the
        // reader below.
        ASSERT_EQ(opened.ifd.intValueAt(0x8825, &gpsAt, 1), kOk) << kind;
        TIFF_Subfile gps(opened.storage);
        ASSERT_EQ(gps.read(gpsAt), kOk) << kind;
        uint8_t read[4] = {};
        ASSERT_EQ(gps.valueAt(0x0000, read, sizeof read), kOk) << kind;
        EXPECT_EQ(std::memcmp(read, version, 4), 0) << kind;
        if (kind == kYCC) {
            TIFF_YCCReader reader(opened.ifd);
            ASSERT_EQ(reader.analyze(), kOk);
            Image_YCC* back = nullptr;
            ASSERT_EQ(reader.readYCC(back), kOk);
            std::unique_ptr<Image_YCC> owned(back);
            // YCbCr is compared as planes, since a conversion to RGB would not give back the exact
            // source. The two RGB kinds go through libtiff, which also shows that the additional
            // directory does not disturb another reader.
            EXPECT_EQ(planesOf(*back), planesOf(*ycc));
        } else {
            EXPECT_EQ(readWithLibtiff(path).rgb, picture.rgb) << kind;
        }
    }
}
}  // namespace
}  // namespace zopfmt::test
