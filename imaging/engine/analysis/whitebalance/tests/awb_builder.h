// A white-balance parameter file for tests: every scalar inside the checked ranges, a
// linearisation of 10^-((v - 768) / 512) limited to 1.0, flat gray and skin loci, 5,500 K
// temperature tables, flat sensitivities, likelihood 0, brightness weights 1,000 and wide
// offset limits. Tests change single values through Set.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "whitebalance/awb_model.h"
#include "whitebalance/wb_estimator.h"

namespace qoro::wbtest {

// Entries of the flat gray locus; equal red, green and blue shares of a sum of 1 give 1/3 each.
// kSkinR sits well above it, so gray and skin samples stay apart in tests.
inline constexpr double kGrayR = 1.0 / 3;
inline constexpr double kSkinR = 0.45;

// Owns one parameter block and writes it by byte offset. The constructor lays down a complete
// default file, and a test then overwrites single values; the setters return the builder, so such
// changes chain, and the last write to an offset wins.
class AwbBuilder {
  public:
    AwbBuilder() : m_model(std::make_unique<DscWhiteBalanceModel>()) {
        // Must come first: whatever the lines below leave out reads as 0. The skin likelihoods
        // rely on this, as nothing else here fills them.
        std::memset(m_model->bytes, 0, sizeof m_model->bytes);
        // Three tables of 31 doubles, 248 bytes apiece, which end at 744, where the linearisation
        // starts.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 31; ++k) Set(248 * c + 8 * k, 1.0);
        // Higher codes are darker: codes up to 768 give 1.0, code 1280 gives 0.1 and code 4095
        // about 3.2e-7. The 4,096 doubles end at 33,512, the start of the gray locus, so a changed
        // count would run into the next table or leave a gap.
        for (int v = 0; v < 4096; ++v)
            Set(744 + 8 * v, std::min(1.0, std::pow(10.0, -(v - 768) / 512.0)));
        // The same value in each entry makes the locus independent of the position looked up, so a
        // test can work out the expected red share by hand.
        for (int k = 0; k < 473; ++k) Set(33512 + 8 * k, kGrayR);
        for (int k = 0; k < 336; ++k) Set(37296 + 8 * k, kSkinR);
        for (int k = 0; k < 4724; ++k) Set(40000 + 8 * k, 5500.0);
        for (int k = 0; k < 3443; ++k) Set(77792 + 8 * k, 5500.0);
        // These weights are 16-bit integers, two bytes apart; Set would write eight bytes and
        // spoil the three entries that follow.
        for (int k = 0; k < 991; ++k) SetInt16(115028 + 2 * k, 1000);
        // Knots that form a ramp are kept apart and in order, such as coverageLow 10 below
        // coverageHigh 50, or the temperatures 3,000, 7,000 and 9,000. A test that moves one knot
        // must keep that order unless it wants to break it.
        const std::pair<std::size_t, double> scalars[] = {
            {awb::shiftGain, 1.0},
            {awb::coverageLow, 10},
            {awb::coverageHigh, 50},
            {awb::stretchedChromaLimit, 4000},
            {awb::alignmentLow, 100},
            {awb::alignmentHigh, 150},
            {awb::spreadLow, 10},
            {awb::spreadHigh, 50},
            {awb::alignmentCeiling, 20000},
            {awb::cutFraction, 20},
            {awb::strongBinFraction, 5},
            {awb::searchLowCode, 1},
            {awb::searchHighCode, 4094},
            {awb::brightLimit, 10},
            {awb::rawChromaLimit, 4000},
            {awb::brightRangeLimit, 100},
            {awb::brightUpperKnot, 100},
            {awb::brightLowerKnot, 50},
            {awb::shiftUpperLimit, 2},
            {awb::shiftLowerLimit, 2},
            {awb::skinScoreGainHigh, 10},
            {awb::skinScoreGainLow, -10},
            {awb::skinAreaLow, 0.1},
            {awb::skinAreaHigh, 0.5},
            {awb::skinScoreKnot, 100},
            {awb::bandUpper, 1},
            {awb::tungstenBandMin, 1},
            {awb::tungstenBandMax, 2},
            {awb::bandLowerBlue, 1},
            {awb::tungstenUpperFactor, 1},
            {awb::lowerMarginFactor, 1},
            {awb::nearBandWeight, 0.5},
            {awb::fadeFactor, 0.5},
            {awb::tungstenRedAbove, 1e9},
            {awb::tungstenBlueBelow, -1e9},
            {awb::rewardScale, 1},
            {awb::rewardExponent, 1},
            {awb::rewardGrowth, 0},
            {awb::grayFlatWidth, 0.005},
            {awb::graySpread, 0.01},
            {awb::skinFlatWidth, 0.005},
            {awb::skinSpread, 0.01},
            {awb::toleranceC0, 0.02},
            {awb::convergenceLimit, 0.001},
            {awb::startSpread, 0.2},
            {awb::startJ0, 6000},
            {awb::startJ0 + 8, 4000},
            {awb::startJ0 + 16, 4000},
            {awb::startJ0 + 24, 6000},
            {awb::greenGainMax, 1.5},
            {awb::greenGainMin, 0.6},
            {awb::redGainMax, 1.5},
            {awb::redGainMin, 0.6},
            {awb::weakSupportOffset, -1},
            {awb::tungstenTolerance, 1},
            {awb::faceUpperThreshold, 0.8},
            {awb::faceLowerThreshold, 0.2},
            {awb::passGrayKnot, 10},
            {awb::passSkinKnot, 10},
            {awb::passCorner, 0.5},
            {awb::passWarmFactor1, 1},
            {awb::passWarmFactor2, 1},
            {awb::passFaceFactor1, 1},
            {awb::passFaceFactor2, 1},
            {awb::faceStartGreen1, 0.5},
            {awb::faceStartRed1, 1},
            {awb::faceStartGreen3, 1},
            {awb::faceStartRed3, 0.5},
            {awb::brightnessB1, 0.1},
            {awb::brightnessB2, 0.8},
            {awb::brightnessB3, 1.0},
            {awb::brightnessFloor, 0.5},
            {awb::temperatureT1, 3000},
            {awb::temperatureT2, 7000},
            {awb::temperatureT3, 9000},
            {awb::temperatureFloor, 0.5},
            {awb::faceGrayTungstenScale, 1},
            {awb::faceSkinTungstenScale, 1},
            {awb::generalGrayTungstenScale, 1},
            {awb::generalSkinTungstenScale, 1},
            {awb::minDetermination, 0.9},
            {awb::darkFactor1, 0.01},
            {awb::darkFactor2, 0.01},
            {awb::darkFactor3, 0.01},
            {awb::grayHighlightWeight, 0.5},
            {awb::grayMeanWeight, 0.5},
            {awb::grayGain, 1},
            {awb::grayRedFactor, 1},
            {awb::fullStrength, 1},
            {awb::darkKnotUpper, 30},
            {awb::darkKnotLower, 10},
            {awb::brightKnotLower, 900},
            {awb::brightKnotUpper, 1000},
            {awb::redStrength, 0.5},
            {awb::bandUpperKnot, 900},
            {awb::bandLowerKnot, -900},
            {awb::bandStrength, 0.5},
            {awb::brightnessKnotLow, 900},
            {awb::brightnessKnotHigh, 1000},
            {awb::limiterRedFactor, 1},
            {awb::tungstenGateV, 900},
            {awb::strongBlueGreenStrength, 0.5},
            {awb::faceSkinStrength, 1},
            {awb::temperatureGap, 500},
            {awb::lowestFactor1, 0.2},
            {awb::lowestFactor2, 0.2},
            {awb::tungstenStrength, 0.5},
            {awb::redOffsetMax, 1000},
            {awb::redOffsetMin, -1000},
            {awb::blueOffsetMax, 1000},
            {awb::blueOffsetMin, -1000},
            {awb::faceKnotUpper, 0.8},
            {awb::faceKnotLower, 0.2},
            {awb::skinBScale, 0.05},
            {awb::fullFaceArea, 0.1},
            {awb::likelihoodKnot0, 10},
            {awb::likelihoodKnot1, 100},
            {awb::brightnessP1, 0.05},
            {awb::brightnessP2, 0.2},
            {awb::brightnessP3, 0.8},
            {awb::brightnessP4, 0.95},
            {awb::tungstenT1, 0.5},
            {awb::tungstenT2, 0.8},
            {awb::sunlightS1, 0.8},
            {awb::sunlightS2, 0.5},
            {awb::sunlightS3, 0.8},
            {awb::tungstenT0, 0.2},
        };
        for (const auto& [at, v] : scalars) Set(at, v);
        // Taken two by two, these are the four combinations of 0.9 and 1.1, 10 % to either side of
        // a gain of 1.
        const double probes[8] = {0.9, 1.1, 1.1, 0.9, 0.9, 0.9, 1.1, 1.1};
        for (int i = 0; i < 8; ++i) Set(awb::probeGain + 8 * i, probes[i]);
        // Twelve rising factors from 0.4 to 0.95, all below 1.
        for (int i = 0; i < 12; ++i) Set(awb::probeShrink + 8 * i, 0.4 + 0.05 * i);
    }

