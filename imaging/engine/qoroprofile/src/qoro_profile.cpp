/*
 * Keeps named parameters in ordered units and turns them into one tag of a tagged container, or
 * builds them from it. Add fills the current unit and NextUnit ends it; lookups walk the units in
 * order. For output, GetDataSize must run before ExportData, because it serialises the units into
 * the container that ExportData merely writes out. For input, LoadFile reads the file into memory
 * and ImportData makes each record into a parameter and passes it through Add, so the same name
 * and ownership rules apply.
 */
#include "qoroprofile/qoro_profile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "qorofile/qoro_stream.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

using Unit = std::vector<std::unique_ptr<CQoroProfileParam>>;

constexpr uint32_t kDataTag = QoroTagId("DATA");

void CheckName(const char* name) {
    if (!name || !*name) QORO_THROW(kQoroErrProfileEmptyName);
}

}  // namespace

struct CQoroProfile::Imp {
    // Holds the serialised list beside the tags given to SetTag. Changes to the units do not reach
    // it until GetDataSize runs.
    CQoroProfTag container;
    std::vector<Unit> units;
    // The unit Add appends to; equal to the unit count when the next Add opens a new unit.
    int32_t current = 0;
    // Makes the empty parameter of a data type when records are read.
    CQoroProfileParam* (*creator)(uint32_t dataType) = &CreateEmptyParam;
};

CQoroProfile::CQoroProfile() : m_imp(new Imp) {}

CQoroProfile::~CQoroProfile() = default;

// Takes ownership on success, and also frees the parameter when it is invalid or its name is
// already held in some unit. An empty name is the exception.
void CQoroProfile::Add(CQoroProfileParam* param) {
    if (!param) QORO_THROW(kQoroErrProfileNullParam);
    std::unique_ptr<CQoroProfileParam> owned(param);
    // Comes before GetName, which raises on a parameter without an imp.
    if (!owned->IsValid()) QORO_THROW(kQoroErrProfileInvalidParam);
    const char* name = owned->GetName();
    if (!*name) {
        owned.release();  // stays the caller's
        QORO_THROW(kQoroErrProfileEmptyName);
    }
    if (Find(name)) QORO_THROW(kQoroErrProfileDuplicateName);
    // Units are opened here and not in NextUnit, so a trailing NextUnit leaves no empty unit. With
    // one unit and current at 1, this adds the second.
    if (size_t(m_imp->current) >= m_imp->units.size()) m_imp->units.emplace_back();
    m_imp->units[size_t(m_imp->current)].push_back(std::move(owned));
}

void CQoroProfile::Add(std::unique_ptr<CQoroProfileParam> param) {
    // An empty-named parameter stays with the caller, who no longer holds it: free it here.
    CQoroProfileParam* raw = param.release();
    try {
        Add(raw);
    } catch (const CQoroException& e) {
        // After the other errors the inner Add has already freed the parameter, so deleting it
        // then would free it twice.
        if (e.GetCode() == kQoroErrProfileEmptyName) delete raw;
        throw;
    }
}

// Returns the index of the unit to be filled next. A second call without an Add between raises, as
// current then equals the unit count.
int32_t CQoroProfile::NextUnit() {
    if (size_t(m_imp->current) >= m_imp->units.size()) QORO_THROW(kQoroErrProfileNoOpenUnit);
    return ++m_imp->current;
}

CQoroProfileParam* CQoroProfile::Find(const char* name) const {
    CheckName(name);
    for (const Unit& unit : m_imp->units)
        for (const auto& param : unit)
            if (std::strcmp(param->GetName(), name) == 0) return param.get();
    return nullptr;
}

// The index runs across units: with units of 2 and 3 parameters, index 3 becomes 1 in the second
// unit. Out of range gives null.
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

// Past the null check the parameter is owned here, so it is freed when it is invalid or no held
// parameter has its name.
void CQoroProfile::Replace(CQoroProfileParam* param) {
    if (!param) QORO_THROW(kQoroErrProfileReplaceNull);
    std::unique_ptr<CQoroProfileParam> owned(param);
    if (!owned->IsValid()) QORO_THROW(kQoroErrProfileReplaceInvalid);
    const char* name = owned->GetName();
    for (Unit& unit : m_imp->units)
        for (auto& slot : unit)
            if (std::strcmp(slot->GetName(), name) == 0) {
                // The old parameter is deleted on return, so pointers to it from Find or GetAt end
                // here.
                std::unique_ptr<CQoroProfileParam> old = std::move(slot);
                slot = std::move(owned);
                return;
            }
    QORO_THROW(kQoroErrProfileReplaceAbsent);
}

// Needs no catch as in Add, since no error leaves the pointer with the caller.
void CQoroProfile::Replace(std::unique_ptr<CQoroProfileParam> param) {
    Replace(param.release());
}

