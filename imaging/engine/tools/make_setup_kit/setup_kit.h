// The set-up data kit: the text and binary files of a device class folder that the set-up
// controllers read whole. Every file is made by a fixed rule, so the kit can be rebuilt at
// any time; a site replaces a file with its own measured data under the same name.
//
// Files so far (the camera class's light-source models, in the C locale, and its exposure
// data):
// - "tung-bst.txt", "suns-bst.txt": term count 0, table length 1: no term, score 0.0;
// - "tung-cnf.txt", "suns-cnf.txt": two points (-10000, 0) and (10000, 0): confidence 0
//   at every score, so the scene correction sees no light-source bias;
// - "DotageRefParam.dat" (240 bytes): zero rows: no delay, alphas and start factors 0;
// - "LutwRefParam.dat" (8,192 bytes): zero tables: no pull.
// Films get no real sharpening or dotage from the kit: the user sharpness tables below build
// the sharpening-off tables in mode 0.
// - "Dkeyshift.dat": the three key shifts, fitted by qel-setup-fit with the exposure model: 0, 0
//   and 14 hundredths of density for bright frames;
// - "DscAeClst.dat": exposure cluster data of 36,776 bytes whose two sets hold the exposure model
//   that qel-setup-fit fitted on real photos with known exposure faults: one cluster predicting
//   the base shift from the share of clipped red (class code 0, 100 with faces); the density
//   shift's fixed rules still apply.
// - "Awb.dat": white-balance data of 117,010 bytes: the camera sensitivities, gray locus and
//   gray-locus temperatures from colour science (an sRGB camera balanced for daylight under
//   Planckian radiators and CIE daylight, see colour_science.h), the skin locus and its
//   temperatures from skin measured on real portraits under the same illuminants, the skin
//   likelihood and brightness weights to match, and the estimator's scalars, of which those
//   that decide how much it corrects were chosen on the training photos of qel-setup-eval.
// - "lutw12.dat" (8,192 bytes): a zero tone weight table: the hybrid tones pull nothing;
// - "FilterPrm.dat" (15 bytes): five equal rows {63, 104, 122}, the camera controller's own
//   filter constants, so the print scale does not change the tone filter;
// - "Renewal.dat" (272 bytes, read from the "Scnrref" class folder): an untuned stretch, since no
// file makes the
//   renewal the identity: the 1, 50 and 99 % points onto codes 819, 1,126 and 1,792 (densities
//   0.10, 0.70, 2.00), the fallback line through the same ends, the identity matrix (100 on the
//   diagonal, in hundredths) and a slope limit of 4.0.
// - the negative-film files (read from the "Scnrng" class folder, "LensRefParam.dat" from
//   "Common"): "NegaRefParam.dat" (58,664 bytes) zero but the CONTRAST_KEY pivot 1066 at byte 44,
//   the face density limits -1,000 and 2,000 at 38,152 and 38,192, so no face is ever
//   corrected, and the film numerics' neutral words: K 1000 (byte 2), P 1000 (48), S 1066 (50),
//   the identity default FilmEnd table (138), contrast gains 1000 (8,330), gray-axis weights 1
//   (10,890), chroma thresholds 30,000 (13,538) and seed thresholds 2,000,000,000 (15,456) that
//   colour no pixel, similarity factor 1.0 at index 0 (28,816), and the film tone kernels'
//   neutral words: gain ceiling and floor targets 1024 (32), limit strengths and fit
//   confidences 0, so each frame keeps its own-mean gray balance at gain 1.0, level weights 1
//   (14,738), fixed offsets 0, both colour tables 0 (no reference colour: the colour-region
//   search finds no region) and templates flat 650 (54,658); "NegaSetupInitPrm.dat"
//   {1, 0, 0}: every frame alone; "NegaAwbParam.dat" four zero counts; "NegaAeParam.dat"
//   (34,872 bytes) zero; "LensRefParam.dat" (2,976 bytes): lens keys 0..61, all disabled. Film
//   frames set up from the kit get no film correction.
// - "ReversalRefParam.dat" (246,548 bytes, "Scnrrv"): the reversal tone fields are identity
//   FilmEnd, measurement and characteristic tables, gamma 1.0, scale 256, offset 0, contrast
//   limit 1023 and a version-4 tone model with every stage off: slides get no real correction,
//   only the 12 -> 10 contrast table; the correction fields are zero LUMIVEX tables, a reference
//   area of scale 1.0 with identity level and output tables, the weight off and limits 1.0, no
//   level offsets, the CONTRAST_KEY pivot 1066, zero filter constants and Lutw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qoro {

