// Late binding of the server's dual interfaces from member tables: each interface's IDispatch
// knows only that interface's members (DISPIDs 1, 2, ... in declaration order, a property's get
// and put under one DISPID) and runs them through the vtable. There is no type information
// (GetTypeInfo answers E_NOTIMPL).
//
// Arguments of Invoke arrive in reverse order (DISPPARAMS). An [in] argument is converted to the
// member's type; an [out] pointer takes a VT_BYREF argument of its type, and the last [out]
// pointer of a member called without it fills the call's result (a property get, ReadBinary).
#pragma once

#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qel/com/dispatch.h"
#include "qel/com/unknown.h"
#include "qel/com/variant.h"

namespace ledgerhouse {

template <class I>
using DispatchInvoker = HRESULT (*)(I* itf, DISPPARAMS* params, VARIANT* result);

template <class I>
struct DispatchRow {
    DISPID id;
    WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
    DispatchInvoker<I> invoke;
};

namespace detail {

template <class T>
constexpr VARTYPE vartypeOf() {
    if constexpr (std::is_same_v<T, LONG>) return VT_I4;
    if constexpr (std::is_same_v<T, SHORT>) return VT_I2;
    if constexpr (std::is_same_v<T, DATE>) return VT_DATE;
    if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
    return VT_VARIANT;
}

// One argument of a call: the converted value, or where the member writes.
template <class T>
struct ArgSlot {
    qel::Variant holder;
    std::remove_pointer_t<T> local{};
    T value{};
    bool toResult = false;

    HRESULT take(DISPPARAMS* p, UINT index, VARIANT* result) {
        if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR>) {
            using V = std::remove_pointer_t<T>;
            if (index < p->cArgs) {
                VARIANT& arg = p->rgvarg[p->cArgs - 1 - index];
                if constexpr (std::is_same_v<V, VARIANT>) {
                    value = arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : &arg;
                    return S_OK;
                } else {
                    if (arg.vt != (VT_BYREF | vartypeOf<V>())) return DISP_E_TYPEMISMATCH;
                    value = static_cast<T>(arg.byref);
                    return S_OK;
                }
            }
            if (result) {
                toResult = true;
                if constexpr (std::is_same_v<V, VARIANT>) {
                    VariantInit(&local);
                }
                value = &local;
            }
            return S_OK;
        } else {
            HRESULT hr = qel::dispatchArg(p, index, vartypeOf<T>(), &holder);
            if (FAILED(hr)) return hr;
            if constexpr (std::is_same_v<T, LONG>) value = holder.lVal;
            if constexpr (std::is_same_v<T, SHORT>) value = holder.iVal;
            if constexpr (std::is_same_v<T, DATE>) value = holder.date;
            if constexpr (std::is_same_v<T, BSTR>) value = holder.bstrVal;
            return S_OK;
        }
    }
    void give(VARIANT* result) {
        if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR>) {
            using V = std::remove_pointer_t<T>;
            if (!toResult || !result) return;
            VariantInit(result);
            if constexpr (std::is_same_v<V, VARIANT>) {
                *result = local;
            } else {
                result->vt = vartypeOf<V>();
                if constexpr (std::is_same_v<V, LONG>) result->lVal = local;
                if constexpr (std::is_same_v<V, SHORT>) result->iVal = local;
                if constexpr (std::is_same_v<V, DATE>) result->date = local;
                if constexpr (std::is_same_v<V, BSTR>) result->bstrVal = local;
            }
        }
    }
};

template <class M>
struct MemberOf;
template <class C, class... P>
struct MemberOf<HRESULT (C::*)(P...)> {
    using Class = C;
    using Args = std::tuple<ArgSlot<P>...>;
};

template <auto M, size_t... N>
HRESULT invokeMember(typename MemberOf<decltype(M)>::Class* itf, [[maybe_unused]] DISPPARAMS* p,
                     VARIANT* result, std::index_sequence<N...>) {
    typename MemberOf<decltype(M)>::Args args;
    HRESULT hr = S_OK;
    [[maybe_unused]] VARIANT* unclaimed = result;
    // Only the first [out] pointer beyond the given arguments takes the result.
    ((SUCCEEDED(hr) ? (hr = std::get<N>(args).take(p, N, unclaimed),
                       unclaimed = std::get<N>(args).toResult ? nullptr : unclaimed, 0)
                    : 0),
     ...);
    if (FAILED(hr)) return hr;
    hr = (itf->*M)(std::get<N>(args).value...);
    if (SUCCEEDED(hr)) (std::get<N>(args).give(result), ...);
    return hr;
}

}  // namespace detail

// The invoker of one member.
template <auto M>
HRESULT invokeVia(typename detail::MemberOf<decltype(M)>::Class* itf, DISPPARAMS* p,
                  VARIANT* result) {
    using Args = typename detail::MemberOf<decltype(M)>::Args;
    return detail::invokeMember<M>(itf, p, result,
                                   std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Names the interface whose tables an overload gives (found by argument-dependent lookup).
template <class I>
struct DispatchTag {};

// The IDispatch members of one dual interface I, served from I's tables: the overloads
// dispatchNames(DispatchTag<I>) and dispatchRows(DispatchTag<I>) (ledgerhouse/ZOPLedgerhouse.h's
// interfaces are declared in LedgerhouseDispatch.h).

template <class I>
class CDualPart : public I {
  public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return qel::noTypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        return qel::noTypeInfo(ppTInfo);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return qel::dispatchIdsOfNames(dispatchNames(DispatchTag<I>{}), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argErr) override {
        static DISPPARAMS none{};
        if (argErr) *argErr = 0;
        if (!params) params = &none;
        for (const DispatchRow<I>& row : dispatchRows(DispatchTag<I>{})) {
            if (row.id != id || !(row.kind & flags)) continue;
            return row.invoke(this, params, result);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

  protected:
    ~CDualPart() = default;
};

}  // namespace ledgerhouse
