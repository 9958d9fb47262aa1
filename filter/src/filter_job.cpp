#include "rastertodune/filter_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace rastertodune {

namespace {

struct IntOption {
    const char* name;   // the option's name on the command line and in the PPD
    const char* label;  // its name in the debug lines
    int FilterOptions::*field;
    int lowest, highest;  // the PPD's choices
};
struct FlagOption {
    const char* name;
    const char* label;
    bool FilterOptions::*field;
};

constexpr IntOption kIntOptions[] = {
    {"stpBrightness", "stp_brightness", &FilterOptions::brightness, -10, 10},
    {"stpContrast", "stp_contrast", &FilterOptions::contrast, -10, 10},
    {"stpSaturation", "stp_saturation", &FilterOptions::saturation, -10, 10},
    {"stpResize", "stp_resize", &FilterOptions::resize, -20, 20},
    {"stpSharpness", "stp_sharpness", &FilterOptions::sharpness, -3, 5},
    {"stpRed", "stp_red", &FilterOptions::red, -10, 10},
    {"stpGreen", "stp_green", &FilterOptions::green, -10, 10},
    {"stpBlue", "stp_blue", &FilterOptions::blue, -10, 10},
};
constexpr FlagOption kFlagOptions[] = {
    {"DirectMap", "directmap", &FilterOptions::directMap},
    {"Monochrome", "monochrome", &FilterOptions::monochrome},
    {"PrintMode", "high_quality", &FilterOptions::printMode},
};

const char* lookUp(const std::function<const char*(const char*)>& f, const char* name) {
    return f ? f(name) : nullptr;
}

// The leading integer of an option's text within [lowest, highest]; a text without one is 0.
int optionValue(const char* text, int lowest, int highest) {
    const long v = std::strtol(text, nullptr, 10);  // out of range: LONG_MIN or LONG_MAX
    return int(std::clamp<long>(v, lowest, highest));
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
            o.*opt.field = optionValue(v, opt.lowest, opt.highest);
            std::fprintf(err, "DEBUG: %s(1)=%d\n", opt.label, o.*opt.field);
        } else if (const char* d = lookUp(lookup.ppdDefault, opt.name)) {
            o.*opt.field = optionValue(d, opt.lowest, opt.highest);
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

FilterOptions heldInPpdRanges(FilterOptions o) {
    for (const auto& opt : kIntOptions)
        o.*opt.field = std::clamp(o.*opt.field, opt.lowest, opt.highest);
    return o;
}

namespace {

struct Size {
    int width, height;
};
constexpr Size kPrintSizes[] = {{1536, 1074}, {1832, 1228}, {1536, 2130}, {1832, 2432},
                                {1832, 2492}, {1832, 2748}, {1088, 766}};
constexpr int kTwoUpHeight = 2492;  // the 6 x 8 sheet of two 6 x 4 pictures

// The print size of the chosen paper (PageSize in points, either way round), or null.
const Size* chosenSize(const unsigned points[2]) {
    auto near = [](unsigned pt, int dots) {
        return std::abs(double(pt) - dots * 72.0 / 300) <= 1.5;
    };
    for (const auto& s : kPrintSizes)
        if ((near(points[0], s.width) && near(points[1], s.height)) ||
            (near(points[0], s.height) && near(points[1], s.width)))
            return &s;
    return nullptr;
}

}  // namespace

bool isPrinterSize(int width, int height) {
    return std::any_of(std::begin(kPrintSizes), std::end(kPrintSizes),
                       [&](const Size& s) { return s.width == width && s.height == height; });
}

PagePlacement placePage(int w, int h, const unsigned pageSizePoints[2]) {
    PagePlacement p;
    if (isPrinterSize(w, h)) {
        p.width = p.boxWidth = w;
        p.height = p.boxHeight = h;
        return p;
    }
    p.asIs = false;
    const Size* chosen = chosenSize(pageSizePoints);
    // The sizes a single picture may go on, each as it is and turned, smallest first.
    struct Candidate {
        Size size;
        bool turned;
        long area() const { return long(size.width) * size.height; }
        int frameWidth() const { return turned ? size.height : size.width; }
        int frameHeight() const { return turned ? size.width : size.height; }
    };
    std::vector<Candidate> candidates;
    for (const auto& s : kPrintSizes)
        if (s.height != kTwoUpHeight && (!chosen || s.width == chosen->width))
            for (bool turned : {false, true}) candidates.push_back({s, turned});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.area() < b.area(); });
    auto place = [&](const Candidate& c, int boxW, int boxH) {
        p.width = c.size.width;
        p.height = c.size.height;
        p.turned = c.turned;
        p.boxWidth = boxW;
        p.boxHeight = boxH;
        p.x = (c.frameWidth() - boxW) / 2;
        p.y = (c.frameHeight() - boxH) / 2;
        return p;
    };
    // Rounding: up to 2 dots off a size is that size.
    for (const auto& c : candidates)
        if (std::abs(w - c.frameWidth()) <= 2 && std::abs(h - c.frameHeight()) <= 2)
            return place(c, c.frameWidth(), c.frameHeight());
    for (const auto& c : candidates)
        if (w <= c.frameWidth() && h <= c.frameHeight()) return place(c, w, h);
    // Larger than every size: reduced to the chosen paper's size, the way round that keeps most.
    Size target = chosen && chosen->height != kTwoUpHeight ? *chosen : candidates.back().size;
    const Candidate ways[] = {{target, false}, {target, true}};
    auto scale = [&](const Candidate& c) {
        return std::min(double(c.frameWidth()) / w, double(c.frameHeight()) / h);
    };
    const Candidate& best = scale(ways[1]) > scale(ways[0]) ? ways[1] : ways[0];
    const double k = scale(best);
    return place(best, std::clamp(int(w * k + 0.5), 1, best.frameWidth()),
                 std::clamp(int(h * k + 0.5), 1, best.frameHeight()));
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

// Pages wider or taller than this are no raster of a photo: 200 inches at 300 dpi.
constexpr int kMaxRasterSide = 60000;

// What a page needs that this filter and the printer cannot give otherwise: 8-bit RGB packed
// rows. The text names what is wrong.
std::string pageProblem(const PageHeader& h) {
    if (h.bitsPerColor != 8) return "needs 8 bits a colour, has " + std::to_string(h.bitsPerColor);
    if (!h.rgb) return "needs an RGB colour space";
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxRasterSide || h.height > kMaxRasterSide)
        return std::to_string(h.width) + " x " + std::to_string(h.height) +
               " is not the size of a picture";
    if (h.bytesPerLine != unsigned(h.width) * 3)
        return "needs " + std::to_string(h.width * 3) + " bytes a line, has " +
               std::to_string(h.bytesPerLine);
    return {};
}

