// Davivarizer: the deformation component. The warp operations map every destination pixel back
// into the source through the affine transform component (nearest pixel); the two scaling
// methods run the kernels of Resample.h. Results go to the destination as a new block through
// its Attach, once the block is complete (so a source that is also the destination is read
// whole before its block is replaced).
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "Resample.h"
#include "qel/com/alloc.h"
#include "qel/com/com.h"
#include "zop/DispatchArgs.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPOperation.h"
#include "zop/ZOPRegister.h"
#include "zop/ZOPWarpgrid.h"

namespace {

using namespace davivarizer;

const ZOPComponentInfo kInfo{&CLSID_ZOPDavivarizerImage, "Davivarizer.dll", ZOP_CATEGORY_PROCESS};

// Block sizes are worked out in 64 bits and compared with this limit before they are narrowed for
// the allocator, so that an oversized picture is refused instead of wrapping round to a small
// allocation.
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();
// Degrees to radians, with the constant the component has always used.
constexpr double kDegree = 0.01745327777777778;

// The errors of the component.
constexpr LONG ERR_SOURCE = 32757;
constexpr LONG ERR_DESTINATION = 32758;

// Bytes per row, rounded up to a multiple of four as a DIB needs. For 5 pixels at 24 bits: 120 +
// 31 = 151, shifted to 18, masked to 16, so 15 bytes of pixels and one of padding.
int64_t stride64(int64_t width, int64_t bits) {
    return ((width * bits + 31) >> 3) & ~int64_t{3};
}

// A new block: the source's header (and colour table) with the new size, the rows zeroed when
// asked. Null when it would pass 2 GiB or memory is short.
BITMAPINFOHEADER* newBlock(const BITMAPINFOHEADER& from, LONG entries, int64_t width,
                           int64_t height, bool zeroRows) {
    // The 40 is the size of a plain BITMAPINFOHEADER, and each colour-table entry takes 4 bytes.
    // The same two numbers are used in rowsOf, so the two must change together.
    const int64_t size = 40 + 4 * int64_t{entries} + stride64(width, from.biBitCount) * height;
    if (size > kMaxBlock) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(size)));
    if (!block) return nullptr;
    const size_t head = 40 + 4 * static_cast<size_t>(entries);
    // Copies header and colour table in one go, which relies on the table following the source
    // header directly. The size fields are overwritten below, while the depth and the remaining
    // fields stay those of the source.
    std::memcpy(block, &from, head);
    if (zeroRows) std::memset(block + head, 0, static_cast<size_t>(size) - head);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
    header->biWidth = static_cast<LONG>(width);
    header->biHeight = static_cast<LONG>(height);
    return header;
}

// The first row in memory, which is the bottom row of the picture because the blocks made here
// have a positive height. The entry count must be the one the block was allocated with, or the
// rows start at the wrong place.
BYTE* rowsOf(BITMAPINFOHEADER* header, LONG entries) {
    return reinterpret_cast<BYTE*>(header) + 40 + 4 * entries;
}

// Everything one operation works with; copied into the work, so that operations share nothing.
struct Job {
    qel::ComPtr<IZOPImage> src, dst;
    qel::ComPtr<IZOPWarpgrid> matrix;   // warp operations
    LONG x = 0, y = 0, dx = 0, dy = 0;  // the rectangle of the source the operation reads
    // For sources of 1, 4 or 8 bits, r is used as the colour index of the background, and g and b
    // are ignored.
    BYTE r = 0, g = 0, b = 0;           // background
    Axis ax{}, ay{};                    // scaling operations
};

// The ids here are the ones invokeMember switches on, so a new method needs both an entry in this
// table and a case there.
constexpr qel::DispatchMember kMembers[] = {
    {1, "Rotate"},
    {2, "Scale"},
    {3, "SkewHorizontal"},
    {4, "SkewVertical"},
    {5, "FlipHorizontal"},
    {6, "FlipVertical"},
    {7, "ScaleEx"},
    {8, "ScaleInterpolation"},
    {9, "ScaleInterpolationEx"},
};

