#include <algorithm>
#include <cmath>

#include "correct/correct_error.h"
#include "correct/eye_log.h"
#include "correct/eye_planners.h"
#include "correct/gold_eye.h"
#include "correct/mask_shaping.h"
#include "correct/pupil_mask.h"
#include "correct/skin_colour.h"
#include "correct/work_image.h"

namespace irisweep {
namespace {

// One axis of the window rule, in 64 bits so that no half-size can overflow.
void ClampAxis(std::int64_t c, std::int64_t r, std::int64_t size, std::int32_t* lo,
               std::int32_t* hi) {
    const auto clamp = [size](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, size - 1));
    };
    const std::int64_t low = c - r, high = c + r;
    if (low < 0) {
        *lo = 0;
        *hi = clamp(low + high);
    } else {
        *lo = clamp(low);
        *hi = clamp(high);
    }
    if (high > size - 1) {
        *lo = clamp(low + high - size - 1);
        *hi = static_cast<std::int32_t>(size - 1);
    }
}

// The half-size of a one-eye window: (15 / sizeFactor truncated) >> 4, and at least the eye
// box's longer side. The size factor's rule alone gives a sixteenth of the face's half-width,
// which on a real face is about the pupil's own radius: such a window is all pupil, so its skin
// statistics read the red pupil as skin, and the pupil's region touches the window's border,
// where the region cleaner drops it, leaving the mask empty. The box (the detection's mask of the
// eye, about the pupil's diameter) gives a window about four pupil radii wide, in which the
// pupil is about the share of the reddest pixels that the thresholded extraction keeps, inside
// a ring of iris and skin. Quotients beyond 16 x the photograph's longer side (or not finite)
// all give windows covering the photograph whole; they are taken at that bound so that the
// conversion stays defined.
std::int32_t OneEyeHalfSize(float sizeFactor, std::int32_t boxSide, std::int32_t W,
                            std::int32_t H) {
    const std::int32_t fromBox = boxSide;
    if (sizeFactor == 0) return fromBox;
    const double bound = 16.0 * std::max(W, H);
    double q = 15.0 / sizeFactor;
    if (!std::isfinite(q) || q > bound) q = bound;
    if (q < -bound) q = -bound;
    return std::max(static_cast<std::int32_t>(q) >> 4, fromBox);
}

// The one-eye planner's work memory, released on every way out.
struct OneEyeWork {
    EyeImage window{};
    EyePlane pupil{}, saved{}, falloff{};
    ~OneEyeWork() {
        FreeEyeImage(&window);
        FreeEyePlane(&pupil);
        FreeEyePlane(&saved);
        FreeEyePlane(&falloff);
    }
};

}  // namespace

EyeWindow ClampEyeWindow(std::int32_t cx, std::int32_t cy, std::int32_t r, std::int32_t W,
                         std::int32_t H) {
    EyeWindow w{};
    ClampAxis(cx, r, W, &w.left, &w.right);
    ClampAxis(cy, r, H, &w.top, &w.bottom);
    return w;
}

