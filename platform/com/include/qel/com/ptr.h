// qel::ComPtr<I>: an owning interface pointer (one reference, released on destruction).
//
//   qel::ComPtr<IFoo> foo;
//   hr = CoCreateInstance(CLSID_Foo, nullptr, CLSCTX_INPROC_SERVER, IID_IFoo, foo.out());
//   qel::ComPtr<IBar> bar = foo.as<IBar>();   // QueryInterface; empty when not answered
#pragma once

#include <utility>

#include "qel/com/unknown.h"

namespace qel {

template <class I>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    ComPtr(I* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(I* p) {
        ComPtr(p).swap(*this);
        return *this;
    }

    // Adopts a reference that the caller already owns (no AddRef).
    static ComPtr attach(I* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    // Gives up the reference to the caller (no Release).
    I* detach() { return std::exchange(m_p, nullptr); }

    void reset() {
        if (I* p = std::exchange(m_p, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    I& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For out parameters: releases what is held and gives the address to fill.
    I** put() {
        reset();
        return &m_p;
    }
    void** out() { return reinterpret_cast<void**>(put()); }

    // QueryInterface for another interface; empty when not answered.
    template <class J>
    ComPtr<J> as() const {
        ComPtr<J> r;
        if (m_p) m_p->QueryInterface(J::iid, r.out());
        return r;
    }
    // Copies the pointer with a reference into an out parameter (E_POINTER for null out).
    HRESULT copyTo(I** out) const {
        if (!out) return E_POINTER;
        *out = m_p;
        if (m_p) m_p->AddRef();
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

  private:
    I* m_p = nullptr;
};

// True when a and b are the same object (same IUnknown identity).
bool isSameObject(IUnknown* a, IUnknown* b);

}  // namespace qel
