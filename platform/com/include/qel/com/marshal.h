// Proxies: how a reference marshalled to another thread reaches its object.
//
// An interface that is marshalled between threads needs a proxy class, written once next to the
// interface's declaration and registered for its id:
//
//   class CFooProxy : public qel::Proxy<IFoo> {
//   public:
//       using Proxy::Proxy;
//       HRESULT Bar(LONG x) override { return forward([=](IFoo* t) { return t->Bar(x); }); }
//   };
//   static qel::ProxyRegistration s_fooProxy(IFoo::iid, &qel::makeProxy<CFooProxy>);
//
// Each forwarded call is posted to the owner thread's message queue and runs there when that
// thread dispatches its messages; the calling thread waits until it has run and gets its
// HRESULT. Arguments are passed as they are (the caller's memory stays valid while it waits), so
// [in] BSTRs and pointers need no copying. The proxy holds one reference to the object, released
// on the owner thread when the proxy goes. Calls after the owner's apartment has ended return
// RPC_E_DISCONNECTED; a proxy used on the owner thread itself calls the object directly.
#pragma once

#include <functional>
#include <memory>

#include "qel/com/object.h"

namespace qel {

namespace detail {
struct StubLink;  // one marshalled reference held by the owner's apartment
}

// The link of a proxy to its object in the owner's apartment.
class ApartmentChannel {
  public:
    ApartmentChannel() = default;
    explicit ApartmentChannel(std::shared_ptr<detail::StubLink> link) : m_link(std::move(link)) {}

    // Runs call(target) on the owner thread and waits for it; target is the marshalled
    // interface pointer (of the interface the proxy stands for).
    HRESULT invoke(const std::function<HRESULT(IUnknown* target)>& call) const;

  private:
    std::shared_ptr<detail::StubLink> m_link;
};

template <class I>
class Proxy : public ComObject<I> {
  public:
    using Interface = I;
    explicit Proxy(ApartmentChannel channel) : m_channel(std::move(channel)) {}

  protected:
    template <class F>
    HRESULT forward(F&& call) {
        return m_channel.invoke([&](IUnknown* target) { return call(static_cast<I*>(target)); });
    }

  private:
    ApartmentChannel m_channel;
};

// Makes a proxy of class P (a Proxy<I>) and hands it out as I*.
using ProxyFactory = HRESULT (*)(ApartmentChannel channel, void** ppv);
template <class P>
HRESULT makeProxy(ApartmentChannel channel, void** ppv) {
    return createInstance<P>(P::Interface::iid, ppv, std::move(channel));
}

// Registers a proxy class for an interface id while the registration object lives (a static
// object of the library that holds the proxy code, so that it goes when the library is unloaded).
// Several libraries may register the same interface; any living registration is used.
class ProxyRegistration {
  public:
    ProxyRegistration(const IID& iid, ProxyFactory factory);
    ~ProxyRegistration();
    ProxyRegistration(const ProxyRegistration&) = delete;
    ProxyRegistration& operator=(const ProxyRegistration&) = delete;

  private:
    IID m_iid;
    ProxyFactory m_factory;
};

}  // namespace qel
