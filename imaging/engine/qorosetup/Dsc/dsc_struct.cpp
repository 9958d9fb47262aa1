/*
 * Builds the structure profile of a camera image: two hybrid tone parameters in one unit, then
 * sharpening in the next. The tone data comes from the set-up profile and is completed with filter
 * constants chosen from the magnification and image size, and with a weight table read from the
 * class folder. Sharpening takes one of two roads: without certain tags in the input and output
 * profiles, a camera unsharp mask worked out from the set-up structure block; with them, the
 * shared sharpness routine, followed by optional noise reduction and skin parameters. The tone
 * blocks are members reused from call to call, so they must be cleared, loaded and completed in
 * that order. The free functions serve both builds, while CDscStruct exists outside the Tagforge
 * build.
 */
#include "Dsc/dsc_struct.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Controller/setup_sharpness.h"
#include "Dsc/dsc_setup.h"
#include "Dsc/param_file.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_exception.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

#if !QORO_TAGFORGE_BUILD
constexpr QoroImageType kToneType = 0x124;
#endif
constexpr QoroImageType kUsmType = 0x120;
constexpr uint32_t kTwoMaskLongSide = 2138;
constexpr uint32_t kTwoMaskShortSide = 1536;
constexpr const char* kHybrid = "HYBRID_LUMIVEX";
constexpr const char* kHybrid2 = "HYBRID_LUMIVEX2";
// Exclusive upper limits of rows 0 to 3; a ratio of 3.17 or more falls to row 4.
constexpr double kRowBounds[4] = {1.25, 1.75, 2.4, 3.17};
// The fields of a hybrid tone block that come from the set-up profile: all before Delay.
constexpr std::size_t kSetupToneBytes = offsetof(HybridLumivexData, Delay);

// All 64 coefficients are copied whatever the mask size, so entries beyond the size carry over as
// the driver left them.
void CopyMask(const UsmMask& mask, int32_t* size, int32_t* coefficients) {
    *size = mask.size;
    for (int i = 0; i < 64; ++i) coefficients[i] = mask.coefficients[i];
}

// Leaves the block untouched when the parameter is missing, invalid or of another kind, so the
// caller must have cleared it first. The type check matters because the copy assumes the
// HybridLumivexData layout.
void LoadBlock(const CQoroProfile* setupProfile, const char* name, HybridLumivexData* block) {
    const CQoroProfileParam* param = setupProfile->Find(name);
    if (!param || !param->IsValid() || param->GetDataType() != kQoroParamHybridLumivex) return;
    if (const void* data = param->GetData()) std::memcpy(block, data, kSetupToneBytes);
}

#if !QORO_TAGFORGE_BUILD
// The structure profile may already hold the parameter from an earlier call; replacing it avoids a
// second one of the same name.
void AddOrReplace(CQoroProfile* profile, std::unique_ptr<CQoroProfileParam> param,
                  const char* name) {
    if (profile->Find(name))
        profile->Replace(std::move(param));
    else
        profile->Add(std::move(param));
}

std::unique_ptr<HybridLumivexData> NewBlock() {
    // The nothrow form lets a failed allocation surface as an engine error code instead of
    // std::bad_alloc.
    auto* block = new (std::nothrow) HybridLumivexData;
    if (!block) ThrowQoroError(kSetupRoutineFailed);
    return std::unique_ptr<HybridLumivexData>(block);
}

#endif  // !QORO_TAGFORGE_BUILD

void AddUsmDouble(int32_t magnification, int32_t dpmIn, int32_t dpmOut, const uint8_t* block,
                  CQoroProfile* structureProfile) {
    UsmDoubleParams p{};
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    // The driver reads the scene results at the start of the block and the Exif values and scaled
    // curves at their dsc_block offsets, so the block must follow the layout GetFeatureData
    // writes. The resolutions are passed by address, but these are local copies, so the caller's
    // values cannot change. A nonzero code raises before anything is added to the profile.
    if (SetupCode rc = SetupDrivers().fillYUsmDoubleDefaults(
            static_cast<uint32_t>(magnification), &dpmIn, &dpmOut, block, block + dsc_block::kExif,
            block + dsc_block::kScaledCurves, &p))
        ThrowQoroError(rc);
    auto d = std::make_unique<YUsmDoubleData>();
    std::memset(static_cast<void*>(d.get()), 0, sizeof *d);
    CopyMask(p.maskL, &d->maskSizeL, d->maskL);
    CopyMask(p.maskML, &d->maskSizeML, d->maskML);
    d->mPower = p.mPower;
    d->hPower = p.hPower;
    // Each pair of curve parameters is expanded into a density and a contrast table, once for the
    // m part and once for the h part. Their powers are carried over unchanged.
    BuildYUsmCurveTables(p.mCurve1, p.mCurve2, d->mDen, d->mCon);
    BuildYUsmCurveTables(p.hCurve1, p.hCurve2, d->hDen, d->hCon);
    structureProfile->Add(std::unique_ptr<CQoroProfileParam>(
        CreateYUsmDoubleParam("USM_DOUBLE", kUsmType, kUsmType, d.get())));
}

