/*
 * Makes synthetic test pictures, converts them between top-down R, G, B and bottom-up B, G, R
 * rows, and compares them by signal-to-noise ratio. For JPEG there are two routes: the
 * command-line tools, which exchange files in a scratch folder, and libjpeg called in process on
 * bytes in memory. The tool route writes an input file, runs a shell command and reads the output
 * file back. The file names are fixed, so a second call with the same folder overwrites the files
 * of the first.
 */
#include "test_support.h"

#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zopfmt::test {

// Equal arguments give an equal picture under one standard library. How uniform_int_distribution
// maps the generator's numbers is left to the library, so tests should not hard-code pixel values.
Picture photoPicture(int width, int height, uint32_t seed) {
    Picture p{width, height, Bytes(size_t(width) * height * 3)};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    // The blob lies left of and below the centre; r2 is 0.06 of the squared diagonal, so it fades
    // to 1/e at about a quarter of the diagonal.
    const double cx = width * 0.37, cy = height * 0.58,
                 r2 = 0.06 * (width * width + height * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / std::max(1, width - 1);
            const double v = double(y) / std::max(1, height - 1);
            const double blob = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2);
            double r = 40 + 150 * u + 50 * blob;
            double g = 60 + 100 * v + 70 * std::sin(6.0 * u + 2.0 * v) * 0.5 + 40 * blob;
            double b = 180 - 120 * u * v + 30 * std::cos(9.0 * v);
            if ((x / 16 + y / 24) % 5 == 0) r = 230, g = 220, b = 40;  // hard-edged patches
            if (x > width * 3 / 4 && y < height / 3) r = g = b = 20;
            // One draw shared by the three channels makes the texture a change of brightness and
            // leaves the colour differences smooth.
            const int n = noise(random);
            uint8_t* px = p.rgb.data() + 3 * (size_t(y) * width + x);
            px[0] = uint8_t(std::clamp(int(r) + n, 0, 255));
            px[1] = uint8_t(std::clamp(int(g) + n, 0, 255));
            px[2] = uint8_t(std::clamp(int(b) + n, 0, 255));
        }
    }
    return p;
}

Bytes toDIB(const Picture& picture) {
    // Rounds up to a multiple of 4: width 5 needs 15 bytes, and (15 + 3) & ~3 gives 16.
    const size_t rowBytes = (3 * size_t(picture.width) + 3) & ~size_t{3};
    Bytes dib(rowBytes * picture.height, 0);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = dib.data() + (picture.height - 1 - y) * rowBytes;
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* px = picture.pixel(x, y);
            row[3 * x] = px[2], row[3 * x + 1] = px[1], row[3 * x + 2] = px[0];
        }
    }
    return dib;
}

// Takes the address of the first pixel row, so a caller with a header in front must skip it;
// padding bytes are not looked at.
Picture fromDIB(const uint8_t* pixels, int width, int height) {
    Picture p{width, height, Bytes(size_t(width) * height * 3)};
    const size_t rowBytes = (3 * size_t(width) + 3) & ~size_t{3};
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + (height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.rgb.data() + 3 * (size_t(y) * width + x);
            px[0] = row[3 * x + 2], px[1] = row[3 * x + 1], px[2] = row[3 * x];
        }
    }
    return p;
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zopfmt-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A grey file holds the green channel as it is, not a weighted brightness.
void writePPM(const std::filesystem::path& path, const Picture& picture, bool grey) {
    std::ofstream out(path, std::ios::binary);
    out << (grey ? "P5\n" : "P6\n") << picture.width << ' ' << picture.height << "\n255\n";
    if (!grey) {
        out.write(reinterpret_cast<const char*>(picture.rgb.data()),
                  std::streamsize(picture.rgb.size()));
        return;
    }
    for (size_t i = 0; i < picture.rgb.size(); i += 3) out.put(char(picture.rgb[i + 1]));
}

Picture readPPM(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Picture p;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Takes exactly one whitespace byte after maxval; skipping more could eat pixel bytes whose
    // values look like whitespace.
    in.get();
    if (!in || (magic != "P6" && magic != "P5")) return {};
    const size_t n = size_t(p.width) * p.height;
    p.rgb.resize(n * 3);
    if (magic == "P6") {
        in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(n * 3));
    } else {
        for (size_t i = 0; i < n; ++i)
            p.rgb[3 * i] = p.rgb[3 * i + 1] = p.rgb[3 * i + 2] = uint8_t(in.get());
    }
    return p;
}

