/*
 * Looks for faces in a small grey crop by running the model's stages from the coarsest base level
 * of a pyramid to the finest. RunFrontalFaceDetector builds the normalised levels and the buffers,
 * lets ScanFrontalFaces fill a face list, merges the overlaps and copies out what is left;
 * DetectFrontalFacesAtScale then values the faces, drops the weak ones and maps positions back to
 * the crop. Two candidate sets swap roles between the stages, and one ScanState carries the roll
 * hint from level to level. The summed planes are a snapshot of the samples, so they are made
 * after normalisation. Results are ORed together, and since -1 | 1 is -1, a result of 1 has to be
 * returned before it is merged.
 */
#include "face/frontal_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "face/cascade_core.h"
#include "face/detector_a.h"
#include "face/local_contrast.h"
#include "kernel/loops/cpu_features.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Indexed by face class. FrontFaceValue multiplies by entry 0's value, 1056, and divides by the
// class's entry, so a class 1 score of 2178 becomes 1056. Entry 0 itself is not read there,
// because class 0 returns earlier.
constexpr std::int32_t kScoreDivisors[5] = {1056, 2178, 2178, 2560, 1876};
constexpr std::int32_t kVerifyDivisors[5] = {376, 354, 354, 445, 392};
constexpr std::int32_t kNormaliseWindow = 9;

// The cast holds only for lists whose items are FrontFaceListItem; a list set up with another item
// type must not come here.
FrontFaceListItem* FrontItem(const CandidateList* list, std::int32_t i) {
    return static_cast<FrontFaceListItem*>(candidates_get(list, i));
}

// A full set stays unchanged and the candidate is dropped. The callers carry on with their loops,
// so the warning is printed once per dropped candidate.
bool AppendCandidate(FrontCandidateSet* set, const FrontCandidate& candidate) {
    if (set->count >= set->capacity) {
        std::fputs("Warning: cannot append any more. (ijindex)\n", stdout);
        return false;
    }
    set->items[set->count++] = candidate;
    return true;
}

}  // namespace

namespace {

// The samples, and their sums with the neighbours i - step and i + step (0 outside the level).
void FillSummedLevel(const PlaneRecord& level, std::int16_t* planes[3]) {
    // Neighbours are found by plain index over the whole plane, so the 0 for a missing neighbour
    // applies only before the first sample and after the last. Inside the plane, the neighbour
    // before a row's first sample is the last sample of the row above.
    const std::int32_t n = level.rows * level.stride;
    const std::uint8_t* s = level.samples;
    const bool fast = HasKernelAVX2() != 0;
    if (fast)
        cascade::WidenSamples_AVX2(s, n, planes[0]);
    else
        for (std::int32_t i = 0; i < n; ++i) planes[0][i] = s[i];
    const std::int32_t steps[2] = {1, level.stride};
    for (int k = 0; k < 2; ++k) {
        const std::int32_t step = steps[k];
        std::int16_t* sum = planes[k + 1];
        auto at = [s, n](std::int32_t i) { return i >= 0 && i < n ? s[i] : 0; };
        auto edge = [&](std::int32_t i) {
            // The largest sum is 3 * 255 = 765, which fits 16 bits.
            sum[i] = static_cast<std::int16_t>(at(i - step) + s[i] + at(i + step));
        };
        // Between first and end both neighbours exist, so the fast loops need no bounds test. With
        // a single row and step = stride, first and end are both n, the middle is empty and every
        // sample goes through edge.
        const std::int32_t first = std::min(step, n), end = std::max(first, n - step);
        for (std::int32_t i = 0; i < first; ++i) edge(i);
        if (fast)
            cascade::SumThree_AVX2(s, step, first, end, sum);
        else
            for (std::int32_t i = first; i < end; ++i)
                sum[i] = static_cast<std::int16_t>(s[i - step] + s[i] + s[i + step]);
        for (std::int32_t i = end; i < n; ++i) edge(i);
    }
}

}  // namespace

FrontalSummedPlanes::~FrontalSummedPlanes() {
    DetectFree(m_block);
}

