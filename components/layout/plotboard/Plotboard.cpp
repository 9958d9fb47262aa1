// Plotboard: the layout component. Each frame's picture is cropped around its centre to the
// frame's aspect, scaled by the deformation component into a work image, and drawn into the
// output by mapping every output pixel of the frame's box back into the work image through the
// affine transform component (fixed point, nearest pixel).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "zop/DispatchArgs.h"
#include "zop/ZOPAutoSetup.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPLayoutImage.h"
#include "zop/ZOPOperation.h"
#include "zop/ZOPRegister.h"
#include "zop/ZOPWarpgrid.h"

namespace {

// The CLSID here must stay the one in kClasses and registration(), because all three describe the
// same class.
const ZOPComponentInfo kInfo{&CLSID_ZOPLayoutImage, "Plotboard.dll", ZOP_CATEGORY_PROCESS};

// One frame slot: the rectangle in base layout pixels, its rotation in degrees and orientation.
struct LayoutFrame {
    // All zeros is the mark of an empty slot. Orientation 0 never reaches kCorners, since a slot
    // can only get a picture after AddLayoutData has stored a code from 1 to 8.
    LONG sx = 0, sy = 0, width = 0, height = 0, rotate = 0, orientation = 0;
};

// The source rectangle of a frame (inclusive bounds, picture coordinates).
struct Crop {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

// The cast cuts the fraction, so for values from 0 up adding 0.5 first gives the nearest whole
// number: 2.4 becomes 2 and 2.5 becomes 3.
LONG roundHalfUp(float v) {
    return static_cast<LONG>(v + 0.5f);
}

// The centred crop of a sw x sh picture that covers the aspect of a fw x fh frame; swap when the
// picture is turned a quarter into the frame.
Crop FitCrop(LONG sw, LONG sh, LONG fw, LONG fh, bool swap) {
    // From here on a is the picture side that lies along the frame's width and b the side along
    // its height, so one calculation serves both the upright and the turned case.
    const float a = static_cast<float>(swap ? sh : sw);
    const float b = static_cast<float>(swap ? sw : sh);
    const float w = static_cast<float>(fw), h = static_cast<float>(fh);
    // The larger of the two possible scales is taken, so the scaled picture covers the frame and
    // the surplus falls on one axis. For a 600 x 400 picture and a 300 x 300 frame, 300 * 400 /
    // 600 = 200 is not above 300, so l = 300 / 400 = 0.75.
    const float l = w * b / a > h ? w / a : h / b;
    // Half the surplus, converted back to picture pixels and rounded. In the example 600 * 0.75 =
    // 450, (450 - 300) / 0.75 = 200 and (200 + 1) * 0.5 is cut to 100; the other axis gives 0. The
    // crop is then 100..499 by 0..399, a square.
    const LONG offA =
        static_cast<LONG>((static_cast<float>(roundHalfUp(a * l) - fw) / l + 1.0f) * 0.5f);
    const LONG offB =
        static_cast<LONG>((static_cast<float>(roundHalfUp(b * l) - fh) / l + 1.0f) * 0.5f);
    if (!swap) return {offA, offB, sw - offA - 1, sh - offB - 1};
    // With swap, offA was measured along the picture's height, so the two offsets trade places to
    // come back to picture coordinates.
    return {offB, offA, sw - offB - 1, sh - offA - 1};
}

struct Point {
    LONG x, y;
};

// Turns p about c, clockwise for positive degrees because y grows downwards. The casts drop the
// fraction of the turned offset, so the result can lie less than a pixel nearer to c on each axis.
Point RotatePoint(LONG degrees, Point p, Point c) {
    // The remainder keeps its sign: 450 becomes 90, and -90 stays -90 and turns the other way.
    const LONG turn = degrees % 360;
    // A turn of 0 needs its own case, as 360.0 / turn would divide by zero. For 90 the quotient is
    // 4 and t is a quarter of a full circle in radians.
    const double t = turn == 0 ? 0.0 : 6.28318 / (360.0 / turn);
    const double dx = p.x - c.x, dy = p.y - c.y;
    return {c.x + static_cast<LONG>(dx * std::cos(t) - dy * std::sin(t)),
            c.y + static_cast<LONG>(dx * std::sin(t) + dy * std::cos(t))};
}

// The source corners of the work image for each orientation, as multiples of (g, h): the work
// corner that lands on the frame's top-left, top-right, bottom-right and bottom-left corners.
constexpr int kCorners[8][4][2] = {
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}},  // 1
    {{1, 0}, {0, 0}, {0, 1}, {1, 1}},  // 2
    {{1, 1}, {0, 1}, {0, 0}, {1, 0}},  // 3
    {{0, 1}, {1, 1}, {1, 0}, {0, 0}},  // 4
    {{0, 0}, {0, 1}, {1, 1}, {1, 0}},  // 5
    {{1, 0}, {1, 1}, {0, 1}, {0, 0}},  // 6
    {{1, 1}, {1, 0}, {0, 0}, {0, 1}},  // 7
    {{0, 1}, {0, 0}, {1, 0}, {1, 1}},  // 8
};

