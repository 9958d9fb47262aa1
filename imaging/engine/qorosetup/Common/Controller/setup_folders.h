// The folders of a set-up data folder that the factory hands to the set-up objects, and the one
// rule by which every set-up path is formed: the parts joined with "/" under the caller's folder.
// A name in the design's form "\Name" (a leading separator, "\" inside) is taken as "Name" with
// "/" inside, so "\NegaRefParam.dat" under ".../Setup/Scnrng" is
// ".../Setup/Scnrng/NegaRefParam.dat".
#pragma once

#include <string>
#include <string_view>

namespace qoro {

// folder + "/" + name, no separator doubled (a folder ending in "/" gets none added).
std::string JoinSetupPath(std::string_view folder, std::string_view name);

// <data>/Setup/<class>; "Scnrbw" uses "Scnrng"; for a controller "Srgb" uses "General".
std::string SetupClassFolder(std::string_view dataFolder, std::string_view deviceClass,
                             bool forController);
// <data>/Setup/Common
std::string SetupCommonFolder(std::string_view dataFolder);
// <data>/Preference/Common
std::string PreferenceCommonFolder(std::string_view dataFolder);
// <data>/Preference/<class>
std::string PreferenceClassFolder(std::string_view dataFolder, std::string_view deviceClass);
// <data>/Sharpness
std::string SharpnessFolder(std::string_view dataFolder);

}  // namespace qoro
