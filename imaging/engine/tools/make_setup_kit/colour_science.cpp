/*
 * Models light, a camera and a white estimator on a grid of 10 nm bands from 400 to 700 nm.
 * Spectra come from Planck's law or the CIE daylight series, are summed against the colour
 * matching functions to XYZ, and become linear sRGB through a matrix. The camera divides by its
 * response to D65; the estimator then rescales those sensitivities to its own reference radiator.
 * The locus builders run that radiator through a range of temperatures, and the lookups
 * interpolate the result by blue share. Sensitivities are ordered B, G, R but colour triples R, G,
 * B, hence the 2 - c indices.
 */
#include "colour_science.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qoro::colour {

namespace {

// CIE 1931 2 degree colour matching functions x, y, z at 400, 410, ... 700 nm.
constexpr double kCmf[kBands][3] = {
    {0.014310, 0.000396, 0.067850}, {0.043510, 0.001210, 0.207400}, {0.134380, 0.004000, 0.645600},
    {0.283900, 0.011600, 1.385600}, {0.348280, 0.023000, 1.747060}, {0.336200, 0.038000, 1.772110},
    {0.290800, 0.060000, 1.669200}, {0.195360, 0.090980, 1.287640}, {0.095640, 0.139020, 0.812950},
    {0.032010, 0.208020, 0.465180}, {0.004900, 0.323000, 0.272000}, {0.009300, 0.503000, 0.158200},
    {0.063270, 0.710000, 0.078250}, {0.165500, 0.862000, 0.042160}, {0.290400, 0.954000, 0.020300},
    {0.433450, 0.994950, 0.008750}, {0.594500, 0.995000, 0.003900}, {0.762100, 0.952000, 0.002100},
    {0.916300, 0.870000, 0.001650}, {1.026300, 0.757000, 0.001100}, {1.062200, 0.631000, 0.000800},
    {1.002600, 0.503000, 0.000340}, {0.854450, 0.381000, 0.000190}, {0.642400, 0.265000, 0.000050},
    {0.447900, 0.175000, 0.000020}, {0.283500, 0.107000, 0.000000}, {0.164900, 0.061000, 0.000000},
    {0.087400, 0.032000, 0.000000}, {0.046770, 0.017000, 0.000000}, {0.022700, 0.008210, 0.000000},
    {0.011359, 0.004102, 0.000000}};

// The components S0, S1, S2 of daylight at the same wavelengths.
constexpr double kDaylight[kBands][3] = {
    {94.8, 43.4, -1.1},  {104.8, 46.3, -0.5}, {105.9, 43.9, -0.7}, {96.8, 37.1, -1.2},
    {113.9, 36.7, -2.6}, {125.6, 35.9, -2.9}, {125.5, 32.6, -2.8}, {121.3, 27.9, -2.6},
    {121.3, 24.3, -2.6}, {113.5, 20.1, -1.8}, {113.1, 16.2, -1.5}, {110.8, 13.2, -1.3},
    {106.5, 8.6, -1.2},  {108.8, 6.1, -1.0},  {105.3, 4.2, -0.5},  {104.4, 1.9, -0.3},
    {100.0, 0.0, 0.0},   {96.0, -1.6, 0.2},   {95.1, -3.5, 0.5},   {89.1, -3.5, 2.1},
    {90.5, -5.8, 3.2},   {90.3, -7.2, 4.1},   {88.4, -8.6, 4.7},   {84.0, -9.5, 5.1},
    {85.1, -10.9, 6.7},  {81.9, -10.7, 7.3},  {82.6, -12.0, 8.6},  {84.9, -14.0, 9.8},
    {81.3, -13.6, 10.2}, {71.9, -12.0, 8.3},  {74.3, -13.3, 9.6}};

// CIE XYZ to linear sRGB (D65).
constexpr double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                     {-0.9692660, 1.8760108, 0.0415560},
                                     {0.0556434, -0.2040259, 1.0572252}};

// The c2 of Planck's law. It is in metre kelvin, so wavelengths must be given in metres, as
// Wavelength does.
constexpr double kSecondRadiationConstant = 1.4388e-2;  // m K
// The estimator's own radiator takes the older value 14,380 micrometre kelvin: at 1.4388e-2 its
// response to a temperature is the kit's response to one 0.056 % lower, so a locus made with it
// sits about 3 K off at 5,500 K and the photo's white is not exactly where nothing is corrected.
constexpr double kEstimatorRadiationConstant = 1.438e-2;  // m K
constexpr double kDaylightReference = 6504;               // D65

// Band 0 is 400 nm, or 4e-7 m, and band 30 is 700 nm; the tables above follow the same index.
double Wavelength(int band) {
    return (400.0 + 10.0 * band) * 1e-9;
}

