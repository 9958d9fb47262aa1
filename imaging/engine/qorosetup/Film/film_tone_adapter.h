// The film tone-profile driver in the driver table's form (filmCalcToneProfile): the
// controller's records turned field by field into the driver's (the frame image and condition
// hold the same fields in the same order under the controller's names; the exposure-balance
// tables become the classification model; the tone block's five groups become the frame tables
// and go back after the run). Whoever installs it links the film set-up objects
// (LumaforgeSetupFilm, LumaforgeAnalysisFilm, LumaforgeAnalysis).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_tone_driver.h"
#include "Film/nega_records.h"

namespace qoro {

namespace film_tone_adapter {

// The controller's records and the driver's hold the same fields at the same places.
static_assert(sizeof(NegaFrameImage) == sizeof(FilmFrameImage) &&
              offsetof(NegaFrameImage, cropX) == offsetof(FilmFrameImage, windowX) &&
              offsetof(NegaFrameImage, resolution) == offsetof(FilmFrameImage, radiusScale));
static_assert(sizeof(NegaFrameCondition) == sizeof(ToneCondition) &&
              offsetof(NegaFrameCondition, filmKey) == offsetof(ToneCondition, kind) &&
              offsetof(NegaFrameCondition, gradeOn) == offsetof(ToneCondition, shadingEnable) &&
              offsetof(NegaFrameCondition, gradeValue1) == offsetof(ToneCondition, furtherPercent));
static_assert(sizeof(ToneFeatureStat) == 24 && sizeof(TonePrediction) == 848);

inline FilmFrameImage FrameImage(const NegaFrameImage& f) {
    return FilmFrameImage{
        f.pixels,    f.width,      f.height, f.cropWidth, f.cropHeight,
        f.halfWidth, f.halfHeight, f.cropX,  f.cropY,     static_cast<std::uint32_t>(f.resolution)};
}

inline ToneCondition Condition(const NegaFrameCondition& c) {
    ToneCondition t{};
    t.baseR = c.scan[0];
    t.baseG = c.scan[1];
    t.baseB = c.scan[2];
    t.lensKey = c.gradeValue2;
    for (int i = 0; i < 3; ++i) {
        t.shadowSlope[i] = c.filmAdjust[i];
        t.grayBase[i] = c.adjust[i];
        t.midSlope[i] = c.filmAdjustRest[i];
        t.highlightSlope[i] = c.filmAdjustRest[3 + i];
    }
    t.kind = c.filmKey;
    t.gain1Enable = c.option1On;
    t.gain2Enable = c.option2On;
    t.gain1Percent = c.option1Value;
    t.gain2Percent = c.option2Value;
    t.shadingEnable = c.gradeOn;
    t.furtherPercent = c.gradeValue1;
    return t;
}

// The four tables of "NegaAwbParam.dat" copied into typed arrays (the model points into them).
struct ClassModel {
    std::vector<ToneFeatureStat> features;
    std::vector<double> projection;  // rows of 25
    std::vector<double> centres;     // rows of 5
    std::vector<TonePrediction> predictions;
    ToneClassModel model{};

    explicit ClassModel(const NegaAwbTables& t) {
        Copy(features, t.table0, t.count0);
        Copy(projection, t.table1, t.count1, 25);
        Copy(centres, t.table2, t.count2, 5);
        Copy(predictions, t.table3, t.count3);
        model = ToneClassModel{t.count0, features.data(),
                               t.count1, reinterpret_cast<const double(*)[25]>(projection.data()),
                               t.count2, reinterpret_cast<const double(*)[5]>(centres.data()),
                               t.count3, predictions.data()};
    }
    template <typename T>
    static void Copy(std::vector<T>& to, const std::uint8_t* from, std::int32_t count,
                     std::size_t perEntry = 1) {
        if (!from || count <= 0) return;
        to.resize(static_cast<std::size_t>(count) * perEntry);
        std::memcpy(static_cast<void*>(to.data()), from, to.size() * sizeof(T));
    }
};

}  // namespace film_tone_adapter

inline SetupCode FilmCalcToneProfileDriver(
    const NegaFrameImage* frame, const NegaFrameCondition* condition,
    const FilmStructRecord* structRecord, FilmFrameAnalysis* const* analyses, const FrameSet* list,
    const std::uint8_t* paramArea, const std::uint8_t* lensRef, const NegaAwbTables* awb,
    const std::uint8_t* aeParam, FrameToneBlock* tone, FilmToneProfile* profile,
    FilmToneResult* features, ExpCondData* expCond) {
    if (!frame || !condition || !awb || !tone) {
        return CalcFilmToneProfile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    const FilmFrameImage image = film_tone_adapter::FrameImage(*frame);
    ToneCondition toneCondition = film_tone_adapter::Condition(*condition);
    const film_tone_adapter::ClassModel model(*awb);
    auto tables = std::make_unique<FrameToneTables>();
    tables->filmEnd = tone->underOver;
    tables->shading = tone->lens;
    tables->grayBalance = tone->blsl;
    tables->density = tone->rangeAdj;
    tables->contrast = tone->to10Table;
    const SetupCode code = CalcFilmToneProfile(&image, &toneCondition, structRecord, analyses, list,
                                               paramArea, lensRef, &model.model, aeParam,
                                               tables.get(), profile, features, expCond);
    tone->underOver = tables->filmEnd;
    tone->lens = tables->shading;
    tone->blsl = tables->grayBalance;
    tone->rangeAdj = tables->density;
    tone->to10Table = tables->contrast;
    return code;
}

}  // namespace qoro
