// The Tagforge build's profile service: its front and its three class chains.
#include <cstring>
#include <vector>

#include "devicedb/qoro_maker_note.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroservice/qoro_service.h"
#include "qoroservice/qoro_usm_params.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

// The same AddClassEngines methods are also defined in qoro_class_chains.cpp, so only one of the
// two sources can belong to a build.
static_assert(qoro::kTagforgeBuild, "this source belongs to the Tagforge build");

namespace qoro {

namespace {

constexpr uint32_t kSameSize = kQoroSameScale;
constexpr QoroImageType kRgb8 = 0x120;

const char* const kTenBitTable = "12TO10_1DTBL";
const char* const kToneNames[] = {"LUMIVEX", "LUMIVEX2", "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2"};

// Absent or NOP.
bool ToneIsOff(const CQoroProfile* profile, const char* name) {
    // The profile is used without a null test, so callers check it first.
    const CQoroProfileParam* param = profile->Find(name);
    return !param || param->IsNop();
}

}  // namespace

void CQoroAsmBase::Run(CQoroImageInfo& output) {
    GetConverter()->Convert(output);
}

// The setup profile is tested before it is searched for the table. Once this returns, the chains
// can use the setup profile and its ten-bit table without further checks.
void CQoroAsmBase::RequireTenBitChain(const char* module) const {
    if (!Profiles().setup) ThrowQoroErrorAt(kQoroErrNoSetupProfile, -1, "", module, __LINE__);
    if (!Profiles().output) ThrowQoroErrorAt(kQoroErrNoOutputProfile, -1, "", module, __LINE__);
    if (!Profiles().setup->Find(kTenBitTable))
        ThrowQoroErrorAt(kQoroErrNoTenBitTable, -1, "", module, __LINE__);
}

// ---- camera ----

void CQoroDscAssemble::AddClassEngines(const CQoroImageTag*, bool allowGrid) {
    const QoroOutputSize s = ReadOutputSize(*this);
    // An unset size leaves the count at 0, which fails the pixel test, so such an image reaches
    // the grid only through its structure profile.
    uint64_t pixels = 0;
    if (s.scale <= kSameSize && s.set) {
        AddEngine(CreateOutputResize(s));
        pixels = uint64_t(s.width) * s.height;
    } else if (s.set) {
        // Each side is scaled back and truncated separately. At three times kSameSize, 1,000 x 700
        // becomes 333 x 233, or 77,589 pixels for the colour stage.
        const double w = double(s.width) * kSameSize / s.scale;
        const double h = double(s.height) * kSameSize / s.scale;
        pixels = uint64_t(w) * uint64_t(h);
    }
    // Colour runs after a reduction and before an enlargement, so it works on the smaller image
    // either way.
    AddColorStage(allowGrid, pixels);
    if (s.scale > kSameSize && s.set) AddEngine(CreateOutputResize(s));
    if (HasStructureUnits()) {
        AddNamedEngine(GetProfile("STRUCT_PROFILE"), "USM_DOUBLE");
        AddNamedEngine(GetProfile("STRUCT_PROFILE"), "USM");
    }
}

// Two separate grounds allow the grid. The first needs both end profiles, enough pixels and no
// active LUMIVEX in the setup profile; the second looks only at the structure profile, so it holds
// for small images too. The setup profile must exist, which AddColorStage checks before calling.
bool CQoroDscAssemble::UsesGrid(bool allowGrid, uint64_t pixels) const {
    if (!allowGrid) return false;
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    const CQoroProfile* structure = GetProfile("STRUCT_PROFILE");
    const bool byCount = GetProfile("INPUT_PROFILE") && GetProfile("OUTPUT_PROFILE") &&
                         pixels > kGridPixelThreshold && ToneIsOff(setup, "LUMIVEX");
    // Only "LUMIVEX" is looked at: an active "LUMIVEX2" then runs on the grid.
    const bool byStructure = structure && ToneIsOff(structure, "LUMIVEX");
    return byCount || byStructure;
}

void CQoroDscAssemble::AddColorStage(bool allowGrid, uint64_t pixels) {
    if (!GetProfile("SETUP_PROFILE"))
        ThrowQoroErrorAt(kQoroErrNoSetupProfile, -1, "", "qoroservice/DscAssemble", __LINE__);
    // The same chain is built either in the real converter or in the one that samples the grid, so
    // a change to AddCameraChain affects both routes.
    if (!UsesGrid(allowGrid, pixels)) return AddCameraChain(*GetConverter());
    AddEngine(MakeGridLutEngine(kRgb8, [&](CQoroConverter& grid) { AddCameraChain(grid); }));
}

// Takes the converter as an argument because it may be filling the temporary one of the grid; it
// must not add to the assembler's own converter directly.
void CQoroDscAssemble::AddCameraChain(CQoroConverter& converter) const {
    RequireTenBitChain("qoroservice/DscAssemble");
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    CQoroProfileParam colour;
    // The order of this list, not the order in the profile, decides how the parameters are merged
    // into one engine. Absent names are skipped, but the ten-bit table is known to exist after the
    // check above and comes last.
    for (const char* name :
         {"MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "DCMY", "CONTRAST", kTenBitTable})
        if (const CQoroProfileParam* param = setup->Find(name)) colour.Cascade(param);
    if (colour.IsValid()) converter.AddEngine(CreateEngineForParam(&colour));
    // All four tones come from a single profile. When the structure profile has units, a tone
    // present only in the setup profile is not used.
    const CQoroProfile* tones = HasStructureUnits() ? GetProfile("STRUCT_PROFILE") : setup;
    for (const char* name : kToneNames) converter.AddEngine(CreateEngineForParamName(tones, name));
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
}

// ---- sRGB ----

void CQoroSrgbAssemble::AddClassEngines(const CQoroImageTag* exif, bool) {
    RequireTenBitChain("qoroservice/SrgbAssemble");
    AddSrgbChain(*this, exif, [&] {
        const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
        // DCMY goes through a parameter of its own, so it is not merged with the ten-bit table
        // that follows as a separate engine.
        if (const CQoroProfileParam* dcmy = setup->Find("DCMY"); dcmy && !dcmy->IsNop()) {
            CQoroProfileParam alone;
            alone.Cascade(dcmy);
            AddEngine(CreateEngineForParam(&alone));
        }
        AddNamedEngine(setup, kTenBitTable);
    });
}

// ---- reflection scan ----

void CQoroReflectAssemble::AddClassEngines(const CQoroImageTag*, bool) {
    RequireTenBitChain("qoroservice/ReflectAssemble");
    const QoroOutputSize s = ReadOutputSize(*this);
    if (s.scale <= kSameSize && s.set) AddEngine(CreateOutputResize(s));
    CQoroConverter& converter = *GetConverter();
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    CQoroProfileParam renewal;
    // DCMY is cascaded ahead of RENEWAL_1DTBL within one engine; the matrix and the ten-bit table
    // follow as engines of their own.
    renewal.Cascade(setup->Find("DCMY"));
    renewal.Cascade(setup->Find("RENEWAL_1DTBL"));
    if (renewal.IsValid()) AddEngine(CreateEngineForParam(&renewal));
    AddNamedEngine(setup, "RENEWAL_MTX");
    AddNamedEngine(setup, kTenBitTable);
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
    // The chain ends with the enlargement: unlike the camera chain, it does not read the structure
    // profile.
    if (s.scale > kSameSize && s.set) AddEngine(CreateOutputResize(s));
}

// ---- front ----

void CQoroServiceImpl::AddProfile(const CQoroProfile* profile) {
    // The profile joins the converter at once, so whether this is called before or after Assemble
    // decides on which side of the class engines it lands.
    m_assembler->GetConverter()->AddProfile(profile);
}

void CQoroServiceImpl::Assemble(const CQoroImageTag* exif, int32_t allowGrid) {
    // Only the low eight bits of the flag count: 256 turns the grid off, while 1 or 255 allows it.
    m_assembler->AddClassEngines(exif, uint8_t(allowGrid) != 0);
}

void CQoroServiceImpl::Run(CQoroImageInfo& output) {
    // This converts with the engines already present, so Assemble has to come first.
    m_assembler->Run(output);
}

}  // namespace qoro
