/*
 * Drives the whole filter job in memory and checks the printer bytes and log text it produces. A
 * test builds pages with page(), and run() feeds them through a FakeSource into runJob, whose two
 * streams are Captured memory files; status, bytes and text come back in a JobRun. Picture tests
 * compare that output with a second run of a hand-built page, or with a direct SmearControl call,
 * with the dither off so that the bytes can be compared exactly. The remaining tests call
 * placePage, readOptions and heldInPpdRanges directly, without a job around them.
 */
#include "rastertodune/filter_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace rastertodune {
namespace {

struct FakePage {
    PageHeader header;
    std::vector<uint8_t> pixels;  // rows of 3 w bytes
};

// Serves the pages in order, and a job must call readHeader before readPixels, because m_data is
// null until then. m_data points into m_pages, which stays valid because the vector is not changed
// after construction.
class FakeSource : public RasterSource {
  public:
    explicit FakeSource(std::vector<FakePage> pages) : m_pages(std::move(pages)) {}
    bool readHeader(PageHeader& header) override {
        if (m_next >= m_pages.size()) return false;
        header = m_pages[m_next].header;
        m_data = &m_pages[m_next++].pixels;
        // Each header restarts the read position, so pixels left unread on one page do not leak
        // into the next.
        m_at = 0;
        return true;
    }
    size_t readPixels(uint8_t* buffer, size_t length) override {
        // At the end of the data the count falls short of length and then becomes 0, which is how
        // a test presents a truncated page.
        const size_t n = std::min(length, m_data->size() - m_at);
        std::memcpy(buffer, m_data->data() + m_at, n);
        m_at += n;
        return n;
    }