// Each public method checks its arguments and fills a Job in the caller's thread, then passes it
// to Run with either WarpWork or ScaleWork. What the work needs travels in the Job and not in
// members, because the call may return before the work is finished. The component itself is still
// used by the work for reporting errors.
class CZOPDavivarizerImage : public CZOPEventComponent<IZOPDavivarizerImage> {
  public:
    CZOPDavivarizerImage() : CZOPEventComponent(kInfo) {}

    HRESULT FinalConstruct() override {
        if (!CreateFaultdesk()) return E_FAIL;
        // The matrix is dropped at once. This only proves that the warp grid class can be created,
        // so that its absence shows when the component is constructed and not at the first
        // operation.
        if (!newMatrix()) return E_FAIL;
        return S_OK;
    }

    // Errors go to the error-message component under this component's category, while the
    // record (and the abort events made from it) report category 0.
    HRESULT get_ComCategory(SHORT* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

    // --- IZOPDavivarizerImage ---

    HRESULT Rotate(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage, IUnknown* pDstImage,
                   SHORT processFlg, LONG* pProcessID) override {
        return Warp(pSrcImage, pDstImage, r, g, b, processFlg, pProcessID,
                    [&](IZOPWarpgrid* m, float w, float h) {
                        // The pivot is the centre of the picture. The angle is in whole degrees
                        // and is negated here and in SkewVertical, but not in SkewHorizontal; 90
                        // becomes about -1.5708 radians.
                        return m->Rotate(w * 0.5f, h * 0.5f, static_cast<float>(-theta * kDegree));
                    });
    }

    HRESULT Scale(float scaleHorz, float scaleVert, IUnknown* pSrcImage, IUnknown* pDstImage,
                  SHORT processFlg, LONG* pProcessID) override {
        return Warp(pSrcImage, pDstImage, 0, 0, 0, processFlg, pProcessID,
                    [&](IZOPWarpgrid* m, float w, float h) {
                        // The scales are percentages and are handed on as reciprocal factors: 200
                        // gives 0.5 and 50 gives 2.
                        return m->Scale(w * 0.5f, h * 0.5f, 100.0f / scaleHorz, 100.0f / scaleVert);
                    });
    }

    HRESULT SkewHorizontal(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage,
                           IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) override {
        return Warp(pSrcImage, pDstImage, r, g, b, processFlg, pProcessID,
                    [&](IZOPWarpgrid* m, float w, float h) {
                        return m->ShearHorizontal(w * 0.5f, h * 0.5f,
                                                  static_cast<float>(theta * kDegree));
                    });
    }

    HRESULT SkewVertical(SHORT theta, BYTE r, BYTE g, BYTE b, IUnknown* pSrcImage,
                         IUnknown* pDstImage, SHORT processFlg, LONG* pProcessID) override {
        return Warp(pSrcImage, pDstImage, r, g, b, processFlg, pProcessID,
                    [&](IZOPWarpgrid* m, float w, float h) {
                        return m->ShearVertical(w * 0.5f, h * 0.5f,
                                                static_cast<float>(-theta * kDegree));
                    });
    }

    HRESULT FlipHorizontal(IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                           LONG* pProcessID) override {
        return Warp(pSrcImage, pDstImage, 0, 0, 0, processFlg, pProcessID,
                    [](IZOPWarpgrid* m, float w, float h) {
                        return m->FlipHorizontal(w * 0.5f, h * 0.5f);
                    });
    }

    HRESULT FlipVertical(IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                         LONG* pProcessID) override {
        return Warp(
            pSrcImage, pDstImage, 0, 0, 0, processFlg, pProcessID,
            [](IZOPWarpgrid* m, float w, float h) { return m->FlipVertical(w * 0.5f, h * 0.5f); });
    }

    HRESULT ScaleEx(LONG srcX, LONG srcY, LONG srcDX, LONG srcDY, LONG dstDX, LONG dstDY,
                    IUnknown* pSrcImage, IUnknown* pDstImage, SHORT processFlg,
                    LONG* pProcessID) override {
        Job job;
        // This method reports unusable images with other error codes than the remaining
        // operations, which is why Images takes the codes as arguments.
        if (!Images(pSrcImage, pDstImage, ZOP_ERR_FILE_OPEN, ZOP_ERR_NO_MEMORY, job)) return E_FAIL;
        const LONG sizes[4] = {srcDX, srcDY, dstDX, dstDY};
        // The number added to the error is the position of the argument counted from one: srcDX is
        // 3 and dstDY is 6. The first size that is zero or negative is the one reported.
        for (int i = 0; i < 4; ++i)
            if (sizes[i] <= 0) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 3 + i), 2);
        if (!(job.matrix = newMatrix())) return E_FAIL;
        // The corners are the coordinates of the first and last pixels, hence the - 1: a width of
        // 100 starting at 10 runs from 10 to 109, and a destination width of 50 runs from 0 to 49.
        // Using the sizes themselves would stretch the mapping by one pixel.
        const float x0 = float(srcX), y0 = float(srcY), x1 = float(srcX + srcDX - 1),
                    y1 = float(srcY + srcDY - 1);
        const float u1 = float(dstDX - 1), v1 = float(dstDY - 1);
        if (FAILED(job.matrix->Set4Points(x0, y0, x1, y0, x1, y1, x0, y1, 0, 0, u1, 0, u1, v1, 0,
                                          v1)) ||
            FAILED(job.matrix->Inverse()))
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 5), 2);
        // The rectangle is not compared with the picture here. WarpWork tests each position before
        // reading it and writes the background, which stays 0 for this method, where the position
        // is outside the source.
        job.x = srcX, job.y = srcY, job.dx = srcDX, job.dy = srcDY;
        return Run(std::move(job), processFlg, pProcessID, &CZOPDavivarizerImage::WarpWork);
    }

    HRESULT ScaleInterpolation(LONG child_x, LONG mother_x, LONG child_y, LONG mother_y,
                               IUnknown* pSrcImage, IUnknown* pDstImage, SHORT threadFlg,
                               LONG* threadID) override {
        return Interpolate(child_x, mother_x, child_y, mother_y, nullptr, pSrcImage, pDstImage,
                           threadFlg, threadID);
    }

    HRESULT ScaleInterpolationEx(LONG child_x, LONG mother_x, LONG child_y, LONG mother_y,
                                 LONG srcX, LONG srcY, LONG srcDX, LONG srcDY, IUnknown* pSrcImage,
                                 IUnknown* pDstImage, SHORT threadFlg, LONG* threadID) override {
        // The array only has to live until Interpolate returns, since its values are copied into
        // the Job before the work starts.
        const LONG rect[4] = {srcX, srcY, srcDX, srcDY};
        return Interpolate(child_x, mother_x, child_y, mother_y, rect, pSrcImage, pDstImage,
                           threadFlg, threadID);
    }

    // --- Late binding (IDispatch): the methods by their dispatch ids; the process id is an
    // in/out argument passed by reference (VT_I4) ---

    qel::DispatchMembers dispatchMembers() const override { return kMembers; }

    HRESULT invokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT*) override {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        // Conversion errors are gathered in the argument reader, so each case reads all its
        // arguments first and tests result() once before it calls the method. No operation starts
        // with a half-converted argument list.
        CDispatchArgs a(params);
        // The images, the thread flag and the process id, from argument `first` on.
        auto tail = [&](UINT first, IUnknown** src, IUnknown** dst, SHORT* flag) {
            *src = a.Unknown(first);
            *dst = a.Unknown(first + 1);
            *flag = a.I2(first + 2);
            return a.Ref<LONG>(first + 3, VT_I4);
        };
        IUnknown *src = nullptr, *dst = nullptr;
        SHORT flag = 0;
        // Stays in place for an id that matches no case. If an argument could not be converted,
        // the return at the end puts that error before this one.
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        switch (id) {
            case 1:
            case 3:
            case 4: {
                const SHORT theta = a.I2(0);
                const BYTE r = a.UI1(1), g = a.UI1(2), b = a.UI1(3);
                LONG* pid = tail(4, &src, &dst, &flag);
                if (FAILED(a.result())) break;
                hr = id == 1   ? Rotate(theta, r, g, b, src, dst, flag, pid)
                     : id == 3 ? SkewHorizontal(theta, r, g, b, src, dst, flag, pid)
                               : SkewVertical(theta, r, g, b, src, dst, flag, pid);
                break;
            }
            case 2: {
                const float h = a.R4(0), v = a.R4(1);
                LONG* pid = tail(2, &src, &dst, &flag);
                if (SUCCEEDED(a.result())) hr = Scale(h, v, src, dst, flag, pid);
                break;
            }
            case 5:
            case 6: {
                LONG* pid = tail(0, &src, &dst, &flag);
                if (SUCCEEDED(a.result()))
                    hr = id == 5 ? FlipHorizontal(src, dst, flag, pid)
                                 : FlipVertical(src, dst, flag, pid);
                break;
            }
            case 7:
            case 8:
            case 9: {
                // The number of leading LONG arguments, which is also the index where the images
                // begin. For id 8 it is 4: the images are arguments 4 and 5, the thread flag 6 and
                // the process id 7.
                const UINT n = id == 7 ? 6 : id == 8 ? 4 : 8;
                LONG v[8] = {};
                for (UINT i = 0; i < n; ++i) v[i] = a.I4(i);
                LONG* pid = tail(n, &src, &dst, &flag);
                if (FAILED(a.result())) break;
                hr = id == 7   ? ScaleEx(v[0], v[1], v[2], v[3], v[4], v[5], src, dst, flag, pid)
                     : id == 8 ? ScaleInterpolation(v[0], v[1], v[2], v[3], src, dst, flag, pid)
                               : ScaleInterpolationEx(v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                                                      v[7], src, dst, flag, pid);
                break;
            }
        }
        return FAILED(a.result()) ? a.result() : hr;
    }

  private:
    using Work = BOOL (CZOPDavivarizerImage::*)(const Job&, CZOPOperation&);

    // Records the error first and then sets the category to 0, so that 0 is what remains whatever
    // the call left there. Returning E_FAIL lets callers report and leave in one statement.
    HRESULT Fail(LONG code, SHORT level) {
        SetErrInfo(code, 0, nullptr, level);
        m_ComCategory = 0;
        return E_FAIL;
    }
    // The same for the work functions, whose BOOL result goes back to the operation and not to the
    // caller of the component.
    BOOL FailWork(LONG code, SHORT level) {
        Fail(code, level);
        return FALSE;
    }

    // Gives a fresh matrix for every operation, because WarpWork inverts it in place and a shared
    // one would be changed under another running operation. An empty result means that the error
    // is already recorded, so the caller only has to return E_FAIL.
    qel::ComPtr<IZOPWarpgrid> newMatrix() {
        qel::ComPtr<IZOPWarpgrid> matrix;
        if (FAILED(CoCreateInstance(CLSID_ZOPWarpgrid, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZOPWarpgrid, matrix.out())) ||
            !matrix) {
            Fail(ZOP_ERR_CREATE_COMPONENT, 1);
            return {};
        }
        return matrix;
    }

    // Fills in both interfaces of the Job, the source first, so when neither is usable the
    // source's error is the one reported. A query that succeeds but yields null counts as a
    // failure too.
    bool Images(IUnknown* src, IUnknown* dst, LONG srcError, LONG dstError, Job& job) {
        if (!src || FAILED(src->QueryInterface(IID_IZOPImage, job.src.out())) || !job.src) {
            Fail(srcError, 2);
            return false;
        }
        if (!dst || FAILED(dst->QueryInterface(IID_IZOPImage, job.dst.out())) || !job.dst) {
            Fail(dstError, 2);
            return false;
        }
        return true;
    }

    // Runs the work in this thread (thread flag 0: S_OK whatever the work's result, which shows
    // in the error record) or on a thread of its own with events.
    HRESULT Run(Job job, SHORT threadFlg, LONG* pProcessID, Work work) {
        // Tells a failure to start from a failure of the work, since both may come back as a
        // failed result. It is shared because the lambda is handed on by value and the flag must
        // still be readable here afterwards.
        auto ran = std::make_shared<bool>(false);
        HRESULT hr = CZOPOperation::Start(
            this, *this, threadFlg, pProcessID,
            [this, job = std::move(job), work, ran](CZOPOperation& op) -> BOOL {
                *ran = true;
                return (this->*work)(job, op);
            });
        if (FAILED(hr)) m_ComCategory = 0;
        // The thread flag is tested first, so that the shared flag is not read while a worker
        // thread may be writing it. With flag 0 and a work function that never ran, the caller
        // still gets the starting error.
        return threadFlg == 0 && *ran ? S_OK : hr;
    }

    // Common path of the operations that transform the whole picture. The load callable is run
    // here, before Run, and is not kept, which is why the callers' lambdas may capture their
    // parameters by reference even when the work goes to another thread.
    template <class Load>
    HRESULT Warp(IUnknown* pSrcImage, IUnknown* pDstImage, BYTE r, BYTE g, BYTE b, SHORT processFlg,
                 LONG* pProcessID, Load load) {
        Job job;
        if (!Images(pSrcImage, pDstImage, ERR_SOURCE, ERR_DESTINATION, job)) return E_FAIL;
        LONG w = 0, h = 0;
        job.src->get_ImageWidth(&w);
        job.src->get_ImageHeight(&h);
        if (!(job.matrix = newMatrix())) return E_FAIL;
        // Starts from the identity, so that what load adds is the whole transform.
        job.matrix->SetWarpgrid(1, 0, 0, 1, 0, 0);
        if (FAILED(load(job.matrix.get(), float(w), float(h))))
            return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        job.dx = w, job.dy = h;
        job.r = r, job.g = g, job.b = b;
        return Run(std::move(job), processFlg, pProcessID, &CZOPDavivarizerImage::WarpWork);
    }

    // Common path of both interpolating methods. A null rect means the whole picture. Ratios and
    // rectangle are checked in the caller's thread and so make the call itself fail, whereas an
    // unsupported depth is only found in ScaleWork, where a call with thread flag 0 still returns
    // S_OK.
    HRESULT Interpolate(LONG cx, LONG mx, LONG cy, LONG my, const LONG* rect, IUnknown* src,
                        IUnknown* dst, SHORT threadFlg, LONG* threadID) {
        Job job;
        if (!Images(src, dst, ERR_SOURCE, ERR_DESTINATION, job)) return E_FAIL;
        const LONG ratios[4] = {cx, mx, cy, my};
        for (int i = 0; i < 4; ++i)
            if (ratios[i] <= 0) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1 + i), 2);
        LONG w = 0, h = 0;
        job.src->get_ImageWidth(&w);
        job.src->get_ImageHeight(&h);
        if (rect) {
            // The rectangle must lie inside the picture: the kernels read every pixel of it.
            const int64_t x = rect[0], y = rect[1], dx = rect[2], dy = rect[3];
            // The values are widened to 64 bits so that x + dx cannot overflow: with x = 10 and dx
            // = 2147483647 the sum stays large and is refused. In a picture 100 wide, x = 10
            // allows dx up to 90. The error numbers 5 to 8 are the argument positions in
            // ScaleInterpolationEx.
            const bool bad[4] = {x < 0 || x >= w, y < 0 || y >= h, dx <= 0 || x + dx > w,
                                 dy <= 0 || y + dy > h};
            for (int i = 0; i < 4; ++i)
                if (bad[i]) return Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 5 + i), 2);
            job.x = rect[0], job.y = rect[1], job.dx = rect[2], job.dy = rect[3];
        } else {
            job.dx = w, job.dy = h;
        }
        job.ax = axisOf(cx, mx);
        job.ay = axisOf(cy, my);
        return Run(std::move(job), threadFlg, threadID, &CZOPDavivarizerImage::ScaleWork);
    }

    // The source's header, or the unsupported-depth error.
    BITMAPINFOHEADER* SourceHeader(const Job& job, bool indexedToo) {
        BITMAPINFOHEADER* header = nullptr;
        job.src->GetBitmapInfo(&header);
        // A missing header gives a depth of 0, which is not in the list below and so ends in the
        // same error as an unsupported one.
        const LONG bits = header ? header->biBitCount : 0;
        const bool ok =
            bits == 24 || bits == 32 || (indexedToo && (bits == 1 || bits == 4 || bits == 8));
        if (!ok) {
            Fail(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
            return nullptr;
        }
        return header;
    }

    // The destination block of a scaling: the source's header with the new size, the rows
    // written by the kernels bottom row last, their padding zeroed.
    struct BlockOutput : Output {
        const BITMAPINFOHEADER& from;
        BITMAPINFOHEADER* block = nullptr;
        explicit BlockOutput(const BITMAPINFOHEADER& header) : from(header) {}
        ~BlockOutput() override { CoTaskMemFree(block); }
        uint8_t* rows(int32_t w, int32_t h, int bpp, ptrdiff_t* step) override {
            // The rows are left unset because the kernels fill the pixels; only the padding, which
            // they are not told about, is cleared below. This is to be called once per object, as
            // the member holds a single block.
            block = newBlock(from, 0, w, h, false);
            if (!block) return nullptr;
            // The block is made without a colour table, so a count inherited from a 24 or 32 bit
            // source would announce entries that are not there.
            block->biClrUsed = 0;
            const int64_t stride = stride64(w, from.biBitCount);
            BYTE* bottom = rowsOf(block, 0);
            const int64_t used = int64_t{w} * bpp;
            if (stride > used)
                for (int32_t y = 0; y < h; ++y)
                    std::memset(bottom + y * stride + used, 0, static_cast<size_t>(stride - used));
            *step = -static_cast<ptrdiff_t>(stride);
            // Hands out the top row of the picture, the last in memory, with a negative step. For
            // 3 rows of 16 bytes this is offset 32, then 16, then 0.
            return bottom + (h - 1) * stride;
        }
    };

    // The operation argument is not used, so scaling sends no progress events, unlike WarpWork.
    BOOL ScaleWork(const Job& job, CZOPOperation&) {
        BITMAPINFOHEADER* header = SourceHeader(job, false);
        if (!header) return FALSE;
        // Gives 3 or 4. Indexed depths were refused just above; 1 or 4 bits would come out as 0
        // here.
        const int bpp = header->biBitCount / 8;
        LONG stride = 0;
        job.src->get_storageWidth(&stride);
        BYTE* top = nullptr;
        job.src->GetPosition(job.x, job.y, &top);
        // The plane begins at the top-left pixel of the rectangle and steps backwards through
        // memory, because the source is stored bottom row first.
        const Plane plane{top, -static_cast<ptrdiff_t>(stride), job.dx, job.dy, bpp};
        BlockOutput out(*header);
        switch (scale(plane, job.ax, job.ay, out)) {
            case Result::Ok:
                break;
            case Result::NoMemory:
                return FailWork(ZOP_ERR_NO_MEMORY, 1);
            case Result::Empty:
                return FailWork(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        }
        // Takes the block away from the output object before handing it over. Otherwise its
        // destructor, which frees whatever it still holds, would free a block that now belongs to
        // the destination.
        return Hand(job, std::exchange(out.block, nullptr));
    }

    // Gives the finished block to the destination.
    BOOL Hand(const Job& job, BITMAPINFOHEADER* block) {
        // The row address is derived from the header again, so ColourEntries must agree with the
        // count given to newBlock. After a failed Attach the block is still owned here and is
        // freed; after success it is left to the destination. Source headers and pixel pointers
        // must not be used after this call, as source and destination may be the same image.
        if (FAILED(job.dst->Attach(block, rowsOf(block, ColourEntries(*block))))) {
            CoTaskMemFree(block);
            return FailWork(ZOP_ERR_NO_MEMORY, 1);
        }
        return TRUE;
    }

    // Works in two passes over one matrix: as loaded, it maps the corners of the source rectangle
    // to find the size of the result; then it is inverted and gives a source position for every
    // destination pixel. The order matters, since Inverse changes the matrix that both passes use.
    BOOL WarpWork(const Job& job, CZOPOperation& op) {
        IZOPWarpgrid* m = job.matrix.get();
        const float cx[4] = {float(job.x), float(job.x + job.dx - 1), float(job.x + job.dx - 1),
                             float(job.x)};
        const float cy[4] = {float(job.y), float(job.y), float(job.y + job.dy - 1),
                             float(job.y + job.dy - 1)};
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int k = 0; k < 4; ++k) {
            float px = 0, py = 0;
            m->GetPosition(cx[k], cy[k], &px, &py);
            minX = k == 0 ? px : std::min(minX, px), maxX = k == 0 ? px : std::max(maxX, px);
            minY = k == 0 ? py : std::min(minY, py), maxY = k == 0 ? py : std::max(maxY, py);
        }
        // One is added because the first and last pixels both count, and a half so that the
        // truncation below rounds to nearest. Corners at 0 and 99 give 100.5 and thus 100 pixels;
        // corners at 0 and 99.6 give 101.
        const float fw = maxX - minX + 1.5f, fh = maxY - minY + 1.5f;
        BITMAPINFOHEADER* header = SourceHeader(job, true);
        if (!header) return FALSE;
        // Written as a negated condition so that NaN is refused as well. The upper bound keeps the
        // conversion to integers defined and the size arithmetic within 64 bits: at 32 bits the
        // largest product is about 4e9 bytes per row times 1e9 rows.
        if (!(fw >= 1 && fw < 1e9f && fh >= 1 && fh < 1e9f)) return FailWork(ZOP_ERR_NO_MEMORY, 1);
        const int64_t W = static_cast<int64_t>(fw), H = static_cast<int64_t>(fh);
        const LONG bits = header->biBitCount;
        const bool indexed = bits <= 8;
        // A used-colour count of 0 stands for the full table of the depth, for instance 16 entries
        // at 4 bits. The limit of 256 keeps a larger count in the header from enlarging the copy.
        const LONG entries =
            indexed
                ? (header->biClrUsed ? static_cast<LONG>(std::min<DWORD>(header->biClrUsed, 256))
                                     : 1 << bits)
                : 0;
        // The rows are zeroed because PutIndex changes single bits or half bytes and keeps the
        // rest of the byte, and because the row padding is never written.
        BITMAPINFOHEADER* block = newBlock(*header, entries, W, H, true);
        if (!block) return FailWork(ZOP_ERR_NO_MEMORY, 1);
        BYTE* rows = rowsOf(block, entries);
        if (FAILED(m->Inverse())) {
            CoTaskMemFree(block);
            return FailWork(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        }

        LONG sw = 0, sh = 0, sstride = 0;
        job.src->get_ImageWidth(&sw);
        job.src->get_ImageHeight(&sh);
        job.src->get_storageWidth(&sstride);
        BYTE* stop = nullptr;  // the source's top-left pixel
        job.src->GetPosition(0, 0, &stop);
        const int64_t dstride = stride64(W, bits);
        const int bpp = bits / 8;
        SHORT progress = 0;
        for (int64_t r = 0; r < H; ++r) {
            // Row 0 of the result is the top one and lies last in memory. With H = 3 it is at 2 *
            // dstride and row 2 is at the start.
            BYTE* drow = rows + (H - 1 - r) * dstride;
            for (int64_t i = 0; i < W; ++i) {
                // The percentage restarts low on each row and reaches 100 * (r + 1) / H at its
                // end, but progress only grows. An event is sent when the percentage passes the
                // last reported value, and it names the next ten: the first one says 10 once q is
                // 1, and 100 is sent once q passes 90.
                const int64_t q = 100 * (r + 1) * (i + 1) / (W * H);
                if (q > progress) {
                    progress = static_cast<SHORT>(progress + 10);
                    if (op.Events()) op.Events()->OnProcess(op.ProcessID(), progress);
                }
                float sx = 0, sy = 0;
                // Adding minX and minY moves pixel (0, 0) of the block to the corner of the
                // bounding box, so results that reach into negative coordinates are kept whole.
                m->GetPosition(float(i) + minX, float(r) + minY, &sx, &sy);
                if (indexed) {
                    BYTE index = job.r;
                    // The position is truncated here and not rounded as in the direct-colour
                    // branch: 3.9 reads column 3. The tests come before the conversion, so a NaN
                    // or far-off position leaves the background index in place.
                    if (sx >= 0 && sx < float(sw) && sy >= 0 && sy < float(sh))
                        job.src->GetIndex(static_cast<LONG>(sx), static_cast<LONG>(sy), &index);
                    PutIndex(drow, i, bits, index);
                    continue;
                }
                // Nearest pixel: the rounded position is both the test and the pixel read.
                const float rx = sx + 0.5f, ry = sy + 0.5f;
                BYTE* d = drow + i * bpp;
                // The conversion to LONG drops the fraction towards zero, so rounded positions
                // between -1 and 0 read pixel 0. With sx = -0.8, rx is -0.3 and column 0 is read;
                // with sx = 3.6, rx is 4.1 and column 4 is read. NaN fails the test and gives the
                // background.
                if (rx > -1 && rx < float(sw) && ry > -1 && ry < float(sh)) {
                    const BYTE* s = stop - static_cast<int64_t>(static_cast<LONG>(ry)) * sstride +
                                    static_cast<int64_t>(static_cast<LONG>(rx)) * bpp;
                    std::memcpy(d, s, bpp);
                } else {
                    // Pixels are stored blue, green, red. The fourth byte of a 32 bit pixel is set
                    // to 0 for the background, while copied pixels keep the one of the source.
                    d[0] = job.b, d[1] = job.g, d[2] = job.r;
                    if (bpp == 4) d[3] = 0;
                }
            }
        }
        return Hand(job, block);
    }

    // The colour-table entries of a block's header (none at 24 and 32 bits).
    static LONG ColourEntries(const BITMAPINFOHEADER& h) {
        if (h.biBitCount > 8) return 0;
        return h.biClrUsed ? static_cast<LONG>(std::min<DWORD>(h.biClrUsed, 256))
                           : LONG{1} << h.biBitCount;
    }

    // Writes one palette index and leaves the neighbours in the same byte alone. An index too
    // large for the depth is cut to its low bits: 17 at 4 bits becomes 1.
    static void PutIndex(BYTE* row, int64_t x, LONG bits, BYTE index) {
        switch (bits) {
            case 1: {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1 at shift 5.
                const int shift = 7 - static_cast<int>(x % 8);
                BYTE& v = row[x / 8];
                v = static_cast<BYTE>((v & ~(1 << shift)) | ((index & 1) << shift));
                break;
            }
            case 4: {
                BYTE& v = row[x / 2];
                // Even columns use the high half of the byte and odd ones the low half, so x = 4
                // and x = 5 share byte 2.
                v = x % 2 == 0 ? static_cast<BYTE>((v & 0x0F) | ((index & 0x0F) << 4))
                               : static_cast<BYTE>((v & 0xF0) | (index & 0x0F));
                break;
            }
            default:
                row[x] = index;
        }
    }
};

// Links the class id to its factory. The same id is used in kInfo and in registration, and the
// three have to stay equal for the registered class to be the one created.
const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPDavivarizerImage, &qel::classFactoryOf<CZOPDavivarizerImage>},
};

ZOPModuleRegistration registration() {
    return ZOPOtherComponentRegistration(CLSID_ZOPDavivarizerImage, "Davivarizer",
                                         "ZOPDavivarizerImage", LIBID_DAVIVARIZERLib,
                                         {{IID_IZOPDavivarizerImage, "IZOPDavivarizerImage"}});
}

}  // namespace

// Stands outside the unnamed namespace, whose contents have internal linkage, and hands over both
// the class table and the function that builds the registration data.
ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
