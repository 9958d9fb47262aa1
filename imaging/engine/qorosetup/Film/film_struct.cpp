/*
 * Computes the sharpening and LUMIVEX parameters of a film scan from a set-up profile, the image
 * and print sizes and the sharpness data stored for the devices. The constructor loads two
 * reference records; GetProfile then gathers the inputs, folds the set-up curves into one set,
 * runs the numerics on the device data and writes four parameters into the target profile. The
 * results stay in member records that each GetProfile call clears and refills.
 * GetOcdSharpnessParam and Dump read those members, so they report on the latest call.
 */
#include "Film/film_struct.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Controller/setup_errors.h"
#include "Dsc/param_file.h"
#include "Film/film_setup_dumps.h"
#include "Struct/film_sharpness.h"
#include "Struct/struct_numeric.h"
#include "devicedb/qoro_profile_db.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr std::size_t kMaxClassName = 259;
constexpr int kCurveBits = 12;
constexpr QoroImageType kRgb8 = 0x120;
constexpr QoroImageType kRgb10 = 0x122;
constexpr std::size_t kStructLevels = 100;  // three int32 channel levels of the analysis

struct DeviceKey {
    const char* tag;
    const char* key;
};
// The order of the entries is the order of the items in the device string, which serves as the
// lookup text for the profile database. The class has to stay first, because the printer form
// replaces entry 0 with its own text.
constexpr DeviceKey kDeviceKeys[] = {
    {"DEVC", "DeviceClass"},      {"MAKE", "DeviceMaker"},
    {"MODL", "DeviceModel"},      {"MATR", "DeviceHandlingMaterial"},
    {"DDEP", "DeviceImageDepth"}, {"HUBC", "HubClass"},
    {"HDEP", "HubImageDepth"}};

// Appends "key,length,text", with a comma before it when the string already holds an item. The
// length is the tag size less one for the terminator, so a 5-byte tag "ABCD" under DeviceMaker
// gives "DeviceMaker,4,ABCD". The text stops at the first zero byte but the number does not follow
// it: an 8-byte tag holding "AB" gives "DeviceMaker,7,AB".
void AppendItem(std::string& text, const char* key, const void* tag, std::uint32_t size) {
    if (!text.empty()) text += ",";
    const std::uint32_t length = size == 0 ? 0 : size - 1;
    text += std::string(key) + "," + std::to_string(length) + ",";
    text.append(static_cast<const char*>(tag), strnlen(static_cast<const char*>(tag), length));
}

// Tags the profile lacks are left out, so the plain form is empty when none is present, and
// callers test for that. The printer form has at least its fixed class item.
std::string DeviceString(const CQoroProfile& profile, bool printer) {
    std::string text;
    if (printer) text = "DeviceClass,4,Prtr";
    for (const DeviceKey& k : kDeviceKeys) {
        if (printer && k.tag == kDeviceKeys[0].tag) continue;
        // QoroTagId is given an array of five characters, so the pointer is viewed as one. This
        // holds only while each tag in the table is four characters and a terminator.
        const char(&name)[5] = *reinterpret_cast<const char(*)[5]>(k.tag);
        std::uint32_t size = 0;
        if (const void* tag = profile.GetTag(QoroTagId(name), &size)) {
            AppendItem(text, k.key, tag, size);
        }
    }
    return text;
}

// Allocates the record on first use and reuses it afterwards, zeroed, so nothing from an earlier
// call remains. The memset overwrites the whole object, so T must be a plain record for which all
// zero bytes are a valid state. An allocation failure is reported with the set-up error code
// instead of std::bad_alloc.
template <typename T>
T* Cleared(std::unique_ptr<T>& slot, const char* text) {
    if (!slot) {
        slot.reset(new (std::nothrow) T());
        if (!slot) ThrowQoroErrorF(kSetupRoutineFailed, text, 0u);
    }
    std::memset(static_cast<void*>(slot.get()), 0, sizeof(T));
    return slot.get();
}

