#include "qoroprofile/qoro_profile.h"

#include <cstring>
#include <vector>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

using Unit = std::vector<std::unique_ptr<CQoroProfileParam>>;

}  // namespace

struct CQoroProfile::Imp {
    std::vector<Unit> units;
    // The unit Add appends to; equal to the unit count when the next Add opens a new unit.
    int32_t current = 0;
};

CQoroProfile::CQoroProfile() : m_imp(new Imp) {}

CQoroProfile::~CQoroProfile() = default;

void CQoroProfile::Add(CQoroProfileParam* param) {
    if (!param) QORO_THROW(kQoroErrProfileNullParam);
    std::unique_ptr<CQoroProfileParam> owned(param);
    if (!owned->IsValid()) QORO_THROW(kQoroErrProfileInvalidParam);
    const char* name = owned->GetName();
    if (!*name) {
        owned.release();  // stays the caller's
        QORO_THROW(kQoroErrProfileEmptyName);
    }
    if (Find(name)) QORO_THROW(kQoroErrProfileDuplicateName);
    if (size_t(m_imp->current) >= m_imp->units.size()) m_imp->units.emplace_back();
    m_imp->units[size_t(m_imp->current)].push_back(std::move(owned));
}

void CQoroProfile::Add(std::unique_ptr<CQoroProfileParam> param) {
    // An empty-named parameter stays with the caller, who no longer holds it: free it here.
    CQoroProfileParam* raw = param.release();
    try {
        Add(raw);
    } catch (const CQoroException& e) {
        if (e.GetCode() == kQoroErrProfileEmptyName) delete raw;
        throw;
    }
}

int32_t CQoroProfile::NextUnit() {
    if (size_t(m_imp->current) >= m_imp->units.size()) QORO_THROW(kQoroErrProfileNoOpenUnit);
    return ++m_imp->current;
}

CQoroProfileParam* CQoroProfile::Find(const char* name) const {
    if (!name || !*name) QORO_THROW(kQoroErrProfileEmptyName);
    for (const Unit& unit : m_imp->units)
        for (const auto& param : unit)
            if (std::strcmp(param->GetName(), name) == 0) return param.get();
    return nullptr;
}

CQoroProfileParam* CQoroProfile::GetAt(int32_t index) const {
    if (index < 0) return nullptr;
    for (const Unit& unit : m_imp->units) {
        if (size_t(index) < unit.size()) return unit[size_t(index)].get();
        index -= int32_t(unit.size());
    }
    return nullptr;
}

int32_t CQoroProfile::GetCount() const {
    size_t count = 0;
    for (const Unit& unit : m_imp->units) count += unit.size();
    return int32_t(count);
}

int32_t CQoroProfile::GetUnitCount() const {
    return int32_t(m_imp->units.size());
}

}  // namespace qoro
