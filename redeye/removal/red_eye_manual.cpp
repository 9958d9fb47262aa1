// The touch-point removal: detection in a search area cut out around a touched rectangle, with
// only the red-eye candidates inside the rectangle passed on to the face search.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "correct/redeye_correct.h"
#include "detection/iFcomFaceEyeList.h"
#include "removal/red_eye_removal_imp.h"
#include "removal/removal_detection_steps.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

constexpr const char* kTouchDriver = "CRedEyeRemovalImp::IPRF_IWDetectRedEyeTPPriolity";

// The cut-out of the search area: interleaved rows, or for a planar image one cut per plane.
struct CutOut {
    FcomImage image{};
    std::uint8_t* buffer = nullptr;
    std::uint8_t* planes[3]{};

    ~CutOut() { std::free(buffer); }
};

bool CutOutSearchArea(const FcomImage& full, const TouchArea& area, CutOut* cut) {
    const std::size_t w = std::size_t(area.width), h = std::size_t(area.height);
    cut->buffer = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(3 * w * h, 1)));
    if (!cut->buffer) return false;
    cut->image = full;
    cut->image.width = area.width;
    cut->image.height = area.height;
    const bool planar =
        full.dataOrder == kFcomOrderRgbPlanes || full.dataOrder == kFcomOrderBgrPlanes;
    if (planar) {
        auto* const* from = static_cast<const std::uint8_t* const*>(full.data);
        for (std::size_t c = 0; c < 3; ++c) {
            cut->planes[c] = cut->buffer + c * w * h;
            for (std::size_t y = 0; y < h; ++y)
                std::memcpy(cut->planes[c] + y * w,
                            from[c] + (std::size_t(area.top) + y) * std::size_t(full.stride) +
                                std::size_t(area.left),
                            w);
        }
        cut->image.stride = area.width;
        cut->image.data = cut->planes;
        return true;
    }
    const auto* from = static_cast<const std::uint8_t*>(full.data);
    for (std::size_t y = 0; y < h; ++y)
        std::memcpy(cut->buffer + y * 3 * w,
                    from + (std::size_t(area.top) + y) * std::size_t(full.stride) +
                        3 * std::size_t(area.left),
                    3 * w);
    cut->image.stride = 3 * area.width;
    cut->image.data = cut->buffer;
    return true;
}

// The candidates whose point, mapped from the cut-out pyramid's first level back to cut-out
// pixels, lies inside the touched rectangle.
bool FilterCandidates(const SFCOMEyeList& all, float levelScale, const TouchArea& area,
                      SFCOMEyeList* out) {
    *out = SFCOMEyeList{};
    if (all.count <= 0 || !all.items) return true;
    out->items = static_cast<SFCOMRedEyeCandidate*>(
        DetectAllocArray(std::size_t(all.count), sizeof(SFCOMRedEyeCandidate)));
    if (!out->items) return false;
    const double factor = 1.0 / levelScale;
    for (std::int32_t i = 0; i < all.count; ++i) {
        const SFCOMRedEyeCandidate& c = all.items[i];
        const double px = std::trunc(c.x * factor), py = std::trunc(c.y * factor);
        if (area.x < px && px < area.x + area.w - 1 && area.y < py && py < area.y + area.h - 1)
            out->items[out->count++] = c;
    }
    return true;
}

// The flash pupil inside a rectangle: the centre and pixel count of the pixels of its colour
// joined to the one of most colour, so that specks of skin or lids elsewhere in the rectangle do
// not pull the centre away. A red pupil's pixels are clearly red (red at least two and a half
// times green and blue, and not dark: reddish skin stays out); a gold pupil's are clearly
// yellow (blue below three fifths of red and green, green at least half of red, not dark: skin,
// whose blue is about four fifths of its green, stays out).
enum class FlashColour { kRed, kGold };
struct FlashSpot {
    double x = 0, y = 0;
    std::int64_t count = 0;
    std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;  // its bounding box
    std::vector<std::size_t> pixels;                        // its pixels' indices in the image
};

