/*
 * Turns a list of detections into edit records, two for each detection. RedeyeAutoCorrect checks
 * its arguments, measures the scene once with GetSceneChar and hands that result to the planner
 * chosen by each detection's kind. AutoCorrectOneEye and AutoCorrectBothEye unpack a detection
 * into the arguments of the planners proper. The first failing plan ends the run, and its code is
 * returned.
 */
#include "correct/correct_error.h"
#include "correct/eye_log.h"
#include "correct/eye_planners.h"
#include "correct/redeye_correct.h"
#include "correct/skin_colour.h"

namespace irisweep {
namespace {

bool SupportedSides(const CorrectImageInfo* image) {
    return image->width > 0 && image->height > 0 && image->width <= kMaxPhotoSide &&
           image->height <= kMaxPhotoSide;
}

void LogDetection(const EyeLog& log, const DetectionRecord& d, std::int32_t number) {
    log.Format("\t[Detection Info Number= %d]\n", number);
    const DetectionEye& l = d.eye[0];
    log.Format("\tDETECT INFO LEFT  EYE:%d %d %d %d %d %d %d %d %f\n", l.pointX, l.pointY, l.x, l.y,
               l.width, l.height, l.candidateX, l.candidateY, double(l.score));
    const DetectionEye& r = d.eye[1];
    log.Format("\tDETECT INFO RIGHT EYE:%d %d %d %d %d %d %d %d %f\n", r.pointX, r.pointY, r.x, r.y,
               r.width, r.height, r.candidateX, r.candidateY, double(r.score));
}

void LogRecord(const EyeLog& log, const EyeEditRecord& e, std::int32_t number) {
    log.Format("\t[Correct EditNumber = %d]\n", number);
    log.Format("\tRECT:%d %d %d %d %d %d\n", e.rect[0], e.rect[1], e.rect[2], e.rect[3], e.catchX,
               e.catchY);
    log.Format("\tEDIT:%f %f %f %f %d %f %f\n", e.eyeColor[0], e.eyeColor[1], e.eyeColor[2],
               e.offset, e.maskCount, e.faceScore, e.eyeScore);
    const double* m = e.matrix;
    log.Format("\tMTX :%f %f %f %f %f %f %f %f %f\n", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
               m[7], m[8]);
}

}  // namespace

// Counts one histogram per channel and derives a dark level and a mean from it through the tone
// curves. Interleaved pixels are read as three bytes each with no padding between rows. Where no
// dark bin is found, out->dark keeps what the caller put there, so out must come initialised.
std::int32_t GetSceneChar(const CorrectImageInfo* scene, SceneCharInfo* out) {
    std::int64_t hist[3][256] = {};
    const std::int64_t n = std::int64_t{scene->width} * scene->height;
    if (scene->planar == 1) {
        const auto* const* planes = static_cast<const std::uint8_t* const*>(scene->data);
        for (int c = 0; c < 3; ++c)
            for (std::int64_t i = 0; i < n; ++i) ++hist[c][planes[c][i]];
    } else {
        const auto* p = static_cast<const std::uint8_t*>(scene->data);
        // 2 - first names the other of red and blue, which needs those two indexes to be 0 and 2.
        const int first = scene->colorOrder == 1 ? kEyeBlue : kEyeRed;
        for (std::int64_t i = 0; i < n; ++i, p += 3) {
            ++hist[first][p[0]];
            ++hist[kEyeGreen][p[1]];
            ++hist[2 - first][p[2]];
        }
    }
    // Three hundredths of the pixels: a scene of 1000 x 800 gives a threshold of 24000.
    const std::int64_t t = 3 * n / 100;
    for (int c = 0; c < 3; ++c) {
        const int v = n > 0 ? FirstBinPast(hist[c], t) : -1;
        if (v >= 0) out->dark[c] = EyeToneCurves[c][v];
        std::int64_t sum = 0;
        for (int b = 0; b < 256; ++b) sum += EyeToneCurves[c][b] * hist[c][b];
        // The division is between integers, so the mean loses its fraction before it becomes a
        // double: a sum of 1005 over 10 pixels gives 100.0.
        out->mean[c] = n > 0 ? static_cast<double>(sum / n) : 128.0;
    }
    return 0;
}

std::int32_t AutoCorrectOneEye(const CorrectImageInfo* src, const DetectionRecord* detection,
                               EyeEditRecord* edit, const SceneCharInfo* sceneInfo,
                               std::int32_t margin, RedEyeLogCallback callback, void* context) {
    const EyeLog log(callback, context);
    LoggedStep step(log, "CorrectOneEye");
    // Fail leaves the log with a Start line and no End line for this step.
    if (!detection || !edit) return step.Fail(kCorrectBadArgument);
    // Any kind but right-eye-only reads the left eye's entry. The caller must pass the edit record
    // of the same side.
    const DetectionEye& eye = detection->eye[detection->kind == kDetectionRightEyeOnly ? 1 : 0];
    return CorrectOneEye(src, eye.x, eye.y, eye.width, eye.height, detection->sizeFactor, margin,
                         detection->sideFaceFlag != kTouchedEye, edit, sceneInfo, callback,
                         context);
}

std::int32_t AutoCorrectBothEye(const CorrectImageInfo* src, const DetectionRecord* detection,
                                EyeEditRecord* edit, const SceneCharInfo* sceneInfo,
                                std::int32_t margin, RedEyeLogCallback callback, void* context) {
    const EyeLog log(callback, context);
    LoggedStep step(log, "CorrectBothEye");
    // edit must point to two adjacent records, left then right.
    if (!detection || !edit) return step.Fail(kCorrectBadArgument);
    const DetectionEye& l = detection->eye[0];
    const DetectionEye& r = detection->eye[1];
    const std::int32_t points[4] = {l.pointX, l.pointY, r.pointX, r.pointY};
    // The planes borrow the detection's mask memory, sized by its box, and nothing here frees it.
    // The detection must therefore outlive the call.
    const EyePlane masks[2] = {{l.mask, l.width, l.height}, {r.mask, r.width, r.height}};
    const std::int32_t weak[2] = {l.weak, r.weak};
    return CorrectBothEye(src, points, margin, edit, sceneInfo, masks, weak, detection->pairFlag,
                          callback, context);
}

std::int32_t RedeyeAutoCorrect(const CorrectImageInfo* src, const CorrectImageInfo* scene,
                               EyeEditRecord* edits, const DetectionList* detections,
                               RedEyeLogCallback callback, void* context) {
    // These failures return before the log is made, so they write no line.
    if (!src || !scene || !edits || !detections || !detections->records || !SupportedSides(src) ||
        scene->width <= 0 || scene->height <= 0)
        return kCorrectBadArgument;
    const EyeLog log(callback, context);
    // An empty list and an unsupported layout both count as success, with the edit records left
    // untouched.
    if (detections->count == 0) {
        log.Line("\tNon Detected Eyes \n");
        return 0;
    }
    if ((src->planar != 0 && src->planar != 1) || (src->colorOrder != 0 && src->colorOrder != 1)) {
        log.Line("\tNot Supported Image Type \n");
        return 0;
    }
    const std::int32_t count = detections->count;
    for (std::int32_t i = 0; i < count && log.On(); ++i)
        LogDetection(log, detections->records[i], i + 1);

    // The End line follows the records' lines, when the step leaves scope.
    const LoggedStep step(log, "RedeyeAutoCorrect", LoggedStep::Level::kMain);
    SceneCharInfo sceneInfo{};
    LogStep(log, "GetSceneChar", [&] { return GetSceneChar(scene, &sceneInfo); });
    log.Format("\tSCENE CHARA INFO:%f %f %f %f %f %f\n", sceneInfo.mean[0], sceneInfo.mean[1],
               sceneInfo.mean[2], sceneInfo.dark[0], sceneInfo.dark[1], sceneInfo.dark[2]);

    constexpr std::int32_t margin = 0;
    std::int32_t result = 0, handled = 0;
    for (; handled < count; ++handled) {
        const DetectionRecord& d = detections->records[handled];
        // edits must have room for twice the number of detections: the third one, at index 2, uses
        // edits[4] and edits[5].
        EyeEditRecord* pair = &edits[2 * handled];
        switch (d.kind) {
            case kDetectionLeftEyeOnly:
            case kDetectionRightEyeOnly: {
                // A single eye goes into the slot of its own side, and the other slot of the pair
                // is not written.
                EyeEditRecord* edit = &pair[d.kind == kDetectionLeftEyeOnly ? 0 : 1];
                edit->faceScore = d.faceScore;
                edit->eyeScore = d.eye[d.kind == kDetectionLeftEyeOnly ? 0 : 1].score;
                result = AutoCorrectOneEye(src, &d, edit, &sceneInfo, margin, callback, context);
                break;
            }
            case kDetectionBothEyes:
                // The scores go in before the planner runs, because CorrectBothEye decides from
                // them whether to weaken the masks.
                pair[0].faceScore = pair[1].faceScore = d.faceScore;
                pair[0].eyeScore = d.eye[0].score;
                pair[1].eyeScore = d.eye[1].score;
                result = AutoCorrectBothEye(src, &d, pair, &sceneInfo, margin, callback, context);
                break;
            default:
                break;  // nothing known to correct: the pair stays empty
        }
        // This leaves the loop before handled is raised, so the failing pair is not counted. If
        // the third of five detections fails, handled is 2, records 1 to 4 are logged and the last
        // two detections are never planned.
        if (result) break;
    }

    for (std::int32_t k = 0; k < 2 * handled && log.On(); ++k) LogRecord(log, edits[k], k + 1);
    return result;
}

}  // namespace irisweep
