// Result codes of the component layer.
//
// An HRESULT is a signed 32-bit value: negative means failure, 0 and positive values success.
// The values are the ones callers compare against; every call of the layer documents which of
// them it returns.
#pragma once

#include "qel/base/types.h"

using SCODE = LONG;

// The cast makes the comparison signed: an unsigned 0x80004005 would pass a plain >= 0 test.
// S_FALSE also counts as success here.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

namespace qel {
// Takes the code unsigned because the failure values exceed the largest positive 32-bit signed
// number. The conversion keeps the bits, so 0x80004005 becomes -2147467259 and the top bit acts as
// the failure sign.
constexpr HRESULT hresult(uint32_t value) {
    return static_cast<HRESULT>(value);
}
}  // namespace qel

// The HRESULT of a system error code (qel/base/types.h): facility 7, the code in the low word.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    // Zero needs its own case, since OR-ing in the facility bits would turn "no error" into the
    // failure 0x80070000. Error 5 gives 0x80070005, equal to E_ACCESSDENIED. Bits above the low
    // word are dropped, so 0x10005 gives that same result.
    return error == 0 ? 0 : qel::hresult((error & 0x0000FFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED, so a caller that needs the negative answer, as from moduleCanUnloadNow, must
// compare with S_OK or S_FALSE directly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;

constexpr HRESULT E_NOTIMPL = qel::hresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = qel::hresult(0x80004002u);
constexpr HRESULT E_POINTER = qel::hresult(0x80004003u);
constexpr HRESULT E_ABORT = qel::hresult(0x80004004u);
constexpr HRESULT E_FAIL = qel::hresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = qel::hresult(0x8000FFFFu);
// This value and the next three equal HRESULT_FROM_WIN32 of the system errors 5, 6, 14 and 87, so
// converted system errors compare equal to them.
constexpr HRESULT E_ACCESSDENIED = qel::hresult(0x80070005u);
constexpr HRESULT E_HANDLE = qel::hresult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = qel::hresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = qel::hresult(0x80070057u);

constexpr HRESULT CLASS_E_NOAGGREGATION = qel::hresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = qel::hresult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = qel::hresult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = qel::hresult(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = qel::hresult(0x80040152u);
constexpr HRESULT REGDB_E_CLASSNOTREG = qel::hresult(0x80040154u);
constexpr HRESULT REGDB_E_IIDNOTREG = qel::hresult(0x80040155u);

// Facility 4 codes have meaning only for the interface or call that returned them: this value and
// the next are also the two SELFREG_E_ values below.
constexpr HRESULT CONNECT_E_NOCONNECTION = qel::hresult(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = qel::hresult(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = qel::hresult(0x80040202u);
constexpr HRESULT CONNECT_E_OVERRIDDEN = qel::hresult(0x80040203u);

// Self-registration results (DllRegisterServer / DllUnregisterServer).
constexpr HRESULT SELFREG_E_TYPELIB = qel::hresult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = qel::hresult(0x80040201u);

constexpr HRESULT CO_E_NOTINITIALIZED = qel::hresult(0x800401F0u);
constexpr HRESULT CO_E_ALREADYINITIALIZED = qel::hresult(0x800401F1u);
constexpr HRESULT CO_E_CLASSSTRING = qel::hresult(0x800401F3u);
constexpr HRESULT CO_E_APPNOTFOUND = qel::hresult(0x800401F5u);
constexpr HRESULT CO_E_DLLNOTFOUND = qel::hresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = qel::hresult(0x800401F9u);
constexpr HRESULT CO_E_OBJISREG = qel::hresult(0x800401FBu);
constexpr HRESULT CO_E_OBJNOTCONNECTED = qel::hresult(0x800401FDu);
// This code and the next are in facility 8, unlike the CO_E_ values above in facility 4, so a
// facility test does not cover the whole group.
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = qel::hresult(0x80080005u);
constexpr HRESULT CO_E_SERVER_STOPPING = qel::hresult(0x80080008u);

constexpr HRESULT RPC_E_CALL_REJECTED = qel::hresult(0x80010001u);
constexpr HRESULT RPC_E_INVALID_DATA = qel::hresult(0x8001000Fu);
constexpr HRESULT RPC_E_SERVERFAULT = qel::hresult(0x80010105u);
constexpr HRESULT RPC_E_CHANGED_MODE = qel::hresult(0x80010106u);
constexpr HRESULT RPC_E_DISCONNECTED = qel::hresult(0x80010108u);
constexpr HRESULT RPC_E_WRONG_THREAD = qel::hresult(0x8001010Eu);
constexpr HRESULT RPC_E_TIMEOUT = qel::hresult(0x8001011Fu);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = qel::hresult(0x80020001u);
// The result of ComObject::invokeMember unless a class overrides it.
constexpr HRESULT DISP_E_MEMBERNOTFOUND = qel::hresult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = qel::hresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = qel::hresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = qel::hresult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = qel::hresult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = qel::hresult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = qel::hresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = qel::hresult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = qel::hresult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = qel::hresult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = qel::hresult(0x8002000Fu);
// Shares facility 2 with the DISP_E_ codes; only the low word, 0x802B, sets it apart.
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = qel::hresult(0x8002802Bu);