// The bytes of an opaque parameter's data (0 for any other kind).
std::uint32_t DataBytes(const CQoroProfileParam& param) {
    const auto* opaque = dynamic_cast<const CQoroOpaqueParamImp*>(param.GetImp());
    return opaque ? opaque->GetDataSize() : 0;
}

void AddOrReplace(CQoroProfile* profile, const char* name, CQoroProfileParam* made) {
    // Ownership is taken before the lookup, so the parameter is freed if a later step raises.
    std::unique_ptr<CQoroProfileParam> param(made);
    if (profile->Find(name)) {
        profile->Replace(std::move(param));
    } else {
        profile->Add(std::move(param));
    }
    // The flag is set by name, so the parameter made must carry the same name as the one passed
    // in.
    profile->SetNop(name, false);
}

// A parameter already held keeps its data and is only flagged; otherwise an empty NOP entry is
// added, so the name is present in the profile either way.
void MarkNop(CQoroProfile* profile, const char* name) {
    if (profile->Find(name)) {
        profile->SetNop(name, true);
    } else {
        profile->Add(std::unique_ptr<CQoroProfileParam>(CreateNopParam(name)));
    }
}

}  // namespace

// The low four bits count the depth upwards from 8: 0x120 gives 8, 0x122 gives 10 and 0x124 gives
// 12. Values above 8 in those bits give 0, meaning no known depth.
int DepthBitsOfType(QoroImageType type) {
    const int low = static_cast<int>(type & 0xF);
    return low <= 8 ? 8 + low : 0;
}

std::string BuildDeviceString(const CQoroProfile& profile) {
    return DeviceString(profile, false);
}

std::string BuildPrinterDeviceString(const CQoroProfile& profile) {
    return DeviceString(profile, true);
}

// The set is reset first, so a parameter that is absent, NOP or of another data type leaves it in
// its default state. Data type 1 is copied as tables and data type 2 as four coefficients per
// channel.
void ReadCurveSet(const char* name, const CQoroProfile& profile, ChannelCurveSet* set) {
    *set = ChannelCurveSet{};
    const CQoroProfileParam* param = profile.Find(name);
    if (!param || param->IsNop()) return;
    if (param->GetDataType() == 1) {
        const int bits = DepthBitsOfType(param->GetInType());
        // A record holds 4,096 entries: a deeper table would not fit.
        if (bits > kCurveBits) {
            ThrowQoroErrorF(kSetupBadCurveBits, "CXXStruct::ReadCurveSet %s bits(%d)", name, bits);
        }
        const Table1D* table = param->GetTable1D();
        const std::uint16_t* channels[3] = {table->R, table->G, table->B};
        for (int c = 0; c < 3; ++c) {
            (*set)[c].type = kCurveTable;
            // A channel without a table keeps its reset values but is still marked as a table.
            if (!channels[c]) continue;
            // The input depth gives the number of entries: a 10-bit type fills the first 1,024 and
            // leaves the rest as reset.
            for (int i = 0; i < (1 << bits); ++i) {
                (*set)[c].table[i] = static_cast<std::int16_t>(channels[c][i]);
            }
        }
    } else if (param->GetDataType() == 2) {
        const ColorCoef* coef = param->GetCoef();
        for (int c = 0; c < 3; ++c) {
            (*set)[c].type = kCurveCubic;
            std::copy_n(coef->coef[c], 4, (*set)[c].p);
        }
    }
}

// Works like ReadCurveSet but takes the parameter as coefficients without looking at its data
// type, so the name must be one stored in that form.
void ReadCoefSet(const char* name, const CQoroProfile& profile, ChannelCoefSet* set) {
    *set = ChannelCoefSet{};
    const CQoroProfileParam* param = profile.Find(name);
    if (!param || param->IsNop()) return;
    const ColorCoef* coef = param->GetCoef();
    for (int c = 0; c < 3; ++c) {
        (*set)[c].type = kCurveCubic;
        std::copy_n(coef->coef[c], 4, (*set)[c].p);
    }
}

