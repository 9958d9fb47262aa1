/*
 * Runs the scan analysis of reflective originals and turns its result into named profile
 * parameters. SetImage has the driver fill the controller's tables and matrix, GetProfile adds
 * them to a profile together with two neutral correction entries, and ChangeImage later puts the
 * user's corrections in under the same names. The last two calls need a frame record, which
 * SetImage or ImportState creates. An imported frame brings no analysis, so its profile gets
 * whatever result the controller holds at that moment.
 */
#include "Scnrref/reflect_setup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Dsc/param_file.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// The largest value of int16_t, so the size casts in SetImage keep every accepted width and height
// unchanged.
constexpr uint32_t kLargestSide = 32767;
constexpr QoroImageType kRgb12 = 0x124;
constexpr const char* kClassName = "Scnrref";
constexpr const char* kHubClass = "HubClass,8,ExBT709D,HubImageDepth,2,12";
constexpr const char* kRenewalTable = "RENEWAL_1DTBL";
constexpr const char* kRenewalMatrix = "RENEWAL_MTX";
constexpr const char* kDcmy = "DCMY";
constexpr const char* kContrastKey = "CONTRAST_KEY";

// Index 1 of each row is 1 and the rest stay 0. The parameter is added before it is marked,
// because SetNop finds it by name.
void AddIdentityNop(CQoroProfile* profile, const char* name) {
    ColorCoef coef{};
    for (auto& row : coef.coef) row[1] = 1.0;
    profile->Add(std::unique_ptr<CQoroProfileParam>(CreateCoefParam(name, kRgb12, kRgb12, &coef)));
    profile->SetNop(name, true);
}

}  // namespace

// A null folder becomes an empty string, since constructing std::string from null is undefined.
// The tables are zero-filled, so reading them before the first SetImage gives zeros, and the
// non-throwing new lets a failed allocation surface as the engine's own exception.
CReflectSetup::CReflectSetup(const char* classFolder, int32_t) {
    const std::string folder = classFolder ? classFolder : "";
    ReadParamFile(JoinSetupPath(folder, "Renewal.dat").c_str(), sizeof m_renewal, &m_renewal);
    for (auto& table : m_tables) {
        table.reset(new (std::nothrow) uint16_t[kRenewalTableEntries]());
        if (!table) ThrowQoroError(kQoroErrExportAlloc);
    }
}

CReflectSetup::~CReflectSetup() = default;

// The unsigned cast lets one comparison reject both ends: frame -1 becomes 4,294,967,295. Unlike
// ExistingRecord, this returns null for a bad frame or an empty slot instead of throwing.
const ReflectFrameRecord* CReflectSetup::Frame(int32_t frame) const {
    const auto slot = static_cast<uint32_t>(frame);
    return slot < kSetupFrameSlots ? m_frames[slot].get() : nullptr;
}

// The range check comes first, so a bad frame reports its range and not a missing record. The
// reference is mutable although the method is const; ChangeImage needs that to store the new auto
// flag.
ReflectFrameRecord& CReflectSetup::ExistingRecord(int32_t frame) const {
    const auto& slot = m_frames[SetupFrameSlot(frame)];
    if (!slot) ThrowQoroError(kSetupNoRecord);
    return *slot;
}

// Switches table and matrix together: flag 0 makes both NOP, any other value makes both active.
// The entries stay in the profile, so the switch can be reversed without adding them again. Both
// must already be there.
void CReflectSetup::SetRenewalNop(CQoroProfile* profile, uint8_t autoFlag) const {
    profile->SetNop(kRenewalTable, autoFlag == 0);
    profile->SetNop(kRenewalMatrix, autoFlag == 0);
}

int CReflectSetup::SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                            CSetupImagePrm* image) {
    // The record is created before the arguments are checked, so a call that throws further down
    // still leaves the frame with a record. A repeated call keeps the existing one.
    auto& slot = m_frames[SetupFrameSlot(frame)];
    if (!slot) slot = std::make_unique<ReflectFrameRecord>();
    if (!condition || !image) ThrowQoroError(kSetupNullObject);
    // Starting from 0 means that an image object which leaves a size unset is refused as a bad
    // size.
    uint32_t width = 0;
    uint32_t height = 0;
    image->GetImageSize(&width, &height);
    // The renewal analysis takes 16-bit sizes.
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
        ThrowQoroError(kSetupBadImageSize);
    condition->GetAutoFlag(&slot->autoFlag);
    const ReflectImageRecord record{static_cast<const uint16_t*>(pixels),
                                    static_cast<int16_t>(width), static_cast<int16_t>(height)};
    uint16_t* const tables[3] = {m_tables[0].get(), m_tables[1].get(), m_tables[2].get()};
    // The driver writes straight into the members, replacing the previous result. The image record
    // is a local and no member keeps the pixel pointer.
    SetupDrivers().buildRenewalCurves(&record, &m_renewal, tables, &m_matrix);
    return 0;
}

int CReflectSetup::GetProfile(int32_t frame, CQoroProfile* setupProfile) {
    const ReflectFrameRecord& record = ExistingRecord(frame);
    if (!setupProfile) ThrowQoroError(kSetupNullObject);
    const Table1D table{m_tables[0].get(), m_tables[1].get(), m_tables[2].get()};
    setupProfile->Add(std::unique_ptr<CQoroProfileParam>(
        CreateTable1DParam(kRenewalTable, kRgb12, kRgb12, &table)));
    setupProfile->Add(std::unique_ptr<CQoroProfileParam>(
        CreateMatrixParam(kRenewalMatrix, kRgb12, kRgb12, &m_matrix)));
    AddIdentityNop(setupProfile, kDcmy);
    AddIdentityNop(setupProfile, kContrastKey);
    // Comes after the Add calls because the flags are set on entries by name.
    SetRenewalNop(setupProfile, record.autoFlag);
    return 0;
}