// Sizes all planes in one pass and hands them out in a second, so both loops must visit the same
// levels and count the same entries. A 100 x 100 level takes 30,000. The pointers in m_set lead
// into m_block and are usable only after a return of true. Later changes to the samples do not
// reach the planes.
bool FrontalSummedPlanes::Make(const PyramidSets& pyramids) {
    DetectFree(m_block);
    m_block = nullptr;
    // Room for 2 * kGridLanes entries behind the last plane, zeroed at the end of Make; the two
    // amounts must stay equal.
    std::size_t total = 2 * cascade::kGridLanes;
    for (std::int32_t p = 0; p < pyramids.count; ++p)
        for (std::int32_t l = 0; l < pyramids.set[p].count; ++l) {
            const PlaneRecord& level = pyramids.set[p].level[l];
            total += 3 * static_cast<std::size_t>(level.rows) * level.stride;
        }
    m_block = static_cast<std::int16_t*>(DetectAllocArray(total, sizeof(std::int16_t)));
    if (!m_block) return false;
    std::int16_t* next = m_block;
    for (std::int32_t p = 0; p < pyramids.count; ++p)
        for (std::int32_t l = 0; l < pyramids.set[p].count; ++l) {
            const PlaneRecord& level = pyramids.set[p].level[l];
            const std::size_t n = static_cast<std::size_t>(level.rows) * level.stride;
            std::int16_t* planes[3] = {next, next + n, next + 2 * n};
            next += 3 * n;
            FillSummedLevel(level, planes);
            for (int k = 0; k < 3; ++k) m_set[p][l].plane[k] = planes[k];
        }
    std::fill_n(next, 2 * cascade::kGridLanes, std::int16_t{0});
    return true;
}

// In each grid, step is twice reach, so the squares around neighbouring seeds share one column or
// row and leave no gap: with step 4 and reach 2, seeds at 2 and 6 cover 0..4 and 4..8.
FrontScanGrid FrontScanGridOf(std::int32_t mode) {
    if (mode == 0) return {4, 2, 1};
    if (mode < 0) return {4, 2, 0};
    return {2, 1, 1};
}

// Step 4 gives 7 x 4 = 28 seeds, step 2 gives 13 x 7 = 91. The positions do not depend on the
// level's size, so the level must be at least 26 + 32 = 58 on each side, which ScanFrontalFaces
// checks first.
std::int32_t SeedFrontalGrid(FrontCandidateSet* seeds, const FrontScanGrid& grid) {
    seeds->count = 0;
    std::int32_t result = 0;
    for (std::int32_t y = 14; y <= 26; y += grid.step)
        for (std::int32_t x = 2; x <= 26; x += grid.step)
            if (!AppendCandidate(
                    seeds, {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, 0, -1}))
                result = -1;
    return result;
}

// The plane of marks removes duplicates: a pixel reached from several seeds becomes one candidate.
// The seeds are only read, and whatever the work set held before is discarded.
std::int32_t WidenFrontalSurvivors(const FrontCandidateSet& seeds, const PlaneRecord& level,
                                   const FrontScanGrid& grid, FrontCandidateSet* work) {
    const std::size_t bytes = static_cast<std::size_t>(level.rows) * level.stride;
    auto* marks = static_cast<std::uint8_t*>(DetectAllocZero(bytes));
    if (!marks) return 1;
    for (std::int32_t i = 0; i < seeds.count; ++i) {
        const FrontCandidate& s = seeds.items[i];
        for (std::int32_t dy = -grid.reach; dy <= grid.reach; ++dy)
            for (std::int32_t dx = -grid.reach; dx <= grid.reach; ++dx) {
                const std::int32_t x = s.x + dx, y = s.y + dy;
                // A window must lie inside the level: the seeds at 26 of a 58-pixel level
                // would otherwise widen to windows whose last rows lie beyond its samples.
                if (x < 0 || y < 0 || x + kFrontWindow > level.stride ||
                    y + kFrontWindow > level.rows)
                    continue;
                // The offset of 100 keeps 0 free for unmarked pixels, even for a seed without a
                // direction: -1 is stored as 99 and direction 3 as 103, and the gathering loop
                // subtracts 100 again. A byte has room for directions up to 155.
                marks[static_cast<std::size_t>(y) * level.stride + x] =
                    static_cast<std::uint8_t>(100 + s.direction);
            }
    }
    work->count = 0;
    std::int32_t result = 0;
    // Gathering goes on after the set has filled, so marks is still freed below and the result is
    // -1.
    for (std::int32_t y = 0; y < level.rows; ++y)
        for (std::int32_t x = 0; x < level.stride; ++x) {
            const std::uint8_t mark = marks[static_cast<std::size_t>(y) * level.stride + x];
            if (mark &&
                !AppendCandidate(work, {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                        0, 0, static_cast<std::int16_t>(mark - 100)}))
                result = -1;
        }
    DetectFree(marks);
    return result;
}