// The per-call records handed to the numerics.
struct CXXStruct::Inputs {
    std::vector<std::uint8_t> structure = std::vector<std::uint8_t>(CSetupStruct::kBlockSize, 0);
    SharpRequest request{};
    SharpImageValues image{};
    PrintGeometry print{};
    DotageRequest dotage{};
    LumivexSetupTable lumivex{};
    ChannelCurveSet underOver{};
    FilmSetupTables tables{};
    ChannelCurveSet folded{};
};

// The first argument is not used. The delegated constructor runs first, so the reference files are
// already read when the sharpness folder is checked.
CXXStruct::CXXStruct(const char*, const char* commonFolder, const char* sharpnessFolder,
                     const char* className)
    : CXXStruct(commonFolder, nullptr, className) {
    if (!sharpnessFolder) ThrowQoroError(kQoroErrNullArgument);
    m_profileDb = std::make_unique<CQoroProfileDbImpl>(sharpnessFolder);
}

// Only the length of the class name is checked here. A null name becomes an empty string, which is
// accepted at this point and refused later by GetProfile.
CXXStruct::CXXStruct(const char* commonFolder, std::unique_ptr<CQoroProfileDb> profileDb,
                     const char* className)
    : m_profileDb(std::move(profileDb)), m_strType(className ? className : "") {
    if (m_strType.size() > kMaxClassName) {
        ThrowQoroErrorF(kSetupUnknownClass, "CXXStruct::CXXStruct strType(%s)",
                        m_strType.substr(0, kMaxClassName).c_str());
    }
    if (!commonFolder) ThrowQoroError(kQoroErrNullArgument);
    ReadRefParams(commonFolder);
}

CXXStruct::~CXXStruct() = default;

// Both files are read as raw images of their records, so the layout of those structs must match
// the files. A file that cannot be opened or is too short raises from the constructor, so no
// object exists without both records.
void CXXStruct::ReadRefParams(const std::string& common) {
    const std::string dotage = common + "/DotageRefParam.dat";
    const std::string lutw = common + "/LutwRefParam.dat";
    WithFile(dotage.c_str(), "rb",
             [&](CQoroIOStream& s) { s.Read(&m_dotageRef, sizeof m_dotageRef, 1); });
    WithFile(lutw.c_str(), "rb",
             [&](CQoroIOStream& s) { s.Read(&m_lutwRef, sizeof m_lutwRef, 1); });
}

// Copies the caller's settings into the per-call records and the LUMIVEX data of the set-up
// profile into m_hyt. The memcpy below needs m_hyt to be allocated already, so GetProfile clears
// that record before this call.
void CXXStruct::GatherStructInputs(Inputs& in, std::int32_t mag, std::int32_t dpmIn,
                                   std::int32_t dpmOut, CSetupStruct& analyzeData,
                                   const CSetupCondition& userPrm, const CSetupImagePrm& imagePrm,
                                   std::int32_t printWidth, std::int32_t printHeight,
                                   const CQoroProfile& setupProfile) {
    SharpRequest& r = in.request;
    userPrm.GetOutputParam(&r.sharpnessMode, &r.sharpnessLevel, &r.values[0], &r.values[1],
                           &r.values[2], &r.filmValue, &r.outputByte);
    std::uint32_t w = 0, h = 0;
    imagePrm.GetImageSize(&w, &h);
    in.image.width = static_cast<std::int16_t>(w);
    in.image.height = static_cast<std::int16_t>(h);
    imagePrm.GetResolution(&in.image.resolution);
    imagePrm.GetScanByte1(&in.image.scanByte1);
    imagePrm.GetScanByte2(&in.image.scanByte2);
    std::int32_t scan2 = 0, scan1 = 0;
    imagePrm.GetScanValue2(&scan2);
    in.image.scanValue2 = static_cast<std::int16_t>(scan2);
    imagePrm.GetFrameCode(&in.image.frameCode);
    imagePrm.GetScanValue1(&scan1);
    in.print = PrintGeometry{static_cast<std::int16_t>(printWidth),
                             static_cast<std::int16_t>(printHeight),
                             dpmIn,
                             dpmOut,
                             scan1,
                             mag};
    analyzeData.GetData(in.structure.data());
    std::uint8_t modeSwitch = 0;
    std::int16_t mode = 0, v1 = 0, v2 = 0;
    // Of the four values fetched only mode is used, as the second field of the dotage request.
    userPrm.GetModeValues(&modeSwitch, &mode, &v1, &v2);
    in.dotage = DotageRequest{mag, static_cast<std::uint16_t>(mode)};

    const CQoroProfileParam* lumivex = setupProfile.Find("LUMIVEX");
    // Without LUMIVEX data, m_hyt stays zeroed and the table handed to the numerics keeps its
    // initial state.
    if (!lumivex || !lumivex->GetData()) return;
    std::memcpy(static_cast<void*>(m_hyt.get()), lumivex->GetData(), kLumivexLightBytes);
    // The data of a NOP parameter has already been copied into m_hyt, where WriteLumivexParam may
    // still use it; only the table for the numerics is held back.
    if (lumivex->IsNop()) return;
    in.lumivex.kind = kCurveTable;
    std::copy_n(m_hyt->TBL, 1024, in.lumivex.table);
}

