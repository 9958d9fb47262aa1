// The colour science the camera white-balance data is made from: the CIE 1931 2 degree standard
// observer, Planckian radiators and CIE daylight, at 10 nm from 400 to 700 nm (the 31 bands the
// estimator's sensitivities have), seen through an sRGB camera whose own white balance was set
// for daylight (D65), which is what a camera JPEG is.
//
// Sources of the committed tables (colour_science.cpp):
// - colour matching functions: CIE 015:2004 "Colorimetry", 3rd edition, table T.4 (the CIE 1931
//   standard colorimetric observer), every tenth row from 400 to 700 nm;
// - daylight: CIE 015:2004 table T.2, the components S0, S1 and S2 of the relative spectral power
//   of daylight, and its section 3.1 for the chromaticity of a correlated colour temperature and
//   the factors M1, M2;
// - Planckian radiators: Planck's law with c2 = 1.4388e-2 m K (the value of the CIE's
//   illuminant A, ITS-90);
// - the camera: IEC 61966-2-1 (sRGB), its XYZ to linear RGB matrix over D65.
#pragma once

#include <array>
#include <vector>

namespace qoro::colour {

inline constexpr int kBands = 31;  // 400, 410, ... 700 nm
using Spectrum = std::array<double, kBands>;

// Relative spectral power of a Planckian radiator at the kelvin temperature.
Spectrum PlanckianSpectrum(double kelvin);
// The chromaticity x, y of CIE daylight at a correlated colour temperature of 4,000 to
// 25,000 K, and its spectrum.
std::array<double, 2> DaylightChromaticity(double kelvin);
Spectrum DaylightSpectrum(double kelvin);
// The illuminant of the gray locus at a temperature: Planckian up to 4,000 K, CIE daylight from
// 5,000 K, and between them a blend rising linearly with the temperature, so that the locus has
// no step where the two families meet.
Spectrum LocusIlluminant(double kelvin);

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

// A point of the gray locus: the temperature and the camera's chromaticities r = R / (R + G + B)
// and b = B / (R + G + B) of a neutral surface under the locus illuminant.
struct LocusPoint {
    double kelvin, r, b;
};
// The locus from low to high temperature in steps of `step` kelvin (b rises with it).
std::vector<LocusPoint> GrayLocus(double lowKelvin, double highKelvin, double step);
// r at b along the locus (linear between points; the end values beyond them).
double LocusRAt(const std::vector<LocusPoint>& locus, double b);
// The temperature at b along the locus (linear between points; the end temperatures beyond).
double LocusKelvinAt(const std::vector<LocusPoint>& locus, double b);

}  // namespace qoro::colour