namespace {

// The mask for one base level; 0 directions left is a fault of the caller or the model.
bool MaskForLevel(FaceDetectorModelFront* model, const PlaneRecord& level, std::int32_t sizeLimit,
                  std::int32_t rotation, std::int32_t tiltMode) {
    // The shorter side decides which mask function is used: with a limit of 64, a 100 x 80 level
    // takes the Ex variant and a 50 x 40 level the plain one. A side equal to the limit also takes
    // the plain one.
    const std::int32_t shorter = std::min(level.rows, level.stride);
    const std::int32_t enabled = sizeLimit < shorter
                                     ? SetDirectionMaskEx_Front(model, 0, rotation, tiltMode)
                                     : SetDirectionMask_Front(model, 0, rotation, tiltMode);
    if (enabled > 0) return true;
    std::fputs("No detectors to use.\n", stderr);
    return false;
}

// SeedFrontalGrid's most seeds: x 2..26 and y 14..26 at step 2.
constexpr std::int32_t kMostFrontSeeds = 13 * 7;

// Lives for one scan and is shared by all its base levels. hint stays -1 until a face sets it,
// countdown is the number of further levels before the cap, and ceiling is the largest level scale
// still scanned.
struct ScanState {
    std::int16_t hint = -1;
    std::int32_t countdown = 3;
    std::int32_t ceiling = 0;
};

// Runs one base level from seeding to face-list items. Returns 1 at once on a failure; an overflow
// (-1) is remembered while the remaining stages still run.
std::int32_t ScanBaseLevel(FaceDetectorModelFront* model, const LevelPyramid& pyramid,
                           const cascade::SummedLevel* summed, std::int32_t b,
                           const FrontScanGrid& grid, FrontCandidateSet* seeds,
                           FrontCandidateSet* work, CandidateList* faceList, ScanState* state) {
    std::int32_t result = SeedFrontalGrid(seeds, grid);
    // The first three stages work on seeds with work as the other set; verification is called the
    // other way round. Nothing in work has to survive the first three, since widening resets it.
    auto stage = [&](std::int32_t type, FrontCandidateSet* set, FrontCandidateSet* other) {
        return ApplyFaceHistNew2_Front(model, pyramid.level, summed, b, grid.selector, set, other,
                                       type);
    };
    for (std::int32_t type : {kStageFirst, kStageDirectionChoice, kStageSecondSegment})
        if (stage(type, seeds, work)) return 1;
    const std::int32_t widened = WidenFrontalSurvivors(*seeds, pyramid.level[b], grid, work);
    // Tested before the OR: if seeding had already given -1, merging a 1 into it would leave -1
    // and hide the failed allocation.
    if (widened == 1) return 1;
    result |= widened;
    // The survivors' own windows go on where the second segment left them; the seeds' set is the
    // rescoring's work space.
    FrontCandidate passedItems[kMostFrontSeeds];
    // The copy is needed because the rescoring is given seeds to write over while it still reads
    // these survivors. The bound keeps the copy inside the stack array.
    const std::int32_t passedCount = std::min(seeds->count, kMostFrontSeeds);
    std::copy_n(seeds->items, passedCount, passedItems);
    const FrontCandidateSet passed{passedItems, passedCount, kMostFrontSeeds};
    if (RescoreWidened_Front(model, pyramid.level, summed, b, grid.selector, work, passed, seeds))
        return 1;
    if (stage(kStageVerification, work, seeds)) return 1;
    if (work->count > 0) {
        const std::int32_t appended =
            AppendFaceList2_Front(model, work, pyramid.level[b].scale, &state->hint, faceList);
        // -2 is this call's failure value and becomes the scan's 1; other values are merged like
        // an overflow.
        if (appended == -2) return 1;
        result |= appended;
    }
    return result;
}

// Of two items the one with the lower score loses; equal scores: the later.
void LowerScoreLoses(FaceListItem* earlier, FaceListItem* later) {
    // Only clears live. The item keeps its place, so indexes stay valid until MergePass packs the
    // list.
    if (earlier->score >= later->score)
        later->live = 0;
    else
        earlier->live = 0;
}

// Visits every pair once, with the earlier item as a, and applies the rule to pairs whose centres
// are close enough for their sizes. live is not tested, so an item that has already lost can still
// beat a later one: with scores 30, 20, 10, where only neighbours in the list are close, the
// second falls to the first and the third to the second. Packing has to wait until the loops end,
// because it moves items.
template <typename Rule>
void MergePass(CandidateList* list, Rule rule) {
    const std::int32_t n = list->count > 0 ? list->count : 0;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            FaceListItem& a = FrontItem(list, i)->face;
            FaceListItem& b = FrontItem(list, j)->face;
            if (face_overlap::SquaredCentreDistance(a, b) < face_overlap::SizeLimit(a, b, 25))
                rule(a, b);
        }
    candidates_pack(list);
}