// A pupil is a round blob (filling at least half its bounding box) about the middle of the
// touched rectangle (its centre within a quarter of the sides from the rectangle's): reddish
// specks of skin or lids off to one side, as around a gold eye, are not the touched eye.
bool LooksLikeTouchedPupil(const FlashSpot& spot, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                           std::int32_t y1) {
    if (spot.count == 0) return false;
    const double box = double(spot.maxX - spot.minX + 1) * double(spot.maxY - spot.minY + 1);
    const double w = x1 - x0 + 1, h = y1 - y0 + 1;
    return 2.0 * double(spot.count) >= box && std::fabs(spot.x - (x0 + x1) / 2.0) <= w / 4 &&
           std::fabs(spot.y - (y0 + y1) / 2.0) <= h / 4;
}

// How much of the pupil colour a pixel holds, -1 where it is not clearly of that colour.
std::int32_t FlashExcess(FlashColour colour, std::int32_t r, std::int32_t g, std::int32_t b) {
    if (colour == FlashColour::kRed)
        return r < 100 || 2 * r < 5 * std::max(g, b) ? -1 : r - std::max(g, b);
    const std::int32_t yellow = std::min(r, g);
    return r < 100 || 2 * g < r || 5 * b >= 3 * yellow ? -1 : yellow - b;
}

// The red, green and blue of a red-first picture's pixel.
void ReadPixel(const RedEyeImageInfo& image, std::size_t at, std::int32_t rgb[3]) {
    const bool planar = (image.imageType & 0xF0000) == 0x10000;
    const auto* pixels = static_cast<const std::uint8_t*>(image.pixels);
    auto* const* planes = static_cast<const std::uint8_t* const*>(image.pixels);
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = planar ? planes[c][at] : pixels[3 * at + c];
}

FlashSpot FindFlashSpot(const RedEyeImageInfo& image, FlashColour colour, std::int32_t x0,
                        std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    const std::int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    // Per pixel of the rectangle: how much red exceeds green and blue, -1 where not clearly red.
    std::vector<std::int32_t> excess(std::size_t(w) * std::size_t(h), -1);
    std::size_t reddest = excess.size();
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t at =
                std::size_t(y0 + y) * std::size_t(image.width) + std::size_t(x0 + x);
            std::int32_t rgb[3];
            ReadPixel(image, at, rgb);
            const std::int32_t e = FlashExcess(colour, rgb[0], rgb[1], rgb[2]);
            if (e < 0) continue;
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            excess[i] = e;
            if (reddest == excess.size() || excess[i] > excess[reddest]) reddest = i;
        }
    FlashSpot spot;
    if (reddest == excess.size()) return spot;
    std::vector<std::size_t> stack{reddest};
    excess[reddest] = -1;
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const std::int32_t x = std::int32_t(i % std::size_t(w)),
                           y = std::int32_t(i / std::size_t(w));
        spot.x += x0 + x;
        spot.y += y0 + y;
        spot.pixels.push_back(std::size_t(y0 + y) * std::size_t(image.width) + std::size_t(x0 + x));
        if (spot.count++ == 0) {
            spot.minX = spot.maxX = x0 + x;
            spot.minY = spot.maxY = y0 + y;
        }
        spot.minX = std::min(spot.minX, x0 + x);
        spot.maxX = std::max(spot.maxX, x0 + x);
        spot.minY = std::min(spot.minY, y0 + y);
        spot.maxY = std::max(spot.maxY, y0 + y);
        const std::int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
            const std::size_t j = std::size_t(n[1]) * std::size_t(w) + std::size_t(n[0]);
            if (excess[j] < 0) continue;
            excess[j] = -1;
            stack.push_back(j);
        }
    }
    spot.x /= double(spot.count);
    spot.y /= double(spot.count);
    return spot;
}

// Whether a red pupil's pixels, read in `picture`, still hold its red: their mean red at least
// one and a half times their mean green (a corrected pupil's red is about its green).
bool StillRed(const RedEyeImageInfo& picture, const std::vector<std::size_t>& pupil) {
    std::int64_t red = 0, green = 0;
    for (const std::size_t at : pupil) {
        std::int32_t rgb[3];
        ReadPixel(picture, at, rgb);
        red += rgb[0];
        green += rgb[1];
    }
    return 2 * red >= 3 * green;
}

}  // namespace

