// The film controllers' parameter writers: each writes one set-up profile parameter in the add
// form, or, with update, in the replace form when the profile holds the name (the add form
// otherwise). Curve and coefficient sets go through the shared writers of
// Controller/setup_corrections.h with 12-bit RGB in and out (a curve set may give another out
// type); LUMIVEX is 10-bit RGB in and out and NOP unless both records are enabled.
#pragma once

#include <memory>

#include "Controller/setup_lumivex.h"
#include "qoroprofile/qoro_profile.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

inline constexpr QoroImageType kFilmRgb12 = 0x124;
inline constexpr QoroImageType kFilmRgb10 = 0x122;

// One typed parameter made by make(data): added (NOP when not enabled), or replaced and its
// NOP flag cleared; a disabled parameter in the replace form is only marked NOP.
void WriteFilmTyped(CQoroProfile* profile, const char* name, bool update, bool enabled,
                    std::unique_ptr<CQoroProfileParam> (*make)(const void*), const void* data);
void WriteFilmCurve(CQoroProfile* profile, const char* name, const ChannelCurveSet& set,
                    bool update, QoroImageType out = kFilmRgb12);
void WriteFilmCoef(CQoroProfile* profile, const char* name, const ChannelCoefSet& set, bool update);
// "LUMIVEX": type 0, record A's weights and table, record B's constants and Lutw table.
void WriteFilmLumivex(CQoroProfile* profile, const LumivexRecordA& a, const LumivexRecordB& b,
                      bool update);

}  // namespace qoro
