// Images of every size of every kind received byte-exact and printed as a PNG equal to the sent
// picture; printing on the clock with counters, media and buffers.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "client.h"
#include "qel/emulator/png.h"
#include "qel/testsupport/sanitizers.h"

namespace qel::emulator::test {
namespace {

// A picture with a different value in each channel of each pixel.
Bytes picture(int w, int h, int seed) {
    Bytes rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i * 131 + i / 7 + seed) & 0xFF);
    return rgb;
}

// The data as the kind takes them: packed R, G, B, or the planes B, G, R.
Bytes asSent(const KindInfo& k, const Bytes& rgb) {
    if (!k.planes) return rgb;
    size_t px = rgb.size() / 3;
    Bytes d(rgb.size());
    const uint8_t* in = rgb.data();
    uint8_t *b = d.data(), *g = b + px, *r = g + px;
    for (size_t i = 0; i < px; ++i, in += 3) {
        b[i] = in[2];
        g[i] = in[1];
        r[i] = in[0];
    }
    return d;
}

std::vector<Bytes> printJob(int kind, int w, int h, const Bytes& data, int copies,
                            uint32_t order = 0, uint8_t last = 0) {
    std::vector<Bytes> f = {header(0xEE, 0x02),     {0, uint8_t(copies)}, header(0xE1, 0x0B),
                            Client::e1(kind, w, h), header(0x15, 0x0D),   Client::p15(w, h)};
    for (auto& piece : Client::imageWrites(data)) f.push_back(std::move(piece));
    if (order || last)
        f.insert(f.end(), {header(0x23, 0x04, last),
                           {uint8_t(order), uint8_t(order >> 8), uint8_t(order >> 16), 0}});
    f.push_back(header(0x0A, 0));
    return f;
}

class EveryKind : public EmulatorTest, public testing::WithParamInterface<int> {};

