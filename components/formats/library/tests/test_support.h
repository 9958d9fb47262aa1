// Shared helpers of the format library tests: procedural pictures, a scratch folder, the
// cjpeg/djpeg tools and libjpeg as test-time oracles, and picture comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zopfmt/io_stream.h"

namespace zopfmt::test {

using Bytes = std::vector<uint8_t>;

// An interleaved R, G, B picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgb;
    const uint8_t* pixel(int x, int y) const { return rgb.data() + 3 * (size_t(y) * width + x); }
};

// A photo-like picture: smooth colour gradients, soft blobs, a few hard edges and fine texture.
Picture photoPicture(int width, int height, uint32_t seed = 1);

// Bottom-up B, G, R rows padded to 4 bytes, as a 24-bit bitmap holds them.
Bytes toDIB(const Picture& picture);
Picture fromDIB(const uint8_t* pixels, int width, int height);

// A folder of its own for one test, removed with the object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    std::filesystem::path path(const std::string& name) const { return m_dir / name; }

  private:
    std::filesystem::path m_dir;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writePPM(const std::filesystem::path& path, const Picture& picture, bool grey = false);
Picture readPPM(const std::filesystem::path& path);

// Runs cjpeg with the given options on the picture; the JPEG file's bytes.
Bytes cjpeg(const ScratchDir& dir, const Picture& picture, const std::string& options,
            bool grey = false);
// Runs djpeg on a JPEG file; the decoded picture (width 0 when djpeg failed).
Picture djpeg(const ScratchDir& dir, const Bytes& jpeg);

// libjpeg's component planes before upsampling and colour conversion (raw data out), each
// cropped to the component's own size.
struct RawPlanes {
    int count = 0;
    int width[3] = {};
    int height[3] = {};
    Bytes plane[3];
};
RawPlanes libjpegRaw(const Bytes& jpeg);
// libjpeg's RGB result with its default settings.
Picture libjpegRGB(const Bytes& jpeg);

double psnr(const Picture& a, const Picture& b);

// A memory stream holding the bytes, positioned at 0.
void load(MemoStream& stream, const Bytes& bytes);
Bytes contents(MemoStream& stream);

// Offset of the first marker 0xFF, code at or after `from`; npos when absent.
size_t findMarker(const Bytes& jpeg, uint8_t code, size_t from = 2);

}  // namespace zopfmt::test