// Returns -1 on success and raises on failure. The two unnamed integers are ignored. The input and
// output profiles may be null, in which case the numerics get no device data for that side; the
// other five pointers are required.
int CXXStruct::GetProfile(std::int64_t magnification, std::int32_t dpmIn, std::int32_t dpmOut,
                          CSetupStruct* analyzeData, CSetupCondition* userPrm,
                          CSetupImagePrm* imagePrm, std::int32_t, std::int32_t,
                          std::int32_t printWidth, std::int32_t printHeight,
                          CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                          CQoroProfile* setupProfile, CQoroProfile* profile) {
    const std::pair<const char*, const void*> pointers[] = {{"analyzeData", analyzeData},
                                                            {"userPrm", userPrm},
                                                            {"imagePrm", imagePrm},
                                                            {"setupProfile", setupProfile},
                                                            {"profile", profile}};
    for (const auto& [name, p] : pointers) {
        if (!p) ThrowQoroErrorF(kSetupBadArgument, "CXXStruct::GetProfile %s(%x)", name, 0u);
    }
    if (m_strType != "Scnrng" && m_strType != "Scnrrv" && m_strType != "Scnrbw") {
        ThrowQoroErrorF(kSetupUnknownClass, "CXXStruct::GetProfile strType(%s)", m_strType.c_str());
    }
    // The narrowing comes before the zero check, so a magnification whose low 32 bits are zero,
    // such as 4294967296, is refused as 0.
    const auto mag = static_cast<std::int32_t>(magnification);
    const std::pair<const char*, std::int32_t> values[] = {{"mag", mag},
                                                           {"dpm_in", dpmIn},
                                                           {"dpm_out", dpmOut},
                                                           {"print_pixel_w", printWidth},
                                                           {"print_pixel_h", printHeight}};
    for (const auto& [name, v] : values) {
        if (v == 0) ThrowQoroErrorF(kSetupBadArgument, "CXXStruct::GetProfile %s(%d)", name, v);
    }
    auto in = std::make_unique<Inputs>();
    Cleared(m_hyt, "CXXStruct::GetProfile m_hyt(%x)");
    GatherStructInputs(*in, mag, dpmIn, dpmOut, *analyzeData, *userPrm, *imagePrm, printWidth,
                       printHeight, *setupProfile);
    // The results are cleared before any computation, so a call that fails later does not leave
    // values of the previous call for Dump or GetOcdSharpnessParam.
    Cleared(m_sharpProfile, "CXXStruct::GetProfile m_sharpProfile(%x)");
    Cleared(m_srgbSharpProfile, "CXXStruct::GetProfile m_srgbSharpProfile(%x)");
    m_sharpTag = SharpnessTag{};
    Cleared(m_dotageProfile, "CXXStruct::GetProfile m_dotageProfile(%x)");

    const CQoroProfile& setup = *setupProfile;
    FilmSetupTables& t = in->tables;
    // UNDER_OVER is read twice on purpose: this copy goes to the sharpness numerics, while the one
    // in the tables is passed to the curve folding through a non-const pointer.
    ReadCurveSet("UNDER_OVER", setup, &in->underOver);
    ReadCurveSet("FILM_END", setup, &t.filmEnd);
    ReadCoefSet("GRAY_BALANCE", setup, &t.grayBalance);
    ReadCurveSet("UNDER_OVER", setup, &t.underOver);
    ReadCoefSet("DENSITY", setup, &t.density);
    ReadCoefSet("BLSL", setup, &t.blsl);
    ReadCoefSet("DCMY", setup, &t.dcmy);
    ReadCoefSet("CONTRAST", setup, &t.contrast);
    ReadCoefSet("CONTRAST_KEY", setup, &t.contrastKey);
    ReadCurveSet("RTN_UNDER_OVER", setup, &t.rtnUnderOver);
    ReadCoefSet("RANGE_ADJ", setup, &t.rangeAdj);
    ReadCurveSet("12TO10_1DTBL", setup, &t.to10Table);

    // The levels are a view into the structure block, not a copy. Anything the folding writes
    // there is seen by BuildFilmSharpnessParams, which gets the same block.
    auto* levels = reinterpret_cast<std::int32_t*>(in->structure.data() + kStructLevels);
    const int s = ComposeFilmCurveSet(m_strType.c_str(), &t, &in->folded, levels);
    if (s != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CXXStruct::GetProfile suc_SharpUtility(%d)",
                        s >= kFilmDriverBias ? s - kFilmDriverBias : s);
    }
    const int r = GetLocalProfile(*in, inputProfile, outputProfile);
    if (r != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CXXStruct::GetProfile getLocalProfile(%d)",
                        r >= kFilmDriverBias ? r - kFilmDriverBias : r);
    }
    WriteYMixAcutrixParam(profile, "YMIX_ACUTRIX_PRINT", *m_sharpProfile);
    WriteYMixAcutrixParam(profile, "YMIX_ACUTRIX_MONITOR", *m_srgbSharpProfile);
    WriteMrToPrUsmParam(profile);
    WriteLumivexParam(profile);
    return -1;
}

