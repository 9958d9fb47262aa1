/*
 * Clears, copies and converts VARIANT values. A conversion has two stages: readValue reduces the
 * source, direct or by reference, to a Value of one of a few kinds, and convert turns that into
 * the requested type through toSigned, toUnsigned, toReal or toText, parsing text to a number
 * first unless text is wanted. Results are built in a local variant and moved to the destination
 * last, so a failed conversion leaves the destination as it was and source and destination may be
 * the same variant. The helpers in qel wrap this for common types.
 */
#include "qel/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "qel/com/safearray.h"

namespace {

bool isKnownType(VARTYPE vt) {
    // For arrays, no flag other than VT_ARRAY and VT_BYREF may be set, and the element kind must
    // be one that SafeArrayCreate accepts.
    if (vt & VT_ARRAY)
        return (vt & ~(VT_ARRAY | VT_BYREF)) == (vt & VT_TYPEMASK) &&
               qel::safeArrayElementSize(vt & VT_TYPEMASK) != 0;
    switch (vt & VT_TYPEMASK) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_HRESULT:
            return true;
        case VT_VARIANT:
            // A variant cannot directly contain another one; it can only point to it.
            return (vt & VT_BYREF) != 0;
        default:
            return false;
    }
}

// A source value reduced to one of a few kinds.
struct Value {
    // Tells which field below is meaningful: Signed and Error use i, Unsigned u, Real d, Bool b,
    // Text text and Interface unk.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Bool, Text, Interface, Error } kind = Empty;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    // Borrowed from the source variant, as is unk: a Value frees and releases nothing, so it must
    // not outlive its source.
    BSTR text = nullptr;
    IUnknown* unk = nullptr;
};