// The destination range of source index s when n source pixels are drawn as m: each source
// pixel of a reduction adds to one destination pixel, each of an enlargement fills a run.
struct Span {
    int first, last;
};
Span spanOf(int s, int n, int m) {
    if (m <= n) {
        const int d = int(int64_t(s) * m / n);
        return {d, d};
    }
    auto ceilDiv = [](int64_t a, int64_t b) { return int((a + b - 1) / b); };
    return {ceilDiv(int64_t(s) * m, n), ceilDiv(int64_t(s + 1) * m, n) - 1};
}

// Draws the rows of a page, one at a time, into its box of the frame: area means where the box
// is smaller, repeated pixels where it is larger.
class BoxDrawer {
  public:
    BoxDrawer(uint8_t* frame, int frameWidth, const PagePlacement& p, int w, int h)
        : m_frame(frame),
          m_frameWidth(frameWidth),
          m_p(p),
          m_w(w),
          m_h(h),
          m_sums(size_t(p.boxWidth) * 3),
          m_columnCount(size_t(p.boxWidth)) {
        for (int x = 0; x < w; ++x) {
            const Span c = spanOf(x, w, p.boxWidth);
            m_columns.push_back(c);
            for (int d = c.first; d <= c.last; ++d) ++m_columnCount[size_t(d)];
        }
    }
    void row(int y, const uint8_t* pixels) {
        const Span r = spanOf(y, m_h, m_p.boxHeight);
        if (m_rows > 0 && r.first != m_pending.first) flush();
        m_pending = r;
        ++m_rows;
        for (int x = 0; x < m_w; ++x)
            for (int d = m_columns[size_t(x)].first; d <= m_columns[size_t(x)].last; ++d)
                for (int c = 0; c < 3; ++c) m_sums[size_t(d) * 3 + c] += pixels[size_t(x) * 3 + c];
    }
    void flush() {
        if (m_rows == 0) return;
        std::vector<uint8_t> line(m_sums.size());
        for (size_t i = 0; i < line.size(); ++i) {
            const uint32_t n = m_columnCount[i / 3] * m_rows;
            line[i] = uint8_t((m_sums[i] + n / 2) / n);
        }
        for (int d = m_pending.first; d <= m_pending.last; ++d)
            std::memcpy(m_frame + (size_t(m_p.y + d) * m_frameWidth + m_p.x) * 3, line.data(),
                        line.size());
        std::fill(m_sums.begin(), m_sums.end(), 0);
        m_rows = 0;
    }

