/*
 * Reads the library's INI settings with qel::readIniString and turns their text into numbers and
 * flags. lookup() decides whether a key is present, and readWhole() and readReal() add their own
 * rules on top. The three Apply functions each read one group, log what they found and hand the
 * values on with a flag that tells whether the group was complete. ReadSharpness() instead falls
 * back key by key and returns its result, which CurrentSharpness() gives out only after
 * SetCurrentSharpness() has stored it. ReadDebugSettings() works on a file of its own and does not
 * go through lookup().
 */
#include "settings.h"

#include <optional>

#include "lut.h"
#include "qel/base/ini.h"
#include "qel/base/station_root.h"
#include "sdk_log.h"

namespace fs = std::filesystem;

namespace pressgate {
namespace {

SharpnessSettings g_sharpness;

// A whole number from its leading sign and digits; 0 when there are none.
int wholeNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    // Either sign is consumed, but only '-' sets the flag. Text after the digits is ignored, so
    // "-12abc" gives -12.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) v = 2147483648LL;  // saturate: no overflow on long digit runs
    }
    v = negative ? -v : v;
    // The cap in the loop is one above the largest int so that -2147483648 survives; a positive
    // value at the cap comes down to 2147483647 here, before the cast.
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<int>(v);
}

// "Failed" is the lookup default that marks an absent key.
std::optional<std::string> lookup(const fs::path& ini, const char* section, const char* key) {
    auto v = qel::readIniString(ini, section, key);
    if (!v || *v == "Failed") return std::nullopt;
    // A longer value is cut, not refused: it still counts as present.
    if (v->size() > 1023) v->resize(1023);
    return v;
}

// Whole-number keys count as missing when absent or empty; with nonZero, a 0 too (the generators
// divide by these keys).
std::optional<int> readWhole(const fs::path& ini, const char* section, const char* key,
                             bool nonZero = false) {
    auto v = lookup(ini, section, key);
    if (!v || v->empty()) return std::nullopt;
    const int n = wholeNumber(*v);
    // Text without digits becomes 0, so with nonZero "abc" is missing just like "0"; without
    // nonZero it is a valid 0.
    if (nonZero && n == 0) return std::nullopt;
    return n;
}

// Unlike readWhole(), an empty value is not missing here: strtod finds no number in it and yields
// 0.0.
std::optional<double> readReal(const fs::path& ini, const char* section, const char* key) {
    auto v = lookup(ini, section, key);
    if (!v) return std::nullopt;
    return std::strtod(v->c_str(), nullptr);
}

}  // namespace

// An absent key leaves the struct's default in place (log level 50, add info 6). A number key that
// is present but has no digits gives 0, not the default.
VqpDebugSettings ReadDebugSettings(const fs::path& folder) {
    VqpDebugSettings s;
    const fs::path ini = folder / "Pressgate_Debug.ini";
    if (auto v = qel::readIniString(ini, "Debug", "DummyDllFileName"); v && *v != "NOT_FOUND")
        s.dummyDllFileName = v->substr(0, 1023);
    if (auto v = qel::readIniString(ini, "Debug", "LogLevel")) s.logLevel = wholeNumber(*v);
    if (auto v = qel::readIniString(ini, "Debug", "AddInfo")) s.addInfo = wholeNumber(*v);
    return s;
}

std::string LinkLibraryFile(const VqpDebugSettings& s, const fs::path& folder) {
    if (s.dummyDllFileName.empty()) return "Linkwarden.dll";
    const fs::path p = qel::nativePath(s.dummyDllFileName);
    return (p.is_absolute() ? p : folder / p).string();
}

// The reads are nested, so the first missing key ends the chain and the later values stay 0. With
// a range of -5 to 5 and no D_STEP, the log shows -5, 5, 0.000000 and 0.000000, even if CMY_STEP
// is in the file.
void Apply1dParameters(const fs::path& ini) {
    SdkLog50("\t\tget1dParameter()");
    int minRange = 0, maxRange = 0;
    double dStep = 0, cmyStep = 0;
    bool ok = false;
    if (auto a = readWhole(ini, "INPUT_PARAM_RANGE", "PARAM_MIN_RANGE")) {
        minRange = *a;
        if (auto b = readWhole(ini, "INPUT_PARAM_RANGE", "PARAM_MAX_RANGE")) {
            maxRange = *b;
            if (auto c = readReal(ini, "CALC_STEP", "D_STEP")) {
                dStep = *c;
                if (auto d = readReal(ini, "CALC_STEP", "CMY_STEP")) {
                    cmyStep = *d;
                    ok = true;
                }
            }
        }
    }
    SdkLog50("\t\t\t< 1DLUT Parameter >");
    SdkLog50("\t\t\tMinRange : %d", minRange);
    SdkLog50("\t\t\tMaxRange : %d", maxRange);
    SdkLog50("\t\t\tDstep    : %f", dStep);
    SdkLog50("\t\t\tCMYstep  : %f", cmyStep);
    SdkLog50("\t\tget1dParameter() return %s", ok ? "OK" : "NG");
    SdkLog50("\t\tOPERATEIMG_Set1DParameter()");
    // Called for an incomplete group as well; the flag 0 then tells the receiver that the group is
    // not complete, whatever was read before the gap.
    OPERATEIMG_Set1DParameter(ok ? 1 : 0, minRange, maxRange, dStep, cmyStep);
    SdkLog50("\t\tOPERATEIMG_Set1DParameter() return");
}