CRedEyeRemovalImp::TouchedPupil CRedEyeRemovalImp::FindTouchedPupil(const RedEyeImageInfo& image,
                                                                    std::int32_t x, std::int32_t y,
                                                                    std::int32_t width,
                                                                    std::int32_t height) {
    TouchedPupil pupil;
    // Red-first pictures only: the detection refuses the others as well.
    if ((image.imageType & 0xFF00) != 0x100) return pupil;
    const std::int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const std::int32_t x1 = std::min(image.width - 1, x + width - 1);
    const std::int32_t y1 = std::min(image.height - 1, y + height - 1);
    if (x0 > x1 || y0 > y1) return pupil;
    // A red pupil first; a gold one where the rectangle holds none.
    FlashSpot spot = FindFlashSpot(image, FlashColour::kRed, x0, y0, x1, y1);
    pupil.red = LooksLikeTouchedPupil(spot, x0, y0, x1, y1);
    if (!pupil.red) spot = FindFlashSpot(image, FlashColour::kGold, x0, y0, x1, y1);
    if (!LooksLikeTouchedPupil(spot, x0, y0, x1, y1)) return pupil;
    pupil.found = true;
    pupil.x = spot.x;
    pupil.y = spot.y;
    pupil.count = spot.count;
    pupil.pixels = std::move(spot.pixels);
    return pupil;
}

bool CRedEyeRemovalImp::LeftTouchedPupilRed(const RedEyeImageInfo& image, void* output,
                                            const TouchedPupil& pupil) const {
    if (!pupil.found || !pupil.red) return false;
    RedEyeImageInfo after = image;
    after.pixels = output;
    return StillRed(after, pupil.pixels);
}

void CRedEyeRemovalImp::LiftCornerRejectionOfTouchedFace(const RedEyeImageInfo& image,
                                                         const TouchedPupil& touched,
                                                         std::int32_t width, std::int32_t height) {
    if (!touched.found || scoresBeforeCornerCheck_.size() != 2 * std::size_t(eyeMaskList_.count))
        return;
    const auto holds = [](const SFCOMEyeMask& m, int e, double x, double y) {
        const std::int32_t cx = std::int32_t(std::lround(x)), cy = std::int32_t(std::lround(y));
        return m.maskCenter[e][0] != 0 && m.maskCenter[e][1] != 0 && m.maskBox[e][0] <= cx &&
               cx <= m.maskBox[e][2] && m.maskBox[e][1] <= cy && cy <= m.maskBox[e][3];
    };
    for (std::int32_t i = 0; i < eyeMaskList_.count; ++i) {
        SFCOMEyeMask& m = eyeMaskList_.items[i];
        const float* before = &scoresBeforeCornerCheck_[2 * std::size_t(i)];
        // Rejected by the check: both scores -1 where they were not before.
        if (!(m.eyeScore[0] == -1.0f && m.eyeScore[1] == -1.0f) ||
            (before[0] == -1.0f && before[1] == -1.0f))
            continue;
        for (int side = 0; side < 2; ++side) {
            if (!holds(m, side, touched.x, touched.y)) continue;
            const int other = 1 - side;
            if (m.maskCenter[other][0] == 0 || m.maskCenter[other][1] == 0) break;
            const TouchedPupil pupil =
                FindTouchedPupil(image, m.maskCenter[other][0] - width / 2,
                                 m.maskCenter[other][1] - height / 2, width, height);
            if (!pupil.found || !holds(m, other, pupil.x, pupil.y)) break;
            Log("CRedEyeRemovalImp::RemovalRedEyeManual() The touched face's pupils are no eye "
                "corners\n");
            m.eyeScore[0] = before[0];
            m.eyeScore[1] = before[1];
            break;
        }
    }
}

