// Encoding of values and frames between processes.
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "qel/clock/clock.h"
#include "qel/com/safearray.h"

namespace qel::detail::wire {

namespace {

// Turns VARIANT values into bytes and back, and moves length-prefixed frames over a socket. A
// sender fills a Writer and passes its bytes to sendFrame; the receiver gets them from recvFrame
// and walks them with a Reader, which must ask for fields in the order they were written. Integer
// kinds share one 64-bit form and both float kinds travel as a double, so the type written first
// decides how the reader narrows the value. A short or malformed read clears the Reader's ok and
// it stays cleared, so several reads can share one check.
bool isIntegerKind(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
        case VT_ERROR:
            return true;
        default:
            return false;
    }
}

// Signed kinds are sign-extended and unsigned ones zero-extended: a VT_I1 of -1 gives -1, a VT_UI1
// of 255 gives 255. Call it only after isIntegerKind, because the default branch reads ullVal for
// whatever else comes.
int64_t integerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_BOOL:
            return v.boolVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
            return v.lVal;
        case VT_ERROR:
            return v.scode;
        case VT_INT:
            return v.intVal;
        case VT_UI4:
            return v.ulVal;
        case VT_UINT:
            return v.uintVal;
        case VT_I8:
            return v.llVal;
        default:  // VT_UI8
            // Values above INT64_MAX turn negative here but keep their bits, and setInteger stores
            // the same bits back.
            return static_cast<int64_t>(v.ullVal);
    }
}

// The caller sets v->vt first, since it picks the member. The casts keep the low bits and do not
// check the range: 300 for a VT_UI1 is stored as 44.
void setInteger(VARIANT* v, int64_t n) {
    switch (v->vt) {
        case VT_I1:
            v->cVal = static_cast<CHAR>(n);
            break;
        case VT_UI1:
            v->bVal = static_cast<BYTE>(n);
            break;
        case VT_I2:
        case VT_BOOL:
            // boolVal shares iVal's storage and width, so VARIANT_TRUE goes out as -1 and comes
            // back as -1.
            v->iVal = static_cast<SHORT>(n);
            break;
        case VT_UI2:
            v->uiVal = static_cast<USHORT>(n);
            break;
        case VT_I4:
        case VT_ERROR:
        case VT_INT:
            v->lVal = static_cast<LONG>(n);
            break;
        case VT_UI4:
        case VT_UINT:
            v->ulVal = static_cast<ULONG>(n);
            break;
        default:  // VT_I8, VT_UI8
            v->llVal = n;
            break;
    }
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

constexpr uint64_t kNoDeadline = UINT64_MAX;

// Reads exactly size bytes before the deadline (kNoDeadline: none).
RecvResult readAll(int fd, void* data, size_t size, uint64_t deadline) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        int waitMs = -1;
        if (deadline != kNoDeadline) {
            if (Clock::now() >= deadline) return RecvResult::TimedOut;
            // poll counts real time while the deadline is in Clock time, so the wait is cut into
            // slices and the clock is read again on each round.
            auto slice = Clock::realSliceUntil(deadline, std::chrono::milliseconds(50));
            // The cast drops fractions, so without the + 1 a slice under a millisecond would
            // become 0 and the loop would spin; 50 ms becomes 51.
            waitMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(slice).count() + 1);
        }
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return RecvResult::Closed;
        // Only a slice has run out; the deadline test at the top of the loop decides on TimedOut.
        if (r == 0) continue;
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed the connection, which counts as Closed even when some of the
        // bytes had already come.
        if (n <= 0) return RecvResult::Closed;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return RecvResult::Frame;
}

}  // namespace

