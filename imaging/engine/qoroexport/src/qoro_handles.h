// The records behind the four handle kinds. Each begins with its 32-bit magic number, which every
// export compares (QoroHasMagic) before it touches anything else of a handle; the rest belongs to
// the library. Handles are made with new by the create exports (and by every export that returns
// an image) and freed with delete by the delete exports; the members own what they point to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qoro_export_frame.h"
#include "qorotool/qoro_image_type.h"

namespace qoro {
class CQoroProfile;
class CSetupStruct;
class CSetupController;
class CQoroDeviceHub;
class CSetupImagePrm;
class CSetupCondition;
class CQoroUserPrm;
}  // namespace qoro

// An image's EXIF tags: the description's attribute holds them.
struct ZyQORO_H_TAG {
    uint32_t magic = qoro::kZyQoroMagicTag;
    std::unique_ptr<qoro::CQoroImageInfo> info = std::make_unique<qoro::CQoroImageInfo>();
};

// Pixels with their description. Images made by the exports hold kind 1 (raw RGB, type 0x120,
// attribute "RAW", width x height x 3 bytes) or kind 3 (a whole DIB whose block begins with its
// 40-byte header, type 0x1200220, attribute "BMP" with a copy of that header).
struct ZyQORO_H_IMG {
    uint32_t magic = qoro::kZyQoroMagicImg;
    std::unique_ptr<qoro::CQoroImageInfo> info;  // null in a handle fresh from CreateHandle
    std::unique_ptr<uint8_t[]> pixels;           // null when empty
    uint32_t byteSize = 0;
    std::string name;  // the source file's path for images read from a file
};

// The six profile slots that a set-up writes and rendering reads: kinds 1 input, 2 set-up,
// 3 preference, 4 the set-up structure, 5 and 6 kept for the caller. All six exist from creation.
struct ZyQORO_H_PRF {
    ZyQORO_H_PRF();
    ~ZyQORO_H_PRF();
    ZyQORO_H_PRF(const ZyQORO_H_PRF&) = delete;
    ZyQORO_H_PRF& operator=(const ZyQORO_H_PRF&) = delete;
    // The profile of kind 1, 2, 3, 5 or 6; null for any other kind.
    qoro::CQoroProfile* Profile(int kind) const;
    // Puts a new empty profile into the slot of kind 1, 2, 3, 5 or 6 and returns it: a stored
    // form is read into a fresh profile, so that importing a slot again replaces its contents
    // instead of meeting its own parameter names.
    qoro::CQoroProfile* FreshProfile(int kind);

    uint32_t magic = qoro::kZyQoroMagicPrf;
    std::unique_ptr<qoro::CQoroProfile> input;       // kind 1, "INPUT_PROFILE"
    std::unique_ptr<qoro::CQoroProfile> setup;       // kind 2, "SETUP_PROFILE"
    std::unique_ptr<qoro::CQoroProfile> preference;  // kind 3, "PRERFERENCE_PROFILE"
    std::unique_ptr<qoro::CSetupStruct> structure;   // kind 4
    std::unique_ptr<qoro::CQoroProfile> kind5;
    std::unique_ptr<qoro::CQoroProfile> kind6;
};

// One device class's set-up objects and the parameter blocks of its last set-up or import.
struct ZyQORO_H_SUP {
    ZyQORO_H_SUP(const char* deviceClass, const char* dataFolder);
    ~ZyQORO_H_SUP();
    ZyQORO_H_SUP(const ZyQORO_H_SUP&) = delete;
    ZyQORO_H_SUP& operator=(const ZyQORO_H_SUP&) = delete;

    uint32_t magic = qoro::kZyQoroMagicSup;
    uint8_t setUpDone = 0;  // 1 from the start of an automatic set-up or an import
    std::string deviceClass;
    std::string dataFolder;
    std::map<int32_t, std::string> profileFiles;  // by kind, from SetProfile
    std::unique_ptr<qoro::CSetupController> controller;
    std::unique_ptr<qoro::CQoroDeviceHub> hub;
    std::unique_ptr<qoro::CSetupImagePrm> imageParams;
    std::unique_ptr<qoro::CSetupCondition> condition;
    std::unique_ptr<qoro::CQoroUserPrm> userParams;
    // Zero until the first set-up or import stores them.
    ZyQORO_ImagePrm imagePrm{};
    ZyQORO_UserPrm userPrm{};
    ZyQORO_OutputPrm outputPrm{};
};

namespace qoro {

// A new image handle over a pixel block the chain wrote: kind 1 raw RGB of width x height, or
// kind 3 a DIB (block beginning with its header). The handle takes the block.
ZyQORO_H_IMG* NewImageHandle(int kind, uint32_t width, uint32_t height,
                             std::unique_ptr<uint8_t[]> pixels, uint32_t byteSize);

// The create exports of the four kinds: a new handle in *out (null first), 2002 for a null out.
template <class H>
int QoroCreateHandle(H** out) noexcept {
    if (int rc = QoroFirstChecks(out, out)) return rc;
    return QoroGuarded([&]() -> int {
        *out = new H;
        return 0;
    });
}

// The delete exports: 2002 for a null pointer, 0 for a pointer that holds null, 3001 for another
// kind; the caller's variable keeps its value.
template <class H>
int QoroDeleteHandle(H** handle, uint32_t magic) noexcept {
    if (!handle) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!*handle) return 0;
        if (!QoroHasMagic(*handle, magic)) return ZYQORO_E_MAGIC;
        delete *handle;
        return 0;
    });
}

// A block's byte count from the caller; a negative one holds no bytes (cast as it is, it would
// let an import read about 4 GB past the caller's block).
inline uint32_t QoroByteCount(int32_t size) {
    return size > 0 ? static_cast<uint32_t>(size) : 0u;
}

// A set-up condition filled from the image block, as automatic set-up and rendering fill it:
// the auto flag (autoFlag is 1), both rates, the nine adjustments, the extra one and the mode
// values (1, mode, 0, 0).
void QoroFillCondition(CSetupCondition& condition, const ZyQORO_ImagePrm& image);

}  // namespace qoro