    // Writes eight bytes at a byte offset, not at an index, and does not check the range. An
    // integer argument is converted to double first, so integer tables need SetInt32 or SetInt16.
    // Copying with memcpy keeps the access valid for a plain byte array at any alignment.
    AwbBuilder& Set(std::size_t at, double v) {
        std::memcpy(m_model->bytes + at, &v, sizeof v);
        return *this;
    }
    AwbBuilder& SetInt32(std::size_t at, std::int32_t v) {
        std::memcpy(m_model->bytes + at, &v, sizeof v);
        return *this;
    }
    AwbBuilder& SetInt16(std::size_t at, std::int16_t v) {
        std::memcpy(m_model->bytes + at, &v, sizeof v);
        return *this;
    }
    // Every entry of the gray (offset 40,000) or skin (77,792) temperature table.
    AwbBuilder& GrayTemperatures(double kelvin) {
        // The count and offset must match the constructor's; 4,724 doubles from 40,000 end exactly
        // at 77,792, where the skin temperatures begin.
        for (int k = 0; k < 4724; ++k) Set(40000 + 8 * k, kelvin);
        return *this;
    }
    AwbBuilder& SkinTemperatures(double kelvin) {
        for (int k = 0; k < 3443; ++k) Set(77792 + 8 * k, kelvin);
        return *this;
    }
    // Every skin-likelihood entry.
    AwbBuilder& Likelihood(std::int32_t v) {
        // The 2,050 entries of four bytes fill 106,828 to 115,028, right up to the brightness
        // weights. Until this is called they are 0, which makes ComputeFaceSkinGains drop the
        // faces.
        for (int k = 0; k < 50 * 41; ++k) SetInt32(106828 + 4 * k, v);
        return *this;
    }
    // The reference lives as long as the builder. A temporary builder may therefore be used inside
    // one call, but its model must not be kept beyond that statement.
    const DscWhiteBalanceModel& Model() const { return *m_model; }
    DscWhiteBalanceModel& MutableModel() { return *m_model; }
    // Makes a new view at each call; ask for it after the last change, as the tests do when they
    // switch the likelihood.
    AwbView View() const { return AwbView(*m_model); }