  private:
    std::vector<FakePage> m_pages;
    size_t m_next = 0;
    const std::vector<uint8_t>* m_data = nullptr;
    size_t m_at = 0;
};

FakePage page(int w, int h, uint8_t fill = 128, unsigned copies = 1) {
    FakePage p;
    p.header.width = w;
    p.header.height = h;
    // Lines carry no padding, so bytesPerLine is exactly three bytes per pixel; a test that wants
    // another layout changes the header afterwards.
    p.header.bytesPerLine = unsigned(w) * 3;
    p.header.numCopies = copies;
    p.pixels.assign(size_t(w) * h * 3, fill);
    return p;
}

// A memory stream that collects what the filter writes.
struct Captured {
    // data and size must be declared before file, because its initializer hands their addresses to
    // open_memstream. The stream keeps writing to those addresses, so a Captured must stay where
    // it was built and must not be copied.
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Captured() {
        // Closing comes first, since fclose still updates the buffer; only then may the buffer be
        // freed.
        if (file) std::fclose(file);
        std::free(data);
    }
    std::string text() {
        // open_memstream brings data and size up to date only on a flush or close. The explicit
        // size in the next step keeps the zero bytes that printer commands are full of.
        std::fflush(file);
        return std::string(data, size);
    }
    std::vector<uint8_t> bytes() {
        std::string t = text();
        return std::vector<uint8_t>(t.begin(), t.end());
    }
};

struct JobRun {
    int status = 0;
    std::vector<uint8_t> out;
    std::string err;
};

// Runs one job from start to end. Without a cancel flag from the caller, a local one that stays 0
// is used.
JobRun run(std::vector<FakePage> pages, FilterOptions options = {}, JobHooks hooks = {},
           volatile std::sig_atomic_t* cancel = nullptr) {
    FakeSource source(std::move(pages));
    Captured out, err;
    volatile std::sig_atomic_t canceled = 0;
    JobRun r;
    // Both arms of the conditional are variables of one type, so the result is the caller's flag
    // itself and not a copy. A hook can therefore set it while the job is running.
    r.status = runJob(source, options, out.file, err.file, cancel ? *cancel : canceled, hooks);
    r.out = out.bytes();
    r.err = err.text();
    return r;
}

// The range is not checked: at + n must not exceed v.size(), so a test should be sure of the
// output's length first.
std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

using Bytes = std::vector<uint8_t>;
// The four commands ahead of the image start at bytes 0, 19, 28 and 46 and end at 66. The 11-byte
// image header follows, so the first plane starts at byte 77.
constexpr size_t kPageCommands = 19 + 9 + 18 + 20;

TEST(FilterStream, WritesTheSevenCommandsOfAPageByteForByte) {
    const JobRun r = run({page(1536, 1074)});
    ASSERT_EQ(r.status, 0);
    const size_t image = size_t(1536) * 1074 * 3;
    ASSERT_EQ(image, 4948992u);
    // 66 + 11 bytes lead the image, and two closing commands of 11 and 7 bytes follow it.
    ASSERT_EQ(r.out.size(), kPageCommands + 11 + image + 11 + 7);
    EXPECT_EQ(bytesAt(r.out, 0, 19),
              (Bytes{0x1B, 0x1E, 0, 0, 0, 0x0C, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(r.out, 19, 9), (Bytes{0x1B, 0xEE, 0, 0, 0, 2, 0, 0, 1}));
    // 1074 is no high-quality height: byte 2 is 0C.
    EXPECT_EQ(bytesAt(r.out, 28, 18), (Bytes{0x1B, 0xE1, 0, 0, 0, 0x0B, 0, 0, 0x04, 0x0C, 0, 0, 0,
                                             0, 0x06, 0x00, 0x04, 0x32}));
    // Both this command and the one before it end in width and height, high byte first: 06 00 is
    // 1536 and 04 32 is 1074.
    EXPECT_EQ(bytesAt(r.out, 46, 20), (Bytes{0x1B, 0x15, 0, 0, 0, 0x0D, 0,    0,    0,    0,
                                             0,    0x67, 0, 0, 0, 0,    0x06, 0x00, 0x04, 0x32}));
    // The image length is sent high byte first as well: 4948992 is 4B 84 00 in hexadecimal.
    EXPECT_EQ(bytesAt(r.out, 66, 11), (Bytes{0x1B, 0xEA, 0, 0, 0, 0, 0, 0x4B, 0x84, 0, 0}));
    EXPECT_EQ(bytesAt(r.out, 77 + image, 18), (Bytes{0x1B, 0x23, 0, 0, 0, 4, 0, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0x1B, 0x0A, 0, 0, 0, 0, 0}));
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(r.err.find("INFO: Printing page 1, 95% complete...\n"), std::string::npos);
    EXPECT_NE(r.err.find("INFO: Ready to print.\n"), std::string::npos);
}

TEST(FilterStream, ClampsTheCopyCountTakenAsUnsigned) {
    struct Case {
        unsigned copies;
        uint8_t sent;
    };
    // The last case tells the two readings apart: 0xFFFFFFFF taken as a signed int would be -1 and
    // clamp to 1, while as unsigned it clamps to 99. A count of 0 still prints one copy.
    for (auto c : {Case{0, 1}, Case{1, 1}, Case{99, 99}, Case{150, 99}, Case{0xFFFFFFFFu, 99}}) {
        const JobRun r = run({page(1088, 766, 128, c.copies)});
        EXPECT_EQ(bytesAt(r.out, 19, 9), (Bytes{0x1B, 0xEE, 0, 0, 0, 2, 0, 0, c.sent})) << c.copies;
    }
}

TEST(FilterStream, HighQualityStaysForTheRestOfTheJobOnceAPageHeightAsksForIt) {
    // Where the second page's commands begin: the first page's commands, image header, image and
    // 18 closing bytes all come before it.
    const size_t second = kPageCommands + 11 + size_t(1832) * 2432 * 3 + 18;
    const JobRun r = run({page(1832, 2432), page(1832, 1228)});
    ASSERT_EQ(r.status, 0);
    // Byte 9 of the command at 28 is 00 in high quality and 0C otherwise.
    EXPECT_EQ(r.out[28 + 9], 0x00);
    EXPECT_EQ(r.out[second + 28 + 9], 0x00);
    FilterOptions hq;
    hq.printMode = true;
    EXPECT_EQ(run({page(1832, 1228)}, hq).out[28 + 9], 0x00);
    // The same 1228-row page alone gets 0C, so the 00 on the second page above can only have come
    // from the page before it.
    EXPECT_EQ(run({page(1832, 1228)}).out[28 + 9], 0x0C);
}

TEST(FilterStream, SixByEightOfTwoImagesMovesAWhiteTopsLowerHalfUp) {
    const int w = 1832, h = 2492;
    // The page splits at row 1246, half of 2492. Only the lower half gets a pattern; 251 is prime
    // and does not divide the row length, so shifted rows would not match by chance.
    const size_t row = size_t(w) * 3;
    FakePage p = page(w, h, 0xFF);
    for (size_t i = row * 1246; i < row * h; ++i) p.pixels[i] = uint8_t(i % 251);
    JobHooks hooks;
    // Without dither the planes depend on the pixels and settings alone, so a separate
    // SmearControl call can reproduce them.
    hooks.smear.zeroDither = true;
    const JobRun r = run({p}, {}, hooks);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[28 + 8], 0xA4);
    // Start of the first command after the image; its byte 6 is the order byte that the three
    // parts of this test compare.
    const size_t order = kPageCommands + 11 + row * h;
    EXPECT_EQ(r.out[order + 6], 0x01);
    // The printed top row is the page's row 1246; the lower half stays where it was.
    std::vector<uint8_t> moved(p.pixels.begin() + long(row * 1246), p.pixels.end());
    moved.insert(moved.end(), p.pixels.begin() + long(row * 1246), p.pixels.end());
    std::vector<uint8_t> planes(row * h);
    uint8_t lut[768];
    GetSmearlut(lut, true);
    // The expected planes are made with high quality on and sharpness option 0, so this also pins
    // the settings the job uses for such a page.
    SmearControl(moved.data(), w, h, lut, planes.data(), true, 0, {true});
    EXPECT_TRUE(std::equal(planes.begin(), planes.end(), r.out.begin() + long(kPageCommands + 11)));

    // A page with something in both halves is one image: flag 1, order byte 00.
    FakePage both = page(w, h, 0x80);
    EXPECT_EQ(run({both}).out[order + 6], 0x00);
    // An all-white page has nothing below: flag 0.
    EXPECT_EQ(run({page(w, h, 0xFF)}).out[order + 6], 0x01);
}

// Each case spoils one property of a page that would otherwise print. A refusal must leave the
// output empty, so the checks have to run before the first command is written, and a job whose
// only page is refused ends like one without pages.
TEST(FilterStream, RefusesPagesThePrinterCannotTake) {
    struct Case {
        const char* name;
        void (*spoil)(FakePage&);
    };
    const Case cases[] = {
        {"16 bits", [](FakePage& p) { p.header.bitsPerColor = 16; }},
        {"grey", [](FakePage& p) { p.header.rgb = false; }},
        {"padded lines", [](FakePage& p) { p.header.bytesPerLine += 4; }},
        {"no rows", [](FakePage& p) { p.header.height = 0; }},
        {"no picture's width",
         [](FakePage& p) {
             // The line length is changed along with the width, 70000 x 3 = 210000, so the page is
             // refused for its width and not for padded lines.
             p.header.width = 70000;
             p.header.bytesPerLine = 210000;
         }},
    };
    for (const auto& c : cases) {
        FakePage p = page(1088, 766);
        c.spoil(p);
        const JobRun r = run({p});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_NE(r.err.find("ERROR: Page 1 cannot be printed"), std::string::npos) << c.name;
        EXPECT_NE(r.err.find("ERROR: No pages found!\n"), std::string::npos) << c.name;
    }
}

// width and height are the chosen print size, and the box is the area the page fills on it. x and
// y are half the space left over, rounded down: 1228 - 1221 = 7 gives y = 3. A page within a dot
// or two of the print size is stretched to fill it instead of getting a margin.
TEST(PagePlacement, EveryPageFindsItsPrintSize) {
    const unsigned p6x4[2] = {440, 295}, p5x7[2] = {369, 511}, unknown[2] = {0, 0};
    struct Case {
        const char* name;
        int w, h;
        const unsigned* paper;
        // For a turned page the box is given in the page's own orientation, while width and height
        // stay those of the print. The A4 case scales by 1228 / 2480, so 3508 becomes 1737, and y
        // = (1832 - 1737) / 2 = 47.
        PagePlacement want;  // width, height, turned, asIs, x, y, boxWidth, boxHeight
    } cases[] = {
        {"a print size", 1536, 1074, p6x4, {1536, 1074, false, true, 0, 0, 1536, 1074}},
        {"16:10 fitted in 6x4", 1832, 1144, p6x4, {1832, 1228, false, false, 0, 42, 1832, 1144}},
        {"3:2 fitted in 6x4", 1832, 1221, p6x4, {1832, 1228, false, false, 0, 3, 1832, 1221}},
        {"filled, one dot short", 1831, 1228, p6x4, {1832, 1228, false, false, 0, 0, 1832, 1228}},
        {"two dots over", 1834, 1226, p6x4, {1832, 1228, false, false, 0, 0, 1832, 1228}},
        {"2:3 portrait on the turned 6x4",
         1221,
         1832,
         p6x4,
         {1832, 1228, true, false, 3, 0, 1221, 1832}},
        {"portrait within 5x7", 1400, 2000, p5x7, {1536, 2130, false, false, 68, 65, 1400, 2000}},
        {"too tall for 6x4, not on the two-up sheet",
         1832,
         2450,
         p6x4,
         {1832, 2748, false, false, 0, 149, 1832, 2450}},
        {"A4 at 300 dpi reduced onto the turned 6x4",
         2480,
         3508,
         p6x4,
         {1832, 1228, true, false, 0, 47, 1228, 1737}},
        {"landscape too wide reduced onto 6x4",
         4000,
         2000,
         p6x4,
         {1832, 1228, false, false, 0, 156, 1832, 916}},
        {"unknown paper: the smallest of all",
         1000,
         700,
         unknown,
         {1088, 766, false, false, 44, 33, 1000, 700}},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test output, since the comparisons below show bare numbers
        // only.
        SCOPED_TRACE(c.name);
        const PagePlacement p = placePage(c.w, c.h, c.paper);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.turned, c.want.turned);
        EXPECT_EQ(p.asIs, c.want.asIs);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.boxWidth, c.want.boxWidth);
        EXPECT_EQ(p.boxHeight, c.want.boxHeight);
    }
}