// Uses the same 5 to 2 weights as FrontFaceValue's class 0 but without the division, so small
// differences still count; 64 bits keep the products from overflowing. Score 100 with verification
// 50 gives 600.
std::int64_t CombinedScore(const FaceListItem& item) {
    return 5 * std::int64_t{item.score} + 2 * std::int64_t{item.verifyScore};
}

// The levels of the crop: level 0 a copy, each further one the 2 x 2 mean of the one before,
// all normalised in place.
struct ScanBuffers {
    PyramidSets pyramids{};
    std::int32_t* work[3] = {};
    FrontCandidate* seedItems = nullptr;
    FrontCandidate* workItems = nullptr;
    FrontFaceListItem* faceItems = nullptr;

    // Runs on every return path of RunFrontalFaceDetector, including those where only some of the
    // buffers were allocated. That is why the pointers start as null and the level count starts at
    // 0.
    ~ScanBuffers() {
        for (std::int32_t l = 0; l < pyramids.set[0].count; ++l)
            DetectFree(pyramids.set[0].level[l].samples);
        for (std::int32_t* area : work) DetectFree(area);
        DetectFree(seedItems);
        DetectFree(workItems);
        DetectFree(faceItems);
    }
};

// Creates pyramid set 0. A 100 x 80 crop gives level 1 as 50 x 40 at scale 512. A crop too small
// for any level still returns true with an empty pyramid, and the scan then ends with no faces and
// result 0.
bool BuildPyramid(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                  ScanBuffers* buffers) {
    LevelPyramid& pyramid = buffers->pyramids.set[0];
    buffers->pyramids.count = 1;
    const std::int32_t levels = std::min(
        my_log2(static_cast<std::uint32_t>(std::min(width, height))) - 2, kMaxPyramidLevels);
    for (std::int32_t l = 0; l < std::max(levels, 0); ++l) {
        PlaneRecord& level = pyramid.level[l];
        level.rows = height >> l;
        level.stride = width >> l;
        level.scale = 1024 >> l;
        level.samples = static_cast<std::uint8_t*>(
            DetectAlloc(static_cast<std::size_t>(level.rows) * level.stride));
        if (!level.samples) return false;
        // Raised only after the allocation has succeeded, so the destructor frees exactly the
        // levels that own samples.
        pyramid.count = l + 1;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Sized for level 0, the largest level, and reused for each level in turn.
    for (std::int32_t*& area : buffers->work) {
        area = static_cast<std::int32_t*>(DetectAllocArray(pixels, sizeof(std::int32_t)));
        if (!area) return false;
    }
    if (pyramid.count < 1) return true;
    std::memcpy(pyramid.level[0].samples, image, pixels);
    // Must come before the normalising loop: the smaller levels are means of the raw samples, and
    // each level is then normalised on its own.
    HalveLevelPyramid(&pyramid);
    for (std::int32_t l = 0; l < pyramid.count; ++l) {
        PlaneRecord& level = pyramid.level[l];
        NormaliseLocalContrast(level.samples, level.stride, level.rows, level.samples,
                               kNormaliseWindow, buffers->work[0], buffers->work[1],
                               buffers->work[2]);
    }
    return true;
}

}  // namespace