void CRedEyeRemovalImp::UndoLastRun(const RedEyeImageInfo& image, void* output) {
    correctionCount_ -= DeleteLastCorrections(lastRunCount_);
    lastRunCount_ = 0;
    std::free(faces_);
    faces_ = nullptr;
    CopyRedEyeImage(image, output);
}

DetectionRecord CRedEyeRemovalImp::TouchedRecord(const RedEyeImageInfo& image,
                                                 const TouchedPupil& spot) {
    DetectionRecord record{};
    // The eye box: the red spot's diameter, as the detection's eye mask would give it.
    const double diameter = 2 * std::sqrt(double(spot.count) / 3.14159265358979);
    const std::int32_t side =
        std::min({std::max(3, std::int32_t(std::lround(diameter))), image.width, image.height});
    const std::int32_t cx = std::int32_t(std::lround(spot.x)),
                       cy = std::int32_t(std::lround(spot.y));
    const std::int32_t bx = std::clamp(cx - side / 2, 0, image.width - side);
    const std::int32_t by = std::clamp(cy - side / 2, 0, image.height - side);
    record.eye[0] = DetectionEye{bx, by, side, side, cx, cy, cx, cy, 1.0f, 0, nullptr};
    record.kind = kDetectionLeftEyeOnly;
    record.sideFaceFlag = kTouchedEye;
    return record;
}

std::int32_t CRedEyeRemovalImp::CorrectTouchedEye(const RedEyeImageInfo& image,
                                                  const TouchedPupil& spot, void* output,
                                                  DetectionList* list) {
    if (!spot.found) {
        Log("CRedEyeRemovalImp::RemovalRedEyeManual() No red pupil at the touch\n");
        return 0;
    }
    FreeEditRecords();
    std::free(list->records);
    *list = DetectionList{};
    detectionCount_ = editCount_ = 0;
    auto* record = static_cast<DetectionRecord*>(std::calloc(1, sizeof(DetectionRecord)));
    if (!record) return kRedEyeOutOfMemory | kRedEyeStageConversion;
    *record = TouchedRecord(image, spot);
    list->records = record;
    list->count = detectionCount_ = 1;
    editCount_ = 2;
    Log("CRedEyeRemovalImp::RemovalRedEyeManual() Touched RedEye\n");
    return CorrectAndRecord(image, output, list);
}

std::int32_t CRedEyeRemovalImp::ReplanFaceEye(const RedEyeImageInfo& image, std::int32_t face,
                                              int side, const TouchedPupil& spot, bool* replanned) {
    CorrectImageInfo target{};
    IPRF_SetCorrectImageInfo(image, &target);
    const CorrectImageInfo scene = SceneOf(target);
    RedEyeLogCallback logFunction = log_ ? LogTextCallback : nullptr;
    DetectionRecord record = TouchedRecord(image, spot);
    const DetectionList touched{1, &record};
    EyeEditRecord plan[2]{};
    const std::int32_t code =
        RedeyeAutoCorrect(&target, &scene, plan, &touched, logFunction, log_.get());
    FreeEyeEditBuffers(&plan[1]);
    if (code != 0 || !CorrectsSomething(plan[0])) {
        FreeEyeEditBuffers(&plan[0]);
        return code == 0 ? 0 : code | kRedEyeStageCorrection;
    }
    // The run's corrections are its last nodes, one per face in the list's order.
    RedEyeCorrectInfoData* node = correctionHead_;
    for (std::int32_t n = correctionCount_ - lastRunCount_ + face; node && n > 0; --n)
        node = node->next;
    EyeEditRecord& kept = editRecords_[2 * face + side];
    FreeEyeEditBuffers(&kept);
    kept = plan[0];
    *replanned = true;
    if (node && node->editData) {
        auto* edits = static_cast<EyeEditRecord*>(node->editData);
        FreeEyeEditBuffers(&edits[side]);
        if (!CopyEyeEditRecord(kept, &edits[side])) return kRedEyeOutOfMemory;
    }
    return 0;
}

