/*
 * Applies a list of eye edits to a photo. For each record a window the size of its mask is cut
 * from the source, recoloured in memory and pasted into the output, so a step that fails before
 * pasting leaves the output as it was. Records are checked and applied one at a time, and those
 * before a failing one stay pasted. Output pixels outside the windows are not written, so the
 * caller has to supply them.
 */
#include <algorithm>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_log.h"
#include "correct/eye_memory.h"
#include "correct/gold_eye.h"
#include "correct/redeye_correct.h"
#include "correct/skin_colour.h"
#include "correct/work_image.h"

namespace irisweep {
namespace {

bool UsableImage(const CorrectImageInfo* image) {
    return image && image->data && image->width > 0 && image->height > 0 &&
           image->width <= kMaxPhotoSide && image->height <= kMaxPhotoSide;
}

// Equal sides let one index address the same pixel in the mask and in each plane.
bool PlaneOfSize(const EyePlane& plane, std::int32_t width, std::int32_t height) {
    return plane.data && plane.width == width && plane.height == height;
}

// A record the applier can use: a mask with data and sides, a window (rect x, y with the
// mask's sides) inside both images, and for a gold eye the planes the colour change reads.
// Records come back from the undo list; a stray window would be written past the image.
bool UsableRecord(const EyeEditRecord& r, const CorrectImageInfo* src,
                  const CorrectImageInfo* out) {
    const std::int32_t w = r.mask.width, h = r.mask.height;
    if (!r.mask.data || w <= 0 || h <= 0) return false;
    for (const CorrectImageInfo* image : {src, out})
        if (r.rect[0] < 0 || r.rect[1] < 0 || r.rect[0] > image->width - w ||
            r.rect[1] > image->height - h)
            return false;
    return r.goldFlag != 1 || (PlaneOfSize(r.sourceMask, w, h) && PlaneOfSize(r.redPlane, w, h) &&
                               PlaneOfSize(r.brightPlane, w, h));
}

// Every masked pixel's channels through the given curves.
void MapMasked(EyeImage* window, const EyePlane& mask, const std::uint8_t curves[3][256]) {
    const std::size_t n = EyePixels(window->width, window->height);
    // Pixels are three bytes side by side, so pixel i starts at 3 * i; where the mask is 0 nothing
    // changes.
    for (std::size_t i = 0; i < n; ++i)
        if (mask.data[i])
            for (int c = 0; c < 3; ++c)
                window->data[3 * i + c] = curves[c][window->data[3 * i + c]];
}

// The work images of one record, released on every way out.
struct RecordWork {
    // Empty from the start, so the destructor finds no stray pointers when an early step fails.
    EyeImage window{}, copy{};
    std::uint8_t* highlight = nullptr;
    ~RecordWork() {
        FreeEyeImage(&window);
        FreeEyeImage(&copy);
        EyeFree(highlight);
    }
};

// Cuts, corrects and pastes one record. 0 or the failing step's code.
std::int32_t ApplyRecord(const CorrectImageInfo* src, const EyeEditRecord& record,
                         const CorrectImageInfo* out, const EyeLog& log) {
    const std::int32_t w = record.mask.width, h = record.mask.height;
    // Row and column share one number: x 5 and y 7 become 5 * 65536 + 7, which PasteEyeImage takes
    // apart again.
    const std::uint32_t origin = PackCorner(record.rect[1], record.rect[0]);
    RecordWork work;
    if (const std::int32_t r = AllocEyeImage(&work.window, h, w, 0)) return r;
    if (const std::int32_t r = CutEyeImage(src, &work.window, origin)) return r;
    if (const std::int32_t r = AllocEyeImage(&work.copy, h, w, 0)) return r;
    // Taken before any curve is applied, so the copy holds the pixels as cut.
    std::memcpy(work.copy.data, work.window.data, 3 * EyePixels(w, h));
    if (!(work.highlight = static_cast<std::uint8_t*>(EyeAllocZero(EyePixels(w, h)))))
        return kCorrectNoLabelMemory;

    // The gold change runs before the tone curves, and its failure ends the record before anything
    // is pasted.
    if (record.goldFlag == 1) {
        LoggedStep step(log, "ChangeGoldeye");
        const std::int32_t r = ChangeGoldeye(&work.copy, &record, &work.window, work.highlight);
        if (r) return step.Fail(r);
    }
    MapMasked(&work.window, record.mask, EyeToneCurves);
    LogStep(log, "GetCatchLight", [&] { return GetCatchLight(&work.window, &record); });
    LogStep(log, "DoRedEyeCorrect", [&] { return DoRedEyeCorrect(&work.window, &record); });
    LogStep(log, "SetCatchLight", [&] { return SetCatchLight(&work.window, &record); });
    // The second curves go over the same masked pixels as the first. Unmasked pixels skip both,
    // and DoRedEyeCorrect leaves them alone too.
    MapMasked(&work.window, record.mask, InverseToneCurves);
    return PasteEyeImage(&work.window, origin, out);
}

}  // namespace

std::int32_t GetCatchLight(EyeImage*, const EyeEditRecord*) {
    return 0;
}

std::int32_t SetCatchLight(EyeImage*, const EyeEditRecord*) {
    return 0;
}

std::int32_t DoRedEyeCorrect(EyeImage* window, const EyeEditRecord* record) {
    const std::size_t n = EyePixels(window->width, window->height);
    const std::uint8_t* mask = record->mask.data;
    // A mask that is 255 throughout leaves the window unchanged.
    if (std::all_of(mask, mask + n, [](std::uint8_t m) { return m == 255; })) return 0;
    const double* matrix = record->matrix;
    const double o = record->offset;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = window->data + 3 * i;
        // The weight rises twice as fast as the mask and stops at 0.9: mask 64 gives about 0.5,
        // and 115 or more gives 0.9, so a tenth of the old colour remains. Mask 0 gives 0 and
        // keeps the pixel.
        const double a = std::clamp(2.0 * mask[i] / 255, 0.0, 0.9);
        // Copied first, because each new channel is computed from all three old ones.
        const double c[3] = {double(p[0]), double(p[1]), double(p[2])};
        for (int k = 0; k < 3; ++k) {
            const double transformed =
                matrix[3 * k] * c[0] + matrix[3 * k + 1] * c[1] + matrix[3 * k + 2] * c[2];
            const double blended = a * (transformed - o) + (1 - a) * c[k];
            // Clamped before the cast, which is undefined for a double outside the byte's range.
            // Fractions are cut off: 149.8 is stored as 149.
            p[k] = static_cast<std::uint8_t>(std::clamp(blended, 0.0, 255.0));
        }
    }
    return 0;
}