// Rescales in place, so a second call on the same item of class 1 to 4 would shrink its scores
// again. Class 1 with score 2178 and verification 354 becomes 1056 and 376, giving (3168 + 1880) /
// 30 = 168. Class 0 with 1056 and 376 gives (5280 + 752) / 30 = 201. All divisions truncate.
std::int32_t FrontFaceValue(FrontFaceListItem* item) {
    const std::int32_t c = item->faceClass;
    FaceListItem& face = item->face;
    if (c < 1 || c > 4) return (5 * face.score + 2 * face.verifyScore) / 30;
    face.score = 1056 * face.score / kScoreDivisors[c];
    face.verifyScore = 376 * face.verifyScore / kVerifyDivisors[c];
    return (3 * face.score + 5 * face.verifyScore) / 30;
}

void FilterFacesByRotation(CandidateList* faceList, std::int16_t hint) {
    if (hint == -1) return;
    const std::int32_t n = faceList->count > 0 ? faceList->count : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        FaceListItem& face = FrontItem(faceList, i)->face;
        // Hint 0 needs its own test because its range crosses the wrap from 359 to 0: angles
        // 31..329 go, the rest stay. Hint 90 keeps 60..120, both ends included.
        const bool away = hint == 0 ? face.angle >= 31 && face.angle <= 329
                                    : face.angle < hint - 30 || face.angle > hint + 30;
        if (away) face.live = 0;
    }
    candidates_pack(faceList);
}

// The passes go from the strictest likeness to the loosest, and each works on the packed survivors
// of the one before. By the third, only pairs of a tilted and an untilted face are compared.
void MergeFrontalFaceOverlaps(CandidateList* faceList) {
    MergePass(faceList, [](FaceListItem& a, FaceListItem& b) {
        // The scales must differ by less than a factor of two: 512 and 1000 can merge, 512 and
        // 1024 cannot.
        if (a.direction == b.direction && a.scale < 2 * b.scale && b.scale < 2 * a.scale)
            LowerScoreLoses(&a, &b);
    });
    MergePass(faceList, [](FaceListItem& a, FaceListItem& b) {
        // Direction and scale no longer matter here, only whether both faces are tilted or both
        // are not.
        if ((a.tilt == 0) == (b.tilt == 0)) LowerScoreLoses(&a, &b);
    });
    MergePass(faceList, [](FaceListItem& a, FaceListItem& b) {
        if ((a.tilt == 0) == (b.tilt == 0)) return;
        const bool useB = a.tilt == 90 || b.tilt == 90;
        const bool agree = face_overlap::SquaredLandmarkDistance(a, b, useB) <
                               face_overlap::SizeLimit(a, b, 100) &&
                           face_overlap::AnglesAgree(a.angle, b.angle);
        // Close centres alone do not make a mixed pair the same face. When landmarks or angles
        // disagree, the two compete on score and nothing is carried over.
        if (!agree) {
            LowerScoreLoses(&a, &b);
            return;
        }
        // The early return above ensures that exactly one of the two has tilt 0, so tilted and
        // frontal are different items.
        FaceListItem& tilted = a.tilt != 0 ? a : b;
        FaceListItem& frontal = a.tilt != 0 ? b : a;
        tilted.live = 0;
        // The untilted face always stays and keeps its own position and angle; it only takes over
        // the two scores when the tilted ones weigh more. Later pairs in this pass then see the
        // raised scores.
        if (CombinedScore(tilted) > CombinedScore(frontal)) {
            frontal.score = tilted.score;
            frontal.verifyScore = tilted.verifyScore;
        }
    });
}