// Loads the stored sharpness data of both devices and runs the two numerics. Failures come back as
// codes rather than exceptions, and 0 means success.
int CXXStruct::GetLocalProfile(Inputs& in, CQoroProfile* inputProfile,
                               CQoroProfile* outputProfile) {
    if (!m_profileDb) return kSetupUnnamedSlot;
    // The data pointers below lead into these two profiles, so they must live until
    // BuildFilmSharpnessParams has returned.
    CQoroProfile inputDevice, outputDevice;
    const std::uint8_t* inputData = nullptr;
    const std::uint8_t* outputData = nullptr;
    std::uint32_t inputBytes = 0, outputBytes = 0;
    const auto dataOf = [](const CQoroProfile& device, const char* name, std::uint32_t* bytes) {
        const CQoroProfileParam* param = device.Find(name);
        if (!param) return static_cast<const std::uint8_t*>(nullptr);
        *bytes = DataBytes(*param);
        return static_cast<const std::uint8_t*>(param->GetData());
    };
    try {
        if (inputProfile) {
            const std::string text = BuildDeviceString(*inputProfile);
            // With an empty device string nothing is loaded, so the lookup below runs on an empty
            // profile and the data pointer stays null.
            if (!text.empty()) m_profileDb->LoadDeviceProfile(text.c_str(), &inputDevice);
            inputData = dataOf(inputDevice, "USEREX_YMIX_ACUTRIX_INPUT", &inputBytes);
        }
        if (outputProfile) {
            std::string text = BuildDeviceString(*outputProfile);
            if (!text.empty()) {
                // An output device not found under its own class is tried once more with the class
                // given as Prtr. If that is missing too, the call ends with the sharpness table
                // code. The input side has no such second try.
                if (!m_profileDb->HasDeviceProfile(text.c_str())) {
                    text = BuildPrinterDeviceString(*outputProfile);
                    if (!m_profileDb->HasDeviceProfile(text.c_str())) return kSetupSharpnessTable;
                }
                m_profileDb->LoadDeviceProfile(text.c_str(), &outputDevice);
            }
            outputData = dataOf(outputDevice, "USEREX_ACUTRIX_OUTPUT", &outputBytes);
        }
    } catch (const CQoroException&) {
        return kSetupSharpnessTable;
    }
    // The request is reinterpreted, not converted, so SharpRequest and FilmSharpCondition must
    // keep the same layout.
    auto* condition = reinterpret_cast<FilmSharpCondition*>(&in.request);
    FilmScanInfo scan{
        in.image.width,     in.image.height,    static_cast<std::uint32_t>(in.image.resolution),
        in.image.scanByte1, in.image.scanByte2, in.image.scanValue2};
    FilmPrintInfo print{in.print.printWidth,
                        in.print.printHeight,
                        static_cast<std::uint32_t>(in.print.dpmIn),
                        static_cast<std::uint32_t>(in.print.dpmOut),
                        in.print.scanValue1,
                        in.print.magnification};
    // Fills both sharpness records, m_hPower and the tag. The tag is passed as a run of int32
    // values, so its fields must keep their type and order.
    int r = BuildFilmSharpnessParams(
        m_strType.c_str(), condition, &scan, &print, &in.underOver, &in.folded, inputData,
        inputBytes, outputData, outputBytes, in.structure.data(), m_sharpProfile.get(),
        m_srgbSharpProfile.get(), &m_hPower, reinterpret_cast<std::int32_t*>(&m_sharpTag));
    // The dotage step runs only after the sharpness step has succeeded, so the first failure is
    // the one returned.
    if (r == 0) {
        const MagnificationRecord magnification{
            in.dotage.magnification, static_cast<std::int16_t>(in.dotage.imageMode != 0)};
        r = BuildDotageParams(&magnification, &m_dotageRef, &m_lutwRef, &in.lumivex.kind,
                              m_dotageProfile.get());
    }
    // The bias marks codes that come from the numerics; success must stay 0, because GetProfile
    // tests for it.
    return r == 0 ? 0 : r + kFilmDriverBias;
}

