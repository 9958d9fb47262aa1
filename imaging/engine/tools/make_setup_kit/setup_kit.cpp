#include "setup_kit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <system_error>
#include <utility>

#include "colour_science.h"

namespace qoro {
namespace {

// A term file with no term: "%d" term count 0, "%d" table length 1.
std::string NeutralBoostModel() {
    return "0\n1\n";
}

// A curve file of two points at confidence 0 far beyond every score the models give.
std::string NeutralConfidenceCurve() {
    return "2\n-10000 0\n10000 0\n";
}

// The tungsten model as qel-setup-fit fitted it on its training photos: of the 1,265 scene
// features, the one that parts the frames under a 2,856 K cast (full and half) or a full 4,000 K
// cast from the unfaulted ones and those under the other faults by the widest gap is the largest
// blue relative to the brightest luminance (feature 296): under a warm light even the lightest
// surfaces lack blue, while a warm scene keeps white ones. Confidence 1 at or below 217 / 255, 0
// at or above 238 / 255 (the feature's steps are 255ths).
constexpr LightSourceRamp kTungstenRamp = {296, true, 217.0 / 255, 238.0 / 255};

std::string TungstenModel() {
    return LightSourceRampModel(kTungstenRamp);
}

std::string NeutralDotageTable() {
    return std::string(240, '\0');
}

std::string NeutralDotageLuts() {
    return std::string(8192, '\0');
}

void Put16(std::string& bytes, std::size_t at, int value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& bytes, std::size_t at, int value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, (value >> 16) & 0xFFFF);
}

// Every entry of a table of rows x classes x count int16 values set to value.
void Fill16(std::string& bytes, std::size_t at, std::size_t count, int value) {
    for (std::size_t i = 0; i < count; ++i) Put16(bytes, at + 2 * i, value);
}

// Little-endian bytes of v at offset `at` of a binary file.
template <typename T>
void PutLittleEndian(std::string& bytes, std::size_t at, T v) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &v, sizeof v);
    for (std::size_t i = 0; i < sizeof v; ++i) bytes[at + i] = static_cast<char>(raw >> (8 * i));
}

// The two sets of the exposure cluster data (without and with faces).
constexpr std::size_t kExposureSets[2] = {8, 8 + 17184};

}  // namespace

void SetLinearExposureModel(std::string& clusters, double intercept,
                            std::span<const ExposureTerm> terms) {
    for (const std::size_t set : kExposureSets) {
        PutLittleEndian<std::int32_t>(clusters, set + 0, std::int32_t(terms.size()));
        PutLittleEndian<std::int32_t>(clusters, set + 4, 1);  // cluster count
        PutLittleEndian<std::int32_t>(clusters, set + 8, 0);  // component count
        for (std::size_t j = 0; j < terms.size(); ++j) {
            PutLittleEndian(clusters, set + 12 + 4 * j, terms[j].slot);
            PutLittleEndian(clusters, set + 10656 + 64 * j, terms[j].coefficient);  // cluster 0
        }
        PutLittleEndian(clusters, set + 17056, intercept);
    }
}

std::string LightSourceRampModel(const LightSourceRamp& ramp) {
    // No feature: the ramp has no gap to cross, so the model has no term.
    if (ramp.feature == 0) return NeutralBoostModel();
    constexpr int kCells = 100;
    std::string text = "1\n" + std::to_string(kCells) + "\n0 " + std::to_string(ramp.feature);
    for (int i = 0; i < kCells; ++i) {
        const double x = (i + 0.5) / kCells;
        const double towardLight = ramp.lightBelow ? ramp.other - x : x - ramp.other;
        const double v = std::clamp(towardLight / std::abs(ramp.other - ramp.light), 0.0, 1.0);
        char value[32];
        const auto end = std::to_chars(value, value + sizeof value, v, std::chars_format::fixed, 6);
        text += i % 10 == 0 ? '\n' : ' ';
        text.append(value, end.ptr);
    }
    return text + "\n";
}

std::string IdentityConfidenceCurve() {
    return "2\n0 0\n1 1\n";
}

