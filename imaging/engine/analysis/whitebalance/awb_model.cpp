/*
 * Reads typed values out of the raw little-endian parameter bytes and turns lookup arguments into
 * table positions. The table accessors convert their argument to an index, limit it to the table
 * and go through Double, Int32 or Int16 to ReadLittleEndian, which makes the final bounds test. A
 * view holds just a pointer, so the bytes must outlive it. CheckWhiteBalanceParameters tests the
 * scalars, and StartWorkRecord builds the initial state that the stages then fill in.
 */
#include "whitebalance/awb_model.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_image.h"

namespace qoro {
namespace {

// Table offsets and lengths.
constexpr std::size_t kSensitivity = 0;  // blue, green, red: 31 doubles each
// The 93 sensitivity doubles fill bytes 0 to 743. The 4,096 doubles from here end at 33,512, where
// the gray locus starts, so a changed table length has to move the offsets behind it.
constexpr std::size_t kLinearisation = 744;
constexpr std::size_t kGrayLocus = 33512;
constexpr int kGrayLocusEntries = 473;
constexpr int kGrayLocusFirstIndex = 8;
constexpr std::size_t kSkinLocus = 37296;
constexpr int kSkinLocusEntries = 336;
constexpr int kSkinLocusFirstIndex = 1;
constexpr std::size_t kGrayTemperature = 40000;
constexpr int kGrayTemperatureLast = AwbView::kGrayTemperatureEntries - 1;
constexpr std::size_t kSkinTemperature = 77792;
constexpr int kSkinTemperatureLast = AwbView::kSkinTemperatureEntries - 1;
constexpr std::size_t kLikelihood = 106828;
constexpr int kLikelihoodRows = 50;
constexpr int kLikelihoodColumns = 41;
constexpr std::size_t kBrightnessWeight = 115028;
// A last index, not a count: 991 two-byte weights from 115,028 end exactly at the file size,
// 117,010.
constexpr int kBrightnessWeightLast = 990;

template <typename U>
U ReadLittleEndian(const std::uint8_t* bytes, std::size_t offset) {
    // Subtracting from the constant size, not adding to offset, avoids wraparound for a huge
    // offset. The last offset accepted for a double is 117,002; beyond it the result is 0.
    if (offset > kWhiteBalanceModelBytes - sizeof(U)) return 0;
    U bits = 0;
    // The search reads its tables in every step: on a little-endian host the bytes are the
    // value as they stand.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, bytes + offset, sizeof(U));
        return bits;
    }
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        // Byte i supplies the bits from 8i up, so 0x34, 0x12 gives 0x1234. The byte is widened to
        // U before the shift, because shifting an int by 32 or more is undefined.
        bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(bytes[offset + i]) << (8 * i)));
    }
    return bits;
}

int Limit(int index, int last) {
    return std::clamp(index, 0, last);
}

}  // namespace

double AwbView::Double(std::size_t offset) const {
    return std::bit_cast<double>(ReadLittleEndian<std::uint64_t>(m_bytes, offset));
}

std::int32_t AwbView::Int32(std::size_t offset) const {
    return std::bit_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>(m_bytes, offset));
}

std::int16_t AwbView::Int16(std::size_t offset) const {
    return std::bit_cast<std::int16_t>(ReadLittleEndian<std::uint16_t>(m_bytes, offset));
}

std::int32_t AwbView::Trunc(std::size_t offset) const {
    return SaturatingTrunc<std::int32_t>(Double(offset));
}

double AwbView::Sensitivity(int channel, int k) const {
    // One channel takes 31 x 8 = 248 bytes. Channel 2 with k = 30 reads offset 496 + 240 = 736,
    // the last double before the linearisation table.
    return Double(kSensitivity + 248 * Limit(channel, 2) + 8 * Limit(k, 30));
}

double AwbView::Linear(unsigned code) const {
    return Double(kLinearisation + 8 * DensityIndex(code));
}

double AwbView::GrayLocus(int k) const {
    return Double(kGrayLocus + 8 * Limit(k - kGrayLocusFirstIndex, kGrayLocusEntries - 1));
}

double AwbView::SkinLocus(int k) const {
    return Double(kSkinLocus + 8 * Limit(k - kSkinLocusFirstIndex, kSkinLocusEntries - 1));
}

double AwbView::GrayLocusForTolerance(double b) const {
    // Both fixed indices equal trunc(1,000 b) at their limits, so the lookup does not jump there.
    // The upper limit is the skin locus's, although the gray table continues to 480.
    if (b < kGrayLocusLowB) return GrayLocus(8);
    if (b > kSkinLocusHighB) return GrayLocus(336);
    return GrayLocus(BIndex(b));
}

double AwbView::Tolerance(double locus) const {
    const double c3 = Double(awb::toleranceC3);
    const double c2 = Double(awb::toleranceC2);
    const double c1 = Double(awb::toleranceC1);
    const double c0 = Double(awb::toleranceC0);
    return c0 + locus * (c1 + locus * (c2 + locus * c3));
}

double AwbView::GrayTemperature(double b) const {
    return GrayTemperatureAt(GrayTemperatureEntry(b));
}

double AwbView::SkinTemperature(double b) const {
    return SkinTemperatureAt(SkinTemperatureEntry(b));
}

