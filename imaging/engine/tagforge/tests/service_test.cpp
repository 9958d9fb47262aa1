// The Tagforge build's service: its camera, sRGB and reflection chains in 10 bits after the
// set-up profile's "12TO10_1DTBL".
#include <gtest/gtest.h>

#include "service_test_util.h"

namespace {

using namespace service_test;
using Lines = std::vector<std::string>;

// Makes a 10-bit LUMIVEX parameter over zeroed data. The chain tests look at which engines are
// assembled and never run them, so the data only has to be well formed and the nop flag is what
// matters.
std::unique_ptr<CQoroProfileParam> Tone(const char* name, bool nop = false) {
    auto data = std::make_unique<LumivexData>();
    std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
    std::unique_ptr<CQoroProfileParam> param(CreateLumivexParam(name, 0x122, 0x122, data.get()));
    param->SetNop(nop);
    return param;
}

std::unique_ptr<CQoroProfileParam> Coef(const char* name) {
    ColorCoef coef{};
    for (auto& row : coef.coef) row[1] = 1.0;
    coef.cols = 3;
    return std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, 0x124, 0x124, &coef));
}

// An identity curve in 12 bits, enough to take part in a cascade.
std::unique_ptr<CQoroProfileParam> Table12(const char* name) {
    return Curve(name, 0x124, 0x124, [](double v) { return v; });
}

// The five profiles of a camera rendering, with a set-up profile of the ten camera parameters.
struct CameraProfiles {
    // The service is handed pointers to these members, so the object must outlive the assembly;
    // each test keeps it in a local variable for that reason.
    CQoroProfile input, setup, preference, structure, output;

    // The first switch turns the set-up's LUMIVEX off, the second leaves out the 12-to-10-bit
    // table for the tests that expect a refusal. Everything else is fixed.
    explicit CameraProfiles(bool lumivexNop = false, bool withTenBitTable = true) {
        input.Add(To12("INPUT"));
        setup.Add(Table12("MODEL_DEPEND"));
        setup.Add(Coef("GRAY_BALANCE"));
        setup.Add(Coef("DENSITY"));
        setup.Add(Coef("DCMY"));
        // Off by default; the tests that want a DCMY step in the chain switch it on again.
        setup.SetNop("DCMY", true);
        setup.Add(Table12("CONTRAST"));
        if (withTenBitTable)
            setup.Add(Curve("12TO10_1DTBL", 0x124, 0x122, [](double v) { return v / 4; }));
        setup.Add(Tone("LUMIVEX", lumivexNop));
        // The other three tone parameters are present but off, so the set-up alone contributes at
        // most one CQoroEngineLumivex to a chain.
        setup.Add(Tone("LUMIVEX2", true));
        setup.Add(Tone("LUMIVEX_LIGHT", true));
        setup.Add(Tone("LUMIVEX_LIGHT2", true));
        preference.Add(Curve("STDTONE", 0x122, 0x122, [](double v) { return v; }));
        output.Add(Curve("OUTPUT", 0x122, 0x120, [](double v) { return v / 4; }));
    }
};

// Owns the assembled service and reads its engine list back as text. The cast is unchecked and
// relies on NewQoroService returning a CQoroServiceImpl.
struct Rendering {
    std::unique_ptr<CQoroService> service;
    CQoroServiceImpl& Impl() { return static_cast<CQoroServiceImpl&>(*service); }
    Lines Chain() { return Describe(*Impl().Assembler().GetConverter()); }
};

// Assembles a service over a 3000 x 2000 reader without running it. Profiles, reader and output
// size must all be in place before Assemble, which decides the chain from them. A width of 0
// leaves the output size unset, and without withStructure the structure profile is not set at all.
Rendering Render(const char* cls, CameraProfiles& p, bool withStructure, int32_t width,
                 int32_t height, int32_t scale, int32_t allowGrid) {
    Rendering r{NewQoroService(cls, "/param")};
    r.service->SetProfile("INPUT_PROFILE", &p.input);
    r.service->SetProfile("SETUP_PROFILE", &p.setup);
    // The key must be spelt this way: the service refuses "PREFERENCE_PROFILE" with 1102, as the
    // last test checks.
    r.service->SetProfile("PRERFERENCE_PROFILE", &p.preference);
    if (withStructure) r.service->SetProfile("STRUCT_PROFILE", &p.structure);
    r.service->SetProfile("OUTPUT_PROFILE", &p.output);
    r.service->AddEngine(Reader(3000, 2000));
    if (width) r.service->SetOutputSize(width, height, scale);
    r.service->Assemble(nullptr, allowGrid);
    return r;
}