void SetDarkFaceFrames(std::string& clusters, const DarkFaceFrames& dark) {
    const std::size_t set = kExposureSets[1];
    std::int32_t terms = 0;
    std::memcpy(&terms, clusters.data() + set, sizeof terms);
    const bool split = dark.interceptDrop != 0;
    PutLittleEndian<std::int32_t>(clusters, set + 0, split ? terms + 3 : terms);
    PutLittleEndian<std::int32_t>(clusters, set + 4, split ? 2 : 1);
    PutLittleEndian<std::int32_t>(clusters, set + 8, split ? 1 : 0);
    if (!split) return;
    // The three features of the component, standardised as they are (mean 0, deviation 1), read
    // by no prediction (coefficient 0).
    const std::pair<std::int32_t, double> component[3] = {
        {294, 1.0}, {203, dark.lightWeight}, {206, dark.meanWeight}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t j = std::size_t(terms) + i;
        PutLittleEndian(clusters, set + 12 + 4 * j, component[i].first);
        PutLittleEndian(clusters, set + 416 + 8 * j, 0.0);
        PutLittleEndian(clusters, set + 1216 + 8 * j, 1.0);
        PutLittleEndian(clusters, set + 2016 + 80 * j, component[i].second);
        PutLittleEndian(clusters, set + 10656 + 64 * j, 0.0);
        PutLittleEndian(clusters, set + 10656 + 64 * j + 8, 0.0);
    }
    // The centres 0 and twice the threshold: a frame nearer the second is beyond the threshold.
    PutLittleEndian(clusters, set + 10016, 0.0);
    PutLittleEndian(clusters, set + 10016 + 8, 2 * dark.threshold);
    for (std::size_t j = 0; j < std::size_t(terms); ++j) {
        double coefficient = 0;
        std::memcpy(&coefficient, clusters.data() + set + 10656 + 64 * j, sizeof coefficient);
        PutLittleEndian(clusters, set + 10656 + 64 * j + 8, coefficient);
    }
    double intercept = 0;
    std::memcpy(&intercept, clusters.data() + set + 17056, sizeof intercept);
    PutLittleEndian(clusters, set + 17056 + 8, intercept - dark.interceptDrop);
}

std::string LinearExposureClusters(double intercept, std::span<const ExposureTerm> terms) {
    std::string bytes(36776, '\0');
    for (const std::size_t set : kExposureSets) {
        for (std::size_t k = 0; k < 8; ++k) PutLittleEndian(bytes, set + 17120 + 8 * k, 1.0);
    }
    SetLinearExposureModel(bytes, intercept, terms);
    return bytes;
}

std::string NeutralExposureClusters() {
    return LinearExposureClusters(0.0, {});
}

