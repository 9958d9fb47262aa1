// Interfaces of the test component library.
#pragma once

#include "qel/com/unknown.h"

struct IWidget : IDispatch {
    static constexpr IID iid = qel::guid("{8E2B7C40-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
    // IDispatch fills vtable slots 0 to 6, so Add is slot 7 and Total slot 8. Callers bind to
    // these positions, so reordering the methods breaks binaries already built.
    virtual HRESULT Add(LONG n) = 0;
    virtual HRESULT Total(LONG* out) = 0;
};

inline constexpr CLSID CLSID_TestWidget = qel::guid("{8E2B7C41-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
inline constexpr CLSID CLSID_TestGadget = qel::guid("{0E2B7C42-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
inline constexpr GUID LIBID_TestWidget = qel::guid("{8E2B7C43-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
inline constexpr CATID CATID_TestWidgets = qel::guid("{8E2B7C44-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
inline constexpr CATID CATID_TestRequired = qel::guid("{8E2B7C45-1D3A-4F5B-9C6D-7E8F9A0B1C2D}");