// In order: the input table, the set-up's 12-bit steps joined with the 12-to-10-bit table, the
// active LUMIVEX, the standard tone and the output table. Other tests pick entries by index, so
// the order here matters to them.
const Lines kCameraChain = {"CQoroEngineConvColor1D", "CQoroEngineConvColor1D",
                            "CQoroEngineLumivex", "CQoroEngineConvColor1D",
                            "CQoroEngineConvColor1D"};

TEST(TagforgeService, CameraChainCascadesTheSixIntoOneEngineBeforeTheTones) {
    CameraProfiles p;
    // No output size: no resize and pixel count 0, so the set-up's LUMIVEX alone never picks
    // the grid.
    EXPECT_EQ(Render("Dsc", p, false, 0, 0, 0, 1).Chain(), kCameraChain);
    // With LUMIVEX off its engine drops out of the chain, and the other four stay as they were.
    CameraProfiles off(true);
    EXPECT_EQ(Render("Dsc", off, false, 0, 0, 0, 1).Chain(),
              (Lines{kCameraChain[0], kCameraChain[1], kCameraChain[3], kCameraChain[4]}));
}

TEST(TagforgeService, CameraGridFollowsThePixelCountAtTheOutputScale) {
    // The grid needs LUMIVEX off and more than 480,000 pixels. Scale is in ten-thousandths: at
    // 5000 the output's 1800 x 1200 pixels count and the resize comes first; at 20000 the size is
    // halved to 900 x 600 = 540,000, still above the limit, and the resize comes last. Exactly 800
    // x 600 = 480,000 keeps the separate engines.
    const struct {
        const char* name;
        int32_t width, height, scale;
        bool lumivexNop;
        Lines chain;
    } cases[] = {
        {"reduced, 2,160,000 pixels",
         1800,
         1200,
         5000,
         true,
         {"CQoroEngineResize 1800x1200", "CQoroEngineConvColor3D"}},
        {"enlarged, 900 x 600 at the input",
         1800,
         1200,
         20000,
         true,
         {"CQoroEngineConvColor3D", "CQoroEngineResize 1800x1200"}},
        {"480,000 pixels is not above",
         800,
         600,
         10000,
         true,
         {"CQoroEngineResize 800x600", kCameraChain[0], kCameraChain[1], kCameraChain[3],
          kCameraChain[4]}},
        {"an active LUMIVEX keeps the chain",
         1800,
         1200,
         5000,
         false,
         {"CQoroEngineResize 1800x1200", kCameraChain[0], kCameraChain[1], kCameraChain[2],
          kCameraChain[3], kCameraChain[4]}},
        {"portrait output is not turned",
         1200,
         1800,
         5000,
         true,
         {"CQoroEngineResize 1200x1800", "CQoroEngineConvColor3D"}},
    };
    for (const auto& c : cases) {
        CameraProfiles p(c.lumivexNop);
        EXPECT_EQ(Render("Dsc", p, false, c.width, c.height, c.scale, 1).Chain(), c.chain)
            << c.name;
    }
}

TEST(TagforgeService, StructureWithOffLumivexTakesTheGridWhateverThePixelCount) {
    CameraProfiles p;
    p.structure.Add(Tone("LUMIVEX", true));
    // Only "LUMIVEX" is looked at: an active "LUMIVEX2" then runs inside the grid.
    p.structure.Add(Tone("LUMIVEX2"));
    EXPECT_EQ(Render("Dsc", p, true, 0, 0, 0, 1).Chain(), Lines{"CQoroEngineConvColor3D"});
    // The same profiles with allowGrid 0 keep the separate engines. One LUMIVEX engine appears
    // although the set-up's LUMIVEX is active too, so the structure profile's tones stand in for
    // the set-up's.
    EXPECT_EQ(Render("Dsc", p, true, 0, 0, 0, 0).Chain(),
              (Lines{kCameraChain[0], kCameraChain[1], "CQoroEngineLumivex", kCameraChain[3],
                     kCameraChain[4]}));
}