// Fills out from v, following a reference where there is one. False means the variant cannot be
// reduced: an array, a null reference, an unknown type, or VT_EMPTY or VT_NULL marked as a
// reference.
bool readValue(const VARIANT& v, Value& out) {
    if (v.vt & VT_ARRAY) return false;
    const bool ref = (v.vt & VT_BYREF) != 0;
    const VARTYPE t = v.vt & VT_TYPEMASK;
    if (ref && !v.byref) return false;
    auto sgn = [&](int64_t x) { out.kind = Value::Signed, out.i = x; };
    auto uns = [&](uint64_t x) { out.kind = Value::Unsigned, out.u = x; };
    switch (t) {
        case VT_EMPTY:
            out.kind = Value::Empty;
            return !ref;
        case VT_NULL:
            out.kind = Value::Null;
            return !ref;
        case VT_I1:
            sgn(ref ? *v.pcVal : v.cVal);
            return true;
        case VT_I2:
            sgn(ref ? *v.piVal : v.iVal);
            return true;
        case VT_I4:
            sgn(ref ? *v.plVal : v.lVal);
            return true;
        case VT_INT:
            sgn(ref ? *v.pintVal : v.intVal);
            return true;
        case VT_I8:
            sgn(ref ? *v.pllVal : v.llVal);
            return true;
        case VT_UI1:
            uns(ref ? *v.pbVal : v.bVal);
            return true;
        case VT_UI2:
            uns(ref ? *v.puiVal : v.uiVal);
            return true;
        case VT_UI4:
            uns(ref ? *v.pulVal : v.ulVal);
            return true;
        case VT_UINT:
            uns(ref ? *v.puintVal : v.uintVal);
            return true;
        case VT_UI8:
            uns(ref ? *v.pullVal : v.ullVal);
            return true;
        case VT_R4:
            out.kind = Value::Real, out.d = ref ? *v.pfltVal : v.fltVal;
            return true;
        case VT_R8:
            out.kind = Value::Real, out.d = ref ? *v.pdblVal : v.dblVal;
            return true;
        case VT_DATE:
            out.kind = Value::Real, out.d = ref ? *v.pdate : v.date;
            return true;
        case VT_CY:
            // Currency is stored as an integer count of ten-thousandths: 12345 becomes 1.2345.
            out.kind = Value::Real,
            out.d = static_cast<double>(ref ? v.pcyVal->int64 : v.cyVal.int64) / 10000.0;
            return true;
        case VT_BOOL:
            // Any nonzero value counts as true, not just VARIANT_TRUE.
            out.kind = Value::Bool, out.b = (ref ? *v.pboolVal : v.boolVal) != 0;
            return true;
        case VT_ERROR:
        case VT_HRESULT:
            out.kind = Value::Error, out.i = ref ? *v.pscode : v.scode;
            return true;
        case VT_BSTR:
            out.kind = Value::Text, out.text = ref ? *v.pbstrVal : v.bstrVal;
            return true;
        case VT_UNKNOWN:
            out.kind = Value::Interface, out.unk = ref ? *v.ppunkVal : v.punkVal;
            return true;
        case VT_DISPATCH:
            out.kind = Value::Interface, out.unk = ref ? *v.ppdispVal : v.pdispVal;
            return true;
        case VT_VARIANT:
            // The inner variant may itself be a reference, so reading continues until a value is
            // found.
            return ref && readValue(*v.pvarVal, out);
        default:
            return false;
    }
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string trimmed(std::string s) {
    // Only blanks and tabs are cut: " 12\t" becomes "12". Text made of nothing else becomes empty.
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Text to a number: an integer when it is one, else a real; false when it is neither.
HRESULT parseNumber(BSTR text, Value& out) {
    std::string s = trimmed(qel::utf8FromBstr(text));
    // Must come before strtoll, which would stop at the end of an empty string at once and make it
    // look like the integer 0.
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    // The words become a Bool, so "true" converted to VT_I4 gives -1, like a real boolean.
    if (equalsNoCase(s, "true") || equalsNoCase(s, "false")) {
        out.kind = Value::Bool, out.b = equalsNoCase(s, "true");
        return S_OK;
    }
    errno = 0;
    char* end = nullptr;
    long long i = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be consumed to count as an integer. "12" ends here as Signed; "12.5"
    // stops at the point and goes on to strtod, which makes it a Real.
    if (*end == 0) {
        // A whole number beyond 64 bits is reported as overflow and not retried as a real.
        if (errno == ERANGE) return DISP_E_OVERFLOW;
        out.kind = Value::Signed, out.i = i;
        return S_OK;
    }
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    if (*end != 0 || end == s.c_str()) return DISP_E_TYPEMISMATCH;
    // strtod also accepts words for infinity and not-a-number; isfinite turns those away.
    if (errno == ERANGE || !std::isfinite(d)) return DISP_E_OVERFLOW;
    out.kind = Value::Real, out.d = d;
    return S_OK;
}

// The value as an integer within [lo, hi] (signed) or [0, uhi] (unsigned targets).
HRESULT toSigned(const Value& v, int64_t lo, int64_t hi, int64_t& out) {
    switch (v.kind) {
        case Value::Empty:
            out = 0;
            return S_OK;
        case Value::Bool:
            // True has all bits set, which is -1 in a signed type and matches VARIANT_TRUE.
            out = v.b ? -1 : 0;
            return S_OK;
        case Value::Signed:
            if (v.i < lo || v.i > hi) return DISP_E_OVERFLOW;
            out = v.i;
            return S_OK;
        case Value::Unsigned:
            // The comparison is made unsigned, so values above INT64_MAX are refused before the
            // cast could make them negative. This relies on hi not being negative.
            if (v.u > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
            out = static_cast<int64_t>(v.u);
            return S_OK;
        case Value::Real: {
            // Rounds in the current rounding mode, by default to the nearest integer with ties to
            // even: 2.5 gives 2 and 3.5 gives 4.
            double r = std::nearbyint(v.d);
            // The range test is negated so that NaN, for which every comparison is false, is
            // refused too. The second test is needed for 64-bit targets: INT64_MAX as a double
            // rounds up to 2^63, so 2^63 itself would pass the first test and the cast would be
            // undefined.
            if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi)) ||
                r >= 9.2233720368547758e18)
                return DISP_E_OVERFLOW;
            out = static_cast<int64_t>(r);
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toUnsigned(const Value& v, uint64_t hi, uint64_t& out) {
    switch (v.kind) {
        case Value::Empty:
            out = 0;
            return S_OK;
        case Value::Bool:
            // hi is the largest value of the target type, so true becomes 255 for VT_UI1 and 65535
            // for VT_UI2.
            out = v.b ? hi : 0;
            return S_OK;  // true is all ones
        case Value::Signed:
            // The sign is tested first, since a cast of -1 to unsigned would give the largest
            // 64-bit value.
            if (v.i < 0 || static_cast<uint64_t>(v.i) > hi) return DISP_E_OVERFLOW;
            out = static_cast<uint64_t>(v.i);
            return S_OK;
        case Value::Unsigned:
            if (v.u > hi) return DISP_E_OVERFLOW;
            out = v.u;
            return S_OK;
        case Value::Real: {
            double r = std::nearbyint(v.d);
            // Refuses NaN and 2^64 in the same way as toSigned. A small negative such as -0.4 has
            // already been rounded to zero and passes.
            if (!(r >= 0 && r <= static_cast<double>(hi)) || r >= 1.8446744073709552e19)
                return DISP_E_OVERFLOW;
            out = static_cast<uint64_t>(r);
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toReal(const Value& v, double& out) {
    switch (v.kind) {
        case Value::Empty:
            out = 0;
            return S_OK;
        case Value::Bool:
            out = v.b ? -1 : 0;
            return S_OK;
        case Value::Signed:
            // Integers beyond 2^53 may be rounded to the nearest double here and in the unsigned
            // case.
            out = static_cast<double>(v.i);
            return S_OK;
        case Value::Unsigned:
            out = static_cast<double>(v.u);
            return S_OK;
        case Value::Real:
            out = v.d;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// On success out is a new BSTR that the caller owns. Dates and currency arrive as Real and are
// written as plain numbers: a date of 1.5 becomes "1.5".
HRESULT toText(const Value& v, USHORT flags, BSTR& out) {
    char buf[64];
    switch (v.kind) {
        case Value::Empty:
            buf[0] = 0;
            break;
        case Value::Bool:
            std::snprintf(
                buf, sizeof buf, "%s",
                (flags & VARIANT_ALPHABOOL) ? (v.b ? "True" : "False") : (v.b ? "-1" : "0"));
            break;
        case Value::Signed:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i));
            break;
        case Value::Unsigned:
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.u));
            break;
        case Value::Real:
            // Fifteen digits hide the binary rounding of a double, so 0.1 gives "0.1". A VT_R4 was
            // widened first and shows its own error: 0.1 gives "0.100000001490116".
            std::snprintf(buf, sizeof buf, "%.15g", v.d);
            break;
        case Value::Text:
            // Copied by length, so embedded zero characters survive. A null BSTR counts as an
            // empty string.
            out = v.text ? SysAllocStringLen(v.text, SysStringLen(v.text)) : SysAllocString(u"");
            return out ? S_OK : E_OUTOFMEMORY;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    out = qel::bstrFromUtf8(buf);
    return out ? S_OK : E_OUTOFMEMORY;
}

// Builds src as type vt in result, which may be uninitialised on entry. The type is set last, so a
// step that fails midway leaves result marked VT_EMPTY with nothing to release. When result is
// filled it owns its string or interface reference, and the caller must move it on or clear it.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& result) {
    Value v;
    if (!readValue(src, v)) return DISP_E_BADVARTYPE;
    // Reuses v for the parsed number, so the cases below see Signed, Real or Bool and never Text,
    // except when the target is VT_BSTR.
    if (v.kind == Value::Text && vt != VT_BSTR) {
        HRESULT hr = parseNumber(v.text, v);
        if (FAILED(hr)) return hr;
    }
    VariantInit(&result);
    HRESULT hr = S_OK;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    switch (vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_NULL:
            result.vt = VT_NULL;
            return S_OK;
        case VT_I1:
            if (SUCCEEDED(hr = toSigned(v, INT8_MIN, INT8_MAX, i)))
                result.cVal = static_cast<CHAR>(i);
            break;
        case VT_I2:
            if (SUCCEEDED(hr = toSigned(v, INT16_MIN, INT16_MAX, i)))
                result.iVal = static_cast<SHORT>(i);
            break;
        case VT_I4:
            if (SUCCEEDED(hr = toSigned(v, INT32_MIN, INT32_MAX, i)))
                result.lVal = static_cast<LONG>(i);
            break;
        case VT_INT:
            if (SUCCEEDED(hr = toSigned(v, INT32_MIN, INT32_MAX, i)))
                result.intVal = static_cast<INT>(i);
            break;
        case VT_I8:
            if (SUCCEEDED(hr = toSigned(v, INT64_MIN, INT64_MAX, i))) result.llVal = i;
            break;
        case VT_UI1:
            if (SUCCEEDED(hr = toUnsigned(v, UINT8_MAX, u))) result.bVal = static_cast<BYTE>(u);
            break;
        case VT_UI2:
            if (SUCCEEDED(hr = toUnsigned(v, UINT16_MAX, u))) result.uiVal = static_cast<USHORT>(u);
            break;
        case VT_UI4:
            if (SUCCEEDED(hr = toUnsigned(v, UINT32_MAX, u))) result.ulVal = static_cast<ULONG>(u);
            break;
        case VT_UINT:
            if (SUCCEEDED(hr = toUnsigned(v, UINT32_MAX, u))) result.uintVal = static_cast<UINT>(u);
            break;
        case VT_UI8:
            if (SUCCEEDED(hr = toUnsigned(v, UINT64_MAX, u))) result.ullVal = u;
            break;
        case VT_R4:
            if (SUCCEEDED(hr = toReal(v, d))) {
                // Checked before the cast, because a double outside the range of float has no
                // defined result.
                if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
                result.fltVal = static_cast<float>(d);
            }
            break;
        case VT_R8:
            if (SUCCEEDED(hr = toReal(v, d))) result.dblVal = d;
            break;
        case VT_DATE:
            if (SUCCEEDED(hr = toReal(v, d))) result.date = d;
            break;
        case VT_CY:
            if (SUCCEEDED(hr = toReal(v, d))) {
                // Scaling is followed by rounding, so a product just off a whole number does not
                // lose a unit when cut to an integer: 1.5 is stored as 15000.
                const double scaled = std::nearbyint(d * 10000.0);
                // Negated so that NaN is refused along with values that do not fit in 64 bits.
                if (!(std::fabs(scaled) < 9.2233720368547758e18)) return DISP_E_OVERFLOW;
                result.cyVal.int64 = static_cast<LONGLONG>(scaled);
            }
            break;
        case VT_BOOL:
            // Other kinds go through toReal and are true when nonzero: text "0.0" gives false,
            // while "false" was already parsed as a Bool.
            if (v.kind == Value::Bool) {
                result.boolVal = v.b ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (SUCCEEDED(hr = toReal(v, d))) {
                result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            }
            break;
        case VT_ERROR:
            if (v.kind != Value::Error) return DISP_E_TYPEMISMATCH;
            result.scode = static_cast<SCODE>(v.i);
            break;
        case VT_BSTR:
            hr = toText(v, flags, result.bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v.kind != Value::Interface) return DISP_E_TYPEMISMATCH;
            if (!v.unk) {
                result.punkVal = nullptr;
            } else {
                // A successful query adds the reference that result then owns. The pointer members
                // share storage, so punkVal also receives the IDispatch pointer.
                hr = v.unk->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                           reinterpret_cast<void**>(&result.punkVal));
                if (FAILED(hr)) return E_NOINTERFACE;
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) return hr;
    result.vt = vt;
    return S_OK;
}

}  // namespace

// Releases nothing: whatever v held is overwritten. Use it for fresh storage or after the content
// has been released, and VariantClear for a variant that still owns something.
void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

// Releases what v owns and makes it VT_EMPTY. v must have been initialised, as its type decides
// what gets released. A reference does not own its target, so only the pointer is dropped.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!isKnownType(v->vt)) return DISP_E_BADVARTYPE;
    if ((v->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
        if (v->parray) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            // A locked array cannot be destroyed; v then keeps its type and its array, and the
            // caller gets the error.
            if (FAILED(hr)) return hr;
        }
    } else if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
            case VT_BSTR:
                SysFreeString(v->bstrVal);
                break;
            case VT_UNKNOWN:
                if (v->punkVal) v->punkVal->Release();
                break;
            case VT_DISPATCH:
                if (v->pdispVal) v->pdispVal->Release();
                break;
            default:
                break;
        }
    }
    VariantInit(v);
    return S_OK;
}

// Makes an independent copy: strings and arrays are duplicated and interfaces gain a reference. A
// by-reference variant is copied as the pointer, so both then refer to the same storage. dest must
// already be a valid variant, because its old content is cleared.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!isKnownType(src->vt)) return DISP_E_BADVARTYPE;
    // Starts as a bitwise copy that still shares the source's pointers; the branches below give it
    // ownership of its own.
    VARIANT copy = *src;
    if ((src->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
        src->punkVal->AddRef();
    }
    // Cleared only once the copy is complete, so running out of memory leaves dest unchanged, and
    // releasing the old content cannot harm a value taken from it.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest kept its content, so the finished duplicate has to be released here or it would
        // leak.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// Copies the value a reference points to, so that dest no longer depends on the referenced
// storage. A source that is no reference is copied as usual.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!isKnownType(src->vt) || !src->byref) return DISP_E_BADVARTYPE;
    VARTYPE base = src->vt & VT_TYPEMASK;
    // The recursion strips one level at a time, until the inner variant is no longer a reference.
    if (base == VT_VARIANT) return VariantCopyInd(dest, src->pvarVal);
    if (src->vt & VT_ARRAY) {
        // Only borrows the referenced array to present it as a direct value. VariantCopy
        // duplicates it, so this temporary must not be cleared.
        VARIANT value;
        VariantInit(&value);
        value.vt = src->vt & ~VT_BYREF;
        value.parray = *src->pparray;
        return VariantCopy(dest, &value);
    }
    VARIANT result;
    // Converting to its own base type is what follows the reference: a VT_I4 reference to 5 yields
    // a plain VT_I4 of 5.
    HRESULT hr = convert(*src, 0, base, result);
    if (FAILED(hr)) return hr;
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

// Converts src to vt; in-place use is allowed. For example, the BSTR "12" to VT_I4 is read as
// Text, parsed to Signed 12, range-checked and stored in lVal.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    if (!isKnownType(src->vt)) return DISP_E_BADVARTYPE;
    // Types are compared with their flags, so a reference to a VT_I4 is not equal to VT_I4 and
    // goes through convert, which follows it.
    if (src->vt == vt) return dest == src ? S_OK : VariantCopy(dest, src);
    VARIANT result;
    HRESULT hr = convert(*src, flags, vt, result);
    if (FAILED(hr)) return hr;
    // A string or interface read from src is borrowed until this point. When dest is src, clearing
    // any earlier would free it while convert still needed it.
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

namespace qel {

Variant Variant::fromI4(LONG value) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
Variant Variant::fromI2(SHORT value) {
    Variant v;
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}
Variant Variant::fromBool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
Variant Variant::fromUtf8(std::string_view utf8) {
    Variant v;
    v.bstrVal = bstrFromUtf8(utf8);
    if (v.bstrVal) v.vt = VT_BSTR;
    return v;
}
Variant Variant::fromUnknown(IUnknown* unknown) {
    Variant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = unknown;
    if (unknown) unknown->AddRef();
    return v;
}

bool variantToUtf8(const VARIANT& v, std::string* out) {
    Variant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
    if (out) *out = utf8FromBstr(t.bstrVal);
    return true;
}

bool variantToI4(const VARIANT& v, LONG* out) {
    Variant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_I4))) return false;
    if (out) *out = t.lVal;
    return true;
}

}  // namespace qel
