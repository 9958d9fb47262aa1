/*
 * Builds the COM environment, sample files and comparisons that the format tests run on. The
 * fixture starts COM and registers the components before a test body creates format or image
 * objects. A Picture, held as top-down RGB samples, goes from here into an image block, a JPEG or
 * TIFF writer, or hand-laid BMP bytes; pictureOf turns an image block back into a Picture for
 * maxDifference. The JPEG and TIFF builders write to a memory stream and copy it out after the
 * writer has closed.
 */
#include "format_test.h"

#include <cstdlib>
#include <cstring>

#include "qel/com/alloc.h"
#include "qel/com/com.h"
#include "qel/com/regsvr.h"
#include "qel/com/testsupport.h"
#include "qel/messages/messages.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/exif_writer.h"
#include "zopfmt/jfif.h"
#include "zopfmt/tiff_file.h"

namespace zoptest {

using namespace zopfmt;
using zopfmt::test::toDIB;

namespace {
// The tool takes writable char pointers, hence the local arrays and the path passed by value.
bool registerPath(std::string path) {
    char tool[] = "qel-regsvr", silent[] = "/s";
    char* argv[] = {tool, silent, path.data()};
    return qel::registrationTool(3, argv) == 0;
}

Bytes memoBytes(MemoStream& s) {
    return Bytes(s.data(), s.data() + s.size());
}

// Puts a 40-byte header in front of the rows from toDIB. It declares 24 bits and a positive
// height, so the rows must be bottom-up; callers that pass data() + 40 as the pixel start rely on
// that header size.
Bytes packed(const Picture& p) {
    const Bytes dib = toDIB(p);
    ZopBitmapHeader h{40, p.width, p.height, 1, 24, 0, 0, 0, 0, 0, 0};
    Bytes out(sizeof h + dib.size());
    std::memcpy(out.data(), &h, sizeof h);
    std::copy(dib.begin(), dib.end(), out.begin() + sizeof h);
    return out;
}
}  // namespace

bool FormatTest::registerImageKit() {
    // The station's own image object and deformation component where they are built; the
    // stand-in otherwise.
    return qel::test::registerComponents({"Faultdesk", "Kitroster"}) &&
           (qel::test::registerComponents({"Canvasleaf", "Davivarizer", "Warpgrid"}) ||
            registerPath(QEL_TEST_CANVAS));
}

void FormatTest::SetUp() {
    // S_OK is required, not just success: a thread with COM already initialised gets S_FALSE,
    // which stops the test here.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_TRUE(registerImageKit());
    ASSERT_TRUE(qel::test::registerComponents(
        {"Tagleaf", "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf"}));
    std::filesystem::create_directories(root() / "files");
}

void FormatTest::TearDown() {
    CoUninitialize();
}

// ASSERT macros need a void function, so a failed creation is only recorded and the test continues
// with the pointer as it is.
qel::ComPtr<IZOPImageFormat> FormatTest::format(const CLSID& clsid) {
    qel::ComPtr<IZOPImageFormat> f;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImageFormat, f.out()),
              S_OK);
    return f;
}

qel::ComPtr<IZOPImage> FormatTest::image() {
    qel::ComPtr<IZOPImage> i;
    EXPECT_EQ(
        CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, i.out()),
        S_OK);
    return i;
}

std::filesystem::path FormatTest::write(const std::string& name, const Bytes& bytes) const {
    const auto path = file(name);
    std::filesystem::create_directories(path.parent_path());
    zopfmt::test::writeFile(path, bytes);
    return path;
}

// Header and pixels share one CoTaskMemAlloc block, which is not freed here after Attach. Only 24
// and 32 bits fit, because pixels are placed in steps of bits / 8 bytes.
void attachPicture(IZOPImage* image, const Picture& picture, int bits) {
    const LONG stride = ZOPStride(picture.width, bits);
    const size_t size = 40 + size_t(stride) * picture.height;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    std::memset(block, 0, size);
    BITMAPINFOHEADER h{40, picture.width, picture.height, 1, WORD(bits), 0, 0, 0, 0, 0, 0};
    std::memcpy(block, &h, sizeof h);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* s = picture.pixel(x, y);
            // Rows are stored bottom-up: with height 3, picture row 0 goes to stored row 2.
            BYTE* d = block + 40 + size_t(picture.height - 1 - y) * stride + size_t(x) * (bits / 8);
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            if (bits == 32) d[3] = 0x7F;
        }
    ASSERT_EQ(image->Attach(reinterpret_cast<BITMAPINFOHEADER*>(block), block + 40), S_OK);
}

