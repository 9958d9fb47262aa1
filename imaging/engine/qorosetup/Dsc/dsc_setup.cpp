/*
 * Keeps one record per frame slot and turns it into the parameters of a set-up profile. SetImage
 * converts the pixels through the camera model's profile, has the drivers analyse the scene,
 * scales the resulting curves and builds the tone tables. GetProfile writes that record into an
 * empty profile, while ChangeImage recomputes the scaled curves and tables from the stored scene
 * for a new condition and replaces the entries, without needing the pixels. Calls other than
 * SetImage and ImportState need an existing record. The unscaled curves stay in the record, which
 * is what makes repeated changes and state export possible.
 */
#include "Dsc/dsc_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Dsc/light_models.h"
#include "Dsc/param_file.h"
#include "camera/light_source_confidence.h"
#include "kernel/ops/conv_color_1d.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

constexpr std::size_t kTextLimit = 255;

constexpr const char* kClassName = "Dsc";
constexpr const char* kGrayBalance = "GRAY_BALANCE";
constexpr const char* kDensity = "DENSITY";
constexpr const char* kDcmy = "DCMY";
constexpr const char* kContrast = "CONTRAST";

#if !QORO_TAGFORGE_BUILD
constexpr const char* kHubClass = "HubClass,8,ExBT709D,HubImageDepth,2,12";
// Rows start at code 0, printed by Ds as -1.5, and end at code 2815, printed as 2047 / 512, about
// 4.0.
constexpr int kDumpRows = 2816;

constexpr const char* kModelDepend = "MODEL_DEPEND";
constexpr const char* kHybrid = "HYBRID_LUMIVEX";
constexpr const char* kHybrid2 = "HYBRID_LUMIVEX2";
// What an automatic set-up that is switched off turns into NOP, in this order.
constexpr const char* kAutoParams[] = {kModelDepend, kGrayBalance, kDensity,
                                       kContrast,    kHybrid,      kHybrid2};
#endif  // !QORO_TAGFORGE_BUILD

// The two files that make up one light source: the model itself and the curve that goes with its
// confidence.
struct LightFiles {
    const char* model;
    const char* curve;
};
// The index is a contract with the scene analysis, which takes entry 0 as tungsten and entry 1 as
// sunlight. Swapping the rows would give each confidence kernel the other one's model.
constexpr LightFiles kLightFiles[2] = {{"tung-bst.txt", "tung-cnf.txt"},
                                       {"suns-bst.txt", "suns-cnf.txt"}};

// Passes on the reader's own code together with the path of the file concerned. It never returns,
// so callers need no exit of their own after it.
[[noreturn]] void RaiseModelFile(int32_t code, const std::string& path) {
    ThrowQoroErrorAt(11, code, path.c_str(), "Unknown module name.", -1);
}

// Fills the model in place, file by file. A throw can leave it half filled; releasing it is left
// to ReadLightSourceModels.
void ReadLightModel(const std::string& folder, const LightFiles& files, LightSourceModel* model) {
    const std::string modelPath = JoinSetupPath(folder, files.model);
    if (int32_t rc = ReadBoostModelFile(modelPath.c_str(), model)) RaiseModelFile(rc, modelPath);
    const std::string curvePath = JoinSetupPath(folder, files.curve);
    if (int32_t rc = ReadConfidenceCurveFile(curvePath.c_str(), &model->curveX, &model->curveY,
                                             &model->curvePoints))
        RaiseModelFile(rc, curvePath);
    // A model the confidences cannot evaluate (a feature index out of range) is refused here,
    // not met by the scene analysis.
    if (int32_t rc = CheckLightSourceModel(*model)) RaiseModelFile(rc, modelPath);
}

// ASCII text into a 256-byte field, cut to 255 characters and NUL-terminated.
bool TakeText(const CQoroTagEntry* entry, char (&field)[256]) {
    // Type 2 is TIFF ASCII. On false the field is not written, so it keeps the zeros that
    // ReadDscExifInfo put there.
    if (!entry || entry->Type() != 2 || entry->Count() == 0 || !entry->GetBytes()) return false;
    const auto* bytes = reinterpret_cast<const char*>(entry->GetBytes());
    // Bounded by the value's size as well as the field's, because the text may lack a terminator.
    // A 300-byte value without one is cut to 255 characters, with the NUL at index 255.
    const std::size_t length =
        strnlen(bytes, std::min<std::size_t>(entry->ValueSize(), kTextLimit));
    std::memcpy(field, bytes, length);
    field[length] = '\0';
    return true;
}

