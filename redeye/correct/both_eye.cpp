/*
 * Builds the edit plans of a face's two eyes from their eye points. CorrectBothEye measures the
 * skin between the eyes, runs PlanEye on one eye after the other, and only then takes the steps
 * that need both: the gold-eye step, the removal of skin from the masks, the balance and the
 * weakening. One SkinInfo is passed by address from the first measurement to the mask trimming, so
 * the steps cannot be reordered freely. Window images and saved pupil planes stay in BothEyeWork
 * until the function returns, while the masks go into the caller's records.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The both-eye planner's work memory, released on every way out: per eye the window image and
// the saved pupil plane (kept until the gold-eye step), and the current eye's two planes.
struct BothEyeWork {
    // Zeroed from the start, because the destructor also runs when PlanEye fails before some of
    // these were allocated.
    EyeImage windows[2] = {};
    EyePlane saved[2] = {};
    EyePlane pupil{}, falloff{};
    ~BothEyeWork() {
        for (int i = 0; i < 2; ++i) {
            FreeEyeImage(&windows[i]);
            FreeEyePlane(&saved[i]);
        }
        // PlanEye has already freed these two when it succeeded, so FreeEyePlane must leave a
        // plane in a state that it can take again.
        FreeEyePlane(&pupil);
        FreeEyePlane(&falloff);
    }
};

// Plans eye i up to its source mask: window, skin darks, pupil, fade, redness, colour, catch
// point and the merge of the detection mask. 0 or the failing step's code.
std::int32_t PlanEye(const CorrectImageInfo* src, const std::int32_t point[2], std::int32_t half,
                     double distance, std::int32_t margin, EyeEditRecord* edit,
                     const SceneCharInfo* sceneInfo, SkinInfo* skin, double eyeYcc[3],
                     const EyePlane* detectionMask, BothEyeWork* work, int i, const EyeLog& log) {
    const EyeWindow win = ClampEyeWindow(point[0], point[1], half, src->width, src->height);
    const std::uint32_t topLeft = PackCorner(win.top, win.left);
    std::int32_t hist[3][256];
    std::int32_t count = 0;
    BuildWindowHistogram(src, topLeft, PackCorner(win.bottom, win.right), hist, &count);
    LogStep(log, "GetEyeSkinInfo", [&] { return GetEyeSkinInfo(hist, count, skin); });
    log.Format("\tEYE SKIN INFO:%f %f %f %f %f %f\n", skin->mean[0], skin->mean[1], skin->mean[2],
               skin->dark[0], skin->dark[1], skin->dark[2]);

    edit->rect[0] = win.left;
    edit->rect[1] = win.top;
    edit->rect[2] = win.Width();
    edit->rect[3] = win.Height();
    const std::int32_t w = win.Width(), h = win.Height();
    // From here on the record holds a plane, and a later failure does not free it: it stays with
    // the record's owner.
    if (const std::int32_t r = AllocEyePlane(&edit->mask, h, w)) return r;
    edit->size = w * h;
    std::int32_t r = AllocEyeImage(&work->windows[i], h, w, 0);
    if (r == 0) r = AllocEyePlane(&work->pupil, h, w);
    if (r == 0) r = AllocEyePlane(&work->saved[i], h, w);
    if (r == 0) r = CutEyeImage(src, &work->windows[i], topLeft);
    if (r) return r;

    r = LogStep(log, "CorrectEyeMain", [&] {
        return CorrectEyeMain(kPupilWeighted, &work->windows[i], &work->pupil, edit, margin);
    });
    if (r) return r;
    // The pupil is saved before the fade is multiplied in, since the gold-eye step works from the
    // unfaded plane.
    CopyPlane(&work->pupil, &work->saved[i].data);

    if ((r = AllocEyePlane(&work->falloff, h, w)) ||
        (r = MakeRadialFalloff(&work->falloff, distance)))
        return r;
    MultiplyPlanes(&work->pupil, &work->falloff);
    LogStep(log, "FinalAdjust", [&] { return FinalAdjust(&work->windows[i], &work->pupil); });
    CopyPlane(&work->pupil, &edit->mask.data);
    LogStep(log, "ColorAdjust", [&] { return ColorAdjust(sceneInfo, skin, eyeYcc, edit, margin); });
    LogStep(log, "GetCatchPoint", [&] { return GetCatchPoint(&work->windows[i], edit, topLeft); });
    // The fade is already multiplied into the pupil, so its plane serves again as the window-sized
    // target for the detection mask, which is then merged into the record's mask.
    if (detectionMask->data) {
        LogStep(log, "UniteMaskPosition",
                [&] { return UniteMaskPosition(detectionMask, &work->falloff); });
        LogStep(log, "CompositeMask", [&] { return CompositeMask(&work->falloff, edit); });
    }
    // Both planes are released here because the other eye's window can have another size when the
    // photograph's edge cuts one of them.
    FreeEyePlane(&work->pupil);
    FreeEyePlane(&work->falloff);
    // The copy is taken after the merge but before the gold-eye, skin and weakening steps get the
    // record.
    if ((r = AllocEyePlane(&edit->sourceMask, h, w))) return r;
    CopyPlane(&edit->mask, &edit->sourceMask.data);
    return 0;
}

// The pupil without its rim in the eye's window: the middle half of the detection's mask about
// the eye point (the mask spans the pupil and its falloff), or without a mask a box of a
// thirty-sixth of the eye distance each way, about half a flash pupil's radius.
EyeWindow PupilBox(std::int32_t x, std::int32_t y, const EyeEditRecord& edit,
                   const EyePlane& detectionMask, std::int32_t distance) {
    // The box is relative to the window, so edit.rect must already be filled by PlanEye. A
    // detection mask 40 wide gives hx 10 and thus 21 columns, as the corners are inclusive.
    // Without a mask a distance of 180 gives 5, and anything under 72 gives 1, a box of 3 x 3. The
    // corners are not clipped to the window here.
    const std::int32_t cx = x - edit.rect[0], cy = y - edit.rect[1];
    const bool masked = detectionMask.data != nullptr;
    const std::int32_t hx = masked ? detectionMask.width / 4 : std::max(1, distance / 36);
    const std::int32_t hy = masked ? detectionMask.height / 4 : std::max(1, distance / 36);
    return EyeWindow{cy - hy, cx - hx, cy + hy, cx + hx};
}

void LoggedWeaken(EyeEditRecord* edit, std::uint8_t level, const EyeLog& log) {
    LogStep(log, "WeakenMask", [&] { return WeakenMask(edit, level); });
}

}  // namespace

std::int32_t CorrectBothEye(const CorrectImageInfo* src, const std::int32_t eyePoints[4],
                            std::int32_t margin, EyeEditRecord edits[2],
                            const SceneCharInfo* sceneInfo, const EyePlane detectionMasks[2],
                            const std::int32_t weakFlags[2], std::int32_t pairFlag,
                            RedEyeLogCallback callback, void* context) {
    const EyeLog log(callback, context);
    const std::int32_t W = src->width, H = src->height;
    // Even positions are x and are held against the width, odd ones are y and are held against the
    // height. The return comes before anything is written to the records.
    for (int k = 0; k < 4; ++k)
        if (eyePoints[k] < 0 || eyePoints[k] > (k % 2 ? H : W)) return 0;

    const double dx = eyePoints[2] - eyePoints[0], dy = eyePoints[3] - eyePoints[1];
    const double distance = std::sqrt(dx * dx + dy * dy);
    // The distance is truncated before it is divided. Points (100, 100) and (220, 150) are 130
    // apart, so eyeHalf is 43, an uncut eye window is 87 on a side, and skinHalf is 32.
    const auto q = static_cast<std::int32_t>(distance);
    const std::int32_t eyeHalf = q / 3, skinHalf = q >> 2;

    // The skin between the eyes.
    SkinInfo skin{};
    {
        const std::int32_t cx =
            (std::min(eyePoints[0], eyePoints[2]) + std::max(eyePoints[0], eyePoints[2])) >> 1;
        const std::int32_t cy =
            (std::min(eyePoints[1], eyePoints[3]) + std::max(eyePoints[1], eyePoints[3])) >> 1;
        std::int32_t hist[3][256];
        std::int32_t count = 0;
        // Corners are packed row first, then column. For the points above the centre is (160,
        // 125), so the window runs from column 128 to 192 and from row 93 to 157.
        BuildWindowHistogram(
            src, PackCorner(std::clamp(cy - skinHalf, 0, H), std::clamp(cx - skinHalf, 0, W)),
            PackCorner(std::clamp(cy + skinHalf, 0, H), std::clamp(cx + skinHalf, 0, W)), hist,
            &count);
        LogStep(log, "GetAllSkinInfo", [&] { return GetAllSkinInfo(hist, count, &skin); });
        log.Format("\tALL SKIN INFO:%f %f %f %f %f %f\n", skin.mean[0], skin.mean[1], skin.mean[2],
                   skin.dark[0], skin.dark[1], skin.dark[2]);
    }

    BothEyeWork work;
    double eyeYcc[2][3] = {};
    for (int i = 0; i < 2; ++i) {
        if (i == 0)
            log.Line("\tAutoCorrectCore Function::[Left Eye Process Start] \n");
        else
            log.Line("\tAutoCorrectCore Function::[Right Eye Process Start] \n");
        // The first failure ends the whole plan, so a failing left eye leaves the right one
        // unplanned. Code 35 comes out as 35 | 0x300 = 803.
        if (const std::int32_t r =
                PlanEye(src, &eyePoints[2 * i], eyeHalf, distance, margin, &edits[i], sceneInfo,
                        &skin, eyeYcc[i], &detectionMasks[i], &work, i, log))
            return r | kMarkBothEyePlanner;
    }

    std::uint32_t thresholdFlags = 0;
    const std::int32_t gold = LogStep(log, "CorrectGoldEyeBoth", [&] {
        return CorrectGoldEyeBoth(src, eyePoints, sceneInfo, &skin, eyeYcc, margin, work.windows,
                                  work.saved, edits, &thresholdFlags, log);
    });
    if (gold) return gold | kMarkBothEyePlanner;
    // Taken after both eyes are planned, because PlanEye passes skin by address to the steps that
    // measure it.
    const SkinInfo skinColours = SkinInWindowOrder(src, skin);
    bool replanned = false;
    for (int i = 0; i < 2; ++i) {
        if (ClearPlanOfSkin(&skin, &edits[i])) {
            log.Line("\tAutoCorrectCore Function::[Pupil no other than skin: plan cleared] \n");
            continue;
        }
        const EyeWindow pupil =
            PupilBox(eyePoints[2 * i], eyePoints[2 * i + 1], edits[i], detectionMasks[i], q);
        // 0 means the mask was left as it was, so the colour planned from it still stands.
        if (LeaveSkinOutOfMask(&skinColours, &work.windows[i], pupil, &edits[i]) == 0) continue;
        log.Line("\tAutoCorrectCore Function::[Skin left out of the mask] \n");
        // An eye flagged by the gold-eye step keeps its colour plan even though its mask was
        // trimmed.
        if (edits[i].goldFlag == 1) continue;
        LogStep(log, "ColorAdjust", [&] {
            return ReplanTrimmedColour(sceneInfo, &skin, &work.windows[i], eyeYcc[i], &edits[i],
                                       margin);
        });
        replanned = true;
    }
    // A pupil planned again is darkened to the pair's luminance as before.
    if (replanned)
        LogStep(log, "GetBothDensBalance", [&] { return GetBothDensBalance(edits, eyeYcc); });

    // Weakening comes after the balance. The three tests below are independent, so one eye can be
    // weakened up to three times.
    for (int i = 0; i < 2; ++i)
        if (weakFlags[i]) LoggedWeaken(&edits[i], kWeakenDetection, log);
    // Two eyes whose offsets disagree widely in a face whose threshold search failed.
    const std::int32_t size = edits[0].size;
    // The offset difference is truncated before the comparison: 21.9 becomes 21 and does not
    // count, 22.0 does. Only the left window's area is tested. A window of 87 x 87 = 7569 needs
    // pairFlag 1, while one of 61 x 61 = 3721 qualifies without it.
    if (thresholdFlags != 0 &&
        std::abs(static_cast<std::int32_t>(edits[0].offset - edits[1].offset)) >= 22 &&
        ((size < 15000 && pairFlag == 1) || (3500 < size && size < 4000))) {
        const LoggedStep step(log, "WeakenMask");
        WeakenMask(&edits[0], kWeakenPair);
        WeakenMask(&edits[1], kWeakenPair);
    }
    // One doubtful eye weakens both: scores of 0.4 and 0.9 do, 0.5 and 0.9 do not. The scores are
    // only read here, so the caller must have set them in the records beforehand.
    if (edits[0].eyeScore < 0.5 || edits[1].eyeScore < 0.5) {
        LoggedWeaken(&edits[0], kWeakenPair, log);
        LoggedWeaken(&edits[1], kWeakenPair, log);
    }
    const std::int32_t sure = edits[0].eyeScore >= 1.0 && edits[1].eyeScore >= 1.0 ? 1 : 0;
    edits[0].eyeScoreFlag = edits[1].eyeScoreFlag = sure;
    return 0;
}

}  // namespace irisweep