void ApplyBrightnessRange(const fs::path& ini) {
    SdkLog50("\t\tget1dParameterForGammaCurve()");
    const auto range = readWhole(ini, "INPUT_PARAM_RANGE", "PARAM_BRIGHTNESS_RANGE", true);
    SdkLog50("\t\t\t< 1DLUT Parameter >");
    // %f needs a double, and an int passed as a variable argument is not converted, hence the
    // cast.
    SdkLog50("\t\t\tBrightnessRange  : %f", static_cast<double>(range.value_or(0)));
    SdkLog50("\t\tget1dParameterForGammaCurve() return %s", range ? "OK" : "NG");
    SdkLog50("\t\tOPERATEIMG_Set1DParameterForGammaCurve()");
    OPERATEIMG_Set1DParameterForGammaCurve(range ? 1 : 0, range.value_or(0));
    SdkLog50("\t\tOPERATEIMG_Set1DParameterForGammaCurve() return");
}

// A 0 in either MAX_KEY ends the chain as a missing key does, while an offset or gamma of 0 is
// accepted. Both curves share one flag, so a gap in one section makes the other NG too.
void ApplyLinearAndGamma(const fs::path& ini) {
    SdkLog50("\t\tget1dParameterForLinearAndGammaCurve()");
    int linearKey = 0, gammaKey = 0;
    double offset = 0, gamma = 0;
    bool ok = false;
    if (auto a = readWhole(ini, "LINEAR", "MAX_KEY", true)) {
        linearKey = *a;
        if (auto b = readReal(ini, "LINEAR", "MAX_OFFSET")) {
            offset = *b;
            if (auto c = readWhole(ini, "GAMMA_CURVE", "MAX_KEY", true)) {
                gammaKey = *c;
                if (auto d = readReal(ini, "GAMMA_CURVE", "MAX_GAMMA")) {
                    gamma = *d;
                    ok = true;
                }
            }
        }
    }
    SdkLog50("\t\t\t< 1DLUT Parameter >");
    SdkLog50("\t\t\tMax Key For Linear  : %f", static_cast<double>(linearKey));
    SdkLog50("\t\t\tMax Offset  : %f", offset);
    SdkLog50("\t\t\tMax Key For Gamma  : %f", static_cast<double>(gammaKey));
    SdkLog50("\t\t\tMax Gamma  : %f", gamma);
    SdkLog50("\t\tget1dParameterForLinearAndGammaCurve() return %s", ok ? "OK" : "NG");
    SdkLog50("\t\tOPERATEIMG_Set1DParameterForLinearAndGammaCurve()");
    OPERATEIMG_Set1DParameterForLinearAndGammaCurve(ok ? 1 : 0, linearKey, offset, gammaKey, gamma);
    SdkLog50("\t\tOPERATEIMG_Set1DParameterForLinearAndGammaCurve() return");
}

SharpnessSettings ReadSharpness(const fs::path& ini) {
    SdkLog50("\t\tgetPrinterSharpness()");
    SharpnessSettings s;
    // Only the exact text "ON" gives true; "on" or an empty value gives false, and an absent key
    // keeps the default true.
    if (auto v = lookup(ini, "PRINTER_SHARPNESS", "USE_APP_VALUE")) s.useAppValue = *v == "ON";
    // Each row ties a key to its log format and to the field of s that it fills. The format must
    // hold exactly one %d, because it is passed to SdkLog50 with one int.
    struct Model {
        const char* key;
        const char* line;
        int* value;
    } models[] = {{"QELBrio_DEFAULT", "\t\t\tQEL-Brio : %d", &s.brio},
                  {"QELEbro_DEFAULT", "\t\t\tQEL-Ebro : %d", &s.ebro},
                  {"QELCorvo_DEFAULT", "\t\t\tQEL-Corvo : %d", &s.corvo},
                  {"QELEbroA_DEFAULT", "\t\t\tQEL-EbroA : %d", &s.ebroA},
                  {"QELDune_DEFAULT", "\t\t\tQEL-Dune : %d", &s.dune}};
    for (auto& m : models)
        if (auto v = readWhole(ini, "PRINTER_SHARPNESS", m.key)) *m.value = *v;
    SdkLog50("\t\t\t< Printer sharpness >");
    SdkLog50("\t\t\tUseAppValue : %s", s.useAppValue ? "ON" : "OFF");
    for (auto& m : models) SdkLog50(m.line, *m.value);
    SdkLog50("\t\tgetPrinterSharpness() return");
    return s;
}

// The reference is to the one shared object, so a caller that keeps it sees later
// SetCurrentSharpness() calls; copy it to hold a fixed set.
const SharpnessSettings& CurrentSharpness() {
    return g_sharpness;
}
void SetCurrentSharpness(const SharpnessSettings& s) {
    g_sharpness = s;
}

}  // namespace pressgate
