/*
 * Creates and serves one-dimensional arrays of fixed-size plain values. SafeArrayCreate allocates
 * a block that keeps the element kind beside the SAFEARRAY, plus a separate zeroed data buffer,
 * and hands out a pointer to the inner SAFEARRAY; functions that need the kind step back from that
 * pointer to the block. An array passed in must therefore come from SafeArrayCreate. Raw access to
 * the data is counted in locks, and a locked array cannot be destroyed. Elements own nothing
 * themselves, so copying and freeing work on bytes.
 */
#include "qel/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The array and the element kind it keeps, allocated together.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

ArrayBlock* blockOf(SAFEARRAY* a) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(a) - offsetof(ArrayBlock, array));
}

bool indexOf(SAFEARRAY* a, const LONG* index, size_t* offset) {
    if (!a || !index) return false;
    const SAFEARRAYBOUND& b = a->rgsabound[0];
    // The difference is taken in 64 bits, so extreme bounds cannot overflow it. With lower bound 1
    // and 3 elements of 4 bytes, index 3 gives i = 2 and offset 8; index 4 gives i = 3 and is
    // refused.
    const int64_t i = static_cast<int64_t>(*index) - b.lLbound;
    if (i < 0 || i >= static_cast<int64_t>(b.cElements)) return false;
    *offset = static_cast<size_t>(i) * a->cbElements;
    return true;
}

}  // namespace

namespace qel {
ULONG safeArrayElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            return 8;
        default:
            // Zero means the kind cannot be an array element. Strings, interfaces and variants end
            // here: they would need more than a byte copy and a free.
            return 0;
    }
}
}  // namespace qel

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
    const ULONG size = qel::safeArrayElementSize(vt);
    if (size == 0 || cDims != 1 || !bounds) return nullptr;
    auto* block = new (std::nothrow) ArrayBlock{};
    if (!block) return nullptr;
    const size_t bytes = static_cast<size_t>(bounds[0].cElements) * size;
    // An empty array still gets one byte, so a null result means lack of memory, not zero
    // elements.
    void* data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) {
        delete block;
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY& a = block->array;
    a.cDims = 1;
    a.fFeatures = FADF_HAVEVARTYPE;
    a.cbElements = size;
    a.cLocks = 0;
    a.pvData = data;
    a.rgsabound[0] = bounds[0];
    return &a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    // The bound takes the count first and the lower bound second, the reverse of the parameters.
    SAFEARRAYBOUND b{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // A locked array is left whole, because a caller of SafeArrayAccessData may still hold the
    // data pointer.
    if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    delete blockOf(array);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (!array || !copy) return E_INVALIDARG;
    *copy = nullptr;
    // The source's kind was accepted when it was created, so null here means lack of memory. The
    // copy starts without locks even when the source has some.
    SAFEARRAY* c = SafeArrayCreate(blockOf(array)->vt, 1, array->rgsabound);
    if (!c) return E_OUTOFMEMORY;
    std::memcpy(c->pvData, array->pvData,
                static_cast<size_t>(array->rgsabound[0].cElements) * array->cbElements);
    *copy = c;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    // Locks nest: every successful call needs its own SafeArrayUnaccessData before the array can
    // be destroyed.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = blockOf(array)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// The last valid index, not the count: lower bound 5 with 3 elements gives 7, and an empty array
// with lower bound 0 gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                               array->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value) {
    size_t offset = 0;
    if (!value) return E_INVALIDARG;
    // indexOf reports both null arguments and a bad index as false; the pointers are tested again
    // to tell the two errors apart.
    if (!indexOf(array, index, &offset)) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
    std::memcpy(value, static_cast<char*>(array->pvData) + offset, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value) {
    size_t offset = 0;
    if (!value) return E_INVALIDARG;
    if (!indexOf(array, index, &offset)) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
    std::memcpy(static_cast<char*>(array->pvData) + offset, value, array->cbElements);
    return S_OK;
}