// The getters' results are not checked; a pointer still null gives an empty Picture, as does a
// depth not listed. Depths 1, 4 and 8 are resolved through the colour table. The height must be
// positive, since rows are read bottom-up.
Picture pictureOf(IZOPImage* image) {
    BITMAPINFOHEADER* h = nullptr;
    BYTE* bits = nullptr;
    image->GetBitmapInfo(&h);
    image->GetImageBits(&bits);
    Picture p;
    if (!h || !bits) return p;
    const int depth = h->biBitCount;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return p;
    const BYTE* table = reinterpret_cast<const BYTE*>(h) + 40;
    p.width = h->biWidth;
    p.height = h->biHeight;
    p.rgb.resize(size_t(p.width) * p.height * 3);
    const LONG stride = ZOPStride(h->biWidth, depth);
    for (int y = 0; y < p.height; ++y) {
        const BYTE* row = bits + size_t(p.height - 1 - y) * stride;
        for (int x = 0; x < p.width; ++x) {
            uint8_t* d = p.rgb.data() + 3 * (size_t(y) * p.width + x);
            const BYTE* s = nullptr;
            if (depth >= 24) {
                s = row + size_t(x) * (depth / 8);
            } else {
                // Pixels fill each byte from its high end. At 4 bits, x = 5 is the low half of
                // row[2]; at 1 bit, x = 10 is bit 5 of row[1].
                unsigned index = depth == 8   ? row[x]
                                 : depth == 4 ? (x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4)
                                              : (row[x / 8] >> (7 - x % 8)) & 1;
                // A table entry starts with blue, green, red like a true-colour pixel, so the copy
                // below serves both cases.
                s = table + 4 * index;
            }
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    }
    return p;
}

// A size mismatch returns the largest difference two samples can have, so it fails any smaller
// tolerance. The subtraction is done in int: 10 against 250 gives 240.
int maxDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 255;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
    return worst;
}

// The code stays -1 when the component is null or does not offer IZOPErrInfo.
LONG errorCode(IUnknown* component) {
    qel::ComPtr<IZOPErrInfo> info;
    LONG code = -1;
    if (component && SUCCEEDED(component->QueryInterface(IID_IZOPErrInfo, info.out())))
        info->get_ErrorCode(&code);
    return code;
}

std::vector<std::string> EventRecorder::kinds() const {
    std::vector<std::string> k;
    for (const Seen& e : seen) k.push_back(e.kind);
    return k;
}

HRESULT EventRecorder::note(const char* kind, LONG id, LONG value) {
    seen.push_back({kind, id, value, qel::currentThreadId()});
    return S_OK;
}