// Accepts TIFF type 3 (SHORT) alone and takes the first value; otherwise the target is left as it
// was.
bool TakeShort(const CQoroTagEntry* entry, uint16_t* value) {
    if (!entry || entry->Type() != 3 || entry->Count() == 0) return false;
    *value = entry->GetShorts()[0];
    return true;
}

// The caller names the type it expects: 5 for an unsigned rational, 10 for a signed one. Both
// arrive as unsigned pairs and are cast to the field's own type, so the bits 0xFFFFFFFE become -2
// in a signed 32-bit numerator. A zero denominator is stored as found, so code that divides has to
// test for it.
template <typename Rational>
bool TakeRational(const CQoroTagEntry* entry, uint16_t type, Rational* value) {
    if (!entry || entry->Type() != type || entry->Count() == 0) return false;
    const uint32_t* pair = entry->GetRationals();
    value->numerator = static_cast<decltype(value->numerator)>(pair[0]);
    value->denominator = static_cast<decltype(value->denominator)>(pair[1]);
    return true;
}

// Exif lets the pixel dimensions be either SHORT (3) or LONG (4), so both are taken and widened to
// 32 bits.
bool TakeDimension(const CQoroTagEntry* entry, uint32_t* value) {
    if (!entry || entry->Count() == 0) return false;
    if (entry->Type() == 3) {
        *value = entry->GetShorts()[0];
        return true;
    }
    if (entry->Type() == 4) {
        *value = entry->GetLongs()[0];
        return true;
    }
    return false;
}

#if !QORO_TAGFORGE_BUILD
// Converts a code difference to density at 512 codes per unit, without an offset: 256 gives 0.5.
double D(double x) {
    return x / 512.0;
}
// Converts an absolute code to density, with code 768 as zero: 1280 gives 1.0 and 0 gives -1.5.
// Use D for offsets and table differences.
double Ds(double x) {
    return (x - 768.0) / 512.0;
}

// Owns the dump's stream and gives it two ways to close. Close reports a failure by throwing; the
// destructor closes silently, for the case where an exception is already on its way. The path is
// kept as a bare pointer, so the string must outlive the object.
class CDumpFile {
  public:
    explicit CDumpFile(const char* path) : m_path(path) {
        if (!path) ThrowQoroError(kQoroErrNullArgument);
        m_file = std::fopen(path, "wt");
        if (!m_file) ThrowQoroErrorF(kQoroErrFileOpen, "%s", path);
    }
    ~CDumpFile() {
        if (m_file) std::fclose(m_file);
    }
    CDumpFile(const CDumpFile&) = delete;
    CDumpFile& operator=(const CDumpFile&) = delete;
    std::FILE* Get() const { return m_file; }
    void Close() {
        std::FILE* file = m_file;
        // Cleared before fclose so that the destructor, which still runs if the next line throws,
        // does not close the same stream twice.
        m_file = nullptr;
        // Closing flushes what is still buffered, so a full disk may show up only at this point.
        if (std::fclose(file) != 0) ThrowQoroErrorF(kQoroErrFileClose, "%s", m_path);
    }

  private:
    const char* m_path;
    std::FILE* m_file = nullptr;
};

#endif  // !QORO_TAGFORGE_BUILD

}  // namespace

// Loads both models or neither. On any exception both are released, even if the second was never
// reached, so the caller must pass models that FreeLightSourceModel can already accept.
void ReadLightSourceModels(const std::string& folder, LightSourceModel (&models)[2]) {
    try {
        for (int i = 0; i < 2; ++i) ReadLightModel(folder, kLightFiles[i], &models[i]);
    } catch (...) {
        for (auto& model : models) FreeLightSourceModel(&model);
        throw;
    }
}