// Nothing is clipped, so colours outside the sRGB gamut keep negative channels. The sensitivities
// need this to stay linear.
std::array<double, 3> LinearSrgb(const std::array<double, 3>& xyz) {
    std::array<double, 3> rgb{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) rgb[c] += kXyzToSrgb[c][k] * xyz[k];
    return rgb;
}

// The camera's response to D65, per channel R, G, B: its white balance.
const std::array<double, 3>& DaylightBalance() {
    // Computed at the first call and kept, since callers ask for it once per channel. Its scale is
    // that of DaylightSpectrum and the plain band sum, so it only fits responses made the same
    // way.
    static const std::array<double, 3> balance =
        LinearSrgb(Tristimulus(DaylightSpectrum(kDaylightReference)));
    return balance;
}

// Linear between the neighbouring points of a locus sorted by b; the ends beyond them.
template <typename Field>
double AlongLocus(const std::vector<LocusPoint>& locus, double b, Field field) {
    // The locus must hold at least one point. The end checks also guarantee that b lies strictly
    // inside the range for the search below.
    if (b <= locus.front().b) return field(locus.front());
    if (b >= locus.back().b) return field(locus.back());
    // The search finds the first point with b not below the value. After the end checks that is
    // never the first point, so upper - 1 exists, and lo.b < b <= hi.b keeps the divisor above
    // zero.
    const auto upper = std::lower_bound(locus.begin(), locus.end(), b,
                                        [](const LocusPoint& p, double v) { return p.b < v; });
    const LocusPoint& hi = *upper;
    const LocusPoint& lo = *(upper - 1);
    const double t = (b - lo.b) / (hi.b - lo.b);
    return field(lo) + t * (field(hi) - field(lo));
}

// Planck's law without its constant factor, so only ratios between bands or channels carry
// meaning. At 500 nm and 5,500 K the exponent is 1.4388e-2 / (5e-7 x 5500), about 5.23. At very
// low temperatures the exponential overflows to infinity and the band becomes 0.
Spectrum Radiator(double kelvin, double c2) {
    Spectrum s{};
    for (int i = 0; i < kBands; ++i) {
        const double l = Wavelength(i);
        s[i] = 1.0 / (std::pow(l, 5) * (std::exp(c2 / (l * kelvin)) - 1));
    }
    return s;
}

}  // namespace

Spectrum PlanckianSpectrum(double kelvin) {
    return Radiator(kelvin, kSecondRadiationConstant);
}

// Both the estimator's normalisation and the loci must use this radiator. With the other constant
// in one of them, grey at kNoVoteKelvin would miss equal channels.
Spectrum EstimatorRadiatorSpectrum(double kelvin) {
    return Radiator(kelvin, kEstimatorRadiationConstant);
}

std::array<double, 2> DaylightChromaticity(double kelvin) {
    const double t = kelvin, t2 = t * t, t3 = t2 * t;
    // The CIE daylight locus has one cubic in 1/T up to 7,000 K and another above; the range is
    // not checked. For 6,504 K this gives x = 0.3127 and then y = 0.3291, the white of D65.
    const double x = t <= 7000 ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                               : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
    return {x, -3.000 * x * x + 2.870 * x - 0.275};
}

Spectrum DaylightSpectrum(double kelvin) {
    const auto [x, y] = DaylightChromaticity(kelvin);
    // The weights of the second and third daylight components follow from the chromaticity; for
    // D65 they are about -0.29 and -0.69. At 560 nm both components are 0 and the first is 100, so
    // the spectrum is 100 there at any temperature.
    const double m = 0.0241 + 0.2562 * x - 0.7341 * y;
    const double m1 = (-1.3515 - 1.7703 * x + 5.9114 * y) / m;
    const double m2 = (0.0300 - 31.4424 * x + 30.0717 * y) / m;
    Spectrum s{};
    for (int i = 0; i < kBands; ++i)
        s[i] = kDaylight[i][0] + m1 * kDaylight[i][1] + m2 * kDaylight[i][2];
    return s;
}

// A plain sum without band width or normalisation to Y = 100. The common factor cancels in
// chromaticities and in the division by the daylight balance.
std::array<double, 3> Tristimulus(const Spectrum& spectrum) {
    std::array<double, 3> xyz{};
    for (int i = 0; i < kBands; ++i)
        for (int c = 0; c < 3; ++c) xyz[c] += spectrum[i] * kCmf[i][c];
    return xyz;
}

// The spectrum must not sum to zero, because an all-zero one would give 0 / 0.
std::array<double, 2> Chromaticity(const Spectrum& spectrum) {
    const auto xyz = Tristimulus(spectrum);
    const double sum = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / sum, xyz[1] / sum};
}

// D65 as DaylightSpectrum makes it comes out as 1, 1, 1, and twice that light as 2, 2, 2. Values
// are not limited to 1.
std::array<double, 3> CameraRgb(const Spectrum& spectrum) {
    std::array<double, 3> rgb = LinearSrgb(Tristimulus(spectrum));
    for (int c = 0; c < 3; ++c) rgb[c] /= DaylightBalance()[c];
    return rgb;
}

