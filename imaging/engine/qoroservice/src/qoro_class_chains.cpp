// The class-specific chains (AddClassEngines) of the three assemblers.
#include "devicedb/qoro_maker_note.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroservice/qoro_service.h"
#include "qoroservice/qoro_usm_params.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

namespace qoro {

namespace {

constexpr uint32_t kSameSize = kQoroSameScale;
// One above the threshold, so that an image without an output size still passes the pixel test of
// the grid.
constexpr uint64_t kUnsetSizePixels = kGridPixelThreshold + 1;
constexpr QoroImageType kRgb8 = 0x120;

// The set-up and output profiles the sRGB and reflection chains need.
void RequireProfiles(const CQoroAsmBase& assembler, const char* module) {
    // Checked before any engine is added, because the chains call Find on the setup profile
    // without a null test.
    if (!assembler.GetProfile("SETUP_PROFILE"))
        ThrowQoroErrorAt(kQoroErrNoSetupProfile, -1, "", module, __LINE__);
    if (!assembler.GetProfile("OUTPUT_PROFILE"))
        ThrowQoroErrorAt(kQoroErrNoOutputProfile, -1, "", module, __LINE__);
}

}  // namespace

void CQoroDscAssemble::AddClassEngines(const CQoroImageTag*, bool allowGrid) {
    const QoroOutputSize s = ReadOutputSize(*this);
    uint64_t pixels = kUnsetSizePixels;
    // Estimates how many pixels the colour stage will handle. A reduction runs first, so the
    // output size counts; an enlargement runs last, so the size is scaled back. At twice
    // kSameSize, 3,000 x 2,000 gives 1,500 x 1,000, or 1,500,000 pixels.
    if (s.set && s.scale <= kSameSize)
        pixels = uint64_t(s.width) * s.height;
    else if (s.set)
        pixels =
            (uint64_t(s.width) * kSameSize / s.scale) * (uint64_t(s.height) * kSameSize / s.scale);
    if (s.set) {
        // A square output takes the '3' branch, since only a strictly wider one gets '!'.
        AddEngine(CreateRotateEngine(s.width > s.height ? '!' : '3'));
        if (s.scale <= kSameSize) AddEngine(CreateOutputResize(s));
    }
    AddColorChain(kRgb8, allowGrid, pixels);
    if (s.set && s.scale > kSameSize) AddEngine(CreateOutputResize(s));
    // The qualified call goes past the override in CQoroDscAssemble, so NOISE_REDUCTION and
    // DERMALIS are not added on this path.
    if (HasStructureUnits()) CQoroAsmBase::AddStructureEngines();
}

void CQoroSrgbAssemble::AddClassEngines(const CQoroImageTag* exif, bool) {
    RequireProfiles(*this, "qoroservice/SrgbAssemble");
    // AddSrgbChain calls the lambda between the input and preference profiles, which fixes the
    // place of the DCMY engine.
    AddSrgbChain(*this, exif, [&] {
        const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
        if (const CQoroProfileParam* dcmy = setup->Find("DCMY"); dcmy && !dcmy->IsNop())
            AddEngine(CreateEngineForParam(dcmy));
    });
}

void CQoroReflectAssemble::AddClassEngines(const CQoroImageTag*, bool) {
    RequireProfiles(*this, "qoroservice/ReflectAssemble");
    const QoroOutputSize s = ReadOutputSize(*this);
    if (s.scale <= kSameSize && s.set) AddEngine(CreateOutputResize(s));
    CQoroConverter& converter = *GetConverter();
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    AddNamedEngine(setup, "RENEWAL_1DTBL");
    AddNamedEngine(setup, "RENEWAL_MTX");
    CQoroProfileParam tone;
    // DCMY and CONTRAST_KEY are merged in this order into one engine; if nothing valid results, no
    // engine is added.
    tone.Cascade(setup->Find("DCMY"));
    tone.Cascade(setup->Find("CONTRAST_KEY"));
    if (tone.IsValid()) AddEngine(CreateEngineForParam(&tone));
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
    if (s.set && s.scale > kSameSize) AddEngine(CreateOutputResize(s));
    // Only the presence of the profile is tested here, while the camera chain also wants a nonzero
    // unit count.
    if (GetProfile("STRUCT_PROFILE")) CQoroAsmBase::AddStructureEngines();
}

}  // namespace qoro