// Clears the records as raw bytes, padding included. ExportState and GetFeatureData copy whole
// records out, so their gaps start at zero too.
DscFrameRecord::DscFrameRecord() {
    std::memset(static_cast<void*>(&exif), 0, sizeof exif);
    std::memset(static_cast<void*>(&scene), 0, sizeof scene);
    std::memset(static_cast<void*>(&toneStats), 0, sizeof toneStats);
    std::memset(static_cast<void*>(&curves), 0, sizeof curves);
    std::memset(static_cast<void*>(&scaledCurves), 0, sizeof scaledCurves);
    std::memset(static_cast<void*>(&tone), 0, sizeof tone);
}

DscFrameRecord::~DscFrameRecord() = default;

// Clears the record first, then fills it tag by tag. Since the Take functions write nothing when
// they fail, a tag that is missing or of the wrong type ends up with its flag unset and its value
// zero. Make and model come from the main directory, the rest from the Exif one.
void ReadDscExifInfo(const CQoroExifTag& exif, DscExifInfo* info) {
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    info->hasMake = TakeText(exif.FindMainTag(271), info->make);
    info->hasModel = TakeText(exif.FindMainTag(272), info->model);
    info->hasIsoSpeedRatings = TakeShort(exif.FindExifTag(34855), &info->isoSpeedRatings);
    info->hasExposureTime = TakeRational(exif.FindExifTag(33434), 5, &info->exposureTime);
    info->hasFNumber = TakeRational(exif.FindExifTag(33437), 5, &info->fNumber);
    info->hasDateTimeOriginal = TakeText(exif.FindExifTag(36867), info->dateTimeOriginal);
    // Shutter speed and brightness are signed rationals in Exif, hence type 10 here and 5 for
    // aperture and distance. The wrong number would make a valid tag count as missing.
    info->hasShutterSpeedValue =
        TakeRational(exif.FindExifTag(37377), 10, &info->shutterSpeedValue);
    info->hasApertureValue = TakeRational(exif.FindExifTag(37378), 5, &info->apertureValue);
    info->hasBrightnessValue = TakeRational(exif.FindExifTag(37379), 10, &info->brightnessValue);
    info->hasSubjectDistance = TakeRational(exif.FindExifTag(37382), 5, &info->subjectDistance);
    info->hasFlash = TakeShort(exif.FindExifTag(37385), &info->flash);
    info->hasPixelXDimension = TakeDimension(exif.FindExifTag(40962), &info->pixelXDimension);
    info->hasPixelYDimension = TakeDimension(exif.FindExifTag(40963), &info->pixelYDimension);
    info->hasExposureMode = TakeShort(exif.FindExifTag(41986), &info->exposureMode);
    info->hasWhiteBalance = TakeShort(exif.FindExifTag(41987), &info->whiteBalance);
    info->hasSceneCaptureType = TakeShort(exif.FindExifTag(41990), &info->sceneCaptureType);
}

// Loads the profile from disk and runs the pixels through its one table. An empty path, a load
// error, an unsuitable profile and a failed conversion all come back as false, so the caller
// cannot tell them apart. Exceptions of other types, such as a failed allocation, still pass
// through.
bool ApplyModelProfile(const std::string& path, uint32_t width, uint32_t height, const void* source,
                       void* destination) {
    if (path.empty()) return false;
    try {
        CQoroProfile profile;
        profile.LoadFile(path.c_str());
        // The profile must hold exactly one parameter, a 1D table with the camera image type on
        // both sides; a longer chain is refused, not partly applied.
        if (profile.GetCount() != 1) return false;
        const CQoroProfileParam* param = profile.GetAt(0);
        if (!param || !param->IsValid() || param->GetInType() != kDscImageType ||
            param->GetOutType() != kDscImageType || param->GetDataType() != kQoroParamTable1D)
            return false;
        const Table1D* table = param->GetTable1D();
        const uint16_t* tables[3] = {table->R, table->G, table->B};
        return ApplyConvColor1D(source, destination, width, height, kDscImageType, kDscImageType,
                                tables) == 0;
    } catch (const CQoroException&) {
        return false;
    }
}

