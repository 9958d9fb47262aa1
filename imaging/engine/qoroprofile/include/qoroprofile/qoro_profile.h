// A profile: an ordered list of uniquely named parameters, grouped into units. Chain builders
// read it as one flat sequence (GetCount, then GetAt from 0), which walks the units in order and
// each unit's parameters in the order they were added; units matter only for the stored form.
//
// The profile owns every parameter in its list and deletes them with itself; pointers returned
// by Find and GetAt stay owned by the profile.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_profile_param.h"

namespace qoro {

class CQoroProfile {
  public:
    CQoroProfile();
    CQoroProfile(const CQoroProfile&) = delete;
    CQoroProfile& operator=(const CQoroProfile&) = delete;
    virtual ~CQoroProfile();

    // Appends the parameter to the open unit, opening a new one when none is open, and takes
    // ownership. A null parameter raises 719; one without implementation is deleted and raises
    // 720; one with an empty name raises 726 and stays the caller's; one whose name is already
    // in the profile is deleted and raises 712.
    void Add(CQoroProfileParam* param);
    void Add(std::unique_ptr<CQoroProfileParam> param);
    // Closes the open unit and returns the index of the next one; 714 when no unit is open (no
    // parameter added since the profile was made or since the last NextUnit).
    int32_t NextUnit();

    // The first parameter of that name in walking order, or null; a null or empty name raises 726.
    CQoroProfileParam* Find(const char* name) const;
    // The parameter at that index over all units, or null when the index is outside.
    CQoroProfileParam* GetAt(int32_t index) const;
    // Parameters over all units.
    int32_t GetCount() const;
    // Units; non-zero exactly when the profile holds a parameter.
    int32_t GetUnitCount() const;

  private:
    struct Imp;
    std::unique_ptr<Imp> m_imp;
};

}  // namespace qoro