TEST(TagforgeService, MissingProfilesAndTheTenBitTableFailBeforeAnyColourEngine) {
    const struct {
        const char* cls;
        const char* missing;
        int code;
    } cases[] = {
        {"Dsc", "12TO10_1DTBL", 1109},     {"Srgb", "12TO10_1DTBL", 1109},
        {"Scnrref", "12TO10_1DTBL", 1109}, {"Dsc", "SETUP_PROFILE", 1104},
        {"Dsc", "OUTPUT_PROFILE", 1107},   {"Srgb", "OUTPUT_PROFILE", 1107},
    };
    for (const auto& c : cases) {
        // The ten-bit table is a parameter inside the set-up profile, so it is left out here; a
        // whole missing profile is instead skipped at its SetProfile call below.
        CameraProfiles p(false, std::string(c.missing) != "12TO10_1DTBL");
        std::unique_ptr<CQoroService> service = NewQoroService(c.cls, "/param");
        const std::string missing = c.missing;
        service->SetProfile("INPUT_PROFILE", &p.input);
        if (missing != "SETUP_PROFILE") service->SetProfile("SETUP_PROFILE", &p.setup);
        if (missing != "OUTPUT_PROFILE") service->SetProfile("OUTPUT_PROFILE", &p.output);
        service->AddEngine(Reader(30, 20));
        EXPECT_EQ(CodeOf([&] { service->Assemble(nullptr, 1); }), c.code) << c.cls << c.missing;
        const auto& converter =
            *static_cast<CQoroServiceImpl&>(*service).Assembler().GetConverter();
        // The one engine left is the reader added above, so the refusal came before any colour
        // engine was put into the converter.
        EXPECT_EQ(converter.GetEngineCount(), 1) << c.cls << " " << c.missing;
    }
}

TEST(TagforgeService, SrgbChainRunsTheTenBitTableAfterTheInput) {
    CameraProfiles p;
    // The set-up's active LUMIVEX does not appear: this class runs just the input, the
    // 12-to-10-bit table, the standard tone and the output.
    EXPECT_EQ(Render("Srgb", p, false, 0, 0, 0, 1).Chain(),
              (Lines{"CQoroEngineConvColor1D", "CQoroEngineConvColor1D", "CQoroEngineConvColor1D",
                     "CQoroEngineConvColor1D"}));
    // Switched on, DCMY becomes an engine of its own between the input and the ten-bit table.
    // Scale 100 is a reduction of 3000 x 2000 to 30 x 20, so the resize leads.
    p.setup.SetNop("DCMY", false);
    EXPECT_EQ(
        Render("Srgb", p, false, 30, 20, 100, 1).Chain(),
        (Lines{"CQoroEngineResize 30x20", "CQoroEngineConvColor1D", "CQoroEngineConvColorCoef",
               "CQoroEngineConvColor1D", "CQoroEngineConvColor1D", "CQoroEngineConvColor1D"}));
}

TEST(TagforgeService, ReflectionCascadesDcmyWithTheRenewalTableFirst) {
    CameraProfiles p;
    p.setup.SetNop("DCMY", false);
    p.setup.Add(Table12("RENEWAL_1DTBL"));
    ColorMatrix identity{};
    for (int r = 0; r < 3; ++r) identity.term[r][r] = 1.0;
    identity.cols = 3;
    p.setup.Add(std::unique_ptr<CQoroProfileParam>(
        CreateMatrixParam("RENEWAL_MTX", 0x124, 0x124, &identity)));
    // DCMY is on, yet no coefficient engine appears as it does for "Srgb": it is joined with the
    // renewal table into the second 1D engine, ahead of the renewal matrix. The structure profile
    // is set but empty and adds nothing.
    EXPECT_EQ(
        Render("Scnrref", p, true, 0, 0, 0, 1).Chain(),
        (Lines{"CQoroEngineConvColor1D", "CQoroEngineConvColor1D", "CQoroEngineConvColorMtx",
               "CQoroEngineConvColor1D", "CQoroEngineConvColor1D", "CQoroEngineConvColor1D"}));
}

TEST(TagforgeService, FrontChecksAsTheLaterBuild) {
    // An unknown class, an empty folder and a null class each have their own code, so a caller can
    // tell them apart.
    EXPECT_EQ(CodeOf([] { NewQoroService("Scnrng", "/param"); }), 1101);
    EXPECT_EQ(CodeOf([] { NewQoroService("Dsc", ""); }), 1112);
    EXPECT_EQ(CodeOf([] { NewQoroService(nullptr, "/param"); }), 1111);
    CQoroProfile profile;
    auto service = NewQoroService("Dsc", "/param");
    EXPECT_EQ(CodeOf([&] { service->SetProfile("PREFERENCE_PROFILE", &profile); }), 1102);
}

}  // namespace
