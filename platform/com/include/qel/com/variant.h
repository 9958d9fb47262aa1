// VARIANT: a tagged value for late-bound calls and for arguments that take several kinds.
//
// The kinds the station uses: empty, null, the integers (VT_I1 .. VT_UI8, VT_INT, VT_UINT), the
// floats VT_R4 / VT_R8, VT_DATE (an OLE date: days since 30 December 1899 as a double, the time
// of day as its fraction), VT_CY (currency: a 64-bit integer of ten-thousandths), VT_BOOL
// (VARIANT_TRUE -1, VARIANT_FALSE 0), VT_ERROR, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_ARRAY
// combined with a plain element kind (a one-dimensional SAFEARRAY, qel/com/safearray.h), and
// VT_BYREF combined with any of them (a pointer to the caller's value). A VARIANT owns its BSTR,
// its interface reference and its array (not what a VT_BYREF points at); VariantClear frees them.
#pragma once

#include <string>
#include <string_view>

#include "qel/base/types.h"
#include "qel/com/bstr.h"
#include "qel/com/unknown.h"

struct SAFEARRAY;
using DATE = double;
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};
static_assert(sizeof(CY) == 8);

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        DATE date;
        CY cyVal;
        SAFEARRAY* parray;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        DATE* pdate;
        CY* pcyVal;
        SAFEARRAY** pparray;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        void* byref;
    };
};
static_assert(sizeof(VARIANT) == 16);
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DATE(v) ((v)->date)
#define V_CY(v) ((v)->cyVal)
#define V_ARRAY(v) ((v)->parray)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_BYREF(v) ((v)->byref)

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;  // booleans as "True" / "False" text

// Sets vt to VT_EMPTY (nothing is freed).
void VariantInit(VARIANT* v);
// Frees what v owns and sets VT_EMPTY. E_INVALIDARG for null, DISP_E_BADVARTYPE for an unknown
// type (v unchanged).
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src (a new BSTR, an added reference). dest == src is a no-op.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may be src). VT_DATE converts as the double it is and
// VT_CY as its value (ten-thousandths), both to and from the other numbers; an array converts
// only to an array of the same kind (a copy). Numbers convert to each other (floats are
// rounded half to even; out of range: DISP_E_OVERFLOW), to and from decimal text in a BSTR (a
// text that is no number: DISP_E_TYPEMISMATCH), booleans are any non-zero value (text "-1"/"0",
// or "True"/"False" with VARIANT_ALPHABOOL; "True"/"False" are read either way), VT_EMPTY
// converts to 0 or "", interfaces convert to VT_UNKNOWN / VT_DISPATCH by QueryInterface
// (E_NOINTERFACE). Anything else: DISP_E_TYPEMISMATCH. On failure dest is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace qel {

// A VARIANT that clears itself.
class Variant : public VARIANT {
  public:
    Variant() { VariantInit(this); }
    Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
    Variant& operator=(const Variant& o) {
        VariantCopy(this, &o);
        return *this;
    }
    ~Variant() { VariantClear(this); }

    static Variant fromI4(LONG value);
    static Variant fromI2(SHORT value);
    static Variant fromBool(bool value);
    static Variant fromUtf8(std::string_view utf8);  // VT_BSTR
    static Variant fromUnknown(IUnknown* unknown);   // VT_UNKNOWN, adds a reference
};

// The value as UTF-8 text (any kind that converts to VT_BSTR); nullopt-like "" plus false when
// it does not convert.
bool variantToUtf8(const VARIANT& v, std::string* out);
// The value as a 32-bit integer; false when it does not convert.
bool variantToI4(const VARIANT& v, LONG* out);

}  // namespace qel