  private:
    uint8_t* m_frame;
    int m_frameWidth;
    PagePlacement m_p;
    int m_w, m_h;
    std::vector<uint32_t> m_sums;
    std::vector<uint32_t> m_columnCount;
    std::vector<Span> m_columns;
    Span m_pending{0, 0};
    uint32_t m_rows = 0;
};

// The frame (h x w of the print, turned: its width is the print's height) turned a quarter turn
// the other way into the print: the frame's top edge becomes the print's left edge.
void turnIntoPrint(const uint8_t* frame, int printWidth, int printHeight, uint8_t* image) {
    const int frameWidth = printHeight;
    for (int y = 0; y < printHeight; ++y)
        for (int x = 0; x < printWidth; ++x) {
            // print (x, y) shows frame (frameWidth - 1 - y, x)
            const uint8_t* from = frame + (size_t(x) * frameWidth + (frameWidth - 1 - y)) * 3;
            std::memcpy(image + (size_t(y) * printWidth + x) * 3, from, 3);
        }
}

enum class Read { Whole, Cancelled };

// Reads a page's rows into the print image as its placement says. Rows that do not come stay
// white.
Read readPage(RasterSource& source, const PageHeader& header, const PagePlacement& p,
              std::vector<uint8_t>& image, std::FILE* err, int page,
              volatile std::sig_atomic_t& canceled) {
    const int w = header.width, h = header.height;
    const size_t rowBytes = size_t(w) * 3;
    std::vector<uint8_t> line(header.bytesPerLine);
    std::vector<uint8_t> turnedFrame;
    uint8_t* frame = image.data();
    if (p.turned) {
        turnedFrame.assign(image.size(), 0xFF);
        frame = turnedFrame.data();
    }
    std::optional<BoxDrawer> drawer;
    if (!p.asIs) drawer.emplace(frame, p.turned ? p.height : p.width, p, w, h);
    Read result = Read::Whole;
    for (int row = 0; row < h; ++row) {
        if (canceled) {
            result = Read::Cancelled;
            break;
        }
        if (row % 128 == 0)
            std::fprintf(err, "INFO: Printing page %d, %d%% complete...\n", page, 100 * row / h);
        const size_t got = source.readPixels(line.data(), line.size());
        if (got == 0) break;
        if (drawer) {
            if (got < rowBytes) std::fill(line.begin() + long(got), line.end(), 0xFF);
            drawer->row(row, line.data());
        } else {
            std::memcpy(image.data() + rowBytes * row, line.data(), std::min(got, rowBytes));
        }
    }
    if (drawer) drawer->flush();
    if (p.turned) turnIntoPrint(frame, p.width, p.height, image.data());
    return result;
}

}  // namespace

int runJob(RasterSource& source, const FilterOptions& jobOptions, std::FILE* out, std::FILE* err,
           volatile std::sig_atomic_t& canceled, const JobHooks& hooks) {
    const FilterOptions options = heldInPpdRanges(jobOptions);
    bool highQuality = options.printMode;
    int page = 0;
    // Within the PPD's ranges the resize leaves an image and the contrast curve does not turn
    // over (128 - 5 c above 0), and the colour table cannot overflow.
    const int resize = options.resize;
    const int contrast = options.contrast;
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
        const PagePlacement placement = placePage(header.width, header.height, header.pageSize);
        if (!placement.asIs)
            std::fprintf(err, "DEBUG: page %d x %d placed as %d x %d at %d,%d of %d x %d%s\n",
                         header.width, header.height, placement.boxWidth, placement.boxHeight,
                         placement.x, placement.y, placement.width, placement.height,
                         placement.turned ? " turned" : "");
        PageHeader printed = header;
        printed.width = placement.width;
        printed.height = placement.height;
        printed.bytesPerLine = unsigned(placement.width) * 3;
        const int w = printed.width, h = printed.height;
        if (forcesHighQuality(h)) highQuality = true;
        std::fprintf(err, "DEBUG: w=%d h=%d high_quality=%d\n", w, h, int(highQuality));
        StartPage(out, printed, highQuality);

        const size_t rowBytes = size_t(w) * 3;
        std::vector<uint8_t> image(rowBytes * h, 0xFF);
        std::vector<uint8_t> planes(rowBytes * h);
        const bool cutShort =
            readPage(source, header, placement, image, err, page, canceled) == Read::Cancelled;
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
        OutputLine(out, printed, planes.data());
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