// Each branch writes the type only once it has matched, so an unsupported kind leaves the bytes
// untouched.
HRESULT Writer::variant(const VARIANT& in) {
    VARIANT v;
    VariantInit(&v);
    const VARIANT* src = &in;
    if (in.vt & VT_BYREF) {  // the value it points at
        if (FAILED(VariantCopyInd(&v, &in))) return DISP_E_BADVARTYPE;
        src = &v;
    }
    HRESULT hr = S_OK;
    if (src->vt == VT_EMPTY || src->vt == VT_NULL) {
        put<uint16_t>(src->vt);
    } else if (isIntegerKind(src->vt)) {
        put<uint16_t>(src->vt);
        put<int64_t>(integerOf(*src));
    } else if (src->vt == VT_R4 || src->vt == VT_R8) {
        put<uint16_t>(src->vt);
        // A float widens to double exactly, so the reader's cast back to float gives the same
        // value.
        put<double>(src->vt == VT_R4 ? src->fltVal : src->dblVal);
    } else if (src->vt == VT_DATE) {
        put<uint16_t>(src->vt);
        put<double>(src->date);
    } else if (src->vt == VT_CY) {
        put<uint16_t>(src->vt);
        put<int64_t>(src->cyVal.int64);
    } else if (src->vt == VT_BSTR) {
        put<uint16_t>(src->vt);
        bstr(src->bstrVal);
    } else if (src->vt == (VT_ARRAY | VT_UI1)) {
        // A null array, or its lower bound, its count and its bytes.
        put<uint16_t>(src->vt);
        SAFEARRAY* a = src->parray;
        u8(a ? 1 : 0);
        if (a) {
            put<int32_t>(a->rgsabound[0].lLbound);
            put<uint32_t>(a->rgsabound[0].cElements);
            raw(a->pvData, a->rgsabound[0].cElements);
        }
    } else {
        hr = DISP_E_BADVARTYPE;
    }
    // v owns something only in the VT_BYREF case; otherwise it is still VT_EMPTY and this does
    // nothing.
    VariantClear(&v);
    return hr;
}

// The flag and the length are both present even for a null string, which keeps null (0, 0) apart
// from empty (1, 0). The length counts bytes, not characters.
BSTR Reader::bstr() {
    uint8_t present = u8();
    uint32_t n = get<uint32_t>();
    // Comparing with left before allocating keeps a corrupt length from reading past the frame.
    if (!ok || n > left) {
        ok = false;
        return nullptr;
    }
    BSTR s = present ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(p), n) : nullptr;
    p += n;
    left -= n;
    return s;
}

bool Reader::variant(VARIANT* v) {
    VariantInit(v);
    auto vt = get<uint16_t>();
    if (!ok) return false;
    if (vt == VT_EMPTY || vt == VT_NULL) {
        v->vt = vt;
    } else if (isIntegerKind(vt)) {
        v->vt = vt;
        // A short frame makes get return 0, so v may hold a typed zero; the false returned at the
        // end is what tells the caller.
        setInteger(v, get<int64_t>());
    } else if (vt == VT_R4) {
        v->vt = vt;
        v->fltVal = static_cast<float>(get<double>());
    } else if (vt == VT_R8) {
        v->vt = vt;
        v->dblVal = get<double>();
    } else if (vt == VT_DATE) {
        v->vt = vt;
        v->date = get<double>();
    } else if (vt == VT_CY) {
        v->vt = vt;
        v->cyVal.int64 = get<int64_t>();
    } else if (vt == VT_BSTR) {
        BSTR s = bstr();
        // Leaving before vt is set keeps v at VT_EMPTY, with no string to free.
        if (!ok) return false;
        v->vt = VT_BSTR;
        v->bstrVal = s;
    } else if (vt == (VT_ARRAY | VT_UI1)) {
        return byteArray(v);
    } else {
        ok = false;
    }
    return ok;
}

bool Reader::byteArray(VARIANT* v) {
    const uint8_t present = u8();
    if (!ok) return false;
    if (!present) {
        v->vt = VT_ARRAY | VT_UI1;
        v->parray = nullptr;
        return true;
    }
    const auto lower = get<int32_t>();
    const auto count = get<uint32_t>();
    if (!ok || count > left) return ok = false;
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, lower, count);
    if (!a) return ok = false;
    // This cannot run short, because count was compared with left above.
    raw(a->pvData, count);
    v->vt = VT_ARRAY | VT_UI1;
    v->parray = a;
    return true;
}

bool sendFrame(int fd, const std::vector<uint8_t>& body) {
    // Checked before the size is narrowed to 32 bits.
    if (body.size() > kMaxFrame) return false;
    auto n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> frame(sizeof n + body.size());
    std::memcpy(frame.data(), &n, sizeof n);
    if (!body.empty()) std::memcpy(frame.data() + sizeof n, body.data(), body.size());
    return writeAll(fd, frame.data(), frame.size());
}

RecvResult recvFrame(int fd, std::vector<uint8_t>* body, DWORD ms) {
    // One deadline covers length and body together, so time spent on the first is taken from the
    // second.
    const uint64_t deadline = ms == INFINITE ? kNoDeadline : Clock::now() + ms;
    uint32_t n = 0;
    RecvResult r = readAll(fd, &n, sizeof n, deadline);
    if (r != RecvResult::Frame) return r;
    // A frame has at least its kind byte, so a length of 0 is refused along with one that is too
    // large.
    if (n == 0 || n > kMaxFrame) return RecvResult::Malformed;
    body->resize(n);
    return readAll(fd, body->data(), n, deadline);
}

}  // namespace qel::detail::wire