struct SetupKitFile {
    const char* name;
    std::string (*contents)();
    // The folder under a station's "Setup" folder that reads the file (a class folder or
    // "Common"); null for a file that no station folder reads.
    const char* stationClass = nullptr;
};

// The files the kit writes, in the order it writes them.
const std::vector<SetupKitFile>& SetupKitFiles();

// The user's neutral film sharpness tables (input 14,706 bytes, output 332 bytes; the film
// structure builder carries them in device profiles): zero emphasis and coefficients, unit
// strengths (100; luminance strengths 200; channel weights 1), widths 0, limits -1023 and
// 1023, output factors 1000, sRGB factors 100 and sRGB values {100, 100, 255, 0}; every other
// byte 0.
std::string NeutralFilmSharpInputTable();
std::string NeutralFilmSharpOutputTable();

// One feature of a linear exposure model: the scene slot and its coefficient.
struct ExposureTerm {
    std::int32_t slot;
    double coefficient;
};

// Exposure cluster data whose two sets hold the same one-cluster model: the prediction is the
// intercept plus each term's coefficient times its slot, no component (one cluster needs no
// distance), blend weight 1 and no feature limits.
std::string LinearExposureClusters(double intercept, std::span<const ExposureTerm> terms);
// Rewrites the model of such data in place (feature count, slots, coefficients, intercept; one
// cluster, no component).
void SetLinearExposureModel(std::string& clusters, double intercept,
                            std::span<const ExposureTerm> terms);

// The frames with faces split in two clusters on one component, p = the chosen face density +
// lightWeight x the lightest 1 % point of the luminance density + meanWeight x the mean
// luminance density (all hundredths of density): a frame whose p exceeds the threshold (a dark
// face in a dense frame without light tones) takes the second cluster, the first's model with
// its intercept lower by interceptDrop. A drop of 0 keeps the one cluster.
struct DarkFaceFrames {
    double lightWeight = 0;
    double meanWeight = 0;
    double threshold = 0;
    double interceptDrop = 0;
};
// Adds the split to the set with faces of data that SetLinearExposureModel wrote (after it).
void SetDarkFaceFrames(std::string& clusters, const DarkFaceFrames& dark);

// A light-source model of one term whose confidence ramps across a gap of one scene feature
// (1-based index into the 1,265 features): 1 at or beyond `light` (below it when `lightBelow`),
// 0 at or beyond `other` on the other side, linear in between, over a table of 100 cells.
struct LightSourceRamp {
    std::int32_t feature = 0;
    bool lightBelow = false;
    double light = 0, other = 0;
};
// The model file ("%d" term count, "%d" table length, then the term's value, feature index and
// table) and its confidence curve file (the score as the confidence, 0 .. 1). A ramp of feature 0
// (the fit found no feature that parts the frames) is the model without a term: score 0.
std::string LightSourceRampModel(const LightSourceRamp& ramp);
std::string IdentityConfidenceCurve();

// Exposure cluster data whose two sets read no feature and hold one cluster with intercept 0:
// base shift 0 for every frame (the exposure fit's stand-in for the kit's model).
std::string NeutralExposureClusters();

// Writes every kit file into folder (made when missing, files replaced), calling progress with
// each path written. Returns an empty text, or a message naming the path that failed.
std::string WriteSetupKit(const std::filesystem::path& folder,
                          const std::function<void(const std::filesystem::path&)>& progress);

}  // namespace qoro