// A page whose pixel (x, y) tells where it came from.
FakePage patterned(int w, int h) {
    FakePage p = page(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.pixels.data() + (size_t(y) * w + x) * 3;
            // The first two bytes hold the low bytes of x and y, the third their high parts in one
            // nibble each. Pixel (300, 520) becomes 44, 8, 18, so positions stay distinct up to
            // 4096 in both directions.
            px[0] = uint8_t(x), px[1] = uint8_t(y), px[2] = uint8_t(x / 256 * 16 + y / 256);
        }
    return p;
}

TEST(FilterStream, APageSmallerThanItsPaperPrintsCentredOnWhiteOrTurned) {
    JobHooks hooks;
    hooks.smear.zeroDither = true;
    struct Case {
        const char* name;
        int w, h;
        // The page pixel that print pixel (x, y) of 1832 x 1228 shows, or false for white.
        bool (*source)(int x, int y, int& px, int& py);
    } cases[] = {
        {"16:10 landscape", 1832, 1144,
         [](int x, int y, int& px, int& py) {
             // The white margin is (1228 - 1144) / 2 = 42 rows at the top and again at the bottom.
             px = x, py = y - 42;
             return py >= 0 && py < 1144;
         }},
        {"2:3 portrait: its top edge on the print's left", 1221, 1832,
         [](int x, int y, int& px, int& py) {
             // A quarter turn: print column x shows page row x, and the page's columns run from
             // bottom to top. Rows 4 to 1224 show columns 1220 down to 0, leaving four white rows
             // above and three below.
             px = 1227 - y - 3, py = x;
             return px >= 0 && px < 1221;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePage p = patterned(c.w, c.h);
        p.header.pageSize[0] = 440;
        p.header.pageSize[1] = 295;
        // The expected print is itself a full 1832 x 1228 page, so it needs no placing; pixels for
        // which source() returns false keep the white fill.
        FakePage expected = page(1832, 1228, 0xFF);
        for (int y = 0; y < 1228; ++y)
            for (int x = 0; x < 1832; ++x)
                if (int px, py; c.source(x, y, px, py))
                    std::memcpy(expected.pixels.data() + (size_t(y) * 1832 + x) * 3,
                                p.pixels.data() + (size_t(py) * c.w + px) * 3, 3);
        const JobRun r = run({p}, {}, hooks);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == run({expected}, {}, hooks).out);
    }
}

TEST(FilterStream, ALargerPageIsReducedByAreaMeansAndAShortOneStretched) {
    JobHooks hooks;
    hooks.smear.zeroDither = true;
    // 3664 x 2456 of 2 x 2 blocks, each block one colour: halved, it is the blocks' picture.
    FakePage small = patterned(1832, 1228);
    // Every 2 x 2 block holds four equal pixels, so its mean is exactly the small page's pixel and
    // rounding cannot blur the comparison.
    FakePage large = page(3664, 2456);
    for (int y = 0; y < 2456; ++y)
        for (int x = 0; x < 3664; ++x)
            std::memcpy(large.pixels.data() + (size_t(y) * 3664 + x) * 3,
                        small.pixels.data() + (size_t(y / 2) * 1832 + x / 2) * 3, 3);
    large.header.pageSize[0] = 440;
    large.header.pageSize[1] = 295;
    const JobRun r = run({large}, {}, hooks);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == run({small}, {}, hooks).out);

    // One dot short of 6 x 4 (a filled page's rounding): the first column is shown twice.
    FakePage shortPage = page(1831, 1228);
    // Column x of the short page is column x + 1 of the small one. The stretched page therefore
    // shows short column x - 1 from x = 1 on, and column 0 is filled in separately below.
    FakePage stretched = page(1832, 1228);
    for (int y = 0; y < 1228; ++y)
        for (int x = 0; x < 1832; ++x) {
            std::memcpy(stretched.pixels.data() + (size_t(y) * 1832 + x) * 3,
                        small.pixels.data() + (size_t(y) * 1832 + x) * 3, 3);
            if (x < 1831)
                std::memcpy(shortPage.pixels.data() + (size_t(y) * 1831 + x) * 3,
                            small.pixels.data() + (size_t(y) * 1832 + x + 1) * 3, 3);
        }
    for (int y = 0; y < 1228; ++y)  // columns 0 and 1 both show the short page's column 0
        std::memcpy(stretched.pixels.data() + size_t(y) * 1832 * 3,
                    shortPage.pixels.data() + size_t(y) * 1831 * 3, 3);
    EXPECT_TRUE(run({shortPage}, {}, hooks).out == run({stretched}, {}, hooks).out);
}

