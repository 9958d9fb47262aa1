// The choice of a camera's model-dependent profile: a ".prf" profile whose single 1D table
// corrects the tone response of one camera model, of all models of a maker, or of all cameras.
//
// The selector looks in two sources built over the camera class folder: the device index (device
// key -> profile path, from the device tags of every ".prf" profile under the folder) and the
// model table "DscMdl.idx" (camera model -> model group; a folder without it gives an empty
// table, so every model counts as unlisted). Both belong to the device database; they reach the
// selector through one installable maker, whose built-in builds them from the device database
// (CQoroDeviceIndex, CQoroDeviceTable). Tests install their own.
//
// A look-up builds the seven device fields from the image's Exif Make and Model (only when the
// tag object's kind is "EXIF" and the tags are ASCII; texts cut to 255 characters) and from the
// hub text, and tries the keys of levels 2, 1 and 0 in this order; the first profile path found
// wins, else the path is empty. Keys are the seven values joined by single commas: class, maker,
// model, material, device depth, hub class, hub depth.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace qoro {

class CQoroImageTag;

class CDscModelSources {
  public:
    virtual ~CDscModelSources() = default;
    // The profile path stored for exactly that device key, or an empty text.
    virtual std::string LookupProfile(const std::string& key) const = 0;
    // The model group of exactly that model text, or an empty text.
    virtual std::string LookupGroup(const std::string& model) const = 0;
};

// Builds the index over classFolder and the model table from modelTablePath (classFolder
// followed by "DscMdl.idx"), in that order; raises the device database's errors (640, 641,
// 642).
using DscModelSourcesMaker = std::unique_ptr<CDscModelSources> (*)(
    const std::string& classFolder, const std::string& modelTablePath);
// Installs a maker and returns the one it replaces; null restores the built-in one.
DscModelSourcesMaker SetDscModelSourcesMaker(DscModelSourcesMaker maker);

using DeviceFieldMap = std::map<std::string, std::string>;

// Items read three at a time as name, length and value, comma-separated; the length item is not
// used; an item with no comma after it runs to the end of the text; the first name wins.
DeviceFieldMap ParseDeviceText(const std::string& text);

class CDscModelSelector {
  public:
    explicit CDscModelSelector(const std::string& classFolder);
    virtual ~CDscModelSelector();
    CDscModelSelector(const CDscModelSelector&) = delete;
    CDscModelSelector& operator=(const CDscModelSelector&) = delete;

    // The seven device fields for the tag object (may be null) and the hub text.
    DeviceFieldMap BuildDeviceFields(const CQoroImageTag* tag, const char* hubText) const;
    // The path of the best model-dependent profile, or an empty text; raises nothing of its own.
    std::string Lookup(const CQoroImageTag* tag, const char* hubText) const;

  private:
    std::unique_ptr<CDscModelSources> m_sources;
};

}  // namespace qoro