// Goes through the base levels from coarse to fine and, at each depth, through the pyramid sets
// from last to first. The order matters: a hint found on a small level steers the mask and the cap
// for the larger ones. A return of 1 can leave a partly filled, unfiltered list.
std::int32_t ScanFrontalFaces(FaceDetectorModelFront* model, const PyramidSets* pyramids,
                              std::int32_t sizeLimit, const FrontalScanMode& mode,
                              FrontCandidateSet* seeds, FrontCandidateSet* work,
                              CandidateList* faceList) {
    const FrontScanGrid grid = FrontScanGridOf(mode.gridMode);
    candidates_clear(faceList);
    ScanState state;
    if (pyramids->count < 1) return 0;
    state.ceiling = pyramids->set[0].level[0].scale;
    std::int32_t deepest = 0;
    // A base level needs two smaller levels below it, hence count - 3: a pyramid of 5 levels has
    // the bases 2, 1 and 0. With fewer than 3 levels, the test in the loop skips every base.
    for (std::int32_t p = 0; p < pyramids->count; ++p)
        deepest = std::max(deepest, pyramids->set[p].count - 3);
    FrontalSummedPlanes summed;
    if (!summed.Make(*pyramids)) return 1;
    std::int32_t result = 0;
    for (std::int32_t b = deepest; b >= 0; --b)
        for (std::int32_t p = pyramids->count - 1; p >= 0; --p) {
            const LevelPyramid& pyramid = pyramids->set[p];
            if (b > pyramid.count - 3) continue;
            const PlaneRecord& level = pyramid.level[b];
            if (level.scale > state.ceiling) continue;
            // Counts 3, 2, 1, 0 over the levels visited after the hint was set. With one pyramid
            // and a hint from base 4, bases 3, 2 and 1 are counted, the ceiling becomes 512 at
            // base 1, and base 0 at 1024 is skipped. The level that sets the cap is itself still
            // scanned. Below 0 the test no longer matches, so the cap is set once.
            if (mode.hintCountdown && state.hint >= 0 && --state.countdown == 0)
                state.ceiling = level.scale;
            const std::int32_t turn = mode.useHint && state.hint >= 0 ? state.hint : mode.rotation;
            // The mask is set before the size test, so a level too small to scan can still end the
            // whole scan with 1 when no direction is left.
            if (!MaskForLevel(model, level, sizeLimit, turn, mode.tiltMode)) return 1;
            if (level.rows < kMinScanSide || level.stride < kMinScanSide) continue;
            const std::int32_t scanned = ScanBaseLevel(model, pyramid, summed.Set(p), b, grid,
                                                       seeds, work, faceList, &state);
            if (scanned == 1) return 1;
            result |= scanned;
        }
    // Faces found before the hint was set were searched with the mode's own rotation and may have
    // other rolls, so they are filtered only once the final hint is known.
    if (mode.useHint && state.hint >= 0) FilterFacesByRotation(faceList, state.hint);
    candidates_remove_duplicates(faceList);
    return result;
}

// Checks the model before the image, so an empty model prints its message even for a missing
// image. On a return of 1, outList is left as it was; after an overflow, the faces found are still
// merged and copied and the result stays non-zero.
std::int32_t RunFrontalFaceDetector(const std::uint8_t* image, std::int32_t width,
                                    std::int32_t height, std::int32_t sizeLimit,
                                    const FrontalScanMode& mode, CandidateList* outList) {
    FaceDetectorModelFront model;
    InitFaceDetectorModel_Front(&model);
    if (model.directionCount == 0) {
        std::fputs("No detectors to use.\n", stderr);
        return 1;
    }
    if (!image || width < 1 || height < 1) return 1;
    ScanBuffers buffers;
    if (!BuildPyramid(image, width, height, &buffers)) return 1;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // One entry per pixel of level 0 is enough for each set: widening yields a pixel at most once,
    // and any level that is scanned has at least 58 x 58 = 3364 pixels against 91 seeds at most.
    buffers.seedItems =
        static_cast<FrontCandidate*>(DetectAllocArray(pixels, sizeof(FrontCandidate)));
    buffers.workItems =
        static_cast<FrontCandidate*>(DetectAllocArray(pixels, sizeof(FrontCandidate)));
    buffers.faceItems = static_cast<FrontFaceListItem*>(
        DetectAllocArray(kFrontFaceListCapacity, sizeof(FrontFaceListItem)));
    if (!buffers.seedItems || !buffers.workItems || !buffers.faceItems) return 1;
    const auto capacity = static_cast<std::int32_t>(std::min<std::size_t>(pixels, INT32_MAX));
    FrontCandidateSet seeds{buffers.seedItems, 0, capacity};
    FrontCandidateSet work{buffers.workItems, 0, capacity};
    CandidateList faceList{buffers.faceItems, sizeof(FrontFaceListItem), kFrontFaceListCapacity, 0};
    std::int32_t result =
        ScanFrontalFaces(&model, &buffers.pyramids, sizeLimit, mode, &seeds, &work, &faceList);
    if (result == 1) return 1;
    MergeFrontalFaceOverlaps(&faceList);
    result |= candidates_copy(&faceList, outList);
    return result;
}

