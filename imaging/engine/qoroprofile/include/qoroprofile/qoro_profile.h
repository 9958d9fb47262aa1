// A profile: an ordered list of uniquely named parameters, grouped into units. Chain builders
// read it as one flat sequence (GetCount, then GetAt from 0), which walks the units in order and
// each unit's parameters in the order they were added; units matter only for the stored form.
//
// The profile owns every parameter in its list and deletes them with itself; pointers returned
// by Find and GetAt stay owned by the profile.
//
// Its stored form is a tag container (qoro_prof_tag.h) in which the list is the tag "DATA": the
// unit count U, then per unit its parameter count n and its n parameter records. Other tags can
// be kept beside it. "DATA" is refreshed only by GetDataSize: between a change of the list and
// the next GetDataSize it holds the list as imported or last serialised.
#pragma once

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_prof_tag.h"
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

    // Puts the parameter in the place of the first one of the same name, deleting that one; the
    // count and order stay. 721 null; 722 without implementation and 711 when no parameter has
    // the name, both after deleting the new parameter.
    void Replace(CQoroProfileParam* param);
    void Replace(std::unique_ptr<CQoroProfileParam> param);
    // The named parameter's NOP flag; true when no parameter has the name. 726 null or empty.
    bool IsNop(const char* name) const;
    // 726 null or empty name, 713 no parameter of that name, 718 clearing a NOP parameter.
    void SetNop(const char* name, bool flag);

    // Writes the list into "DATA" and returns the container's stored size.
    uint32_t GetDataSize();
    // Writes the container as it is (call GetDataSize first so that "DATA" is current); 725 on
    // a null buffer or written, 716 when the area is too small.
    void ExportData(void* buffer, uint32_t size, uint32_t* written) const;
    // Reads a container and appends the parameters of its "DATA", unit by unit. 725 null data,
    // the container's errors, 715 no "DATA", 707 a record running past "DATA", 714 a unit without
    // parameters, and the parameters' and Add's errors. What was read before a failure stays.
    void ImportData(const void* data, uint32_t size);
    // Reads a profile file whole and imports it. 725 null or empty path; the file's errors: 1
    // (cannot be opened; the path is the message), 31 (no length), 11 (short read, an empty file
    // included), 4 (close failed).
    void LoadFile(const char* path);

    // The container's tags beside "DATA".
    const void* GetTag(uint32_t id, uint32_t* size) const;
    void SetTag(uint32_t id, const void* data, uint32_t size);

  private:
    struct Imp;
    std::unique_ptr<Imp> m_imp;
};

}  // namespace qoro
