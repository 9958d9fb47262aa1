/*
 * Finds the profile that converts a device's image to a hub colour space, or has one computed from
 * the image's tags. On construction the database scans the Profiles folder twice, for profiles
 * keyed by the device record in their own tags and for tables that map models to groups. FindPath
 * parses a descriptor, swaps the model for its group and looks for the closest profile key.
 * GetInputProfile puts the image's own colour description first and falls back to a stored profile
 * or, in one build, the standard YCbCr conversion. A static initialiser registers the database
 * with the provider.
 */
#include "devicedb/qoro_profile_db.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "devicedb/qoro_input_conversion.h"
#include "devicedb/qoro_maker_note.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kModelLineBytes = 512;
constexpr QoroImageType kRgb8 = 0x120;
constexpr QoroImageType kYcc8 = 0x320;
constexpr uint32_t kLayoutRgb = 0x100;

const char* const kAcceptedHubs[] = {"HubClass,8,ExBT709D,HubImageDepth,2,12",
                                     "HubClass,7,ExSrgbD,HubImageDepth,2,12"};
// Entry i here names the profile tag whose text goes into field i of kRecordFields, so the two
// arrays must keep the same order and length.
const char kRecordTags[7][5] = {"DEVC", "MAKE", "MODL", "MATR", "DDEP", "HUBC", "HDEP"};
const char* const kRecordFields[7] = {
    kDeviceClass,      kDeviceMaker, kDeviceModel,  kDeviceHandlingMaterial,
    kDeviceImageDepth, kHubClass,    kHubImageDepth};

struct FileCloser {
    // Lets unique_ptr close the file on each early return in Load.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string ProfilesFolder(const char* dataFolder) {
    return std::string(dataFolder ? dataFolder : "") + "/Profiles";
}

bool IsAcceptedHub(const char* hubClass) {
    for (const char* accepted : kAcceptedHubs)
        if (std::strcmp(hubClass, accepted) == 0) return true;
    return false;
}

}  // namespace

// Reads a type line and then model names grouped under bracketed sections. A file that cannot be
// opened or has no lines counts as a valid, empty table; false means the contents are malformed.
bool CQoroModelTable::Load(const char* path) {
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "r") : nullptr);
    if (!file) return true;
    char buffer[kModelLineBytes];
    const char* line = ReadTableLine(file.get(), buffer, sizeof buffer);
    if (!line) return true;
    if (std::strncmp(line, "[Type]", 6) != 0) return false;
    line = ReadTableLine(file.get(), buffer, sizeof buffer);
    if (!line) return false;
    m_type = DecodeCharCodes(line);
    if (m_type.empty()) return false;
    while ((line = ReadTableLine(file.get(), buffer, sizeof buffer)) != nullptr) {
        if (line[0] == '[') {
            const char* end = std::strchr(line + 1, ']');
            // A header without its closing bracket takes the rest of the line as the name.
            m_section = end ? std::string(line + 1, end) : std::string(line + 1);
            if (m_section.empty()) return false;
            continue;
        }
        // When a model is listed twice, emplace keeps the first group.
        m_groups.emplace(DecodeCharCodes(line), m_section);
        // A model line before the first section belongs to no group, which makes the table
        // invalid.
        if (m_section.empty()) return false;
    }
    return true;
}

std::string CQoroModelTable::Lookup(const std::string& model) const {
    const auto found = m_groups.find(model);
    // An empty result means that the model belongs to no group, as Load admits no empty group
    // name.
    return found == m_groups.end() ? std::string() : found->second;
}

// Each profile is opened once to read the record it carries, and only its path is kept; the
// profile itself is loaded again on request.
void CQoroProfileIndex::Scan() {
    std::vector<std::string> paths;
    CollectFilesByExtension(paths, GetFolder(), "prf");
    for (const std::string& path : paths) {
        CQoroProfile profile;
        try {
            profile.LoadFile(path.c_str());
        } catch (const CQoroException&) {
            // Replaces the load error with the database's own code, so one unreadable profile
            // stops the whole scan.
            ThrowQoroError(kQoroErrDbProfileLoad);
        }
        CQoroDeviceRecord record;
        for (int i = 0; i < 7; ++i) {
            std::string text;
            // A missing tag leaves the field as the new record has it, and the key is built from
            // that.
            if (ReadProfileTagText(profile, kRecordTags[i], &text))
                record.SetField(kRecordFields[i], text);
        }
        // Profiles are stored under their level 4 key alone, and two with the same key are refused
        // because a lookup could not choose between them.
        if (!m_paths.emplace(record.MakeKey(4), path).second)
            ThrowQoroError(kQoroErrDbProfileDuplicate);
    }
}