namespace {

// The camera exposure model as qel-setup-fit fitted it on its training photos (each under every
// evaluation fault and unfaulted): one cluster whose prediction is an intercept plus a
// coefficient times each feature slot, the same in both sets (with and without faces). A scene
// whose highlights clip gets density; one without is lightened by 0.01, and the fixed rules of
// the density shift still lift the dark ones.
constexpr double kExposureIntercept = -0.2;
constexpr ExposureTerm kExposureTerms[] = {
    {182, 0.052},  // per mille of red samples clipped white
};

// The split of dark frames with faces, as qel-setup-fit fitted it: a frame with faces whose face
// density plus 3 times its lightest point plus 1.75 times its mean density exceeds 2.73 density (a
// dark face in a dense frame without light tones: an underexposed frame) takes the model's
// intercept lowered by 5.8, which lifts it by 0.29 density more; the density shift's face rules
// move no face between 0.40 and 0.80 density, where the underexposed faces of the training
// photos lie.
constexpr DarkFaceFrames kDarkFaceFrames = {3.0, 1.75, 273.0, 5.8};

std::string CameraExposureClusters() {
    std::string clusters = LinearExposureClusters(kExposureIntercept, kExposureTerms);
    SetDarkFaceFrames(clusters, kDarkFaceFrames);
    return clusters;
}

// The key shifts in hundredths of density, as qel-setup-fit fitted the third with the model above:
// none for every frame and for dense frames without white, 0.14 density more for a bright frame
// (many very light pixels, little dark), which lifts the overexposed photos the clipped red does
// not tell.
constexpr std::int16_t kKeyShifts[3] = {0, 0, 14};

std::string CameraKeyShifts() {
    std::string bytes(6, '\0');
    for (std::size_t k = 0; k < 3; ++k) Put16(bytes, 2 * k, kKeyShifts[k]);
    return bytes;
}

// The skin likelihood's spread in r about the skin locus: about the spread of the measured
// cheeks' r about their mean.
constexpr double kSkinLikelihoodSpread = 0.05;

// The tables of the camera white-balance data, all from colour science (colour_science.h): the
// sensitivities of an sRGB camera balanced for daylight, each channel then divided by its response
// to a 5,500 K Planckian radiator (see EstimatorSensitivities); the linearisation 10^-((v - 768) /
// 512) of the density codes of the camera's linear values, where white (768, the code of a channel
// at 255) and beyond read one code lighter, just above 1.0: the estimator takes a sample with a
// channel above 1.0 as clipped, and a channel clipped at white has lost its colour (under a warm
// cast the lightest neutral surfaces clip in red and would vote for a cooler light); the gray locus
// of Planckian radiators from 2,000 to 10,000 K through those sensitivities (b 0.008 to 0.481, the
// locus tables' span) and the skin locus of the measured skin under the same radiators, each with
// its colour-temperature table (b below or above a locus takes its end's r; the gray locus spans
// its whole table, the skin temperatures beyond the skin locus are 0, so no sample there votes);
// the skin likelihood, 255 on the skin locus falling as a Gaussian of the distance in r (0 beyond
// the locus's b by more than 0.02); and the brightness weight, 1,000 times the linear value, so
// that the mean weight of a sample is its brightness.
void PutWhiteBalanceTables(std::string& bytes) {
    const auto sensitivities = colour::EstimatorSensitivities();
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < 31; ++k)
            PutLittleEndian(bytes, 248 * c + 8 * k, sensitivities[c][k]);
    for (int v = 0; v < 4096; ++v) {
        const int read = v <= 768 ? v - 1 : v;
        PutLittleEndian(bytes, 744 + 8 * std::size_t(v), std::pow(10.0, -(read - 768) / 512.0));
    }
    const std::vector<colour::LocusPoint> gray = colour::GrayLocus(2000, 10000, 10);
    const std::vector<colour::LocusPoint> skin = colour::SkinLocus(2000, 10000, 10);
    // Entry k of the gray locus belongs to b index k + 8, of the skin locus to k + 1: the
    // samples whose b truncates to that thousandth, so each entry holds r at the middle of them.
    for (std::size_t k = 0; k < 473; ++k)
        PutLittleEndian(bytes, 33512 + 8 * k, colour::LocusRAt(gray, (double(k) + 8.5) / 1000));
    for (std::size_t k = 0; k < 336; ++k)
        PutLittleEndian(bytes, 37296 + 8 * k, colour::LocusRAt(skin, (double(k) + 1.5) / 1000));
    // Gray entry i covers b from 0.008309 + i / 10,000, skin entry i from i / 10,000 - 0.007655:
    // the temperature at its middle.
    for (std::size_t i = 0; i < 4724; ++i)
        PutLittleEndian(bytes, 40000 + 8 * i,
                        colour::LocusKelvinAt(gray, 0.008309 + (double(i) + 0.5) / 10000));
    // The skin table reaches b 0.3366, the skin locus only 0.290 (10,000 K): an entry beyond
    // either end of the locus is no skin under any light the estimator knows, so it holds 0, a
    // temperature outside the 2,000 .. 10,000 K that the estimator lets vote. At the locus's end
    // temperature those bluish samples (r near 0.435, b above 0.29) voted for 10,000 K skin.
    for (std::size_t i = 0; i < 3443; ++i) {
        const double b = (double(i) + 0.5) / 10000 - 0.007655;
        const bool onLocus = b >= skin.front().b && b <= skin.back().b;
        PutLittleEndian(bytes, 77792 + 8 * i, onLocus ? colour::LocusKelvinAt(skin, b) : 0.0);
    }
    for (std::size_t row = 0; row < 50; ++row) {
        for (std::size_t column = 0; column < 41; ++column) {
            const double r = double(row + 31) / 100, b = double(column) / 100;
            const double d = (r - colour::LocusRAt(skin, b)) / kSkinLikelihoodSpread;
            const bool near = b >= skin.front().b - 0.02 && b <= skin.back().b + 0.02;
            const int value = near ? int(std::lround(255 * std::exp(-d * d / 2))) : 0;
            PutLittleEndian<std::int32_t>(bytes, 106828 + 4 * (41 * row + column), value);
        }
    }
    for (std::size_t i = 0; i < 991; ++i) Put16(bytes, 115028 + 2 * i, int(1000 - i));
}

