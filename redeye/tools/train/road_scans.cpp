/*
 * Runs two face detectors, set A and set B, on single crops, and counts which of them finds the
 * faces when the whole red-eye detection runs on a picture. For the count, RoadFaceWatch replaces
 * the detection's searches with wrappers that call the real search and note each face it adds in a
 * list of the current thread. CountRoadFaces clears that list, runs the detection and matches the
 * returned faces to the notes by their boxes. A RoadFaceWatch must therefore be alive during the
 * call, or the faces found are counted for neither set.
 */
#include "train/road_scans.h"

#include <algorithm>
#include <utility>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMultiReso.h"
#include "face/detector_a.h"
#include "face/frontal_scan.h"
#include "face/local_contrast.h"
#include "kernel/loops/halve_plane.h"

namespace irisweep::train {

// The crop must hold kRoadCrop * kRoadCrop grey bytes. A detector error gives an empty list, the
// same as no face.
std::vector<t_FaceInfo> SetBCropFaces(const std::vector<std::uint8_t>& crop) {
    std::vector<t_FaceInfo> faces(20);
    std::int32_t count = 20;
    if (DetectFrontalFaces(crop.data(), kRoadCrop, kRoadCrop, 2, 2, -1, 0, 1, 1, 1, 0, faces.data(),
                           &count) != 0)
        return {};
    // Cuts the array to the faces reported; the clamp keeps a count outside 0 to 20 from resizing
    // it wrongly.
    faces.resize(std::clamp(count, 0, 20));
    return faces;
}

// Takes one crop through set A's stages by hand: build three normalised planes, test a coarse
// grid, widen around the survivors, test again through all four stages and turn what is left into
// list items.
std::vector<FaceListItem> SetACropFaces(const std::vector<std::uint8_t>& crop,
                                        std::int32_t tiltMode) {
    constexpr std::int32_t kCrop = kRoadCrop;
    FaceDetectorModel model;
    InitFaceDetectorModel(&model);
    SetDirectionMask(&model, 1, -1, tiltMode);
    const std::int32_t half = kCrop / 2, quarter = kCrop / 4;
    // The planes are copies because the normalisation below writes its result over its input. Both
    // halvings come first, so that the smaller planes are made from plain grey values.
    std::vector<std::uint8_t> p0(crop), p1(half * half), p2(quarter * quarter);
    HalvePlane(p0.data(), kCrop, kCrop, p1.data());
    HalvePlane(p1.data(), half, half, p2.data());
    // Three scratch areas of a full crop each, handed over as separate pointers; sized for the
    // largest plane, they serve the smaller ones too.
    std::vector<std::int32_t> work(3 * kCrop * kCrop);
    for (auto [plane, side] :
         {std::pair{p0.data(), kCrop}, {p1.data(), half}, {p2.data(), quarter}})
        NormaliseLocalContrast(plane, side, side, plane, 9, work.data(),
                               work.data() + kCrop * kCrop, work.data() + 2 * kCrop * kCrop);
    const PlaneRecord pyramid[3] = {{p0.data(), kCrop, kCrop, 1024},
                                    {p1.data(), half, half, 512},
                                    {p2.data(), quarter, quarter, 256}};
    // Stores the position along with its offset in each plane, halving the coordinates per level:
    // (6, 14) becomes (3, 7) in the half plane and (1, 3) in the quarter plane. The offsets must
    // fit 16 bits.
    auto candidate = [&](std::int32_t x, std::int32_t y, std::int16_t direction) {
        return FaceCandidate{std::int16_t(x),
                             std::int16_t(y),
                             0,
                             0,
                             direction,
                             std::int16_t(y * kCrop + x),
                             std::int16_t((y / 2) * half + x / 2),
                             std::int16_t((y / 4) * quarter + x / 4)};
    };
    // The vectors own the storage and the sets only point into it. One entry per crop pixel is
    // enough, as no position is entered twice.
    std::vector<FaceCandidate> a(kCrop * kCrop), b(kCrop * kCrop);
    CandidateSet seeds{a.data(), 0, kCrop * kCrop}, wide{b.data(), 0, kCrop * kCrop};
    // The searches' grid: seeds every four pixels from (2, 14) up to 26, and the survivors'
    // neighbourhoods widened as the searches widen them, no row above the first.
    constexpr std::int32_t kFirstColumn = 2, kFirstRow = 14, kEnd = 26;
    // Columns 2 to 22 and rows 14 to 22 give 6 * 3 = 18 seeds, with direction -1 until a stage has
    // chosen one.
    for (std::int32_t y = kFirstRow; y < kEnd; y += 4)
        for (std::int32_t x = kFirstColumn; x < kEnd; x += 4)
            seeds.items[seeds.count++] = candidate(x, y, -1);
    // The survivors are read from seeds afterwards; wide is the second set the stages are given,
    // so its count is reset before it is filled below.
    for (const auto stage : {kStageDirectionChoice, kStageSecondSegment})
        ApplyFaceHistNew2(&model, pyramid, 0, 1, &seeds, &wide, stage);
    // Each survivor paints its direction over a 5 x 5 square, and -1 stays where none reached.
    // Squares of neighbouring seeds share an edge: x = 6 covers 4 to 8 and x = 10 covers 8 to 12,
    // so column 8 takes the later seed's direction. Going through the map enters such a position
    // once.
    std::vector<std::int16_t> mark(kCrop * kCrop, -1);
    for (std::int32_t i = 0; i < seeds.count; ++i)
        for (std::int32_t dy = -2; dy <= 2; ++dy)
            for (std::int32_t dx = -2; dx <= 2; ++dx)
                mark[(seeds.items[i].y + dy) * kCrop + seeds.items[i].x + dx] =
                    seeds.items[i].direction;
    wide.count = 0;
    // Starting at row 14 drops rows 12 and 13, which the squares of the first seed row also
    // painted.
    for (std::int32_t y = kFirstRow; y < kEnd; ++y)
        for (std::int32_t x = 0; x < kEnd; ++x)
            if (mark[y * kCrop + x] >= 0)
                wide.items[wide.count++] = candidate(x, y, mark[y * kCrop + x]);
    // Now the sets swap roles: wide carries the candidates and seeds is the second set. The first
    // two stages run again because the widened positions have not been tested yet.
    for (const auto stage :
         {kStageDirectionChoice, kStageSecondSegment, kStageFullRescoring, kStageVerification})
        ApplyFaceHistNew2(&model, pyramid, 0, 1, &wide, &seeds, stage);
    std::vector<FaceListItem> items(200);
    // The list writes into items, at most 200 of them, and items is then cut to the number
    // appended.
    CandidateList list{items.data(), std::int32_t(sizeof(FaceListItem)), 200, 0};
    candidates_clear(&list);
    std::int16_t hint = -1;
    AppendFaceList2(&model, &wide, 1024, &hint, &list);
    items.resize(list.count);
    return items;
}

// Weighs the score 5 to 2 against the verification score. The divisor is smaller for tilted faces:
// a score of 60 and a verification of 15 sum to 330, which gives 11 upright and about 12.2 tilted.
double SetAFaceScore(const FaceListItem& item) {
    const double sum = 5.0 * item.score + 2.0 * item.verifyScore;
    return item.tilt == 0 ? sum / 30 : sum / 27;
}

namespace {

// A face a search added to the face-eye list, known by its box: the refinement copies a face's
// box into the items it makes, and no other step of the face-eye detection moves a box.
struct AddedFace {
    float left, top, right, bottom, scale;
    // Points to the RoadFaces counter, setA or setB, that this face adds to.
    std::int32_t RoadFaces::*set;

