/*
 * Checks tag handles and creates, empties and frees image handles.
 */
#include "tagforge_frame.h"

#include "qorotool/qoro_image_type.h"

namespace tagforge {

bool IsTagHandle(const ExifTagHandle* h, bool rawToo) noexcept {
    if (!h || h->magic != kTagHandleMagic || !h->tag) return false;
    return qoro::QoroTagIsKind(h->tag, "EXIF") || (rawToo && qoro::QoroTagIsKind(h->tag, "RAW"));
}

ZyQORO_H_IMG* NewImageHandle() {
    return new ZyQORO_H_IMG{kImageHandleMagic, nullptr, nullptr, 0, 0, 1};
}

// The magic stays set and the pointers become null, so an emptied record can be filled or released
// again; h itself must not be null.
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

}  // namespace tagforge
