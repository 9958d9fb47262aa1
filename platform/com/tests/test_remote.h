// The interface that the local-server tests call in the test server program.
#pragma once

#include "qel/com/unknown.h"
#include "qel/com/variant.h"

struct ITestRemote : IDispatch {
    static constexpr IID iid = qel::guid("{5A7C3E10-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    virtual HRESULT Add(LONG n) = 0;                        // 7
    virtual HRESULT Total(LONG* total) = 0;                 // 8
    virtual HRESULT Echo(BSTR text, BSTR* reply) = 0;       // 9: "<" text ">"
    virtual HRESULT Mirror(VARIANT* in, VARIANT* out) = 0;  // 10: a copy
    virtual HRESULT Scale(SHORT factor, double value, double* result, SHORT* sign) = 0;  // 11
    virtual HRESULT ProcessId(LONG* pid) = 0;                                            // 12
    virtual HRESULT Fail(LONG hr) = 0;                                 // 13: returns hr
    virtual HRESULT Die() = 0;                                         // 14: ends the server
    virtual HRESULT Hang() = 0;                                        // 15: never returns
    virtual HRESULT CreateChild(LONG start, ITestRemote** child) = 0;  // 16
};

// An interface the object answers in its own process but that has no proxy.
struct ITestLocalOnly : IUnknown {
    static constexpr IID iid = qel::guid("{5A7C3E11-2B4D-4C6E-8F10-3A5B7C9D1E20}");
};

inline constexpr CLSID CLSID_TestRemote = qel::guid("{5A7C3E12-2B4D-4C6E-8F10-3A5B7C9D1E20}");
