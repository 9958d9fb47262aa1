// Shared routines of the set-up controllers: the class-dependent user corrections ("DCMY", the
// density and colour shift, and "CONTRAST_KEY", the contrast slope) as coefficient sets, and the
// four writers that put a curve set or a coefficient set into a set-up profile as a parameter.
//
// The corrections return 0 or a set-up code (they raise nothing); the calling controller turns a
// code into its own error. The writers raise what the profile's operations raise (a missing name
// for Replace or SetNop, a name already there for Add) unchanged.
//
// A coefficient set's channel is enabled when its type word is not 0; a curve set's channel is
// of type 1 (coefficients), 2 (4,096-entry table) or anything else.
#pragma once

#include <cstdint>

#include "qorotool/qoro_image_type.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_error.h"

namespace qoro {

class CQoroProfile;

enum : SetupCode {
    kDcmyNullArgument = 0x6021,
    kContrastKeyNullArgument = 0x6101,
    kContrastKeyNoParameters = 32,
};

// Clamps the nine values in place (the first six to -512..512, the last three to -999..999);
// per channel k, S = values[k] + values[3 + k] + values[6 + k], negated for "Scnrng" and
// "Scnrbw"; each channel enabled with c0 = (S x 10,000) / divisor in integers (truncated),
// c1 = 1.0, c2 = c3 = 0. Divisors: 4296 negative film, 3187 "Scnrrv", 3515 "Dsc", 1953 any other
// class (a null class included). 0x6021 for null values or output.
SetupCode CalcDcmyCoef(int16_t values[9], const char* deviceClass, ChannelCoefSet* out);

// Clamps the value in place to -50..100; each channel enabled with the line through (d, d) of
// slope (value + 100) / 100: c1 = f / 1,000, c0 = d x (1,000 - f) / 1,000 with
// f = (value + 100) / 100 x 1,000. The pivot d: for "Scnrng" and "Scnrbw" the int16 at byte 44
// of the negative-film reference parameters, for "Scnrrv" the int16 at byte 242,432 of the
// reversal reference parameters (parameterData, read as it lies), 512 for "Dsc", 1066 for any
// other class. 0x6101 for a null value or output; 32 for a film class without parameter data
// (output untouched).
SetupCode CalcContrastKeyCoef(int16_t* value, const void* parameterData, const char* deviceClass,
                              ChannelCoefSet* out);

// Appends the set as a parameter: three coefficient channels give a coefficient parameter, three
// tables a 1D-table parameter; any other mix the 1D-table parameter, then marked NOP.
void AddCurveParam(const char* name, const ChannelCurveSet& set, CQoroProfile* profile,
                   QoroImageType in, QoroImageType out);
// Appends a 1D-table parameter over three int16 tables of 4,096 entries (red, green, blue) as a
// parameter data file holds them, such as the 12-bit to 10-bit table "12TO10_1DTBL".
void AddFileTableParam(const char* name, const int16_t (&tables)[3][4096], CQoroProfile* profile,
                       QoroImageType in, QoroImageType out);
// Appends a coefficient parameter (a disabled channel as the identity 0, 1, 0, 0); marked NOP
// when no channel is enabled.
void AddCoefParam(const char* name, const ChannelCoefSet& set, CQoroProfile* profile,
                  QoroImageType in, QoroImageType out);
// As AddCurveParam, but replacing the parameter of that name; a mix of kinds replaces nothing
// and marks the existing parameter NOP.
void ReplaceCurveParam(const char* name, const ChannelCurveSet& set, CQoroProfile* profile,
                       QoroImageType in, QoroImageType out);
// No channel enabled: the existing parameter is marked NOP; else the coefficient parameter of
// AddCoefParam replaces it.
void ReplaceCoefParam(const char* name, const ChannelCoefSet& set, CQoroProfile* profile,
                      QoroImageType in, QoroImageType out);

}  // namespace qoro
