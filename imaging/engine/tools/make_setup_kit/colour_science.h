// The colour science the camera white-balance data is made from: the CIE 1931 2 degree standard
// observer, Planckian radiators and CIE daylight, at 10 nm from 400 to 700 nm (the 31 bands the
// estimator's sensitivities have), seen through an sRGB camera whose own white balance was set
// for daylight (D65), which is what a camera JPEG is.
//
// The estimator takes the temperature it finds back to a correction by dividing by its own
// response to a Planckian radiator at that temperature. So its gray locus is that response: the
// chromaticities through the estimator's sensitivities of Planckian radiators, which are the
// camera's sensitivities balanced at the temperature it reports when no sample votes (5,500 K).
// A neutral surface the locus holds at any temperature is then corrected to neutral, and the
// photo's own white (R = G = B) lies on it at 5,500 K, where nothing is corrected. A locus of
// the camera's own view of its illuminants would put that white at 6,504 K (D65) and make the
// estimator warm every right photo by as much as a 7,500 K cast takes off. The casts of other
// lights from the camera's daylight balance lie on this locus or close beside it (a lamp's
// white about 0.015 in r, which the search's green and red gains take up).
//
// Sources of the committed tables (colour_science.cpp):
// - colour matching functions: CIE 015:2004 "Colorimetry", 3rd edition, table T.4 (the CIE 1931
//   standard colorimetric observer), every tenth row from 400 to 700 nm;
// - daylight: CIE 015:2004 table T.2, the components S0, S1 and S2 of the relative spectral power
//   of daylight, and its section 3.1 for the chromaticity of a correlated colour temperature and
//   the factors M1, M2;
// - Planckian radiators: Planck's law with c2 = 1.4388e-2 m K (the value of the CIE's
//   illuminant A, ITS-90);
// - the camera: IEC 61966-2-1 (sRGB), its XYZ to linear RGB matrix over D65;
// - skin: no published skin reflectance table is at hand, so skin is measured on real portraits
//   taken in daylight-balanced colour: the mean linear sRGB of two cheek boxes on each of the
//   two colour portraits of the station's photo data (astronaut.png from scikit-image,
//   grace_hopper.jpg from matplotlib), see kSkinBoxes. Under another illuminant the camera sees
//   that skin with each channel scaled by its response to the illuminant's white (von Kries in
//   the camera's channels), as it sees a neutral surface.
#pragma once

#include <array>
#include <vector>

namespace qoro::colour {

inline constexpr int kBands = 31;  // 400, 410, ... 700 nm
using Spectrum = std::array<double, kBands>;

// Relative spectral power of a Planckian radiator at the kelvin temperature.
Spectrum PlanckianSpectrum(double kelvin);
// The same as the estimator computes it, with the second radiation constant 14,380 micrometre
// kelvin: the radiator whose response it divides by, so the loci are made with it.
Spectrum EstimatorRadiatorSpectrum(double kelvin);
// The chromaticity x, y of CIE daylight at a correlated colour temperature of 4,000 to
// 25,000 K, and its spectrum.
std::array<double, 2> DaylightChromaticity(double kelvin);
Spectrum DaylightSpectrum(double kelvin);

// CIE 1931 tristimulus values of a spectrum, summed over the bands.
std::array<double, 3> Tristimulus(const Spectrum& spectrum);
// Chromaticity x, y of a spectrum.
std::array<double, 2> Chromaticity(const Spectrum& spectrum);

// The camera's linear R, G, B of a neutral surface under the spectrum: sRGB of its tristimulus
// values with each channel divided by its response to D65, so that daylight is white.
std::array<double, 3> CameraRgb(const Spectrum& spectrum);
// The camera's spectral sensitivities, channel 0 blue, 1 green, 2 red, per band: the sRGB
// channels of the colour matching functions with the same daylight balance.
std::array<Spectrum, 3> CameraSensitivities();

// The estimator's sensitivities: CameraSensitivities with each channel divided by its response
// to its own radiator at kNoVoteKelvin. The estimator turns the temperature it finds into a
// correction through these; when no sample votes it reports 5,500 K, which must then correct
// nothing.
inline constexpr double kNoVoteKelvin = 5500;
std::array<Spectrum, 3> EstimatorSensitivities();
// The estimator's linear R, G, B of a neutral surface under the spectrum, through those
// sensitivities: 1, 1, 1 for a 5,500 K Planckian radiator.
std::array<double, 3> EstimatorRgb(const Spectrum& spectrum);

// A point of the gray locus: the temperature and the estimator's chromaticities
// r = R / (R + G + B) and b = B / (R + G + B) of a neutral surface under a Planckian radiator of
// that temperature (the estimator's radiator).
struct LocusPoint {
    double kelvin, r, b;
};
// The locus from low to high temperature in steps of `step` kelvin (b rises with it).
std::vector<LocusPoint> GrayLocus(double lowKelvin, double highKelvin, double step);
// r at b along the locus (linear between points; the end values beyond them).
double LocusRAt(const std::vector<LocusPoint>& locus, double b);
// The temperature at b along the locus (linear between points; the end temperatures beyond).
double LocusKelvinAt(const std::vector<LocusPoint>& locus, double b);

// A box of a portrait whose pixels are skin, and the mean linear sRGB measured over it.
struct SkinBox {
    const char* photo;  // path under the photo data folder
    int left, top, width, height;
    double red, green, blue;
};
inline constexpr SkinBox kSkinBoxes[] = {
    {"portraits/astronaut.png", 180, 115, 26, 31, 0.691890, 0.486797, 0.365674},
    {"portraits/astronaut.png", 222, 115, 24, 31, 0.537817, 0.330009, 0.234704},
    {"portraits/grace_hopper.jpg", 200, 225, 31, 41, 0.653723, 0.234439, 0.122399},
    {"portraits/grace_hopper.jpg", 295, 225, 31, 41, 0.615885, 0.194358, 0.109898},
};
// The camera's linear R, G, B of skin in daylight: the mean of the boxes' chromaticities at the
// mean of their green.
std::array<double, 3> DaylightSkinRgb();
// The skin locus: the estimator's r and b of skin under its radiator, from low to high
// temperature in steps of `step` kelvin (daylight skin at 5,500 K).
std::vector<LocusPoint> SkinLocus(double lowKelvin, double highKelvin, double step);

}  // namespace qoro::colour
