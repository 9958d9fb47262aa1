// The device hubs: one per set-up handle, between the input's device class and the tone
// parameters of the preference profile (profile kind 3).
//
//   class                    device classes          data kind  colour data
//   CQoroDeviceHubScnrng     "Scnrng"                0          "ColorData.dat"
//   CQoroDeviceHubScnrrv     "Scnrrv"                1          "ColorData.dat"
//   CQoroDeviceHubScnrbw     "Scnrbw"                2          "ColorData.dat"
//   CQoroDeviceHubScnrref    "Dsc" "Scnrref" "Srgb"  4          "ColorDataExSrgbD.dat"
//   CQoroDeviceHubSrgb       "Srgb" (12-bit mode)    -          -
//   CQoroDeviceHubQA7LM      "QA7LM"                 -          -
//
// Construction of a hub with data: 801 when the class name is not one the hub serves (compared
// byte for byte); 811 when a data block cannot be allocated; 1 with the path when the file
// (folder + "/" + file name) cannot be opened, 11 with the path when it is shorter than its
// format (a longer one is read up to that size), 4 when closing fails. The data is read once.
//
// ApplyUserPrm: 802 for a null argument; 811 when the work record cannot be allocated; 803 with
// the computation's result as sub-code when it refuses the user values (a monotone value other
// than 0 or 1). It then writes, in the hub's order, each tone parameter by one rule: a present
// one, when enabled, is replaced by the new data and its NOP flag cleared, and when disabled only
// gets its NOP flag set (its old data stays); an absent one is added with the new data and its
// NOP flag set when disabled. Failures of the profile pass through; what was written stays.
// Film hubs restore their data before every run, so equal user values give equal parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devicedb/qoro_color_data.h"
#include "devicedb/qoro_hub_tone.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qorotool/qoro_engine_build.h"

namespace qoro {

class CQoroProfile;
class CQoroUserPrm;

// The film hubs' shared body: a working and a pristine copy of "ColorData.dat".
class CQoroFilmDeviceHub : public CQoroDeviceHub {
  public:
    ~CQoroFilmDeviceHub() override;
    const char* GetHubClass() const override;
    void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) override;

  protected:
    CQoroFilmDeviceHub(const char* deviceClass, const char* folder, const char* served,
                       HubDataKind kind);

  private:
    HubDataKind m_kind;
    std::unique_ptr<FilmColorData> m_working;
    std::unique_ptr<FilmColorData> m_pristine;
};

class CQoroDeviceHubScnrng : public CQoroFilmDeviceHub {
  public:
    CQoroDeviceHubScnrng(const char* deviceClass, const char* folder);
};

class CQoroDeviceHubScnrrv : public CQoroFilmDeviceHub {
  public:
    CQoroDeviceHubScnrrv(const char* deviceClass, const char* folder);
};

class CQoroDeviceHubScnrbw : public CQoroFilmDeviceHub {
  public:
    CQoroDeviceHubScnrbw(const char* deviceClass, const char* folder);
};

// Cameras, reflection scans and sRGB images: "ColorDataExSrgbD.dat", held once, never changed.
// In the Tagforge build the file is the 473,404-byte 10-bit form and ApplyUserPrm writes
// "MONOTONE", "STDTONE" (1,024 entries), "CHROMA" and "COLOR3D", all 0x122 to 0x122
// (ComputeTagforgeScnrrefTone).
class CQoroDeviceHubScnrref : public CQoroDeviceHub {
  public:
    CQoroDeviceHubScnrref(const char* deviceClass, const char* folder);
    ~CQoroDeviceHubScnrref() override;
    const char* GetHubClass() const override;
    void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) override;

  private:
#if QORO_TAGFORGE_BUILD
    std::unique_ptr<TagforgeScnrrefColorData> m_data;
#else
    std::unique_ptr<ScnrrefColorData> m_data;
#endif
};

// Hubs without data: both arguments are ignored, and ApplyUserPrm (802 on null) only sets the
// NOP flag of "MONOTONE", "STDTONE", "CHROMA" and "COLOR3D", adding NOP ones where absent.
class CQoroDeviceHubSrgb : public CQoroDeviceHub {
  public:
    CQoroDeviceHubSrgb(const char* deviceClass, const char* folder);
    const char* GetHubClass() const override;
    void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) override;
};

class CQoroDeviceHubQA7LM : public CQoroDeviceHub {
  public:
    CQoroDeviceHubQA7LM(const char* deviceClass, const char* folder);
    const char* GetHubClass() const override;
    void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) override;
};

// The working copy of the user values that a hub computes from: every field through the
// getters, and the hub's data kind.
UserPrmBlock CopyUserValues(const CQoroUserPrm& user, int32_t dataKind);

}  // namespace qoro