// Starts from 0, so a getter that writes nothing reads as an empty picture, which
// PrepareFrameImage refuses to draw.
LONG widthOf(IZOPImage* image) {
    LONG v = 0;
    image->get_ImageWidth(&v);
    return v;
}
LONG heightOf(IZOPImage* image) {
    LONG v = 0;
    image->get_ImageHeight(&v);
    return v;
}
// Bytes per pixel of a picture whose pixels the composition copies (24 and 32 bits), else 0.
int pixelBytes(IZOPImage* image) {
    BITMAPINFOHEADER* header = nullptr;
    image->GetBitmapInfo(&header);
    // A missing header counts as an unsupported depth, so callers need only test for 0 to rule out
    // both empty and unsuitable pictures.
    if (!header || (header->biBitCount != 24 && header->biBitCount != 32)) return 0;
    return header->biBitCount / 8;
}

// The ids must agree with the case labels in invokeMember. A property has a single id for get and
// put; the call flags tell them apart there.
constexpr qel::DispatchMember kMembers[] = {
    {1, "GetLayoutData"},
    {2, "AddLayoutData"},
    {3, "ClearLayoutData"},
    {4, "SetImage"},
    {5, "Exec"},
    {6, "BaseLayoutWidth"},
    {7, "BaseLayoutHeight"},
    {8, "LayoutNum"},
    {9, "SetBaseLayoutColor"},
    {10, "ScaleFactor"},
    {11, "ClearImage"},
    {12, "CreateEditImage"},
    {13, "Sharpness"},
    {14, "EnableSharpness"},
};

// Keeps a table of frame slots with a parallel table of borrowed pictures, and composes them into
// an output on Exec. A caller first makes the slots with put_LayoutNum, fills them with
// AddLayoutData and only then assigns pictures with SetImage. Exec takes each picture through
// PrepareFrameImage (crop, scale, optional sharpening and colour set-up) and DrawFrame (placing
// and copying). A threaded Exec reads the same fields while it runs, so slots and settings must
// stay unchanged until OnEndThread.
class CZOPLayoutImage : public CZOPEventComponent<IZOPLayoutImage, IZOPLayoutImageEX> {
  public:
    CZOPLayoutImage() : CZOPEventComponent(kInfo) {}

    HRESULT FinalConstruct() override {
        if (!CreateFaultdesk()) return E_FAIL;
        // The matrix and the deformation component are required: PlaceFrame and PrepareFrameImage
        // use them without a null test, so construction fails when either cannot be created.
        if (FAILED(CoCreateInstance(CLSID_ZOPWarpgrid, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZOPWarpgrid, m_matrix.out())) ||
            FAILED(CoCreateInstance(CLSID_ZOPDavivarizerImage, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZOPDavivarizerImage, m_deform.out()))) {
            SetErrInfo(ZOP_ERR_CREATE_COMPONENT, 0, nullptr, 1);
            return E_FAIL;
        }
        // The colour set-up is optional: without the outside component its steps are skipped.
        if (SUCCEEDED(CoCreateInstance(CLSID_ZOPAutoSetup, nullptr,
                                       CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                       IID_IZOPAutoSetup, m_autoSetup.out())) &&
            m_autoSetup)
            m_autoSetup->Initialize();
        else
            m_autoSetup.reset();
        return S_OK;
    }

    // Drops only the references this object owns. The pictures in m_images are borrowed and must
    // not be released here.
    void FinalRelease() override {
        m_autoSetup.reset();
        m_sharpness.reset();
        m_deform.reset();
        m_matrix.reset();
        CZOPEventComponent::FinalRelease();
    }

    // --- IZOPLayoutImage ---

