// The deformation component (Davivarizer): rotation, shear, mirroring and scaling of an image
// object (zop/ZOPImage.h) into a destination image object, which receives a new block through
// its Attach (so its metadata is cleared; none is copied).
//
// Long operations take a thread flag and an in/out process id. Flag 0 runs the work before the
// call returns (a process id of 0 becomes a new number) and the call answers S_OK whatever the
// work's result: a failure shows only in IZOPErrInfo. A nonzero flag runs the work on a thread
// of its own (a process id of 0 becomes its thread id) that reports OnStartThread, OnProcess,
// OnEndThread or OnAbortThread through the component's IZOPEvent connection point; the events
// arrive on the calling thread while it dispatches messages. The caller keeps both image objects
// untouched until the end or abort event.
//
// Sources of 1, 4 and 8 bits are served by the warp operations (1 to 7) only; the scaling kernels
// (8, 9) take 24 and 32 bits. Other depths record error 32756 (high word 1).
//
// The interface is dual; method n (after IUnknown and IDispatch) has dispatch id n.
#pragma once

#include "qel/com/guid.h"
#include "qel/com/unknown.h"

struct IZOPDavivarizerImage : IDispatch {
    static constexpr IID iid = qel::guid("{672C1F00-D2C1-11D2-BC55-0004AC441EC1}");

    // 1. Rotation by theta degrees about the picture centre; uncovered pixels take the
    // background (indexed pictures: index r).
    virtual HRESULT Rotate(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage,
                           IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) = 0;
    // 2. Scaling by percentages about the centre, background black.
    virtual HRESULT Scale(float scaleHorz, float scaleVert, IUnknown* pSrcImage,
                          IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) = 0;
    // 3, 4. Shear by theta degrees.
    virtual HRESULT SkewHorizontal(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage,
                                   IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) = 0;
    virtual HRESULT SkewVertical(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage,
                                 IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) = 0;
    // 5, 6. Mirrors.
    virtual HRESULT FlipHorizontal(IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                                   LONG* pProcessID) = 0;
    virtual HRESULT FlipVertical(IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                                 LONG* pProcessID) = 0;
    // 7. Maps the source rectangle onto a dstDX x dstDY picture (nearest pixel).
    virtual HRESULT ScaleEx(LONG srcX, LONG srcY, LONG srcDX, LONG srcDY, LONG dstDX, LONG dstDY,
                            IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                            LONG* pProcessID) = 0;
    // 8. Kernel scaling of the whole source by child/mother on each axis.
    virtual HRESULT ScaleInterpolation(LONG child_x, LONG mother_x, LONG child_y, LONG mother_y,
                                       IUnknown* pSrcImage, IUnknown* pDstImage, SHORT threadFlg,
                                       LONG* threadID) = 0;
    // 9. Kernel scaling of the source rectangle (srcX, srcY, srcDX, srcDY).
    virtual HRESULT ScaleInterpolationEx(LONG child_x, LONG mother_x, LONG child_y, LONG mother_y,
                                         LONG srcX, LONG srcY, LONG srcDX, LONG srcDY,
                                         IUnknown* pSrcImage, IUnknown* pDstImage, SHORT threadFlg,
                                         LONG* threadID) = 0;

  protected:
    ~IZOPDavivarizerImage() = default;
};

inline constexpr IID IID_IZOPDavivarizerImage = IZOPDavivarizerImage::iid;
inline constexpr CLSID CLSID_ZOPDavivarizerImage =
    qel::guid("{96F58AC0-D4FD-11D2-9336-00C04F9C428D}");
inline constexpr GUID LIBID_DAVIVARIZERLib = qel::guid("{96F58AB1-D4FD-11D2-9336-00C04F9C428D}");
inline constexpr const char* ZOP_DAVIVARIZER_PROGID = "Davivarizer.ZOPDavivarizerImage";