void CXXStruct::WriteYMixAcutrixParam(CQoroProfile* profile, const char* name,
                                      const SharpnessRecord& record) {
    if (record.enable == 0) return MarkNop(profile, name);
    auto block = std::make_unique<FilmYMixAcutrixData>();
    static_assert(sizeof(FilmYMixAcutrixData) == 12288);
    const auto* from = reinterpret_cast<const std::uint8_t*>(&record);
    auto* to = reinterpret_cast<std::uint8_t*>(block.get());
    // The byte tables end with gainD, then the 16-bit fields from the even position after it.
    constexpr std::size_t kBytes = offsetof(FilmYMixAcutrixData, prgMode);
    // The record starts with the enable byte, which the parameter block lacks, so the byte tables
    // move down by one position. The 16-bit fields need an even offset in both layouts, so they
    // are copied separately, with counter landing on prgMode. One memcpy over the whole record
    // would shift them by a byte.
    std::memcpy(to, from + 1, kBytes);
    std::memcpy(to + kBytes, from + offsetof(SharpnessRecord, counter),
                sizeof(SharpnessRecord) - offsetof(SharpnessRecord, counter));
    AddOrReplace(profile, name, CreateFilmYMixAcutrixParam(name, kRgb10, kRgb10, block.get()));
}

// Unlike the other parameters written by GetProfile, this one has no disabled form; only hPower is
// set, and the other fields keep their initial values.
void CXXStruct::WriteMrToPrUsmParam(CQoroProfile* profile) {
    auto usm = std::make_unique<YUsmData>();
    usm->hPower = m_hPower;
    AddOrReplace(profile, "HMSHARP_USM_MRTOPR",
                 CreateYUsmParam("HMSHARP_USM_MRTOPR", kRgb8, kRgb8, usm.get()));
}

