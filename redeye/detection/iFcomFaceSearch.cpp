// The face searches around red-eye candidates: a window of the luminance pyramid centred on a
// candidate, scanned with the face cascade (or the frontal detector) at several scales and
// angles; every face found is appended to the face-eye list.
#include <cmath>
#include <cstring>

#include "detection/iFcomFaceEye.h"
#include "face/face_records.h"
#include "face/local_contrast.h"
#include "support/detect_memory.h"

namespace irisweep {

namespace {

constexpr float kPi = 3.141592f;
// The scanner's searches stop growing the list one short of the area's last two slots.
constexpr std::int32_t kScanCountLimit = 4094;
// The capacity of the block ScanWindow allocates for one rotation's faces, so it bounds a single
// rotation of a single window and not the whole search.
constexpr std::int32_t kFaceListRoom = 2000;
constexpr std::int32_t kFrontalFaceRoom = 50;
constexpr float kStrongFace = 300;

// Every call into the detector goes through this one table, which all searches share.
// SetFaceLibraryServices replaces it as a whole, so a swap during a search changes the functions
// the rest of that search calls.
FaceLibraryServices g_services = DefaultFaceLibraryServices();

bool ImageListUsable(const FcomImageSet* set) {
    if (!set) return false;
    const FCOMImageList list{set->count, 0, set->images};
    return g_services.checkImageList(&list) != 0;
}

// Runs before anything is dereferenced, so ReportProgress and the index tests in the callers can
// read eyes->count freely. An empty eye list may have null items and passes here; the callers then
// reject it because no index is below zero candidates.
FCOMError CheckSearchArguments(FcomInstance* instance, const FcomImageSet* ySet,
                               const SFCOMEyeList* eyes, SFCOMFaceEyeList* faces) {
    if (!ImageListUsable(ySet) || !instance || !faces || !eyes || !faces->items ||
        (eyes->count > 0 && !eyes->items))
        return kFcomFaceEyeInvalid;
    return kFcomSuccess;
}

// Everything a search allocates on entry and frees on every exit.
struct SearchArea {
    FaceDetectorWork* work = nullptr;
    std::uint8_t* map = nullptr;
    std::uint8_t* planes = nullptr;
    FaceCandidate* seedItems = nullptr;
    FaceCandidate* survivorItems = nullptr;
    CandidateSet seeds{};
    CandidateSet survivors{};
    PlaneRecord pyramid[3]{};
    std::int32_t side = 0, half = 0, quarter = 0;

    ~SearchArea() {
        // Make may have stopped at its first allocation, leaving work null. releaseDetectorWork
        // answers a null with an error code and touches nothing, and that code is of no interest
        // here.
        releaseDetectorWork(work);
        DetectFree(map);
        DetectFree(planes);
        DetectFree(seedItems);
        DetectFree(survivorItems);
    }

