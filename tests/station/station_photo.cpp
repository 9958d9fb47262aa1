// station_photo: turns a picture (binary PPM, as ImageMagick writes it) into a camera-style
// JPEG Exif file written by the format library: make, model, orientation and the time it was
// taken in its IFDs, the picture as its primary image. The station's acceptance tests drop
// these into a print folder.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zopfmt/bitmap_header.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/exif_writer.h"
#include "zopfmt/io_stream.h"

namespace {

using namespace zopfmt;

// Hands rc back so that main can print and exit in one statement: 0 on stdout when help was asked
// for, 2 on stderr for wrong arguments.
int usage(FILE* to, int rc) {
    std::fprintf(to,
                 "Usage: station_photo IN.ppm OUT.jpg ORIENTATION\n"
                 "\n"
                 "Writes the binary PPM picture IN.ppm (for instance from ImageMagick's\n"
                 "'convert ... ppm:IN.ppm') as a JPEG Exif file OUT.jpg whose 0th IFD holds the\n"
                 "Exif orientation ORIENTATION (1 to 8), a camera make and model, and whose Exif\n"
                 "IFD holds the time it was taken.\n");
    return rc;
}

// Failures after the arguments have been accepted end with exit code 1, which keeps them apart
// from the 2 of a usage error.
int fail(const std::string& why) {
    std::fprintf(stderr, "station_photo: %s\n", why.c_str());
    return 1;
}

// A PPM token: digits or the magic, after white space and comments.
bool token(std::istream& in, std::string& out) {
    out.clear();
    int c;
    while ((c = in.get()) != EOF) {
        if (c == '#') {
            while ((c = in.get()) != EOF && c != '\n') {
            }
        } else if (!std::isspace(c)) {
            break;
        }
    }
    // The loop also consumes the one white space character that ends the token. After the last
    // header token the stream therefore stands on the first pixel byte, so nothing more may be
    // skipped before the rows are read.
    while (c != EOF && !std::isspace(c)) {
        out += char(c);
        c = in.get();
    }
    return !out.empty();
}

// The picture as a packed 24-bit DIB: the header, then bottom-up BGR rows of 4-byte strides.
bool readPpm(const char* path, std::vector<uint8_t>& dib, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic, w, h, max;
    // The || chain reads the tokens in file order and stops at the first that is missing or wrong.
    // A maximum of 255 means one byte per sample, which the row size below relies on.
    if (!in || !token(in, magic) || magic != "P6" || !token(in, w) || !token(in, h) ||
        !token(in, max) || max != "255") {
        error = std::string(path) + " is not a binary PPM picture with 8-bit samples";
        return false;
    }
    const long width = std::strtol(w.c_str(), nullptr, 10);
    const long height = std::strtol(h.c_str(), nullptr, 10);
    // Text that is not a number comes out of strtol as 0 and is refused here too. The upper bound
    // keeps the buffer size and the int32_t casts in range.
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
        error = std::string(path) + " has a size of " + w + " x " + h;
        return false;
    }
    // Rounds the row up to a multiple of 4: a width of 5 gives 15 bytes, 18 after adding 3, and 16
    // once the low two bits are cleared. The zero fill below leaves the padding bytes 0.
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t{3};
    dib.assign(sizeof(Exif_BITMAPINFOHEADER) + stride * size_t(height), 0);
    const Exif_BITMAPINFOHEADER header{40, int32_t(width), int32_t(height), 1, 24, 0, 0, 0, 0, 0,
                                       0};
    std::memcpy(dib.data(), &header, sizeof header);
    std::vector<char> row(size_t(width) * 3);
    for (long y = 0; y < height; ++y) {
        if (!in.read(row.data(), std::streamsize(row.size()))) {
            error = std::string(path) + " ends inside its pixels";
            return false;
        }
        // A positive height in the header means bottom-up rows, so with a height of 3 the file's
        // rows 0, 1, 2 land in rows 2, 1, 0.
        uint8_t* out = dib.data() + sizeof header + size_t(height - 1 - y) * stride;
        for (long x = 0; x < width; ++x) {
            out[3 * x] = uint8_t(row[size_t(3 * x + 2)]);
            out[3 * x + 1] = uint8_t(row[size_t(3 * x + 1)]);
            out[3 * x + 2] = uint8_t(row[size_t(3 * x)]);
        }
    }
    return true;
}

// Only declares the entry; its value follows later through atPut. The count includes the
// terminating NUL, so a 19-character time takes 20.
ZopResult addText(TIFF_Subfile* ifd, uint16_t tag, const char* text) {
    return ifd->add(tag, kTiffAscii, uint32_t(std::strlen(text) + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout, 0);
    if (argc != 4) return usage(stderr, 2);
    char* end = nullptr;
    const long orientationArg = std::strtol(argv[3], &end, 10);
    // The check on end refuses trailing characters such as "3x"; an empty argument parses as 0 and
    // fails the range.
    if (*end != '\0' || orientationArg < 1 || orientationArg > 8) {
        std::fprintf(stderr, "station_photo: the orientation is 1 to 8, not '%s'\n", argv[3]);
        return 2;
    }
    std::vector<uint8_t> dib;
    std::string error;
    if (!readPpm(argv[1], dib, error)) return fail(error);

    // OUT.jpg is opened only once the picture has been read in full, so bad input leaves an
    // existing file untouched.
    FileStream file;
    if (file.open(argv[2], "w+b") != kOk) return fail(std::string("cannot write ") + argv[2]);
    Exif_CompWriter writer(file);
    const char* make = "Kestovan";
    const char* model = "QEL Test Camera";
    const char* taken = "2026:12:15 08:30:00";
    const uint16_t orientation = uint16_t(orientationArg);
    TIFF_Subfile* ifd0 = nullptr;
    TIFF_Subfile* exif = nullptr;
    // From here each step runs only while rc is kOk, so the first failure skips the rest and its
    // code reaches the message at the end. The two IFD pointers stay null until the writer is set
    // up, and the same checks guard their use.
    ZopResult rc = writer.open();
    if (rc == kOk) rc = writer.setYCCParams(2, 1, 2, nullptr);
    if (rc == kOk) {
        ifd0 = writer.primarySubfile();
        exif = writer.exifSubfile();
        rc = addText(ifd0, kTagMake, make);
    }
    if (rc == kOk) rc = addText(ifd0, kTagModel, model);
    if (rc == kOk) rc = ifd0->add(kTagOrientation, kTiffShort, 1);
    if (rc == kOk) rc = addText(exif, kTagDateTimeOriginal, taken);
    // The entries are declared with type and count before this call and given their values after
    // it. A new tag needs both an add above and an atPut below.
    if (rc == kOk) rc = writer.writeSubfiles();
    if (rc == kOk) rc = ifd0->atPut(kTagMake, make);
    if (rc == kOk) rc = ifd0->atPut(kTagModel, model);
    // Passed by address as a uint16_t, to match the kTiffShort count of 1 declared above.
    if (rc == kOk) rc = ifd0->atPut(kTagOrientation, &orientation);
    if (rc == kOk) rc = exif->atPut(kTagDateTimeOriginal, taken);
    if (rc == kOk) rc = writer.writeImage(dib.data());
    if (rc == kOk) rc = writer.close();
    if (rc == kOk) rc = file.close();
    if (rc != kOk)
        return fail(std::string("cannot write the Exif file ") + argv[2] +
                    " (format library code " + std::to_string(rc) + ")");
    return 0;
}
