// The film structure builder ("Scnrng", "Scnrbw", "Scnrrv"): at rendering it turns the film
// analysis in the set-up structure, the condition, the image parameters, the set-up profile and
// the device profiles of the input and output devices (from the sharpness folder's profile
// database) into four parameters of the structure profile: the film sharpness for print and for
// monitor output ("YMIX_ACUTRIX_PRINT", "YMIX_ACUTRIX_MONITOR"), the H power of
// "HMSHARP_USM_MRTOPR" and the film tone "LUMIVEX" with the dotage filter constants. The numeric
// work is the structure numerics' (ComposeFilmCurveSet, BuildFilmSharpnessParams,
// BuildDotageParams); this class owns the records, the reading of the set-up profile, the
// device-profile lookup, the writers, the sharpness values and the dump.
//
// GetProfile returns -1; every failure raises: kSetupBadArgument (621) a null argument (the value
// with "%x") or a zero magnification, dpm or print size ("%d"), kSetupUnknownClass (611) a class
// name other than the three film classes, kSetupRoutineFailed (622) a failed allocation or numeric
// step (650 no profile database, 651 a device profile that cannot be found or loaded, the numerics'
// own codes), kSetupBadCurveBits (705) a set-up coefficient parameter that is not coefficients or a
// 1D table deeper than 12 bits; 1, 4, 11, 41 the data and dump files. Nothing is written into the
// structure profile before the four writers run. One thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qoroprofile/qoro_param_records.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_services.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

using SharpnessRecord = FilmSharpnessBlock;
using DotageRecord = DotageParams;
static_assert(sizeof(SharpnessRecord) == 11998 && sizeof(DotageRecord) == 2128);

// The four sharpness values of the last run.
struct SharpnessTag {
    std::int32_t emphasisDegree;
    std::int32_t emphasisDegreeLow;
    std::int32_t contrastHighPoint;
    std::int32_t contrastLowPoint;
};

// The condition's seven output values.
struct SharpRequest {
    std::int16_t sharpnessMode;
    std::int16_t sharpnessLevel;
    std::int16_t values[3];
    std::int32_t filmValue;
    std::uint8_t outputByte;
};
static_assert(sizeof(SharpRequest) == 20);

// From the image parameters.
struct SharpImageValues {
    std::int16_t width;
    std::int16_t height;
    std::int32_t resolution;
    std::uint8_t scanByte1;
    std::uint8_t scanByte2;
    std::int16_t scanValue2;
    std::int16_t frameCode;
    std::uint8_t reserved[6];
};
static_assert(sizeof(SharpImageValues) == 20);

struct PrintGeometry {
    std::int16_t printWidth;
    std::int16_t printHeight;
    std::int32_t dpmIn;
    std::int32_t dpmOut;
    std::int32_t scanValue1;
    std::int32_t magnification;
};
static_assert(sizeof(PrintGeometry) == 20);

struct DotageRequest {
    std::int32_t magnification;
    std::int32_t imageMode;
};
static_assert(sizeof(DotageRequest) == 8);

// The set-up profile's LUMIVEX table for the dotage step (kind 0 none, 2 table).
struct LumivexSetupTable {
    std::int32_t kind;
    double coef[4];
    std::int16_t table[1024];
};
static_assert(sizeof(LumivexSetupTable) == 2088);

// The eleven set-up profile parameters in their order.
using FilmSetupTables = FilmProfileCurves;
static_assert(sizeof(FilmSetupTables) == 99624);

// The device texts of a profile's tags: "DeviceClass,<n>,<text>,..." over DEVC, MAKE, MODL, MATR,
// DDEP, HUBC, HDEP (absent tags skipped); the printer form starts with "DeviceClass,4,Prtr".
std::string BuildDeviceString(const CQoroProfile& profile);
std::string BuildPrinterDeviceString(const CQoroProfile& profile);
// The set-up profile's curve set of that name: absent or NOP cleared; a 1D table gives tables
// (kSetupBadCurveBits (705) deeper than 12 bits), coefficients give coefficients, any other kind
// clears the set.
void ReadCurveSet(const char* name, const CQoroProfile& profile, ChannelCurveSet* set);
// Absent or NOP cleared; else coefficients (kSetupBadCurveBits (705) for another kind).
void ReadCoefSet(const char* name, const CQoroProfile& profile, ChannelCoefSet* set);
// Low four bits 0..8 of the image type give 8..16 bits, anything else 0.
int DepthBitsOfType(QoroImageType type);

class CXXStruct : public CStructController {
  public:
    // The class folder is accepted and not used; "DotageRefParam.dat" and "LutwRefParam.dat"
    // come from the common folder, the device profiles from the sharpness folder.
    CXXStruct(const char* classFolder, const char* commonFolder, const char* sharpnessFolder,
              const char* className);
    // For tests: the profile database to use (null: none, getLocalProfile then gives 650).
    CXXStruct(const char* commonFolder, std::unique_ptr<CQoroProfileDb> profileDb,
              const char* className);
    ~CXXStruct() override;

    int GetProfile(std::int64_t magnification, std::int32_t dpmIn, std::int32_t dpmOut,
                   CSetupStruct* analyzeData, CSetupCondition* userPrm, CSetupImagePrm* imagePrm,
                   std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t printWidth,
                   std::int32_t printHeight, CQoroProfile* inputProfile,
                   CQoroProfile* outputProfile, CQoroProfile* setupProfile,
                   CQoroProfile* profile) override;
    int GetOcdSharpnessParam(std::int32_t* emphasisDegree, std::int32_t* emphasisDegreeLow,
                             std::int32_t* contrastHighPoint,
                             std::int32_t* contrastLowPoint) override;
    int Dump(const char* path) override;

    const DotageRecord* Dotage() const { return m_dotageProfile.get(); }
    float HPower() const { return m_hPower; }

  private:
    struct Inputs;
    void ReadRefParams(const std::string& commonFolder);
    void GatherStructInputs(Inputs& in, std::int32_t mag, std::int32_t dpmIn, std::int32_t dpmOut,
                            CSetupStruct& analyzeData, const CSetupCondition& userPrm,
                            const CSetupImagePrm& imagePrm, std::int32_t printWidth,
                            std::int32_t printHeight, const CQoroProfile& setupProfile);
    int GetLocalProfile(Inputs& in, CQoroProfile* inputProfile, CQoroProfile* outputProfile);
    void WriteYMixAcutrixParam(CQoroProfile* profile, const char* name,
                               const SharpnessRecord& record);
    void WriteMrToPrUsmParam(CQoroProfile* profile);
    void WriteLumivexParam(CQoroProfile* profile);

    std::unique_ptr<SharpnessRecord> m_sharpProfile;
    std::unique_ptr<SharpnessRecord> m_srgbSharpProfile;
    float m_hPower = 1.0f;
    SharpnessTag m_sharpTag{};
    std::unique_ptr<DotageRecord> m_dotageProfile;
    std::unique_ptr<CQoroProfileDb> m_profileDb;
    DotageTable m_dotageRef{};
    DotageLuts m_lutwRef{};
    std::unique_ptr<LumivexData> m_hyt;
    std::string m_strType;
};

}  // namespace qoro
