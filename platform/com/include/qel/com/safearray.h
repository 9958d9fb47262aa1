// SAFEARRAY: a self-describing array that travels in a VARIANT (VT_ARRAY | element kind).
//
// Only what the station needs: arrays of one dimension whose elements are plain values (the
// integer kinds, VT_R4, VT_R8, VT_DATE, VT_CY, VT_BOOL, VT_ERROR), most of all arrays of bytes
// (VT_ARRAY | VT_UI1) for binary values. An array owns its data; SafeArrayDestroy frees both.
// The element kind is kept with the array (SafeArrayGetVartype). Access by pointer is bracketed
// by SafeArrayAccessData / SafeArrayUnaccessData; an array with an access outstanding cannot be
// destroyed (DISP_E_ARRAYISLOCKED). Arrays are not thread-safe; one thread uses one at a time.
#pragma once

#include "qel/com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// A new zero-filled array of kind vt: null for an element kind that is not plain, for more or
// fewer than one dimension, or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// E_INVALIDARG for null, DISP_E_ARRAYISLOCKED while accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// A new array with the same kind, bounds and elements.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
// E_UNEXPECTED without an outstanding access.
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// dim is 1-based; DISP_E_BADINDEX for another dimension.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// One element by its index (within the bounds, else DISP_E_BADINDEX), copied from / to value.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);

namespace qel {
// The element size of a plain element kind, 0 for any other kind.
ULONG safeArrayElementSize(VARTYPE vt);
}  // namespace qel