// The scalars chosen on the training photos of qel-setup-eval (each photo under its known casts
// and without one), where the plain rules of the scalar table below balance nothing. The
// estimator reads part of a warm scene's own colour as a warm light, so every choice trades the
// casts it removes against the harm it does to photos that were right:
// - the locus tolerance c0 0.04 (r within 0.04 of a locus votes), so that a cast photo's
//   near-neutral surfaces still reach the gray locus;
// - the skin pass's reward scale k 45: its reward for samples on the skin locus, 4,500 per unit
//   of support, outweighs the gap between the two loci's temperatures (at 1 the search preferred
//   gains under which no sample voted at all) without pulling a scene of warm colours (a cat's
//   fur, coffee) onto the skin locus by the most its gains allow, as 100 did;
// - the gray vote's spread 0.007 beyond its flat width 0.005 (the weight of a sample off the
//   gray locus in r falls as a Gaussian of that spread): at 0.01 a sample 0.03 off the locus, as
//   a neutral surface under the evaluation's green cast or a coloured surface in daylight, still
//   voted with a weight of 0.04, so that a warm scene's own colours pulled its estimate; a flat
//   width of 0.01 removed less of the casts;
// - the pass weight's corner c 1: a pass that one locus supports well counts in full (each pass
//   rewards one locus, so the other is mostly weak; at 0.5 the small tungsten-lit cat of the
//   set-up's road test kept most of its cast);
// - the usable samples' dark factors 0.25, 0.25 and 0.05 (a sample votes when each channel, the
//   blue of skin 0.05, exceeds 0.25 of the smallest channel maximum relative to the largest):
//   the lightest surfaces tell the light, dark ones mostly their own colour and the 8-bit steps;
//   at 0.01 the dark coffee and the cat's shadows read as a warm light (unfaulted training
//   photos DE 2.5, casts -1 % removed), at 0.1 and 0.45 the casts were removed less, and at 0.3
//   the small cat under a tungsten cast kept too few near-neutral samples;
// - the general search's gains limited to 0.85 .. 1.15 (green) and 0.8 .. 1.2 (red): on a scene
//   of colour ramps the search ran to its old limits (1.5) and blued a tungsten cast further,
//   while on the training photos the narrower range did as well; green reaches 1 / 1.15, the
//   gain that takes off the evaluation's green cast;
// - the least determination of a one-line scene 0.97: the estimator balances nothing in a
//   scene whose chromaticities lie on one line (b on r), a scene of one hue; at 0.9 it took the
//   training photos of brown and warm scenes under a 4,000 K or 2,856 K cast for such a scene
//   (their determination 0.89 to 0.95: the warm light itself lines their colours up) and left
//   the cast alone, and no training photo reaches 0.97 unfaulted or under any cast;
// - the pre-balance gain Kp 0: its weighted gray world pulled the warm training scenes toward
//   gray by the most its limits allow (0.06 density in red and blue) and removed less of a cast
//   than it added to the scenes that had none;
// - the strengths S0, S1 and the strong blue-green 0.7, and the tungsten strength 1: a frame
//   that the tungsten model reads as tungsten-lit gets the whole estimate, the others seven
//   tenths of it (on the training photos 22.0 % of the casts removed, 12 of 40 made worse and
//   their unfaulted copies DE 1.63, against 18.1 %, 13 and 1.85 at 1 and about the same at 0.8);
// - the final offsets limited to +-250 codes (about 0.5 density);
// - the gray balance of the averages kept at gain 0: it balances the whole picture's mean and
//   highlight densities, so a picture of one dominant colour (a green meadow) was pulled to gray
//   by it (DE 20 instead of 9 on the test's green picture), and no photo of the evaluation
//   reached it unfaulted.
constexpr std::pair<std::size_t, double> kChosenScalars[] = {
    {105736, 0.04},                                                   // c0
    {105656, 45},                                                     // k
    {105688, 0.007},                                                  // gray spread
    {105912, 1.0},                                                    // c
    {106088, 0.25},  {106096, 0.25}, {106104, 0.05},                  // dark factors
    {105792, 1.15},  {105800, 0.85}, {105808, 1.2},  {105816, 0.8},   // gain limits
    {106080, 0.97},                                                   // one-line determination
    {105336, 0.0},                                                    // Kp
    {106312, 0.7},                                                    // S0
    {106352, 0.7},                                                    // S1
    {106488, 0.7},                                                    // strong blue-green strength
    {106528, 1.0},                                                    // tungsten strength
    {106536, 250},   {106544, -250}, {106552, 250},  {106560, -250},  // red, blue offset limits
};