// Sets each channel to offset 0 and slope 1. The type is the caller's choice: SetImage passes 0
// for a neutral user adjustment, StartProfile passes 1 for the DCMY entry.
void IdentityCoefSet(ChannelCoefSet& set, int32_t type) {
    for (auto& channel : set) {
        channel = CompactCurve{};
        channel.type = type;
        channel.p[1] = 1.0;
    }
}

// Returns null for a bad index or an empty slot, where RecordFor and ExistingRecord go through
// SetupFrameSlot. The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and
// fails it.
const DscFrameRecord* CDscFrameSetup::Frame(int32_t frame) const {
    const auto slot = static_cast<uint32_t>(frame);
    return slot < kSetupFrameSlots ? m_frames[slot].get() : nullptr;
}

// Creates the record on first use and afterwards hands back the same one, so a new image in the
// same slot overwrites the old record's fields in place.
DscFrameRecord& CDscFrameSetup::RecordFor(int32_t frame) {
    auto& slot = m_frames[SetupFrameSlot(frame)];
    if (!slot) slot = std::make_unique<DscFrameRecord>();
    return *slot;
}

// Const for the slot array only: the record behind the pointer stays writable, which is how const
// methods such as ChangeCurves can update it.
DscFrameRecord& CDscFrameSetup::ExistingRecord(int32_t frame) const {
    const auto& slot = m_frames[SetupFrameSlot(frame)];
    if (!slot) ThrowQoroError(kSetupNoRecord);
    return *slot;
}

void CDscFrameSetup::ScaleCurves(DscFrameRecord& record, const CSetupCondition& condition) const {
    int16_t rate1 = 0;
    int16_t rate2 = 0;
    condition.GetAutoRate1(&rate1);
    condition.GetAutoRate2(&rate2);
    // Starts again from the unscaled curves each time, so repeated changes do not compound. With a
    // density offset of 40, a rate of 50 gives 20, and a later rate of 100 gives 40 again.
    record.scaledCurves = record.curves;
    // Rates are percentages and act on the offset alone; the slope and higher terms stay. The
    // second rate belongs to density, the first to gray balance.
    for (auto& channel : record.scaledCurves.density) channel.p[0] *= rate2 / 100.0;
    for (auto& channel : record.scaledCurves.grayBalance) channel.p[0] *= rate1 / 100.0;
}

// Reads the record's scaled curves, so ScaleCurves must have run for the same condition first. The
// results replace the record's tone block and the statistics that DumpSetup prints.
void CDscFrameSetup::MakeToneTables(DscFrameRecord& record, const ChannelCoefSet& adjustments,
                                    const CSetupCondition& condition) const {
    DscToneMode mode{};
    condition.GetModeValues(&mode.modeSwitch, &mode.mode, &mode.value1, &mode.value2);
    SetupDrivers().dscBuildToneTables(&record.scene, &record.scaledCurves, &adjustments, &mode,
                                      &record.tone, &record.toneStats);
}

// The shared start of a new image: it fills the record's EXIF data and profile path and leaves the
// converted pixels in the work buffer, three 16-bit samples per pixel. Width and height are
// outputs, read from the image parameters and refused when either is zero.
DscFrameRecord& CDscFrameSetup::PrepareFrame(int32_t frame, const void* pixels,
                                             CSetupCondition* condition, CSetupImagePrm* image,
                                             std::vector<uint16_t>* work, uint32_t* width,
                                             uint32_t* height) {
    DscFrameRecord& record = RecordFor(frame);
    if (!condition || !image) ThrowQoroError(kSetupNullObject);
    image->GetImageSize(width, height);
    if (*width == 0 || *height == 0) ThrowQoroError(kSetupBadImageSize);
    const CQoroImageTag* tag = image->GetExifInfo();
    // The kind test guards the static_cast, which checks nothing at run time.
    if (QoroTagIsKind(tag, "EXIF"))
        ReadDscExifInfo(static_cast<const CQoroExifTag&>(*tag), &record.exif);
    // The path is kept in the record because StartProfile later loads the same profile into the
    // set-up profile.
    record.modelProfilePath = m_modelSelector->Lookup(tag, GetHubClass12());
    // Widening the width first makes the whole product run in size_t and not in 32 bits.
    work->assign(std::size_t(*width) * *height * 3, 0);
    if (!ApplyModelProfile(record.modelProfilePath, *width, *height, pixels, work->data()))
        ThrowQoroError(kSetupNoModelProfile);
    return record;
}