void AddUsm(int32_t magnification, int32_t dpmIn, int32_t dpmOut, const uint8_t* block,
            CQoroProfile* structureProfile) {
    UsmParams p{};
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    // Same arguments and block layout as in AddUsmDouble, but the driver fills one mask, one power
    // and one pair of curves.
    if (SetupCode rc = SetupDrivers().fillYUsmDefaults(static_cast<uint32_t>(magnification), &dpmIn,
                                                       &dpmOut, block, block + dsc_block::kExif,
                                                       block + dsc_block::kScaledCurves, &p))
        ThrowQoroError(rc);
    auto d = std::make_unique<YUsmData>();
    std::memset(static_cast<void*>(d.get()), 0, sizeof *d);
    CopyMask(p.mask, &d->maskSize, d->mask);
    // The single mask's power goes into the field that the double mask uses for its h part.
    d->hPower = p.power;
    BuildYUsmCurveTables(p.curve1, p.curve2, d->den, d->con);
    structureProfile->Add(
        std::unique_ptr<CQoroProfileParam>(CreateYUsmParam("USM", kUsmType, kUsmType, d.get())));
}

#if !QORO_TAGFORGE_BUILD
// The image parameters and the input and output profiles are left out on purpose: the first are
// not used, and HasProfileTag accepts a null profile.
void RequireArguments(const CSetupStruct* structure, const CSetupCondition* condition,
                      const CQoroProfile* setupProfile, const CQoroProfile* structureProfile) {
    if (!structure || !condition || !setupProfile || !structureProfile)
        ThrowQoroError(kSetupNullArgument);
}

#endif  // !QORO_TAGFORGE_BUILD

}  // namespace

SharpnessChoice ReadSharpnessChoice(const CSetupCondition& condition) {
    SharpnessChoice choice{};
    int16_t v1 = 0, v2 = 0, v3 = 0;
    int32_t film = 0;
    uint8_t byte = 0;
    // The call delivers seven values at once; the five not needed here go to throwaway locals.
    condition.GetOutputParam(&choice.mode, &choice.level, &v1, &v2, &v3, &film, &byte);
    condition.GetAutoFlag(&choice.autoFlag);
    return choice;
}

// The array type admits just a four-character id with its closing NUL, so a tag of the wrong
// length does not compile.
bool HasProfileTag(const CQoroProfile* profile, const char (&id)[5]) {
    if (!profile) return false;
    uint32_t size = 0;
    return profile->GetTag(QoroTagId(id), &size) != nullptr;
}

// Returns the name of the parameter it added, or null when it added none. Mode 0 gives the double
// mask for prints within the size limits, mode 1 the single mask at any size. A larger print in
// mode 0, or any other mode, gets no mask here.
const char* AddCameraUsmParam(int32_t magnification10000, int32_t dpmIn, int32_t dpmOut,
                              const uint8_t* structureBlock, int16_t sharpnessMode,
                              int32_t printWidth, int32_t printHeight,
                              CQoroProfile* structureProfile) {
    // As unsigned, a negative size becomes huge and fails the limits below: -1 turns into
    // 4294967295.
    const auto width = static_cast<uint32_t>(printWidth);
    const auto height = static_cast<uint32_t>(printHeight);
    const uint32_t longSide = std::max(width, height);
    const uint32_t shortSide = std::min(width, height);
    // Sorting the sides makes the test independent of orientation. A print of 1500 by 2100 passes
    // either way round; 1536 by 2139 does not, because its long side exceeds 2138.
    if (sharpnessMode == 0 && longSide <= kTwoMaskLongSide && shortSide <= kTwoMaskShortSide) {
        AddUsmDouble(magnification10000, dpmIn, dpmOut, structureBlock, structureProfile);
        return "USM_DOUBLE";
    }
    if (sharpnessMode == 1) {
        AddUsm(magnification10000, dpmIn, dpmOut, structureBlock, structureProfile);
        return "USM";
    }
    return nullptr;
}

// The second block comes first in the argument list. Both have the same type, so swapped arguments
// would compile and exchange the two tone sets.
void LoadHybridToneBlocks(const CQoroProfile* setupProfile, HybridLumivexData* block2,
                          HybridLumivexData* block) {
    LoadBlock(setupProfile, kHybrid, block);
    LoadBlock(setupProfile, kHybrid2, block2);
}

