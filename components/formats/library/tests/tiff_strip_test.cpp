#include "zopfmt/tiff_strip.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>

#include "test_support.h"

namespace zopfmt::test {
namespace {

// Writes a picture as a TIFF file of ours: one IFD, RGB chunky or planar strips.
void writeOurs(const std::filesystem::path& path, const Picture& picture, bool planar,
               uint16_t order) {
    FileStream file;
    ASSERT_EQ(file.open(path.c_str(), "w+b"), kOk);
    TIFF_Storage storage(file);
    ASSERT_EQ(storage.createAs(order), kOk);
    TIFF_Subfile ifd(storage);
    Image_RGB image;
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
    std::unique_ptr<Image_RGB> owned(image);
    out.width = image->width();
    out.height = image->height();
    out.rgb.assign(image->pixels(), image->pixels() + size_t(out.width) * out.height * 3);
    return kOk;
}

Picture readWithLibtiff(const std::filesystem::path& path) {
    Picture p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return p;
    uint32_t w = 0, h = 0;
    uint16_t planar = 1, spp = 0, bits = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    p.width = int(w);
    p.height = int(h);
    p.rgb.resize(size_t(w) * h * 3);
    Bytes line(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        if (planar == PLANARCONFIG_CONTIG) {
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
            std::memcpy(p.rgb.data() + size_t(y) * w * 3, line.data(), size_t(w) * 3);
        }
    }
    if (planar == PLANARCONFIG_SEPARATE) {
        for (uint16_t s = 0; s < 3; ++s) {
            for (uint32_t y = 0; y < h; ++y) {
                EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, s), 1);
                for (uint32_t x = 0; x < w; ++x) p.rgb[(size_t(y) * w + x) * 3 + s] = line[x];
            }
        }
    }
    TIFFClose(tif);
    return p;
}

TEST(TiffStripTest, OurFilesAreReadBackByUsAndByLibtiff) {
    struct Case {
        const char* name;
        bool planar;
        uint16_t order;
        int width, height;
    };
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
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        Bytes line(size_t(picture.width) * 3);
        for (uint16_t s = 0; s < (c.planar == PLANARCONFIG_SEPARATE ? 3 : 1); ++s) {
            for (int y = 0; y < picture.height; ++y) {
                const uint8_t* row = picture.pixel(0, y);
                if (c.planar == PLANARCONFIG_SEPARATE) {
                    for (int x = 0; x < picture.width; ++x) line[x] = row[3 * x + s];
                } else {
                    std::memcpy(line.data(), row, line.size());
                }
                ASSERT_EQ(TIFFWriteScanline(tif, line.data(), uint32_t(y), s), 1);
            }
        }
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
        const uint16_t bits[3] = {8, 8, 8}, one = 1, rgb = 2, three = 3;
        const TIFF_Rational res = {72, 1};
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
        ifd.atPut(0x128, &rgb);
        TIFF_RGBReader reader(ifd);
        EXPECT_EQ(reader.analyze(c.required), c.rc) << c.name;
        if (c.rc != kOk) {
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
    EXPECT_EQ(m.ifd.countAt(0x111), 34u);
    std::vector<uint32_t> counts(34);
    ASSERT_EQ(m.ifd.intValueAt(0x117, counts.data(), 34), kOk);
    EXPECT_EQ(counts[0], 9000u);
    EXPECT_EQ(counts[33], 3000u);

    TIFF_RGBReader reader(m.ifd);
    ASSERT_EQ(reader.analyze(), kOk);
    uint32_t row = 0;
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
    EXPECT_EQ(reader.readRGBLines(none, 16), kBadState);
    EXPECT_EQ(none, nullptr);
}

TEST(TiffStripTest, PlanarWriterPutsRedStripsFirst) {
    const Picture picture = photoPicture(50, 20, 9);
    InMemory m;
    m.write(picture, kTiffMM, true);
    const uint32_t strips = m.ifd.countAt(0x111);
    ASSERT_EQ(strips % 3, 0u);
    std::vector<uint32_t> offsets(strips);
    ASSERT_EQ(m.ifd.intValueAt(0x111, offsets.data(), strips), kOk);
    for (uint32_t i = 1; i < strips; ++i) EXPECT_LT(offsets[i - 1], offsets[i]);
    EXPECT_EQ(m.stream.data()[offsets[0]], picture.pixel(0, 0)[0]);
    EXPECT_EQ(m.stream.data()[offsets[strips / 3]], picture.pixel(0, 0)[1]);
    EXPECT_EQ(m.stream.data()[offsets[2 * strips / 3]], picture.pixel(0, 0)[2]);
}

TEST(TiffStripTest, DamagedStripsAreRefused) {
    const Picture picture = photoPicture(400, 30, 2);
    InMemory m;
    m.write(picture, kTiffII, false);
    const Bytes good(m.stream.data(), m.stream.data() + m.stream.size());
    const uint32_t strips = m.ifd.countAt(0x111);
    std::vector<uint32_t> offsets(strips);
    ASSERT_EQ(m.ifd.intValueAt(0x111, offsets.data(), strips), kOk);
    const uint32_t countsAt = m.ifd.search(0x117)->value;

    struct Case {
        const char* name;
        Bytes bytes;
        ZopResult analyzeRc, readRc;
    };
    Bytes truncated(good.begin(), good.begin() + offsets.back() + 10);
    Bytes wrongCount = good;
    wrongCount[countsAt] ^= 1;  // the first strip no longer holds whole rows
    Bytes hugeCount = good;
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
        if (c.analyzeRc != kOk) continue;
        Image_RGB* out = nullptr;
        EXPECT_EQ(reader.readRGB(out), c.readRc) << c.name;
        delete out;
    }
}

}  // namespace
}  // namespace zopfmt::test
