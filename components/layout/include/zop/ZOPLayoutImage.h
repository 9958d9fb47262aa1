// The layout component (Plotboard): composes a print image from frames. Each frame is a
// rectangle of the base layout (position, size, rotation in degrees, orientation code 1 to 8)
// with an image object (zop/ZOPImage.h) assigned to it. Exec crops each frame's picture to the
// frame's aspect (centred, never letterboxed), scales it with the deformation component, turns
// it by the orientation and the rotation and copies it into the output image, which the caller
// normally makes with CreateEditImage (a canvas of the base layout size times ScaleFactor in the
// base colour). Pixels outside every frame keep the canvas colour; the composition never writes
// outside the output picture.
//
// The component keeps no reference on the frames' images: the caller keeps them (and the
// output image) alive and unchanged until Exec has returned (thread flag 0) or OnEndThread has
// arrived (thread flag not 0). The layout never destroys or releases a caller's picture.
//
// Both interfaces are dual; method n (after IUnknown and IDispatch) has dispatch id n, a
// property's get before its put. Every method returns S_OK or E_FAIL with the reason in
// IZOPErrInfo (category 2, level 2): 32755 all frame slots used; 32756 a bad argument (high
// word: its 1-based position); 32764 no canvas made; 32767 the composition thread not started.
#pragma once

#include "qel/com/guid.h"
#include "qel/com/unknown.h"

struct IZOPLayoutImage : IDispatch {
    static constexpr IID iid = qel::guid("{EC089901-E696-11D2-8D09-0004AC440E9A}");

    // 1. The six values of slot index (0 .. LayoutNum - 1); a slot never added reads zeros.
    virtual HRESULT GetLayoutData(SHORT index, LONG* pSx, LONG* pSy, LONG* pWidth, LONG* pHeight,
                                  LONG* pRotate, LONG* pOrientation) = 0;
    // 2. Stores a frame in the next free slot: 32755 when all are used, 32756 (high word 6) for
    // an orientation outside 1..8.
    virtual HRESULT AddLayoutData(LONG sx, LONG sy, LONG width, LONG height, LONG rotate,
                                  LONG orientation) = 0;
    // 3. Empties every slot (values and image); no frame is added afterwards.
    virtual HRESULT ClearLayoutData() = 0;
    // 4. The picture of added frame index (borrowed, see above).
    virtual HRESULT SetImage(SHORT index, IUnknown* pImage) = 0;
    // 5. Composes every frame that has a picture into pImage. Thread flag 0: in this thread
    // (a process id of 0 becomes a new number), S_OK whatever the result. Otherwise on a thread
    // of its own (a process id of 0 becomes its thread id) with OnStartThread, OnProcess (every
    // tenth of each frame) and OnEndThread; there is no abort event.
    virtual HRESULT Exec(SHORT threadFlg, IUnknown* pImage, LONG* pThreadID) = 0;
    // 6, 7. The base layout size in pixels (stored unchanged).
    virtual HRESULT get_BaseLayoutWidth(LONG* pWidth) = 0;
    virtual HRESULT put_BaseLayoutWidth(LONG width) = 0;
    virtual HRESULT get_BaseLayoutHeight(LONG* pHeight) = 0;
    virtual HRESULT put_BaseLayoutHeight(LONG height) = 0;
    // 8. The number of frame slots; the put (1 or more) makes that many empty slots.
    virtual HRESULT get_LayoutNum(SHORT* pNum) = 0;
    virtual HRESULT put_LayoutNum(SHORT num) = 0;
    // 9. The canvas colour of CreateEditImage.
    virtual HRESULT SetBaseLayoutColor(BYTE r, BYTE g, BYTE b) = 0;
    // 10. The factor from base layout pixels to output pixels.
    virtual HRESULT get_ScaleFactor(float* pScale) = 0;
    virtual HRESULT put_ScaleFactor(float scale) = 0;
    // 11. Forgets the picture of added frame index.
    virtual HRESULT ClearImage(SHORT index) = 0;
    // 12. Makes pImage a 24-bit canvas of round(BaseLayoutWidth x ScaleFactor) by
    // round(BaseLayoutHeight x ScaleFactor) in the base colour.
    virtual HRESULT CreateEditImage(IUnknown* pImage) = 0;
    // 13. The sharpness object (an outside component): the get adds a reference (null when none).
    virtual HRESULT get_Sharpness(IUnknown** ppSharpness) = 0;
    virtual HRESULT put_Sharpness(IUnknown* pSharpness) = 0;
    // 14. 1 sharpens every frame's work image with the sharpness object; any other value not.
    virtual HRESULT get_EnableSharpness(LONG* pEnable) = 0;
    virtual HRESULT put_EnableSharpness(LONG enable) = 0;

  protected:
    ~IZOPLayoutImage() = default;
};

struct IZOPLayoutImageEX : IDispatch {
    static constexpr IID iid = qel::guid("{556FBB9D-4D85-4EB3-9B2C-B42B333BB198}");
    // 1. Not 0: each frame's colour set-up runs through the auto set-up component when it is
    // registered (initially 1).
    virtual HRESULT get_EnableColorSetup(LONG* pEnable) = 0;
    virtual HRESULT put_EnableColorSetup(LONG enable) = 0;

  protected:
    ~IZOPLayoutImageEX() = default;
};

// The sharpness objects: outside components (not delivered with the station). Only the calls
// named here are made, on the picture they are given, which is all they may change.
struct IZOPSharpness : IDispatch {
    static constexpr IID iid = qel::guid("{5AC8622F-85BF-11D3-B6E9-0004AC440E9A}");
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    // 3, 4, 6: called in this order on a frame's work image.
    virtual HRESULT SetArea(IUnknown* pImage, LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT SetOrigin(IUnknown* pImage, LONG x, LONG y) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Sharpen(float magnification, LONG sourceWidth, LONG sourceHeight) = 0;

  protected:
    ~IZOPSharpness() = default;
};

struct IZOPSharpness2 : IDispatch {
    static constexpr IID iid = qel::guid("{5155783E-A5C6-4B81-A28A-A9168123BB30}");
    // 1, 2, 5: called in this order on a copy of a frame's picture of format 2048 before scaling.
    virtual HRESULT SetSource(IUnknown* pImage) = 0;
    virtual HRESULT Prepare(IUnknown* pImage) = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Sharpen(float magnification, LONG left, LONG top, LONG right, LONG bottom) = 0;

  protected:
    ~IZOPSharpness2() = default;
};

inline constexpr IID IID_IZOPLayoutImage = IZOPLayoutImage::iid;
inline constexpr IID IID_IZOPLayoutImageEX = IZOPLayoutImageEX::iid;
inline constexpr IID IID_IZOPSharpness = IZOPSharpness::iid;
inline constexpr IID IID_IZOPSharpness2 = IZOPSharpness2::iid;
inline constexpr CLSID CLSID_ZOPLayoutImage = qel::guid("{26FD8AF2-D76C-11D2-933A-00C04F9C428D}");
inline constexpr GUID LIBID_PLOTBOARDLib = qel::guid("{D42CB5C3-D75D-11D2-933A-00C04F9C428D}");
inline constexpr const char* ZOP_LAYOUT_PROGID = "Plotboard.ZOPLayoutImage";

// The category of the kit's image processing components; the id is this station's own.
inline constexpr CATID CATID_IZOPImageProcessingComponent =
    qel::guid("{43982994-0E95-4086-87F6-1AD29F67E244}");
inline constexpr const char* ZOP_CATEGORY_NAME_PROCESSING = "ZOP Image Processing Component";
