// The arguments of a late-bound call (IDispatch::Invoke) in declared order, converted to the
// types of the member's dual-interface method. The first argument that does not convert (or is
// missing) sets result(); the members then return it without calling the method.
#pragma once

#include "qel/com/dispatch.h"
#include "qel/com/variant.h"

class CDispatchArgs {
  public:
    explicit CDispatchArgs(const DISPPARAMS* params) : m_params(params) {}

    HRESULT result() const { return m_hr; }

    LONG I4(UINT i) { return value(i, VT_I4).lVal; }
    ULONG UI4(UINT i) { return value(i, VT_UI4).ulVal; }
    SHORT I2(UINT i) { return value(i, VT_I2).iVal; }
    BYTE UI1(UINT i) { return value(i, VT_UI1).bVal; }
    float R4(UINT i) { return value(i, VT_R4).fltVal; }
    // Borrowed for the call (the argument keeps its reference).
    IUnknown* Unknown(UINT i) {
        const VARIANT* arg = raw(i);
        if (!arg) return nullptr;
        if (arg->vt == VT_UNKNOWN || arg->vt == VT_DISPATCH) return arg->punkVal;
        if (arg->vt == VT_EMPTY || arg->vt == VT_NULL) return nullptr;
        m_hr = DISP_E_TYPEMISMATCH;
        return nullptr;
    }
    BSTR Bstr(UINT i) {
        const VARIANT* arg = raw(i);
        if (!arg) return nullptr;
        if (arg->vt == VT_BSTR) return arg->bstrVal;
        m_hr = DISP_E_TYPEMISMATCH;
        return nullptr;
    }
    // An out argument: the caller's variable, passed by reference with exactly this type.
    template <class T>
    T* Ref(UINT i, VARTYPE vt) {
        const VARIANT* arg = raw(i);
        if (!arg) return nullptr;
        if (arg->vt == (VT_BYREF | vt)) return static_cast<T*>(arg->byref);
        m_hr = DISP_E_TYPEMISMATCH;
        return nullptr;
    }

  private:
    const VARIANT* raw(UINT i) {
        if (FAILED(m_hr)) return nullptr;
        if (!m_params || i >= m_params->cArgs) {
            m_hr = DISP_E_PARAMNOTFOUND;
            return nullptr;
        }
        return &m_params->rgvarg[m_params->cArgs - 1 - i];
    }
    const VARIANT& value(UINT i, VARTYPE vt) {
        m_scratch = qel::Variant();
        if (FAILED(m_hr)) return m_scratch;
        HRESULT hr = qel::dispatchArg(m_params, i, vt, &m_scratch);
        if (FAILED(hr)) {
            m_hr = hr;
            m_scratch = qel::Variant();
        }
        return m_scratch;
    }

    const DISPPARAMS* m_params;
    HRESULT m_hr = S_OK;
    qel::Variant m_scratch;
};
