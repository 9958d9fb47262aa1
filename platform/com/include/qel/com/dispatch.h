// Late binding helpers: the name table of a dispatch interface, argument access inside Invoke,
// and calls by dispatch id from the client side.
#pragma once

#include <initializer_list>
#include <span>

#include "qel/com/unknown.h"
#include "qel/com/variant.h"

namespace qel {

// The type-information members of objects without type information: no type information.
inline HRESULT noTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
inline HRESULT noTypeInfo(ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// One member that IDispatch::GetIDsOfNames knows (names compared without regard to ASCII case).
struct DispatchMember {
    DISPID id;
    const char* name;
};
using DispatchMembers = std::span<const DispatchMember>;

// GetIDsOfNames over a table: the first name is the member, further names (parameter names) are
// not known and give DISPID_UNKNOWN; any unknown name gives DISP_E_UNKNOWNNAME.
HRESULT dispatchIdsOfNames(DispatchMembers members, LPOLESTR* names, UINT count, DISPID* ids);

// The argument at position index (0 = the first declared argument) converted to vt into out
// (which the caller clears). DISP_E_PARAMNOTFOUND when there are too few arguments,
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it does not convert.
HRESULT dispatchArg(const DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT* out);

// Calls a member by dispatch id with the arguments in declared order (they stay the caller's: the
// callee borrows them; a VT_BYREF argument passes the caller's variable). result may be null.
HRESULT invokeById(IDispatch* target, DISPID id, WORD flags, std::initializer_list<VARIANT> args,
                   VARIANT* result = nullptr);

}  // namespace qel
