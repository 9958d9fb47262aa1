// The byte form of calls between processes.
//
// A connection carries frames: a 32-bit length (host order: both ends are on one machine) and
// that many bytes. The first byte of a frame is its kind:
//   ClassObject  clsid, iid                          answer: hr, object id (0 for none)
//   Call         object id, iid, slot, count, args   answer: hr, count, out values
//   Query        object id, iid                      answer: hr
//   Release      object id, references               (no answer)
// Answers are frames of kind Answer; a client has one call outstanding per connection at a time.
// Arguments start with their tag; see the readers and writers below for each tag's fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qel/com/bstr.h"
#include "qel/com/guid.h"
#include "qel/com/variant.h"

namespace qel::detail::wire {

enum class Kind : uint8_t { ClassObject = 1, Call, Query, Release, Answer };

enum class Tag : uint8_t {
    InInt = 1,
    InReal,
    InBstr,
    InVariant,
    OutInt,
    OutReal,
    OutBstr,
    OutVariant,
    OutInterface,
};

// Frames larger than this are refused (a corrupt length must not make us allocate gigabytes).
constexpr uint32_t kMaxFrame = 64u << 20;

struct Writer {
    std::vector<uint8_t> bytes;

    void raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    template <class T>
    void put(T v) {
        raw(&v, sizeof v);
    }
    void u8(uint8_t v) { put(v); }
    void tag(Tag t) { put(static_cast<uint8_t>(t)); }
    void guid(const GUID& g) { raw(&g, sizeof g); }
    void bstr(BSTR s) {
        u8(s ? 1 : 0);
        uint32_t n = SysStringByteLen(s);
        put(n);
        if (n) raw(s, n);
    }
    // DISP_E_BADVARTYPE for kinds that do not cross processes (nothing is written then).
    HRESULT variant(const VARIANT& v);
};

struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    Reader(const uint8_t* data, size_t size) : p(data), left(size) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}

    bool raw(void* out, size_t n) {
        if (!ok || left < n) {
            ok = false;
            if (out) std::memset(out, 0, n);
            return false;
        }
        if (out) std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    template <class T>
    T get() {
        T v{};
        raw(&v, sizeof v);
        return v;
    }
    uint8_t u8() { return get<uint8_t>(); }
    GUID guid() { return get<GUID>(); }
    // A new BSTR (null when it was null or the frame is short; check ok).
    BSTR bstr();
    // Fills v (VT_EMPTY first); false for a malformed value.
    bool variant(VARIANT* v);
    // The rest of a VT_ARRAY | VT_UI1 value (after its type).
    bool byteArray(VARIANT* v);
    bool atEnd() const { return ok && left == 0; }
};

// Sends one frame (length and bytes); false when the connection is gone.
bool sendFrame(int fd, const std::vector<uint8_t>& body);

enum class RecvResult { Frame, Closed, TimedOut, Malformed };
// Receives one frame, waiting up to ms of station time (INFINITE: until one comes or the
// connection closes).
RecvResult recvFrame(int fd, std::vector<uint8_t>* body, DWORD ms);

}  // namespace qel::detail::wire