TEST(FilterStream, CancelDuringThePixelsSendsNoImageAndEndsTheJob) {
    volatile std::sig_atomic_t canceled = 0;
    JobHooks hooks;
    // The flag is raised inside the job, after a page's pixels are read and before its image is
    // sent. The commands written by then stay in the output.
    hooks.afterPixels = [&](int) { canceled = 1; };
    // A second page is supplied so that the test can tell a job that ends from one that merely
    // skips the canceled page.
    const JobRun r = run({page(1088, 766), page(1088, 766)}, {}, hooks, &canceled);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), kPageCommands);  // page commands only: no image, no start print
    EXPECT_EQ(r.err.find("PAGE: 2"), std::string::npos);
}

TEST(FilterStream, ShortDataIsPrintedAndNoPagesIsAFailure) {
    FakePage p = page(1088, 766, 0);
    // readPixels runs dry halfway, yet the image must keep its full length, because the length
    // announced in the image header has to match the bytes that follow.
    p.pixels.resize(p.pixels.size() / 2);
    const JobRun r = run({p});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), kPageCommands + 11 + size_t(1088) * 766 * 3 + 18);
    const JobRun none = run({});
    EXPECT_EQ(none.status, 1);
    // The comparison is exact, so an empty job may log nothing besides this line.
    EXPECT_EQ(none.err, "ERROR: No pages found!\n");
}

