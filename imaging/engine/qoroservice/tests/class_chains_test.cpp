// The class chains (AddClassEngines) and their unsharp-mask parameters.
#include <gtest/gtest.h>

#include "devicedb/qoro_maker_note.h"
#include "qorofile/qoro_tag.h"
#include "qoroservice/qoro_usm_params.h"
#include "qorotool/qoro_log.h"
#include "service_test_util.h"

namespace {

using namespace service_test;
using Lines = std::vector<std::string>;

// The points come back as plain pairs so that EXPECT_EQ can compare a whole curve at once, its
// length included. Only the first contrastCount entries are read, so whatever lies behind them in
// the array plays no part.
std::vector<std::pair<double, double>> Contrast(const YUsmCurveParam& p) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < p.contrastCount; ++i)
        points.push_back({p.contrast[i][0], p.contrast[i][1]});
    return points;
}

// The media rows fit 5 x (scale / 10000 - 1) x strength / 100: 20,000 at 100 % gives 5, 50,000
// gives 20, and 30,000 at 50 % gives 5 x 2 x 0.5 = 5. The other rows pin the limits, with 14,999
// and 18,999 just below where sharpening starts and 655,350,000 far above the useful range.
TEST(UsmParams, PowersByScale) {
    YUsmCurveParam p;
    const struct {
        const char* name;
        std::function<void()> calc;
        float power;
    } cases[] = {
        {"media 20,000", [&] { CalcMediaYUsmParam(20000, 100, &p); }, 5.0f},
        {"media 14,999", [&] { CalcMediaYUsmParam(14999, 100, &p); }, kYUsmOff},
        {"media 30,000 at 50 %", [&] { CalcMediaYUsmParam(30000, 50, &p); }, 5.0f},
        {"media 50,000", [&] { CalcMediaYUsmParam(50000, 100, &p); }, 20.0f},
        {"media 655,350,000", [&] { CalcMediaYUsmParam(655350000, 100, &p); }, kYUsmOff},
        {"cd 18,999", [&] { CalcOcdYUsmParam(18999, &p); }, kYUsmOff},
        {"cd 19,000", [&] { CalcOcdYUsmParam(19000, &p); }, 3.7f},
        {"cd 24,000", [&] { CalcOcdYUsmParam(24000, &p); }, 4.6f},
    };
    // The mask is checked in the rows that are off as well: kYUsmOff concerns the power alone, and
    // the five-tap mask with 48 at its centre is still filled in.
    for (const auto& c : cases) {
        c.calc();
        EXPECT_EQ(p.power, c.power) << c.name;
        EXPECT_EQ(p.maskSize, 5) << c.name;
        EXPECT_EQ(p.mask[2], 48) << c.name;
    }
    // The loop ends on a CD row, so the media values must be calculated again before their
    // contrast curve is read. The second point lies at -8 / 256 = -0.03125.
    CalcMediaYUsmParam(20000, 100, &p);
    EXPECT_EQ(p.contrastCount, 5);
    EXPECT_DOUBLE_EQ(p.contrast[1][0], -0.03125);
    // The three values lie on a line that falls from 1 at 12,000 to 0 at 16,000; 14,000 gives
    // (16000 - 14000) / 4000 = 0.5.
    EXPECT_EQ(BsplineParameter(12000), 1.0);
    EXPECT_DOUBLE_EQ(BsplineParameter(14000), 0.5);
    EXPECT_EQ(BsplineParameter(16000), 0.0);
}

