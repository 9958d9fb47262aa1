/*
 * Writes single film parameters into a set-up profile, choosing for each between a new entry and
 * the replacement of one already held. Curve and coefficient sets go straight to the shared add
 * and replace helpers, while LUMIVEX is first put together from two records and then takes the
 * typed route.
 */
#include "Film/film_profile_writers.h"

#include <algorithm>

#include "Controller/setup_corrections.h"
#include "qoroprofile/qoro_param_kinds.h"

namespace qoro {

// One typed parameter written in the add or the replace form.
void WriteFilmTyped(CQoroProfile* profile, const char* name, bool update, bool enabled,
                    std::unique_ptr<CQoroProfileParam> (*make)(const void*), const void* data) {
    const bool replace = update && profile->Find(name) != nullptr;
    if (!replace) {
        profile->Add(make(data));
        // A parameter added while disabled still carries its data; the flag alone takes it out of
        // use.
        if (!enabled) profile->SetNop(name, true);
        return;
    }
    if (!enabled) {
        // The held data stays as it was, so make is not called and the new data is dropped.
        profile->SetNop(name, true);
        return;
    }
    profile->Replace(make(data));
    // An earlier disabled write may have left the flag set.
    profile->SetNop(name, false);
}

void WriteFilmCurve(CQoroProfile* profile, const char* name, const ChannelCurveSet& set,
                    bool update, QoroImageType out) {
    if (update && profile->Find(name)) {
        ReplaceCurveParam(name, set, profile, kFilmRgb12, out);
    } else {
        AddCurveParam(name, set, profile, kFilmRgb12, out);
    }
}

void WriteFilmCoef(CQoroProfile* profile, const char* name, const ChannelCoefSet& set,
                   bool update) {
    if (update && profile->Find(name)) {
        ReplaceCoefParam(name, set, profile, kFilmRgb12, kFilmRgb12);
    } else {
        AddCoefParam(name, set, profile, kFilmRgb12, kFilmRgb12);
    }
}

void WriteFilmLumivex(CQoroProfile* profile, const LumivexRecordA& a, const LumivexRecordB& b,
                      bool update) {
    auto lumivex = std::make_unique<LumivexData>();
    lumivex->type = 0;
    for (int i = 0; i < 3; ++i) lumivex->weight[i].Set(a.weights[i]);
    std::copy_n(a.curve.table, 1024, lumivex->TBL);
    lumivex->Delay = b.groupDelay;
    lumivex->AlphaSmall.Set(b.smallAlpha);
    lumivex->HinitSmall.Set(b.smallHinit);
    lumivex->AlphaLarge.Set(b.bigAlpha);
    lumivex->HinitLarge.Set(b.bigHinit);
    std::copy_n(b.table, 1024, lumivex->Lutw);
    // The maker is a plain function pointer, so the lambda cannot capture and gets the block
    // through its void pointer.
    WriteFilmTyped(
        profile, "LUMIVEX", update, a.enabled != 0 && b.enabled != 0,
        [](const void* d) {
            return std::unique_ptr<CQoroProfileParam>(CreateLumivexParam(
                "LUMIVEX", kFilmRgb10, kFilmRgb10, static_cast<const LumivexData*>(d)));
        },
        lumivex.get());
}

}  // namespace qoro