// Each correction is computed completely before it replaces its entry. If the contrast key fails,
// DCMY has already been replaced, while the stored flag and the NOP state are still the old ones.
int CReflectSetup::ChangeImage(int32_t frame, CSetupCondition* condition,
                               CQoroProfile* setupProfile) {
    ReflectFrameRecord& record = ExistingRecord(frame);
    if (!condition || !setupProfile) ThrowQoroError(kSetupNullObject);
    int16_t values[9];
    condition->GetAdjustValues(values);
    ChannelCoefSet dcmy{};
    if (SetupCode rc = CalcDcmyCoef(values, kClassName, &dcmy))
        ThrowQoroErrorSub(kSetupRoutineFailed, rc);
    ReplaceCoefParam(kDcmy, dcmy, setupProfile, kRgb12, kRgb12);
    int16_t extra = 0;
    condition->GetAdjustExtra(&extra);
    ChannelCoefSet contrastKey{};
    if (SetupCode rc = CalcContrastKeyCoef(&extra, nullptr, kClassName, &contrastKey))
        ThrowQoroErrorSub(kSetupRoutineFailed, rc);
    ReplaceCoefParam(kContrastKey, contrastKey, setupProfile, kRgb12, kRgb12);
    condition->GetAutoFlag(&record.autoFlag);
    SetRenewalNop(setupProfile, record.autoFlag);
    return 0;
}

int CReflectSetup::GetFeatureData(int32_t frame, CSetupStruct*) {
    SetupFrameSlot(frame);
    return 0;
}

const char* CReflectSetup::GetHubClass12() {
    return kHubClass;
}

const char* CReflectSetup::GetHubClass10() {
    return kHubClass;
}

uint32_t CReflectSetup::GetStateSize() {
    return sizeof(ReflectStateBlob);
}

// The blob is zeroed first, which pads the 7-character name to 10 bytes and leaves the upper
// version bytes 0. It is built locally and copied, so the caller's buffer needs no alignment. The
// frame's auto flag is not part of it.
void CReflectSetup::ExportState(int32_t frame, void* buffer, uint32_t size) {
    const uint32_t slot = SetupFrameSlot(frame);
    if (size < sizeof(ReflectStateBlob) || !buffer) ThrowQoroError(kSetupBufferSmall);
    if (!m_frames[slot]) ThrowQoroError(kSetupStateNoRecord);
    ReflectStateBlob blob{};
    std::memcpy(blob.className, kClassName, std::strlen(kClassName));
    blob.version[0] = 1;
    std::memcpy(buffer, &blob, sizeof blob);
}

// Every check precedes the assignment to the slot, so a rejected blob leaves an existing record as
// it was.
void CReflectSetup::ImportState(int32_t frame, const void* data, uint32_t size) {
    const uint32_t slot = SetupFrameSlot(frame);
    if (size < sizeof(ReflectStateBlob) || !data) ThrowQoroError(kSetupShortImport);
    ReflectStateBlob blob;
    std::memcpy(&blob, data, sizeof blob);
    const std::size_t nameLength = std::strlen(kClassName);
    // The bounded length copes with a name that has no terminator, and comparing lengths refuses a
    // longer name that merely starts the same, such as 8 characters against 7.
    if (strnlen(blob.className, sizeof blob.className) != nameLength ||
        std::memcmp(blob.className, kClassName, nameLength) != 0)
        ThrowQoroError(kSetupStateWrongClass);
    if (blob.version[0] != 1 || blob.version[1] != 0) ThrowQoroError(kSetupStateWrongVersion);
    // The new record has the default auto flag 1, whatever the exporting frame had.
    m_frames[slot] = std::make_unique<ReflectFrameRecord>();
}

int CReflectSetup::DumpSetup(const char* path, int32_t frame) {
    SetupFrameSlot(frame);
    if (!path) ThrowQoroError(kQoroErrNullArgument);
    std::FILE* out = std::fopen(path, "wt");
    if (!out) ThrowQoroErrorF(kQoroErrFileOpen, "%s", path);
    std::fprintf(out, "%s\n", path);
    std::fprintf(out, "Renewal\n     R,G,B\n");
    for (int c = 0; c < 3; ++c) {
        const uint16_t* own = m_tables[c].get();
        // Picks the two other channels in ascending order: table 0 is followed by 1 and 2, table 1
        // by 0 and 2, table 2 by 0 and 1.
        const uint16_t* first = m_tables[c == 0 ? 1 : 0].get();
        const uint16_t* second = m_tables[c == 2 ? 1 : 2].get();
        for (int i = 0; i < kRenewalTableEntries; ++i)
            std::fprintf(out, "[%d] %d,%d,%d\n", i, own[i], first[i], second[i]);
    }
    // Buffered output may reach the disk only here, so a full disk can first show up as a failed
    // close.
    if (std::fclose(out) != 0) ThrowQoroErrorF(kQoroErrFileClose, "%s", path);
    return 0;
}

}  // namespace qoro
