// Fixtures of the Tagforge build's tests: the data kit's Tagforge parameter folder, written once
// per test program, and small readers of profiles.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qoroprofile/qoro_profile.h"
#include "qorotools/qoro_datakit.h"

namespace tagforge_test {

// The folder lives as long as the program and is removed at its end.
class KitFolder {
  public:
    KitFolder()
        : m_path((std::filesystem::temp_directory_path() /
                  ("qoro-tagforge-param-" + std::to_string(::getpid())))
                     .string()) {
        qoro::datakit::WriteKit(m_path, qoro::datakit::TagforgeParamFiles(), true);
    }
    ~KitFolder() { std::filesystem::remove_all(m_path); }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

inline const std::string& ParamFolder() {
    static const KitFolder folder;
    return folder.Path();
}

inline std::string KitPath(const std::string& relative) {
    return ParamFolder() + "/" + relative;
}

// The names and data types of a profile's parameters in walking order.
inline std::vector<std::string> NamesOf(const qoro::CQoroProfile& profile) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < profile.GetCount(); ++i) names.push_back(profile.GetAt(i)->GetName());
    return names;
}

}  // namespace tagforge_test
