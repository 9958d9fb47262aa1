/*
 * Turns user tone settings into the tone parameters of a preference profile. A computing hub
 * checks its device class and loads its colour data file at construction; its ApplyUserPrm then
 * copies the user values into a work block, runs the tone computation into a zeroed record, and
 * hands the results to the profile through one shared write rule. The computation finishes before
 * the first write, so a refused setting leaves the profile as it was. The two plain hubs load
 * nothing and only switch the tone parameters off. QORO_TAGFORGE_BUILD selects which Scnrref flow
 * is compiled.
 */
#include "devicedb/qoro_device_hub.h"

#include <cstring>
#include <functional>
#include <new>

#include "qorofile/qoro_stream.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kHubWrongClass = 801;
constexpr int kHubNullArgument = 802;
// Raised with the computation's own result as sub-code, for instance -1 for a chroma level of 10,
// which lies outside -9..9.
constexpr int kHubComputeRefused = 803;
constexpr int kHubNoMemory = 811;

// The hub part of a device descriptor, so no trailing comma. The number before each value must
// equal its length, since readers take the value by it: 5 for "QA7LM", 2 for "10".
constexpr const char* kFilmHubClass = "HubClass,5,QA7LM,HubImageDepth,2,10";
constexpr const char* kSrgbHubClass = "HubClass,4,Srgb,HubImageDepth,2,10";
constexpr const char* kQA7LMHubClass = "HubClass,5,QA7LM,HubImageDepth,2,10";

constexpr QoroImageType kRgb10 = 0x122;
constexpr QoroImageType kRgb12 = 0x124;

const char* const kToneParams[] = {"MONOTONE", "STDTONE", "CHROMA", "COLOR3D"};

// Exact, case-sensitive match. A null class skips the loop and ends in the same error as an
// unknown one.
void CheckClass(const char* deviceClass, std::initializer_list<const char*> served) {
    if (deviceClass)
        for (const char* name : served)
            if (std::strcmp(deviceClass, name) == 0) return;
    QORO_THROW(kHubWrongClass);
}

template <class Block>
std::unique_ptr<Block> Allocate() {
    // No parentheses after Block, so zeroing is not requested; callers must fill the block from
    // the data file or by memcpy before reading it.
    std::unique_ptr<Block> block(new (std::nothrow) Block);
    if (!block) QORO_THROW(kHubNoMemory);
    return block;
}

std::string DataPath(const char* folder, const char* fileName) {
    // Must come before the concatenation, because building a std::string from a null pointer is
    // undefined. The error names the file that was wanted.
    if (!folder) ThrowQoroErrorF(kQoroErrFileOpen, "%s", fileName);
    return std::string(folder) + "/" + fileName;
}

template <class Block>
void ReadBlock(CQoroFileStream& file, Block& block) {
    // The bytes go into the struct unconverted, so the size, order and padding of Block's members
    // are the file format; changing the struct changes which files can be read.
    file.Read(&block, 1, int(sizeof block));
    file.Close();
}

std::unique_ptr<HubToneParams> NewRecord() {
    // The parentheses matter: they zero the record, which ComputeHubTone expects of its caller, so
    // a flag that a flow never sets reads as off.
    std::unique_ptr<HubToneParams> record(new (std::nothrow) HubToneParams());
    if (!record) QORO_THROW(kHubNoMemory);
    for (ColorGridAxis& axis : record->color3d.axis) axis.count = kGridPoints;
    return record;
}

void Compute(const CQoroUserPrm& user, int32_t kind, const HubColorData& data,
             HubToneParams& record) {
    // The flow works on this copy, so the caller's user object stays unchanged.
    const UserPrmBlock work = CopyUserValues(user, kind);
    const int32_t result = ComputeHubTone(work, data, record);
    if (result != 0) ThrowQoroErrorSub(kHubComputeRefused, result);
}

// The write rule of every tone parameter.
void WriteParam(CQoroProfile& profile, const char* name, bool enabled,
                const std::function<CQoroProfileParam*()>& make) {
    if (profile.Find(name)) {
        // A parameter already there keeps its old data when disabled; only its NOP flag changes
        // and make is not called.
        if (!enabled) return profile.SetNop(name, true);
        profile.Replace(make());
        profile.SetNop(name, false);
        return;
    }
    // An absent parameter is added even when disabled, with its computed data, and then flagged.
    // After any write the name therefore exists in the profile.
    profile.Add(make());
    profile.SetNop(name, !enabled);
}

void WriteMatrix(CQoroProfile& profile, const char* name, QoroImageType type, bool enabled,
                 const ColorMatrix& matrix) {
    WriteParam(profile, name, enabled,
               [&] { return CreateMatrixParam(name, type, type, &matrix); });
}

void WriteTable1D(CQoroProfile& profile, const char* name, QoroImageType in, QoroImageType out,
                  bool enabled, const uint16_t (&channels)[3][4096]) {
    // Only channel pointers are passed, no entry count; the types must suit the data. Film STDTONE
    // fills 1,024 of the 4,096 entries and goes out as kRgb10, while the 12-bit tables use all
    // 4,096. The casts are needed because Table1D holds non-const pointers.
    const Table1D table{const_cast<uint16_t*>(channels[0]), const_cast<uint16_t*>(channels[1]),
                        const_cast<uint16_t*>(channels[2])};
    WriteParam(profile, name, enabled, [&] { return CreateTable1DParam(name, in, out, &table); });
}