TEST(UsmParams, MonitorReadyValues) {
    YUsmCurveParam p;
    // With b at -1 the values come from the table entry for 75, and the two zeros passed for knee
    // and dead zone are not used. The power is 1 + main / 100 = 2.
    CalcYUsmDoubleParam(10000, 75, -1, 0, 0, &p);  // dead 15, knee 20, main 100, edge 42
    EXPECT_FLOAT_EQ(p.power, 2.0f);
    EXPECT_EQ(p.maskSize, 3);
    // Knee and dead zone are code values divided by 256, and the outer level is edge / main = 42 /
    // 100. EXPECT_EQ compares the doubles exactly, so the expected values must be formed by the
    // same divisions.
    const double m = 0.42, k = 20 / 256.0, z = 15 / 256.0;
    EXPECT_EQ(Contrast(p), (std::vector<std::pair<double, double>>{
                               {-1, m}, {-k, m}, {-z, 1}, {z, 1}, {k, m}, {1, m}}));
    // b given: main and edge from the values, knee and dead as they are; dead 0 gives 5 points.
    CalcYUsmDoubleParam(7000, 50, 25, 64, 0, &p);  // main (300 + 100) x 1.29 - 100, edge 158
    // Main is 400 x 1.29 - 100 = 416, which makes the power 5.16. The knee of 64 becomes 64 / 256
    // = 0.25, and with a dead zone of 0 the two inner points fall together at 0.
    EXPECT_FLOAT_EQ(p.power, float(1 + 416 / 100.0));
    const double m2 = 158.0 / 416;
    EXPECT_EQ(Contrast(p), (std::vector<std::pair<double, double>>{
                               {-1, m2}, {-0.25, m2}, {0, 1}, {0.25, m2}, {1, m2}}));
    const struct {
        const char* name;
        uint32_t scale;
        int32_t a, b;
    } off[] = {
        {"a 100", 10000, 100, -1},
        {"above 12,000", 12001, 75, -1},
        {"a outside the table", 10000, 0, -1},
        {"value above 100 gives a negative main", 10000, 50, 200},
    };
    // At the start p still holds the five points of the call above, so a count of 0 shows that
    // switching off also empties the curve.
    for (const auto& c : off) {
        CalcYUsmDoubleParam(c.scale, c.a, c.b, 20, 15, &p);
        EXPECT_EQ(p.power, kYUsmOff) << c.name;
        EXPECT_EQ(p.contrastCount, 0) << c.name;
    }
}

// A sharpen value of 1 goes with the cubic resize, and the mask engine follows only if the scale
// gives it a power, hence none at 14,999. With sharpen 0 the b-spline takes over at 14,000 with
// parameter 0.5, while 12,000 stays cubic.
TEST(UsmParams, MediaResizesAndTheirLog) {
    const struct {
        const char* name;
        uint32_t scale;
        uint8_t sharpen;
        Lines chain;
        std::string logStart;
    } cases[] = {
        {"mask at 20,000",
         20000,
         1,
         {"CQoroEngineResize 40x30", "CQoroEngineYUsm"},
         "CubicSpline\nMaskSize(5)\n8,32,48,32,8,\nPower(5.000000)\nDensNum(2)\n"},
        {"no mask at 14,999", 14999, 1, {"CQoroEngineResize 40x30"}, "CubicSpline\n"},
        {"b-spline at 14,000",
         14000,
         0,
         {"CQoroEngineBsplineResize 40x30"},
         "BSplineResize(0.500000)\n"},
        {"cubic at 12,000", 12000, 0, {"CQoroEngineResize 40x30"}, "CubicSpline\n"},
    };
    // Each case needs its own converter and log, since both only grow. The reader goes in first
    // because Describe starts at engine 1. Just the head of the log is compared, so later lines
    // may change without breaking the test.
    for (const auto& c : cases) {
        CQoroConverter converter;
        converter.AddEngine(Reader(10, 10));
        CQoroLog log;
        AddMediaResizeUsm(converter, 40, 30, c.scale, c.sharpen, 100, nullptr, &log);
        EXPECT_EQ(Describe(converter), c.chain) << c.name;
        EXPECT_EQ(log.GetText().substr(0, c.logStart.size()), c.logStart) << c.name;
    }
}

// Tag 37500 is the Exif MakerNote and type 7 is UNDEFINED, for which the count equals the number
// of bytes.
std::unique_ptr<CQoroExifTag> NoteExif(const std::vector<uint8_t>& note, uint16_t type = 7) {
    auto exif = std::make_unique<CQoroExifTag>();
    exif->SetExifTag(37500, type, uint32_t(note.size()), note.data());
    return exif;
}

