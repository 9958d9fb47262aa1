// The affine transform component (Warpgrid): one plane transform of eight 32-bit floats a, b, c,
// d, x0, y0, px, py that maps (x, y) to
//   w  = px * x + py * y + 1
//   x' = (a * x + c * y + x0) / w
//   y' = (b * x + d * y + y0) / w
// built from elementary image operations. Each operation builds a matrix T and replaces the held
// M by M * T normalised to a bottom-right element of 1 (T acts on a point first). Translate,
// Rotate and Scale build the inverses of the picture operations they are named after, so that M
// maps a position in the result to the position in the source it comes from.
//
// The interface is dual; method n (after IUnknown and IDispatch) has dispatch id n. Every method
// answers S_OK unless noted. The object records no errors and sources no events.
#pragma once

#include "qel/com/guid.h"
#include "qel/com/unknown.h"

struct IZOPWarpgrid : IDispatch {
    static constexpr IID iid = qel::guid("{4987DF40-D2AB-11D2-BC55-0004AC441EC1}");

    // 1. Copies the affine part of another transform object into this one (px = py = 0);
    // E_FAIL when the argument is not a transform object.
    virtual HRESULT SetAffineTransform(IUnknown* pAffineTransform) = 0;
    // 2. Copies this object's affine part into the other one (its px = py = 0).
    virtual HRESULT GetAffineTransform(IUnknown* pAffineTransform) = 0;
    // 3. M = (a, b, c, d, x0, y0, 0, 0).
    virtual HRESULT SetWarpgrid(float a, float b, float c, float d, float x0, float y0) = 0;
    // 4. The affine part; x0 and y0 are written only when their pointers are not null.
    virtual HRESULT GetWarpgrid(float* a, float* b, float* c, float* d, float* x0, float* y0) = 0;
    // 5. M becomes its inverse; E_FAIL (M unchanged) when it has none (a * d - b * c = 0).
    virtual HRESULT Inverse() = 0;
    // 6. Moving the picture by (dx, dy).
    virtual HRESULT Translate(float dx, float dy) = 0;
    // 7 to 12. About (x0, y0); angles in radians.
    virtual HRESULT Rotate(float x0, float y0, float theta) = 0;
    virtual HRESULT Scale(float x0, float y0, float sx, float sy) = 0;
    virtual HRESULT ShearHorizontal(float x0, float y0, float sh) = 0;
    virtual HRESULT ShearVertical(float x0, float y0, float sh) = 0;
    virtual HRESULT FlipHorizontal(float x0, float y0) = 0;
    virtual HRESULT FlipVertical(float x0, float y0) = 0;
    // 13. T = the projective transform that maps source point i to destination point i. E_FAIL
    // (M unchanged) when the points admit no such transform.
    virtual HRESULT Set4Points(float dstPosX0, float dstPosY0, float dstPosX1, float dstPosY1,
                               float dstPosX2, float dstPosY2, float dstPosX3, float dstPosY3,
                               float srcPosX0, float srcPosY0, float srcPosX1, float srcPosY1,
                               float srcPosX2, float srcPosY2, float srcPosX3, float srcPosY3) = 0;
    // 14. (x1, y1) = M applied to (x0, y0).
    virtual HRESULT GetPosition(float x0, float y0, float* x1, float* y1) = 0;

  protected:
    ~IZOPWarpgrid() = default;
};

inline constexpr IID IID_IZOPWarpgrid = IZOPWarpgrid::iid;
inline constexpr CLSID CLSID_ZOPWarpgrid = qel::guid("{20215FCE-D620-11D2-9337-00C04F9C428D}");
inline constexpr GUID LIBID_WARPGRIDLib = qel::guid("{20215FC1-D620-11D2-9337-00C04F9C428D}");
inline constexpr const char* ZOP_WARPGRID_PROGID = "Warpgrid.ZOPWarpgrid";
