/*
 * Checks the two ways a TIFF handle is opened here, over a memory block and over a file
 * descriptor, against a small picture that libtiff writes and that is read back as bytes. The
 * memory test decodes through the handle, then calls its seek and read callbacks directly to pin
 * their edge behaviour. The descriptor test follows failures from opening to a later read, and
 * expects them as exceptions carrying the library error code.
 */
#include "qorofile/qoro_tiff_glue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "qorotool/qoro_exception.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// A 4 x 3 RGB strip TIFF written by libtiff.
Bytes SmallTiff(const ScratchFolder& scratch) {
    const std::string path = scratch.Path("small.tif");
    TIFF* out = TIFFOpen(path.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 3);
    uint8_t row[12];
    for (uint32_t y = 0; y < 3; ++y) {
        // Bytes count up through the picture, so a row is known by its first value: row 2 starts
        // at 2 * 12 + 0 = 24.
        for (int i = 0; i < 12; ++i) row[i] = uint8_t(y * 12 + i);
        TIFFWriteScanline(out, row, y, 0);
    }
    TIFFClose(out);
    return ReadAll(path);
}

TEST(QoroTiffGlue, MemorySourceReadsSeeksAndNeverMaps) {
    ScratchFolder scratch;
    const Bytes file = SmallTiff(scratch);
    TIFF* tif = OpenTiffMemory(file.data(), uint32_t(file.size()));
    uint32_t width = 0, height = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height), 1);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 3u);
    uint8_t row[12];
    ASSERT_EQ(TIFFReadScanline(tif, row, 2, 0), 1);
    EXPECT_EQ(row[0], 24);
    EXPECT_NO_THROW(CheckTiff(tif));

    const thandle_t client = TIFFClientdata(tif);
    TIFFSeekProc seek = TIFFGetSeekProc(tif);
    TIFFReadWriteProc read = TIFFGetReadProc(tif);
    const toff_t size = file.size();
    EXPECT_EQ(seek(client, 10, SEEK_SET), 10u);
    EXPECT_EQ(seek(client, size + 1, SEEK_SET), 0u);  // beyond: the position stays
    EXPECT_EQ(seek(client, 0, SEEK_CUR), 10u);
    // 10 - 11 would fall before the start, so this too returns 0; the offset type is unsigned,
    // hence the cast of a negative step.
    EXPECT_EQ(seek(client, toff_t(-11), SEEK_CUR), 0u);
    EXPECT_EQ(seek(client, toff_t(-4), SEEK_END), size - 4);
    uint8_t bytes[8];
    // The last seek left 4 bytes, so a request for 8 gives a short count rather than an error.
    EXPECT_EQ(read(client, bytes, 8), 4);
    EXPECT_EQ(read(client, bytes, 8), 0);  // at the end
    EXPECT_EQ(seek(client, size, SEEK_SET), size);
    CloseTiffMemory(tif);
}

TEST(QoroTiffGlue, ErrorsAreRaisedOnTheHandleAsTheirCode) {
    const Bytes notTiff = {'J', 'P', 'E', 'G', 0, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { OpenTiffMemory(notTiff.data(), uint32_t(notTiff.size())); }),
              kQoroErrTiffLibrary);
    EXPECT_EQ(CodeOf([] { OpenTiffDescriptor(-1, "r"); }), kQoroErrTiffLibrary);

    ScratchFolder scratch;
    SmallTiff(scratch);
    const int fd = ::open(scratch.Path("small.tif").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The failed open has to leave fd usable, because the same descriptor is opened again below.
    EXPECT_EQ(CodeOf([&] { OpenTiffDescriptor(fd, "q"); }), kQoroErrTiffLibrary);

    ::lseek(fd, 5, SEEK_SET);  // opened from the start whatever the position
    TIFF* tif = OpenTiffDescriptor(fd, "r");
    uint32_t width = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(width, 4u);
    // An error libtiff reports later is raised once by the next check.
    uint8_t row[12];
    // Row 7 lies outside the 3-row picture; the failed read returns -1 without throwing, and the
    // error waits for CheckTiff.
    EXPECT_EQ(TIFFReadScanline(tif, row, 7, 0), -1);
    EXPECT_EQ(CodeOf([&] { CheckTiff(tif); }), kQoroErrTiffLibrary);
    EXPECT_NO_THROW(CheckTiff(tif));
    CloseTiffDescriptor(tif);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still open for its stream
    ::close(fd);
}

}  // namespace
}  // namespace qoro::test