TEST(FilterStream, OutOfRangeResizeAndContrastAreHeldInsideWhatTheStepsTake) {
    JobHooks hooks;
    hooks.smear.zeroDither = true;
    // Returns the printer bytes for one pair of settings. Comparing two runs shows that both
    // values are held to the same effect, but not at which value the limit lies.
    auto out = [&](int resize, int contrast) {
        FilterOptions o;
        o.resize = resize;
        o.contrast = contrast;
        return run({page(1088, 766, 90)}, o, hooks).out;
    };
    EXPECT_EQ(out(150, 0), out(99, 0));
    EXPECT_EQ(out(-120, 0), out(-99, 0));
    EXPECT_EQ(out(0, 30), out(0, 25));
}

TEST(FilterOptions, TakeCommandLineThenPpdDefaultThenZero) {
    Captured err;
    std::map<std::string, const char*> line = {
        {"stpBrightness", "3"}, {"PrintMode", "true"}, {"Monochrome", "True"}, {"stpRed", "-2x"}};
    // Brightness is in both maps to show that the command line wins; contrast, sharpness and
    // DirectMap are found only here.
    std::map<std::string, const char*> ppd = {{"stpBrightness", "7"},
                                              {"stpContrast", "-4"},
                                              {"DirectMap", "true"},
                                              {"stpSharpness", "5"}};
    // The lookup keeps a reference to the map, so the map must outlive it. A missing name gives
    // null, which sends readOptions on to the next source.
    auto from = [](std::map<std::string, const char*>& m) {
        return [&m](const char* n) -> const char* {
            auto it = m.find(n);
            return it == m.end() ? nullptr : it->second;
        };
    };
    const FilterOptions o = readOptions({from(line), from(ppd)}, true, err.file);
    EXPECT_EQ(o.brightness, 3);
    EXPECT_EQ(o.contrast, -4);
    // Digits are read up to the first character that does not fit, so "-2x" counts as -2.
    EXPECT_EQ(o.red, -2);
    EXPECT_EQ(o.sharpness, 5);  // the PPD's "Off" choice
    EXPECT_EQ(o.saturation, 0);
    EXPECT_TRUE(o.printMode);
    EXPECT_FALSE(o.monochrome);  // only "true" is true
    EXPECT_TRUE(o.directMap);
    const std::string e = err.text();
    // The number in brackets tells where the value came from: 1 the command line, 2 the PPD, 3
    // neither, which gives 0.
    for (const char* l : {"DEBUG: stp_brightness(1)=3\n", "DEBUG: stp_contrast(2)=-4\n",
                          "DEBUG: stp_saturation(3)=0\n", "DEBUG: high_quality(1)=1 val=true\n",
                          "DEBUG: monochrome(1)=0 val=True\n", "DEBUG: directmap(2)=1\n"})
        EXPECT_NE(e.find(l), std::string::npos) << l;

    // With false as the second argument neither source counts, although both hold values, and
    // nothing is logged.
    Captured quiet;
    const FilterOptions none = readOptions({from(line), from(ppd)}, false, quiet.file);
    EXPECT_FALSE(none.printMode);
    EXPECT_EQ(none.brightness, 0);
    EXPECT_EQ(quiet.text(), "");
}

