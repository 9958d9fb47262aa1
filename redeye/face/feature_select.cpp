/*
 * Reduces the detector's raw feature points to a plausible set per class and fills in classes that
 * were not found. FindFaceFeaturePoints runs the chain: detection, the best scores per class,
 * support between classes, a final pick, and completion when enough points remain. Support comes
 * from 100 x 100 maps, one cell per two patch pixels, that rate where one class lies relative to
 * another. The steps rework one caller-owned array in place: kept points move to the front and
 * *count shrinks, so anything behind it is discarded. The further field carries the support from
 * scoring to filtering.
 */
#include "face/feature_select.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "face/feature_detector.h"
#include "face/feature_models.h"
#include "support/detect_memory.h"

namespace irisweep {

namespace {

// Indexed by class minus the tilt's first class, so the order must follow the class numbers. An
// anchor is the map cell where the supporting point is placed when a map is read.
constexpr MapCell kAnchorsFrontal[kFrontalFeatureClasses] = {
    {41, 36}, {28, 35}, {58, 36}, {71, 35}, {41, 54}, {58, 54}, {38, 65}, {61, 65}, {50, 65},
    {50, 68}, {34, 33}, {34, 37}, {65, 33}, {65, 37}, {44, 64}, {55, 64}, {44, 68}, {55, 68}};
constexpr MapCell kAnchorsMinus45[kProfileFeatureClasses] = {{41, 36}, {31, 35}, {58, 36}, {73, 35},
                                                             {42, 54}, {42, 73}, {63, 74}};
constexpr MapCell kAnchors45[kProfileFeatureClasses] = {{41, 36}, {26, 35}, {58, 36}, {69, 35},
                                                        {57, 54}, {36, 74}, {57, 73}};

// Borrowed, not copied: installed maps must outlive their use. While this is null, the maps come
// from the model file.
const FeaturePositionMaps* g_maps = nullptr;

// Classes 10..27 by index: the eye band (10..13 and 20..23), the nose (14, 15) and the mouth
// (16..19 and 24..27).
enum class Band { kEyes, kNose, kMouth };
Band BandOf(std::int32_t i) {
    const std::int32_t c = 10 + i;
    if ((c >= 10 && c <= 13) || (c >= 20 && c <= 23)) return Band::kEyes;
    if (c == 14 || c == 15) return Band::kNose;
    return Band::kMouth;
}

// Weight of a point of class index a in support of class index b. It is not symmetric: a nose
// point counts fully for an eye class, but an eye point counts half for a nose class. Eyes and
// mouth do not support each other.
double FrontalWeight(std::int32_t b, std::int32_t a) {
    const Band supported = BandOf(b);
    const Band supporting = BandOf(a);
    switch (supported) {
        case Band::kEyes:
            return supporting == Band::kMouth ? 0.0 : 1.0;
        case Band::kNose:
            return supporting == Band::kNose ? 1.0 : 0.5;
        case Band::kMouth:
            return supporting == Band::kEyes ? 0.0 : 1.0;
    }
    return 0.0;
}

// Map M(b, a) of a tilt, or null.
const std::uint8_t* MapOf(std::int16_t tilt, std::int32_t b, std::int32_t a) {
    const FeaturePositionMaps& maps = GetFeaturePositionMaps();
    if (IsProfileTilt(tilt)) {
        const std::uint8_t* table = tilt == 45 ? maps.plus45 : maps.minus45;
        if (!table || b < 0 || a < 0 || b >= kProfileFeatureClasses || a >= kProfileFeatureClasses)
            return nullptr;
        return table + static_cast<std::size_t>(b) * kProfileMapBlock +
               static_cast<std::size_t>(a) * kMapBytes;
    }
    if (!maps.frontal || b < 0 || a < 0 || b >= kFrontalFeatureClasses ||
        a >= kFrontalFeatureClasses)
        return nullptr;
    return maps.frontal + static_cast<std::size_t>(b) * kFrontalMapBlock +
           static_cast<std::size_t>(a) * kMapBytes;
}

std::int32_t MapByte(const std::uint8_t* map, std::int32_t column, std::int32_t row) {
    if (!map || column < 0 || row < 0 || column > 99 || row > 99) return 0;
    return map[row * 100 + column];
}

// Negative or too large for a class of another tilt, so users check the range or leave that to
// MapOf.
std::int32_t ClassIndex(const t_FaceInfo& p, std::int16_t tilt) {
    return p.tiltOrClass - FeatureClassesOf(tilt).first;
}

std::int32_t ClampMap(std::int64_t v) {
    return static_cast<std::int32_t>(v < 0 ? 0 : v > 99 ? 99 : v);
}

}  // namespace

const FeaturePositionMaps& GetFeaturePositionMaps() {
    return g_maps ? *g_maps : FeatureModelsFromFiles().maps;
}

void SetFeaturePositionMaps(const FeaturePositionMaps* maps) {
    g_maps = maps;
}

const MapCell* FeatureAnchors(std::int16_t tilt) {
    if (tilt == 45) return kAnchors45;
    if (tilt == -45) return kAnchorsMinus45;
    return kAnchorsFrontal;
}

double FeatureSupportWeight(std::int16_t tilt, std::int32_t b, std::int32_t a) {
    if (IsProfileTilt(tilt)) return 1.0;
    if (b < 0 || a < 0 || b >= kFrontalFeatureClasses || a >= kFrontalFeatureClasses) return 0.0;
    return FrontalWeight(b, a);
}

// Looks the point up in its class's map with itself, where a zero byte rules the position out.
// Missing maps, foreign classes and centres beyond the map also read as 0 and answer 1, so without
// maps SelectTopPerClass keeps nothing.
std::int32_t IsOffPositionMap(const t_FaceInfo* point, std::int16_t tilt) {
    const std::int32_t i = ClassIndex(*point, tilt);
    if (point->centreX < 0 || point->centreY < 0) return 1;
    // Profile maps sit 20 pixels lower than the patch: centreY 50 reads row 35, where a frontal
    // face reads row 25. The sum is taken in 64 bits so that a large centreY cannot overflow.
    const std::int64_t row =
        IsProfileTilt(tilt) ? (std::int64_t{point->centreY} + 20) / 2 : point->centreY / 2;
    if (row > 99) return 1;
    return MapByte(MapOf(tilt, i, i), point->centreX / 2, static_cast<std::int32_t>(row)) == 0 ? 1
                                                                                               : 0;
}

// A partial selection sort: for each class in turn, up to picks rounds bring the best remaining
// score to slot out. The result is ordered by class and then by falling score, and points of
// classes outside the tilt are dropped.
void SelectTopPerClass(t_FaceInfo* points, std::int32_t* count, std::int32_t picks,
                       std::int16_t tilt) {
    const FeatureClassRange classes = FeatureClassesOf(tilt);
    std::int32_t out = 0;
    for (std::int32_t c = classes.first; c < classes.first + classes.count; ++c)
        for (std::int32_t k = 0; k < picks; ++k) {
            if (out >= *count) break;
            std::int32_t best = -9999;
            bool found = false;
            for (std::int32_t j = out; j < *count; ++j) {
                // The strict comparison keeps the first of equal scores met in the scan. Scores of
                // -9999 or less can never be picked.
                if (points[j].tiltOrClass != c || points[j].score <= best) continue;
                if (IsOffPositionMap(&points[j], tilt)) continue;
                // The displaced point moves to slot j and stays a candidate for later rounds, so
                // nothing is lost by the swap.
                std::swap(points[j], points[out]);
                best = points[out].score;
                found = true;
            }
            if (found) ++out;
        }
    *count = out;
}

// Gives each point the summed map values of the points of other classes, then lets
// KeepNearBestSupported drop the rest. Any earlier content of further is overwritten.
std::int32_t ScoreFeatureSupport(t_FaceInfo* points, std::int32_t* count, std::int32_t picks,
                                 std::int32_t threshold, std::int16_t tilt) {
    const FeatureClassRange classes = FeatureClassesOf(tilt);
    const MapCell* anchors = FeatureAnchors(tilt);
    const std::int32_t tables =
        IsProfileTilt(tilt) ? kProfileFeatureClasses : kFrontalFeatureClasses;
    std::int32_t perClass[kFrontalFeatureClasses] = {};
    for (std::int32_t j = 0; j < *count; ++j) {
        const std::int32_t i = points[j].tiltOrClass - classes.first;
        if (i >= 0 && i < tables) ++perClass[i];
        points[j].further = 0;
    }
    for (std::int32_t s = 0; s < *count; ++s) {
        t_FaceInfo& B = points[s];
        const std::int32_t b = B.tiltOrClass - classes.first;
        for (std::int32_t t = 0; t < *count; ++t) {
            const t_FaceInfo& A = points[t];
            const std::int32_t a = A.tiltOrClass - classes.first;
            if (a == b || a < 0 || a >= tables || b < 0 || b >= tables) continue;
            // Places A on its anchor and reads B's offset from there at half scale. With an anchor
            // column of 41, A at x = 80 and B at x = 60 give -10 + 41 = 31. Offsets beyond the map
            // use its border cells.
            const std::int32_t column =
                ClampMap((std::int64_t{B.centreX} - A.centreX) / 2 + anchors[a].column);
            const std::int32_t row =
                ClampMap((std::int64_t{B.centreY} - A.centreY) / 2 + anchors[a].row);
            const std::int32_t byte = MapByte(MapOf(tilt, b, a), column, row);
            std::int32_t v = static_cast<std::int32_t>(byte * FeatureSupportWeight(tilt, b, a));
            // Dividing by the number of points in class a stops a class with many hits from
            // outweighing the others. The factor 10 keeps one decimal place in integers until the
            // loop below removes it: byte 90 at weight 0.5 gives 45, and with three points in the
            // class 450 / 3 = 150, which adds 15 in the end.
            if (perClass[a] != 0) v = v * 10 / perClass[a];
            B.further += v;
        }
    }
    for (std::int32_t j = 0; j < *count; ++j) points[j].further /= 10;
    KeepNearBestSupported(points, count, picks, threshold, tilt);
    return 0;
}

// Keeps, per class, the best supported point and its class neighbours less than 10 pixels away. A
// class whose best support does not exceed the threshold loses all its points. The unnamed
// parameter has no effect.
void KeepNearBestSupported(t_FaceInfo* points, std::int32_t* count, std::int32_t,
                           std::int32_t threshold, std::int16_t tilt) {
    const FeatureClassRange classes = FeatureClassesOf(tilt);
    std::int32_t out = 0;
    for (std::int32_t c = classes.first; c < classes.first + classes.count; ++c) {
        std::int32_t bestSupport = -100;
        std::int32_t best = -1;
        for (std::int32_t j = out; j < *count; ++j)
            if (points[j].tiltOrClass == c && points[j].further > bestSupport) {
                bestSupport = points[j].further;
                best = j;
            }
        if (best < 0 || bestSupport <= threshold) continue;
        // A copy is needed, because the swaps below can move the best point's record while
        // distances are still measured from it.
        const t_FaceInfo centre = points[best];
        for (std::int32_t j = out; j < *count; ++j) {
            if (points[j].tiltOrClass != c) continue;
            const double dx = points[j].centreX - centre.centreX;
            const double dy = points[j].centreY - centre.centreY;
            if (std::sqrt(dx * dx + dy * dy) >= 10.0) continue;
            std::swap(points[j], points[out]);
            ++out;
        }
    }
    *count = out;
}

// Adds one estimated point for each class of the tilt that has none, at the peak of a grid over
// the patch filled from the maps of the points present. Returns 1 only when the grid cannot be
// allocated; if add_face_list finds no room, the list stays unchanged and the result is still 0.
std::int32_t CompleteMissingClasses(t_FaceInfo* points, std::int32_t* count, std::int32_t capacity,
                                    std::int16_t tilt) {
    auto* grid = static_cast<std::int16_t*>(DetectAllocArray(100 * 100, sizeof(std::int16_t)));
    if (!grid) return 1;
    const FeatureClassRange classes = FeatureClassesOf(tilt);
    const MapCell* anchors = FeatureAnchors(tilt);
    t_FaceInfo added[kFrontalFeatureClasses] = {};
    std::int32_t k = 0;
    for (std::int32_t c = classes.first; c < classes.first + classes.count; ++c) {
        bool present = false;
        for (std::int32_t j = 0; j < *count && !present; ++j) present = points[j].tiltOrClass == c;
        if (present) continue;
        const std::int32_t ci = c - classes.first;
        for (std::int32_t g = 0; g < 100 * 100; ++g) grid[g] = 0;
        for (std::int32_t j = 0; j < *count; ++j) {
            const std::int32_t a = points[j].tiltOrClass - classes.first;
            if (a < 0 ||
                a >= (IsProfileTilt(tilt) ? kProfileFeatureClasses : kFrontalFeatureClasses))
                continue;
            if (FeatureSupportWeight(tilt, ci, a) == 0.0) continue;
            const std::uint8_t* map = MapOf(tilt, ci, a);
            // The same geometry as in ScoreFeatureSupport, solved for the missing point: a point
            // at x = 80 with anchor column 41 gives base 1, so grid column 30, patch x = 60, reads
            // map column 31.
            const std::int32_t baseColumn = anchors[a].column - points[j].centreX / 2;
            const std::int32_t baseRow = anchors[a].row - points[j].centreY / 2;
            for (std::int32_t row = 0; row < 100; ++row) {
                const std::int32_t mr = baseRow + row;
                if (mr < 0 || mr > 99) continue;
                for (std::int32_t column = 0; column < 100; ++column) {
                    const std::int32_t mc = baseColumn + column;
                    if (mc < 0 || mc > 99) continue;
                    grid[row * 100 + column] = static_cast<std::int16_t>(MapByte(map, mc, mr));
                }
            }
        }
        std::int32_t peak = 0;
        // The strict comparison keeps the first peak in row order. An all-zero grid therefore
        // yields cell 0, the patch corner (0, 0).
        for (std::int32_t g = 1; g < 100 * 100; ++g)
            if (grid[g] > grid[peak]) peak = g;
        t_FaceInfo& p = added[k++];
        p = {};
        p.centreX = 2 * (peak % 100);
        p.centreY = 2 * (peak / 100);
        p.halfSide = 100;
        p.tiltOrClass = static_cast<std::int16_t>(c);
        // Score and further of -1 mark the point as estimated rather than detected.
        p.score = -1;
        p.further = -1;
    }
    DetectFree(grid);
    if (k > 0) add_face_list(added, k, points, count, capacity, 1.0);
    return 0;
}

std::int32_t add_face_list(const t_FaceInfo* source, std::int32_t n, t_FaceInfo* destination,
                           std::int32_t* count, std::int32_t capacity, double divisor) {
    // All or nothing: the check comes before any write, and the 64-bit sum cannot overflow.
    if (static_cast<std::int64_t>(*count) + n > capacity) {
        std::fputs("Error! in add_face_list\n", stdout);
        return 1;
    }
    auto scaled = [divisor](std::int32_t v) {
        // Adding 0.5 before the cast rounds non-negative values to the nearest integer: 7 with
        // divisor 2 gives 4. Only coordinates and halfSide are scaled.
        return static_cast<std::int32_t>(v / divisor + 0.5);
    };
    for (std::int32_t j = 0; j < n; ++j) {
        const t_FaceInfo& s = source[j];
        t_FaceInfo& d = destination[*count + j];
        d.point1X = scaled(s.point1X);
        d.point1Y = scaled(s.point1Y);
        d.point2X = scaled(s.point2X);
        d.point2Y = scaled(s.point2Y);
        d.centreX = scaled(s.centreX);
        d.centreY = scaled(s.centreY);
        d.halfSide = scaled(s.halfSide);
        d.angle = s.angle;
        d.tiltOrClass = s.tiltOrClass;
        d.score = s.score;
        d.number = s.number;
        d.further = s.further;
    }
    *count += n;
    return 0;
}

std::int32_t FindFaceFeaturePoints(const std::uint8_t* patch, std::int32_t width,
                                   std::int32_t height, t_FaceInfo* points, std::int32_t* count,
                                   std::int32_t capacity, std::int32_t, std::int32_t picks,
                                   std::int32_t secondPass, std::int16_t tilt) {
    const bool profile = IsProfileTilt(tilt);
    *count = std::min<std::int32_t>(capacity, kFeatureItemsPerPass);
    const std::int32_t result =
        DetectFacialFeatures(patch, width, height, points, count, profile ? 0 : secondPass, tilt);
    // Any nonzero result ends the chain, including the one for points left over, so the list is
    // then returned unfiltered.
    if (result != 0) return result;
    SelectTopPerClass(points, count, 5, tilt);
    // Trimming to five per class first bounds the pairwise scoring. Frontal points need a class
    // best above 30, profile points only above 0.
    ScoreFeatureSupport(points, count, 5, profile ? 0 : 30, tilt);
    SelectTopPerClass(points, count, picks, tilt);
    // Completion needs more than five points on a frontal face, or more than three on a profile;
    // with fewer, missing classes stay missing.
    if (*count > (profile ? 3 : 5)) return CompleteMissingClasses(points, count, capacity, tilt);
    return 0;
}

}  // namespace irisweep
