// The camera structure builder of the Tagforge build: its four 10-bit tone parameters and its
// own unsharp-mask rules.
#include <cstring>
#include <memory>
#include <vector>

#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Controller/setup_sharpness.h"
#include "Dsc/dsc_struct.h"
#include "Dsc/param_file.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

// Fills the structure profile for one camera render in two steps. GetProfile checks its pointers,
// has WriteToneParams write the four tone parameters, closes that unit, and then adds sharpening
// through either the sharpness service or the camera unsharp mask. The tone step starts from the
// set-up profile's records and overlays the filter constants and weight table that the constructor
// read from the class folder. Those two arrays are not changed after construction, which is why
// the tone methods can be const.
static_assert(qoro::kTagforgeBuild, "this source belongs to the Tagforge build");

namespace qoro {

namespace {

constexpr QoroImageType kRgb10 = 0x122;

// The light flag picks the branch in WriteToneParams: a light record is passed on as copied,
// without filter row or weight table.
struct ToneName {
    const char* name;
    bool light;
};
constexpr ToneName kToneNames[] = {
    {"LUMIVEX", false}, {"LUMIVEX2", false}, {"LUMIVEX_LIGHT", true}, {"LUMIVEX_LIGHT2", true}};

// Looking the name up first keeps a second run on the same structure profile from adding it twice.
// The name must be the one the parameter was created with.
void AddOrReplace(CQoroProfile* profile, std::unique_ptr<CQoroProfileParam> param,
                  const char* name) {
    if (profile->Find(name))
        profile->Replace(std::move(param));
    else
        profile->Add(std::move(param));
}

// The set-up profile's record of the name, when it holds one of the tone kinds.
bool CopySetupRecord(const CQoroProfileParam* param, LumivexData* record) {
    if (!param || !param->IsValid()) return false;
    const uint32_t type = param->GetDataType();
    if (type != kQoroParamLumivex && type != kQoroParamLumivexLight) return false;
    const void* data = param->GetData();
    if (!data) return false;
    // The light kind fills only the first kLumivexLightBytes of the record. The caller has zeroed
    // the record, so the remainder reads as zero.
    std::memcpy(record, data, type == kQoroParamLumivex ? sizeof *record : kLumivexLightBytes);
    return true;
}

// Runs before the first write, so this error leaves the structure profile as it was. The device
// profiles are not checked because HasProfileTag accepts null.
void RequireArguments(const CSetupStruct* structure, const CSetupCondition* condition,
                      const CQoroProfile* setupProfile, const CQoroProfile* structureProfile) {
    if (!structure || !condition || !setupProfile || !structureProfile)
        ThrowQoroError(kSetupNullArgument);
}

}  // namespace

CDscStruct::CDscStruct(const char* classFolder, const char*) {
    const std::string folder = classFolder ? classFolder : "";
    ReadParamFile(JoinSetupPath(folder, "FilterPrm.dat").c_str(), sizeof m_filterPrm, m_filterPrm);
    ReadParamFile(JoinSetupPath(folder, "lutw.dat").c_str(), sizeof m_lutw, m_lutw);
}

CDscStruct::~CDscStruct() = default;

// Touches only the five filter fields, so it has to run after the set-up record is copied in; a
// later copy would put the set-up values back.
int CDscStruct::SelectToneFilterRow(uint32_t magnification10000, uint32_t width, uint32_t height,
                                    LumivexData* record) const {
    const ToneFilter f = ChooseToneFilter(m_filterPrm, magnification10000, width, height);
    record->Delay = f.delay;
    record->AlphaSmall.Set(f.alphaSmall);
    record->HinitSmall.Set(f.hinitSmall);
    record->AlphaLarge.Set(f.alphaLarge);
    record->HinitLarge.Set(f.hinitLarge);
    return f.row;
}

void CDscStruct::WriteToneParams(const CQoroProfile* setupProfile, CQoroProfile* structureProfile,
                                 uint32_t magnification10000, uint32_t width,
                                 uint32_t height) const {
    for (const ToneName& tone : kToneNames) {
        const CQoroProfileParam* source = setupProfile->Find(tone.name);
        auto record = std::make_unique<LumivexData>();
        std::memset(static_cast<void*>(record.get()), 0, sizeof *record);
        const bool filled = CopySetupRecord(source, record.get());
        // An absent, switched-off or unusable source ends here. A parameter already in the
        // structure profile is only flagged NOP, otherwise a NOP one is added, so the name is
        // present either way.
        if (!source || source->IsNop() || !filled) {
            if (structureProfile->Find(tone.name))
                structureProfile->SetNop(tone.name, true);
            else
                structureProfile->Add(
                    std::unique_ptr<CQoroProfileParam>(CreateNopParam(tone.name)));
            continue;
        }
        std::unique_ptr<CQoroProfileParam> param;
        if (tone.light) {
            param.reset(CreateLumivexLightParam(tone.name, kRgb10, kRgb10, record.get()));
        } else {
            SelectToneFilterRow(magnification10000, width, height, record.get());
            // The size is that of the record's table, which therefore must not exceed the 2,048
            // bytes of m_lutw.
            std::memcpy(record->Lutw, m_lutw, sizeof record->Lutw);
            param.reset(CreateLumivexParam(tone.name, kRgb10, kRgb10, record.get()));
        }
        AddOrReplace(structureProfile, std::move(param), tone.name);
        structureProfile->SetNop(tone.name, false);
    }
}

int CDscStruct::GetProfile(int64_t magnification10000, int32_t inputResolution,
                           int32_t outputResolution, CSetupStruct* structure,
                           CSetupCondition* condition, CSetupImagePrm*, int32_t inputWidth,
                           int32_t inputHeight, int32_t outputWidth, int32_t outputHeight,
                           CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                           CQoroProfile* setupProfile, CQoroProfile* structureProfile) {
    RequireArguments(structure, condition, setupProfile, structureProfile);
    const auto magnification = static_cast<int32_t>(magnification10000);
    // The tone filter goes by the input size, while the unsharp mask further down goes by the
    // output size.
    WriteToneParams(setupProfile, structureProfile, static_cast<uint32_t>(magnification),
                    static_cast<uint32_t>(inputWidth), static_cast<uint32_t>(inputHeight));
    // Must stay between the last tone parameter and the first sharpening one, or the two groups
    // would share a unit.
    structureProfile->NextUnit();
    const SharpnessChoice choice = ReadSharpnessChoice(*condition);
    if (HasProfileTag(inputProfile, "SHRP") || HasProfileTag(outputProfile, "SHRP")) {
        AddSharpnessProfile(magnification, inputProfile, outputProfile, choice.mode, choice.level,
                            structureProfile, choice.autoFlag);
        return 0;
    }
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure->GetData(block.data());
    const char* added =
        AddCameraUsmParam(magnification, inputResolution, outputResolution, block.data(),
                          choice.mode, outputWidth, outputHeight, structureProfile);
    // A null name means no mask was added for this mode and print size, so there is nothing to
    // switch off.
    if (added && choice.autoFlag == 0) structureProfile->SetNop(added, true);
    return 0;
}

}  // namespace qoro
