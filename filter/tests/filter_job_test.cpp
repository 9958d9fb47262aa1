#include "rastertodune/filter_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace rastertodune {
namespace {

struct FakePage {
    PageHeader header;
    std::vector<uint8_t> pixels;  // rows of 3 w bytes
};

class FakeSource : public RasterSource {
  public:
    explicit FakeSource(std::vector<FakePage> pages) : m_pages(std::move(pages)) {}
    bool readHeader(PageHeader& header) override {
        if (m_next >= m_pages.size()) return false;
        header = m_pages[m_next].header;
        m_data = &m_pages[m_next++].pixels;
        m_at = 0;
        return true;
    }
    size_t readPixels(uint8_t* buffer, size_t length) override {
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
    p.header.bytesPerLine = unsigned(w) * 3;
    p.header.numCopies = copies;
    p.pixels.assign(size_t(w) * h * 3, fill);
    return p;
}

// A memory stream that collects what the filter writes.
struct Captured {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Captured() {
        if (file) std::fclose(file);
        std::free(data);
    }
    std::string text() {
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

JobRun run(std::vector<FakePage> pages, FilterOptions options = {}, JobHooks hooks = {},
           volatile std::sig_atomic_t* cancel = nullptr) {
    FakeSource source(std::move(pages));
    Captured out, err;
    volatile std::sig_atomic_t canceled = 0;
    JobRun r;
    r.status = runJob(source, options, out.file, err.file, cancel ? *cancel : canceled, hooks);
    r.out = out.bytes();
    r.err = err.text();
    return r;
}

std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

using Bytes = std::vector<uint8_t>;
constexpr size_t kPageCommands = 19 + 9 + 18 + 20;

TEST(FilterStream, WritesTheSevenCommandsOfAPageByteForByte) {
    const JobRun r = run({page(1536, 1074)});
    ASSERT_EQ(r.status, 0);
    const size_t image = size_t(1536) * 1074 * 3;
    ASSERT_EQ(image, 4948992u);
    ASSERT_EQ(r.out.size(), kPageCommands + 11 + image + 11 + 7);
    EXPECT_EQ(bytesAt(r.out, 0, 19),
              (Bytes{0x1B, 0x1E, 0, 0, 0, 0x0C, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(r.out, 19, 9), (Bytes{0x1B, 0xEE, 0, 0, 0, 2, 0, 0, 1}));
    // 1074 is no high-quality height: byte 2 is 0C.
    EXPECT_EQ(bytesAt(r.out, 28, 18), (Bytes{0x1B, 0xE1, 0, 0, 0, 0x0B, 0, 0, 0x04, 0x0C, 0, 0, 0,
                                             0, 0x06, 0x00, 0x04, 0x32}));
    EXPECT_EQ(bytesAt(r.out, 46, 20), (Bytes{0x1B, 0x15, 0, 0, 0, 0x0D, 0,    0,    0,    0,
                                             0,    0x67, 0, 0, 0, 0,    0x06, 0x00, 0x04, 0x32}));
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
    for (auto c : {Case{0, 1}, Case{1, 1}, Case{99, 99}, Case{150, 99}, Case{0xFFFFFFFFu, 99}}) {
        const JobRun r = run({page(1088, 766, 128, c.copies)});
        EXPECT_EQ(bytesAt(r.out, 19, 9), (Bytes{0x1B, 0xEE, 0, 0, 0, 2, 0, 0, c.sent})) << c.copies;
    }
}

TEST(FilterStream, HighQualityStaysForTheRestOfTheJobOnceAPageHeightAsksForIt) {
    const size_t second = kPageCommands + 11 + size_t(1832) * 2432 * 3 + 18;
    const JobRun r = run({page(1832, 2432), page(1832, 1228)});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[28 + 9], 0x00);
    EXPECT_EQ(r.out[second + 28 + 9], 0x00);
    FilterOptions hq;
    hq.printMode = true;
    EXPECT_EQ(run({page(1832, 1228)}, hq).out[28 + 9], 0x00);
    EXPECT_EQ(run({page(1832, 1228)}).out[28 + 9], 0x0C);
}

TEST(FilterStream, SixByEightOfTwoImagesMovesAWhiteTopsLowerHalfUp) {
    const int w = 1832, h = 2492;
    const size_t row = size_t(w) * 3;
    FakePage p = page(w, h, 0xFF);
    for (size_t i = row * 1246; i < row * h; ++i) p.pixels[i] = uint8_t(i % 251);
    JobHooks hooks;
    hooks.smear.zeroDither = true;
    const JobRun r = run({p}, {}, hooks);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out[28 + 8], 0xA4);
    const size_t order = kPageCommands + 11 + row * h;
    EXPECT_EQ(r.out[order + 6], 0x01);
    // The printed top row is the page's row 1246; the lower half stays where it was.
    std::vector<uint8_t> moved(p.pixels.begin() + long(row * 1246), p.pixels.end());
    moved.insert(moved.end(), p.pixels.begin() + long(row * 1246), p.pixels.end());
    std::vector<uint8_t> planes(row * h);
    uint8_t lut[768];
    GetSmearlut(lut, true);
    SmearControl(moved.data(), w, h, lut, planes.data(), true, 0, {true});
    EXPECT_TRUE(std::equal(planes.begin(), planes.end(), r.out.begin() + long(kPageCommands + 11)));

    // A page with something in both halves is one image: flag 1, order byte 00.
    FakePage both = page(w, h, 0x80);
    EXPECT_EQ(run({both}).out[order + 6], 0x00);
    // An all-white page has nothing below: flag 0.
    EXPECT_EQ(run({page(w, h, 0xFF)}).out[order + 6], 0x01);
}

TEST(FilterStream, RefusesPagesThePrinterCannotTake) {
    struct Case {
        const char* name;
        void (*spoil)(FakePage&);
    };
    const Case cases[] = {
        {"16 bits", [](FakePage& p) { p.header.bitsPerColor = 16; }},
        {"grey", [](FakePage& p) { p.header.rgb = false; }},
        {"not a print size",
         [](FakePage& p) {
             p.header.width = 1000;
             p.header.bytesPerLine = 3000;
         }},
        {"wider than the column state",
         [](FakePage& p) {
             p.header.width = 3000;
             p.header.bytesPerLine = 9000;
         }},
        {"padded lines", [](FakePage& p) { p.header.bytesPerLine += 4; }},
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

TEST(FilterStream, CancelDuringThePixelsSendsNoImageAndEndsTheJob) {
    volatile std::sig_atomic_t canceled = 0;
    JobHooks hooks;
    hooks.afterPixels = [&](int) { canceled = 1; };
    const JobRun r = run({page(1088, 766), page(1088, 766)}, {}, hooks, &canceled);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), kPageCommands);  // page commands only: no image, no start print
    EXPECT_EQ(r.err.find("PAGE: 2"), std::string::npos);
}

TEST(FilterStream, ShortDataIsPrintedAndNoPagesIsAFailure) {
    FakePage p = page(1088, 766, 0);
    p.pixels.resize(p.pixels.size() / 2);
    const JobRun r = run({p});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), kPageCommands + 11 + size_t(1088) * 766 * 3 + 18);
    const JobRun none = run({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "ERROR: No pages found!\n");
}

TEST(FilterStream, OutOfRangeResizeAndContrastAreHeldInsideWhatTheStepsTake) {
    JobHooks hooks;
    hooks.smear.zeroDither = true;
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
    std::map<std::string, const char*> ppd = {{"stpBrightness", "7"},
                                              {"stpContrast", "-4"},
                                              {"DirectMap", "true"},
                                              {"stpSharpness", "5"}};
    auto from = [](std::map<std::string, const char*>& m) {
        return [&m](const char* n) -> const char* {
            auto it = m.find(n);
            return it == m.end() ? nullptr : it->second;
        };
    };
    const FilterOptions o = readOptions({from(line), from(ppd)}, true, err.file);
    EXPECT_EQ(o.brightness, 3);
    EXPECT_EQ(o.contrast, -4);
    EXPECT_EQ(o.red, -2);
    EXPECT_EQ(o.sharpness, 5);  // the PPD's "Off" choice
    EXPECT_EQ(o.saturation, 0);
    EXPECT_TRUE(o.printMode);
    EXPECT_FALSE(o.monochrome);  // only "true" is true
    EXPECT_TRUE(o.directMap);
    const std::string e = err.text();
    for (const char* l : {"DEBUG: stp_brightness(1)=3\n", "DEBUG: stp_contrast(2)=-4\n",
                          "DEBUG: stp_saturation(3)=0\n", "DEBUG: high_quality(1)=1 val=true\n",
                          "DEBUG: monochrome(1)=0 val=True\n", "DEBUG: directmap(2)=1\n"})
        EXPECT_NE(e.find(l), std::string::npos) << l;

    Captured quiet;
    const FilterOptions none = readOptions({from(line), from(ppd)}, false, quiet.file);
    EXPECT_FALSE(none.printMode);
    EXPECT_EQ(none.brightness, 0);
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
}  // namespace rastertodune
