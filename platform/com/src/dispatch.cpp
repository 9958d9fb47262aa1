/*
 * Helpers for both sides of IDispatch: an implementer looks up member names and reads its
 * arguments, a caller invokes a member by id. Both sides rely on DISPPARAMS holding arguments last
 * to first, so invokeById reverses the list and dispatchArg counts from the end.
 */
#include "qel/com/dispatch.h"

#include <vector>

#include "qel/com/ptr.h"

namespace qel {

namespace {
bool sameNameNoCase(const char* a, LPCOLESTR b) {
    size_t i = 0;
    for (; a[i] && b[i]; ++i) {
        // The unsigned cast keeps bytes from 0x80 up from being sign-extended. Only A to Z are
        // folded.
        char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return a[i] == 0 && b[i] == 0;
}
}  // namespace

HRESULT dispatchIdsOfNames(DispatchMembers members, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    // The search does not stop at a match, so the last of several equal names wins.
    for (const DispatchMember& m : members)
        if (names[0] && sameNameNoCase(m.name, names[0])) ids[0] = m.id;
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Names after the first would be parameter names, which are not resolved. The call then
    // reports an unknown name even if ids[0] was found.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT dispatchArg(const DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT* out) {
    if (!params || !out) return E_POINTER;
    if (index >= params->cArgs || !params->rgvarg) return DISP_E_PARAMNOTFOUND;
    // With three arguments, index 0 reads rgvarg[2]. The range check above keeps the unsigned
    // subtraction from wrapping.
    const VARIANT& arg = params->rgvarg[params->cArgs - 1 - index];
    // Whatever out held is overwritten without being released, so the caller must pass one that
    // owns nothing.
    VariantInit(out);
    if (arg.vt == vt) return VariantCopy(out, &arg);
    if ((arg.vt & VT_BYREF) && (arg.vt & VT_TYPEMASK) == vt) return VariantCopyInd(out, &arg);
    return VariantChangeType(out, &arg, 0, vt);
}

HRESULT invokeById(IDispatch* target, DISPID id, WORD flags, std::initializer_list<VARIANT> args,
                   VARIANT* result) {
    if (!target) return E_POINTER;
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::vector<VARIANT> rgvarg(reversed.rbegin(), reversed.rend());
    DISPPARAMS params{rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
    // A property put must name its new value. The named argument is rgvarg[0], which after the
    // reversal is the last of args: {index, value} is sent as {value, index}.
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    UINT argErr = 0;
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                          &argErr);
}

bool isSameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return a == b;
    // COM identity is defined by the IUnknown pointer; other interface pointers of one object may
    // differ.
    ComPtr<IUnknown> ia, ib;
    a->QueryInterface(IID_IUnknown, ia.out());
    b->QueryInterface(IID_IUnknown, ib.out());
    return ia && ia == ib;
}

}  // namespace qel
