/*
 * Turns an eye window into a labelled mask and a list of region boxes. ExtractPupilMask owns the
 * work planes and runs the stages in order: scoring and cleaning through MakeRedRegions, then
 * renumbering, then StoreRegionResult, which alone writes to the caller's mask. A failure or an
 * empty find before that last step therefore leaves the mask as it was.
 */
#include "correct/pupil_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"

namespace irisweep {
namespace {

// The extraction's work memory, released as a whole on every way out.
struct PupilWork {
    std::uint8_t* labels = nullptr;      // A
    std::uint8_t* binary = nullptr;      // B
    std::uint8_t* smoothed = nullptr;    // C: four planes
    std::uint8_t* work = nullptr;        // D: four planes
    std::uint8_t* renumbered = nullptr;  // E
    RegionBoxTable* boxes = nullptr;     // F

    ~PupilWork() {
        for (void* block :
             {static_cast<void*>(labels), static_cast<void*>(binary), static_cast<void*>(smoothed),
              static_cast<void*>(work), static_cast<void*>(renumbered), static_cast<void*>(boxes)})
            EyeFree(block);
    }
};

std::uint8_t* Plane(std::size_t bytes) {
    return static_cast<std::uint8_t*>(EyeAllocZero(bytes));
}

}  // namespace

std::int32_t MakeRedRegions(std::int8_t mode, std::uint8_t* a, std::uint8_t* b, std::uint8_t* c,
                            std::uint8_t* d, const std::uint8_t* window, std::int32_t width,
                            std::int32_t height) {
    // MakeRednessMask takes the planes in the order b, c, a, while the cleaner takes a, b, c, d.
    // Any non-zero result, including the one for no region, skips the cleaning.
    if (const std::int32_t r = MakeRednessMask(mode, b, c, a, window, width, height)) return r;
    return CleanRedRegions(a, b, c, d, width, height);
}

void StoreRegionResult(const RegionBoxTable* table, const std::uint8_t* labels, std::int32_t width,
                       std::int32_t height, EyePlane* mask, std::int32_t boxes[][4],
                       std::int32_t* boxCount) {
    mask->width = width;
    mask->height = height;
    std::memcpy(mask->data, labels, EyePixels(width, height));
    // Entry 0 carries the region count in minX and the regions start at entry 1. With 40 regions,
    // 32 boxes are stored while the mask still holds all 40 labels.
    const std::int32_t n = std::min<std::int32_t>(table->entry[0].minX, kMaxPupilBoxes);
    for (std::int32_t i = 0; i < n; ++i) {
        const RegionBox& box = table->entry[i + 1];
        boxes[i][0] = box.minX;
        boxes[i][1] = box.minY;
        boxes[i][2] = box.maxX;
        boxes[i][3] = box.maxY;
    }
    *boxCount = std::max(n, 0);
}

std::int32_t ExtractPupilMask(std::int8_t mode, EyeImage window, EyePlane* mask,
                              std::int32_t boxes[][4], std::int32_t* boxCount) {
    const std::int32_t width = window.width, height = window.height;
    const std::size_t n = EyePixels(width, height);
    PupilWork work;
    if (!(work.labels = Plane(n)) || !(work.binary = Plane(n)) || !(work.smoothed = Plane(4 * n)) ||
        !(work.work = Plane(4 * n)))
        return kPupilNoMemory;

    const std::int32_t made = MakeRedRegions(mode, work.labels, work.binary, work.smoothed,
                                             work.work, window.data, width, height);
    // Finding nothing red is a normal outcome, so it becomes success with no boxes.
    if (made == kPupilNoRegion) {
        *boxCount = 0;
        return 0;
    }
    // The added bit records the stage that failed: 999 from the smoothing leaves here as 1015.
    if (made != 0) return made | kMarkRegionMaking;

    // These two blocks are needed only once a region exists, so they are allocated late.
    if (!(work.renumbered = Plane(n)) ||
        !(work.boxes = static_cast<RegionBoxTable*>(EyeAllocZero(sizeof(RegionBoxTable)))))
        return kPupilNoMemory;
    // Any renumbering failure is reported as lack of memory plus the stage bit, 65 in all.
    if (RenumberRegions(work.labels, width, height, work.boxes, work.renumbered) != 0)
        return kPupilNoMemory | kMarkRenumbering;
    StoreRegionResult(work.boxes, work.renumbered, width, height, mask, boxes, boxCount);
    return 0;
}

}  // namespace irisweep