    // Returns false at the first failure without undoing anything; the destructor releases
    // whatever was obtained. The caller must then leave the search, since the candidate sets and
    // pyramid records are filled in only after all allocations have succeeded.
    bool Make(std::int32_t n) {
        side = n;
        half = n / 2;
        quarter = n / 4;
        const std::size_t area = std::size_t(n) * std::size_t(n);
        if (createDetectorWork(&work, n, n) != kFcomSuccess) return false;
        map = static_cast<std::uint8_t*>(DetectAlloc(area));
        // One block holds all three pyramid levels back to back. For n = 32 that is 1024 + 256 +
        // 64 = 1344 bytes, with the levels starting at offsets 0, 1024 and 1280, which must match
        // the pyramid records set below.
        planes = static_cast<std::uint8_t*>(
            DetectAlloc(area + std::size_t(half) * half + std::size_t(quarter) * quarter));
        seedItems = static_cast<FaceCandidate*>(DetectAllocArray(area, sizeof(FaceCandidate)));
        survivorItems = static_cast<FaceCandidate*>(DetectAllocArray(area, sizeof(FaceCandidate)));
        if (!map || !planes || !seedItems || !survivorItems) return false;
        // The capacity is one candidate per window pixel. Widen emits a position at most once, so
        // its output fits even if the whole window is marked.
        seeds = {seedItems, 0, std::int32_t(area)};
        survivors = {survivorItems, 0, std::int32_t(area)};
        pyramid[0] = {planes, n, n, 1024};
        pyramid[1] = {planes + area, half, half, 512};
        pyramid[2] = {planes + area + std::size_t(half) * half, quarter, quarter, 256};
        return true;
    }
};

// Clears the whole list, including faces that earlier scales or earlier searches had appended, so
// a caller that gets this error has no partial result to use.
FCOMError OutOfMemory(SFCOMFaceEyeList* faces) {
    faces->count = 0;
    return kFcomFaceEyeOutOfMemory;
}

void ReportProgress(FcomInstance* instance, const SFCOMEyeList* eyes) {
    if (instance->progress) instance->progress(1, eyes->count + 3, instance->progressContext);
}

// The level of a search scale, or -1 when the set has no such level.
std::int32_t LevelOf(const FcomImageSet* ySet, float s) {
    if (!(s > 0) || !std::isfinite(s)) return -1;
    const float l = std::log2(1 / s);
    if (!(l > -1) || l >= float(ySet->count)) return -1;
    return std::int32_t(l);
}

// The window image at scale s and in-plane angle around (x, y) of level 0.
FCOMError PrepareWindow(const FcomImageSet* ySet, FaceDetectorWork* work, std::int32_t level,
                        std::int32_t angle, float s, float x, float y) {
    // A level is 2^level times smaller than level 0, so the scale grows by that factor and the
    // centre shrinks by it. The half-pixel shifts keep pixel centres aligned: x = 101 on level 1
    // becomes 101.5 / 2 - 0.5 = 50.25. With s = 0.3 the remaining scale is 0.6. Note that y is
    // passed before x.
    const float f = std::ldexp(1.0f, level);
    return g_services.prepareImage(&ySet->images[level], work->window, angle, s * f,
                                   (y + 0.5f) / f - 0.5f, (x + 0.5f) / f - 0.5f);
}

// A face takes 31 window pixels, hence 31 / s image pixels. When s is sz / d, as in
// SearchByEyeSize, sz cancels and the test becomes 54 <= 31 * d <= 350, or d from about 1.74 to
// 11.29, which admits every entry of both divisor tables. In searchFaceByImageSize s does not
// depend on the candidate, and there the test really selects scales.
bool ExpectedFaceFits(float s, float sz) {
    const float face = 31 / s;
    return 54 / sz <= face && face <= 350 / sz;
}

// A weak candidate ends its search (or its angle) inside a strong face found already or next
// to an earlier candidate.
bool AlreadyExplained(const SFCOMEyeList* eyes, std::int32_t index, const SFCOMFaceEyeList* faces,
                      float s, float distance) {
    const SFCOMRedEyeCandidate& c = eyes->items[index];
    for (std::int32_t i = 0; i < faces->count; ++i) {
        const SFCOMFaceEye& f = faces->items[i];
        if (!(f.score > kStrongFace)) continue;
        const float cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
        if (std::fabs(cx - c.x) <= 10 / s && std::fabs(cy - c.y) <= 10 / s) return true;
    }
    // Only candidates before this one are compared, so of two close neighbours the first is still
    // searched in full. Whether the earlier one led to a face plays no part.
    for (std::int32_t j = 0; j < index; ++j) {
        const float dx = eyes->items[j].x - c.x, dy = eyes->items[j].y - c.y;
        if (std::sqrt(dx * dx + dy * dy) <= distance / s) return true;
    }
    return false;
}

// Visits the divisor tables from the middle outwards, so the central sizes are tried first. The
// values are table indices, which lets the second detector's lock compare them as neighbouring
// sizes.
constexpr std::int32_t kDivisorOrder[10] = {5, 4, 6, 3, 7, 2, 8, 1, 9, 0};
// The search scale is the candidate's scale divided by one of these, so a larger divisor means a
// smaller s and a larger face in the image. The entries must stay in ascending order, because the
// lock in SearchByEyeSize treats adjacent indices as adjacent sizes.
constexpr float kEyeDivisors[10] = {2.64f, 3.14f, 3.73f, 4.21f, 4.76f,
                                    5.27f, 5.99f, 6.71f, 7.44f, 8.84f};
// Each entry is the upright divisor plus 1, so the tilted search looks for somewhat larger faces
// around the same candidate.
constexpr float kTiltedDivisors[10] = {3.64f, 4.14f, 4.73f, 5.21f, 5.76f,
                                       6.27f, 6.99f, 7.71f, 8.44f, 9.84f};
// The grid of window positions a scan seeds (x from..to, y from..to, exclusive ends).
struct FaceScanGrid {
    std::int16_t xFrom, xTo, yFrom, yTo;
};
// With SeedGrid's step of 4 this gives x = 2, 6, 10, 14, 18, 22 and y = 14, 18, 22, so 18 seeds.
// The recheck grid below gives 5 x 5 = 25 seeds.
constexpr FaceScanGrid kCandidateGrid{2, 26, 14, 26};
constexpr FaceScanGrid kRecheckGrid{0, 18, 2, 20};

// The buffer is used as three int32 planes whose starts lie n * n elements apart, for n = 32 at
// byte offsets 0, 4096 and 8192. It must be large enough and aligned for int32. All three levels
// reuse it in turn with the offsets of the largest level.
void MakePyramid(const FaceDetectorWork* work, std::int32_t n, std::int32_t half,
                 std::int32_t quarter, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2,
                 std::uint8_t* buffer) {
    const Int32Image& w = *work->window;
    for (std::int32_t y = 0; y < n; ++y) {
        // The stride is in bytes, so the row address is computed on a byte pointer before the cast
        // back to int32. Only the low byte of each window sample is kept.
        const auto* row = reinterpret_cast<const std::int32_t*>(
            reinterpret_cast<const std::uint8_t*>(w.planes[0]) + std::size_t(y) * w.stride);
        for (std::int32_t x = 0; x < n; ++x) p0[y * n + x] = std::uint8_t(row[x] & 0xFF);
    }
    // Set before the levels are shrunk, so the value also enters the first average of the half
    // level and, through it, that of the quarter level.
    p0[0] = 44;
    const auto shrink = [](const std::uint8_t* from, std::int32_t fromSide, std::uint8_t* to,
                           std::int32_t toSide) {
        for (std::int32_t y = 0; y < toSide; ++y)
            for (std::int32_t x = 0; x < toSide; ++x) {
                const std::uint8_t* a = from + 2 * y * fromSide + 2 * x;
                // The mean of a 2 x 2 block, rounded down: 10, 11, 12 and 14 add up to 47 and give
                // 11.
                to[y * toSide + x] =
                    std::uint8_t((a[0] + a[1] + a[fromSide] + a[fromSide + 1]) >> 2);
            }
    };
    // Both smaller levels are made before any level is normalised. Normalising works in place, so
    // doing it first would build the smaller levels from contrast-normalised samples instead of
    // image samples.
    shrink(p0, n, p1, half);
    shrink(p1, half, p2, quarter);
    auto* planes = reinterpret_cast<std::int32_t*>(buffer);
    const std::size_t area = std::size_t(n) * n;
    g_services.normalise(p0, n, n, p0, 9, planes, planes + area, planes + 2 * area);
    g_services.normalise(p1, half, half, p1, 9, planes, planes + area, planes + 2 * area);
    g_services.normalise(p2, quarter, quarter, p2, 9, planes, planes + area, planes + 2 * area);
}

// A quarter turn in place: the pixel at (x, y) moves to (side - 1 - y, x).
void TurnPlane(std::uint8_t* plane, std::int32_t side, std::uint8_t* scratch) {
    std::memcpy(scratch, plane, std::size_t(side) * side);
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            plane[x * side + (side - 1 - y)] = scratch[y * side + x];
}

// Positions are not clipped to the window, so the grid must lie inside it. The offsets are 16 bits
// wide, which holds every position for sides up to 181 (181 * 181 - 1 = 32760).
void SeedGrid(CandidateSet* set, FaceScanGrid grid, std::int32_t n, std::int16_t direction) {
    set->count = 0;
    for (std::int32_t y = grid.yFrom; y < grid.yTo; y += 4)
        for (std::int32_t x = grid.xFrom; x < grid.xTo && set->count < set->capacity; x += 4) {
            FaceCandidate c{};
            c.x = std::int16_t(x);
            c.y = std::int16_t(y);
            c.direction = direction;
            // One position is stored as an index into each level. For n = 32, x = 6 and y = 14
            // these are 14 * 32 + 6 = 454, 7 * 16 + 3 = 115 and 3 * 8 + 1 = 25.
            c.offset0 = std::int16_t(y * n + x);
            c.offset1 = std::int16_t((y / 2) * (n / 2) + x / 2);
            c.offset2 = std::int16_t((y / 4) * (n / 4) + x / 4);
            set->items[set->count++] = c;
        }
}

// The survivors' 5 x 5 neighbourhoods, marked with direction + 100, gathered as new candidates.
void Widen(const CandidateSet& seeds, CandidateSet* out, std::uint8_t* map, FaceScanGrid grid,
           std::int32_t n) {
    std::memset(map, 0, std::size_t(n) * n);
    for (std::int32_t i = 0; i < seeds.count; ++i) {
        const FaceCandidate& c = seeds.items[i];
        for (std::int32_t dy = -2; dy <= 2; ++dy)
            for (std::int32_t dx = -2; dx <= 2; ++dx) {
                const std::int32_t x = c.x + dx, y = c.y + dy;
                if (x < 0 || y < 0 || x >= n || y >= n) continue;
                map[y * n + x] = std::uint8_t(c.direction + 100);
            }
    }
    out->count = 0;
    // Rows above the grid are dropped but columns left of it are kept. With the candidate grid, a
    // seed at x = 2 also yields x = 0 and 1, while one at y = 14 yields nothing at y = 12 and 13.
    for (std::int32_t y = std::max<std::int32_t>(grid.yFrom, 0); y < grid.yTo && y < n; ++y)
        for (std::int32_t x = 0; x < grid.xTo && x < n && out->count < out->capacity; ++x) {
            if (!map[y * n + x]) continue;
            FaceCandidate c{};
            c.x = std::int16_t(x);
            c.y = std::int16_t(y);
            c.direction = std::int16_t(map[y * n + x] - 100);
            c.offset0 = std::int16_t(y * n + x);
            c.offset1 = std::int16_t((y / 2) * (n / 2) + x / 2);
            c.offset2 = std::int16_t((y / 4) * (n / 4) + x / 4);
            out->items[out->count++] = c;
        }
}

enum class ScanKind { kCascade, kSecondDetector };

// One scan of a search's window (the window image of its area at scale, window pixels per image
// pixel, around (x, y) of level 0), turned a quarter at a time through `rotations` rotations.
struct WindowScan {
    ScanKind kind;
    std::uint8_t* buffer;                  // the search's work buffer, also the turn's scratch
    std::int32_t* foundRotation;           // null, or set to the rotation of a strong face
    const std::int32_t* excludedRotation;  // null, or a rotation the scan skips
    FaceDetectorModel* model;
    float x, y, scale;
    std::int32_t angleOffset;  // degrees
    FaceScanGrid grid;
    std::int32_t rotations;
};

// Writes the faces of one rotation into the face-eye list. kFcomFaceEyeListFull when the second
// detector's scan would fill the list.
FCOMError WriteFaces(const CandidateList& list, std::int32_t n, std::int32_t rotation,
                     const WindowScan& scan, SFCOMFaceEyeList* faces) {
    const ScanKind kind = scan.kind;
    const float scale = scan.scale;
    // Undoes both the clockwise quarter turns of the planes and the angle of the prepared window.
    // Rotation 1 with an offset of 30 gives -120 degrees.
    const std::int32_t t = -90 * rotation - scan.angleOffset;
    const FaceWindowMapping map(n, float(t), scale, scan.x, scan.y);
    const auto* items = static_cast<const FaceListItem*>(list.items);
    for (std::int32_t i = 0; i < list.count; ++i) {
        const FaceListItem& face = items[i];
        const float a = float(face.score), b = float(face.verifyScore);
        const bool frontal = face.tilt == 0;
        // Frontal and turned faces have different divisors. Scores of 1500 and 750 add up to 9000,
        // which gives 300 for a frontal face, not yet strong since the test is strictly greater,
        // and about 333 for a turned one. For the second detector a frontal face drops the
        // verification score: 5 * 1500 / 30 = 250.
        float score = frontal ? (5 * a + 2 * b) / 30 : (5 * a + 2 * b) / 27;
        if (kind == ScanKind::kSecondDetector && frontal) score = 5 * a / 30;
        // The rotation is stored through the caller's pointer, so it outlives this scan:
        // ScanWindow then skips all other rotations, in this window and in later ones given the
        // same pointer. A negative value means none found yet.
        if (kind == ScanKind::kCascade && scan.foundRotation && score > kStrongFace)
            *scan.foundRotation = rotation;
        SFCOMFaceEye item{};
        // The first eye is landmark B, the second landmark A.
        const float fx = float(face.landmarkBX), fy = float(face.landmarkBY);
        const float sx = float(face.landmarkAX), sy = float(face.landmarkAY);
        float cx = float(face.centreX), cy = float(face.centreY);
        // For half-turned faces the centre moves by a quarter of the distance between the
        // landmarks, towards landmark B at -45 and towards landmark A at 45.
        if (face.tilt == -45) {
            cx += (fx - sx) / 4;
            cy += (fy - sy) / 4;
        } else if (face.tilt == 45) {
            cx += (sx - fx) / 4;
            cy += (sy - fy) / 4;
        }
        const SFCOMFacePoint centre = map.Map(cx, cy);
        // The box covers 32 window pixels and stays parallel to the image axes whatever the angle.
        // At scale 0.5 it reaches 32 image pixels to each side of the centre.
        const float reach = 16 / scale;
        item.left = centre.x - reach;
        item.right = centre.x + reach;
        item.top = centre.y - reach;
        item.bottom = centre.y + reach;
        if (frontal) {
            item.expectedEyePos[0] = map.Map(fx, fy);
            item.expectedEyePos[1] = map.Map(sx, sy);
            item.profile = 0;
        } else if (face.tilt == -90 || face.tilt == -45) {
            // A turned face has one usable eye position, which is stored twice so that readers of
            // either entry get a valid point.
            item.expectedEyePos[0] = item.expectedEyePos[1] = map.Map(sx, sy);
            item.profile = -90;
        } else {
            item.expectedEyePos[0] = item.expectedEyePos[1] = map.Map(fx, fy);
            item.profile = 90;
        }
        item.angle = t;
        // The cascade also reports a tilt inside the rotation, 330 meaning -30. With t = -90 and a
        // face angle of 330 the stored angle is -120.
        if (kind == ScanKind::kCascade) {
            if (face.angle == 330) item.angle -= 30;
            if (face.angle == 30) item.angle += 30;
        }
        item.scale = scale;
        item.score = score;
        item.detected = 1;
        item.reserved = 0;
        if (kind == ScanKind::kSecondDetector) {
            // The second detector gives up the whole list when it runs out of room: the count goes
            // to zero, earlier faces included, and the error ends the search.
            if (faces->count + 1 >= kFaceEyeCapacity) {
                faces->count = 0;
                return kFcomFaceEyeListFull;
            }
            faces->items[faces->count++] = item;
        } else {
            // The cascade never fails on a full list. Once the count is 4093 it stops growing, and
            // each further face is written over the same slot just past the counted ones, so the
            // list needs room for at least 4094 items.
            faces->items[faces->count] = item;
            if (faces->count + 1 < kScanCountLimit) ++faces->count;
        }
    }
    return kFcomSuccess;
}

// The window scan the searches share (the design's scanFaceWindow): 0, the second detector's
// kFcomFaceEyeListFull, or the plain 10 when the face list buffer cannot be had.
FCOMError ScanWindow(SearchArea& area, const WindowScan& scan, SFCOMFaceEyeList* faces) {
    const std::int32_t n = area.side;
    std::uint8_t* const p0 = area.pyramid[0].samples;
    std::uint8_t* const p1 = area.pyramid[1].samples;
    std::uint8_t* const p2 = area.pyramid[2].samples;
    CandidateSet* const seeds = &area.seeds;
    CandidateSet* const survivors = &area.survivors;
    PlaneRecord* const pyramid = area.pyramid;
    FaceDetectorModel* const model = scan.model;
    const ScanKind kind = scan.kind;
    const FaceScanGrid grid = scan.grid;
    MakePyramid(area.work, n, area.half, area.quarter, p0, p1, p2, scan.buffer);
    FCOMError result = kFcomSuccess;
    for (std::int32_t r = 0; r < scan.rotations && result == kFcomSuccess; ++r) {
        // Read anew for each rotation: a strong face found in rotation 1 makes this same loop skip
        // rotations 2 and 3.
        const bool skip =
            (scan.foundRotation && *scan.foundRotation >= 0 && *scan.foundRotation != r) ||
            (scan.excludedRotation && *scan.excludedRotation == r);
        if (!skip) {
            CandidateSet* found = seeds;
            if (kind == ScanKind::kCascade) {
                // The cascade runs twice: two stages on the coarse seeds, then, after Widen has
                // refilled the neighbourhoods of what is left, the same two plus rescoring and
                // verification at single-pixel steps. The result is read from the first set passed
                // to applyStage, which is why the two sets change places after Widen and found
                // ends up as survivors.
                SeedGrid(seeds, grid, n, -1);
                g_services.applyStage(model, pyramid, 0, 1, seeds, survivors,
                                      kStageDirectionChoice);
                g_services.applyStage(model, pyramid, 0, 1, seeds, survivors, kStageSecondSegment);
                Widen(*seeds, survivors, area.map, grid, n);
                g_services.applyStage(model, pyramid, 0, 1, survivors, seeds,
                                      kStageDirectionChoice);
                g_services.applyStage(model, pyramid, 0, 1, survivors, seeds, kStageSecondSegment);
                g_services.applyStage(model, pyramid, 0, 1, survivors, seeds, kStageFullRescoring);
                g_services.applyStage(model, pyramid, 0, 1, survivors, seeds, kStageVerification);
                found = survivors;
            } else {
                SeedGrid(seeds, grid, n, 0);
                g_services.applyAtCandidates(model, pyramid, 0, 1, seeds, survivors);
            }
            if (found->count > 0) {
                void* block = DetectAllocArray(kFaceListRoom, sizeof(FaceListItem));
                if (!block) return kFcomPlainOutOfMemory;
                CandidateList list{block, std::int32_t(sizeof(FaceListItem)), kFaceListRoom, 0};
                std::int16_t option = 1;
                g_services.clearFaces(&list);
                if (kind == ScanKind::kCascade)
                    g_services.appendFaces(model, found, 1024, &option, &list);
                else
                    g_services.appendFacesEx(model, found, 1024, &option, &list);
                g_services.removeDuplicates(&list);
                g_services.mergeOverlaps(&list, 1);
                result = WriteFaces(list, n, r, scan, faces);
                DetectFree(block);
            }
        }
        // Done for skipped rotations too, since the planes must have been turned r times when
        // rotation r is scanned. All three levels turn together, or the candidates' offsets would
        // point at different places in each.
        TurnPlane(p0, n, scan.buffer);
        TurnPlane(p1, area.half, scan.buffer);
        TurnPlane(p2, area.quarter, scan.buffer);
    }
    return result;
}

// A scan result of the plain 10 becomes the search's out-of-memory word.
FCOMError SearchResult(FCOMError scan, SFCOMFaceEyeList* faces) {
    if (scan == kFcomPlainOutOfMemory) return OutOfMemory(faces);
    return scan;
}

// The searches that size faces from the candidate's own scale.
enum class EyeSizeKind { kUpright, kTilted, kSecondDetector, kFrontal };

// Works on the plain window samples, without the pyramid, the contrast normalisation or the
// quarter turns, and borrows the largest pyramid plane as the detector's input.
FCOMError FrontalWindow(SearchArea& area, FaceDetectorModel* /*model*/, float x, float y, float s,
                        std::int32_t a, SFCOMFaceEyeList* faces) {
    const std::int32_t n = area.side;
    std::uint8_t* plane = area.pyramid[0].samples;
    const Int32Image& w = *area.work->window;
    for (std::int32_t row = 0; row < n; ++row) {
        const auto* line = reinterpret_cast<const std::int32_t*>(
            reinterpret_cast<const std::uint8_t*>(w.planes[0]) + std::size_t(row) * w.stride);
        for (std::int32_t col = 0; col < n; ++col)
            plane[row * n + col] = std::uint8_t(line[col] & 0xFF);
    }
    t_FaceInfo found[kFrontalFaceRoom]{};
    // Carries the room in and the number of faces out. The loop below is still held to the array's
    // size, whatever comes back.
    std::int32_t count = kFrontalFaceRoom;
    const std::int32_t result =
        g_services.detectFrontal(plane, n, n, 2, 2, -1, 0, 1, 1, 1, 0, found, &count);
    // A detector error counts as a window without faces, so the search goes on with the next
    // scale.
    if (result != 0) return kFcomSuccess;
    const FaceWindowMapping map(n, float(-a), s, x, y);
    for (std::int32_t i = 0; i < count && i < kFrontalFaceRoom; ++i) {
        // Stops at 4093 entries and drops the rest, where the cascade would keep overwriting the
        // slot after the last.
        if (faces->count >= kScanCountLimit - 1) break;
        const t_FaceInfo& f = found[i];
        SFCOMFaceEye item{};
        // Map takes sixteenths of a window pixel while this detector's coordinates are whole
        // pixels, hence the factor of 16.
        const SFCOMFacePoint centre = map.Map(16.0f * f.centreX, 16.0f * f.centreY);
        // Only protects the division in the scale below; the box uses the raw value, so a half
        // side of zero gives an empty box.
        const std::int32_t hs = f.halfSide == 0 ? 1 : f.halfSide;
        item.left = centre.x - float(f.halfSide) / s;
        item.right = centre.x + float(f.halfSide) / s;
        item.top = centre.y - float(f.halfSide) / s;
        item.bottom = centre.y + float(f.halfSide) / s;
        item.expectedEyePos[0] = map.Map(16.0f * f.point1X, 16.0f * f.point1Y);
        item.expectedEyePos[1] = map.Map(16.0f * f.point2X, 16.0f * f.point2Y);
        item.score = float(f.score);
        item.angle = f.angle - a;
        item.profile = 0;
        item.detected = 1;
        item.reserved = 0;
        // The scale at which this face would be 32 pixels wide, which is what the cascade's faces
        // store. With s = 0.5 and a half side of 8 it is 16 / 16 = 1, and 16 / 1 equals the 8 /
        // 0.5 pixels used for the box.
        item.scale = (s * 32) / float(2 * hs);
        faces->items[faces->count++] = item;
    }
    return kFcomSuccess;
}

// Tries up to ten sizes at one angle (upright) or three, each in its own prepared window. Faces
// are appended as they are found, so an error from PrepareWindow leaves those of earlier windows
// in the list. The frontal kind uses neither excludedRotation nor workBuffer.
FCOMError SearchByEyeSize(EyeSizeKind kind, FcomInstance* instance, const FcomImageSet* ySet,
                          const SFCOMEyeList* eyes, std::int32_t index, SFCOMFaceEyeList* faces,
                          std::int32_t side, std::int32_t* excludedRotation,
                          std::uint8_t* workBuffer, FaceDetectorModel* model,
                          std::int32_t angleOffset) {
    const FCOMError bad = CheckSearchArguments(instance, ySet, eyes, faces);
    if (bad != kFcomSuccess) return bad;
    if (index < 0 || index >= eyes->count) return kFcomFaceEyeInvalid;
    ReportProgress(instance, eyes);
    SearchArea area;
    if (!area.Make(side)) return OutOfMemory(faces);
    // The mask is set on the caller's model and not restored, so each search sets its own before
    // scanning and must not rely on what an earlier one left.
    switch (kind) {
        case EyeSizeKind::kUpright:
            g_services.setDirectionMask(model, 1, 0, -1);
            break;
        case EyeSizeKind::kTilted:
            g_services.setDirectionMaskEx(model, 1, 0, 0);
            break;
        case EyeSizeKind::kSecondDetector:
            g_services.setDirectionMaskEx(model, 1, 0, -1);
            break;
        case EyeSizeKind::kFrontal:
            break;
    }
    const SFCOMRedEyeCandidate& c = eyes->items[index];
    const float* divisors = kind == EyeSizeKind::kTilted ? kTiltedDivisors : kEyeDivisors;
    const bool oneAngle = kind == EyeSizeKind::kUpright;
    const std::int32_t angles[3] = {angleOffset, angleOffset - 30, angleOffset + 30};
    // The divisor index at which the second detector found a face scoring above 500. It carries
    // over to the remaining angles: locked at 7, only indices 6, 7 and 8 are tried from then on.
    std::int32_t locked = -1;
    for (std::int32_t ai = 0; ai < (oneAngle ? 1 : 3); ++ai) {
        const std::int32_t a = angles[ai];
        for (const std::int32_t i : kDivisorOrder) {
            if (kind == EyeSizeKind::kSecondDetector && locked >= 0 &&
                (i < locked - 1 || i > locked + 1))
                continue;
            const float s = c.scale / divisors[i];
            if (!ExpectedFaceFits(s, c.scale)) continue;
            // With a single angle the search is over; with three, only the present angle ends and
            // the next starts again from the middle divisor.
            if (AlreadyExplained(eyes, index, faces, s, 9) && c.score < 2.0f) {
                if (oneAngle) return kFcomSuccess;
                break;
            }
            const std::int32_t level = LevelOf(ySet, s);
            if (level < 0) continue;
            const FCOMError prepared = PrepareWindow(ySet, area.work, level, -a, s, c.x, c.y);
            if (prepared != kFcomSuccess) return prepared;
            FCOMError result = kFcomSuccess;
            if (kind == EyeSizeKind::kFrontal) {
                result = FrontalWindow(area, model, c.x, c.y, s, a, faces);
            } else {
                // Remembering the old count limits the lock test to faces of this window, so a
                // strong face from an earlier search cannot set the lock.
                const std::int32_t before = faces->count;
                result = SearchResult(
                    ScanWindow(area,
                               {kind == EyeSizeKind::kSecondDetector ? ScanKind::kSecondDetector
                                                                     : ScanKind::kCascade,
                                workBuffer, nullptr, excludedRotation, model, c.x, c.y, s, a,
                                kCandidateGrid, 4},
                               faces),
                    faces);
                if (kind == EyeSizeKind::kSecondDetector && locked < 0 && result == kFcomSuccess)
                    for (std::int32_t f = before; f < faces->count; ++f)
                        if (faces->items[f].score > 500) locked = i;
            }
            if (result != kFcomSuccess) return result;
        }
    }
    return kFcomSuccess;
}

}  // namespace

FaceLibraryServices DefaultFaceLibraryServices() {
    // The initialiser is positional, so the order must follow the fields of FaceLibraryServices.
    return {CheckDetectionImageList,
            PrepareDetectionImage,
            NormaliseLocalContrast,
            SetDirectionMask,
            SetDirectionMaskEx,
            ApplyFaceHistNew2,
            ApplyFaceHistToCandidates,
            AppendFaceList2,
            AppendFaceList2Ex,
            candidates_clear,
            candidates_remove_duplicates,
            candidates_merge_overlaps,
            DetectFrontalFaces};
}

// The table is copied, so the caller's struct need not outlive the call. Null brings the defaults
// back.
void SetFaceLibraryServices(const FaceLibraryServices* services) {
    g_services = services ? *services : DefaultFaceLibraryServices();
}

const FaceLibraryServices& CurrentFaceLibraryServices() {
    return g_services;
}

// The mapping turns about the window centre h and then scales and shifts so that h lands on (x,
// y). It must get the same side, scale and centre as the prepared window.
FaceWindowMapping::FaceWindowMapping(std::int32_t side, float angleDegrees, float scale_, float x_,
                                     float y_)
    : c(std::cos(angleDegrees * kPi / 180)),
      s(std::sin(angleDegrees * kPi / 180)),
      h(float(side / 2)),
      scale(scale_),
      x(x_),
      y(y_) {}

SFCOMFacePoint FaceWindowMapping::Map(float px16, float py16) const {
    // Worked through for side 32, angle -90, scale 0.5 and centre (100, 80): the input (320, 256)
    // gives u = 4, v = 0, turns to X = 16, Y = 12 and ends at (100, 72).
    const float u = px16 / 16 - h, v = py16 / 16 - h;
    const float X = c * u - s * v + h, Y = s * u + c * v + h;
    return {X / scale + (x - h / scale), Y / scale + (y - h / scale)};
}

FCOMError createDetectorWork(FaceDetectorWork** out, std::int32_t width, std::int32_t height) {
    if (!out) return kFcomFaceEyeInvalid;
    *out = nullptr;
    auto* work = static_cast<FaceDetectorWork*>(DetectAllocZero(sizeof(FaceDetectorWork)));
    if (!work) return kFcomFaceEyeOutOfMemory;
    // The height comes before the width in this call. Any failure of it is reported as lack of
    // memory.
    if (CreateInt32Image(&work->window, height, width, 0, 1) != kFcomSuccess) {
        DetectFree(work);
        return kFcomFaceEyeOutOfMemory;
    }
    work->width = width;
    work->height = height;
    *out = work;
    return kFcomSuccess;
}

FCOMError releaseDetectorWork(FaceDetectorWork* work) {
    if (!work) return kFcomFaceEyeInvalid;
    ReleaseInt32Image(work->window);
    DetectFree(work);
    return kFcomSuccess;
}

// Takes its scales from the image size rather than the candidate's, which serves only to filter
// them. A strong face's rotation is kept in foundRotation, so later scales scan that rotation
// alone.
FCOMError searchFaceByImageSize(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                                const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                                std::int32_t* foundRotation, std::uint8_t* workBuffer,
                                FaceDetectorModel* model, std::int32_t angleOffset) {
    const FCOMError bad = CheckSearchArguments(instance, ySet, eyes, faces);
    if (bad != kFcomSuccess) return bad;
    if (index < 0 || index >= eyes->count) return kFcomFaceEyeInvalid;
    ReportProgress(instance, eyes);
    SearchArea area;
    if (!area.Make(side)) return OutOfMemory(faces);
    g_services.setDirectionMask(model, 1, 0, -1);
    const SFCOMRedEyeCandidate& c = eyes->items[index];
    const float m = float(std::min(ySet->images[0].width, ySet->images[0].height));
    // The first scale makes m * s equal to 372, or 248 with an angle offset, so the first face
    // size is a twelfth or an eighth of the shorter side. Each step enlarges the face by the
    // fourth root of 2, doubling it every four steps, until m * s is 30 or less: 15 scales without
    // an offset, 13 with one.
    const float k = angleOffset != 0 ? 0.15f : 0.1f;
    for (float s = (37.2f / k) / m; m * s > 30; s /= 1.1892071f) {
        if (!ExpectedFaceFits(s, c.scale)) continue;
        // Ends the search at once, with tighter limits than SearchByEyeSize: a distance of 6
        // instead of 9 and a score below 1.4 instead of 2.
        if (AlreadyExplained(eyes, index, faces, s, 6) && c.score < 1.4f) return kFcomSuccess;
        const std::int32_t level = LevelOf(ySet, s);
        if (level < 0) continue;
        const FCOMError prepared = PrepareWindow(ySet, area.work, level, -angleOffset, s, c.x, c.y);
        if (prepared != kFcomSuccess) return prepared;
        const FCOMError result =
            SearchResult(ScanWindow(area,
                                    {ScanKind::kCascade, workBuffer, foundRotation, nullptr, model,
                                     c.x, c.y, s, angleOffset, kCandidateGrid, 4},
                                    faces),
                         faces);
        if (result != kFcomSuccess) return result;
    }
    return kFcomSuccess;
}

FCOMError searchFaceByEyeSize(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                              const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                              std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                              std::int32_t* excludedRotation, std::uint8_t* workBuffer,
                              FaceDetectorModel* model, std::int32_t angleOffset) {
    return SearchByEyeSize(EyeSizeKind::kUpright, instance, ySet, eyes, index, faces, side,
                           excludedRotation, workBuffer, model, angleOffset);
}

FCOMError searchTiltedFaceByEyeSize(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                                    const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                    std::int32_t index, SFCOMFaceEyeList* faces, std::int32_t side,
                                    std::int32_t* excludedRotation, std::uint8_t* workBuffer,
                                    FaceDetectorModel* model, std::int32_t angleOffset) {
    return SearchByEyeSize(EyeSizeKind::kTilted, instance, ySet, eyes, index, faces, side,
                           excludedRotation, workBuffer, model, angleOffset);
}

FCOMError searchFaceWithSecondDetector(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                                       const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                       std::int32_t index, SFCOMFaceEyeList* faces,
                                       std::int32_t side, std::int32_t* excludedRotation,
                                       std::uint8_t* workBuffer, FaceDetectorModel* model,
                                       std::int32_t angleOffset) {
    return SearchByEyeSize(EyeSizeKind::kSecondDetector, instance, ySet, eyes, index, faces, side,
                           excludedRotation, workBuffer, model, angleOffset);
}

FCOMError searchFaceWithFrontalDetector(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                                        const FcomImageSet* ySet, const SFCOMEyeList* eyes,
                                        std::int32_t index, SFCOMFaceEyeList* faces,
                                        std::int32_t side, std::int32_t* excludedRotation,
                                        std::uint8_t* workBuffer, FaceDetectorModel* model,
                                        std::int32_t angleOffset) {
    return SearchByEyeSize(EyeSizeKind::kFrontal, instance, ySet, eyes, index, faces, side,
                           excludedRotation, workBuffer, model, angleOffset);
}

// Looks again around a known point, so it needs no eye list, reports no progress and scans one
// rotation only. The angle has the sign of the angle stored in a face item: b goes to
// PrepareWindow and -b to the scan, so rotation 0 stores b again.
FCOMError recheckFaceAround(FcomInstance* instance, const FcomImageSet* /*rgbSet*/,
                            const FcomImageSet* ySet, std::int32_t x, std::int32_t y, double score,
                            SFCOMFaceEyeList* faces, std::int32_t side, std::uint8_t* workBuffer,
                            FaceDetectorModel* model, float scale, std::int32_t angle) {
    if (!ImageListUsable(ySet) || !instance || !faces || !faces->items) return kFcomFaceEyeInvalid;
    SearchArea area;
    if (!area.Make(side)) return OutOfMemory(faces);
    g_services.setDirectionMaskEx(model, 1, 0, -1);
    const float step = 0.92f;
    float scales[7];
    std::int32_t count = 0;
    // A good score gets five scales, from 0.92 to about 1.28 times the given one. A lower score
    // gets seven, starting at about 0.78. With three angles that makes 15 or 21 windows, less
    // those for which LevelOf finds no level.
    if (score >= 300) {
        for (const float f : {step, 1.0f, 1 / step, 1 / (step * step), 1 / (step * step * step)})
            scales[count++] = scale * f;
    } else {
        for (std::int32_t e = 3; e >= -3; --e) scales[count++] = scale * std::pow(step, float(e));
    }
    for (const std::int32_t b : {angle - 15, angle, angle + 15}) {
        for (std::int32_t i = 0; i < count; ++i) {
            const float s = scales[i];
            const std::int32_t level = LevelOf(ySet, s);
            if (level < 0) continue;
            const FCOMError prepared =
                PrepareWindow(ySet, area.work, level, b, s, float(x), float(y));
            if (prepared != kFcomSuccess) return prepared;
            const FCOMError result =
                SearchResult(ScanWindow(area,
                                        {ScanKind::kCascade, workBuffer, nullptr, nullptr, model,
                                         float(x), float(y), s, -b, kRecheckGrid, 1},
                                        faces),
                             faces);
            if (result != kFcomSuccess) return result;
        }
    }
    return kFcomSuccess;
}

}  // namespace irisweep
