// Connection points: an object's outgoing interfaces, to which clients connect their sinks.
//
// A source object answers IConnectionPointContainer and holds one IConnectionPoint per outgoing
// interface. Advise(sink) queries the sink for that interface, keeps the reference and returns a
// cookie; Unadvise(cookie) releases it. Cookies count from 1 and name places in the list: a freed
// place stays empty (events skip it) and is reused by a later Advise, so a cookie never names two
// live sinks at once. Unadvise of an unknown cookie gives CONNECT_E_NOCONNECTION.
//
// qel::ConnectionPoint is the implementation a source embeds (one member per outgoing
// interface); it counts its references on the containing object. qel::ConnectionPointContainer
// answers FindConnectionPoint and EnumConnectionPoints over a fixed list of such members.
#pragma once

#include <vector>

#include "qel/com/object.h"
#include "qel/com/ptr.h"

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    static constexpr IID iid = qel::guid("{B196B287-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** out) = 0;

  protected:
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    static constexpr IID iid = qel::guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

  protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    static constexpr IID iid = qel::guid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

  protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = qel::guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    // CONNECT_E_NOCONNECTION when the object has no connection point for riid.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::iid;
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::iid;
inline constexpr IID IID_IEnumConnections = IEnumConnections::iid;
inline constexpr IID IID_IEnumConnectionPoints = IEnumConnectionPoints::iid;

namespace qel {

// One outgoing interface of a source object. Not thread-safe: used on the source's thread.
class ConnectionPoint final : public IConnectionPoint {
  public:
    // container: the source object (its references count for this member); iid: the outgoing
    // interface.
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

    const IID& connectionIid() const { return m_iid; }
    // The sink places in cookie order (empty places are null); the pointers are of the outgoing
    // interface. Take a copy (sinks()) before calling out, since a sink may unadvise meanwhile.
    std::vector<ComPtr<IUnknown>> sinks() const { return m_sinks; }
    // Releases every sink (the source's FinalRelease).
    void unadviseAll();

  private:
    IConnectionPointContainer* m_container;
    IID m_iid;
    std::vector<ComPtr<IUnknown>> m_sinks;
};

// Calls fire(sink) for each advised sink of cp in order, holding a reference during each call;
// returns the HRESULT of the last sink called (S_OK when none).
template <class I, class F>
HRESULT fireEach(const ConnectionPoint& cp, F&& fire) {
    HRESULT hr = S_OK;
    for (const ComPtr<IUnknown>& s : cp.sinks())
        if (s) hr = fire(static_cast<I*>(s.get()));
    return hr;
}

// FindConnectionPoint / EnumConnectionPoints over a list of connection points.
HRESULT findConnectionPoint(ConnectionPoint* const* points, size_t count, REFIID riid,
                            IConnectionPoint** out);
HRESULT enumConnectionPoints(ConnectionPoint* const* points, size_t count,
                             IEnumConnectionPoints** out);

// Connects a sink to the connection point riid of source: FindConnectionPoint + Advise.
HRESULT connectionAdvise(IUnknown* source, IUnknown* sink, REFIID riid, DWORD* cookie);
HRESULT connectionUnadvise(IUnknown* source, REFIID riid, DWORD cookie);

}  // namespace qel
