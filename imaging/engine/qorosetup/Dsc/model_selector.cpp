/*
 * Finds the profile path for a camera image by building a comma-separated key and looking it up in
 * the device index. BuildDeviceFields takes maker and model from the image's EXIF tag and depth
 * and class from the hub text, with "None" for what is missing. Lookup then tries the key from
 * most to least specific and returns the first path found. Both lookups go through a
 * CDscModelSources object, made once in the constructor by the maker function then in force.
 */
#include "Dsc/model_selector.h"

#include <cstring>

#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "devicedb/qoro_device_index.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr const char* kNone = "None";
constexpr std::size_t kTextLimit = 255;

// The device database's index of the class folder's profiles and its "DscMdl.idx" model table,
// built in that order; their load errors (640, 641, 642) leave the constructor as raised.
class DeviceDbSources : public CDscModelSources {
  public:
    DeviceDbSources(const std::string& classFolder, const std::string& modelTablePath)
        : m_index(classFolder.c_str()), m_table(modelTablePath.c_str()) {}
    std::string LookupProfile(const std::string& key) const override { return m_index.Lookup(key); }
    std::string LookupGroup(const std::string& model) const override {
        return m_table.Lookup(model);
    }

  private:
    // Members are built in declaration order, so the index must stay above the table; this decides
    // which error is raised when both files are bad.
    CQoroDeviceIndex m_index;
    CQoroDeviceTable m_table;
};

std::unique_ptr<CDscModelSources> DeviceDatabase(const std::string& classFolder,
                                                 const std::string& modelTablePath) {
    return std::make_unique<DeviceDbSources>(classFolder, modelTablePath);
}

DscModelSourcesMaker g_maker = &DeviceDatabase;

// The text of an ASCII entry of the primary directory, up to its first NUL and 255 characters;
// empty when absent or of another type.
std::string MainAscii(const CQoroExifTag& exif, uint16_t id) {
    const CQoroTagEntry* entry = exif.FindMainTag(id);
    if (!entry || entry->Type() != 2) return {};
    const auto* bytes = reinterpret_cast<const char*>(entry->GetBytes());
    if (!bytes) return {};
    const std::size_t available = std::min<std::size_t>(entry->ValueSize(), kTextLimit);
    // The value need not end in a NUL, so strnlen stops at the entry's size or at 255 characters.
    return std::string(bytes, strnlen(bytes, available));
}

std::string FieldOr(const DeviceFieldMap& map, const char* name, const char* fallback) {
    auto it = map.find(name);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

// Null restores the device database, and null is returned when it was in force, so passing the
// result back undoes a change. Selectors already constructed keep their sources.
DscModelSourcesMaker SetDscModelSourcesMaker(DscModelSourcesMaker maker) {
    DscModelSourcesMaker previous = g_maker == &DeviceDatabase ? nullptr : g_maker;
    g_maker = maker ? maker : &DeviceDatabase;
    return previous;
}

DeviceFieldMap ParseDeviceText(const std::string& text) {
    DeviceFieldMap map;
    std::size_t position = 0;
    for (;;) {
        // Each of the three items ends at the next comma, or at the end of the text.
        std::string item[3];
        bool more = true;
        for (auto& part : item) {
            if (!more) break;
            const std::size_t comma = text.find(',', position);
            part = text.substr(position,
                               comma == std::string::npos ? std::string::npos : comma - position);
            more = comma != std::string::npos;
            position = more ? comma + 1 : text.size();
        }
        // Keeps the first and third item of each triple: "HubClass,x,A,HubImageDepth,x,8" gives
        // HubClass = A and HubImageDepth = 8. For a repeated name the first value stays. A short
        // last triple leaves its missing items empty, and empty text gives one entry with an empty
        // name.
        map.emplace(item[0], item[2]);
        if (!more) break;
    }
    return map;
}

CDscModelSelector::CDscModelSelector(const std::string& classFolder)
    : m_sources(g_maker(classFolder, JoinSetupPath(classFolder, "DscMdl.idx"))) {}

CDscModelSelector::~CDscModelSelector() = default;

DeviceFieldMap CDscModelSelector::BuildDeviceFields(const CQoroImageTag* tag,
                                                    const char* hubText) const {
    DeviceFieldMap fields;
    fields["DeviceClass"] = "Dsc";
    std::string maker = kNone;
    std::string model = kNone;
    if (QoroTagIsKind(tag, "EXIF")) {
        // The cast relies on the kind check just above.
        const auto& exif = static_cast<const CQoroExifTag&>(*tag);
        maker = MainAscii(exif, 271);
        model = MainAscii(exif, 272);
        if (maker.empty()) maker = kNone;
        if (model.empty()) {
            model = kNone;
        } else if (std::string group = m_sources->LookupGroup(model); !group.empty()) {
            // A model found in the table is replaced by its group and the maker is dropped, so
            // group profiles are keyed without a maker. A model not in the table becomes "None"
            // and only the maker stays.
            maker = kNone;
            model = group;
        } else {
            model = kNone;
        }
    }
    fields["DeviceMaker"] = maker;
    fields["DeviceModel"] = model;
    fields["DeviceHandlingMaterial"] = kNone;
    const DeviceFieldMap hub = ParseDeviceText(hubText ? hubText : "");
    const std::string depth = FieldOr(hub, "HubImageDepth", kNone);
    fields["HubImageDepth"] = depth;
    // The hub's depth serves as the device's depth too, so the key carries it twice.
    fields["DeviceImageDepth"] = depth;
    fields["HubClass"] = FieldOr(hub, "HubClass", kNone);
    return fields;
}

std::string CDscModelSelector::Lookup(const CQoroImageTag* tag, const char* hubText) const {
    const DeviceFieldMap fields = BuildDeviceFields(tag, hubText);
    // Level 2 uses maker and model, level 1 only the maker, level 0 neither. For maker M and an
    // unlisted model, levels 2 and 1 both give "Dsc,M,None,..." and level 0 gives
    // "Dsc,None,None,...". The order of the fields must match the keys in the index.
    for (int level = 2; level >= 0; --level) {
        const std::string key =
            fields.at("DeviceClass") + "," + (level == 0 ? kNone : fields.at("DeviceMaker")) + "," +
            (level < 2 ? kNone : fields.at("DeviceModel")) + "," +
            fields.at("DeviceHandlingMaterial") + "," + fields.at("DeviceImageDepth") + "," +
            fields.at("HubClass") + "," + fields.at("HubImageDepth");
        std::string path = m_sources->LookupProfile(key);
        if (!path.empty()) return path;
    }
    // An empty path tells the caller that not even the general key has a profile.
    return {};
}

}  // namespace qoro
