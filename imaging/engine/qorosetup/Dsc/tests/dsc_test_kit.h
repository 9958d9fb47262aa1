// What the camera and reflection-scan set-up tests share: a class folder of their own with the
// kit's neutral data, model-dependent profiles written as files, fake model sources (device
// keys and model groups the test names) and fake drivers that record what they were given.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dsc/model_selector.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/setup_drivers.h"
#include "setup_kit.h"

namespace qoro::test {

// A folder of the test's own, removed with the object.
class ScopedFolder {
  public:
    ScopedFolder() {
        static std::atomic<int> serial{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("qoro-dsc-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(m_path);
    }
    ~ScopedFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The five filter rows of the camera builder: {63, 104, 122} in each, but row k's delay 60 + k
// so a test can tell the rows apart.
inline std::string FilterRows() {
    std::string rows;
    for (int k = 0; k < 5; ++k) rows += {char(60 + k), char(104), char(122)};
    return rows;
}

// The tone weight table entry i = i / 2, as stored.
inline std::string LutwBytes() {
    std::string bytes(8192, '\0');
    for (int i = 0; i < 4096; ++i) {
        const int16_t v = int16_t(i / 2);
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    return bytes;
}

// The kit's camera files, the tone weights and the filter rows.
inline void WriteDscClassFolder(const ScopedFolder& folder) {
    for (const SetupKitFile& file : SetupKitFiles())
        WriteFileBytes(folder.File(file.name), file.contents());
    WriteFileBytes(folder.File("lutw12.dat"), LutwBytes());
    WriteFileBytes(folder.File("FilterPrm.dat"), FilterRows());
}

// A profile file holding one 1D table parameter: entry v = f(v) in all three channels.
template <typename F>
void WriteTableProfile(const std::string& path, F f, const char* name = "MODEL_DEPEND",
                       QoroImageType in = 0x124, QoroImageType out = 0x124, int count = 1) {
    std::vector<uint16_t> entries(4096);
    for (int v = 0; v < 4096; ++v) entries[v] = uint16_t(f(v));
    const Table1D table{entries.data(), entries.data(), entries.data()};
    CQoroProfile profile;
    for (int i = 0; i < count; ++i) {
        const std::string id = i == 0 ? std::string(name) : std::string(name) + std::to_string(i);
        profile.Add(
            std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(id.c_str(), in, out, &table)));
    }
    std::vector<uint8_t> bytes(profile.GetDataSize());
    uint32_t written = 0;
    profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    WriteFileBytes(path, std::string(bytes.begin(), bytes.begin() + written));
}

// Device keys and model groups of the test's own; every key asked for is journalled.
struct FakeModelSources {
    std::map<std::string, std::string> profiles;
    std::map<std::string, std::string> groups;
    std::vector<std::string> keysAsked;
    std::string classFolder;
    std::string tablePath;

    static FakeModelSources& Current() {
        static FakeModelSources sources;
        return sources;
    }
};

class CFakeSources : public CDscModelSources {
  public:
    std::string LookupProfile(const std::string& key) const override {
        auto& s = FakeModelSources::Current();
        s.keysAsked.push_back(key);
        auto it = s.profiles.find(key);
        return it == s.profiles.end() ? std::string() : it->second;
    }
    std::string LookupGroup(const std::string& model) const override {
        auto& s = FakeModelSources::Current();
        auto it = s.groups.find(model);
        return it == s.groups.end() ? std::string() : it->second;
    }
};

// Installs the fake sources (cleared) for the life of the object.
class InstalledFakeSources {
  public:
    InstalledFakeSources() {
        FakeModelSources::Current() = FakeModelSources{};
        m_previous = SetDscModelSourcesMaker(&Make);
    }
    ~InstalledFakeSources() { SetDscModelSourcesMaker(m_previous); }
    FakeModelSources& operator*() const { return FakeModelSources::Current(); }
    FakeModelSources* operator->() const { return &FakeModelSources::Current(); }

  private:
    static std::unique_ptr<CDscModelSources> Make(const std::string& folder,
                                                  const std::string& table) {
        FakeModelSources::Current().classFolder = folder;
        FakeModelSources::Current().tablePath = table;
        return std::make_unique<CFakeSources>();
    }
    DscModelSourcesMaker m_previous = nullptr;
};

inline constexpr const char* kClassWideKey = "Dsc,None,None,None,12,ExBT709D,12";

// What the fake drivers were given and what they write.
struct DriverJournal {
    std::vector<uint16_t> analysedPixels;
    DscExifInfo exif{};
    int16_t keyShift[3] = {};
    int analyses = 0;
    int toneRuns = 0;
    ChannelCoefSet lastAdjustments{};
    DscToneMode lastMode{};
    DscCurveRecord lastScaled{};
    // Written by the fakes.
    DscCurveRecord curves{};
    DscToneArea tone{};
    int renewals = 0;
    uint16_t renewalFill = 0;

    static DriverJournal& Current() {
        static DriverJournal journal;
        return journal;
    }
};

class InstalledFakeDrivers {
  public:
    InstalledFakeDrivers() {
        DriverJournal::Current() = DriverJournal{};
        SetupDriverTable table;
        table.dscAnalyzeScene = &Analyse;
        table.dscBuildToneTables = &Tone;
        table.buildRenewalCurves = &Renew;
        m_previous = SetSetupDrivers(&table);
    }
    ~InstalledFakeDrivers() { SetSetupDrivers(&m_previous); }
    DriverJournal* operator->() const { return &DriverJournal::Current(); }

  private:
    static SetupCode Analyse(const DscImageRecord* image, const DscExifInfo* exif,
                             const DscExposureParams* exposure, const std::uint8_t*,
                             const LightSourceModel*, DscCurveRecord* curves,
                             DscSceneResult* scene) {
        auto& j = DriverJournal::Current();
        ++j.analyses;
        j.analysedPixels.assign(image->pixels,
                                image->pixels + std::size_t(image->width) * image->height * 3);
        j.exif = *exif;
        std::memcpy(j.keyShift, exposure->keyShift, sizeof j.keyShift);
        *curves = j.curves;
        scene->slot[0] = 77;
        return 0;
    }
    static SetupCode Tone(const DscSceneResult*, const DscCurveRecord* scaled,
                          const ChannelCoefSet* adjustments, const DscToneMode* mode,
                          DscToneArea* tone, DscToneStats* stats) {
        auto& j = DriverJournal::Current();
        ++j.toneRuns;
        j.lastAdjustments = *adjustments;
        j.lastMode = *mode;
        j.lastScaled = *scaled;
        std::memcpy(static_cast<void*>(tone), &j.tone, sizeof *tone);
        *stats = DscToneStats{{1.5, 2.5, 3.5}, 7, 3};
        return 0;
    }
    static void Renew(const ReflectImageRecord* image, const RenewalParams*,
                      std::uint16_t* const tables[3], ColorMatrix* matrix) {
        auto& j = DriverJournal::Current();
        ++j.renewals;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < kRenewalTableEntries; ++i)
                tables[c][i] = uint16_t(image->pixels[c] + i % 7);
        for (int r = 0; r < 3; ++r) matrix->term[r][r] = image->pixels[0] / 100.0;
    }
    SetupDriverTable m_previous;
};

}  // namespace qoro::test
