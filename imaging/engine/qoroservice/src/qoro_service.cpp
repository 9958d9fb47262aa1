/*
 * Builds the engine chain that turns an image of known size into the output, then runs it.
 * Assemble settles the output size and puts a reduction before the colour stage and an enlargement
 * after it, so that colour work is done on the smaller image. AddColorChain either places the
 * merged profile engines straight in the converter or samples the same engines into a 3D table.
 * Run converts with whatever engines have been added by then, so it has to follow Assemble.
 */
#include "qoroservice/qoro_service.h"

#include <cstring>
#include <vector>

#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr uint32_t kPointwiseToneBit = 4;

const char* const kHybridTone = "HYBRID_LUMIVEX";
const char* const kHybridTone2 = "HYBRID_LUMIVEX2";

bool IsName(const CQoroProfileParam* param, const char* name) {
    return std::strcmp(param->GetName(), name) == 0;
}

// Absent, NOP, or of a point-wise kind.
bool AllowsGrid(const CQoroProfileParam* tone) {
    if (!tone || tone->IsNop()) return true;
    const auto* data = static_cast<const uint8_t*>(tone->GetData());
    // A tone that is active but has no data cannot be shown to be point-wise, so it rules the grid
    // out.
    if (!data) return false;
    uint32_t word;
    std::memcpy(&word, data, sizeof word);
    return (word & kPointwiseToneBit) != 0;
}

enum class Walked { kInput, kSetup, kPreference, kOutput };

}  // namespace

void CQoroAsmBase::Run() {
    GetConverter()->Convert();
}

void CQoroAsmBase::AddStructureEngines() {
    AddNamedEngine(Profiles().structure, "USM_DOUBLE");
    AddNamedEngine(Profiles().structure, "USM");
}

void CQoroDscAssemble::AddStructureEngines() {
    // The base engines go in first, so both masks come ahead of the two engines added here.
    CQoroAsmBase::AddStructureEngines();
    const CQoroProfile* structure = GetProfile("STRUCT_PROFILE");
    AddNamedEngine(structure, "NOISE_REDUCTION");
    AddNamedEngine(structure, "DERMALIS");
}

void CQoroAsmBase::Assemble(uint32_t width, uint32_t height, QoroImageType type, bool allowGrid) {
    uint32_t scale, outWidth, outHeight;
    GetOutputSize(&scale, &outWidth, &outHeight);
    // A zero in either dimension means no size was set: the image keeps its own size and a scale
    // given without a size is dropped.
    if (outWidth == 0 || outHeight == 0) {
        outWidth = width;
        outHeight = height;
        scale = kQoroSameScale;
    }
    // True when source and output differ in orientation, with a square counted as wide. A 3,000 x
    // 2,000 image for a 1,000 x 1,500 output gives true against false, so it is turned.
    const bool turned = (width >= height) != (outWidth >= outHeight);
    uint64_t pixels;
    if (scale <= kQoroSameScale) {
        // The reduction happens before the rotation, so a turned image needs its target sides
        // swapped: in that example it is resized to 1,500 x 1,000 and then rotated to 1,000 x
        // 1,500. The enlargement below follows the rotation and takes the output sides as they
        // are.
        AddEngine(CreateTrimResizeEngine(0, 0, int32_t(width), int32_t(height),
                                         int32_t(turned ? outHeight : outWidth),
                                         int32_t(turned ? outWidth : outHeight)));
        pixels = uint64_t(outWidth) * outHeight;
    } else {
        pixels = uint64_t(width) * height;
    }
    AddColorChain(type, allowGrid, pixels);
    if (turned) AddEngine(CreateRotateEngine(outWidth > outHeight ? '!' : '3'));
    if (scale > kQoroSameScale)
        AddEngine(CreateResizeEngine(int32_t(outWidth), int32_t(outHeight), 0));
    if (HasStructureUnits()) AddStructureEngines();
}

// Without a setup profile there are no hybrid tones to check, and the caller's flag and the pixel
// count decide alone.
bool CQoroAsmBase::CanUseGridLut(bool allowGrid, uint64_t pixels) const {
    if (!allowGrid || pixels <= kGridPixelThreshold) return false;
    if (!Profiles().setup) return true;
    return AllowsGrid(Profiles().setup->Find(kHybridTone)) &&
           AllowsGrid(Profiles().setup->Find(kHybridTone2));
}

void CQoroAsmBase::AddColorChain(QoroImageType type, bool allowGrid, uint64_t pixels) {
    // The same walk serves both cases: light is 0 for the real converter and 1 for the converter
    // that samples the grid.
    if (!CanUseGridLut(allowGrid, pixels)) return AddCascadedEngines(*GetConverter(), 0);
    AddEngine(MakeGridLutEngine(type, [&](CQoroConverter& grid) { AddCascadedEngines(grid, 1); }));
}

// Merges neighbouring parameters into one run for as long as CanCascade accepts them, then emits
// the run as a single engine. The run is not reset between profiles, so it may join the end of one
// profile to the start of the next.
void CQoroAsmBase::AddCascadedEngines(CQoroConverter& converter, uint8_t light) const {
    auto run = std::make_unique<CQoroProfileParam>();
    Walked walked = Walked::kInput;
    auto emit = [&] {
        if (!run->IsValid()) return;
        const bool lightTone = (walked == Walked::kSetup && IsName(run.get(), kHybridTone)) ||
                               (walked == Walked::kPreference && IsName(run.get(), kHybridTone2));
        if (lightTone)
            converter.AddEngine(CreateHybridLumivexEngine(run->GetData(), light));
        else
            converter.AddEngine(CreateEngineForParam(run.get()));
    };
    const std::pair<const CQoroProfile*, Walked> profiles[] = {
        {Profiles().input, Walked::kInput},
        {Profiles().setup, Walked::kSetup},
        {Profiles().preference, Walked::kPreference},
        {Profiles().output, Walked::kOutput}};
    for (const auto& [profile, which] : profiles) {
        if (!profile) continue;
        walked = which;
        for (int32_t i = 0; i < profile->GetCount(); ++i) {
            const CQoroProfileParam* param = profile->GetAt(i);
            // The structure profile's tone takes the place of the setup profile's tone in the
            // order. A hybrid tone found only in the structure profile is not reached, because
            // only the setup list is walked.
            if (which == Walked::kSetup && HasStructureUnits()) {
                // Kept where the structure profile lacks the name.
                for (const char* tone : {kHybridTone, kHybridTone2})
                    if (IsName(param, tone))
                        if (const CQoroProfileParam* own = Profiles().structure->Find(tone))
                            param = own;
            }
            if (!run->CanCascade(param)) {
                emit();
                run = std::make_unique<CQoroProfileParam>();
            }
            run->Cascade(param);
        }
    }
    // Inside the loop a run is emitted only when the next parameter refuses to join, so the last
    // one has to be flushed here.
    emit();
}

void CQoroServiceImpl::Assemble(int32_t width, int32_t height, QoroImageType type,
                                int32_t allowGrid) {
    m_assembler->Assemble(uint32_t(width), uint32_t(height), type, allowGrid != 0);
}

void CQoroServiceImpl::Run() {
    m_assembler->Run();
}

}  // namespace qoro
