#include "tagforge_frame.h"

#include <new>

#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"

namespace tagforge {

bool IsTagHandle(const ExifTagHandle* h, bool rawToo) noexcept {
    if (!h || h->magic != kTagHandleMagic || !h->tag) return false;
    return qoro::QoroTagIsKind(h->tag, "EXIF") || (rawToo && qoro::QoroTagIsKind(h->tag, "RAW"));
}

ZyQORO_H_IMG* NewImageHandle() {
    return new ZyQORO_H_IMG{kImageHandleMagic, nullptr, nullptr, 0, 0, 1};
}

void ReleaseImageHandle(ZyQORO_H_IMG* h) noexcept {
    delete h->info;
    if (h->ownsBuffer) delete[] h->pixels;
    h->info = nullptr;
    h->pixels = nullptr;
    h->byteSize = 0;
    h->marked = 0;
    h->ownsBuffer = 1;
}

void DeleteImageHandle(ZyQORO_H_IMG* h) noexcept {
    if (!h) return;
    ReleaseImageHandle(h);
    delete h;
}

CQoroFpuGuard::CQoroFpuGuard() {
    fegetenv(&m_caller);
    fesetenv(FE_DFL_ENV);
}

CQoroFpuGuard::~CQoroFpuGuard() {
    Restore();
}

void CQoroFpuGuard::Restore() {
    if (m_restored) return;
    // The whole saved environment, flags included: what the engine raised must not reach a
    // caller that unmasked it.
    fesetenv(&m_caller);
    m_restored = true;
}

int ResultOfCurrentException() noexcept {
    try {
        throw;
    } catch (const qoro::CQoroException& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return TAGFORGE_E_ALLOC;
    } catch (...) {
        return TAGFORGE_E_UNKNOWN;
    }
}

}  // namespace tagforge