std::string CQoroProfileIndex::Lookup(CQoroDeviceRecord& record) const {
    // Tries the level 4 key first and goes down to level 1. Since stored keys are all level 4, a
    // lower key matches when a profile's own key has that same text.
    for (int level = 4; level >= 1; --level) {
        const auto found = m_paths.find(record.MakeKey(level));
        if (found != m_paths.end()) return found->second;
    }
    return {};
}

void CQoroModelIndex::Scan() {
    std::vector<std::string> paths;
    CollectFilesByExtension(paths, GetFolder(), "idx");
    for (const std::string& path : paths) {
        auto table = std::make_unique<CQoroModelTable>();
        if (!table->Load(path.c_str())) ThrowQoroError(kQoroErrDbTableInvalid);
        // Copied before the table is moved into the map, because the pointer is empty afterwards.
        const std::string type = table->GetType();
        if (!m_tables.emplace(type, std::move(table)).second)
            ThrowQoroError(kQoroErrDbTableDuplicate);
    }
}

// Returns the model's group from the table of its device class, or an empty string when the class
// is blank, has no table or does not list the model.
std::string CQoroModelIndex::Lookup(CQoroDeviceRecord& record) const {
    const std::string& deviceClass = record.GetField(kDeviceClass);
    if (deviceClass.empty()) return {};
    const auto found = m_tables.find(deviceClass);
    if (found == m_tables.end()) return {};
    return found->second->Lookup(record.GetField(kDeviceModel));
}

CQoroProfileDbImpl::CQoroProfileDbImpl(const char* dataFolder) {
    m_profiles.SetFolder(ProfilesFolder(dataFolder));
    // Scan works on the folder set just before it. An error thrown by either scan leaves the
    // constructor, so no half-filled database exists.
    m_profiles.Scan();
    m_models.SetFolder(ProfilesFolder(dataFolder));
    m_models.Scan();
}

CQoroProfileDbImpl::~CQoroProfileDbImpl() = default;

std::string CQoroProfileDbImpl::FindPath(const char* descriptor) const {
    CQoroDeviceRecord record;
    record.Parse(descriptor);
    const std::string group = m_models.Lookup(record);
    // Lets many models share one profile: a model listed under section GroupA is searched as
    // GroupA. An ungrouped model keeps its own name.
    if (!group.empty()) record.SetField(kDeviceModel, group);
    // Checked after the group has been put in, so the test applies to the record that is searched.
    if (!record.IsComplete()) ThrowQoroError(kQoroErrDbIncomplete);
    // An empty path means that no profile matched, which is not an error here; LoadDeviceProfile
    // makes it one.
    return m_profiles.Lookup(record);
}

bool CQoroProfileDbImpl::HasDeviceProfile(const char* descriptor) {
    if (!descriptor) return false;
    // Turns an incomplete descriptor, which makes FindPath throw, into a plain false.
    try {
        return !FindPath(descriptor).empty();
    } catch (...) {
        return false;
    }
}

void CQoroProfileDbImpl::LoadDeviceProfile(const char* descriptor, CQoroProfile* profile) {
    if (!descriptor || !profile) ThrowQoroError(kQoroErrDbNullDescriptor);
    const std::string path = FindPath(descriptor);
    if (path.empty()) ThrowQoroError(kQoroErrDbNoProfile);
    profile->LoadFile(path.c_str());
}

void CQoroProfileDbImpl::LoadMonitorReadyProfile(const char* descriptor, const int32_t values[4],
                                                 CQoroProfile* profile) {
    LoadDeviceProfile(descriptor, profile);
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
        // Written byte by byte, lowest first, so the tag is the same whatever the machine's byte
        // order. The value 258 becomes 2, 1, 0, 0 and -1 becomes four bytes of 255.
        const uint32_t v = uint32_t(values[i]);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(v >> (8 * b));
    }
    profile->SetTag(QoroTagId("V2bP"), bytes, sizeof bytes);
}

#if QORO_TAGFORGE_BUILD