std::int32_t CRedEyeRemovalImp::ReplanTouchedFace(const RedEyeImageInfo& image,
                                                  const TouchedPupil& spot, std::int32_t width,
                                                  std::int32_t height, void* output,
                                                  DetectionList* list) {
    if (!spot.found) return 0;
    const auto holds = [](const DetectionEye& eye, double x, double y) {
        const std::int32_t cx = std::int32_t(std::lround(x)), cy = std::int32_t(std::lround(y));
        return eye.width > 0 && eye.x <= cx && cx < eye.x + eye.width && eye.y <= cy &&
               cy < eye.y + eye.height;
    };
    std::int32_t face = -1;
    int side = 0;
    for (std::int32_t i = 0; i < list->count && face < 0; ++i)
        for (int e = 0; e < 2 && face < 0; ++e)
            if (holds(list->records[i].eye[e], spot.x, spot.y)) face = i, side = e;
    if (face < 0) {
        if (!LeftTouchedPupilRed(image, output, spot)) return 0;
        Log("CRedEyeRemovalImp::RemovalRedEyeManual() The face left the touched pupil red\n");
        UndoLastRun(image, output);
        return CorrectTouchedEye(image, spot, output, list);
    }
    // The face's other eye is looked for as the touched one was, in a rectangle of the touched
    // size about its point: its pupil is the flash pupil there that its box holds.
    TouchedPupil pupils[2];
    pupils[side] = spot;
    const DetectionEye& other = list->records[face].eye[1 - side];
    if (other.width > 0) {
        TouchedPupil found = FindTouchedPupil(image, other.pointX - width / 2,
                                              other.pointY - height / 2, width, height);
        if (found.found && holds(other, found.x, found.y)) pupils[1 - side] = std::move(found);
    }
    bool replanned = false;
    for (int e = 0; e < 2; ++e) {
        if (!LeftTouchedPupilRed(image, output, pupils[e])) continue;
        Log(e == side ? "CRedEyeRemovalImp::RemovalRedEyeManual() The face left the touched "
                        "pupil red\n"
                      : "CRedEyeRemovalImp::RemovalRedEyeManual() The face left its other "
                        "pupil red\n");
        if (const std::int32_t code = ReplanFaceEye(image, face, e, pupils[e], &replanned))
            return code;
    }
    if (!replanned) return 0;
    Log("CRedEyeRemovalImp::RemovalRedEyeManual() Touched RedEye in a face\n");
    // The output again from the kept faces' plans (the dropped ones' planes are freed).
    CorrectImageInfo target{};
    IPRF_SetCorrectImageInfo(image, &target);
    RedEyeLogCallback logFunction = log_ ? LogTextCallback : nullptr;
    CopyRedEyeImage(image, output);
    CorrectImageInfo out = target;
    out.data = output;
    for (std::int32_t i = 0; i < 2 * list->count; ++i) {
        if (!CorrectsSomething(editRecords_[i])) continue;
        if (const std::int32_t edited =
                EditRedEyeImage(&target, &editRecords_[i], 1, &out, logFunction, log_.get()))
            return edited | kRedEyeStageCorrection;
    }
    return 0;
}

std::int32_t TouchPasses(std::int32_t tries) {
    return tries == 0 ? 5 : std::clamp(tries, 1, 10);
}

TouchArea CalcTouchSearchArea(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::int32_t imageWidth, std::int32_t imageHeight) {
    const std::int32_t cx = x + w / 2, cy = y + h / 2;
    const double f = 1 / 10.0;
    const double longSide = 1.5, shortSide = 3;
    const std::int32_t hw = std::int32_t((w > h ? longSide : shortSide) * w + f * w);
    const std::int32_t hh = std::int32_t((w < h ? longSide : shortSide) * h + f * h);
    TouchArea a{};
    a.left = std::max(0, cx - hw);
    a.top = std::max(0, cy - hh);
    a.width = std::min(cx + hw - a.left + 1, imageWidth - a.left);
    a.height = std::min(cy + hh - a.top + 1, imageHeight - a.top);
    a.x = x - a.left + 1;
    a.y = y - a.top + 1;
    a.w = w;
    a.h = h;
    return a;
}