// Under ThreadSanitizer only the kind's smallest size: the channels and the print are the same
// for every size.
TEST_P(EveryKind, EverySizeIsReceivedByteExactAndWrittenAsTheSentPicture) {
    const int kind = GetParam();
    qel::Clock::setManual(true);
    auto& p = add(kind);
    auto cl = client(0);
    std::vector<PrintSize> sizes = p.kind().sizes;
    if (qel::test::kThreadSanitizer) {
        const auto area = [](const PrintSize& s) { return int64_t(s.width) * s.height; };
        sizes = {*std::min_element(sizes.begin(), sizes.end(),
                                   [&](auto& a, auto& b) { return area(a) < area(b); })};
    }
    int seq = 0;
    for (auto size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        auto rgb = picture(size.width, size.height, ++seq);
        ASSERT_TRUE(cl.send(printJob(kind, size.width, size.height, asSent(p.kind(), rgb), 1)));
        auto s = cl.status();
        EXPECT_EQ(s[6], 0);
        EXPECT_EQ(decodeStatus(s), 2) << "printing";
        auto prints = p.prints();
        ASSERT_EQ(prints.size(), static_cast<size_t>(seq));
        const auto& r = prints.back();
        EXPECT_EQ(r.width, size.width);
        EXPECT_EQ(r.height, size.height);
        EXPECT_TRUE(*r.rgb == rgb) << "received picture differs";
        EXPECT_TRUE(r.png.empty()) << "no file before the sheet is made";
        qel::Clock::advance(p.config().printTimeMs);
        p.waitForOutput();
        const auto made = p.prints().back();
        int w = 0, h = 0;
        Bytes png;
        ASSERT_TRUE(readPng(made.png, w, h, png)) << made.png;
        EXPECT_EQ(w, size.width);
        EXPECT_EQ(h, size.height);
        EXPECT_TRUE(png == rgb) << "PNG differs";
        Bytes preview;
        ASSERT_TRUE(readPng(made.preview, w, h, preview)) << made.preview;
        for (size_t i = 0; i < rgb.size(); i += 997)
            EXPECT_EQ(preview[i], p.kind().planes ? 255 - rgb[i] : rgb[i]) << i;
        EXPECT_TRUE(std::filesystem::exists(made.text));
    }
    EXPECT_EQ(p.totalPrintCount(), sizes.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, testing::Range(0, 12));

TEST_F(EmulatorTest, AFourthAreaIsTakenByTheKindsThatHaveIt) {
    add(4);
    auto& p = emulator->printer(0);
    auto cl = client(0);
    auto rgb = picture(2444, 1244, 3);
    auto data = asSent(p.kind(), rgb);
    data.resize(data.size() + 2444 * 1244, 0);
    ASSERT_TRUE(cl.send(printJob(4, 2444, 1244, data, 1)));
    EXPECT_EQ(cl.status()[6], 0);
    ASSERT_EQ(p.prints().size(), 1u);
    EXPECT_TRUE(*p.prints()[0].rgb == rgb);
}

TEST_F(EmulatorTest, PrintingRunsOnTheClockAndCountsPaperRibbonAndPrints) {
    qel::Clock::setManual(true);
    PrinterConfig c;
    c.printTimeMs = 10000;
    c.paperRemaining = c.ribbonRemaining = 700;
    auto& p = add(11, c);
    auto cl = client(0);
    auto rgb = picture(1832, 2492, 1);
    // A two-panel page with the last-page flag and an order number.
    ASSERT_TRUE(cl.send(printJob(11, 1832, 2492, asSent(p.kind(), rgb), 2, 4711, 1)));
    auto s = cl.status();
    EXPECT_EQ(decodeStatus(s), 2);
    EXPECT_EQ(s[3], 2) << "quantity";
    EXPECT_EQ(s[7], 1) << "first copy";
    qel::Clock::advance(10000);
    s = cl.status();
    EXPECT_EQ(decodeStatus(s), 2);
    EXPECT_EQ(s[7], 2);
    EXPECT_EQ(s[10] << 8 | s[11], 699);
    // The next image goes in while this one prints; a third finds the buffer full.
    auto second = picture(1536, 1074, 2);
    ASSERT_TRUE(cl.send(printJob(11, 1536, 1074, asSent(p.kind(), second), 1)));
    s = cl.status();
    EXPECT_EQ(decodeStatus(s), 4) << "BUFFER_FULL";
    qel::Clock::advance(10000);
    EXPECT_EQ(decodeStatus(cl.status()), 2);
    qel::Clock::advance(10000);
    s = cl.status();
    EXPECT_EQ(decodeStatus(s), 0);
    EXPECT_EQ(s[10] << 8 | s[11], 697);
    EXPECT_EQ(s[12] << 8 | s[13], 697);
    auto count = cl.query({header(0x20, 0x08)}, 8);
    EXPECT_EQ(count[7], 3);
    auto ribbon = cl.query({header(0x21, 0x08)}, 8);
    EXPECT_EQ(ribbon[6] << 8 | ribbon[7], 1697);

    std::ifstream t(p.prints()[0].text);
    std::string text((std::istreambuf_iterator<char>(t)), {});
    EXPECT_NE(text.find("order: 4711 (last page)"), std::string::npos) << text;
    EXPECT_NE(text.find("copies: 2"), std::string::npos);
    EXPECT_NE(text.find("image data: 13696032 bytes in 3344 pieces"), std::string::npos) << text;

    // Counters are kept across a restart of the emulator.
    emulator.reset();
    add(11, c);
    EXPECT_EQ(emulator->printer(0).totalPrintCount(), 3u);
    EXPECT_EQ(emulator->printer(0).paperRemaining(), 697);
}

// Paper running out holds the print: once paper is loaded the printer recovers and makes the
// sheets left. A stop print ends whatever it holds.
TEST_F(EmulatorTest, PaperRunningOutHoldsThePrintAndStopPrintEndsIt) {
    qel::Clock::setManual(true);
    PrinterConfig c;
    c.paperRemaining = 1;
    auto& p = add(6, c);
    auto cl = client(0);
    const uint64_t t = p.config().printTimeMs;
    ASSERT_TRUE(cl.send(printJob(6, 1536, 1074, asSent(p.kind(), picture(1536, 1074, 0)), 3)));
    qel::Clock::advance(3 * t);
    EXPECT_EQ(decodeStatus(cl.status()), 10) << "PAPER_END";
    EXPECT_EQ(p.totalPrintCount(), 1u);
    qel::Clock::advance(3 * t);
    EXPECT_EQ(p.totalPrintCount(), 1u) << "nothing is made without paper";
    p.setMedia(100, 100);
    EXPECT_EQ(decodeStatus(cl.status()), 6) << "RECOVERY";
    qel::Clock::advance(p.config().recoveryTimeMs);
    EXPECT_EQ(decodeStatus(cl.status()), 2);
    qel::Clock::advance(2 * t);
    EXPECT_EQ(p.totalPrintCount(), 3u);
    EXPECT_EQ(decodeStatus(cl.status()), 0);

    ASSERT_TRUE(cl.send(printJob(6, 1536, 1074, asSent(p.kind(), picture(1536, 1074, 0)), 3)));
    EXPECT_EQ(decodeStatus(cl.status()), 2);
    ASSERT_TRUE(cl.send({header(0x1F, 0)}));
    EXPECT_EQ(decodeStatus(cl.status()), 0);
    qel::Clock::advance(3 * t);
    EXPECT_EQ(p.totalPrintCount(), 3u);
}

TEST_F(EmulatorTest, EachPrintRecordsWhenTheEngineRanIt) {
    qel::Clock::setManual(true);
    auto& p = add(6);
    const uint64_t t = p.config().printTimeMs;
    auto cl = client(0);
    const auto data = asSent(p.kind(), picture(1536, 1074, 0));
    const uint64_t t0 = qel::Clock::now();
    // The second print waits in the buffer and starts as the first one ends; the third comes
    // after an idle stretch and is stopped before its sheet is out.
    ASSERT_TRUE(cl.send(printJob(6, 1536, 1074, data, 1)));
    ASSERT_TRUE(cl.send(printJob(6, 1536, 1074, data, 2)));
    qel::Clock::advance(3 * t + 5000);
    ASSERT_TRUE(cl.send(printJob(6, 1536, 1074, data, 1)));
    qel::Clock::advance(t / 2);
    ASSERT_TRUE(cl.send({header(0x1F, 0)}));
    const auto prints = p.prints();
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0].printStart, t0);
    EXPECT_EQ(prints[0].printEnd, t0 + t);
    EXPECT_EQ(prints[1].printStart, t0 + t);
    EXPECT_EQ(prints[1].printEnd, t0 + 3 * t);
    EXPECT_EQ(prints[2].printStart, 0u);
    EXPECT_EQ(prints[2].printEnd, 0u);
}

}  // namespace
}  // namespace qel::emulator::test
