// Header checks of the file exports.
#include "export_file_checks.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kBadMarker = 2005;
constexpr int kNoBmMark = 2006;
constexpr int kBadTiffTag = 2007;
constexpr int kUnsupportedForm = 2009;
constexpr int kTooSmall = 2011;

std::unique_ptr<CQoroIOStream> OpenSource(const QoroFileSource& source) {
    if (source.path) {
        auto file = std::make_unique<CQoroFileStream>();
        file->Open(source.path, "rb");
        return file;
    }
    return std::make_unique<CQoroMemoryStream>(source.data, source.size, "rb");
}

uint16_t ReadBigEndian16(CQoroIOStream& s) {
    uint8_t b[2];
    s.Read(b, 2, 1);
    return uint16_t(b[0] << 8 | b[1]);
}

uint8_t ReadByte(CQoroIOStream& s) {
    uint8_t b;
    s.Read(&b, 1, 1);
    return b;
}

// The EXIF attribute of the source, or null when its EXIF block does not parse (a block that
// ends early does not parse either).
std::unique_ptr<CQoroExifTag> ParseExif(CQoroIOStream& s) {
    auto exif = std::make_unique<CQoroExifTag>();
    try {
        if (exif->Data().Parse(s) == 0) return exif;
    } catch (const CQoroException&) {
    }
    return nullptr;
}

// The checks every format shares once its own have passed: 8 bits and 3 channels, at least 16
// pixels each way, and sizes whose export buffers (the larger, a bitmap with padded rows) fit
// the engine's 32-bit byte counts.
void ValidateDescription(const CQoroImageInfo& info) {
    if (info.GetDepthBits() != 8 || info.GetChannels() != 3) QORO_THROW(kUnsupportedForm);
    if (info.m_width < 16 || info.m_height < 16) QORO_THROW(kTooSmall);
    const uint64_t row = (uint64_t(info.m_width) * 3 + 3) / 4 * 4;
    if (row * uint64_t(info.m_height) + 40 > UINT32_MAX) QORO_THROW(kUnsupportedForm);
}

void Describe(CQoroImageInfo& info, int32_t width, int32_t height,
              std::unique_ptr<CQoroImageTag> attribute) {
    info.m_width = width;
    info.m_height = height;
    info.m_type = kQoroTypeRgb8;
    delete info.m_attribute;
    info.m_attribute = attribute.release();
}

bool IsStartOfFrame(uint16_t marker) {
    return marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
           marker != 0xFFCC;
}

}  // namespace

QoroFileFormat QoroFileFormatOfPath(const char* path) {
    if (!path) return QoroFileFormat::kUnknown;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return QoroFileFormat::kUnknown;
    std::string extension(dot + 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* extension;
        QoroFileFormat format;
    } kTable[] = {
        {"jpg", QoroFileFormat::kJpeg},  {"jpe", QoroFileFormat::kJpeg},
        {"jpeg", QoroFileFormat::kJpeg}, {"tif", QoroFileFormat::kTiff},
        {"tiff", QoroFileFormat::kTiff}, {"bmp", QoroFileFormat::kBmp},
        {"dib", QoroFileFormat::kBmp},   {"rle", QoroFileFormat::kBmp},
    };
    for (const auto& entry : kTable)
        if (extension == entry.extension) return entry.format;
    return QoroFileFormat::kUnknown;
}

void QoroCheckImageHeader(QoroFileFormat format, const QoroFileSource& source,
                          CQoroImageInfo& info) {
    switch (format) {
        case QoroFileFormat::kJpeg:
            return QoroCheckJpegHeader(source, info);
        case QoroFileFormat::kTiff:
            return QoroCheckTiffHeader(source, info);
        case QoroFileFormat::kBmp:
            return QoroCheckBmpHeader(source, info);
        case QoroFileFormat::kUnknown:
            break;
    }
    QORO_THROW(2008);
}

