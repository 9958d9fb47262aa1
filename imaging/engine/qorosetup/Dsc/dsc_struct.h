// The structure builder of the device class "Dsc": when a camera image is rendered it writes
// into the structure profile the two hybrid tone parameters "HYBRID_LUMIVEX" and
// "HYBRID_LUMIVEX2" (tables from the set-up profile, filter constants from the print scale) as
// one unit, then either its own unsharp mask ("USM_DOUBLE" or "USM", chosen by the sharpness
// mode and the print size) or, when the input or output device profile carries sharpness data
// ("SHRP", or the input's "V2bP"), the sharpness service's mask followed by "NOISE_REDUCTION"
// and "DERMALIS" when the output asks for them.
//
// Construction reads "FilterPrm.dat" (15 bytes: five rows {delay, alpha small x 128, alpha large
// x 128}, signed bytes) and "lutw12.dat" (8,192 bytes) from the class folder, raising as
// ReadParamFile does. Errors of GetProfile: kSetupNullArgument (605) a null set-up structure,
// condition, set-up or structure profile; the unsharp-mask table builder's codes as they are; the
// unsharp-mask defaults' non-zero result; the profile's and the sharpness service's errors. What
// was written before an error stays.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_param_records.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_engine_build.h"

namespace qoro {

// The unsharp mask of the camera and reflection-scan builders, from a copy of the set-up
// structure block: "USM_DOUBLE" for sharpness mode 0 with a print of at most 2,138 pixels on its
// long side and 1,536 on its short side, "USM" for mode 1 at any size, else nothing. Returns the
// name of the parameter added, or null.
const char* AddCameraUsmParam(int32_t magnification10000, int32_t dpmIn, int32_t dpmOut,
                              const uint8_t* structureBlock, int16_t sharpnessMode,
                              int32_t printWidth, int32_t printHeight,
                              CQoroProfile* structureProfile);

// The condition's sharpness mode and level and its auto flag.
struct SharpnessChoice {
    int16_t mode;
    int16_t level;
    uint8_t autoFlag;
};
SharpnessChoice ReadSharpnessChoice(const CSetupCondition& condition);

// The tone filter of a print scale: s = m / 10,000; the ratios short / 1,074 and long / 1,524
// (both x s when s < 1); the larger r gives row 0 (r < 1.25), 1 (< 1.75), 2 (< 2.4), 3 (< 3.17)
// or 4 of the five rows {delay, alpha small x 128, alpha large x 128}; Hinit = 1 / (1 - alpha).
struct ToneFilter {
    int row;
    int32_t delay;
    double alphaSmall, hinitSmall, alphaLarge, hinitLarge;
};
ToneFilter ChooseToneFilter(const int8_t (&filterPrm)[15], uint32_t magnification10000,
                            uint32_t width, uint32_t height);

// Whether a profile (may be null) carries the tag.
bool HasProfileTag(const CQoroProfile* profile, const char (&id)[5]);

#if !QORO_TAGFORGE_BUILD
class CDscStruct : public CStructController {
  public:
    CDscStruct(const char* classFolder, const char* className);
    ~CDscStruct() override;

    int GetProfile(int64_t magnification10000, int32_t inputResolution, int32_t outputResolution,
                   CSetupStruct* structure, CSetupCondition* condition, CSetupImagePrm* image,
                   int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                   int32_t outputHeight, CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                   CQoroProfile* setupProfile, CQoroProfile* structureProfile) override;

    // The builder's own tone and unsharp-mask parameters (the whole work without sharpness
    // tags). Returns 0.
    int BuildDscToneUsmProfile(int32_t magnification10000, int32_t dpmIn, int32_t dpmOut,
                               CSetupStruct* structure, CSetupCondition* condition,
                               CSetupImagePrm* image, int32_t inputWidth, int32_t inputHeight,
                               int32_t printWidth, int32_t printHeight, CQoroProfile* setupProfile,
                               CQoroProfile* structureProfile);
    // Filter row by scale: s = m / 10,000; the ratios short / 1,074 and long / 1,524 (both x s
    // when s < 1); the larger r gives row 0 (r < 1.25), 1 (< 1.75), 2 (< 2.4), 3 (< 3.17) or 4.
    // Sets Delay, the alphas and Hinit = 1 / (1 - alpha) of both blocks; returns the row.
    int SelectToneFilterRow(uint32_t magnification10000, uint32_t width, uint32_t height);
    void WriteHybridToneParams(const CQoroProfile* setupProfile, CQoroProfile* structureProfile,
                               uint32_t magnification10000, uint32_t width, uint32_t height,
                               QoroImageType inType, QoroImageType outType);

    const HybridLumivexData* HybridTone() const { return m_hybridTone.get(); }
    const HybridLumivexData* HybridTone2() const { return m_hybridTone2.get(); }

  private:
    void PrepareBlocks();
    void WriteToneUnit(const CQoroProfile* setupProfile, CQoroProfile* structureProfile,
                       int32_t magnification10000, int32_t inputWidth, int32_t inputHeight);

    std::unique_ptr<HybridLumivexData> m_hybridTone2;
    std::unique_ptr<HybridLumivexData> m_hybridTone;
    int8_t m_filterPrm[15] = {};
    int16_t m_lutw12[4096] = {};
};

#else
// The camera structure builder of the Tagforge build. Construction reads "FilterPrm.dat" (15
// bytes) and "lutw.dat" (2,048 bytes: a 1,024-entry int16 tone weight table) from the class
// folder. GetProfile writes the four 10-bit tone parameters "LUMIVEX", "LUMIVEX2",
// "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2" (0x122 to 0x122) as one unit: a name that is NOP or absent in
// the set-up profile becomes a NOP parameter without data; the two tone records take the set-up
// profile's data with the filter row of the print scale and the table of "lutw.dat"; the light
// records are copied. Then, when neither the input nor the output profile has "SHRP", the camera
// unsharp mask (AddCameraUsmParam, NOP with auto flag 0); otherwise the sharpness routine of this
// build. No noise-reduction or skin-smoothing parameter.
class CDscStruct : public CStructController {
  public:
    CDscStruct(const char* classFolder, const char* className);
    ~CDscStruct() override;

    int GetProfile(int64_t magnification10000, int32_t inputResolution, int32_t outputResolution,
                   CSetupStruct* structure, CSetupCondition* condition, CSetupImagePrm* image,
                   int32_t inputWidth, int32_t inputHeight, int32_t outputWidth,
                   int32_t outputHeight, CQoroProfile* inputProfile, CQoroProfile* outputProfile,
                   CQoroProfile* setupProfile, CQoroProfile* structureProfile) override;

    // The filter row of the scale (as the engine library's camera builder chooses it), set into
    // the record's Delay, alphas and start factors; returns the row.
    int SelectToneFilterRow(uint32_t magnification10000, uint32_t width, uint32_t height,
                            LumivexData* record) const;
    void WriteToneParams(const CQoroProfile* setupProfile, CQoroProfile* structureProfile,
                         uint32_t magnification10000, uint32_t width, uint32_t height) const;

  private:
    int8_t m_filterPrm[15] = {};
    int16_t m_lutw[1024] = {};
};

#endif  // QORO_TAGFORGE_BUILD

// Copies type, weights, the three tables and AE of the set-up profile's "HYBRID_LUMIVEX" and
// "HYBRID_LUMIVEX2" (when present as hybrid tone data) into the blocks; an absent one leaves its
// block as it was.
void LoadHybridToneBlocks(const CQoroProfile* setupProfile, HybridLumivexData* block2,
                          HybridLumivexData* block);

}  // namespace qoro