// Needs an empty profile. The model's own profile is loaded first and the gray balance, density,
// DCMY and contrast entries are added after it, so the order of these calls sets the order of the
// entries.
DscFrameRecord& CDscFrameSetup::StartProfile(int32_t frame, CQoroProfile* setupProfile) const {
    DscFrameRecord& record = ExistingRecord(frame);
    if (!setupProfile) ThrowQoroError(kSetupNullObject);
    if (setupProfile->GetCount() != 0) ThrowQoroError(kSetupBadArgument);
    setupProfile->LoadFile(record.modelProfilePath.c_str());
    AddCoefParam(kGrayBalance, record.scaledCurves.grayBalance, setupProfile, kDscImageType,
                 kDscImageType);
    AddCoefParam(kDensity, record.scaledCurves.density, setupProfile, kDscImageType, kDscImageType);
    ChannelCoefSet identity{};
    IdentityCoefSet(identity, 1);
    AddCoefParam(kDcmy, identity, setupProfile, kDscImageType, kDscImageType);
    // At this stage there is no user adjustment, so DCMY goes in as a switched-off identity. It
    // gives ChangeCurves an entry of that name to replace.
    setupProfile->SetNop(kDcmy, true);
    AddCurveParam(kContrast, record.tone.contrast, setupProfile, kDscImageType, kDscImageType);
    return record;
}

// Applies a new condition to a stored frame: the curves are scaled again, the nine adjustment
// values become DCMY coefficients, the tone tables are rebuilt from both, and the four entries are
// replaced by name. The profile should therefore be one that StartProfile has filled.
DscFrameRecord& CDscFrameSetup::ChangeCurves(int32_t frame, CSetupCondition* condition,
                                             CQoroProfile* setupProfile) const {
    DscFrameRecord& record = ExistingRecord(frame);
    if (!condition || !setupProfile) ThrowQoroError(kSetupNullObject);
    ScaleCurves(record, *condition);
    int16_t values[9];
    condition->GetAdjustValues(values);
    ChannelCoefSet dcmy{};
    // A non-zero code from the calculation travels as the sub-code of the general routine error,
    // so the cause is not lost.
    if (SetupCode rc = CalcDcmyCoef(values, kClassName, &dcmy))
        ThrowQoroErrorSub(kSetupRoutineFailed, rc);
    // The same coefficients go into the tone tables and the DCMY entry; handing different sets to
    // the two would make the profile disagree with its own tables.
    MakeToneTables(record, dcmy, *condition);
    ReplaceCoefParam(kGrayBalance, record.scaledCurves.grayBalance, setupProfile, kDscImageType,
                     kDscImageType);
    ReplaceCoefParam(kDensity, record.scaledCurves.density, setupProfile, kDscImageType,
                     kDscImageType);
    ReplaceCoefParam(kDcmy, dcmy, setupProfile, kDscImageType, kDscImageType);
    ReplaceCurveParam(kContrast, record.tone.contrast, setupProfile, kDscImageType, kDscImageType);
    return record;
}

#if !QORO_TAGFORGE_BUILD
// Reads the parameter files into buffers of fixed size, so each size passed must match the member
// it fills. A null folder is treated as an empty one.
CDscSetup::CDscSetup(const char* classFolder, int32_t) : m_awb(new uint8_t[kDscAwbBytes]) {
    const std::string folder = classFolder ? classFolder : "";
    ReadParamFile(JoinSetupPath(folder, "Awb.dat").c_str(), int32_t(kDscAwbBytes), m_awb.get());
    ReadParamFile(JoinSetupPath(folder, "Dkeyshift.dat").c_str(), sizeof m_exposure.keyShift,
                  m_exposure.keyShift);
    ReadParamFile(JoinSetupPath(folder, "DscAeClst.dat").c_str(),
                  int32_t(sizeof m_exposure.aeClusters), m_exposure.aeClusters);
    ReadParamFile(JoinSetupPath(folder, "lutw12.dat").c_str(), sizeof m_lutw, m_lutw);
    ReadLightSourceModels(folder, m_lightModels);
    // The destructor does not run when a constructor throws, so the light models, already loaded
    // by now, have to be released by hand. ReadLightSourceModels cleans up after its own failures.
    try {
        m_modelSelector = std::make_unique<CDscModelSelector>(folder);
    } catch (...) {
        for (auto& model : m_lightModels) FreeLightSourceModel(&model);
        throw;
    }
}