void QoroCheckJpegHeader(const QoroFileSource& source, CQoroImageInfo& info) {
    auto stream = OpenSource(source);
    CQoroIOStream& s = *stream;
    if (ReadBigEndian16(s) != 0xFFD8) QORO_THROW(kBadMarker);
    // The frame fields stay zero when the scan ends without a frame header.
    unsigned precision = 0, width = 0, height = 0, components = 0;
    bool sawApp1 = false;
    for (;;) {
        const uint16_t marker = ReadBigEndian16(s);
        if (marker < 0xFFC0) QORO_THROW(kBadMarker);
        if (IsStartOfFrame(marker)) {
            ReadBigEndian16(s);  // length
            precision = ReadByte(s);
            height = ReadBigEndian16(s);
            width = ReadBigEndian16(s);
            components = ReadByte(s);
            // Only the count is used; the component specifications are read past, however many
            // the header announces.
            uint8_t specifications[3 * 255];
            if (components > 0) s.Read(specifications, 3 * int(components), 1);
            break;
        }
        if (marker == 0xFFD9 || marker == 0xFFDA) break;
        if (marker == 0xFFE1) sawApp1 = true;
        // Every segment moves the scan forward: even a length below 2 leaves it past the marker.
        s.Seek(long(ReadBigEndian16(s)) - 2, 1);
    }
    std::unique_ptr<CQoroImageTag> attribute;
    if (sawApp1) attribute = ParseExif(s);
    if (!attribute) attribute = std::make_unique<CQoroJpegTag>(nullptr);
    Describe(info, int32_t(width), int32_t(height), std::move(attribute));
    if (precision != 8 || (components != 1 && components != 3)) QORO_THROW(kUnsupportedForm);
    ValidateDescription(info);
}

void QoroCheckTiffHeader(const QoroFileSource& source, CQoroImageInfo& info) {
    auto stream = OpenSource(source);
    std::unique_ptr<CQoroExifTag> exif = ParseExif(*stream);
    stream.reset();
    std::unique_ptr<CQoroTiffTag> tiff;
    if (!exif) {
        tiff = std::make_unique<CQoroTiffTag>();
        int result;
        try {
            result = source.path ? tiff->ReadFile(source.path)
                                 : tiff->ReadMemory(source.data, source.size);
        } catch (const CQoroException&) {
            result = kBadTiffTag;
        }
        if (result != 0) QORO_THROW(kBadTiffTag);
    }
    auto find = [&](uint16_t tag) { return exif ? exif->FindMainTag(tag) : tiff->FindTag(0, tag); };
    auto isInteger = [](const CQoroTagEntry* e) {
        return e->Type() == kQoroShort || e->Type() == kQoroLong;
    };
    // A required field: present, SHORT or LONG, of the count asked for (0: any above 0), and
    // readable.
    auto required = [&](uint16_t tag, uint32_t count) {
        const CQoroTagEntry* e = find(tag);
        int32_t value = 0;
        if (!e || !isInteger(e) || (count ? e->Count() != count : e->Count() == 0) ||
            !e->GetLong(&value))
            QORO_THROW(kBadTiffTag);
        return value;
    };
    // An optional field; typeCode is what a type other than SHORT or LONG gives.
    auto optional = [&](uint16_t tag, int32_t fallback, int typeCode) {
        const CQoroTagEntry* e = find(tag);
        if (!e) return fallback;
        if (!isInteger(e)) QORO_THROW(typeCode);
        int32_t value = 0;
        if (!e->GetLong(&value)) QORO_THROW(kBadTiffTag);
        return value;
    };
    const int32_t width = required(256, 1);
    const int32_t height = required(257, 1);
    const int32_t samples = required(277, 1);
    const int32_t bits = required(258, 0);
    const int32_t compression = optional(259, 1, kBadTiffTag);
    const int32_t photometric = optional(262, 2, kBadTiffTag);
    const int32_t planar = optional(284, 1, kUnsupportedForm);
    std::unique_ptr<CQoroImageTag> attribute;
    if (exif)
        attribute = std::move(exif);
    else
        attribute = std::move(tiff);
    Describe(info, width, height, std::move(attribute));
    if (samples != 3 || bits != 8 || (compression != 1 && compression != 5) ||
        (photometric != 2 && photometric != 6) || (planar != 1 && planar != 2))
        QORO_THROW(kUnsupportedForm);
    // A LONG size beyond the engine's signed 32-bit sizes reads as negative.
    if (width < 0 || height < 0) QORO_THROW(kUnsupportedForm);
    ValidateDescription(info);
}

void QoroCheckBmpHeader(const QoroFileSource& source, CQoroImageInfo& info) {
    auto stream = OpenSource(source);
    QoroBitmapFileHeader file;
    stream->Read(&file, sizeof file, 1);
    if (file.type != 0x4D42) QORO_THROW(kNoBmMark);
    QoroBitmapInfoHeader header;
    stream->Read(&header, sizeof header, 1);
    // A bottom-up height has no positive counterpart when it is the smallest int32.
    const bool heightFits = header.height != INT32_MIN;
    const int32_t height = heightFits ? (header.height < 0 ? -header.height : header.height) : 0;
    Describe(info, header.width, height, std::make_unique<CQoroBmpTag>(&file, header));
    if (!heightFits || header.planes != 1 || header.bitCount != 24 || header.compression > 2)
        QORO_THROW(kUnsupportedForm);
    ValidateDescription(info);
}

}  // namespace qoro