double AwbView::GrayTemperatureAt(int entry) const {
    return Double(kGrayTemperature + 8 * Limit(entry, kGrayTemperatureLast));
}

double AwbView::SkinTemperatureAt(int entry) const {
    return Double(kSkinTemperature + 8 * Limit(entry, kSkinTemperatureLast));
}

std::int32_t AwbView::SkinLikelihood(double red, double green, double blue) const {
    const double sum = red + green + blue;
    // Adding 0.005 rounds the red share to the nearest hundredth; row 0 stands for 0.31 and row 49
    // for 0.80. Shares of 0.50921 red and 0.209 blue give row 20 and column 21, entry 41 x 20 + 21
    // = 841.
    const int row =
        Limit(SaturatingTrunc<std::int32_t>((red / sum + 0.005) * 100.0) - 31, kLikelihoodRows - 1);
    const int column =
        Limit(SaturatingTrunc<std::int32_t>((blue / sum + 0.005) * 100.0), kLikelihoodColumns - 1);
    return Int32(kLikelihood + 4 * (kLikelihoodColumns * row + column));
}

std::int32_t AwbView::BrightnessWeight(double value) const {
    // The table runs from bright to dark: 1.0 or more reads entry 0, 0.25 reads entry 750, and
    // values up to 0.01 read entry 990. The inner limit keeps the subtraction from overflowing.
    const int index = Limit(1000 - Limit(SaturatingTrunc<std::int32_t>(value * 1000.0), 1000000),
                            kBrightnessWeightLast);
    return Int16(kBrightnessWeight + 2 * index);
}

bool CheckWhiteBalanceParameters(const AwbView& p) {
    // Compares the truncated integers, so 10.2 and 10.9 count as equal and fail the check.
    auto differ = [&](std::size_t a, std::size_t b) { return p.Trunc(a) != p.Trunc(b); };
    auto atLeast = [](double v) { return v >= 0.00001; };
    // The comparisons are written as a negated condition so that NaN, which fails every ordered
    // comparison, is rejected too.
    if (!(p.Double(awb::darkFactor1) >= 0)) return false;
    if (!differ(awb::coverageLow, awb::coverageHigh) ||
        !differ(awb::alignmentLow, awb::alignmentHigh) || !differ(awb::spreadLow, awb::spreadHigh))
        return false;
    if (!(p.Double(awb::graySpread) >= 0) || !(p.Double(awb::skinSpread) >= 0)) return false;
    for (int i = 0; i < 8; ++i) {
        const double f = p.Double(awb::probeGain + 8 * i);
        if (!(f >= 0.8 && f <= 1.2)) return false;
    }
    for (int i = 0; i < 12; ++i)
        if (!(p.Double(awb::probeShrink + 8 * i) >= 0)) return false;
    if (!differ(awb::brightUpperKnot, awb::brightLowerKnot)) return false;
    for (std::size_t at : {awb::fullStrength, awb::redStrength, awb::bandStrength})
        if (!(p.Double(at) > 0)) return false;
    if (!(p.Double(awb::limiterRedFactor) > 0)) return false;
    if (!differ(awb::darkKnotUpper, awb::darkKnotLower) ||
        !differ(awb::brightKnotLower, awb::brightKnotUpper) ||
        !differ(awb::brightnessKnotLow, awb::brightnessKnotHigh))
        return false;
    const auto d = [&](std::size_t a) { return p.Double(a); };
    // Each entry must reach 0.00001, which also keeps ordered pairs in order. The sum of the two
    // gray weights is the divisor in DscGrayBalanceFromAverages.
    const double margins[] = {
        d(awb::skinScoreGainHigh) - d(awb::skinScoreGainLow),
        d(awb::skinAreaHigh) - d(awb::skinAreaLow),
        d(awb::skinScoreKnot),
        d(awb::faceUpperThreshold) - d(awb::faceLowerThreshold),
        d(awb::brightnessB1),
        d(awb::brightnessB3) - d(awb::brightnessB2),
        d(awb::temperatureT1) - 2000.0,
        d(awb::temperatureT3) - d(awb::temperatureT2),
        d(awb::grayHighlightWeight) + d(awb::grayMeanWeight),
        d(awb::faceKnotUpper) - d(awb::faceKnotLower),
        d(awb::skinBScale),
        d(awb::fullFaceArea),
        d(awb::brightnessP2) - d(awb::brightnessP1),
        d(awb::brightnessP4) - d(awb::brightnessP3),
        d(awb::tungstenT2) - d(awb::tungstenT1),
        d(awb::sunlightS1) - d(awb::sunlightS2),
        d(awb::tungstenT1) - d(awb::tungstenT0),
    };
    return std::all_of(std::begin(margins), std::end(margins), atLeast);
}

// The zeros matter because MapFacesToGrid and MeasureFaceSkin add to faceAreaSamples and
// faceSkinCount without clearing them. The gains of 1.0 remain in force when ComputeFaceSkinGains
// gives up early.
WbWorkRecord StartWorkRecord() {
    WbWorkRecord w{};
    w.faceGainGreen = w.faceGainRed = 1.0;
    w.rawFaceGainGreen = w.rawFaceGainRed = 1.0;
    w.skinR = w.referenceR = w.meanR = kDefaultSkinR;
    w.skinB = w.referenceB = w.meanB = kDefaultSkinB;
    return w;
}

}  // namespace qoro
