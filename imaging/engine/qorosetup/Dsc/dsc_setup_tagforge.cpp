// The camera controller of the Tagforge build: its six data files, the 12-bit to 10-bit table and
// the four 10-bit tone parameters.
#include <cstring>
#include <filesystem>
#include <vector>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Dsc/dsc_setup.h"
#include "Dsc/light_models.h"
#include "Dsc/param_file.h"
#include "qel/base/station_root.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

// CDscSetup declares members such as m_twelveToTen and m_balanceModel for this build alone, so a
// wrongly configured compile stops here with one clear message.
static_assert(qoro::kTagforgeBuild, "this source belongs to the Tagforge build");

namespace qoro {

namespace {

constexpr const char* kHubClass12 = "HubClass,8,ExBT709D,HubImageDepth,2,12";
constexpr const char* kHubClass10 = "HubClass,8,ExBT709D,HubImageDepth,2,10";
constexpr QoroImageType kRgb10 = 0x122;

constexpr uint32_t kAwbBytes = 53048;
constexpr uint32_t kAeBytes = 800;
constexpr uint32_t kFaceTemplateBytes = 4000;
constexpr uint32_t kFaceAreaBytes = 8192;
constexpr uint32_t kWorkBytes = 16384;

constexpr const char* kModelDepend = "MODEL_DEPEND";
constexpr const char* kGrayBalance = "GRAY_BALANCE";
constexpr const char* kDensity = "DENSITY";
constexpr const char* kContrast = "CONTRAST";
constexpr const char* kTwelveToTen = "12TO10_1DTBL";
constexpr const char* kLumivex = "LUMIVEX";
constexpr const char* kLumivex2 = "LUMIVEX2";
constexpr const char* kLumivexLight = "LUMIVEX_LIGHT";
constexpr const char* kLumivexLight2 = "LUMIVEX_LIGHT2";
// What an automatic set-up that is switched off turns into NOP, in this order.
constexpr const char* kAutoParams[] = {kModelDepend, kGrayBalance, kDensity,      kContrast,
                                       kLumivex,     kLumivex2,    kLumivexLight, kLumivexLight2};

// One of the four 10-bit tone sets of a frame: its switch, type, weights and table.
struct ToneSet {
    const char* name;
    bool light;
    int32_t type;
    bool enabled;
    double weight[3];
    int16_t TBL[1024];
};

// The fixed tone weight ramp of the set-up's tone records.
void FillLutwRamp(int16_t (&lutw)[1024]) {
    // The 29 listed entries climb from 0 to 14; indexes 29 to 1023 all get 15.
    static constexpr int16_t kHead[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                                        12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14};
    constexpr int kHeadCount = int(sizeof kHead / sizeof kHead[0]);
    for (int i = 0; i < 1024; ++i) lutw[i] = i < kHeadCount ? kHead[i] : 15;
}

// A set of the 12-bit hybrid source: every fourth entry, switch and weights.
ToneSet FromHybridSource(const ToneTableSet& source, const char* name, int32_t type) {
    // The switch must be exactly 1; any other value leaves the set off. The weights and table are
    // copied even then, so an off set still carries its data into the profile and the feature
    // block.
    ToneSet set{name, false, type, source.enabled == 1, {}, {}};
    for (int c = 0; c < 3; ++c) set.weight[c] = source.weight[c];
    // The table is taken from channel 0 alone. Index 1023 reads entry 4092, so the source's last
    // three entries are not used.
    for (int i = 0; i < 1024; ++i) set.TBL[i] = int16_t(source.curves[0].table[4 * i]);
    return set;
}

// The zero weights and table are what a light parameter carries when it is added. With enabled
// false, WriteToneParams marks it NOP.
ToneSet SwitchedOff(const char* name, int32_t type) {
    return ToneSet{name, true, type, false, {}, {}};
}

// The order matters twice: WriteToneParams adds the parameters in this sequence, and
// GetFeatureData picks sets 1 and 3 by index.
std::vector<ToneSet> FrameToneSets(const DscFrameRecord& record) {
    return {FromHybridSource(record.tone.lumivex, kLumivex, 1),
            FromHybridSource(record.tone.lumivex2, kLumivex2, 0), SwitchedOff(kLumivexLight, 1),
            SwitchedOff(kLumivexLight2, 0)};
}

std::unique_ptr<CQoroProfileParam> MakeToneParam(const ToneSet& set) {
    auto data = std::make_unique<LumivexData>();
    // Clears padding as well as fields, so a light set, which returns before the filter constants
    // below, passes zeros for them.
    std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
    data->type = set.type;
    for (int c = 0; c < 3; ++c) data->weight[c].Set(set.weight[c]);
    std::memcpy(data->TBL, set.TBL, sizeof data->TBL);
    if (set.light)
        return std::unique_ptr<CQoroProfileParam>(
            CreateLumivexLightParam(set.name, kRgb10, kRgb10, data.get()));
    // Both Hinit values are 1 / (1 - alpha) cut to one decimal: 1 / 0.1875 = 5.33 gives 5.3, and 1
    // / 0.046875 = 21.33 gives 21.3. Change an alpha and its Hinit together.
    data->Delay = 63;
    data->AlphaSmall.Set(0.8125);
    data->HinitSmall.Set(5.3);
    data->AlphaLarge.Set(0.953125);
    data->HinitLarge.Set(21.3);
    FillLutwRamp(data->Lutw);
    return std::unique_ptr<CQoroProfileParam>(
        CreateLumivexParam(set.name, kRgb10, kRgb10, data.get()));
}

DscToneSetRecord FeatureRecord(const ToneSet& set) {
    DscToneSetRecord r{};
    r.enabled = set.enabled ? 1 : 0;
    r.type = set.type;
    for (int c = 0; c < 3; ++c) r.weight[c] = set.weight[c];
    std::memcpy(r.TBL, set.TBL, sizeof r.TBL);
    return r;
}

// If the read raises, the unique_ptr frees the block on the way out, so a caller never receives a
// partly filled one.
std::unique_ptr<uint8_t[]> ReadBlock(const std::string& folder, const char* name, uint32_t size) {
    auto block = std::make_unique<uint8_t[]>(size);
    ReadParamFile(JoinSetupPath(folder, name).c_str(), int32_t(size), block.get());
    return block;
}

// Sets NOP but never clears it, so it has to run after WriteToneParams, which clears the flag of
// each set that is switched on. "DCMY" and "12TO10_1DTBL" are not in the list: the conversion to
// 10 bits is left as it was even with the automatic set-up off.
void SetAutoNops(uint8_t autoFlag, CQoroProfile* profile) {
    if (autoFlag == 0)
        for (const char* name : kAutoParams) profile->SetNop(name, true);
}

// The engine's camera class folder that the station's setup installs.
std::string EngineCameraFolder() {
    return (qel::stationRoot() / "Lumaforge" / "Data" / "Setup" / "Dsc").string();
}

}  // namespace

CDscSetup::CDscSetup(const char* classFolder, int32_t) {
    const std::string folder = classFolder ? classFolder : "";
    m_awb = ReadBlock(folder, "Awb.dat", kAwbBytes);
    m_ae = ReadBlock(folder, "Ae.dat", kAeBytes);
    ReadParamFile(JoinSetupPath(folder, "Dkeyshift.dat").c_str(), sizeof m_exposure.keyShift,
                  m_exposure.keyShift);
    m_faceTemplate = ReadBlock(folder, "Face_tmplate.dat", kFaceTemplateBytes);
    m_faceArea = ReadBlock(folder, "Face_carea.dat", kFaceAreaBytes);
    ReadParamFile(JoinSetupPath(folder, "Setup12_10.dat").c_str(), sizeof m_twelveToTen,
                  m_twelveToTen);
    m_work = std::make_unique<uint8_t[]>(kWorkBytes);
    ReadEngineCameraData();
    try {
        m_modelSelector = std::make_unique<CDscModelSelector>(folder);
    } catch (...) {
        // The destructor does not run for an object whose constructor raises, so the light-source
        // models must be freed here. The unique_ptr members release themselves.
        if (m_lightModelsRead)
            for (auto& model : m_lightModels) FreeLightSourceModel(&model);
        throw;
    }
}

CDscSetup::~CDscSetup() {
    // Without the flag this would pass the built-in models to FreeLightSourceModel, and their
    // curve pointers lead into this object's own arrays, not to separate allocations.
    if (m_lightModelsRead)
        for (auto& model : m_lightModels) FreeLightSourceModel(&model);
}

void CDscSetup::ReadEngineCameraData() {
    m_balanceModel = std::make_unique<uint8_t[]>(kDscAwbBytes);
    const std::string engine = EngineCameraFolder();
    const std::string balance = JoinSetupPath(engine, "Awb.dat");
    // The presence of "Awb.dat" alone decides the road. Once it exists, a missing "DscAeClst.dat"
    // or light-source file raises instead of falling back to the neutral values.
    if (std::filesystem::exists(balance)) {
        ReadParamFile(balance.c_str(), int32_t(kDscAwbBytes), m_balanceModel.get());
        ReadParamFile(JoinSetupPath(engine, "DscAeClst.dat").c_str(),
                      int32_t(sizeof m_exposure.aeClusters), m_exposure.aeClusters);
        ReadLightSourceModels(engine, m_lightModels);
        // Set only after both models were read. If ReadLightSourceModels raises, it has already
        // freed them, and the flag must still be false.
        m_lightModelsRead = true;
        return;
    }
    // A station without the engine's camera data: the all-zero white-balance model fails the
    // estimator's check and balances nothing, and light-source models without terms give every
    // scene confidence 0.
    for (LightSourceModel& model : m_lightModels) {
        model.termCount = 0;
        model.tableLength = 1;
        // The curves point at members, so they stay valid exactly as long as this object. Both
        // m_curveY values are 0, which makes the two-point curve flat.
        model.curveX = m_curveX;
        model.curveY = m_curveY;
        model.curvePoints = 2;
    }
}

// Fills the frame's record in stages: PrepareFrame supplies the Exif values and the converted
// image, the scene analysis the raw curves, and the last steps the scaled curves and tone tables.
// GetProfile and GetFeatureData later work from that record without the image.
int CDscSetup::SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                        CSetupImagePrm* image) {
    std::vector<uint16_t> work;
    uint32_t width = 0;
    uint32_t height = 0;
    DscFrameRecord& record = PrepareFrame(frame, pixels, condition, image, &work, &width, &height);
    // Points into work without copying, so work must not be resized or released before the
    // analysis returns.
    const DscImageRecord analysed{work.data(), static_cast<int32_t>(width),
                                  static_cast<int32_t>(height)};
    std::memset(m_work.get(), 0, kWorkBytes);
    SetupDrivers().dscAnalyzeScene(&analysed, &record.exif, &m_exposure, m_balanceModel.get(),
                                   m_lightModels, &record.curves, &record.scene);
    // Needs record.curves, which the analysis has just written. The unscaled curves stay in the
    // record so that ChangeImage can scale them afresh instead of scaling an already scaled set.
    ScaleCurves(record, *condition);
    // No user correction applies yet, so the tables are made with the identity; ChangeImage makes
    // them again with the condition's "DCMY".
    ChannelCoefSet neutral{};
    IdentityCoefSet(neutral, 0);
    MakeToneTables(record, neutral, *condition);
    // Kept in the record because GetProfile receives no condition and still has to apply the flag.
    condition->GetAutoFlag(&record.autoFlag);
    return 0;
}

