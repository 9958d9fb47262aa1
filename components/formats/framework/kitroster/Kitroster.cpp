// Kitroster: the component list (ZOPKitroster) and the id list (ZOPGUIDList) that kit clients
// fill and hand to the media and input components.
#include <vector>

#include "qel/com/object.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPRegister.h"

namespace {

// Ordered list of COM objects. Each entry holds its own reference until RemoveAll or the end of
// the list, and an object added twice takes two entries.
class CZOPKitroster : public qel::ComObject<IZOPKitroster> {
  public:
    // New entries go to the end, so an index stays valid until RemoveAll. The LONG argument is
    // ignored.
    HRESULT Add(IUnknown* pUnknown, LONG) override {
        if (!pUnknown) return E_POINTER;
        m_items.emplace_back(pUnknown);
        return S_OK;
    }
    HRESULT RemoveAll() override {
        // The entries are swapped into a local that dies on return, so the objects are released
        // when m_items is already empty. A release that calls back into this list then finds no
        // half-cleared vector.
        std::vector<qel::ComPtr<IUnknown>> gone;
        gone.swap(m_items);
        return S_OK;
    }
    // Hands out the entry with a reference of its own (the caller releases it).
    HRESULT GetAt(LONG index, IUnknown** ppUnknown) override {
        if (!ppUnknown) return E_POINTER;
        *ppUnknown = nullptr;
        // With two entries, 0 and 1 pass while -1 and 2 give E_INVALIDARG. The caller's pointer is
        // already null by then.
        if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return E_INVALIDARG;
        return m_items[static_cast<size_t>(index)].copyTo(ppUnknown);
    }
    HRESULT GetCount(LONG* pCount) override {
        if (!pCount) return E_POINTER;
        *pCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }

  private:
    std::vector<qel::ComPtr<IUnknown>> m_items;
};

// Ordered list of ids, stored by value, so the caller's GUID need not outlive Add.
class CZOPGUIDList : public qel::ComObject<IZOPGUIDList> {
  public:
    HRESULT Add(const GUID* pGUID) override {
        if (!pGUID) return E_POINTER;
        m_ids.push_back(*pGUID);
        return S_OK;
    }
    HRESULT RemoveAll() override {
        m_ids.clear();
        return S_OK;
    }
    HRESULT GetAt(LONG index, GUID* pGUID) override {
        if (!pGUID) return E_POINTER;
        // Unlike the component list, a bad index leaves the caller's output untouched.
        if (index < 0 || static_cast<size_t>(index) >= m_ids.size()) return E_INVALIDARG;
        *pGUID = m_ids[static_cast<size_t>(index)];
        return S_OK;
    }
    HRESULT GetCount(LONG* pCount) override {
        if (!pCount) return E_POINTER;
        *pCount = static_cast<LONG>(m_ids.size());
        return S_OK;
    }

  private:
    std::vector<GUID> m_ids;
};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPKitroster, &qel::classFactoryOf<CZOPKitroster>},
    {&CLSID_ZOPGUIDList, &qel::classFactoryOf<CZOPGUIDList>},
};

ZOPModuleRegistration registration() {
    qel::ClassRegistration list;
    list.clsid = CLSID_ZOPKitroster;
    list.description = "ZOPKitroster Class";
    list.progId = "Kitroster.ZOPKitroster.1";
    list.versionIndependentProgId = "Kitroster.ZOPKitroster";
    qel::ClassRegistration ids;
    ids.clsid = CLSID_ZOPGUIDList;
    ids.description = "ZOPGUIDList Class";
    ids.progId = "Kitroster.ZOPGUIDList.1";
    ids.versionIndependentProgId = "Kitroster.ZOPGUIDList";
    return {{}, {list, ids}, {}};
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