ToneFilter ChooseToneFilter(const int8_t (&filterPrm)[15], uint32_t magnification10000,
                            uint32_t width, uint32_t height) {
    const double s = magnification10000 / 10000.0;
    const double longSide = std::max(width, height);
    const double shortSide = std::min(width, height);
    // Reductions scale the image size and enlargements count as 1. At magnification 5000, a 3000
    // by 2000 image gives a = 0.931 and b = 0.984, so r = 0.984 and row 0. At 10000 or above it
    // gives 1.862 and 1.969, so row 2.
    const double a = s < 1.0 ? s * shortSide / 1074 : shortSide / 1074;
    const double b = s < 1.0 ? s * longSide / 1524 : longSide / 1524;
    const double r = std::max(a, b);
    int row = 4;
    for (int k = 0; k < 4; ++k) {
        // The comparison is strict, so a ratio of exactly 1.25 belongs to row 1.
        if (r < kRowBounds[k]) {
            row = k;
            break;
        }
    }
    // Each of the five rows holds three bytes: the delay, then the small and the large alpha in
    // 128ths. A byte of 104 gives alpha 0.8125 and Hinit 1 / 0.1875 = 5.33. An int8_t ends at 127,
    // so alpha stays below 1 and the division cannot meet a zero.
    const int8_t* prm = &filterPrm[3 * row];
    const double alphaSmall = prm[1] / 128.0;
    const double alphaLarge = prm[2] / 128.0;
    return {row, prm[0], alphaSmall, 1 / (1 - alphaSmall), alphaLarge, 1 / (1 - alphaLarge)};
}

#if !QORO_TAGFORGE_BUILD

CDscStruct::CDscStruct(const char* classFolder, const char*) {
    const std::string folder = classFolder ? classFolder : "";
    ReadParamFile(JoinSetupPath(folder, "FilterPrm.dat").c_str(), sizeof m_filterPrm, m_filterPrm);
    ReadParamFile(JoinSetupPath(folder, "lutw12.dat").c_str(), sizeof m_lutw12, m_lutw12);
}

CDscStruct::~CDscStruct() = default;

// Applies the same row to both tone blocks and returns its number. A block not yet allocated is
// skipped, so the row can be asked for before PrepareBlocks has run.
int CDscStruct::SelectToneFilterRow(uint32_t magnification10000, uint32_t width, uint32_t height) {
    const ToneFilter f = ChooseToneFilter(m_filterPrm, magnification10000, width, height);
    for (HybridLumivexData* block : {m_hybridTone2.get(), m_hybridTone.get()}) {
        if (!block) continue;
        block->Delay = f.delay;
        block->AlphaSmall.Set(f.alphaSmall);
        block->HinitSmall.Set(f.hinitSmall);
        block->AlphaLarge.Set(f.alphaLarge);
        block->HinitLarge.Set(f.hinitLarge);
    }
    return f.row;
}

void CDscStruct::WriteHybridToneParams(const CQoroProfile* setupProfile,
                                       CQoroProfile* structureProfile, uint32_t magnification10000,
                                       uint32_t width, uint32_t height, QoroImageType inType,
                                       QoroImageType outType) {
    SelectToneFilterRow(magnification10000, width, height);
    // Unlike the filter step above, this dereferences both blocks unchecked, so PrepareBlocks must
    // have run.
    std::memcpy(m_hybridTone->Lutw, m_lutw12, sizeof m_lutw12);
    std::memcpy(m_hybridTone2->Lutw, m_lutw12, sizeof m_lutw12);
    const std::pair<const char*, const HybridLumivexData*> params[] = {
        {kHybrid, m_hybridTone.get()}, {kHybrid2, m_hybridTone2.get()}};
    for (const auto& [name, block] : params) {
        AddOrReplace(structureProfile,
                     std::unique_ptr<CQoroProfileParam>(
                         CreateHybridLumivexParam(name, inType, outType, block)),
                     name);
        // Carries the set-up's NOP flag over, so a tone set switched off there stays off in the
        // structure profile.
        structureProfile->SetNop(name, setupProfile->IsNop(name));
    }
}

// Allocates each block once and clears it on every call. Without the clearing, a set-up profile
// that lacks one of the parameters would leave the previous image's tone table in place, because
// LoadBlock then copies nothing.
void CDscStruct::PrepareBlocks() {
    if (!m_hybridTone2) m_hybridTone2 = NewBlock();
    if (!m_hybridTone) m_hybridTone = NewBlock();
    std::memset(static_cast<void*>(m_hybridTone2.get()), 0, sizeof *m_hybridTone2);
    std::memset(static_cast<void*>(m_hybridTone.get()), 0, sizeof *m_hybridTone);
}