    HRESULT GetLayoutData(SHORT index, LONG* pSx, LONG* pSy, LONG* pWidth, LONG* pHeight,
                          LONG* pRotate, LONG* pOrientation) override {
        // Tested against the number of slots, not the number of added frames, so a slot that is
        // still empty can be read.
        if (index < 0 || index >= m_LayoutNum) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        // All six pointers are tested before the first write, so a refused call leaves the
        // caller's variables as they were.
        if (!pSx || !pSy || !pWidth || !pHeight || !pRotate || !pOrientation) return E_POINTER;
        const LayoutFrame& f = m_frames[index];
        *pSx = f.sx, *pSy = f.sy, *pWidth = f.width, *pHeight = f.height;
        *pRotate = f.rotate, *pOrientation = f.orientation;
        return S_OK;
    }

    HRESULT AddLayoutData(LONG sx, LONG sy, LONG width, LONG height, LONG rotate,
                          LONG orientation) override {
        // Before put_LayoutNum the slot count is 0, so adding fails until slots have been made. A
        // full table is reported ahead of a bad orientation.
        if (m_added >= m_LayoutNum) return Fail(ZOP_ERR_NOT_READY);
        // No source corners exist for other codes.
        if (orientation < 1 || orientation > 8) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 6));
        // Position and size are stored as given. A width or height of 0 or less is accepted here,
        // and PrepareFrameImage later leaves that frame undrawn.
        m_frames[m_added] = {sx, sy, width, height, rotate, orientation};
        m_images[m_added] = nullptr;
        ++m_added;
        return S_OK;
    }

    HRESULT ClearLayoutData() override {
        std::fill(m_frames.begin(), m_frames.end(), LayoutFrame{});
        std::fill(m_images.begin(), m_images.end(), nullptr);
        // The slots themselves remain, so the next AddLayoutData starts again at slot 0 without a
        // new put_LayoutNum.
        m_added = 0;
        return S_OK;
    }

    HRESULT SetImage(SHORT index, IUnknown* pImage) override {
        // The frame must have been added first; a slot that exists but is still empty is refused.
        if (index < 0 || index >= m_added) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        qel::ComPtr<IZOPImage> image;
        if (!pImage || FAILED(pImage->QueryInterface(IID_IZOPImage, image.out())) || !image)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2));
        m_images[index] = image.get();  // borrowed: the caller keeps the picture alive
        return S_OK;
    }

    HRESULT Exec(SHORT threadFlg, IUnknown* pImage, LONG* pThreadID) override {
        qel::ComPtr<IZOPImage> output;
        if (!pImage || FAILED(pImage->QueryInterface(IID_IZOPImage, output.out())) || !output)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2));
        // Fails only when the events cannot be marshalled or the thread not made (32767).
        HRESULT hr = CZOPOperation::Start(this, *this, threadFlg, pThreadID,
                                          [this, output](CZOPOperation& op) -> BOOL {
                                              // ComposeFrames gives back no result, so a frame
                                              // that could not be prepared is passed over without
                                              // a report to the caller.
                                              ComposeFrames(output.get(), op);
                                              return TRUE;  // the layout has no abort event
                                          });
        return hr;
    }

    HRESULT get_BaseLayoutWidth(LONG* p) override { return get(p, m_BaseLayoutWidth); }
    HRESULT put_BaseLayoutWidth(LONG v) override { return put(m_BaseLayoutWidth, v); }
    HRESULT get_BaseLayoutHeight(LONG* p) override { return get(p, m_BaseLayoutHeight); }
    HRESULT put_BaseLayoutHeight(LONG v) override { return put(m_BaseLayoutHeight, v); }
    HRESULT get_LayoutNum(SHORT* p) override { return get(p, m_LayoutNum); }

    HRESULT put_LayoutNum(SHORT num) override {
        // A refused number leaves the existing table untouched. An accepted one discards all
        // frames and pictures, even when the number is the same as before.
        if (num < 1) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        m_frames.assign(static_cast<size_t>(num), LayoutFrame{});
        m_images.assign(static_cast<size_t>(num), nullptr);
        m_LayoutNum = num;
        m_added = 0;
        return S_OK;
    }

    HRESULT SetBaseLayoutColor(BYTE r, BYTE g, BYTE b) override {
        // Only a later CreateEditImage uses the colour; a canvas already made keeps its own.
        m_red = r, m_green = g, m_blue = b;
        return S_OK;
    }

    HRESULT get_ScaleFactor(float* p) override { return get(p, m_ScaleFactor); }
    // CreateEditImage sizes the canvas with this factor and PlaceFrame positions the frames with
    // it, so it must not change between the two calls or the frames no longer fit the canvas.
    HRESULT put_ScaleFactor(float v) override { return put(m_ScaleFactor, v); }

    HRESULT ClearImage(SHORT index) override {
        if (index < 0 || index >= m_added) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        // The frame keeps its slot and values. ComposeFrames skips it until SetImage assigns a
        // picture again.
        m_images[index] = nullptr;
        return S_OK;
    }

    HRESULT CreateEditImage(IUnknown* pImage) override {
        qel::ComPtr<IZOPImage> image;
        if (!pImage || FAILED(pImage->QueryInterface(IID_IZOPImage, image.out())) || !image)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        // Rounds the same way as PlaceFrame, so a frame as large as the layout gets the size of
        // the canvas: 333 at a factor of 1.5 is 499.5 and becomes 500 in both places.
        const LONG w =
            static_cast<LONG>(static_cast<float>(m_BaseLayoutWidth) * m_ScaleFactor + 0.5f);
        const LONG h =
            static_cast<LONG>(m_ScaleFactor * static_cast<float>(m_BaseLayoutHeight) + 0.5f);
        // Any failure to make the canvas is reported under this one code, whatever its cause.
        if (FAILED(image->CreateCanvas24(w, h, m_red, m_green, m_blue)))
            return Fail(ZOP_ERR_NO_MEMORY);
        return S_OK;
    }

    HRESULT get_Sharpness(IUnknown** pp) override {
        if (!pp) return E_POINTER;
        *pp = m_sharpness.get();
        if (*pp) (*pp)->AddRef();
        return S_OK;
    }

    // Null is refused, so sharpening is switched off through EnableSharpness. The object is held
    // by reference until it is replaced or FinalRelease runs.
    HRESULT put_Sharpness(IUnknown* p) override {
        qel::ComPtr<IZOPSharpness> sharpness;
        if (!p || FAILED(p->QueryInterface(IID_IZOPSharpness, sharpness.out())) || !sharpness)
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
        m_sharpness = std::move(sharpness);
        return S_OK;
    }

    HRESULT get_EnableSharpness(LONG* p) override { return get(p, m_EnableSharpness); }
    // Stores only 0 or 1, so after a put of 5 the get returns 0.
    HRESULT put_EnableSharpness(LONG v) override { return put(m_EnableSharpness, v == 1 ? 1 : 0); }

    // --- IZOPLayoutImageEX ---

    HRESULT get_EnableColorSetup(LONG* p) override { return get(p, m_EnableColorSetup); }
    HRESULT put_EnableColorSetup(LONG v) override { return put(m_EnableColorSetup, v); }

    // --- Late binding (IDispatch) of IZOPLayoutImage, by the dispatch ids of its slots ---

    qel::DispatchMembers dispatchMembers() const override { return kMembers; }

    // Each case first reads its arguments, numbered from 0 in declaration order, and calls the
    // method only if all of them could be converted. The reader remembers a failed conversion,
    // which is then returned at the end in place of hr.
    HRESULT invokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override {
        CDispatchArgs a(params);
        const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
        auto ready = [&] { return SUCCEEDED(a.result()); };
        qel::Variant out;  // what a get hands back
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        switch (id) {
            case 1: {
                const SHORT index = a.I2(0);
                LONG* v[6];
                for (UINT i = 0; i < 6; ++i) v[i] = a.Ref<LONG>(1 + i, VT_I4);
                if (ready()) hr = GetLayoutData(index, v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            }
            case 2: {
                LONG v[6];
                for (UINT i = 0; i < 6; ++i) v[i] = a.I4(i);
                if (ready()) hr = AddLayoutData(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            }
            case 3:
                hr = ClearLayoutData();
                break;
            case 4: {
                const SHORT index = a.I2(0);
                IUnknown* image = a.Unknown(1);
                if (ready()) hr = SetImage(index, image);
                break;
            }
            case 5: {
                const SHORT flag = a.I2(0);
                IUnknown* image = a.Unknown(1);
                LONG* pid = a.Ref<LONG>(2, VT_I4);
                if (ready()) hr = Exec(flag, image, pid);
                break;
            }
            case 6:
            case 7:
            case 14: {
                // The three LONG properties share one path. The put of id 14 still goes through
                // put_EnableSharpness, because a plain store would let in values other than 0 and
                // 1.
                LONG& field = id == 6   ? m_BaseLayoutWidth
                              : id == 7 ? m_BaseLayoutHeight
                                        : m_EnableSharpness;
                if (isPut) {
                    const LONG v = a.I4(0);
                    if (ready()) hr = id == 14 ? put_EnableSharpness(v) : put(field, v);
                } else {
                    out = qel::Variant::fromI4(field), hr = S_OK;
                }
                break;
            }
            case 8:
                if (isPut) {
                    const SHORT v = a.I2(0);
                    if (ready()) hr = put_LayoutNum(v);
                } else {
                    out = qel::Variant::fromI2(m_LayoutNum), hr = S_OK;
                }
                break;
            case 9: {
                const BYTE r = a.UI1(0), g = a.UI1(1), b = a.UI1(2);
                if (ready()) hr = SetBaseLayoutColor(r, g, b);
                break;
            }
            case 10:
                if (isPut) {
                    const float v = a.R4(0);
                    if (ready()) hr = put_ScaleFactor(v);
                } else {
                    out.vt = VT_R4, out.fltVal = m_ScaleFactor, hr = S_OK;
                }
                break;
            case 11: {
                const SHORT index = a.I2(0);
                if (ready()) hr = ClearImage(index);
                break;
            }
            case 12: {
                IUnknown* image = a.Unknown(0);
                if (ready()) hr = CreateEditImage(image);
                break;
            }
            case 13:
                if (isPut) {
                    IUnknown* sharpness = a.Unknown(0);
                    if (ready()) hr = put_Sharpness(sharpness);
                } else {
                    out = qel::Variant::fromUnknown(m_sharpness.get()), hr = S_OK;
                }
                break;
        }
        if (FAILED(a.result())) return a.result();
        // Methods without a return value leave out empty, so the caller's result is not touched.
        // The caller may also pass no result at all.
        if (SUCCEEDED(hr) && result && out.vt != VT_EMPTY) VariantCopy(result, &out);
        return hr;
    }

  private:
    template <class T>
    static HRESULT get(T* p, T value) {
        if (!p) return E_POINTER;
        *p = value;
        return S_OK;
    }
    template <class T>
    static HRESULT put(T& field, T value) {
        field = value;
        return S_OK;
    }

    // Records the reason and returns E_FAIL, so that an error path can be written as a single
    // return.
    HRESULT Fail(LONG code) {
        SetErrInfo(code, 0, nullptr, 2);
        return E_FAIL;
    }

    // The work image of one frame: the owned work object, or the frame's own picture when it
    // needs neither scaling nor sharpening (never emptied then).
    struct Work {
        qel::ComPtr<IZOPImage> owned;
        // Not owned. Null means there is nothing to draw, and it also stops ComposeFrames from
        // reusing the image for the next slot.
        IZOPImage* current = nullptr;
    };

    // Draws in slot order, so where frames overlap the later slot covers the earlier one. One work
    // object serves all frames in turn.
    void ComposeFrames(IZOPImage* output, CZOPOperation& op) {
        Work work;
        if (FAILED(CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage,
                                    work.owned.out())) ||
            !work.owned)
            return;
        for (SHORT n = 0; n < m_LayoutNum; ++n) {
            // Also skips slots never added, as their picture is null.
            if (!m_images[n]) continue;
            const LayoutFrame& f = m_frames[n];
            // The previous work image is kept when it would come out the same. Equal pictures that
            // are not null mean that slot n - 1 was not skipped, so the work image is really its
            // own. Position and rotation matter only in DrawFrame. Of the orientation only the
            // quarter turn counts: codes 1 and 3 share a work image, 1 and 6 do not.
            const bool reuse = n > 0 && work.current && m_images[n] == m_images[n - 1] &&
                               f.width == m_frames[n - 1].width &&
                               f.height == m_frames[n - 1].height &&
                               (f.orientation > 4) == (m_frames[n - 1].orientation > 4);
            if (!reuse) PrepareFrameImage(f, m_images[n], work);
            if (!work.current || !pixelBytes(work.current)) continue;  // the scaling failed
            DrawFrame(f, work.current, output, op);
        }
        // Empties the owned object and never work.current, which may be the caller's picture.
        if (work.owned) work.owned->Destroy();
    }

    // Makes the work image for a frame in base layout pixels. ScaleFactor plays no part here; the
    // mapping made by PlaceFrame stretches the result to the output size.
    void PrepareFrameImage(const LayoutFrame& f, IZOPImage* src, Work& work) {
        // Cleared first, so that every early return below means the frame is not drawn.
        work.current = nullptr;
        const LONG sw = widthOf(src), sh = heightOf(src), fw = f.width, fh = f.height;
        // Nothing to draw: no pixels in the picture or no area in the frame.
        if (sw <= 0 || sh <= 0 || fw <= 0 || fh <= 0 || !pixelBytes(src)) return;
        ULONG fmt = 0;
        src->get_SourceFileFormat(&fmt);
        const bool swap = f.orientation > 4;
        const Crop c = FitCrop(sw, sh, fw, fh, swap);
        // Removes the previous frame's pixels before the object is filled again.
        work.owned->Destroy();

        const bool colourSetup = m_EnableColorSetup != 0 && m_autoSetup;
        // 64 bits, because a 60000 x 60000 picture has 3.6 billion pixels, more than a LONG holds.
        const int64_t frameArea = int64_t{fw} * fh, imageArea = int64_t{sw} * sh;
        // The set-up runs on the source when the frame has at least as many pixels, otherwise on
        // the scaled image further down. A 3000 x 2000 picture in a 300 x 200 frame takes the
        // later path. The branch without scaling needs no second call, since both areas are equal
        // there.
        if (colourSetup && frameArea >= imageArea) m_autoSetup->AutoSetup(src);

        // The bounds are inclusive, hence the + 1: 100..499 is 400 pixels.
        const LONG cw = c.right - c.left + 1, ch = c.bottom - c.top + 1;
        // The crop sides as they lie along the frame's width and height. A 400 x 300 crop with
        // orientation 6 gives ew = 300 and eh = 400.
        const LONG ew = swap ? ch : cw, eh = swap ? cw : ch;
        const bool sharpen = m_EnableSharpness == 1;
        qel::ComPtr<IZOPSharpness2> sharp2;
        // If the object does not offer the second interface, sharp2 stays null and the sharpening
        // before scaling is left out.
        if (sharpen && fmt == ZOP_FORMAT_2048 && m_sharpness)
            m_sharpness->QueryInterface(IID_IZOPSharpness2, sharp2.out());

        // The picture is the frame's crop already only when the crop is the whole picture; a
        // crop of part of it goes through the scaling (by 1) so that it is cut, not squeezed.
        if (ew == fw && eh == fh && cw == sw && ch == sh) {
            if (!sharpen) {
                work.current = src;
                return;
            }
            // Sharpening changes pixels, so it works on a copy and the caller's picture stays as
            // it is.
            src->CopyZOPImage(work.owned.get());
            if (sharp2) {
                sharp2->SetSource(work.owned.get());
                sharp2->Prepare(work.owned.get());
                sharp2->Sharpen(1.0f, c.left, c.top, c.right, c.bottom);
            }
        } else {
            LONG id = 0;
            if (sharp2) {
                // A second image is needed because work.owned is the target of the scaling. If it
                // cannot be made, work.current is still null and the frame is skipped.
                qel::ComPtr<IZOPImage> copy;
                if (FAILED(CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IZOPImage, copy.out())) ||
                    !copy)
                    return;
                src->CopyZOPImage(copy.get());
                sharp2->SetSource(copy.get());
                sharp2->Prepare(copy.get());
                // The magnification along the frame's longer side, with the height taken for a
                // square. A 600 x 400 crop in a 300 x 200 frame gives 0.5.
                const float m = fh >= fw ? float(fh) / float(eh) : float(fw) / float(ew);
                sharp2->Sharpen(m, 0, 0, sw - 1, sh - 1);
                m_deform->ScaleInterpolationEx(fw, ew, fh, eh, c.left, c.top, cw, ch, copy.get(),
                                               work.owned.get(), 0, &id);
            } else {
                m_deform->ScaleInterpolationEx(fw, ew, fh, eh, c.left, c.top, cw, ch, src,
                                               work.owned.get(), 0, &id);
            }
            if (colourSetup && frameArea < imageArea) {
                // Here the set-up runs on the scaled image instead of the source, so the source's
                // parameters are carried over first.
                tagZOP_AUTOSETUPPARAM param{};
                src->get_AutoSetupParam(&param);
                work.owned->put_AutoSetupParam(&param);
                m_autoSetup->AutoSetup(work.owned.get());
            }
        }
        // The scaling result is not tested here; ComposeFrames checks that the work image has
        // usable pixels before drawing.
        work.current = work.owned.get();
        // This pass comes after scaling and also runs when sharp2 has already sharpened the
        // picture.
        if (sharpen && m_sharpness) {
            IZOPImage* w = work.current;
            m_sharpness->SetArea(w, 0, 0, widthOf(w), heightOf(w));
            m_sharpness->SetOrigin(w, 0, 0);
            const float m = fw > fh ? float(fw) / float(ew) : float(fh) / float(eh);
            m_sharpness->Sharpen(m, sw, sh);
        }
    }

    // Loads the matrix with the mapping from output positions to work positions; the box the
    // turned frame covers in the output.
    struct Box {
        // Inclusive on all four sides.
        LONG x0, y0, x1, y1;
    };
    Box PlaceFrame(const LayoutFrame& f, LONG ww, LONG wh) {
        const float s = m_ScaleFactor;
        // At a factor of 1.5, sx = 10 and width = 300 give m = 15 and SW = 450, so the centre is
        // at x = 240 and the right corner at 464.
        const LONG m = roundHalfUp(float(f.sx) * s), l = roundHalfUp(float(f.sy) * s);
        const LONG SW = roundHalfUp(float(f.width) * s), SH = roundHalfUp(float(f.height) * s);
        const Point centre{m + SW / 2, l + SH / 2};
        // The corners are the outermost pixels, hence the - 1, matching ww - 1 and wh - 1 on the
        // work side. Their order must be that of kCorners.
        Point p[4] = {{m, l}, {m + SW - 1, l}, {m + SW - 1, l + SH - 1}, {m, l + SH - 1}};
        for (Point& q : p) q = RotatePoint(f.rotate, q, centre);
        Box box{p[0].x, p[0].y, p[0].x, p[0].y};
        for (const Point& q : p) {
            box.x0 = std::min(box.x0, q.x), box.x1 = std::max(box.x1, q.x);
            box.y0 = std::min(box.y0, q.y), box.y1 = std::max(box.y1, q.y);
        }
        // AddLayoutData admits only 1 to 8, which keeps this index within 0..7.
        const auto& corner = kCorners[f.orientation - 1];
        const float g = float(ww - 1), h = float(wh - 1);
        float q[4][2];
        // For orientation 6 and a 400 x 300 work image, the frame's top-left corner takes work
        // pixel (399, 0) and its top-right corner (399, 299).
        for (int k = 0; k < 4; ++k) q[k][0] = corner[k][0] * g, q[k][1] = corner[k][1] * h;
        // Resets the shared matrix to the identity, so that nothing of the previous frame's
        // mapping remains.
        m_matrix->SetWarpgrid(1, 0, 0, 1, 0, 0);
        m_matrix->Set4Points(float(p[0].x), float(p[0].y), float(p[1].x), float(p[1].y),
                             float(p[2].x), float(p[2].y), float(p[3].x), float(p[3].y), q[0][0],
                             q[0][1], q[1][0], q[1][1], q[2][0], q[2][1], q[3][0], q[3][1]);
        // DrawFrame reads the coefficients as output to work, so this must be done before it calls
        // GetWarpgrid.
        m_matrix->Inverse();
        return box;
    }

    // Goes through the output pixels and looks up the work pixel for each, so turning or enlarging
    // leaves no holes.
    void DrawFrame(const LayoutFrame& f, IZOPImage* work, IZOPImage* output, CZOPOperation& op) {
        const int outBytes = pixelBytes(output), workBytes = pixelBytes(work);
        if (!outBytes || !workBytes) return;
        const LONG ww = widthOf(work), wh = heightOf(work);
        Box box = PlaceFrame(f, ww, wh);
        float fa = 0, fb = 0, fc = 0, fd = 0, fx = 0, fy = 0;
        m_matrix->GetWarpgrid(&fa, &fb, &fc, &fd, &fx, &fy);
        // Coefficients are kept in thousandths: 0.5 becomes 500, and at X = 101 it contributes
        // 50500, which is work column 50.
        const int64_t A = static_cast<int64_t>(fa * 1000), B = static_cast<int64_t>(fb * 1000),
                      C = static_cast<int64_t>(fc * 1000), D = static_cast<int64_t>(fd * 1000),
                      X0 = static_cast<int64_t>(fx * 1000), Y0 = static_cast<int64_t>(fy * 1000);
        // The layout's clip, and the output's real size: with a ScaleFactor below 1 the output
        // is smaller than the base layout.
        box.x0 = std::max<LONG>(box.x0, 0);
        // Only the box is clipped, not the mapping. An unrotated frame that starts 20 pixels above
        // the output therefore shows its content from row 20 on instead of being squeezed.
        box.y0 = std::max<LONG>(box.y0, 0);
        box.x1 = std::min({box.x1, m_BaseLayoutWidth - 1, widthOf(output) - 1});
        box.y1 = std::min({box.y1, m_BaseLayoutHeight - 1, heightOf(output) - 1});
        LONG threshold = 10;
        for (LONG Y = box.y0; Y <= box.y1; ++Y) {
            BYTE* out = nullptr;
            output->GetPosition(0, Y, &out);
            // The full products are needed only at the start of a row; each step to the right then
            // just adds A and B.
            int64_t ni = A * box.x0 + C * Y + X0, nj = B * box.x0 + D * Y + Y0;
            for (LONG X = box.x0; X <= box.x1; ++X, ni += A, nj += B) {
                // The division cuts towards zero, so -400 gives 0: a position less than one pixel
                // before the first column or row still takes the edge pixel.
                const int64_t i = ni / 1000, j = nj / 1000;
                // The box of a rotated frame is larger than the frame itself; the pixels in its
                // corners map outside the work image and keep what the output already holds.
                if (i < 0 || i > ww - 1 || j < 0 || j > wh - 1) continue;
                BYTE* from = nullptr;
                work->GetPosition(static_cast<LONG>(i), static_cast<LONG>(j), &from);
                // Three bytes are copied for both depths, so the fourth byte of a 32-bit output
                // pixel is left alone.
                std::memcpy(out + int64_t{X} * outBytes, from, 3);
            }
            // A box of a single row would divide by zero below, so it reports no progress.
            if (box.y1 > box.y0) {
                const LONG p = (Y - box.y0) * 100 / (box.y1 - box.y0);
                if (p >= threshold) {
                    // Moves on to the next tenth above p, so no tenth is reported twice: 37 sets
                    // it to 40. In a box of four rows p runs 0, 33, 66, 100 and three events are
                    // sent.
                    threshold = (p + 10) / 10 * 10;
                    if (op.Events()) op.Events()->OnProcess(op.ProcessID(), static_cast<SHORT>(p));
                }
            }
        }
    }

    qel::ComPtr<IZOPWarpgrid> m_matrix;
    qel::ComPtr<IZOPDavivarizerImage> m_deform;
    std::vector<IZOPImage*> m_images;  // borrowed, one per slot
    // Has the same length as m_images, always m_LayoutNum; the same index means the same frame in
    // both.
    std::vector<LayoutFrame> m_frames;
    // While this or the height is 0, the clip in DrawFrame leaves no pixels, so both must be set
    // before Exec.
    LONG m_BaseLayoutWidth = 0;
    LONG m_BaseLayoutHeight = 0;
    SHORT m_LayoutNum = 0;
    // Frames filled so far and the index of the next free slot; stays within 0..m_LayoutNum.
    LONG m_added = 0;
    BYTE m_red = 255, m_green = 255, m_blue = 255;
    float m_ScaleFactor = 1.0f;
    qel::ComPtr<IZOPSharpness> m_sharpness;
    LONG m_EnableSharpness = 0;
    // Null when the component is not registered; PrepareFrameImage tests it together with
    // m_EnableColorSetup.
    qel::ComPtr<IZOPAutoSetup> m_autoSetup;
    LONG m_EnableColorSetup = 1;
};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPLayoutImage, &qel::classFactoryOf<CZOPLayoutImage>},
};

ZOPModuleRegistration registration() {
    ZOPModuleRegistration reg = ZOPOtherComponentRegistration(
        CLSID_ZOPLayoutImage, "Plotboard", "ZOPLayoutImage", LIBID_PLOTBOARDLib,
        {{IID_IZOPLayoutImage, "IZOPLayoutImage"}, {IID_IZOPLayoutImageEX, "IZOPLayoutImageEX"}});
    // Overwrites the first entry that the helper filled in, so the helper must return at least one
    // category and one class. Both lines need the same id, or the class would be listed under a
    // category that is not the one registered.
    reg.categories.front() = {CATID_IZOPImageProcessingComponent, ZOP_CATEGORY_NAME_PROCESSING};
    reg.classes.front().implementedCategories = {CATID_IZOPImageProcessingComponent};
    return reg;
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