// "KESTOVAN", directory at 12, entries of LONGs (SHORT for 0x8021).
std::vector<uint8_t> MakerNoteWith(std::vector<std::pair<uint16_t, uint32_t>> entries) {
    // The name takes 8 bytes and the little-endian offset 4, so the directory starts right behind
    // them at byte 12. Changing the length of either part means changing that offset too.
    std::vector<uint8_t> note = {'K', 'E', 'S', 'T', 'O', 'V', 'A', 'N', 12, 0, 0, 0};
    // Writes the lowest byte first: 0x8021 in two bytes becomes 0x21, 0x80.
    auto put = [&](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) note.push_back(uint8_t(v >> (8 * b)));
    };
    put(uint32_t(entries.size()), 2);
    // An entry is 12 bytes: tag, type, count and value. Type 3 is SHORT and 4 is LONG; a SHORT may
    // still be written as four bytes, because little-endian order puts its two bytes first. A note
    // with one entry has 12 + 2 + 12 + 4 = 30 bytes.
    for (const auto& [tag, value] : entries) {
        put(tag, 2);
        put(tag == 0x8021 ? 3 : 4, 2);
        put(1, 4);
        put(value, 4);
    }
    // The zero offset to a next directory ends the list.
    put(0, 4);
    return note;
}

// The entries 0x8040 and 0x8041 make an image monitor ready; 0xFFFFFFFF reads back as -1, the "not
// given" value in the log. With 0x8021 alone the image is print ready. Monitor-ready sharpening
// uses a mask of 3 and stops above 12,000, so the 13,000 case only resizes, while print-ready
// images follow the CD scale with a mask of 5.
TEST(OcdChain, MonitorReadyAndPrintReadyImages) {
    const auto ready = NoteExif(MakerNoteWith({{0x8021, 3}, {0x8040, 75}, {0x8041, 0xFFFFFFFF}}));
    const auto print = NoteExif(MakerNoteWith({{0x8021, 3}}));
    const struct {
        const char* name;
        const CQoroImageTag* exif;
        uint32_t width, scale;
        Lines chain;
        std::string log;
    } cases[] = {
        {"monitor ready",
         ready.get(),
         0,
         10000,
         {"CQoroEngineYUsm"},
         "Ondracrom-CD\nMonitorReady(75,-1,-1,-1)\nMaskSize(3)\n"},
        {"monitor ready enlarged",
         ready.get(),
         40,
         13000,
         {"CQoroEngineResize 40x30"},
         "Ondracrom-CD\nMonitorReady(75,-1,-1,-1)\nCubicSpline\n"},
        {"print ready",
         print.get(),
         40,
         19000,
         {"CQoroEngineBsplineResize 40x30", "CQoroEngineYUsm"},
         "Ondracrom-CD\nPrintReady\nBSplineResize(0.000000)\nMaskSize(5)\n"},
        {"no attribute", nullptr, 0, 24000, {"CQoroEngineYUsm"}, "MaskSize(5)\n"},
    };
    // A width of 0 also sends a height of 0, which asks for no resize, so the chain can consist of
    // the mask alone.
    for (const auto& c : cases) {
        CQoroConverter converter;
        converter.AddEngine(Reader(10, 10));
        CQoroLog log;
        AddOcdResizeUsm(converter, c.width, c.width ? 30 : 0, c.scale, 1, 100, c.exif, &log);
        EXPECT_EQ(Describe(converter), c.chain) << c.name;
        EXPECT_EQ(log.GetText().substr(0, c.log.size()), c.log) << c.name;
    }
}

// The service is given the addresses of the profiles, so tests can fill setup and output after
// construction. The profiles are declared before the service so that they are destroyed after it.
struct Chain {
    explicit Chain(const char* cls) : service(cls, "dev") {
        input.Add(Identity8("IN"));
        service.SetProfile("INPUT_PROFILE", &input);
        service.SetProfile("OUTPUT_PROFILE", &output);
        service.SetProfile("SETUP_PROFILE", &setup);
        service.AddEngine(Reader(10, 10));
    }
    Lines Engines() { return Describe(*service.Assembler().GetConverter()); }
    const std::string& Log() { return service.Assembler().GetLog()->GetText(); }

    CQoroProfile input, setup, output;
    CQoroServiceImpl service;
};