// No maker-processed route and no standard computed YCbCr conversion: an 8-bit YCbCr image is
// first turned into 8-bit RGB by the JFIF matrix, then takes its device profile as RGB does.
void CQoroProfileDbImpl::GetInputProfile(const CQoroImageTag* exif, const char* deviceClass,
                                         QoroImageType type, const char* hubClass,
                                         CQoroProfile* profile) {
    if (!exif || !deviceClass || !hubClass || !profile) ThrowQoroError(kQoroErrDbNullArgument);
    if (type != kRgb8 && type != kYcc8) ThrowQoroError(kQoroErrDbImageType);
    if (!IsAcceptedHub(hubClass)) ThrowQoroError(kQoroErrDbHubClass);
    const uint32_t layout = QoroTypeLayout(type);
    // The image's own description wins over a stored device profile, so the return skips the
    // descriptor and the search.
    if (HasOwnColorDescription(exif)) {
        if (int rc = BuildOwnColorConversion(exif, layout, hubClass, profile)) ThrowQoroError(rc);
        return;
    }
    const std::string descriptor = BuildExifDeviceDescriptor(exif, deviceClass) + hubClass;
    if (layout != kLayoutRgb) {
        // The YCbCr step is added ahead of loading the device profile, which then deals with RGB.
        ColorMatrix jfif;
        MakeJfifYccToRgb8Matrix(&jfif);
        profile->Add(std::unique_ptr<CQoroProfileParam>(
            CreateMatrixParam("YCC08ToRGB08", kYcc8, kRgb8, &jfif)));
    }
    LoadDeviceProfile(descriptor.c_str(), profile);
}

#else

// An RGB image takes a stored profile, chosen by whether IsOndracromCD holds and whether its note
// carries the four values. A YCbCr image without its own colour description gets the computed
// standard conversion, and the descriptor goes unused.
void CQoroProfileDbImpl::GetInputProfile(const CQoroImageTag* exif, const char* deviceClass,
                                         QoroImageType type, const char* hubClass,
                                         CQoroProfile* profile) {
    if (!exif || !deviceClass || !hubClass || !profile) ThrowQoroError(kQoroErrDbNullArgument);
    if (type != kRgb8 && type != kYcc8) ThrowQoroError(kQoroErrDbImageType);
    if (!IsAcceptedHub(hubClass)) ThrowQoroError(kQoroErrDbHubClass);
    const uint32_t layout = QoroTypeLayout(type);
    if (HasOwnColorDescription(exif)) {
        if (int rc = BuildOwnColorConversion(exif, layout, hubClass, profile)) ThrowQoroError(rc);
        return;
    }
    const std::string descriptor = BuildExifDeviceDescriptor(exif, deviceClass) + hubClass;
    if (layout == kLayoutRgb) {
        const MonitorReadyInfo info = ReadMonitorReadyInfo(exif);
        if (!info.ondracromCD) return LoadDeviceProfile(descriptor.c_str(), profile);
        // The device's maker and model are replaced by a fixed pair here, so these images share
        // profiles whatever their tags name.
        const std::string ocd = BuildOndracromDescriptor(deviceClass) + hubClass;
        if (!info.present) return LoadDeviceProfile(ocd.c_str(), profile);
        // Uses the same profile as the case above, with the four values from the note stored in it
        // as a tag.
        return LoadMonitorReadyProfile(ocd.c_str(), info.values, profile);
    }
    if (int rc = BuildStandardYccConversion(profile)) ThrowQoroError(rc);
}

#endif  // QORO_TAGFORGE_BUILD

// The constants remove the 128 bias of Cb and Cr: -128 * 1.402 = -179.456 in the first row. With
// Cb = Cr = 128, each output equals Y.
void MakeJfifYccToRgb8Matrix(ColorMatrix* out) {
    static constexpr double kRows[3][4] = {{1.0, 0.0, 1.402, -179.456},
                                           {1.0, -0.344136, -0.714136, 135.458816},
                                           {1.0, 1.772, 0.0, -226.816}};
    std::memset(out, 0, sizeof *out);
    for (int r = 0; r < 3; ++r)
        for (int t = 0; t < 4; ++t) out->term[r][t] = kRows[r][t];
    out->cols = 4;
}

std::unique_ptr<CQoroProfileDb> NewQoroProfileDb(const char* dataFolder) {
    return std::make_unique<CQoroProfileDbImpl>(dataFolder);
}

namespace {
// The built-in provider makes this database from here on.
const bool g_databaseHooked = (SetQoroProfileDbMaker(&NewQoroProfileDb), true);
}  // namespace

}  // namespace qoro