// The camera white-balance data: the tables above, the estimator's scalar parameters (plain
// rules, each inside the range the estimator checks) and the chosen scalars over them.
std::string CameraWhiteBalance() {
    std::string bytes(117010, '\0');
    PutWhiteBalanceTables(bytes);
    // Scalars (byte offset, value), each inside the range the estimator checks.
    static constexpr std::pair<std::size_t, double> kScalars[] = {
        {105336, 1.0},  {105344, 10},   {105352, 50},    {105360, 4000},  {105368, 100},
        {105376, 150},  {105384, 10},   {105392, 50},    {105400, 20000}, {105408, 20},
        {105416, 5},    {105424, 1},    {105432, 4094},  {105440, 10},    {105448, 4000},
        {105456, 100},  {105464, 100},  {105472, 50},    {105480, 2},     {105488, 2},
        {105496, 10},   {105504, -10},  {105512, 0.1},   {105520, 0.5},   {105528, 100},
        {105536, 1},    {105544, 1},    {105552, 2},     {105576, 1},     {105584, 1},
        {105592, 1},    {105600, 0.5},  {105608, 0.5},   {105640, 1e9},   {105648, -1e9},
        {105656, 1},    {105664, 1},    {105680, 0.005}, {105688, 0.01},  {105696, 0.005},
        {105704, 0.01}, {105736, 0.02}, {105744, 0.001}, {105752, 0.5},   {105760, 6000},
        {105768, 5000}, {105776, 5000}, {105784, 6000},  {105792, 1.5},   {105800, 0.6},
        {105808, 1.5},  {105816, 0.6},  {105824, -1},    {105872, 1},     {105880, 0.8},
        {105888, 0.2},  {105896, 10},   {105904, 10},    {105912, 0.5},   {105920, 1},
        {105928, 1},    {105936, 1},    {105944, 1},     {105952, 0.5},   {105960, 1},
        {105968, 1},    {105976, 0.5},  {105984, 0.1},   {105992, 0.8},   {106000, 1.0},
        {106008, 0.5},  {106016, 3000}, {106024, 7000},  {106032, 9000},  {106040, 0.5},
        {106048, 1},    {106056, 1},    {106064, 1},     {106072, 1},     {106080, 0.9},
        {106088, 0.01}, {106096, 0.01}, {106104, 0.01},  {106280, 0.5},   {106288, 0.5},
        {106296, 0.0},  {106304, 1.0},  {106312, 1},     {106320, 30},    {106328, 10},
        {106336, 900},  {106344, 1000}, {106352, 0.5},   {106360, 900},   {106368, -900},
        {106376, 0.5},  {106384, 900},  {106392, 1000},  {106400, 1},     {106464, 900},
        {106488, 0.5},  {106496, 1},    {106504, 500},   {106512, 0.2},   {106520, 0.2},
        {106528, 0.5},  {106536, 0.0},  {106544, 0.0},   {106552, 0.0},   {106560, 0.0},
        {106568, 0.8},  {106576, 0.2},  {106584, 0.05},  {106592, 0.1},   {106600, 10},
        {106608, 100},  {106616, 0.05}, {106624, 0.2},   {106632, 0.8},   {106640, 0.95},
        {106648, 0.5},  {106656, 0.8},  {106664, 0.8},   {106672, 0.5},   {106680, 0.8},
        {106688, 0.2},
    };
    for (const auto& [at, v] : kScalars) PutLittleEndian(bytes, at, v);
    for (const auto& [at, v] : kChosenScalars) PutLittleEndian(bytes, at, v);
    // The search's start: the simplex only ever moves within the plane its three start vertices
    // span, so they must not lie on one line through (1, 1). The default start (1, 1),
    // (1.05, 1) and (1, 1.05) (start values 6,000, 5,000, 5,000, 6,000 over a spread of 0.5);
    // the four probes (green, red) less green, less red, more green and more red by 0.1, paired
    // in that order; each probe's start takes it and halfway to it, and halfway to its partner,
    // a quarter turn from it in the plane. Probes opposite each other through (1, 1) with equal
    // shrink factors (0.9, 1.1 beside 1.1, 0.9, all 0.5) left every search on one line of gains
    // (red falling as green rises, or both together), where a green cast's gains are not.
    static constexpr double kProbes[8] = {0.9, 1.0, 1.0, 0.9, 1.1, 1.0, 1.0, 1.1};
    static constexpr double kShrink[12] = {0.5, 1, 0.5, 0.5, 0.5, 1, 0.5, 1, 0.5, 0.5, 0.5, 1};
    for (std::size_t i = 0; i < 8; ++i) PutLittleEndian(bytes, 106112 + 8 * i, kProbes[i]);
    for (std::size_t i = 0; i < 12; ++i) PutLittleEndian(bytes, 106176 + 8 * i, kShrink[i]);
    return bytes;
}