Bytes cjpeg(const ScratchDir& dir, const Picture& picture, const std::string& options, bool grey) {
    const auto in = dir.path(grey ? "in.pgm" : "in.ppm");
    const auto out = dir.path("out.jpg");
    writePPM(in, picture, grey);
    // The options go in unquoted so that the shell splits them into several arguments; the paths
    // are quoted.
    const std::string command =
        "cjpeg " + options + " -outfile '" + out.string() + "' '" + in.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed: " + command);
    return readFile(out);
}

Picture djpeg(const ScratchDir& dir, const Bytes& jpeg) {
    const auto in = dir.path("djpeg-in.jpg");
    const auto out = dir.path("djpeg-out.ppm");
    writeFile(in, jpeg);
    const std::string command =
        "djpeg -ppm -outfile '" + out.string() + "' '" + in.string() + "' 2>/dev/null";
    // A failed decode is an ordinary result here, an empty picture, whereas cjpeg throws.
    if (std::system(command.c_str()) != 0) return {};
    return readPPM(out);
}

// Expects a valid JPEG of one to three components: the default libjpeg error handler ends the
// process on a fatal error.
RawPlanes libjpegRaw(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.raw_data_out = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    RawPlanes raw;
    raw.count = cinfo.num_components;
    const int mcuRows = cinfo.max_v_samp_factor * DCTSIZE;
    // Rounds up: 50 rows with a largest vertical factor of 2 give (50 + 15) / 16 = 4 rows of MCUs.
    const int iMCURows = (int(cinfo.image_height) + mcuRows - 1) / mcuRows;
    std::vector<Bytes> full(raw.count);
    std::vector<int> fullWidth(raw.count), fullHeight(raw.count);
    for (int c = 0; c < raw.count; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        // libjpeg delivers whole blocks, so the buffers can be larger than the component. In a 50
        // by 50 picture with 2x2 chroma subsampling a chroma plane is 25 samples wide but arrives
        // as 32.
        fullWidth[c] = int(info.width_in_blocks) * DCTSIZE;
        fullHeight[c] = iMCURows * info.v_samp_factor * DCTSIZE;
        full[c].resize(size_t(fullWidth[c]) * fullHeight[c]);
        raw.width[c] = int(info.downsampled_width);
        raw.height[c] = int(info.downsampled_height);
    }
    for (int row = 0; row < iMCURows; ++row) {
        std::vector<std::vector<JSAMPROW>> rows(raw.count);
        JSAMPARRAY arrays[3];
        for (int c = 0; c < raw.count; ++c) {
            const int n = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
            for (int i = 0; i < n; ++i) {
                rows[c].push_back(full[c].data() + size_t(row * n + i) * fullWidth[c]);
            }
            arrays[c] = rows[c].data();
        }
        jpeg_read_raw_data(&cinfo, arrays, JDIMENSION(mcuRows));
    }
    for (int c = 0; c < raw.count; ++c) {
        raw.plane[c].resize(size_t(raw.width[c]) * raw.height[c]);
        for (int y = 0; y < raw.height[c]; ++y) {
            std::memcpy(raw.plane[c].data() + size_t(y) * raw.width[c],
                        full[c].data() + size_t(y) * fullWidth[c], raw.width[c]);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return raw;
}

Picture libjpegRGB(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    Picture p{int(cinfo.output_width), int(cinfo.output_height), {}};
    p.rgb.resize(size_t(p.width) * p.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.rgb.data() + size_t(cinfo.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

// The result is in decibels over all channel samples. Pictures of different size give 0, so a
// minimum check fails; equal ones give 99 in place of an infinite value. A constant difference of
// 1 gives about 48.1.
double psnr(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / a.rgb.size()));
}

void load(MemoStream& stream, const Bytes& bytes) {
    stream.initialize(uint32_t(bytes.size()));
    stream.from(uint32_t(bytes.size()), bytes.data());
    stream.movePosition(0);
}

Bytes contents(MemoStream& stream) {
    return Bytes(stream.data(), stream.data() + stream.size());
}

size_t findMarker(const Bytes& jpeg, uint8_t code, size_t from) {
    // A plain byte search that does not walk the segments, so the same two bytes inside a
    // segment's payload also match.
    for (size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    }
    return std::string::npos;
}

}  // namespace zopfmt::test
