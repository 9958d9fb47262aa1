// The set-up controller of the device class "Scnrref": scans of prints and other reflective
// artwork. Its automatic set-up is a renewal of the scan's tone and colour: three 4,096-entry
// tone tables and a colour matrix computed from the image's histograms (SetupDrivers()
// .buildRenewalCurves) and steered by "Renewal.dat" (272 bytes, RenewalParams). The set-up
// profile carries them as RENEWAL_1DTBL and RENEWAL_MTX, with the user's DCMY and CONTRAST_KEY.
//
// The renewal result is held once per controller: every SetImage overwrites it, whatever the
// frame, and GetProfile writes the result of the last SetImage. Per frame (0 to 4,095) only the
// auto flag is kept; the exported state is 14 bytes ("Scnrref", version 1) and carries no
// analysis data.
//
// Errors (CQoroException, sub-code 0 unless stated): construction as ReadParamFile raises, 2001
// when the tables cannot be allocated; kSetupFrameRange (633) a frame above 4,095 (every slot that
// takes a frame); kSetupNoRecord (604) a frame without record (GetProfile, ChangeImage);
// kSetupNullObject (631) a null profile, condition or image parameters; kSetupBadImageSize (632) an
// image of width or height 0 or above 32,767; kSetupRoutineFailed (622) (sub-code: the routine's
// code) the DCMY or CONTRAST_KEY correction failed; kSetupBufferSmall (606) / kSetupShortImport
// (607) a state buffer below 14 bytes; kSetupStateNoRecord (644) export of a frame without
// record; kSetupStateWrongClass (645) / kSetupStateWrongVersion (646) another class / version. The
// profile's errors pass through (a second GetProfile into one profile: 712).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Controller/setup_frames.h"
#include "qoroprofile/qoro_profile_param.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/setup_drivers.h"

namespace qoro {

struct ReflectFrameRecord {
    virtual ~ReflectFrameRecord() = default;
    uint8_t autoFlag = 1;
};

struct ReflectStateBlob {
    char className[10];  // "Scnrref", NUL-padded
    uint8_t version[4];  // uint32 1, not aligned
};
static_assert(sizeof(ReflectStateBlob) == 14);

class CReflectSetup : public CFrameSetupController {
  public:
    CReflectSetup(const char* classFolder, int32_t mode);
    ~CReflectSetup() override;

    int SetImage(int32_t frame, const void* pixels, CSetupCondition* condition,
                 CSetupImagePrm* image) override;
    int GetProfile(int32_t frame, CQoroProfile* setupProfile) override;
    int ChangeImage(int32_t frame, CSetupCondition* condition, CQoroProfile* setupProfile) override;
    // The set-up structure is not touched (the frame is only checked).
    int GetFeatureData(int32_t frame, CSetupStruct* structure) override;
    const char* GetHubClass12() override;
    const char* GetHubClass10() override;
    uint32_t GetStateSize() override;
    void ExportState(int32_t frame, void* buffer, uint32_t size) override;
    void ImportState(int32_t frame, const void* data, uint32_t size) override;
    // "Renewal", then per table R, G, B 4,096 lines "[i] entry,other,other" (the other two
    // tables' entries at i, in R, G, B order). The frame is only checked.
    int DumpSetup(const char* path, int32_t frame) override;

    const ReflectFrameRecord* Frame(int32_t frame) const;
    const uint16_t* Table(int channel) const { return m_tables[channel].get(); }
    const ColorMatrix& Matrix() const { return m_matrix; }

  private:
    ReflectFrameRecord& ExistingRecord(int32_t frame) const;
    void SetRenewalNop(CQoroProfile* profile, uint8_t autoFlag) const;

    std::unique_ptr<uint16_t[]> m_tables[3];
    ColorMatrix m_matrix{};
    RenewalParams m_renewal{};
    std::array<std::unique_ptr<ReflectFrameRecord>, kSetupFrameSlots> m_frames;
};

}  // namespace qoro