    bool Is(const SFCOMFaceEye& f) const {
        // Exact float comparison works here because the boxes are copied and not computed again; a
        // step that changed a box even slightly would break the match.
        return f.left == left && f.top == top && f.right == right && f.bottom == bottom &&
               f.scale == scale;
    }
};

// The faces each set's searches added on this thread since CountRoadFaces began.
thread_local std::vector<AddedFace> t_added;

void Record(const SFCOMFaceEyeList& faces, std::int32_t before, std::int32_t RoadFaces::*set) {
    // Entries from the old count onward are the new ones: a list that grew from 3 to 5 records
    // items 3 and 4. A list that did not grow records nothing.
    for (std::int32_t i = std::max(before, 0); i < faces.count; ++i) {
        const SFCOMFaceEye& f = faces.items[i];
        t_added.push_back({f.left, f.top, f.right, f.bottom, f.scale, set});
    }
}

// The search and its counter are template arguments, so each wrapper is a plain function with the
// search's own signature and fits into the table of searches.
template <CandidateFaceSearch search, std::int32_t RoadFaces::*into>
FCOMError Watched(FcomInstance* instance, const FcomImageSet* rgbSet, const FcomImageSet* ySet,
                  const SFCOMEyeList* eyes, std::int32_t index, SFCOMFaceEyeList* faces,
                  std::int32_t side, std::int32_t* rotation, std::uint8_t* buffer,
                  FaceDetectorModel* model, std::int32_t angleOffset) {
    // Must be read before the search, which appends to the same list.
    const std::int32_t before = faces->count;
    const FCOMError result = search(instance, rgbSet, ySet, eyes, index, faces, side, rotation,
                                    buffer, model, angleOffset);
    Record(*faces, before, into);
    return result;
}

FCOMError WatchedRecheck(FcomInstance* instance, const FcomImageSet* rgbSet,
                         const FcomImageSet* ySet, std::int32_t x, std::int32_t y, double score,
                         SFCOMFaceEyeList* faces, std::int32_t side, std::uint8_t* buffer,
                         FaceDetectorModel* model, float scale, std::int32_t angle) {
    const std::int32_t before = faces->count;
    // Calls the default table's recheck and not the installed one, which leads back to this
    // function. What a recheck adds counts for set A.
    const FCOMError result = DefaultFaceEyeSearches().recheck(
        instance, rgbSet, ySet, x, y, score, faces, side, buffer, model, scale, angle);
    Record(*faces, before, &RoadFaces::setA);
    return result;
}

// Each face of the list the face-eye detection returned, counted for the set that found it.
void CountByFinder(const SFCOMFaceEyeList& faces, RoadFaces* counted) {
    for (std::int32_t i = 0; i < faces.count; ++i) {
        const SFCOMFaceEye& f = faces.items[i];
        // The first record with the same box wins, so a face that both sets added counts for the
        // set that added it first. A face without a record is not counted.
        const auto found = std::find_if(t_added.begin(), t_added.end(),
                                        [&f](const AddedFace& a) { return a.Is(f); });
        if (found != t_added.end()) ++(counted->*(found->set));
    }
}

}  // namespace

RoadFaceWatch::RoadFaceWatch() {
    // Static, so that the table handed over by address outlives the constructor. The entries are
    // matched by position: five searches, of which only the frontal detector's counts for set B,
    // then the recheck.
    static const FaceEyeSearches watched{Watched<searchFaceByImageSize, &RoadFaces::setA>,
                                         Watched<searchFaceByEyeSize, &RoadFaces::setA>,
                                         Watched<searchTiltedFaceByEyeSize, &RoadFaces::setA>,
                                         Watched<searchFaceWithSecondDetector, &RoadFaces::setA>,
                                         Watched<searchFaceWithFrontalDetector, &RoadFaces::setB>,
                                         WatchedRecheck};
    SetFaceEyeSearches(&watched);
}

// Takes the wrappers out again when the watch ends, so watches should not be nested: the inner
// one's end would also end the outer one's.
RoadFaceWatch::~RoadFaceWatch() {
    SetFaceEyeSearches(nullptr);
}

RoadFaces CountRoadFaces(const std::uint8_t* rgb, std::int32_t width, std::int32_t height) {
    // The image record takes a pointer to writable bytes, so it gets a copy of the caller's const
    // ones. The rows must be packed, 3 * width bytes each; size_t keeps the product from
    // overflowing 32 bits.
    std::vector<std::uint8_t> copy(rgb, rgb + std::size_t(width) * height * 3);
    const FcomImage source{
        width, height, 3 * width, 3, copy.data(), kFCOMDataTypeByte, kFcomOrderRgb, kFcomColorRgb};
    const FcomInstance silent{[](const char*, std::int32_t, void*) {}, nullptr,
                              [](std::int32_t, std::int32_t, void*) {}, nullptr};
    FcomInstance* instance = nullptr;
    // Zeroed, so that the release calls at the end get defined values even when an earlier step
    // failed and never filled them.
    FcomImageSet rgbSet{}, ySet{};
    SFCOMEyeList candidates{};
    SFCOMFaceEyeList faces{};
    t_added.clear();
    RoadFaces counted;
    // The chain stops at the first failure and leaves all counts at zero.
    if (iFace_FCOM_CreateInstance(&silent, &instance) == kFcomSuccess &&
        iFace_FCOM_CreateMultiResoImage(instance, &source, nullptr, &rgbSet, &ySet) ==
            kFcomSuccess &&
        iFace_FCOM_DetectRedEye(instance, &rgbSet, &ySet, &candidates) == kFcomSuccess) {
        counted.candidates = candidates.count;
        // Without eye candidates the face detection is skipped, and the empty list counts as a
        // valid result. If it fails, the candidate count is dropped too, so a failed picture adds
        // nothing to a caller's totals.
        if (candidates.count == 0 || iFace_FCOM_DetectFaceEye(instance, &rgbSet, &ySet, &candidates,
                                                              &faces) == kFcomSuccess) {
            CountByFinder(faces, &counted);
        } else {
            counted = {};
        }
    }
    // Runs on success and failure alike, in reverse order of creation; the instance goes last
    // because the other releases are given it.
    iFace_FCOM_ReleaseFaceEyeList(instance, &faces);
    iFace_FCOM_ReleaseEyeList(instance, &candidates);
    iFace_FCOM_ReleaseImageSet(instance, &ySet);
    iFace_FCOM_ReleaseImageSet(instance, &rgbSet);
    iFace_FCOM_DeleteInstance(&instance);
    return counted;
}

}  // namespace irisweep::train