// Always 32 points an axis: the grid record holds no more, whatever its count words say.
void WriteColor3D(CQoroProfile& profile, bool enabled, const ColorGridBlock& grid) {
    auto axis = [&](int a) { return const_cast<uint16_t*>(grid.axis[a].position); };
    const Table3D table{kGridPoints,
                        axis(0),
                        kGridPoints,
                        axis(1),
                        kGridPoints,
                        axis(2),
                        const_cast<uint16_t*>(&grid.point[0][0][0][0])};
    WriteParam(profile, "COLOR3D", enabled,
               [&] { return CreateTable3DParam("COLOR3D", kRgb10, kRgb10, &table); });
}

// The user values are only checked for null, not read. A present parameter keeps its data and is
// flagged; a missing one is added as a NOP entry without data.
void DisableToneParams(const CQoroUserPrm* user, CQoroProfile* preference) {
    if (!user || !preference) QORO_THROW(kHubNullArgument);
    for (const char* name : kToneParams) {
        if (preference->Find(name))
            preference->SetNop(name, true);
        else
            preference->Add(CreateNopParam(name));
    }
}

}  // namespace

UserPrmBlock CopyUserValues(const CQoroUserPrm& user, int32_t dataKind) {
    // Zeroed first, so whatever the getters below do not fill stays 0.
    UserPrmBlock b{};
    user.GetTone(&b.monotone, &b.toningKind, &b.toningOffset[0], &b.toningOffset[1],
                 &b.toningOffset[2]);
    user.GetBwToning(&b.bwToningOffset[0], &b.bwToningOffset[1], &b.bwToningOffset[2]);
    user.GetAdjust(&b.curveGainA, &b.curveGainB, &b.curveGainC, b.balanceA, b.balanceC,
                   &b.colorBlend, &b.tableSet);
    int16_t* triples[12];
    // GetReserved takes twelve pointers, each aimed at a triple inside the block, so it fills the
    // block directly.
    for (int i = 0; i < 12; ++i) triples[i] = b.reserved[i];
    user.GetReserved(triples);
    user.GetSwitch(&b.gridSwitch);
    user.GetLevel(&b.chromaLevel);
    user.GetKind(&b.curveKind);
    // The kind comes from the hub, not from the user values; it is the one the computation is to
    // run for.
    b.dataKind = dataKind;
    return b;
}

CQoroFilmDeviceHub::CQoroFilmDeviceHub(const char* deviceClass, const char* folder,
                                       const char* served, HubDataKind kind)
    : m_kind(kind) {
    CheckClass(deviceClass, {served});
    m_working = Allocate<FilmColorData>();
    m_pristine = Allocate<FilmColorData>();
    CQoroFileStream file;
    file.Open(DataPath(folder, FilmColorData::kFileName).c_str(), "rb");
    ReadBlock(file, *m_pristine);
    // Two copies are held because the film flows edit their data in place: m_pristine stays as
    // read from the file, m_working is the one handed to the flow.
    std::memcpy(m_working.get(), m_pristine.get(), sizeof(FilmColorData));
}

CQoroFilmDeviceHub::~CQoroFilmDeviceHub() = default;

const char* CQoroFilmDeviceHub::GetHubClass() const {
    return kFilmHubClass;
}

void CQoroFilmDeviceHub::ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) {
    if (!user || !preference) QORO_THROW(kHubNullArgument);
    // Undoes the previous run's edits; without it a second call would start from already altered
    // curves and drift. As m_working is shared by all calls, one hub must not run two of them at
    // once.
    std::memcpy(m_working.get(), m_pristine.get(), sizeof(FilmColorData));
    std::unique_ptr<HubToneParams> record = NewRecord();
    Compute(*user, m_kind, {m_working.get(), nullptr}, *record);
    CQoroProfile& profile = *preference;
    WriteMatrix(profile, "MONOTONE", kRgb10, record->monotoneOn, record->monotone);
    WriteTable1D(profile, "STDTONE", kRgb10, kRgb10, record->stdToneOn, record->stdTone);
    WriteMatrix(profile, "CHROMA", kRgb10, record->chromaOn, record->chroma);
    WriteColor3D(profile, record->color3dOn, record->color3d);
}

// The three film hubs differ only in the class name they accept and the data kind they compute;
// all read the same file name from the folder.
CQoroDeviceHubScnrng::CQoroDeviceHubScnrng(const char* deviceClass, const char* folder)
    : CQoroFilmDeviceHub(deviceClass, folder, "Scnrng", kHubNegativeFilm) {}

CQoroDeviceHubScnrrv::CQoroDeviceHubScnrrv(const char* deviceClass, const char* folder)
    : CQoroFilmDeviceHub(deviceClass, folder, "Scnrrv", kHubReversalFilm) {}

