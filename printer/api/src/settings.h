// The library's settings files: "Pressgate_Debug.ini" beside the library (read once when it is
// loaded) and "CCORRECT.INI" in the calling program's folder (read at each VQP_Init).
#pragma once

#include <filesystem>
#include <string>

namespace pressgate {

struct VqpDebugSettings {
    std::string dummyDllFileName;  // empty: the link library is loaded by its own name
    int logLevel = 50;
    int addInfo = 6;
};
VqpDebugSettings ReadDebugSettings(const std::filesystem::path& pressgateFolder);

// The file to load in place of the link library: an absolute name as given, any other name
// relative to Pressgate's own folder (never through a search path).
std::string LinkLibraryFile(const VqpDebugSettings& s,
                            const std::filesystem::path& pressgateFolder);

struct SharpnessSettings {
    bool useAppValue = true;
    int brio = 0, ebro = 2, corvo = 4, ebroA = 2, dune = 4;
};

// Steps of VQP_Init that read "CCORRECT.INI", log their lines and hand the values on.
void Apply1dParameters(const std::filesystem::path& ini);
void ApplyBrightnessRange(const std::filesystem::path& ini);
void ApplyLinearAndGamma(const std::filesystem::path& ini);
SharpnessSettings ReadSharpness(const std::filesystem::path& ini);

const SharpnessSettings& CurrentSharpness();
void SetCurrentSharpness(const SharpnessSettings& s);

}  // namespace pressgate