// Added: each set written, NOP unless switched on. Changed: a set switched on replaces its
// parameter and clears its NOP flag; any other keeps its present data and is set NOP.
void CDscSetup::WriteToneParams(const DscFrameRecord& record, bool add,
                                CQoroProfile* profile) const {
    for (const ToneSet& set : FrameToneSets(record)) {
        if (add) {
            profile->Add(MakeToneParam(set));
            profile->SetNop(set.name, !set.enabled);
        } else if (set.enabled) {
            profile->Replace(MakeToneParam(set));
            profile->SetNop(set.name, false);
        } else {
            // Both light sets take this path on every change, because FrameToneSets returns them
            // switched off.
            profile->SetNop(set.name, true);
        }
    }
}

int CDscSetup::GetProfile(int32_t frame, CQoroProfile* setupProfile) {
    DscFrameRecord& record = StartProfile(frame, setupProfile);
    // Must stand between the parameters that StartProfile adds, which work on 12-bit data, and the
    // tone parameters, which take 10-bit input.
    AddFileTableParam(kTwelveToTen, m_twelveToTen, setupProfile, kDscImageType, kRgb10);
    WriteToneParams(record, true, setupProfile);
    // Comes last because it sets flags by name on parameters that must already be in the profile,
    // and overrides what WriteToneParams set.
    SetAutoNops(record.autoFlag, setupProfile);
    return 0;
}

