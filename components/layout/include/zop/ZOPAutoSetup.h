// The auto set-up component: an outside component of the kit (not delivered with the station)
// that the layout component and the input-manager control use when it is registered. Only the
// calls below are relied on; each takes an image object (zop/ZOPImage.h) and changes nothing but
// that object.
#pragma once

#include "qel/com/guid.h"
#include "qel/com/unknown.h"

struct IZOPAutoSetup : IDispatch {
    static constexpr IID iid = qel::guid("{A18D11B3-B734-4B42-B47A-032013C803A7}");
    // 1. Computes the picture's auto set-up record.
    virtual HRESULT GetAutoSetupParam(IUnknown* pImage) = 0;
    // 2. The colour set-up of the picture, in place.
    virtual HRESULT AutoSetup(IUnknown* pImage) = 0;
    // 3. The extended colour set-up, in place.
    virtual HRESULT AutoSetupEx(IUnknown* pImage) = 0;
    // 4. Called once after creation, before any other call.
    virtual HRESULT Initialize() = 0;

  protected:
    ~IZOPAutoSetup() = default;
};

inline constexpr IID IID_IZOPAutoSetup = IZOPAutoSetup::iid;
inline constexpr CLSID CLSID_ZOPAutoSetup = qel::guid("{0A10C3AA-3FCA-4CBF-8DDB-7D80E8E9040B}");
