// An enumerator object over a snapshot of items (IEnumGUID, IEnumConnections, ...).
#pragma once

#include <memory>
#include <vector>

#include "qel/com/object.h"

namespace qel::detail {

// Copy: how one item is handed out (e.g. AddRef for interface items). Release: how a kept item
// is given up when the snapshot goes.
template <class IEnum, class Item, class Traits>
class Enumerator final : public ComObject<IEnum> {
  public:
    explicit Enumerator(std::shared_ptr<std::vector<Item>> items, size_t pos = 0)
        : m_items(std::move(items)), m_pos(pos) {}

    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_items->size()) out[n++] = Traits::copy((*m_items)[m_pos++]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        size_t left = m_items->size() - m_pos;
        if (count > left) {
            m_pos = m_items->size();
            return S_FALSE;
        }
        m_pos += count;
        return S_OK;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** out) override {
        return createInstance<Enumerator>(IEnum::iid, reinterpret_cast<void**>(out), m_items,
                                          m_pos);
    }

  private:
    std::shared_ptr<std::vector<Item>> m_items;
    size_t m_pos;
};

template <class Item>
struct PlainCopy {
    static Item copy(const Item& i) { return i; }
};

template <class IEnum, class Item, class Traits = PlainCopy<Item>>
HRESULT makeEnumerator(std::vector<Item> items, IEnum** out) {
    if (!out) return E_POINTER;
    auto shared = std::make_shared<std::vector<Item>>(std::move(items));
    return createInstance<Enumerator<IEnum, Item, Traits>>(IEnum::iid,
                                                           reinterpret_cast<void**>(out), shared);
}

}  // namespace qel::detail