int CDscSetup::ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) {
    DscFrameRecord& record = ChangeCurves(frame, condition, setupProfile);
    WriteToneParams(record, false, setupProfile);
    // Updates the record too, so a later GetProfile of this frame follows the newer flag.
    condition->GetAutoFlag(&record.autoFlag);
    SetAutoNops(record.autoFlag, setupProfile);
    return 0;
}

int CDscSetup::GetFeatureData(int32_t frame, CSetupStruct* structure) {
    const DscFrameRecord& record = ExistingRecord(frame);
    if (!structure) ThrowQoroError(kSetupNullObject);
    // The pieces follow one another without gaps: the Exif values at 1604 take 908 bytes, up to
    // the curves at 2512, and the last tone record ends at 5112 + 2120 = 7232. Everything after
    // that stays zero.
    std::vector<uint8_t> block(CSetupStruct::kBlockSize, 0);
    std::memcpy(&block[dsc_block::kScene], &record.scene, sizeof record.scene);
    std::memcpy(&block[dsc_block::kExif], &record.exif, sizeof record.exif);
    std::memcpy(&block[dsc_block::kCurves], &record.curves, sizeof record.curves);
    std::memcpy(&block[dsc_block::kScaledCurves], &record.scaledCurves, sizeof record.scaledCurves);
    const std::vector<ToneSet> sets = FrameToneSets(record);
    // The block has room for the two sets of type 0 alone, "LUMIVEX2" and "LUMIVEX_LIGHT2"; the
    // indexes rely on the order in FrameToneSets.
    const DscToneSetRecord lumivex2 = FeatureRecord(sets[1]);
    const DscToneSetRecord light2 = FeatureRecord(sets[3]);
    std::memcpy(&block[dsc_block::kLumivex2Set], &lumivex2, sizeof lumivex2);
    std::memcpy(&block[dsc_block::kLumivexLight2Set], &light2, sizeof light2);
    structure->SetData(block.data());
    return 0;
}

const char* CDscSetup::GetHubClass12() {
    return kHubClass12;
}

const char* CDscSetup::GetHubClass10() {
    return kHubClass10;
}

}  // namespace qoro
