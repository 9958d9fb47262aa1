/*
 * Decodes a TIFF from a file or a memory block into RGB rows, top row first. Opening checks the
 * four-byte mark and creates the libtiff handle. ReadHeader must come next, because it stores the
 * depth, compression, sample count and tile sizes that FastPath and ReadRgb depend on. ReadRgb
 * then either copies scanlines, keeping 16-bit samples, or goes through libtiff's 8-bit RGBA
 * raster for the remaining layouts. The type announced by ReadHeader rests on the same FastPath
 * test, so header and pixels agree.
 */
#include "qorofile/qoro_tiff_reader.h"

#include <cstring>
#include <vector>

#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// "II" or "MM" and 42 in that byte order.
bool IsTiffMark(const uint8_t* b) {
    return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42);
}

}  // namespace

void CQoroTiffReader::OpenFile(const char* path) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    // Comes before the checks of the new file, so a refused file leaves the reader closed and not
    // on the old picture.
    Close();
    m_path = path;
    auto file = std::make_unique<CQoroFileStream>();
    file->Open(path, "rb");
    uint8_t mark[4] = {};
    if (file->Size() < 4) QORO_THROW(kQoroErrNotTiff);
    file->Read(mark, 4, 1);
    if (!IsTiffMark(mark)) QORO_THROW(kQoroErrNotTiff);
    file->Seek(0, 0);
    m_tiff = OpenTiffDescriptor(file->Handle(), "r");
    // Stored only once the handle exists: Close uses m_file to tell a descriptor handle from a
    // memory one.
    m_file = std::move(file);
}

void CQoroTiffReader::OpenMemory(const void* data, uint32_t size) {
    if (!data) QORO_THROW(kQoroErrNullPointer);
    Close();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 4 || !IsTiffMark(bytes)) QORO_THROW(kQoroErrNotTiff);
    // The bytes are not copied; the handle and the tag reading in ReadHeader use them in place
    // until Close.
    m_tiff = OpenTiffMemory(data, size);
    m_data = bytes;
    m_size = size;
}

void CQoroTiffReader::Close() {
    // The handle goes before the stream, because releasing it may still use the descriptor.
    if (m_tiff) {
        if (m_file)
            CloseTiffDescriptor(m_tiff);
        else
            CloseTiffMemory(m_tiff);
        m_tiff = nullptr;
    }
    m_file.reset();
    m_data = nullptr;
    m_size = 0;
}

TIFF* CQoroTiffReader::Handle() const {
    if (!m_tiff) QORO_THROW(kQoroErrNullPointer);
    return m_tiff;
}

// Accepts untiled RGB without a palette, 8 or 16 bits deep, uncompressed (1) or LZW (5), with at
// least three samples. Tile sizes of 0 mean that the tags are absent.
bool CQoroTiffReader::FastPath() const {
    return (m_bits == 8 || m_bits == 16) && (m_compression == 1 || m_compression == 5) &&
           m_samples > 2 && m_tileWidth == 0 && m_tileLength == 0 && !m_colourMap &&
           m_photometric == PHOTOMETRIC_RGB;
}

void CQoroTiffReader::ReadHeader(CQoroImageInfo& info) {
    TIFF* tif = Handle();
    uint32_t width = 0, height = 0;
    // TIFFGetField leaves the variable alone when a tag is absent, so the value set before each
    // call is the default. A depth left at 0 is refused later by ReadRgb.
    m_photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &m_photometric);
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1) QORO_THROW(kQoroErrTiffNoWidth);
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) QORO_THROW(kQoroErrTiffNoLength);
    m_bits = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &m_bits);
    m_compression = 1;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &m_compression);
    if (m_compression == COMPRESSION_LZW && !m_lzwAllowed) QORO_THROW(kQoroErrTiffLzw);
    m_planar = 1;
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &m_planar);
    m_samples = 1;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &m_samples);
    m_tileWidth = m_tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &m_tileLength);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    m_colourMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1;
    CheckTiff(tif);
    // Sizes beyond the int32 of the description cannot be delivered.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
        QORO_THROW(kQoroErrTiffLibrary);

    info.m_width = int32_t(width);
    info.m_height = int32_t(height);
    // 16 bits are kept only on the fast path: a tiled 16-bit picture is announced as Rgb8, since
    // the RGBA raster has 8 bits a channel.
    info.m_type = FastPath() && m_bits == 16 ? kQoroTypeRgb16 : kQoroTypeRgb8;
    SetWidth(info.m_width);
    SetHeight(info.m_height);
    SetType(info.m_type);

    // The EXIF block when it reads, else the TIFF directories; neither leaves the old one.
    int result = -1;
    CQoroExifTag exif;
    try {
        // A file is read again by its path, apart from libtiff's descriptor. A throw counts as a
        // failed read, so damaged tags do not cost the picture.
        result = m_file ? exif.ReadFile(m_path.c_str()) : exif.ReadMemory(m_data, int(m_size), 0);
    } catch (...) {
        result = -1;
    }
    if (result == 0) {
        info.CopyAttribute(&exif);
        return;
    }
    CQoroTiffTag tiff;
    try {
        result = m_file ? tiff.ReadFile(m_path.c_str()) : tiff.ReadMemory(m_data, int(m_size));
    } catch (...) {
        result = -1;
    }
    if (result == 0) info.CopyAttribute(&tiff);
}

