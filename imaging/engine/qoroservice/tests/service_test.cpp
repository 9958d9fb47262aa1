// The service front and the chain that Assemble builds, read back from the converter.
#include <gtest/gtest.h>

#include "service_test_util.h"

namespace {

using namespace service_test;
using Lines = std::vector<std::string>;

// A null argument gives 1111, an unknown or empty class 1101 and an empty device name 1112. Class
// names are case-sensitive, and 0 means that nothing was thrown.
TEST(Service, ClassesNamesAndProfileNames) {
    const struct {
        const char* cls;
        const char* name;
        int code;
    } cases[] = {
        {"Dsc", "dev", 0}, {"Srgb", "dev", 0}, {"Scnrref", "dev", 0},  {"dsc", "dev", 1101},
        {"", "dev", 1101}, {"Dsc", "", 1112},  {nullptr, "dev", 1111}, {"Dsc", nullptr, 1111},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeOf([&] { CQoroServiceImpl service(c.cls, c.name); }), c.code)
            << (c.cls ? c.cls : "null") << " " << (c.name ? c.name : "null");

    CQoroServiceImpl service("Srgb", "dev");
    EXPECT_STREQ(service.Assembler().GetClassName(), "Srgb");
    EXPECT_EQ(service.Assembler().GetDeviceName(), "dev");
    CQoroProfile profile;
    // Profile names are matched letter by letter: this spelling is unknown, and the one the
    // service accepts is PRERFERENCE_PROFILE, as used below. Any caller has to use that exact
    // string.
    EXPECT_EQ(CodeOf([&] { service.SetProfile("PREFERENCE_PROFILE", &profile); }), 1102);
    EXPECT_EQ(CodeOf([&] { service.SetProfile("", &profile); }), 1112);
    EXPECT_EQ(CodeOf([&] { service.SetProfile(nullptr, &profile); }), 1111);
    EXPECT_EQ(CodeOf([&] { service.SetProfile("INPUT_PROFILE", nullptr); }), 1111);
    service.SetProfile("PRERFERENCE_PROFILE", &profile);
    EXPECT_EQ(service.Assembler().GetProfile("PRERFERENCE_PROFILE"), &profile);
    // The refused null above has left the slot empty.
    EXPECT_EQ(service.Assembler().GetProfile("INPUT_PROFILE"), nullptr);
    // 0x101 reads back as 1, which is its low byte, so the higher bits of the mode do not reach
    // the sharpen value.
    service.SetMode(0x101, 70);
    EXPECT_EQ(service.Assembler().GetSharpen(), 1);
    EXPECT_EQ(service.Assembler().GetStrength(), 70);
}

// Sizes are in pixels and the scale is in ten-thousandths, so 10000 means the same size. An output
// size of 0 stands for unset.
struct ChainCase {
    const char* name;
    uint32_t width, height, outWidth, outHeight, scale;
    Lines chain;
};

// The input profile holds one 8-bit table, so the colour stage is one 1D engine.
Lines AssembledChain(const char* cls, const ChainCase& c, CQoroProfile* structure = nullptr) {
    // The profile must outlive the service, which holds only its address, so it is declared first.
    CQoroProfile input;
    input.Add(Identity8("IN"));
    CQoroServiceImpl service(cls, "dev");
    service.SetProfile("INPUT_PROFILE", &input);
    // SetProfile throws 1111 on null, so a test without a structure profile has to skip the call.
    if (structure) service.SetProfile("STRUCT_PROFILE", structure);
    // The reader must be engine 0, because Describe leaves that one out. The output size is set
    // before Assemble, which places the resize and the turn by it.
    service.AddEngine(Reader(c.width, c.height));
    service.SetOutputSize(int32_t(c.outWidth), int32_t(c.outHeight), int32_t(c.scale));
    service.Assemble(int32_t(c.width), int32_t(c.height), 0x120, 1);
    return Describe(*service.Assembler().GetConverter());
}

// Colour runs where the image is smallest: a reduction is resized first, an enlargement last. For
// 200x150 to 400x300 the colour stage thus handles 30,000 pixels instead of 120,000.
TEST(Service, GeometryAroundTheColourStage) {
    // In the first case the resize keeps the source's wide shape, 1600x1200, and the turn to
    // portrait comes last. The colour stage sees 1,920,000 pixels, which is why it is the grid
    // there. When enlarging, the turn comes before the resize, so the resize already asks for the
    // final 400x300.
    const ChainCase cases[] = {
        {"reduce to portrait",
         3200,
         2400,
         1200,
         1600,
         5000,
         {"CQoroEngineResize 1600x1200", "CQoroEngineConvColor3D", "CQoroEngineRotate 0x33"}},
        {"unset output",
         400,
         300,
         0,
         0,
         0,
         {"CQoroEngineResize 400x300", "CQoroEngineConvColor1D"}},
        {"same size",
         400,
         300,
         400,
         300,
         10000,
         {"CQoroEngineResize 400x300", "CQoroEngineConvColor1D"}},
        {"enlarge after colour",
         200,
         150,
         400,
         300,
         20000,
         {"CQoroEngineConvColor1D", "CQoroEngineResize 400x300"}},
        {"square counts as wide",
         300,
         300,
         200,
         300,
         10000,
         {"CQoroEngineResize 300x200", "CQoroEngineConvColor1D", "CQoroEngineRotate 0x33"}},
        {"portrait to landscape",
         300,
         400,
         400,
         300,
         10000,
         {"CQoroEngineResize 300x400", "CQoroEngineConvColor1D", "CQoroEngineRotate 0x21"}},
        {"enlarge and turn",
         150,
         200,
         400,
         300,
         20000,
         {"CQoroEngineConvColor1D", "CQoroEngineRotate 0x21", "CQoroEngineResize 400x300"}},
    };
    for (const ChainCase& c : cases) EXPECT_EQ(AssembledChain("Dsc", c), c.chain) << c.name;
}

// Noise reduction and skin engines follow the colour stage for Dsc. Srgb ignores the same profile,
// and an empty structure profile behaves like none.
TEST(Service, StructureEnginesByClass) {
    CQoroProfile structure;
    const NoiseReductionData noise{100, 10000};
    const DermalisData skin{1};
    structure.Add(std::unique_ptr<CQoroProfileParam>(
        CreateNoiseReductionParam("NOISE_REDUCTION", 0x120, 0x120, &noise)));
    structure.Add(
        std::unique_ptr<CQoroProfileParam>(CreateDermalisParam("DERMALIS", 0x120, 0x120, &skin)));
    // Only the sizes of this case are used; the expected chains stand at each call.
    const ChainCase same{"", 40, 30, 40, 30, 10000, {}};
    EXPECT_EQ(AssembledChain("Dsc", same, &structure),
              (Lines{"CQoroEngineResize 40x30", "CQoroEngineConvColor1D",
                     "CQoroEngineNoiseReduction", "CQoroEngineDermalis"}));
    EXPECT_EQ(AssembledChain("Srgb", same, &structure),
              (Lines{"CQoroEngineResize 40x30", "CQoroEngineConvColor1D"}));
    CQoroProfile empty;
    EXPECT_EQ(AssembledChain("Dsc", same, &empty),
              (Lines{"CQoroEngineResize 40x30", "CQoroEngineConvColor1D"}));
}

// The grid serves above 480,000 pixels at the colour stage when the set-up's hybrid tones are
// absent, NOP or point-wise.
TEST(Service, GridAboveTheThresholdWhenTheToneAllows) {
    // 800 x 600 is exactly 480,000 and 12973 x 37 is 480,001, so the first two rows fix the limit
    // as "more than", not "at least".
    const struct {
        const char* name;
        uint32_t width, height;
        int toneVariant;  // -1 none, -2 NOP
        bool grid;
    } cases[] = {
        {"exactly 480,000", 800, 600, -1, false}, {"480,001", 12973, 37, -1, true},
        {"point-wise tone", 12973, 37, 1, true},  {"NOP tone", 12973, 37, -2, true},
        {"plain tone", 12973, 37, 0, false},      {"hybrid tone", 12973, 37, 2, false},
    };
    // The tables lead from 8 to 12 bits and back because the hybrid tone between them works on
    // 12-bit RGB.
    for (const auto& c : cases) {
        CQoroProfile input, setup, output;
        input.Add(To12("IN"));
        output.Add(To8("OUT"));
        if (c.toneVariant >= 0) setup.Add(HybridTone("HYBRID_LUMIVEX2", c.toneVariant));
        if (c.toneVariant == -2) setup.Add(Nop("HYBRID_LUMIVEX"));
        CQoroServiceImpl service("Dsc", "dev");
        service.SetProfile("INPUT_PROFILE", &input);
        service.SetProfile("SETUP_PROFILE", &setup);
        service.SetProfile("OUTPUT_PROFILE", &output);
        service.AddEngine(Reader(c.width, c.height));
        service.Assemble(int32_t(c.width), int32_t(c.height), 0x120, 1);
        const Lines chain = Describe(*service.Assembler().GetConverter());
        // With no output size set, engine 0 of the list is the resize and engine 1 the colour
        // stage. ASSERT leaves the test here, since chain[1] would otherwise read past a short
        // list.
        ASSERT_GE(chain.size(), 2u) << c.name;
        EXPECT_EQ(chain[1] == "CQoroEngineConvColor3D", c.grid) << c.name << ": " << chain[1];
        // A false first argument rules the grid out even above the pixel limit.
        EXPECT_EQ(service.Assembler().CanUseGridLut(false, 480001), false);
    }
}

// Neighbours that can be merged become one engine, across profiles and over a NOP; a tone
// closes the run before it. Hybrid tones emitted in their own profile take the light flag.
TEST(Service, CascadedRunsAndTheLightFlag) {
    // The tables IN and SET merge across the NOP into the first 1D engine. SET2 stands alone
    // between two tones, and OUT forms the last run, which gives three 1D engines and two tones.
    CQoroProfile input, setup, preference, output;
    input.Add(Identity8("IN"));
    setup.Add(Nop("NOTHING"));
    setup.Add(To12("SET"));
    setup.Add(HybridTone("HYBRID_LUMIVEX", 3));
    setup.Add(Curve("SET2", 0x124, 0x124, [](double v) { return 4095 - v; }));
    preference.Add(HybridTone("HYBRID_LUMIVEX2", 3));
    output.Add(To8("OUT"));
    CQoroServiceImpl service("Dsc", "dev");
    service.SetProfile("INPUT_PROFILE", &input);
    service.SetProfile("SETUP_PROFILE", &setup);
    service.SetProfile("PRERFERENCE_PROFILE", &preference);
    service.SetProfile("OUTPUT_PROFILE", &output);
    CQoroConverter converter;
    converter.AddEngine(Reader(10, 10));
    // The 1 is the light flag. It reaches the tone of the set-up, while the tone of the preference
    // profile is emitted with 0.
    service.Assembler().AddCascadedEngines(converter, 1);
    EXPECT_EQ(Describe(converter),
              (Lines{"CQoroEngineConvColor1D", "CQoroEngineHybridLumivexLight light 1",
                     "CQoroEngineConvColor1D", "CQoroEngineHybridLumivexLight light 0",
                     "CQoroEngineConvColor1D"}));
}

// Replacement goes by parameter name: the structure profile holds only HYBRID_LUMIVEX, so the
// first tone changes to its variant 2 and HYBRID_LUMIVEX2 stays. The position in the chain remains
// that of the set-up. Neither an input nor an output profile is needed for this call.
TEST(Service, StructureToneReplacesTheSetupsOnlyWhereItHasOne) {
    CQoroProfile setup, structure, other;
    setup.Add(HybridTone("HYBRID_LUMIVEX", 0));
    setup.Add(HybridTone("HYBRID_LUMIVEX2", 0));
    structure.Add(HybridTone("HYBRID_LUMIVEX", 2));
    other.Add(Identity8("OTHER"));
    const struct {
        const char* name;
        CQoroProfile* structure;
        Lines chain;
    } cases[] = {
        {"no structure", nullptr, {"CQoroEngineLumivex", "CQoroEngineLumivex"}},
        {"replaced", &structure, {"CQoroEngineHybridLumivex", "CQoroEngineLumivex"}},
        {"structure without tones", &other, {"CQoroEngineLumivex", "CQoroEngineLumivex"}},
    };
    for (const auto& c : cases) {
        CQoroServiceImpl service("Scnrref", "dev");
        service.SetProfile("SETUP_PROFILE", &setup);
        if (c.structure) service.SetProfile("STRUCT_PROFILE", c.structure);
        CQoroConverter converter;
        converter.AddEngine(Reader(10, 10));
        service.Assembler().AddCascadedEngines(converter, 0);
        EXPECT_EQ(Describe(converter), c.chain) << c.name;
    }
}

// The grid's lookup table renders what the cascaded engines render, within interpolation.
TEST(Service, GridAndCascadedRendersAgree) {
    // 800 x 601 is 480,800 pixels, just above the 480,000 limit; a smaller image would not get the
    // grid, and the check of the engine name would fail.
    const uint32_t width = 800, height = 601;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    // A row has 800 x 3 = 2400 bytes, so i / 2400 is the row number and shifts the pattern by 13
    // from row to row. Byte 2400 gets (16800 + 13) % 256 = 173.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 2400 * 13) % 256);
    ColorMatrix mix{};
    // Each row sums to 1, so greys stay grey and white stays within range.
    const double rows[3][3] = {{0.8, 0.15, 0.05}, {0.1, 0.8, 0.1}, {0.05, 0.15, 0.8}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) mix.term[r][c] = rows[r][c];
    mix.cols = 4;
    CQoroProfile input, output;
    // Code 128 decodes to 4095 x (128 / 255)^2.2, about 899, so the matrix mixes linear values.
    input.Add(
        Curve("DECODE", 0x120, 0x124, [](double v) { return 4095 * std::pow(v / 255, 2.2); }));
    input.Add(std::unique_ptr<CQoroProfileParam>(CreateMatrixParam("MIX", 0x124, 0x124, &mix)));
    // Linear 1 encodes to about 5.8, that is code 6, while 0 stays 0: a single 12-bit step near
    // black already moves the output by 6 codes.
    output.Add(
        Curve("ENCODE", 0x124, 0x120, [](double v) { return 255 * std::pow(v / 4095, 1 / 2.2); }));
    std::vector<uint8_t> renders[2];
    // The last argument of Assemble makes the difference: 0 keeps the cascade, 1 allows the grid.
    // Both services share the profiles and the source pixels.
    for (int grid = 0; grid < 2; ++grid) {
        CQoroServiceImpl service("Dsc", "dev");
        service.SetProfile("INPUT_PROFILE", &input);
        service.SetProfile("OUTPUT_PROFILE", &output);
        service.AddEngine(
            CreateRgbReader(pixels.data(), uint32_t(pixels.size()), width, height, 8));
        service.Assemble(int32_t(width), int32_t(height), 0x120, grid);
        EXPECT_EQ(Describe(*service.Assembler().GetConverter())[1],
                  grid ? "CQoroEngineConvColor3D" : "CQoroEngineConvColor1D");
        // The buffer gets its full size before the writer takes its pointer, as a later resize
        // could move it. The writer is added after Assemble so that it ends the chain.
        renders[grid].resize(pixels.size());
        service.AddEngine(CreateRawWriter(renders[grid].data(), uint32_t(pixels.size())));
        service.Run();
    }
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(renders[0][i]) - int(renders[1][i])));
    EXPECT_LE(worst, 6);  // dark colours, where the encode curve is steepest, differ most
}

}  // namespace