// The camera tone weight table: zeros, so the hybrid tone pulls nothing.
std::string NeutralToneWeights() {
    return std::string(8192, '\0');
}

// The camera builder's five filter rows {delay, alpha small x 128, alpha large x 128}: the
// constants the camera controller writes, 63, 104 (0.8125) and 122 (0.953125), in every row.
std::string CameraFilterRows() {
    std::string rows;
    for (int k = 0; k < 5; ++k) rows += {char(63), char(104), char(122)};
    return rows;
}

// Renewal parameters of an untuned stretch: no file makes the renewal the identity, since it maps
// each scan's percentile points onto fixed levels. The 1, 50 and 99 % points go to codes 819,
// 1,126 and 1,792 (densities 0.10, 0.70 and 2.00), the fallback line through the same ends; the
// identity matrix (100 on the diagonal, in hundredths) and a slope limit of 4.0.
std::string UntunedRenewal() {
    std::string bytes(272, '\0');
    auto put3 = [&](std::size_t field, double v) {
        for (std::size_t c = 0; c < 3; ++c) PutLittleEndian(bytes, 8 * (3 * field + c), v);
    };
    put3(0, 819.0);   // low-point outputs
    put3(1, 819.0);   // fallback low-point outputs
    put3(2, 1.0);     // low-point percentages
    put3(3, 1792.0);  // high-point outputs
    put3(4, 1792.0);  // fallback high-point outputs
    put3(5, 99.0);    // high-point percentages
    put3(6, 1126.0);  // middle-point outputs
    put3(7, 50.0);    // middle-point percentages
    for (std::size_t c = 0; c < 3; ++c) PutLittleEndian(bytes, 192 + 8 * (4 * c), 100.0);
    PutLittleEndian(bytes, 264, 4.0);  // largest slope
    return bytes;
}

}  // namespace

std::string NeutralFilmSharpInputTable() {
    std::string bytes(14706, '\0');
    constexpr std::size_t kSource = 8200;
    constexpr std::size_t kPairs = 8 * 10 * 2;
    constexpr std::size_t kClasses = 8 * 10;
    Fill16(bytes, kSource + 2026, kPairs, 100);      // low strengths
    Fill16(bytes, kSource + 2346, kPairs, 100);      // high strengths
    Fill16(bytes, kSource + 2666, kPairs, 200);      // luminance strength low
    Fill16(bytes, kSource + 2986, kPairs, 200);      // luminance strength high
    Fill16(bytes, kSource + 3466, kClasses * 3, 1);  // channel weights
    Fill16(bytes, kSource + 3946, kPairs, -1023);    // lower limits
    Fill16(bytes, kSource + 4266, kPairs, 1023);     // upper limits
    Fill16(bytes, kSource + 4746, kClasses, 100);    // sRGB factor low
    Fill16(bytes, kSource + 4906, kClasses, 100);    // sRGB factor high
    for (std::size_t i = 0; i < kClasses; ++i) {
        const int values[4] = {100, 100, 255, 0};
        for (std::size_t j = 0; j < 4; ++j) Put16(bytes, kSource + 5066 + 8 * i + 2 * j, values[j]);
    }
    return bytes;
}

std::string NeutralFilmSharpOutputTable() {
    std::string bytes(332, '\0');
    for (std::size_t n = 0; n < 9; ++n) Put32(bytes, 296 + 4 * n, 1000);
    return bytes;
}

// The words of the film set-up numerics (frame analysis, frame tone curves, roll averaging):
// range K 1000, normalisation divisor P 1000, FilmEnd start level S 1066; an identity default
// FilmEnd table (FilmEnd only moves the film base to S), contrast gains 1000 (contrast 1.0),
// gray-axis weights 1, chroma and seed thresholds so high that no pixel is coloured (growing
// distances 0), and the similarity factor 1.0 at index 0 only, so each frame keeps its own
// gray balance.
void PutFilmNumericWords(std::string& bytes) {
    Put16(bytes, 2, 1000);   // K
    Put16(bytes, 48, 1000);  // P
    Put16(bytes, 50, 1066);  // S
    for (int i = 0; i < 4096; ++i) Put16(bytes, 138 + 2 * i, i);
    Fill16(bytes, 8330, 256, 1000);
    Fill16(bytes, 10890, 1024, 1);
    Fill16(bytes, 13538, 300, 30000);
    for (std::size_t i = 0; i < 1024; ++i) Put32(bytes, 15456 + 4 * i, 2000000000);
    PutLittleEndian(bytes, 28816, 1.0);
}