CDscSetup::~CDscSetup() {
    m_modelSelector.reset();
    for (auto& frame : m_frames) frame.reset();
    for (auto& model : m_lightModels) FreeLightSourceModel(&model);
}

// Runs the whole chain for a new image. The analysis sees the converted pixels in the work buffer,
// not the caller's, and that buffer lives only for this call; what is needed later is kept in the
// record.
int CDscSetup::SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                        CSetupImagePrm* image) {
    std::vector<uint16_t> work;
    uint32_t width = 0;
    uint32_t height = 0;
    DscFrameRecord& record = PrepareFrame(frame, pixels, condition, image, &work, &width, &height);
    const DscImageRecord analysed{work.data(), static_cast<int32_t>(width),
                                  static_cast<int32_t>(height)};
    SetupDrivers().dscAnalyzeScene(&analysed, &record.exif, &m_exposure, m_awb.get(), m_lightModels,
                                   &record.curves, &record.scene);
    ScaleCurves(record, *condition);
    ChannelCoefSet neutral{};
    // A fresh image starts without a user adjustment; the condition's adjustment values come in
    // only through ChangeImage.
    IdentityCoefSet(neutral, 0);
    MakeToneTables(record, neutral, *condition);
    // Stored because GetProfile receives no condition and decides from this flag which entries to
    // switch off.
    condition->GetAutoFlag(&record.autoFlag);
    return 0;
}

// Copies one tone table set and the shared weight table into a temporary parameter block, builds
// the profile parameter from it and adds or replaces it. GetProfile adds, ChangeImage replaces.
void CDscSetup::WriteHybridLumivexParam(const ToneTableSet& set, const char* name, bool add,
                                        CQoroProfile* profile) const {
    auto data = std::make_unique<HybridLumivexData>();
    std::memset(static_cast<void*>(data.get()), 0, sizeof *data);
    data->type = static_cast<int8_t>(set.mode);
    for (int i = 0; i < 3; ++i) data->weight[i].Set(set.weight[i]);
    // The sizes come from the destination fields, so the source tables must be at least that
    // large. Curve 0 is the general table, 1 and 2 the skin tables.
    std::memcpy(data->TBL, set.curves[0].table, sizeof data->TBL);
    std::memcpy(data->TBL_Skin1, set.curves[1].table, sizeof data->TBL_Skin1);
    std::memcpy(data->TBL_Skin2, set.curves[2].table, sizeof data->TBL_Skin2);
    data->AE = set.shift;
    data->Delay = 63;
    data->AlphaSmall.Set(0.8125);
    data->HinitSmall.Set(5.3);
    data->AlphaLarge.Set(0.953125);
    data->HinitLarge.Set(21.3);
    std::memcpy(data->Lutw, m_lutw, sizeof data->Lutw);
    std::unique_ptr<CQoroProfileParam> param(
        CreateHybridLumivexParam(name, kDscImageType, kDscImageType, data.get()));
    if (add)
        profile->Add(std::move(param));
    else
        profile->Replace(std::move(param));
    // Addresses the entry by name, so it must follow the Add or Replace. Any value of enabled
    // other than 1 switches the entry off.
    profile->SetNop(name, set.enabled != 1);
}