// At 10,000 the resize comes before the colour tables, at 20,000 after them.
TEST(ClassChains, SrgbLogsTheMediumAndTheMagnification) {
    Chain media("Srgb");
    media.setup.Add(Identity8("DCMY"));
    media.service.SetOutputSize(40, 30, 10000);
    media.service.Assembler().AddClassEngines(nullptr, true);
    EXPECT_EQ(media.Log(), "<Media>\n<Magnify=10000>\n<ToSmall>\n");
    EXPECT_EQ(media.Engines(), (Lines{"CQoroEngineResize 40x30", "CQoroEngineConvColor1D",
                                      "CQoroEngineConvColor1D"}));

    // A NOP parameter adds no engine and a missing output size adds no resize, yet the log still
    // reports a magnification of 10000.
    Chain unset("Srgb");
    unset.setup.Add(Nop("DCMY"));
    unset.service.Assembler().AddClassEngines(nullptr, true);
    EXPECT_EQ(unset.Log(), "<Media>\n<Magnify=10000>\n");
    EXPECT_EQ(unset.Engines(), Lines{"CQoroEngineConvColor1D"});

    // This note has no directory, so the image counts as print ready. At 20,000 the b-spline
    // parameter has already reached 0.
    const auto cd = NoteExif({'1', '3', '5', '_', 'C'});
    Chain big("Srgb");
    big.service.SetMode(1, 100);
    big.service.SetOutputSize(40, 30, 20000);
    big.service.Assembler().AddClassEngines(cd.get(), true);
    const std::string head =
        "<Ondracrom-CD>\n<Magnify=20000>\n<ToBig>\n<ResizeUsmForOcd>\n"
        "Ondracrom-CD\nPrintReady\nBSplineResize(0.000000)\n";
    EXPECT_EQ(big.Log().substr(0, head.size()), head);
    EXPECT_EQ(big.Engines(), (Lines{"CQoroEngineConvColor1D", "CQoroEngineBsplineResize 40x30",
                                    "CQoroEngineYUsm"}));

    // The assembler accepts a null profile, which the service front refuses with 1111, so the
    // profile set by Chain is removed there. The missing profile is reported only when the engines
    // are added.
    Chain noSetup("Srgb");
    noSetup.service.Assembler().SetProfile("SETUP_PROFILE", nullptr);
    EXPECT_EQ(CodeOf([&] { noSetup.service.Assembler().AddClassEngines(nullptr, true); }), 1104);
    Chain noOutput("Scnrref");
    noOutput.service.Assembler().SetProfile("OUTPUT_PROFILE", nullptr);
    EXPECT_EQ(CodeOf([&] { noOutput.service.Assembler().AddClassEngines(nullptr, true); }), 1107);
}

// Five tables go in, one from the input, three from the set-up and one from the output, but only
// four 1D engines come out. The resize stands last because 20,000 enlarges.
TEST(ClassChains, ReflectionFoldsItsToneIntoOneEngine) {
    Chain reflect("Scnrref");
    reflect.setup.Add(Identity8("RENEWAL_1DTBL"));
    reflect.setup.Add(Identity8("DCMY"));
    reflect.setup.Add(Identity8("CONTRAST_KEY"));
    reflect.output.Add(Identity8("OUT"));
    reflect.service.SetOutputSize(40, 30, 20000);
    reflect.service.Assembler().AddClassEngines(nullptr, true);
    EXPECT_EQ(reflect.Engines(),
              (Lines{"CQoroEngineConvColor1D", "CQoroEngineConvColor1D", "CQoroEngineConvColor1D",
                     "CQoroEngineConvColor1D", "CQoroEngineResize 40x30"}));
}

// The square source counts as wide, so a 30x40 output needs a turn. Here the turn comes first,
// whereas Assemble puts it behind the colour stage.
TEST(ClassChains, CameraTurnsAndResizesBeforeTheColourStage) {
    Chain camera("Dsc");
    camera.service.SetOutputSize(30, 40, 5000);
    camera.service.Assembler().AddClassEngines(nullptr, true);
    EXPECT_EQ(camera.Engines(), (Lines{"CQoroEngineRotate 0x33", "CQoroEngineResize 30x40",
                                       "CQoroEngineConvColor1D"}));
    // Without an output size the colour stage counts as large: the grid.
    Chain unset("Dsc");
    unset.service.Assembler().AddClassEngines(nullptr, true);
    EXPECT_EQ(unset.Engines(), Lines{"CQoroEngineConvColor3D"});
}

}  // namespace
