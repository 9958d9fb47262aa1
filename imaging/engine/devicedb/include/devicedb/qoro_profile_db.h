// The device profile database of a data folder: everything under "<folder>/Profiles", at any
// depth, read once at construction.
//
//   "*.prf"  device profiles, indexed by the level-4 key of their seven device tags (a profile
//            without "DEVC" is indexed under class "None"); kQoroErrDbProfileLoad (903) when
//            one cannot be loaded, kQoroErrDbProfileDuplicate (904) when two carry the same
//            seven values
//   "*.idx"  model-group tables (the ".idx" format of qoro_device_index.h, read in lines of up to
//            511 characters), one per device class named by the table's type;
//            kQoroErrDbTableInvalid (901) for an invalid table, kQoroErrDbTableDuplicate (902)
//            when two have the same type
// A missing "Profiles" folder gives an empty database: no device has a profile
// (kQoroErrDbNoProfile, 907).
//
// A device's profile is found by its descriptor: the model becomes its group when the class's
// table lists it; then the keys of levels 4, 3, 2 and 1 are tried in turn (material "None", then
// model, then maker). Image depth, hub class and hub depth always match exactly.
//
// GetInputProfile fills the input profile of one image (8-bit RGB 0x120 or YCbCr 0x320, else
// kQoroErrDbImageType, 909) for a hub class ("HubClass,8,ExBT709D,HubImageDepth,2,12" or
// "HubClass,7,ExSrgbD,HubImageDepth,2,12" exactly, else kQoroErrDbHubClass, 910;
// kQoroErrDbNullArgument (908) for a null argument): an image that describes its own colours
// gets the computed conversion (qoro_input_conversion.h); an RGB image the database's profile for
// its camera (Make and Model for the class "Dsc", else "None"), or for the maker's colour CD
// service, then with the monitor-ready values in the tag "V2bP" (four little-endian int32) when the
// maker's note holds them; a YCbCr image the standard conversion. A failure may leave parameters
// already added to the profile.
//
// In the Tagforge build there is no maker's colour CD route and no standard YCbCr conversion: a
// YCbCr image first gets the JFIF matrix "YCC08ToRGB08" (0x320 -> 0x120), then its device profile
// as an RGB image does.
//
// The database is read-only after construction and used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "devicedb/devicedb_errors.h"
#include "devicedb/qoro_device_index.h"
#include "qoroprofile/qoro_profile_param.h"
#include "qoroprofile/qoro_profile_services.h"

namespace qoro {

// One model-group table: model -> group.
class CQoroModelTable {
  public:
    virtual ~CQoroModelTable() = default;
    // False for an invalid file (reading stops at the first invalid line; what was read stays).
    // A file that cannot be opened or holds no line is valid, an empty table of empty type. An
    // entry above every section header is stored under the empty group and makes the file invalid.
    bool Load(const char* path);
    std::string Lookup(const std::string& model) const;
    const std::string& GetType() const { return m_type; }

  private:
    std::map<std::string, std::string> m_groups;
    std::string m_type;
    std::string m_section;
};

class CQoroProfileFolder {
  public:
    virtual ~CQoroProfileFolder() = default;
    virtual void Scan() = 0;
    virtual std::string Lookup(CQoroDeviceRecord& record) const = 0;
    const std::string& GetFolder() const { return m_folder; }
    void SetFolder(const std::string& folder) { m_folder = folder; }

  private:
    std::string m_folder;
};

// Level-4 key -> profile path; Lookup falls back from level 4 to level 1.
class CQoroProfileIndex : public CQoroProfileFolder {
  public:
    void Scan() override;
    std::string Lookup(CQoroDeviceRecord& record) const override;

  private:
    std::map<std::string, std::string> m_paths;
};

// Table type -> table; Lookup gives the record's model group (empty when none).
class CQoroModelIndex : public CQoroProfileFolder {
  public:
    void Scan() override;
    std::string Lookup(CQoroDeviceRecord& record) const override;

  private:
    std::map<std::string, std::unique_ptr<CQoroModelTable>> m_tables;
};

class CQoroProfileDbImpl : public CQoroProfileDb {
  public:
    explicit CQoroProfileDbImpl(const char* dataFolder);
    ~CQoroProfileDbImpl() override;

    void GetInputProfile(const CQoroImageTag* exif, const char* deviceClass, QoroImageType type,
                         const char* hubClass, CQoroProfile* profile) override;
    bool HasDeviceProfile(const char* descriptor) override;
    void LoadDeviceProfile(const char* descriptor, CQoroProfile* profile) override;
    // LoadDeviceProfile, then the four values as the loaded profile's tag "V2bP".
    void LoadMonitorReadyProfile(const char* descriptor, const int32_t values[4],
                                 CQoroProfile* profile);

  private:
    // The profile path for a descriptor; kQoroErrDbIncomplete (906) for an incomplete one, empty
    // when none is found.
    std::string FindPath(const char* descriptor) const;

    CQoroProfileIndex m_profiles;
    CQoroModelIndex m_models;
};

// The JFIF conversion of 8-bit YCbCr to 8-bit RGB: four terms (Y, Cb, Cr, 1) a row.
void MakeJfifYccToRgb8Matrix(ColorMatrix* out);

// The database hook of the profile services' built-in provider.
std::unique_ptr<CQoroProfileDb> NewQoroProfileDb(const char* dataFolder);

}  // namespace qoro