CQoroDeviceHubScnrbw::CQoroDeviceHubScnrbw(const char* deviceClass, const char* folder)
    : CQoroFilmDeviceHub(deviceClass, folder, "Scnrbw", kHubBwNegativeFilm) {}

#if QORO_TAGFORGE_BUILD

CQoroDeviceHubScnrref::CQoroDeviceHubScnrref(const char* deviceClass, const char* folder) {
    CheckClass(deviceClass, {"Dsc", "Scnrref", "Srgb"});
    CQoroFileStream file;
    file.Open(DataPath(folder, TagforgeScnrrefColorData::kFileName).c_str(), "rb");
    m_data = Allocate<TagforgeScnrrefColorData>();
    ReadBlock(file, *m_data);
}

CQoroDeviceHubScnrref::~CQoroDeviceHubScnrref() = default;

const char* CQoroDeviceHubScnrref::GetHubClass() const {
    return kSrgbHubClass;
}

void CQoroDeviceHubScnrref::ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) {
    if (!user || !preference) QORO_THROW(kHubNullArgument);
    std::unique_ptr<TagforgeHubTone> record(new (std::nothrow) TagforgeHubTone());
    if (!record) QORO_THROW(kHubNoMemory);
    for (ColorGridAxis& axis : record->base.color3d.axis) axis.count = kGridPoints;
    // No restore step is needed before this flow, as it takes its colour data as read-only input.
    const UserPrmBlock work = CopyUserValues(*user, kHubScnrref);
    if (const int32_t result = ComputeTagforgeScnrrefTone(work, *m_data, *record))
        ThrowQoroErrorSub(kHubComputeRefused, result);
    const HubToneParams& tone = record->base;
    CQoroProfile& profile = *preference;
    WriteMatrix(profile, "MONOTONE", kRgb10, tone.monotoneOn, tone.monotone);
    // STDTONE comes from the outer record's 1,024-entry curves, not from base.stdTone.
    // WriteTable1D accepts only 4,096-entry channels, so the table is built here and written
    // through WriteParam directly.
    const Table1D table{record->stdTone[0], record->stdTone[1], record->stdTone[2]};
    WriteParam(profile, "STDTONE", record->stdToneOn,
               [&] { return CreateTable1DParam("STDTONE", kRgb10, kRgb10, &table); });
    WriteMatrix(profile, "CHROMA", kRgb10, tone.chromaOn, tone.chroma);
    WriteColor3D(profile, tone.color3dOn, tone.color3d);
}

#else

CQoroDeviceHubScnrref::CQoroDeviceHubScnrref(const char* deviceClass, const char* folder) {
    CheckClass(deviceClass, {"Dsc", "Scnrref", "Srgb"});
    CQoroFileStream file;
    file.Open(DataPath(folder, ScnrrefColorData::kFileName).c_str(), "rb");
    m_data = Allocate<ScnrrefColorData>();
    ReadBlock(file, *m_data);
}

CQoroDeviceHubScnrref::~CQoroDeviceHubScnrref() = default;

const char* CQoroDeviceHubScnrref::GetHubClass() const {
    return kSrgbHubClass;
}

void CQoroDeviceHubScnrref::ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) {
    if (!user || !preference) QORO_THROW(kHubNullArgument);
    std::unique_ptr<HubToneParams> record = NewRecord();
    Compute(*user, kHubScnrref, {nullptr, m_data.get()}, *record);
    CQoroProfile& profile = *preference;
    // One flag governs three parameters: the two tables enclose the MONOTONE matrix, so they are
    // switched on and off together with it.
    const bool monotone = record->monotoneOn;
    WriteTable1D(profile, "DEN2SRGB", kRgb12, kRgb12, monotone, record->den2srgb);
    WriteMatrix(profile, "MONOTONE", kRgb12, monotone, record->monotone);
    WriteTable1D(profile, "SRGB2DEN", kRgb12, kRgb12, monotone, record->srgb2den);
    // The step from 12 to 10 bits: parameters before it run on kRgb12, while CHROMA and COLOR3D
    // after it run on kRgb10. In a profile without these names they are added in this order.
    WriteTable1D(profile, "STDTONE", kRgb12, kRgb10, record->stdToneOn, record->stdTone);
    WriteMatrix(profile, "CHROMA", kRgb10, record->chromaOn, record->chroma);
    WriteColor3D(profile, record->color3dOn, record->color3d);
}

#endif  // QORO_TAGFORGE_BUILD

// Both arguments are ignored: any class name, even null, is accepted and no data file is needed.
CQoroDeviceHubSrgb::CQoroDeviceHubSrgb(const char*, const char*) {}

const char* CQoroDeviceHubSrgb::GetHubClass() const {
    return kSrgbHubClass;
}

void CQoroDeviceHubSrgb::ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) {
    DisableToneParams(user, preference);
}

CQoroDeviceHubQA7LM::CQoroDeviceHubQA7LM(const char*, const char*) {}

const char* CQoroDeviceHubQA7LM::GetHubClass() const {
    return kQA7LMHubClass;
}

void CQoroDeviceHubQA7LM::ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) {
    DisableToneParams(user, preference);
}

}  // namespace qoro