// Joins two sources in m_hyt: the part copied from the set-up profile by GatherStructInputs, and
// the delay, filter constants and Lutw table from the dotage result. It must therefore run after
// GetLocalProfile. A level kind of 0 means the numerics gave no correction, and the parameter
// becomes NOP.
void CXXStruct::WriteLumivexParam(CQoroProfile* profile) {
    const DotageRecord& d = *m_dotageProfile;
    if (d.level.kind == 0) return MarkNop(profile, "LUMIVEX");
    m_hyt->Delay = d.level.level;
    m_hyt->AlphaSmall.Set(d.level.r[0]);
    m_hyt->HinitSmall.Set(d.level.r[1]);
    m_hyt->AlphaLarge.Set(d.level.r[2]);
    m_hyt->HinitLarge.Set(d.level.r[3]);
    std::copy_n(d.table.table, 1024, m_hyt->Lutw);
    AddOrReplace(profile, "LUMIVEX", CreateLumivexParam("LUMIVEX", kRgb10, kRgb10, m_hyt.get()));
}

// All four pointers are checked before the first is written, so a bad argument leaves the caller's
// values untouched. Success is -1, as in GetProfile.
int CXXStruct::GetOcdSharpnessParam(std::int32_t* emphasisDegree, std::int32_t* emphasisDegreeLow,
                                    std::int32_t* contrastHighPoint,
                                    std::int32_t* contrastLowPoint) {
    const std::pair<const char*, std::int32_t*> out[] = {{"emphasis_degree", emphasisDegree},
                                                         {"emphasis_degree_low", emphasisDegreeLow},
                                                         {"contrast_high_point", contrastHighPoint},
                                                         {"contrast_low_point", contrastLowPoint}};
    for (const auto& [name, p] : out) {
        if (!p) {
            ThrowQoroErrorF(kSetupBadArgument, "CXXStruct::GetOcdSharpnessParam %s(%x)", name, 0u);
        }
    }
    // The tag is a plain member that exists from the start, so the presence of the sharpness
    // record is what shows that GetProfile has run.
    if (!m_sharpProfile) {
        ThrowQoroErrorF(kSetupNotProfiled, "CXXStruct::GetOcdSharpnessParam m_sharpProfile(%x)", 0u);
    }
    *emphasisDegree = m_sharpTag.emphasisDegree;
    *emphasisDegreeLow = m_sharpTag.emphasisDegreeLow;
    *contrastHighPoint = m_sharpTag.contrastHighPoint;
    *contrastLowPoint = m_sharpTag.contrastLowPoint;
    return -1;
}