// The cookie is not handed back, so the caller has no means to unadvise with it.
qel::ComPtr<EventRecorder> adviseRecorder(IUnknown* source) {
    qel::ComPtr<IZOPEvent> sink;
    EXPECT_EQ(qel::createInstance<EventRecorder>(IID_IZOPEvent, sink.out()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(qel::connectionAdvise(source, sink.get(), IID_IZOPEvent, &cookie), S_OK);
    return qel::ComPtr<EventRecorder>(static_cast<EventRecorder*>(sink.get()));
}

// Fields are declared with add, laid out by writeSubfiles and only then filled by atPut, so a new
// field needs both calls, with a matching type and count, on either side of writeSubfiles.
Bytes exifJpeg(const Picture& picture, const char* dateTimeOriginal, uint16_t flash) {
    Exif_MakeTable::makeTables();
    MemoStream out;
    EXPECT_EQ(out.initialize(uint32_t(picture.rgb.size() * 2 + (1 << 20))), kOk);
    Exif_CompWriter writer(out);
    EXPECT_EQ(writer.open(), kOk);
    EXPECT_EQ(writer.setYCCParams(2, 1, 2, nullptr), kOk);
    TIFF_Subfile* ifd0 = writer.primarySubfile();
    TIFF_Subfile* exif = writer.exifSubfile();
    // TIFF text counts include the closing NUL: the default date has 19 characters and is declared
    // as 20, as the 8-character maker name is declared as 9.
    const uint32_t dateCount = uint32_t(std::strlen(dateTimeOriginal) + 1);
    EXPECT_EQ(ifd0->add(kTagMake, kTiffAscii, 9), kOk);
    EXPECT_EQ(ifd0->add(kTagXResolution, kTiffRational, 1), kOk);
    EXPECT_EQ(ifd0->add(kTagYResolution, kTiffRational, 1), kOk);
    EXPECT_EQ(ifd0->add(kTagResolutionUnit, kTiffShort, 1), kOk);
    EXPECT_EQ(exif->add(kTagDateTimeOriginal, kTiffAscii, dateCount), kOk);
    EXPECT_EQ(exif->add(0x9209, kTiffShort, 1), kOk);      // Flash
    EXPECT_EQ(exif->add(0x9203, kTiffSRational, 1), kOk);  // BrightnessValue
    EXPECT_EQ(writer.writeSubfiles(), kOk);
    const TIFF_Rational dpi{300, 1};
    const uint16_t inches = 2;
    EXPECT_EQ(ifd0->atPut(kTagMake, "QELtest!"), kOk);
    EXPECT_EQ(ifd0->atPut(kTagXResolution, &dpi), kOk);
    EXPECT_EQ(ifd0->atPut(kTagYResolution, &dpi), kOk);
    EXPECT_EQ(ifd0->atPut(kTagResolutionUnit, &inches), kOk);
    EXPECT_EQ(exif->atPut(kTagDateTimeOriginal, dateTimeOriginal), kOk);
    EXPECT_EQ(exif->atPut(0x9209, &flash), kOk);
    // The numerator carries the 32-bit pattern of -150; the field was declared as a signed
    // rational, so it reads as -150 / 100 = -1.5.
    const TIFF_Rational brightness{uint32_t(-150), 100};
    EXPECT_EQ(exif->atPut(0x9203, &brightness), kOk);
    const Bytes thumb = packed(zopfmt::test::photoPicture(160, 120, 7));
    EXPECT_EQ(writer.writeThumbnail(thumb.data(), kExifThumbJPEG), kOk);
    const Bytes image = packed(picture);
    EXPECT_EQ(writer.writeImage(image.data()), kOk);
    EXPECT_EQ(writer.close(), kOk);
    return memoBytes(out);
}

Bytes jfifJpeg(const Picture& picture) {
    Exif_MakeTable::makeTables();
    MemoStream out;
    EXPECT_EQ(out.initialize(uint32_t(picture.rgb.size() * 2 + 4096)), kOk);
    JFIFWriter writer(out);
    EXPECT_EQ(writer.Open(), kOk);
    const Bytes image = packed(picture);
    EXPECT_EQ(
        writer.WriteDIB(reinterpret_cast<const ZopBitmapHeader*>(image.data()), image.data() + 40),
        kOk);
    EXPECT_EQ(writer.Close(), kOk);
    return memoBytes(out);
}

Bytes jfifThenExif(const Picture& picture) {
    // The Exif file's APP1 segment moved behind a JFIF APP0 segment.
    const Bytes exif = exifJpeg(picture);
    const Bytes app0 = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                        0x01, 0x02, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
    // The first two bytes are the start-of-image marker, which must stay ahead of every segment.
    Bytes out(exif.begin(), exif.begin() + 2);
    out.insert(out.end(), app0.begin(), app0.end());
    out.insert(out.end(), exif.begin() + 2, exif.end());
    return out;
}

namespace {
// The open callback holds the steps that differ between the TIFF writers; the rest of the sequence
// is shared.
template <class Writer, class Open>
Bytes tiffOf(const Picture& picture, Open open) {
    Exif_MakeTable::makeTables();
    MemoStream out;
    EXPECT_EQ(out.initialize(uint32_t(picture.rgb.size() * 2 + 4096)), kOk);
    Writer writer(out);
    EXPECT_EQ(open(writer), kOk);
    const Bytes image = packed(picture);
    EXPECT_EQ(writer.WriteDIB(reinterpret_cast<const Exif_BITMAPINFOHEADER*>(image.data()),
                              image.data() + 40),
              kOk);
    EXPECT_EQ(writer.Close(), kOk);
    return memoBytes(out);
}
}  // namespace

Bytes tiffRGB(const Picture& picture) {
    return tiffOf<TiffRGBWriter>(picture, [](TiffRGBWriter& w) { return w.Open(1); });
}

Bytes tiffYCC(const Picture& picture) {
    return tiffOf<TiffYCCWriter>(picture, [](TiffYCCWriter& w) {
        // A non-zero result is an error and is returned at once, so the parameters are set only on
        // an opened writer.
        ZopResult r = w.Open();
        return r ? r : w.SetYCCParams(2, 1, 2, nullptr);
    });
}

namespace {
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
// Writes the low byte first whatever the host's byte order: 54 becomes 36 00 00 00 in hex, and -3
// cast to unsigned becomes FD FF FF FF.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// A clrUsed of 0 means a full table, so 4 bits give 16 entries. bmpFile and indexedPicture both
// take their modulus from here, which keeps their patterns equal.
uint32_t entriesOf(const BmpLayout& s) {
    if (s.bits > 8) return 0;
    return s.clrUsed ? s.clrUsed : 1u << s.bits;
}
}  // namespace

Bytes bmpFile(const BmpLayout& s, const Picture& picture) {
    const uint32_t entries = entriesOf(s);
    const uint32_t stride = uint32_t(ZOPStride(s.width, s.bits));
    const uint32_t offBits = 54 + 4 * entries;
    // The default layout gives 54 + 12 * 3 = 90 bytes. The zero fill matters: header fields not
    // set below, row padding and the OR of packed pixels depend on it.
    Bytes b(offBits + size_t(stride) * s.height, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, offBits);
    put32(b, 14, 40);
    put32(b, 18, uint32_t(s.width));
    put32(b, 22, uint32_t(s.topDown ? -s.height : s.height));
    put16(b, 26, 1);
    put16(b, 28, s.bits);
    // Only the header field changes with compression; the rows below are written uncompressed in
    // any case.
    put32(b, 30, s.compression);
    put32(b, 38, uint32_t(s.xPelsPerMeter));
    put32(b, 42, uint32_t(s.yPelsPerMeter));
    put32(b, 46, s.clrUsed);
    for (uint32_t i = 0; i < entries; ++i) {
        b[54 + 4 * i] = uint8_t(i * 7);        // blue
        b[54 + 4 * i + 1] = uint8_t(255 - i);  // green
        b[54 + 4 * i + 2] = uint8_t(i * 40);   // red
    }
    for (int y = 0; y < s.height; ++y) {
        const int fileRow = s.topDown ? y : s.height - 1 - y;
        uint8_t* row = b.data() + offBits + size_t(fileRow) * stride;
        for (int x = 0; x < s.width; ++x) {
            if (s.bits >= 24) {
                const uint8_t* p = picture.pixel(x, y);
                uint8_t* d = row + size_t(x) * (s.bits / 8);
                d[0] = p[2], d[1] = p[1], d[2] = p[0];
                if (s.bits == 32) d[3] = 0;
            } else {
                // clrUsed must not exceed 1 << bits, or an index would spill into the neighbouring
                // pixel. At 4 bits with 16 entries, x = 2 and x = 3 in row 1 have indices 3 and 4
                // and share the byte 0x34.
                const uint32_t index = uint32_t(x + y) % entries;
                if (s.bits == 8) row[x] = uint8_t(index);
                if (s.bits == 4) row[x / 2] |= uint8_t(x % 2 ? index : index << 4);
                if (s.bits == 1) row[x / 8] |= uint8_t(index << (7 - x % 8));
            }
        }
    }
    return b;
}

// Valid only for depths up to 8, since deeper layouts have 0 entries and the modulus would divide
// by zero. With 16 entries, pixel (2, 1) has index 3 and the colour 120, 252, 21. topDown has no
// effect, as y counts from the top of the picture.
Picture indexedPicture(const BmpLayout& s) {
    const uint32_t entries = entriesOf(s);
    Picture p;
    p.width = s.width;
    p.height = s.height;
    p.rgb.resize(size_t(s.width) * s.height * 3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t i = uint32_t(x + y) % entries;
            uint8_t* d = p.rgb.data() + 3 * (size_t(y) * s.width + x);
            d[0] = uint8_t(i * 40), d[1] = uint8_t(255 - i), d[2] = uint8_t(i * 7);
        }
    return p;
}

}  // namespace zoptest