std::int32_t RunFrontalFaceDetector(const std::uint8_t* image, std::int32_t width,
                                    std::int32_t height, std::int32_t sizeLimit,
                                    std::int32_t rotation, std::int32_t tiltMode,
                                    std::int32_t useHint, std::int32_t hintCountdown,
                                    std::int32_t gridMode, CandidateList* outList) {
    // The braces fill FrontalScanMode by position, and all its fields are integers, so reordering
    // the struct would swap settings here without a compile error.
    return RunFrontalFaceDetector(image, width, height, sizeLimit,
                                  {rotation, tiltMode, useHint, hintCountdown, gridMode}, outList);
}

// Early returns leave *count at the caller's capacity, so it is a number of faces only after the
// loop has run. A 1 for lack of room is different: the faces stored so far are valid and *count is
// set.
std::int32_t DetectFrontalFacesAtScale(const std::uint8_t* image, std::int32_t width,
                                       std::int32_t height, const FrontalFaceOptions& options,
                                       t_FaceInfo* faces, std::int32_t* count, std::int32_t scale) {
    const std::int32_t sizeA = options.sizeA, sizeB = options.sizeB;
    const std::int32_t sizeLimit = sizeB >= 1 && sizeB <= sizeA ? 32 * sizeB : 32 * sizeA;
    FrontFaceListItem items[kFrontOutListCapacity];
    CandidateList outList{items, sizeof(FrontFaceListItem), kFrontOutListCapacity, 0};
    const std::int32_t result =
        RunFrontalFaceDetector(image, width, height, sizeLimit, options.mode, &outList);
    if (result != 0) return result;
    if (scale < 1 || !count) return 1;
    std::int32_t written = 0, outcome = 0;
    // p counts sixteenths of a pixel and 8 * side - 8 is the crop's middle in that unit. The
    // offset from the middle is scaled by 1024 / scale and added to the equally scaled middle. At
    // scale 1024 this reduces to p / 16, so 800 gives 50; at 512 with side 100, it gives 1608 / 16
    // = 100. The 64-bit steps keep the products from overflowing.
    auto place = [&](std::int32_t p, std::int32_t side) {
        const std::int64_t s = scale;
        return static_cast<std::int32_t>((((std::int64_t{p} - (8 * side - 8)) * 1024 + 8192) / s +
                                          (16384 * std::int64_t{side} - 16384) / s / 2 - 8) /
                                         16);
    };
    for (std::int32_t i = 0; i < outList.count; ++i) {
        // Room is tested before the value, so a further item in the list gives the message and the
        // 1 even if its value would be below the minimum.
        if (written >= *count) {
            std::fputs("Too many faces are found.\n", stdout);
            outcome |= 1;
            break;
        }
        FrontFaceListItem& item = items[i];
        const std::int32_t value = FrontFaceValue(&item);
        if (value < options.minimumScore) continue;
        const FaceListItem& face = item.face;
        t_FaceInfo& out = faces[written];
        out.point1X = place(face.landmarkBX, width);
        out.point1Y = place(face.landmarkBY, height);
        out.point2X = place(face.landmarkAX, width);
        out.point2Y = place(face.landmarkAY, height);
        out.centreX = place(face.centreX, width);
        out.centreY = place(face.centreY, height);
        // The constant is 16 * 1024 * 1024: a face at scale 1024 in a crop at 1024 gets 16, half
        // of the 32-pixel window, and one at scale 512 gets 32. A face scale of 0 or less gives 0
        // instead of dividing.
        out.halfSide = face.scale > 0 ? 16777216 / face.scale / scale : 0;
        out.angle = face.angle;
        out.tiltOrClass = 0;
        out.score = value;
        // Numbers run from 1 without gaps, since rejected faces do not advance written.
        out.number = written + 1;
        ++written;
    }
    *count = written;
    return outcome;
}

std::int32_t DetectFrontalFaces(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                std::int32_t sizeA, std::int32_t sizeB, std::int32_t rotation,
                                std::int32_t tiltMode, std::int32_t useHint,
                                std::int32_t hintCountdown, std::int32_t gridMode,
                                std::int32_t minimumScore, t_FaceInfo* faces, std::int32_t* count) {
    // Filled by position as well, with the mode as the nested group between sizeB and
    // minimumScore; the order must follow FrontalFaceOptions.
    const FrontalFaceOptions options{
        sizeA, sizeB, {rotation, tiltMode, useHint, hintCountdown, gridMode}, minimumScore};
    return DetectFrontalFacesAtScale(image, width, height, options, faces, count, 1024);
}

}  // namespace irisweep