std::int32_t CorrectOneEye(const CorrectImageInfo* src, std::int32_t x, std::int32_t y,
                           std::int32_t width, std::int32_t height, float sizeFactor,
                           std::int32_t margin, bool gentle, EyeEditRecord* edit,
                           const SceneCharInfo* sceneInfo, RedEyeLogCallback callback,
                           void* context) {
    const EyeLog log(callback, context);
    const std::int32_t W = src->width, H = src->height;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > W - width || y > H - height) return 0;

    const std::int32_t r = OneEyeHalfSize(sizeFactor, std::max(width, height), W, H);
    const std::int32_t cx = std::clamp(x + width / 2, 0, W);
    const std::int32_t cy = std::clamp(y + height / 2, 0, H);
    const EyeWindow win = ClampEyeWindow(cx, cy, r, W, H);
    edit->rect[0] = win.left;
    edit->rect[1] = win.top;
    edit->rect[2] = win.Width();
    edit->rect[3] = win.Height();
    const std::uint32_t topLeft = PackCorner(win.top, win.left);

    OneEyeWork work;
    SkinInfo skin{};
    double eyeYcc[3] = {};
    std::int32_t result = AllocEyePlane(&edit->mask, win.Height(), win.Width());
    if (result == 0) {
        edit->size = win.Width() * win.Height();
        result = AllocEyeImage(&work.window, win.Height(), win.Width(), 0);
    }
    if (result == 0) result = AllocEyePlane(&work.pupil, win.Height(), win.Width());
    if (result == 0) result = CutEyeImage(src, &work.window, topLeft);
    if (result == 0) {
        std::int32_t hist[3][256];
        std::int32_t count = 0;
        // The skin around the eye: the eye window itself is mostly eye.
        const EyeWindow around = ClampEyeWindow(cx, cy, 2 * r, W, H);
        BuildWindowHistogram(src, PackCorner(around.top, around.left),
                             PackCorner(around.bottom, around.right), hist, &count);
        LogStep(log, "GetAllSkinInfo", [&] { return GetAllSkinInfo(hist, count, &skin); });
        log.Format("\tALL SKIN INFO:%f %f %f %f %f %f\n", skin.mean[0], skin.mean[1], skin.mean[2],
                   skin.dark[0], skin.dark[1], skin.dark[2]);
        result = AllocEyePlane(&work.saved, work.pupil.height, work.pupil.width);
    }
    if (result == 0) {
        result = LogStep(log, "CorrectEyeMain", [&] {
            return CorrectEyeMain(kPupilThresholded, &work.window, &work.pupil, edit, margin);
        });
    }
    // The pupil as extracted, before the fade and the redness weighting: the gold-eye step
    // reads it (taken also when extraction failed).
    if (work.pupil.data && work.saved.data) CopyPlane(&work.pupil, &work.saved.data);

    if (result == 0) result = AllocEyePlane(&work.falloff, win.Height(), win.Width());
    if (result == 0) result = MakeRadialFalloff(&work.falloff, 0);
    if (result == 0) {
        MultiplyPlanes(&work.pupil, &work.falloff);
        LogStep(log, "FinalAdjust", [&] { return FinalAdjust(&work.window, &work.pupil); });
        CopyPlane(&work.pupil, &edit->mask.data);
        LogStep(log, "ColorAdjust",
                [&] { return ColorAdjust(sceneInfo, &skin, eyeYcc, edit, margin); });
        LogStep(log, "GetCatchPoint", [&] { return GetCatchPoint(&work.window, edit, topLeft); });
        result = AllocEyePlane(&edit->sourceMask, win.Height(), win.Width());
    }
    if (result == 0) {
        CopyPlane(&edit->mask, &edit->sourceMask.data);
        result = LogStep(log, "CorrectGoldEyeOne", [&] {
            return CorrectGoldEyeOne(src, sceneInfo, &skin, eyeYcc, margin, &work.window,
                                     &work.saved, edit, log);
        });
    }

    if (result == 0 && ClearPlanOfSkin(&skin, edit))
        log.Line("\tCorrectOneEye Function::[Pupil no other than skin: plan cleared] \n");
    // A touched eye's window is wide, and its skin is measured around it: a red pupil's mask
    // keeps the pixels well redder than that skin, a gold pupil's those well yellower. The middle
    // half of the eye box (the touched pupil's diameter) is the pupil without its rim.
    const EyeWindow pupil{y + height / 4 - win.top, x + width / 4 - win.left,
                          y + height - 1 - height / 4 - win.top,
                          x + width - 1 - width / 4 - win.left};
    const SkinInfo skinColours = SkinInWindowOrder(src, skin);
    if (result == 0 && !gentle && LeaveSkinOutOfMask(&skinColours, &work.window, pupil, edit) > 0) {
        log.Line("\tCorrectOneEye Function::[Skin left out of the mask] \n");
        LogStep(log, "ColorAdjust", [&] {
            return ReplanTrimmedColour(sceneInfo, &skin, &work.window, eyeYcc, edit, margin);
        });
    }
    // A side face's single eye is corrected gently.
    if (gentle) WeakenMask(edit, kWeakenOneEye);
    edit->eyeScoreFlag = edit->eyeScore >= 1.0 ? 1 : 0;
    return result ? result | kMarkOneEyePlanner : 0;
}

}  // namespace irisweep
