// Roll averaging of negative tone results: when the negative controller makes a frame's set-up
// profile it may smooth the frame's tone result with those of other frames of the roll. Each
// averaging object's Execute averages the tone results of a set of frames into one averaged
// result, writes the frame's output tone profile from it and updates the parameter output
// record (the frame's ExpCondData). The controller picks the object by the frame's averaging
// mode (MakeToneAverager) and owns every record; the objects keep nothing between calls.
//
// The tone-kernel words of FilmToneResult that the averaging reads (block size, spreads, mid
// levels, target level, image mean) are named by ToneResultWord below.
#pragma once

#include <cstdint>
#include <memory>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

// Index of a tone-kernel word in FilmToneResult::kernelWords.
enum ToneResultWord : int {
    kWordBlockWidth = 0,
    kWordBlockHeight = 1,
    kWordBalancedMeans = 2,  // R, G, B
    kWordSpreads = 5,        // R, G, B
    kWordMids = 8,           // R, G, B
    kWordTargetLevel = 11,
    kWordImageMean = 12,
};

enum : SetupCode {
    kFixedNullArgument = 0x3121,
    kFixedEmptySet = 0x31B1,
    kPlainNullArgument = 0x3221,
    kWeightedNullArgument = 0x3021,
    kWeightedBadPosition = 0x3091,
};

// The arguments of every averaging object. profiles and results are arrays of set.count
// pointers (the set's frames in order); negaRef is the whole "NegaRefParam.dat".
struct ToneAverageArgs {
    const FilmToneProfile* const* profiles;
    const FilmToneResult* const* results;
    const FrameSet* set;
    const std::uint8_t* negaRef;
    FilmToneProfile* outputProfile;
    FilmToneResult* averagedResult;
    ExpCondData* paramOutput;
};

class CToneAverager {
  public:
    virtual ~CToneAverager() = default;
    virtual SetupCode Execute(const ToneAverageArgs& args) = 0;
};

// Mode 1: the FilmEnd slopes and offsets averaged; target level 595, contrast 1000, gains 1024,
// gray offsets 0. 0x3121 for a null argument, 0x31B1 for an empty set.
class AverageToneResultsFixed : public CToneAverager {
  public:
    SetupCode Execute(const ToneAverageArgs& args) override;
};

// Mode 2: target level, contrast, FilmEnd slopes and offsets, gains and gray offsets averaged.
// 0x3221 for a null argument, 177 for an empty set.
class AverageToneResultsPlain : public CToneAverager {
  public:
    SetupCode Execute(const ToneAverageArgs& args) override;
};

// Other modes: the other frames weighted by their histogram similarity to the current frame
// (which counts 100), and the gray balance averaged over the neighbours whose channel means are
// close. 0x3021 for a null argument, 0x3091 for a position outside the set (nothing written),
// 17 when the weights cannot be had (the averaged result and the gray balance are then written).
class AverageToneResultsWeighted : public CToneAverager {
  public:
    explicit AverageToneResultsWeighted(std::int16_t parameter = 0) : m_parameter(parameter) {}
    SetupCode Execute(const ToneAverageArgs& args) override;
    std::int16_t Parameter() const { return m_parameter; }

  private:
    std::int16_t m_parameter;  // carried for the controller; the averaging does not read it
};

// The object of an averaging mode: 1 fixed, 2 plain, any other weighted.
std::unique_ptr<CToneAverager> MakeToneAverager(int mode, std::int16_t parameter);

// 0..100: how closely other's channel histograms follow current's, both binned by current's
// spreads and mid levels.
int CalcFrameSimilarity(const FilmToneResult& other, const FilmToneResult& current);

}  // namespace qoro