namespace {

template <typename T>
void PrintValues(CQoroIOStream& s, const T* values, std::size_t n) {
    // The width of six fits any 16-bit value, the longest being -32768, so the columns stay
    // aligned without a separator.
    for (std::size_t i = 0; i < n; ++i) s.Printf("%6d", static_cast<int>(values[i]));
}

void DumpSharpnessRecord(CQoroIOStream& s, const SharpnessRecord& r) {
    s.Printf("\n[Sharpness]");
    // The cast shows the byte as signed: 0xFF prints as -1.
    s.Printf("\nsw:\t%d", static_cast<int>(static_cast<std::int8_t>(r.enable)));
    s.Printf("\ndir Lut:\n");
    // The size in bytes serves as the element count, which holds only while the mask elements are
    // one byte wide.
    PrintValues(s, r.mask1, sizeof r.mask1);
    s.Printf("\ndir table:\n");
    PrintValues(s, r.mask2, sizeof r.mask2);
    s.Printf("\nave Hx,Hy,Lx,Ly,Mx,My:\n");
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 10; ++j) {
            // Each band holds 80 values printed as 8 rows of 10: row 3, column 4 is entry 34.
            const int k = 10 * i + j;
            s.Printf("[%d][%d] %6d, %6d, %6d, %6d, %6d, %6d\n", i, j, r.bands[0][k], r.bands[1][k],
                     r.bands[2][k], r.bands[3][k], r.bands[4][k], r.bands[5][k]);
        }
    }
    const char* channels[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
        s.Printf("\ngainM(%s):\n", channels[c]);
        PrintValues(s, r.strengthS[c], 512);
    }
    for (int c = 0; c < 3; ++c) {
        s.Printf("\ngainH(%s):\n", channels[c]);
        PrintValues(s, r.strengthT[c], 512);
    }
    // The array packs two filters: entry 0 is the tap count and 1 the shift of the first, with its
    // nine coefficients in 2 to 10; entries 11 and 12 are the same for the second, with five
    // coefficients in 13 to 17.
    const std::int16_t* m = r.magnificationParams;
    s.Printf("\nprg mode\t:\t%d", r.counter);
    s.Printf("\nave max\t:\t%d", r.bandCount);
    s.Printf("\nlpfLTapN\t:\t%d", m[0]);
    s.Printf("\nlpfLShift:\t%d", m[1]);
    s.Printf("\nlpfL\t\t:");
    PrintValues(s, m + 2, 9);
    s.Printf("\nlpfHTapN\t:\t%d", m[11]);
    s.Printf("\nlpfHShift:\t%d", m[12]);
    s.Printf("\nlpfH\t\t:");
    PrintValues(s, m + 13, 5);
    s.Printf("\nclipHL\t:\t%d", r.lowerLimit);
    s.Printf("\nclipHH\t:\t%d", r.upperLimit);
    for (int c = 0; c < 3; ++c) {
        s.Printf("\ngdd(%s):\n", channels[c]);
        PrintValues(s, r.gains[c], 256);
    }
    s.Printf("\ngamh(Y):\n");
    PrintValues(s, r.fourthGain, 256);
}

void DumpDotageRecord(CQoroIOStream& s, const DotageRecord& d) {
    s.Printf("\n[Lumivex]");
    s.Printf("\nLumivex Dotage\n");
    // This is the value that WriteLumivexParam tests: 0 here goes with a NOP LUMIVEX parameter.
    s.Printf("sw\t\t:\t%d\n", d.level.kind);
    s.Printf("group delay\t:\t%d\n", d.level.level);
    s.Printf("small alpha\t:\t%lf\n", d.level.r[0]);
    s.Printf("small hinit\t:\t%lf\n", d.level.r[1]);
    s.Printf("big alpha\t:\t%lf\n", d.level.r[2]);
    s.Printf("big hinit\t:\t%lf\n", d.level.r[3]);
    s.Printf("\nLumivex Lutw\n");
    s.Printf("type\t\t:\t%d\n", d.table.type);
    s.Printf("coef\t\t:\t%lf, %lf, %lf, %lf\n", d.table.p[0], d.table.p[1], d.table.p[2],
             d.table.p[3]);
    s.Printf("table:\n");
    PrintValues(s, d.table.table, 1024);
}

void DumpSharpnessTag(CQoroIOStream& s, const SharpnessTag& t) {
    s.Printf("\n[SharpnessTag]\n");
    s.Printf("emphasis degree\t\t:\t%d\n", t.emphasisDegree);
    s.Printf("emphasis degree low\t:\t%d\n", t.emphasisDegreeLow);
    s.Printf("contrast high point\t:\t%d\n", t.contrastHighPoint);
    s.Printf("contrast low point\t\t:\t%d\n", t.contrastLowPoint);
}

}  // namespace

// Records not yet created are skipped, while the tag is printed even before the first GetProfile.
// The two sharpness sections have the same heading and are told apart by order: print first, then
// monitor. Returns 0, not the -1 of the other methods.
int CXXStruct::Dump(const char* path) {
    WriteTextDump(path, [&](CQoroIOStream& s) {
        if (m_sharpProfile) DumpSharpnessRecord(s, *m_sharpProfile);
        if (m_srgbSharpProfile) DumpSharpnessRecord(s, *m_srgbSharpProfile);
        if (m_dotageProfile) DumpDotageRecord(s, *m_dotageProfile);
        DumpSharpnessTag(s, m_sharpTag);
    });
    return 0;
}

}  // namespace qoro