int CDscSetup::GetProfile(int32_t frame, CQoroProfile* setupProfile) {
    DscFrameRecord& record = StartProfile(frame, setupProfile);
    WriteHybridLumivexParam(record.tone.lumivex, kHybrid, true, setupProfile);
    WriteHybridLumivexParam(record.tone.lumivex2, kHybrid2, true, setupProfile);
    // Has to come after the entries are written, since WriteHybridLumivexParam sets the NOP state
    // of its own entry. DCMY is not in the list, so this loop does not touch it.
    if (record.autoFlag == 0)
        for (const char* name : kAutoParams) setupProfile->SetNop(name, true);
    return 0;
}

int CDscSetup::ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) {
    DscFrameRecord& record = ChangeCurves(frame, condition, setupProfile);
    WriteHybridLumivexParam(record.tone.lumivex, kHybrid, false, setupProfile);
    WriteHybridLumivexParam(record.tone.lumivex2, kHybrid2, false, setupProfile);
    // The new condition's flag replaces the stored one, so a later GetProfile for this frame
    // follows it as well.
    condition->GetAutoFlag(&record.autoFlag);
    if (record.autoFlag == 0)
        for (const char* name : kAutoParams) setupProfile->SetNop(name, true);
    return 0;
}

// Lays the records out at fixed offsets in a zero-filled block, so bytes between them read as
// zero. The curves given out are the scaled ones, unlike in ExportState.
int CDscSetup::GetFeatureData(int32_t frame, CSetupStruct* structure) {
    const DscFrameRecord& record = ExistingRecord(frame);
    if (!structure) ThrowQoroError(kSetupNullObject);
    std::vector<uint8_t> block(CSetupStruct::kBlockSize, 0);
    std::memcpy(&block[dsc_block::kScene], &record.scene, sizeof record.scene);
    std::memcpy(&block[dsc_block::kExif], &record.exif, sizeof record.exif);
    std::memcpy(&block[dsc_block::kScaledCurves], &record.scaledCurves, sizeof record.scaledCurves);
    std::memcpy(&block[dsc_block::kLumivex], &record.tone.lumivex, sizeof record.tone.lumivex);
    std::memcpy(&block[dsc_block::kLumivex2], &record.tone.lumivex2, sizeof record.tone.lumivex2);
    structure->SetData(block.data());
    return 0;
}

// PrepareFrame passes this string to the model selector, so it takes part in choosing the model
// profile.
const char* CDscSetup::GetHubClass12() {
    return kHubClass;
}

const char* CDscSetup::GetHubClass10() {
    return kHubClass;
}

// The smallest buffer that ExportState and ImportState accept.
uint32_t CDscSetup::GetStateSize() {
    return sizeof(DscStateBlob);
}

// Saves the inputs of the later steps, not their results: EXIF, scene and unscaled curves, but no
// scaled curves, tone tables or profile path. The blob is built locally and copied in one go, so
// the caller's buffer needs no particular alignment.
void CDscSetup::ExportState(int32_t frame, void* buffer, uint32_t size) {
    const uint32_t slot = SetupFrameSlot(frame);
    if (size < sizeof(DscStateBlob) || !buffer) ThrowQoroError(kSetupBufferSmall);
    const DscFrameRecord* record = m_frames[slot].get();
    if (!record) ThrowQoroError(kSetupStateNoRecord);
    // Zeroing supplies the terminator after the class name and the second version byte of 0, both
    // of which ImportState checks.
    DscStateBlob blob{};
    std::memcpy(blob.className, kClassName, std::strlen(kClassName));
    blob.version[0] = 1;
    std::memcpy(blob.exif, &record->exif, sizeof blob.exif);
    std::memcpy(blob.scene, &record->scene, sizeof blob.scene);
    std::memcpy(blob.curves, &record->curves, sizeof blob.curves);
    std::memcpy(buffer, &blob, sizeof blob);
}

