// Small fixtures of the device database's tests: a temporary folder, device profiles with their
// device tags, encoded table files and Exif attributes with maker notes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"
#include "qorotools/qoro_datakit.h"

namespace devicedb_test {

namespace fs = std::filesystem;
using namespace qoro;

// A folder of the running test's own, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() / ("qoro-db-" + std::to_string(::getpid()) + "-" +
                                              info->test_suite_name() + "-" + info->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const {
        return (m_path / relative).string();
    }

  private:
    fs::path m_path;
};

inline void WriteBytes(const std::string& path, const void* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, text.data(), text.size());
}

// "ABC" -> "065066067".
inline std::string Encode(const std::string& text) {
    std::string out;
    char group[4];
    for (unsigned char c : text) {
        std::snprintf(group, sizeof group, "%03u", unsigned(c));
        out += group;
    }
    return out;
}

// A table file: the type, then per section its header and encoded entries; eol between lines.
inline std::string TableText(
    const std::string& type,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& sections,
    const std::string& eol = "\n") {
    std::string text = "[Type]" + eol + Encode(type) + eol;
    for (const auto& [name, entries] : sections) {
        text += "[" + name + "]" + eol;
        for (const std::string& entry : entries) text += Encode(entry) + eol;
    }
    return text;
}

// A one-parameter profile whose parameter names it (so a test can tell which file was loaded),
// with the given tags as NUL-ended texts.
inline std::unique_ptr<CQoroProfile> MarkedProfile(const std::string& mark,
                                                   const std::map<std::string, std::string>& tags) {
    auto profile = std::make_unique<CQoroProfile>();
    std::vector<uint16_t> curve(256);
    for (int i = 0; i < 256; ++i) curve[size_t(i)] = uint16_t(i);
    const Table1D table{curve.data(), curve.data(), curve.data()};
    profile->Add(
        std::unique_ptr<CQoroProfileParam>(CreateTable1DParam(mark.c_str(), 0x120, 0x120, &table)));
    for (const auto& [tag, text] : tags) {
        char id[5] = {};
        std::memcpy(id, tag.data(), 4);
        profile->SetTag(QoroTagId(id), text.c_str(), uint32_t(text.size() + 1));
    }
    return profile;
}

inline void WriteProfile(const std::string& path, CQoroProfile& profile) {
    const datakit::Bytes bytes = datakit::StoredForm(profile);
    WriteBytes(path, bytes.data(), bytes.size());
}

// The seven device tags of a class-maker-model profile at the 12-bit hub.
inline std::map<std::string, std::string> DeviceTags(const std::string& cls,
                                                     const std::string& maker,
                                                     const std::string& model,
                                                     const std::string& hub = "ExBT709D") {
    return {{"DEVC", cls}, {"MAKE", maker}, {"MODL", model}, {"MATR", "None"},
            {"DDEP", "8"}, {"HUBC", hub},   {"HDEP", "12"}};
}

inline const char* const kHubBt709 = "HubClass,8,ExBT709D,HubImageDepth,2,12";
inline const char* const kHubSrgb = "HubClass,7,ExSrgbD,HubImageDepth,2,12";

// A maker's note: "KESTOVAN", the directory's offset (12) and a little-endian directory of
// SHORT and LONG entries with their values in place.
struct NoteEntry {
    uint16_t tag;
    uint16_t type;  // 3 or 4
    uint32_t value;
};
inline std::vector<uint8_t> MakerNote(const std::vector<NoteEntry>& entries) {
    std::vector<uint8_t> note = {'K', 'E', 'S', 'T', 'O', 'V', 'A', 'N', 12, 0, 0, 0};
    auto put16 = [&](uint16_t v) { note.push_back(uint8_t(v)), note.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) note.push_back(uint8_t(v >> (8 * b)));
    };
    put16(uint16_t(entries.size()));
    for (const NoteEntry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        if (e.type == 3) {
            put16(uint16_t(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    return note;
}

inline void SetNote(CQoroExifTag& exif, const std::vector<uint8_t>& note, uint16_t type = 7) {
    exif.SetExifTag(37500, type, uint32_t(note.size()), note.data());
}

inline void SetAscii(CQoroExifTag& exif, uint16_t tag, const std::string& text) {
    exif.SetMainTag(tag, 2, uint32_t(text.size() + 1), text.c_str());
}

// The Exif tags of an image that describes its own colours: BT.709 primaries, D65 white, the
// given luma coefficients, gamma 2.2, interoperability "R03", colour space 0xFFFF.
inline void DescribeOwnColours(CQoroExifTag& exif, double kr = 0.2126, double kg = 0.7152,
                               double kb = 0.0722, uint16_t colourSpace = 0xFFFF) {
    auto rational = [](double v) {
        return std::pair<uint32_t, uint32_t>{uint32_t(v * 1000000 + 0.5), 1000000};
    };
    auto put = [&](QoroExifIfd ifd, uint16_t tag, std::vector<double> values) {
        std::vector<uint32_t> words;
        for (double v : values) {
            const auto [n, d] = rational(v);
            words.push_back(n);
            words.push_back(d);
        }
        exif.Data().SetTag(ifd, tag, 5, uint32_t(values.size()), words.data());
    };
    exif.Data().SetTag(QoroExifIfd::kInterop, 1, 2, 4, "R03");
    exif.SetExifTag(40961, 3, 1, &colourSpace);
    put(QoroExifIfd::kMain, 318, {0.3127, 0.329});
    put(QoroExifIfd::kMain, 319, {0.64, 0.33, 0.30, 0.60, 0.15, 0.06});
    put(QoroExifIfd::kMain, 529, {kr, kg, kb});
    put(QoroExifIfd::kExif, 42240, {2.2});
}

inline int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

// The names of a profile's parameters in walking order.
inline std::vector<std::string> ParamNames(const CQoroProfile& profile) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < profile.GetCount(); ++i) names.push_back(profile.GetAt(i)->GetName());
    return names;
}

}  // namespace devicedb_test
