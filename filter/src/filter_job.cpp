#include "rastertodune/filter_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rastertodune {

namespace {

struct IntOption {
    const char* name;   // the option's name on the command line and in the PPD
    const char* label;  // its name in the debug lines
    int FilterOptions::*field;
};
struct FlagOption {
    const char* name;
    const char* label;
    bool FilterOptions::*field;
};

constexpr IntOption kIntOptions[] = {
    {"stpBrightness", "stp_brightness", &FilterOptions::brightness},
    {"stpContrast", "stp_contrast", &FilterOptions::contrast},
    {"stpSaturation", "stp_saturation", &FilterOptions::saturation},
    {"stpResize", "stp_resize", &FilterOptions::resize},
    {"stpSharpness", "stp_sharpness", &FilterOptions::sharpness},
    {"stpRed", "stp_red", &FilterOptions::red},
    {"stpGreen", "stp_green", &FilterOptions::green},
    {"stpBlue", "stp_blue", &FilterOptions::blue},
};
constexpr FlagOption kFlagOptions[] = {
    {"DirectMap", "directmap", &FilterOptions::directMap},
    {"Monochrome", "monochrome", &FilterOptions::monochrome},
    {"PrintMode", "high_quality", &FilterOptions::printMode},
};

const char* lookUp(const std::function<const char*(const char*)>& f, const char* name) {
    return f ? f(name) : nullptr;
}

void put(std::FILE* out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) std::fputc(b, out);
}

void putBE16(std::FILE* out, int v) {
    put(out, {uint8_t(v >> 8), uint8_t(v)});
}

}  // namespace

FilterOptions readOptions(const OptionLookup& lookup, bool ppdOpened, std::FILE* err) {
    FilterOptions o;
    if (!ppdOpened) return o;
    for (const auto& opt : kIntOptions) {
        if (const char* v = lookUp(lookup.commandLine, opt.name)) {
            o.*opt.field = std::atoi(v);
            std::fprintf(err, "DEBUG: %s(1)=%d\n", opt.label, o.*opt.field);
        } else if (const char* d = lookUp(lookup.ppdDefault, opt.name)) {
            o.*opt.field = std::atoi(d);
            std::fprintf(err, "DEBUG: %s(2)=%d\n", opt.label, o.*opt.field);
        } else {
            std::fprintf(err, "DEBUG: %s(3)=%d\n", opt.label, o.*opt.field);
        }
    }
    for (const auto& opt : kFlagOptions) {
        if (const char* v = lookUp(lookup.commandLine, opt.name)) {
            o.*opt.field = std::strcmp(v, "true") == 0;
            std::fprintf(err, "DEBUG: %s(1)=%d val=%s\n", opt.label, int(o.*opt.field), v);
        } else if (const char* d = lookUp(lookup.ppdDefault, opt.name)) {
            o.*opt.field = std::strcmp(d, "true") == 0;
            std::fprintf(err, "DEBUG: %s(2)=%d\n", opt.label, int(o.*opt.field));
        } else {
            std::fprintf(err, "DEBUG: %s(3)=%d\n", opt.label, int(o.*opt.field));
        }
    }
    return o;
}

bool isPrinterSize(int width, int height) {
    constexpr int kSizes[][2] = {{1536, 1074}, {1832, 1228}, {1536, 2130}, {1832, 2432},
                                 {1832, 2492}, {1832, 2748}, {1088, 766}};
    return std::any_of(std::begin(kSizes), std::end(kSizes),
                       [&](const int* s) { return s[0] == width && s[1] == height; });
}

bool forcesHighQuality(int height) {
    return height == 2130 || height == 2432 || height == 2492 || height == 2748;
}