// Checks size, class and version before touching the slot, so a refused blob leaves the existing
// record in place. The new record has zeroed scaled curves and tone tables until ChangeImage
// computes them.
void CDscSetup::ImportState(int32_t frame, const void* data, uint32_t size) {
    const uint32_t slot = SetupFrameSlot(frame);
    if (size < sizeof(DscStateBlob) || !data) ThrowQoroError(kSetupShortImport);
    DscStateBlob blob;
    std::memcpy(&blob, data, sizeof blob);
    // The length test makes the match exact: a name such as "Dscx" has the right first three
    // characters but length 4, and is refused.
    if (strnlen(blob.className, sizeof blob.className) != 3 ||
        std::memcmp(blob.className, kClassName, 3) != 0)
        ThrowQoroError(kSetupStateWrongClass);
    if (blob.version[0] != 1 || blob.version[1] != 0) ThrowQoroError(kSetupStateWrongVersion);
    auto record = std::make_unique<DscFrameRecord>();
    std::memcpy(&record->exif, blob.exif, sizeof blob.exif);
    std::memcpy(&record->scene, blob.scene, sizeof blob.scene);
    std::memcpy(&record->curves, blob.curves, sizeof blob.curves);
    // Destroys the slot's former record, so a pointer obtained earlier from Frame is no longer
    // valid.
    m_frames[slot] = std::move(record);
}

// Writes the frame's offsets and tone statistics, then one row per code showing the table
// differences and the path of that code through shift, contrast and tone tables. The red channel
// stands for density and contrast.
int CDscSetup::DumpSetup(const char* path, int32_t frame) {
    const DscFrameRecord& r = ExistingRecord(frame);
    CDumpFile dump(path);
    std::FILE* out = dump.Get();
    const auto& scaled = r.scaledCurves;
    const double gr = scaled.grayBalance[0].p[0];
    const double gg = scaled.grayBalance[1].p[0];
    const double gb = scaled.grayBalance[2].p[0];
    const double dr = r.curves.density[0].p[0];
    const double sdr = scaled.density[0].p[0];
    // Truncated to whole codes because it moves a table index below: 12.7 becomes 12 and -12.7
    // becomes -12.
    const int32_t t = SaturatingTrunc<int32_t>(sdr);
    std::fprintf(out, "%s    \n", path);
    std::fprintf(out, "Awb :%6.2f %6.2f %6.2f ( %6.1f %6.1f %6.1f )\n", D(gr), D(gg), D(gb), gr, gg,
                 gb);
    std::fprintf(out, "Ae_org :%6.2f ( %6.1f )  +DCMY:%6.2f ( %6.1f ) ", D(dr), dr, D(t), sdr);
    std::fprintf(out, "bayo:%4.2f %4.2f %4.2f  H:%2d, L:%2d \n", r.toneStats.values[0],
                 r.toneStats.values[1], r.toneStats.values[2], r.toneStats.high, r.toneStats.low);
    std::fprintf(out, "\n     i    black    minCh   Hada1     Hada2      AeAwb+%s%s",
                 "\x81\x40\x81\x40\x81\x40\x81\x40", "Cn+    minCh+  \n");
    const auto& contrast = r.tone.contrast[0].table;
    const auto& tbl = r.tone.lumivex.curves[0].table;
    const auto& skin1 = r.tone.lumivex.curves[1].table;
    const auto& skin2 = r.tone.lumivex.curves[2].table;
    const auto& tbl2 = r.tone.lumivex2.curves[0].table;
    for (int j = 0; j < kDumpRows; ++j) {
        // The sum is formed in 64 bits so that even an extreme shift cannot overflow before the
        // clamp. With a shift of -20, row 10 would be -10 and uses index 0.
        const int a = static_cast<int>(std::clamp<int64_t>(int64_t(j) + t, 0, 4095));
        // Clamped as well, because the contrast output is the index into the two tone tables in
        // the last column.
        const int k = std::clamp<int>(contrast[a], 0, 4095);
        std::fprintf(out,
                     " %6.2f   %6.2f   %6.2f   %6.2f     %6.2f   %6.2f   %6.2f   %6.2f "
                     "\n",
                     Ds(j), D(tbl2[j]), D(tbl[j]), D(skin1[j]), D(skin2[j]), Ds(a), Ds(k),
                     Ds(double(k) + tbl[k] + tbl2[k]));
    }
    // Closed explicitly so that a failed final write raises an error; the destructor would ignore
    // it.
    dump.Close();
    return 0;
}

#endif  // !QORO_TAGFORGE_BUILD

}  // namespace qoro