std::int32_t PasteEyeImage(EyeImage* window, std::uint32_t origin, const CorrectImageInfo* out) {
    const std::size_t row = origin & 0xFFFFu, column = origin >> 16;
    const std::size_t w = static_cast<std::size_t>(window->width);
    const std::size_t outWidth = static_cast<std::size_t>(out->width);
    const std::int32_t h = window->height;
    if (!out->planar) {
        // The window itself is reordered to match the output, so it should not be used as before
        // afterwards.
        if (out->colorOrder == 1) SwapRedBlue(window->data, window->width, h);
        auto* pixels = static_cast<std::uint8_t*>(out->data);
        // Output rows follow each other without padding: at width 100, row 7 and column 5 start at
        // byte 3 * 705 = 2115.
        for (std::int32_t r = 0; r < h; ++r)
            std::memcpy(pixels + 3 * ((row + r) * outWidth + column), window->data + 3 * w * r,
                        3 * w);
        return 0;
    }
    if (const std::int32_t r = SplitToPlanes(window->data, window->width, h, out->colorOrder == 1))
        return r;
    // For a planar image, data points to three plane pointers instead of to pixels.
    auto* const* planes = static_cast<std::uint8_t* const*>(out->data);
    const std::uint8_t* in = window->data;
    for (int p = 0; p < 3; ++p)
        for (std::int32_t r = 0; r < h; ++r, in += w)
            std::memcpy(planes[p] + (row + r) * outWidth + column, in, w);
    return 0;
}

std::int32_t EditRedEyeImage(const CorrectImageInfo* src, const EyeEditRecord* records,
                             std::int32_t count, const CorrectImageInfo* out,
                             RedEyeLogCallback callback, void* context) {
    const EyeLog log(callback, context);
    LoggedStep step(log, "EditRedEyeImage", LoggedStep::Level::kMain);
    // A count of 0 succeeds and does nothing, but records must not be null even then.
    if (!UsableImage(src) || !records || !UsableImage(out) || count < 0)
        return step.Fail(kApplyBadRecord);
    for (std::int32_t i = 0; i < count; ++i) {
        const EyeEditRecord& record = records[i];
        // An empty record is skipped before the check, so its other fields may hold anything.
        if (record.size == 0) continue;
        if (!UsableRecord(record, src, out)) return step.Fail(kApplyBadRecord);
        // Codes from the steps carry the kMarkApply bits, while a refused record returns plain
        // kApplyBadRecord.
        if (const std::int32_t r = ApplyRecord(src, record, out, log))
            return step.Fail(r | kMarkApply);
    }
    return 0;
}

}  // namespace irisweep