// The words of the film tone kernels (gray balance across frames, colour-region search and
// verification), by word index (byte 2n). Gain ceiling and floor targets 1024, so the kind-0
// limits keep every gain at 1.0 for any strength; level weights 1; flat templates at the
// stretch's mid level 650. The words left 0 are neutral as they are: limit strengths (the
// limits stay at 1024), fit confidences (each frame keeps its own-mean default lines), the
// fixed and mixed offsets, and both colour tables, which mark no colour as a reference, so the
// search finds no region.
void PutFilmAnalysisWords(std::string& bytes) {
    const auto fillWords = [&](std::size_t word, std::size_t count, int value) {
        Fill16(bytes, 2 * word, count, value);
    };
    fillWords(16, 6, 1024);       // gain ceiling targets R, G, B, then floor targets
    fillWords(7369, 256, 1);      // level weights
    fillWords(27329, 2000, 650);  // four 10 x 10 templates, then four 20 x 20
}

// The words of the film region analysis (word n at byte 2n): level statistics over the 1 %
// at each end (words 2..5: 1, 1, 99, 99); near-neutral seeds at most 10 % of the block pixels
// (word 7), chroma limits 60 (words 8, 9, in the scaled colour units of 1000 / 512 a density
// code), growth tolerances 40 (words 10, 11), bright seeds above relative level 2,700 (word
// 12: 300) and dark seeds below 300 (word 13); no grid margins (words 26, 27); every share and
// position weight 100 (words 4421..5444, 7625..7724), so the weighted level is the plain mean
// of its colour cells. The aim level (word 22) is the CONTRAST_KEY pivot's 1066.
void PutRegionProfileWords(std::string& bytes) {
    const int words[][2] = {{2, 1},   {3, 1},   {4, 99},   {5, 99},   {7, 10},    {8, 60}, {9, 60},
                            {10, 40}, {11, 40}, {12, 300}, {13, 300}, {22, 1066}, {26, 0}, {27, 0}};
    for (const auto& w : words) Put16(bytes, 2 * static_cast<std::size_t>(w[0]), w[1]);
    Fill16(bytes, 2 * 4421, 1024, 100);
    Fill16(bytes, 2 * 7625, 100, 100);
}

// The negative-film reference parameters: zeros but the CONTRAST_KEY pivot, the face density
// limits that every frame density lies within, and the neutral words of the film numerics,
// the film tone kernels and the region analysis.
std::string NeutralNegaRefParam() {
    std::string bytes(58664, '\0');
    Put16(bytes, 44, 1066);
    Put16(bytes, 38152, -1000);
    Put16(bytes, 38192, 2000);
    PutFilmNumericWords(bytes);
    PutFilmAnalysisWords(bytes);
    PutRegionProfileWords(bytes);
    return bytes;
}

// The reversal-film fields that the set-up corrections read: zero LUMIVEX tables P and N; a
// reference area (both sets) of scale 1.0, limits 1.0, no level offsets, the blending weight off
// and identity level and output tables, so every level maps to itself; the CONTRAST_KEY pivot
// 1066; zero filter constants and Lutw.
void PutReversalCorrectionFields(std::string& bytes) {
    constexpr std::size_t kArea = 53252;
    for (std::size_t t = 0; t < 2; ++t) {
        Put16(bytes, kArea + 2 * t, 0);
        Put32(bytes, kArea + 12 + 8 * t, 10000);
        Put32(bytes, kArea + 12 + 8 * t + 4, 10000);
        Put32(bytes, kArea + 12316 + 4 * t, 10000);
        // The level table's first halves (its second halves are not read) are the identity
        // characteristic of the tone fields.
        for (std::size_t v = 0; v < 4096; ++v) {
            Put16(bytes, kArea + 12340 + 4 * (t * 4096 + v), static_cast<int>(v));
        }
        for (std::size_t j = 0; j < 16384; ++j) {
            Put16(bytes, kArea + 45108 + 4 * (t * 16384 + j), static_cast<int>(j));
            Put16(bytes, kArea + 45108 + 4 * (t * 16384 + j) + 2, static_cast<int>(j));
        }
    }
    Put16(bytes, 242432, 1066);
}

// 62 lens records of 48 bytes {int16 enable, int16 key, ...}: keys 0..61, all disabled, so no
// frame gets lens shading.
std::string NeutralLensRefParam() {
    std::string bytes(2976, '\0');
    for (int key = 0; key < 62; ++key) Put16(bytes, 48 * static_cast<std::size_t>(key) + 2, key);
    return bytes;
}