void StartPage(std::FILE* out, const PageHeader& header, bool highQuality) {
    const int w = header.width, h = header.height;
    // Job header.
    put(out, {0x1B, 0x1E, 0, 0, 0, 0x0C, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Quantity: the copy count taken as unsigned, 1..99.
    const unsigned copies = header.numCopies == 0 ? 1 : std::min(header.numCopies, 99u);
    put(out, {0x1B, 0xEE, 0, 0, 0, 0x02, 0, 0, uint8_t(copies)});
    // Print parameters: the two-up cut for the 6 x 8 page of two 6 x 4 images.
    put(out, {0x1B, 0xE1, 0, 0, 0, 0x0B, 0, 0, uint8_t(h == 2492 ? 0xA4 : 0x04),
              uint8_t(highQuality ? 0x00 : 0x0C), 0, 0, 0, 0});
    putBE16(out, w);
    putBE16(out, h);
    // Print parameters 2.
    put(out, {0x1B, 0x15, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0x67, 0, 0, 0, 0});
    putBE16(out, w);
    putBE16(out, h);
}

void OutputLine(std::FILE* out, const PageHeader& header, const uint8_t* planes) {
    const size_t size = size_t(header.width) * header.height * 3;
    put(out, {0x1B, 0xEA, 0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
              uint8_t(size), 0});
    std::fwrite(planes, 1, size, out);
}

void EndPage(std::FILE* out, bool twoImage) {
    put(out, {0x1B, 0x23, 0, 0, 0, 0x04, uint8_t(twoImage ? 0x00 : 0x01), 0xFF, 0xFF, 0xFF, 0xFF});
    put(out, {0x1B, 0x0A, 0, 0, 0, 0, 0});
    std::fflush(out);
}

int twoImageTest(uint8_t* image, int w, int h) {
    if (h != 2492) return 1;
    const size_t rowBytes = size_t(w) * 3;
    auto white = [&](size_t from, size_t count) {
        return std::all_of(image + from, image + from + count, [](uint8_t b) { return b == 0xFF; });
    };
    if (white(0, rowBytes * 1245)) {
        std::memmove(image, image + rowBytes * 1246, rowBytes * 1246);
        return 0;
    }
    return white(rowBytes * 1246, rowBytes * 1246) ? 0 : 1;
}

namespace {

// What a page needs that this filter and the printer cannot give otherwise: 8-bit RGB packed
// rows, and one of the printer's print sizes (which also bounds the column state of the density
// filter). The text names what is wrong.
std::string pageProblem(const PageHeader& h) {
    if (h.bitsPerColor != 8) return "needs 8 bits a colour, has " + std::to_string(h.bitsPerColor);
    if (!h.rgb) return "needs an RGB colour space";
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxPageWidth ||
        !isPrinterSize(h.width, h.height))
        return std::to_string(h.width) + " x " + std::to_string(h.height) +
               " is not a print size of the printer";
    if (h.bytesPerLine != unsigned(h.width) * 3)
        return "needs " + std::to_string(h.width * 3) + " bytes a line, has " +
               std::to_string(h.bytesPerLine);
    return {};
}

}  // namespace

int runJob(RasterSource& source, const FilterOptions& options, std::FILE* out, std::FILE* err,
           volatile std::sig_atomic_t& canceled, const JobHooks& hooks) {
    bool highQuality = options.printMode;
    int page = 0;
    // The resize needs an enlargement below 100 % and a reduction that leaves an image, the
    // contrast a curve that does not turn over.
    const int resize = std::clamp(options.resize, -99, 99);
    const int contrast = std::min(options.contrast, 25);
    PageHeader header;
    while (source.readHeader(header)) {
        for (const auto& line : header.debugLines) std::fprintf(err, "DEBUG: %s\n", line.c_str());
        if (canceled) break;
        if (auto problem = pageProblem(header); !problem.empty()) {
            std::fprintf(err, "ERROR: Page %d cannot be printed: %s\n", page + 1, problem.c_str());
            break;
        }
        ++page;
        std::fprintf(err, "PAGE: %d %u\n", page, header.numCopies);
        const int w = header.width, h = header.height;
        if (forcesHighQuality(h)) highQuality = true;
        std::fprintf(err, "DEBUG: w=%d h=%d high_quality=%d\n", w, h, int(highQuality));
        StartPage(out, header, highQuality);

        const size_t rowBytes = size_t(w) * 3;
        std::vector<uint8_t> line(header.bytesPerLine);
        std::vector<uint8_t> image(rowBytes * h, 0xFF);
        std::vector<uint8_t> planes(rowBytes * h);
        bool cutShort = false;
        for (int row = 0; row < h; ++row) {
            if (canceled) {
                cutShort = true;
                break;
            }
            if (row % 128 == 0)
                std::fprintf(err, "INFO: Printing page %d, %d%% complete...\n", page,
                             100 * row / h);
            const size_t got = source.readPixels(line.data(), line.size());
            if (got == 0) break;
            std::memcpy(image.data() + rowBytes * row, line.data(), std::min(got, rowBytes));
        }
        if (hooks.afterPixels) hooks.afterPixels(page);
        if (cutShort || canceled) break;

        const int twoImage = twoImageTest(image.data(), w, h);
        const CorrectionTable table =
            makeCorrectionTable(options.brightness, contrast, options.saturation, options.red,
                                options.green, options.blue, options.monochrome);
        for (int y = 0; y < h; ++y) ColorCorrection(image.data() + rowBytes * y, w, table);
        if (resize > 0)
            ResizePicture(image.data(), w, h, resize, resize);
        else if (resize < 0)
            ResizePictureAverage(image.data(), w, h, resize, resize);
        uint8_t density[768];
        GetSmearlut(density, highQuality);
        SmearControl(image.data(), w, h, density, planes.data(), highQuality, options.sharpness,
                     hooks.smear);
        std::fprintf(err, "INFO: Transfer completion of the image data\n");
        OutputLine(out, header, planes.data());
        EndPage(out, twoImage != 0);
        if (canceled) break;
    }
    if (page > 0) {
        std::fprintf(err, "INFO: Ready to print.\n");
        return 0;
    }
    std::fprintf(err, "ERROR: No pages found!\n");
    return 1;
}

}  // namespace rastertodune