uint32_t CQoroTiffReader::GetRowBytes() const {
    return CalcImageByteSize(GetWidth(), 1, GetType());
}

void CQoroTiffReader::ReadScanline(void* row, uint32_t y, uint16_t sample) {
    // libtiff can report an error and still return success, so both are checked.
    if (TIFFReadScanline(Handle(), row, y, sample) < 0 || TakeTiffError(Handle()))
        QORO_THROW(kQoroErrTiffScanline);
}

void CQoroTiffReader::ReadRgb(void* buffer) {
    if (!buffer) QORO_THROW(kQoroErrNullPointer);
    if (GetWidth() == 0) QORO_THROW(kQoroErrWidthZero);
    if (GetHeight() == 0) QORO_THROW(kQoroErrHeightZero);
    if (m_bits == 0) QORO_THROW(kQoroErrNoSampleDepth);
    if (m_compression == COMPRESSION_LZW && !m_lzwAllowed) QORO_THROW(kQoroErrTiffLzw);
    auto* out = static_cast<uint8_t*>(buffer);
    if (!FastPath()) return ReadThroughRgba(out);

    TIFF* tif = Handle();
    const uint32_t width = uint32_t(GetWidth());
    const uint32_t sampleBytes = m_bits / 8;
    const uint32_t rowBytes = GetRowBytes();
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0) QORO_THROW(kQoroErrTiffScanline);
    std::vector<uint8_t> planes;
    for (uint32_t y = 0; y < uint32_t(GetHeight()); ++y, out += rowBytes) {
        // When the file's row has the size of the delivered row, it is decoded straight into the
        // buffer without a copy.
        if (m_planar == PLANARCONFIG_CONTIG && m_samples == 3 && uint64_t(scanline) == rowBytes) {
            ReadScanline(out, y, 0);
            continue;
        }
        if (m_planar == PLANARCONFIG_CONTIG) {
            // More than three samples: the first three of each pixel.
            planes.resize(size_t(scanline));
            ReadScanline(planes.data(), y, 0);
            const uint32_t pixelBytes = m_samples * sampleBytes;
            // Keeps the copy inside the scanline. Four 16-bit samples make 8 bytes a pixel, of
            // which 6 are copied, so 100 such pixels need 800 bytes.
            if (uint64_t(pixelBytes) * width > uint64_t(scanline)) QORO_THROW(kQoroErrTiffScanline);
            for (uint32_t x = 0; x < width; ++x)
                std::memcpy(out + x * 3 * sampleBytes, planes.data() + x * pixelBytes,
                            3 * sampleBytes);
            continue;
        }
        // Separate planes: the first three interleaved.
        planes.resize(size_t(scanline) * 3);
        // With separate planes a scanline holds one sample per pixel, and three of them lie one
        // after another in planes.
        if (uint64_t(width) * sampleBytes > uint64_t(scanline)) QORO_THROW(kQoroErrTiffScanline);
        for (uint16_t s = 0; s < 3; ++s) ReadScanline(planes.data() + s * scanline, y, s);
        // For 8-bit samples, x = 2 and s = 1 take byte 2 of the second plane to byte 7 of the row.
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < 3; ++s)
                std::memcpy(out + (x * 3 + s) * sampleBytes,
                            planes.data() + s * scanline + x * sampleBytes, sampleBytes);
    }
}

void CQoroTiffReader::ReadThroughRgba(uint8_t* out) {
    TIFF* tif = Handle();
    const uint32_t width = uint32_t(GetWidth());
    const uint32_t height = uint32_t(GetHeight());
    // The raster's size is checked in 64 bits before it is asked for.
    const uint64_t pixels = uint64_t(width) * height;
    // Allows 2^29 pixels, a raster of 2 GiB: 32768 by 16384 just passes.
    if (pixels > (uint64_t(1) << 31) / 4) QORO_THROW(kQoroErrTiffRgba);
    auto* raster = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(pixels * 4)));
    if (!raster) QORO_THROW(kQoroErrTiffRgba);
    // The last 0 lets libtiff go on after a read error; TakeTiffError still makes such a picture
    // fail.
    const int ok = TIFFReadRGBAImage(tif, width, height, raster, 0);
    if (!ok || TakeTiffError(tif)) {
        _TIFFfree(raster);
        QORO_THROW(kQoroErrTiffRgba);
    }
    // The raster's first row is the bottom one.
    for (uint32_t y = 0; y < height; ++y) {
        // With height 3, output row 0 comes from raster row 2. Alpha is dropped.
        const uint32_t* in = raster + size_t(height - 1 - y) * width;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            out[0] = uint8_t(TIFFGetR(in[x]));
            out[1] = uint8_t(TIFFGetG(in[x]));
            out[2] = uint8_t(TIFFGetB(in[x]));
        }
    }
    _TIFFfree(raster);
}

}  // namespace qoro