std::array<Spectrum, 3> CameraSensitivities() {
    std::array<Spectrum, 3> bgr{};
    for (int i = 0; i < kBands; ++i) {
        // A band's matching values are the XYZ of unit light in that band alone. The path is
        // linear, so weighting these results by a spectrum and summing gives the same as
        // CameraRgb, up to rounding. Some are negative: red at 500 nm is about -0.62 before the
        // balance.
        const auto rgb = LinearSrgb({kCmf[i][0], kCmf[i][1], kCmf[i][2]});
        for (int c = 0; c < 3; ++c) bgr[2 - c][i] = rgb[c] / DaylightBalance()[c];
    }
    return bgr;
}

std::array<Spectrum, 3> EstimatorSensitivities() {
    std::array<Spectrum, 3> bgr = CameraSensitivities();
    // After the scaling below, this radiator gives 1 in each channel, which puts grey at
    // kNoVoteKelvin at r = b = 1/3.
    const Spectrum reference = EstimatorRadiatorSpectrum(kNoVoteKelvin);
    for (Spectrum& channel : bgr) {
        double response = 0;
        for (int i = 0; i < kBands; ++i) response += channel[i] * reference[i];
        // One factor for the whole channel, so the shape of its curve over the bands is unchanged.
        for (double& v : channel) v /= response;
    }
    return bgr;
}

std::array<double, 3> EstimatorRgb(const Spectrum& spectrum) {
    const std::array<Spectrum, 3> bgr = EstimatorSensitivities();
    std::array<double, 3> rgb{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kBands; ++i) rgb[c] += bgr[2 - c][i] * spectrum[i];
    return rgb;
}

// The step must be above zero. The half step of tolerance keeps the upper end despite rounding in
// the running sum, but can also pass it: 2,000 to 2,460 by 100 ends at 2,500.
std::vector<LocusPoint> GrayLocus(double lowKelvin, double highKelvin, double step) {
    std::vector<LocusPoint> locus;
    for (double t = lowKelvin; t <= highKelvin + step / 2; t += step) {
        const auto rgb = EstimatorRgb(EstimatorRadiatorSpectrum(t));
        const double sum = rgb[0] + rgb[1] + rgb[2];
        // Only the red and blue shares are kept. Brightness cancels in them, and green is the
        // remainder 1 - r - b.
        locus.push_back({t, rgb[0] / sum, rgb[2] / sum});
    }
    return locus;
}

// Shares are averaged box by box, so a bright box weighs no more in the hue than a dark one; the
// green level is averaged separately and sets the brightness.
std::array<double, 3> DaylightSkinRgb() {
    double r = 0, b = 0, green = 0;
    for (const SkinBox& box : kSkinBoxes) {
        const double sum = box.red + box.green + box.blue;
        r += box.red / sum;
        b += box.blue / sum;
        green += box.green;
    }
    const double count = std::size(kSkinBoxes);
    r /= count;
    b /= count;
    green /= count;
    // The mean green level is the share 1 - r - b of the whole. With shares 0.45 and 0.25 and
    // green 120, the sum is 120 / 0.30 = 400, giving red 180 and blue 100.
    const double sum = green / (1 - r - b);
    return {r * sum, green, b * sum};
}

std::vector<LocusPoint> SkinLocus(double lowKelvin, double highKelvin, double step) {
    const auto skin = DaylightSkinRgb();
    std::vector<LocusPoint> locus;
    for (double t = lowKelvin; t <= highKelvin + step / 2; t += step) {
        auto rgb = EstimatorRgb(EstimatorRadiatorSpectrum(t));
        // Skin is treated as one reflectance per channel that multiplies the light. At
        // kNoVoteKelvin the light is 1, 1, 1, so the locus there has the shares of the daylight
        // skin itself; the scale of the skin values cancels.
        for (int c = 0; c < 3; ++c) rgb[c] *= skin[c];
        const double sum = rgb[0] + rgb[1] + rgb[2];
        locus.push_back({t, rgb[0] / sum, rgb[2] / sum});
    }
    return locus;
}

// The locus has to be sorted by rising b, and a b beyond its ends gets the end point's r.
double LocusRAt(const std::vector<LocusPoint>& locus, double b) {
    return AlongLocus(locus, b, [](const LocusPoint& p) { return p.r; });
}

// Linear in b between two points: with 5,000 K at b 0.30 and 5,100 K at 0.31, b 0.305 gives 5,050
// K. The result never leaves the temperature range of the locus.
double LocusKelvinAt(const std::vector<LocusPoint>& locus, double b) {
    return AlongLocus(locus, b, [](const LocusPoint& p) { return p.kelvin; });
}

}  // namespace qoro::colour