// An absent name counts as a nop, while a null or empty one raises in Find.
bool CQoroProfile::IsNop(const char* name) const {
    const CQoroProfileParam* param = Find(name);
    return !param || param->IsNop();
}

void CQoroProfile::SetNop(const char* name, bool flag) {
    CQoroProfileParam* param = Find(name);
    if (!param) QORO_THROW(kQoroErrProfileNopAbsent);
    param->SetNop(flag);
}

// Rebuilds the data tag from the units, then returns the size of the whole container. One unit
// with one 100-byte parameter makes a list of 4 + 4 + 100 = 108 bytes and, with no other tag, a
// container of 16 + 12 + 108 = 136.
uint32_t CQoroProfile::GetDataSize() {
    uint64_t size = 4;
    for (const Unit& unit : m_imp->units) {
        if (unit.empty()) QORO_THROW(kQoroErrProfileNoParams);
        size += 4;
        for (const auto& param : unit) size += param->GetSize();
    }
    if (size > std::numeric_limits<uint32_t>::max()) QORO_THROW(kQoroErrProfWritePastEnd);
    std::vector<uint8_t> list(static_cast<size_t>(size));
    ProfWriter out(list.data(), uint32_t(size));
    out.Put<uint32_t>(uint32_t(m_imp->units.size()));
    for (const Unit& unit : m_imp->units) {
        out.Put<uint32_t>(uint32_t(unit.size()));
        for (const auto& param : unit) {
            uint32_t written = 0;
            param->Export(out.Pos(), out.Left(), &written);
            out.Advance(written);
        }
    }
    m_imp->container.SetTag(kDataTag, list.data(), uint32_t(size));
    return m_imp->container.GetSize();
}

void CQoroProfile::ExportData(void* buffer, uint32_t size, uint32_t* written) const {
    if (!buffer || !written) QORO_THROW(kQoroErrProfNullArgument);
    m_imp->container.Export(buffer, size, written);
}

void CQoroProfile::ImportData(const void* data, uint32_t size) {
    if (!data) QORO_THROW(kQoroErrProfNullArgument);
    const uint32_t version = m_imp->container.Import(data, size);
    uint32_t listSize = 0;
    const void* list = m_imp->container.GetTag(kDataTag, &listSize);
    if (!list) QORO_THROW(kQoroErrProfileNoData);
    // The tag's bytes stay put while the parameters are read: only Add and NextUnit run between.
    ProfReader in(list, listSize);
    const uint32_t units = in.Get<uint32_t>();
    // A unit takes at least its count word, a record at least its data type word.
    if (units > in.Left() / 4) QORO_THROW(kQoroErrProfReadPastEnd);
    for (uint32_t u = 0; u < units; ++u) {
        const uint32_t count = in.Get<uint32_t>();
        if (count > in.Left() / 4) QORO_THROW(kQoroErrProfReadPastEnd);
        for (uint32_t i = 0; i < count; ++i) {
            // The type word is read here because it picks the class; the parameter's own Import
            // starts just after it.
            const uint32_t dataType = in.Get<uint32_t>();
            std::unique_ptr<CQoroProfileParam> param(m_imp->creator(dataType));
            uint32_t used = 0;
            param->Import(in.Pos(), in.Left(), &used, version);
            in.Advance(used);
            Add(std::move(param));
        }
        // A unit without records adds nothing, so if none was open this raises
        // kQoroErrProfileNoOpenUnit.
        NextUnit();
    }
}

void CQoroProfile::LoadFile(const char* path) {
    if (!path || !*path) QORO_THROW(kQoroErrProfNullArgument);
    std::vector<uint8_t> bytes;
    {
        CQoroFileStream file;
        file.Open(path, "rb");
        file.Seek(0, 2);
        const long length = file.Tell();
        if (length < 0) ThrowQoroErrorF(kQoroErrFileSeek, "%s", path);
        file.Seek(0, 0);
        if (uint64_t(length) > std::numeric_limits<uint32_t>::max())
            QORO_THROW(kQoroErrProfReadPastEnd);
        // An empty file is a short read like any other.
        bytes.resize(length ? size_t(length) : 1);
        for (size_t done = 0; done < bytes.size();) {
            // Read takes its count as an int, hence steps of at most 2^30 bytes: a file of 2.5 GiB
            // takes three.
            const size_t step = std::min(bytes.size() - done, size_t(1) << 30);
            file.Read(bytes.data() + done, 1, int(step));
            done += step;
        }
        file.Close();
    }
    ImportData(bytes.data(), uint32_t(bytes.size()));
}

const void* CQoroProfile::GetTag(uint32_t id, uint32_t* size) const {
    return m_imp->container.GetTag(id, size);
}

// A value set under the data tag's id lasts until the next GetDataSize, which overwrites it.
void CQoroProfile::SetTag(uint32_t id, const void* data, uint32_t size) {
    m_imp->container.SetTag(id, data, size);
}

}  // namespace qoro