// Covers texts too large for int or even long, which must end at a limit and not wrap round to the
// other sign.
TEST(FilterOptions, ExtremeTextsAreHeldWithinThePpdsChoicesAndPrintAsTheLimits) {
    struct Case {
        const char* name;
        const char* text;
        int colour, resize, sharpness;  // the values brightness .. blue, resize, sharpness take
    } cases[] = {
        {"above int", "2147483648", 10, 20, 5},
        {"below long", "-99999999999999999999", -10, -20, -3},
        {"the largest long", "9223372036854775807", 10, 20, 5},
        {"the smallest int", "-2147483648", -10, -20, -3},
        {"no digits", "lots", 0, 0, 0},
        {"inside", "-2", -2, -2, -2},
    };
    JobHooks hooks;
    hooks.smear.zeroDither = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Captured err;
        // Answers every option name with the same text, so one run covers all numeric options. The
        // second source is null, which leaves the command line as the only one.
        const auto every = [&](const char*) { return c.text; };
        const FilterOptions o = readOptions({every, nullptr}, true, err.file);
        for (int v : {o.brightness, o.contrast, o.saturation, o.red, o.green, o.blue})
            EXPECT_EQ(v, c.colour);
        EXPECT_EQ(o.resize, c.resize);
        EXPECT_EQ(o.sharpness, c.sharpness);
    }
    // Options set past the limits by a caller print as the limits.
    FilterOptions extreme, limits;
    // Pointers to members let one loop set six fields; a new colour option has to be added to this
    // list to be covered.
    for (int FilterOptions::*f :
         {&FilterOptions::brightness, &FilterOptions::contrast, &FilterOptions::saturation,
          &FilterOptions::red, &FilterOptions::green, &FilterOptions::blue}) {
        extreme.*f = std::numeric_limits<int>::max();
        limits.*f = 10;
    }
    EXPECT_TRUE(run({page(1088, 766, 90)}, extreme, hooks).out ==
                run({page(1088, 766, 90)}, limits, hooks).out);
    // Starts again from values in range, which drops the maxima set above, before four fields go
    // to the other extreme.
    extreme = heldInPpdRanges({});
    for (int FilterOptions::*f : {&FilterOptions::brightness, &FilterOptions::saturation,
                                  &FilterOptions::resize, &FilterOptions::sharpness})
        extreme.*f = std::numeric_limits<int>::min();
    const FilterOptions held = heldInPpdRanges(extreme);
    EXPECT_EQ(held.brightness, -10);
    EXPECT_EQ(held.resize, -20);
    EXPECT_EQ(held.sharpness, -3);
    // A job given raw extremes must print the same as one given values already held, so callers
    // may skip heldInPpdRanges.
    EXPECT_EQ(run({page(1088, 766, 90)}, extreme, hooks).out,
              run({page(1088, 766, 90)}, held, hooks).out);
}

}  // namespace
}  // namespace rastertodune