  private:
    // Held on the heap, so the builder can be returned from a helper by move while the model keeps
    // its address. It cannot be copied.
    std::unique_ptr<DscWhiteBalanceModel> m_model;
};

// A density-code image of width x height filled by fn(x, y, rgb).
struct CodeImage {
    std::vector<std::uint16_t> pixels;
    // Points into pixels and owns nothing, so it is usable only while this object lives and its
    // vector is not resized.
    DscImageRgb16 image;
    template <typename Fn>
    CodeImage(int width, int height, Fn fn) : pixels(3 * std::size_t(width) * height) {
        // Rows follow each other without padding, three values per pixel: at width 40, x = 2 and y
        // = 1 start at 3 x (40 + 2) = 126. Values that fn does not write stay 0.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) fn(x, y, &pixels[3 * (std::size_t(y) * width + x)]);
        image = {pixels.data(), width, height};
    }
};

// The code of a linear value under the builder's linearisation.
inline std::uint16_t CodeOfLinear(double v) {
    // The inverse of the table for values above 0 and up to 1.0: 0.1 gives 1280, and 0.5 gives
    // 922.1, rounded to 922. Brighter values do not survive the way back, because 2.0 gives code
    // 614, which the table limits to 1.0.
    return static_cast<std::uint16_t>(std::lround(768 - 512 * std::log10(v)));
}

// Sample buffers of n samples (all zero) that tests fill by hand.
struct SampleSet {
    // The vectors own the memory behind the pointers in s. Codes and linear values take three
    // entries per sample, the others one.
    std::vector<std::uint16_t> codes, luma;
    std::vector<double> linear;
    std::vector<std::uint8_t> gray, skin, cls, face;
    WbSamples s;
    SampleSet(int columns, int rows, int step = 1)
        : codes(3 * columns * rows),
          luma(columns * rows),
          linear(3 * columns * rows),
          gray(columns * rows),
          skin(columns * rows),
          cls(columns * rows),
          face(columns * rows) {
        // The vectors already have their final size here; resizing one later would leave its
        // pointer in s dangling.
        s.codes = codes.data();
        s.linear = linear.data();
        s.luma = luma.data();
        s.grayMap = gray.data();
        s.skinMap = skin.data();
        s.classMap = cls.data();
        s.faceMap = face.data();
        s.n = columns * rows;
        s.rows = rows;
        s.columns = columns;
        // The pixel distance between samples, used when faces are mapped: at step 8 a face 32
        // pixels wide covers 4 cells.
        s.step = step;
    }
    // Takes the sample index, row x columns + column. Codes and luma are not derived from these
    // values, so a test sets each buffer its function reads.
    void SetLinear(int i, double r, double g, double b) {
        linear[3 * i] = r;
        linear[3 * i + 1] = g;
        linear[3 * i + 2] = b;
    }
    // Leaves the linear values alone; the codes must fit 16 bits, since the cast wraps larger
    // ones.
    void SetCodes(int i, int r, int g, int b) {
        codes[3 * i] = std::uint16_t(r);
        codes[3 * i + 1] = std::uint16_t(g);
        codes[3 * i + 2] = std::uint16_t(b);
    }
};

}  // namespace qoro::wbtest
