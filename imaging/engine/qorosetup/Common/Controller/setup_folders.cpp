/*
 * Forms the set-up paths purely as text, without looking at the disk. Each folder function nests
 * JoinSetupPath, adding the tree name first and then the class or common folder.
 */
#include "Controller/setup_folders.h"

#include <algorithm>

namespace qoro {

std::string JoinSetupPath(std::string_view folder, std::string_view name) {
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
    std::string path(folder);
    // An empty folder gets no separator, so the result stays relative: "" and "\a\b" give "a/b".
    if (!path.empty() && path.back() != '/') path += '/';
    const size_t start = path.size();
    path += name;
    // Only the appended name is converted; backslashes within the caller's folder stay as they
    // are.
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(), '\\', '/');
    return path;
}

std::string SetupClassFolder(std::string_view dataFolder, std::string_view deviceClass,
                             bool forController) {
    std::string_view folderName = deviceClass;
    if (deviceClass == "Scnrbw") folderName = "Scnrng";
    if (forController && deviceClass == "Srgb") folderName = "General";
    return JoinSetupPath(JoinSetupPath(dataFolder, "Setup"), folderName);
}

std::string SetupCommonFolder(std::string_view dataFolder) {
    return JoinSetupPath(JoinSetupPath(dataFolder, "Setup"), "Common");
}

std::string PreferenceCommonFolder(std::string_view dataFolder) {
    return JoinSetupPath(JoinSetupPath(dataFolder, "Preference"), "Common");
}

std::string PreferenceClassFolder(std::string_view dataFolder, std::string_view deviceClass) {
    return JoinSetupPath(JoinSetupPath(dataFolder, "Preference"), deviceClass);
}

std::string SharpnessFolder(std::string_view dataFolder) {
    return JoinSetupPath(dataFolder, "Sharpness");
}

}  // namespace qoro