FCOMError CRedEyeRemovalImp::IPRF_IWDetectRedEyeTPPriolity(const FcomImage& full,
                                                           const FcomImage& cut,
                                                           const TouchArea& area) {
    const char* p = kTouchDriver;
    const RemovalDetectionSteps& steps = CurrentRemovalDetectionSteps();
    Log("CRedEyeRemovalImp::IPF_IWDetectTPPriolity() ENTR\n");
    SFCOMEyeList filtered{};
    FCOMError error = kFcomSuccess;
    const auto fail = [&](const char* step) {
        Step(p, step, "Error");
        ReleaseDetection(true);
        DetectFree(filtered.items);
        return error;
    };
    Step(p, "iFace_FCOM_CreateInstance", "START");
    error = CreateInstance();
    if (error != kFcomSuccess) return fail("iFace_FCOM_CreateInstance");
    Step(p, "iFace_FCOM_CreateInstance", "END");
    const bool rgb = multiReso_.count > 0 && multiReso_.images;
    const bool y = yImage_.count > 0 && yImage_.images;
    if (!rgb && !y) {
        Step(p, "iFace_FCOM_CreateMultiResoImage", "START");
        error = steps.createMultiResoImage(instance_, &full, nullptr, &multiReso_, &yImage_);
        if (error != kFcomSuccess) return fail("iFace_FCOM_CreateMultiResoImage");
    } else if (rgb && y) {
        Log("CRedEyeRemovalImp::IPRF_IWDetectRedEyeTPPriolity() EXIT(MultiResoImage is already "
            "exists. )\n");
    } else {
        error = kFcomSuccess;
        return fail("iFace_FCOM_CreateMultiResoImage");
    }
    error = steps.createMultiResoImage(instance_, &cut, nullptr, &cutMultiReso_, &cutYImage_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_CreateMultiResoImage");
    Step(p, "iFace_FCOM_CreateMultiResoImage", "END");
    Step(p, "iFace_FCOM_DetectRedEye", "START");
    error = steps.detectRedEye(instance_, &cutMultiReso_, &cutYImage_, &redEyeList_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_DetectRedEye");
    Step(p, "iFace_FCOM_DetectRedEye", "END");
    if (!FilterCandidates(redEyeList_, cutMultiReso_.scales[0], area, &filtered)) {
        error = kFcomRedEyeOutOfMemory;
        return fail("iFace_FCOM_DetectRedEye");
    }
    if (redEyeList_.count == 0) {
        Log("CRedEyeRemovalImp::IPRF_IWDetectRedEyeTPPriolity() EXIT(Not Found RedEye List)\n");
        DetectFree(filtered.items);
        return kFcomSuccess;
    }
    Step(p, "iFace_FCOM_DetectFaceEye", "START");
    error = steps.detectFaceEye(instance_, &cutMultiReso_, &cutYImage_, &filtered, &faceEyeList_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_DetectFaceEye");
    Step(p, "iFace_FCOM_DetectFaceEye", "END");
    if (faceEyeList_.count == 0) {
        Log("CRedEyeRemovalImp::IPRF_IWDetectRedEyeTPPriolity() EXIT(Not Found FaceEye List)\n");
        DetectFree(filtered.items);
        return kFcomSuccess;
    }
    error = DetectEyesInFaces(p, cut, &cutMultiReso_);
    if (error != kFcomSuccess) {
        ReleaseDetection(true);  // the failing step has logged its Error line
        DetectFree(filtered.items);
        return error;
    }
    Log("CRedEyeRemovalImp::IPF_IWDetectTPPriolity() EXIT\n");
    DetectFree(filtered.items);
    return kFcomSuccess;
}

void CRedEyeRemovalImp::ShiftEyeMasksToImage(std::int32_t dx, std::int32_t dy) {
    for (std::int32_t i = 0; i < eyeMaskList_.count; ++i) {
        SFCOMEyeMask& m = eyeMaskList_.items[i];
        for (int e = 0; e < 2; ++e) {
            if (m.maskCenter[e][0] == 0 || m.maskCenter[e][1] == 0) continue;
            m.maskCenter[e][0] += dx;
            m.maskCenter[e][1] += dy;
            m.maskBox[e][0] += dx;
            m.maskBox[e][2] += dx;
            m.maskBox[e][1] += dy;
            m.maskBox[e][3] += dy;
        }
        if (m.faceLeft && m.faceTop && m.faceRight && m.faceBottom) {
            m.faceLeft += dx;
            m.faceRight += dx;
            m.faceTop += dy;
            m.faceBottom += dy;
        }
    }
}

std::int32_t CRedEyeRemovalImp::RemovalRedEyeManual(const RedEyeImageInfo* image, std::int32_t x,
                                                    std::int32_t y, std::int32_t width,
                                                    std::int32_t height, std::int32_t tries,
                                                    void* output) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::RemovalRedEyeManual() ENTR\n");
    std::int32_t result = 0;
    if (!CheckArguments(image, output, &result)) return result;
    ReInitCRedEyeRemovalImp();
    DetectionList list{};
    FcomImage full{};
    decoder_.Decode(image->imageType);
    if (!SupportedType(image->imageType)) {
        PassThrough(*image, output);
    } else {
        CopyRedEyeImage(*image, output);
        IPRF_SetDetectImageInfo(*image, &full);
        const std::int32_t passes = TouchPasses(tries);
        for (std::int32_t pass = 0; pass < passes; ++pass) {
            const TouchArea area =
                CalcTouchSearchArea(x, y, width, height, image->width, image->height);
            CutOut cut;
            if (area.width < 1 || area.height < 1 || !CutOutSearchArea(full, area, &cut)) {
                ReleaseDetection(true);
                return kRedEyeOutOfMemory;
            }
            if (CheckImageSizeAndAspect(full) && CheckImageSizeAndAspect(cut.image)) {
                const FCOMError error = IPRF_IWDetectRedEyeTPPriolity(full, cut.image, area);
                if (error != kFcomSuccess) return std::int32_t(error | kRedEyeStageDetection);
            } else {
                Log("Warning::Image size or Aspect ratio is outside the range\n");
            }
            if (eyeMaskList_.count > 0) {
                ShiftEyeMasksToImage(area.left, area.top);
                break;
            }
            // The next pass keeps the whole image's pyramids.
            FcomImageSet keepRgb = multiReso_, keepY = yImage_;
            multiReso_ = yImage_ = FcomImageSet{};
            ReleaseDetection(true);
            multiReso_ = keepRgb;
            yImage_ = keepY;
        }
        lastRunCount_ = 0;
        // The eye-corner check can take the touched face's eyes for eye corners (on warm skin
        // that reads red between them), and the correction then weakens both masks and leaves
        // the touched pupil nearly as it was; a face whose two eye boxes hold flash pupils keeps
        // its eyes.
        const TouchedPupil pupil = FindTouchedPupil(*image, x, y, width, height);
        LiftCornerRejectionOfTouchedFace(*image, pupil, width, height);
        if (eyeMaskList_.count > 0) result = FinishRun(*image, output, &list);
        // The touched eye is the one the face search missed: with no eye of its own there, or
        // with a face whose correction leaves the touched red pupil red, the pupil inside the
        // rectangle is corrected as the touched eye. The touched face's other eye likewise: the
        // search area's pyramid sees the eyes larger than the whole picture's does, and the eye
        // masks fitted there can fall short of a large pupil's rim.
        if (result == 0 && lastRunCount_ > 0)
            result = ReplanTouchedFace(*image, pupil, width, height, output, &list);
        if (result == 0 && lastRunCount_ == 0)
            result = CorrectTouchedEye(*image, pupil, output, &list);
        if (result == 0 && lastRunCount_ == 0)
            Log("CRedEyeRemovalImp::RemovalRedEyeManual() EXIT(Not Found RedEye)\n");
    }
    ReleaseDetection(true);
    std::free(list.records);
    Log("CRedEyeRemovalImp::RemovalRedEyeManual() EXIT\n");
    return result;
}

}  // namespace irisweep
