// The exposure classification of a negative frame: the frame's sampled image is converted
// through the roll's gray-balance tables and the frame's FilmEnd curves, 173 scene features are
// measured in two passes (all pixels, then the near-neutral ones), a model-chosen subset is
// standardised, projected onto at most five components and matched to the nearest class
// centre, whose two linear predictions (red, blue) are damped by the frame's density above its
// base, by their size and by their hue. The result becomes three shift curves (the profile's
// gray-balance group) and gain/offset words.
//
// The model (ToneClassModel) is data of the set-up folder, so ToneAllocFeatureArrays checks its
// counts and feature indices before anything reads it; the later steps trust a model that
// passed. Everything runs on the caller's thread; no state is kept between calls. Codes: 0,
// 17 (memory), 145 (a model outside its limits).
#pragma once

#include <cstdint>
#include <span>

#include "film/film_buffer.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"

namespace qoro {

// The feature vector: indices 0..172 are written, the rest stay 0.
inline constexpr int kToneFeatureSlots = 200;
inline constexpr int kToneFeaturesWritten = 173;
// Limits of a model.
inline constexpr int kToneMaxFeatures = 25;
inline constexpr int kToneMaxComponents = 5;
inline constexpr int kToneMaxTerms = 35;

// Default film-base densities R, G, B of the film parameter block (word n at byte 2n).
inline constexpr std::size_t kDefaultFilmBaseWord = 28;

// The inputs of one class's two predictors: {terms - 1, values} for red, then for blue.
struct TonePredictorInputs {
    struct Group {
        std::int32_t lastTerm;  // term count minus one
        double values[kToneMaxTerms];
    } red, blue;
};

// A class's two predictions, rounded.
struct TonePredictedPair {
    std::int32_t red;
    std::int32_t blue;
};

// The classification's work arrays, sized by the model (zeroed). correction is {red, 0, blue}.
struct ToneFeatureArrays {
    FilmBuffer<double> selected;                // N raw features
    FilmBuffer<double> standardised;            // N
    FilmBuffer<double> components;              // M
    FilmBuffer<double> distances;               // K
    FilmBuffer<TonePredictorInputs> inputs;     // K
    FilmBuffer<TonePredictedPair> predictions;  // K
    std::int32_t correction[3] = {0, 0, 0};
};

// Checks the model (N <= 25, M <= 5, T <= 35 in every predictor, prediction count = K, every
// feature index 0..199, no negative count, tables present for non-zero counts): 145 when it
// fails. Then allocates and zeroes the arrays: 17 when memory is short (nothing kept), else 0.
SetupCode ToneAllocFeatureArrays(const ToneClassModel& model, ToneFeatureArrays* arrays);

// Converts the sampled image through gray-balance tables (set B: the roll profile's FilmEnd
// group) then the frame's FilmEnd curves (set A), runs both measurement passes into a feature
// vector and gathers the model's raw features and predictor inputs into the arrays. 0, 17
// (memory, everything freed) or the curve composition's 209. features, when not null, receives
// the whole feature vector (kToneFeatureSlots doubles; tests and dumps).
SetupCode ToneExtractFeatures(const ImageRgb16& sampled, const ChannelCurveSet& frameFilmEnd,
                              const ChannelCurveSet& grayBalanceTables, const ToneClassModel& model,
                              ToneFeatureArrays* arrays, double* features = nullptr);

// standardised i = (raw i - mean i) / deviation i, for i < N.
SetupCode ToneNormalizeFeatures(std::int32_t n, const ToneFeatureStat* stats, const double* raw,
                                double* standardised);
// component k = sum over i < N of standardised i x projection[k][i], for k < M.
SetupCode ToneProjectFeatures(std::int32_t n, std::int32_t m, const double (*projection)[25],
                              const double* standardised, double* components);
// distance c = sum over k < M of (centre[c][k] - component k)^2, for c < K.
SetupCode ToneClassDistances(std::int32_t m, std::int32_t k, const double (*centres)[5],
                             const double* components, double* distances);
// Each class's red and blue predictions: the sums of input x coefficient, rounded half away
// from zero.
SetupCode TonePredictCorrections(std::int32_t k, const TonePrediction* records,
                                 const TonePredictorInputs* inputs, TonePredictedPair* out);
// The nearest class's predictions (first on ties), damped by density, depth, size and hue:
// correction {red, 0, blue}. K = 0 gives {0, 0, 0}. words: the film parameter block (its
// default film bases at word 28 are read when the result's first base is 0); 145 when short.
SetupCode ToneSelectBestClass(std::int32_t k, const double* distances, const FilmToneResult& result,
                              std::span<const std::int16_t> words,
                              const TonePredictedPair* predictions, std::int32_t correction[3]);

// Kinds 0 and 1: gray-balance curve c = {type 1, k[c] - 512.0, 1.0, 0, 0}, classification gain
// 1024 and offset k[c] in the result and the parameter output record (gains, grayOffsets).
// Other kinds: the same with k = 0. Returns 0.
SetupCode ToneApplyClassCorrection(std::int32_t kind, const std::int32_t correction[3],
                                   ChannelCoefSet* grayBalance, FilmToneResult* result,
                                   ExpCondData* paramOutput);

// Releases the arrays (a later release does nothing). Returns 0.
SetupCode ToneFreeFeatureArrays(ToneFeatureArrays* arrays);

// The whole classification step in the driver's order: allocate, extract, classify only when
// the result's three film bases are non-zero and its skip byte is 0, then always apply the
// correction (into profile->grayBalance, result, paramOutput) and free. profile->filmEnd is
// read as the gray-balance tables. The first non-zero code is returned, unprefixed.
SetupCode ToneClassifyExposure(const ImageRgb16& sampled, const ChannelCurveSet& frameFilmEnd,
                               const ToneClassModel& model, std::span<const std::int16_t> words,
                               std::int32_t kind, FilmToneProfile* profile, FilmToneResult* result,
                               ExpCondData* paramOutput);

}  // namespace qoro