void CDscStruct::WriteToneUnit(const CQoroProfile* setupProfile, CQoroProfile* structureProfile,
                               int32_t magnification10000, int32_t inputWidth,
                               int32_t inputHeight) {
    PrepareBlocks();
    LoadHybridToneBlocks(setupProfile, m_hybridTone2.get(), m_hybridTone.get());
    WriteHybridToneParams(setupProfile, structureProfile, static_cast<uint32_t>(magnification10000),
                          static_cast<uint32_t>(inputWidth), static_cast<uint32_t>(inputHeight),
                          kToneType, kToneType);
    // Closes the tone unit, so what the callers add afterwards, sharpening first, lands in the
    // unit after it.
    structureProfile->NextUnit();
}

int CDscStruct::BuildDscToneUsmProfile(int32_t magnification10000, int32_t dpmIn, int32_t dpmOut,
                                       CSetupStruct* structure, CSetupCondition* condition,
                                       CSetupImagePrm*, int32_t inputWidth, int32_t inputHeight,
                                       int32_t printWidth, int32_t printHeight,
                                       CQoroProfile* setupProfile, CQoroProfile* structureProfile) {
    RequireArguments(structure, condition, setupProfile, structureProfile);
    // The tone filter is chosen from the input size, whereas the unsharp mask below is chosen from
    // the print size; keep the two pairs apart.
    WriteToneUnit(setupProfile, structureProfile, magnification10000, inputWidth, inputHeight);
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure->GetData(block.data());
    AddCameraUsmParam(magnification10000, dpmIn, dpmOut, block.data(),
                      ReadSharpnessChoice(*condition).mode, printWidth, printHeight,
                      structureProfile);
    return 0;
}

int CDscStruct::GetProfile(int64_t magnification10000, int32_t inputResolution,
                           int32_t outputResolution, CSetupStruct* structure,
                           CSetupCondition* condition, CSetupImagePrm* image, int32_t inputWidth,
                           int32_t inputHeight, int32_t outputWidth, int32_t outputHeight,
                           CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                           CQoroProfile* setupProfile, CQoroProfile* structureProfile) {
    const auto magnification = static_cast<int32_t>(magnification10000);
    // A "SHRP" tag in either profile, or "V2bP" in the input profile, is enough to leave the
    // camera's own unsharp mask for the shared sharpness routine. The early return needs no check
    // of its own, since BuildDscToneUsmProfile makes the same one.
    if (!HasProfileTag(inputProfile, "SHRP") && !HasProfileTag(inputProfile, "V2bP") &&
        !HasProfileTag(outputProfile, "SHRP"))
        return BuildDscToneUsmProfile(magnification, inputResolution, outputResolution, structure,
                                      condition, image, inputWidth, inputHeight, outputWidth,
                                      outputHeight, setupProfile, structureProfile);
    RequireArguments(structure, condition, setupProfile, structureProfile);
    WriteToneUnit(setupProfile, structureProfile, magnification, inputWidth, inputHeight);
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure->GetData(block.data());
    const SharpnessChoice choice = ReadSharpnessChoice(*condition);
    AddSharpnessProfile(magnification, inputResolution, outputResolution, inputProfile,
                        outputProfile, choice.mode, choice.level, outputWidth, outputHeight,
                        structureProfile, choice.autoFlag);
    uint8_t noise = 0, skin = 0;
    condition->GetOutputFlag2(&noise);
    if (noise != 0) {
        double shift = 0;
        // The structure data is a plain byte block, so the double is copied out instead of being
        // read through a cast pointer. A shift of -12.7 gives strength 12 and a shift of 5 gives
        // 0; the parameter is added in both cases.
        std::memcpy(&shift, &block[dsc_block::kGreenDensityShift], sizeof shift);
        // A brightened image (negative shift) gets noise reduction of that strength; NaN or a
        // shift beyond the int32 range from an imported structure saturates.
        const NoiseReductionData data{shift < 0 ? SaturatingTrunc<int32_t>(-shift) : 0,
                                      magnification};
        structureProfile->Add(std::unique_ptr<CQoroProfileParam>(
            CreateNoiseReductionParam("NOISE_REDUCTION", kUsmType, kUsmType, &data)));
    }
    condition->GetOutputFlag1(&skin);
    // Any nonzero flag adds the parameter with the same data, a single 0; the flag's value is not
    // passed on.
    if (skin != 0) {
        const DermalisData data{0};
        structureProfile->Add(std::unique_ptr<CQoroProfileParam>(
            CreateDermalisParam("DERMALIS", kUsmType, kUsmType, &data)));
    }
    return 0;
}

#endif  // !QORO_TAGFORGE_BUILD

}  // namespace qoro