// rangeNumTone 1, no resemble windows: every frame alone.
std::string NegaSetupInitValues() {
    std::string bytes(6, '\0');
    Put16(bytes, 0, 1);
    return bytes;
}

// Four zero counts: no balance tables.
std::string EmptyNegaAwbParam() {
    return std::string(16, '\0');
}

// Two target-level models of no feature, one class and no component, intercept 0: the class
// regression gives 0, and no clamp switch is set.
std::string NeutralNegaAeParam() {
    std::string bytes(34872, '\0');
    for (std::size_t model : {std::size_t{8}, std::size_t{16240}}) Put32(bytes, model + 4, 1);
    return bytes;
}

// ---- "ReversalRefParam.dat" -------------------------------------------------------------------

// The reversal tone profile's fields: identity reference FilmEnd, measurement and
// characteristic tables, gamma 1.0, scale 256 (c = 1) and offset 0 for both selectors, the
// contrast limit 1023 and a version-4 tone model with every stage off and zero combination
// parameters. Every curve of a slide is then the identity but the 12 -> 10 contrast table.
void PutReversalToneFields(std::string& bytes) {
    constexpr std::size_t kReferenceFilmEnd = 4100, kMeasurementTables = 28676;
    constexpr std::size_t kGamma = 65568, kScale = 65576, kOffset = 65584;
    constexpr std::size_t kCharacteristic = 65592, kToneModel = 229432, kLimitBlock = 242428;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (int i = 0; i < 4096; ++i) {
            Put16(bytes, kReferenceFilmEnd + 2 * (4096 * ch + i), i);
            Put16(bytes, kMeasurementTables + 2 * (4096 * ch + i), i);
        }
    }
    for (std::size_t s = 0; s < 2; ++s) {
        Put32(bytes, kGamma + 4 * s, 10000);
        Put32(bytes, kScale + 4 * s, 2560000);
        Put32(bytes, kOffset + 4 * s, 0);
        for (int i = 0; i < 4096; ++i) Put32(bytes, kCharacteristic + 4 * (4096 * s + i), i);
    }
    Put32(bytes, kToneModel, 4);
    Put32(bytes, kLimitBlock, 1023);
}

std::string NeutralReversalRefParam() {
    std::string bytes(246548, '\0');
    PutReversalToneFields(bytes);
    PutReversalCorrectionFields(bytes);
    return bytes;
}

const std::vector<SetupKitFile>& SetupKitFiles() {
    static const std::vector<SetupKitFile> files = {
        {"tung-bst.txt", TungstenModel, "Dsc"},
        {"suns-bst.txt", NeutralBoostModel, "Dsc"},
        {"tung-cnf.txt", IdentityConfidenceCurve, "Dsc"},
        {"suns-cnf.txt", NeutralConfidenceCurve, "Dsc"},
        {"DotageRefParam.dat", NeutralDotageTable, "Common"},
        {"LutwRefParam.dat", NeutralDotageLuts, "Common"},
        {"Dkeyshift.dat", CameraKeyShifts, "Dsc"},
        {"DscAeClst.dat", CameraExposureClusters, "Dsc"},
        {"Awb.dat", CameraWhiteBalance, "Dsc"},
        {"lutw12.dat", NeutralToneWeights, "Dsc"},
        {"FilterPrm.dat", CameraFilterRows, "Dsc"},
        {"Renewal.dat", UntunedRenewal, "Scnrref"},
        {"NegaRefParam.dat", NeutralNegaRefParam, "Scnrng"},
        {"NegaSetupInitPrm.dat", NegaSetupInitValues, "Scnrng"},
        {"NegaAwbParam.dat", EmptyNegaAwbParam, "Scnrng"},
        {"NegaAeParam.dat", NeutralNegaAeParam, "Scnrng"},
        {"ReversalRefParam.dat", NeutralReversalRefParam, "Scnrrv"},
        {"LensRefParam.dat", NeutralLensRefParam, "Common"},
    };
    return files;
}

std::string WriteSetupKit(const std::filesystem::path& folder,
                          const std::function<void(const std::filesystem::path&)>& progress) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot make the folder " + folder.string() + ": " + error.message();
    for (const SetupKitFile& file : SetupKitFiles()) {
        const std::filesystem::path path = folder / file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.imbue(std::locale::classic());
        out << file.contents();
        out.close();
        if (!out) return "cannot write " + path.string();
        if (progress) progress(path);
    }
    return {};
}

}  // namespace qoro
