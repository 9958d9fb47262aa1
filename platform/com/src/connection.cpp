/*
 * Keeps the sinks of one event interface in a table of slots and hands out slot index plus one as
 * the cookie. Advise fills a slot, Unadvise empties it, and EnumConnections copies the filled ones
 * into a snapshot that its enumerator walks. A ConnectionPoint has no reference count of its own:
 * it forwards counting to its container. The free functions serve both ends: a container finds or
 * lists its points by interface id, and a client goes from a source object through its container
 * to the right point.
 */
#include "qel/com/connection.h"

#include "enumerator.h"

namespace qel {

namespace {

// Enumerated connections hold a reference on their sink; the enumerator's snapshot keeps its own.
struct ConnectionItem {
    ComPtr<IUnknown> sink;
    DWORD cookie;
};
struct ConnectionCopy {
    static CONNECTDATA copy(const ConnectionItem& i) {
        // CONNECTDATA carries a plain pointer, so the reference is added here and the receiver has
        // to release it.
        if (i.sink) i.sink->AddRef();
        return {i.sink.get(), i.cookie};
    }
};
class ConnectionEnum final : public ComObject<IEnumConnections> {
  public:
    // Clones share the item vector and differ only in position. That works because nothing changes
    // the vector once an enumerator has it.
    ConnectionEnum(std::shared_ptr<std::vector<ConnectionItem>> items, size_t pos)
        : m_items(std::move(items)), m_pos(pos) {}
    HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        // Stops at the requested count or at the end. With three items and position 2, Next(2)
        // writes one item, sets fetched to 1 and returns S_FALSE.
        while (n < count && m_pos < m_items->size())
            out[n++] = ConnectionCopy::copy((*m_items)[m_pos++]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_pos = std::min(m_items->size(), m_pos + count);
        return m_pos < m_items->size() || count == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** out) override {
        return createInstance<ConnectionEnum>(IEnumConnections::iid, reinterpret_cast<void**>(out),
                                              m_items, m_pos);
    }

  private:
    std::shared_ptr<std::vector<ConnectionItem>> m_items;
    size_t m_pos;
};

class PointEnum final : public ComObject<IEnumConnectionPoints> {
  public:
    PointEnum(std::shared_ptr<std::vector<ComPtr<IConnectionPoint>>> items, size_t pos)
        : m_items(std::move(items)), m_pos(pos) {}
    HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_items->size()) {
            (*m_items)[m_pos++].copyTo(&out[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_pos = std::min(m_items->size(), m_pos + count);
        return m_pos < m_items->size() || count == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** out) override {
        return createInstance<PointEnum>(IEnumConnectionPoints::iid, reinterpret_cast<void**>(out),
                                         m_items, m_pos);
    }

  private:
    std::shared_ptr<std::vector<ComPtr<IConnectionPoint>>> m_items;
    size_t m_pos;
};

}  // namespace

// The container is kept as a plain pointer with no reference taken, so it must outlive the point:
// the counting methods use it unchecked.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : m_container(container), m_iid(iid) {}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The container's other interfaces are not reachable from here, so a point is an object with
    // its own identity. GetConnectionPointContainer is the way back.
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

// A reference on the point holds the whole container. Release can therefore end the container, and
// must not touch members afterwards.
ULONG ConnectionPoint::AddRef() {
    return m_container->AddRef();
}
ULONG ConnectionPoint::Release() {
    return m_container->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    *out = m_container;
    // The caller receives its own reference on the container and has to release it.
    m_container->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    // The cookie is cleared before the other checks, so a failed call leaves 0, which Unadvise
    // rejects.
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IUnknown> itf;
    // The pointer kept is the one the sink returned for m_iid, although it is stored as IUnknown.
    // A sink that lacks the interface is refused here, not when an event is fired.
    if (FAILED(sink->QueryInterface(m_iid, itf.out())) || !itf) return CONNECT_E_CANNOTCONNECT;
    // The first empty slot is reused. With slots A, empty, C the new sink gets index 1 and cookie
    // 2; with three filled slots it gets cookie 4. Slots never move, so other cookies stay valid,
    // but a revoked cookie can be issued again.
    size_t place = 0;
    while (place < m_sinks.size() && m_sinks[place]) ++place;
    if (place == m_sinks.size()) m_sinks.emplace_back();
    m_sinks[place] = std::move(itf);
    *cookie = static_cast<DWORD>(place + 1);
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    // The order matters: 0 and too large cookies are rejected before cookie - 1 is used as an
    // index.
    if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1])
        return CONNECT_E_NOCONNECTION;
    // The slot is emptied before the sink is released. A nested Unadvise with the same cookie then
    // finds no connection, and a nested Advise may grow the table, since the local pointer does
    // not depend on it.
    ComPtr<IUnknown> gone = std::move(m_sinks[cookie - 1]);
    m_sinks[cookie - 1].reset();
    gone.reset();  // the sink may call back into us while it goes
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    auto items = std::make_shared<std::vector<ConnectionItem>>();
    // Empty slots are left out but cookies keep their slot number: A, empty, C gives cookies 1 and
    // 3. Later changes to the table do not reach this list.
    for (size_t i = 0; i < m_sinks.size(); ++i)
        if (m_sinks[i]) items->push_back({m_sinks[i], static_cast<DWORD>(i + 1)});
    return createInstance<ConnectionEnum>(IEnumConnections::iid, reinterpret_cast<void**>(out),
                                          items, size_t{0});
}

void ConnectionPoint::unadviseAll() {
    // Swapping first means the table is already empty when the sinks are released at the end of
    // the scope, so calls they make back into the point do not meet a half-cleared vector.
    std::vector<ComPtr<IUnknown>> gone;
    gone.swap(m_sinks);
}

HRESULT findConnectionPoint(ConnectionPoint* const* points, size_t count, REFIID riid,
                            IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (points[i]->connectionIid() == riid) {
            *out = points[i];
            // This reference lands on the container, through ConnectionPoint::AddRef.
            points[i]->AddRef();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

HRESULT enumConnectionPoints(ConnectionPoint* const* points, size_t count,
                             IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    auto items = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
    for (size_t i = 0; i < count; ++i) items->emplace_back(points[i]);
    return createInstance<PointEnum>(IEnumConnectionPoints::iid, reinterpret_cast<void**>(out),
                                     items, size_t{0});
}

HRESULT connectionAdvise(IUnknown* source, IUnknown* sink, REFIID riid, DWORD* cookie) {
    if (!source || !cookie) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.out());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(riid, cp.put());
    if (FAILED(hr)) return hr;
    return cp->Advise(sink, cookie);
}

// Needs the same interface id as the matching connectionAdvise, because cookies are counted per
// point: cookie 1 of one point says nothing about cookie 1 of another.
HRESULT connectionUnadvise(IUnknown* source, REFIID riid, DWORD cookie) {
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.out());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(riid, cp.put());
    if (FAILED(hr)) return hr;
    return cp->Unadvise(cookie);
}

}  // namespace qel
