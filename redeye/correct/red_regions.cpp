#include <algorithm>
#include <cmath>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"
#include "correct/pupil_mask.h"

namespace irisweep {
namespace {

constexpr std::int32_t kMinCore = 4;
constexpr std::int32_t kMaxSplits = 2;
constexpr std::int32_t kShapeLimit = 2000;
constexpr std::int32_t kLastLabel = kRegionEntries - 1;

bool Empty(const std::uint8_t* plane, std::size_t n) {
    return std::all_of(plane, plane + n, [](std::uint8_t v) { return v == 0; });
}

// Half the radius of the disc of the same area (pi taken as 3.14159).
std::int32_t CoreRadius(std::int32_t pixels) {
    return static_cast<std::int32_t>(std::sqrt(pixels * 0.07957753876221914));
}

// Writes the label on out wherever the label image holds the region; labels above 254 are not
// handed out.
void WriteLabel(std::uint8_t* out, std::int32_t label, const std::uint8_t* pixels, std::size_t n,
                std::uint8_t region) {
    if (label > kLastLabel) return;
    for (std::size_t i = 0; i < n; ++i)
        if (pixels[i] == region) out[i] = static_cast<std::uint8_t>(label);
}

// Fills the gaps of each interior row that lie under the mask and have mask pixels both further
// right and further down: a zero pixel whose upper neighbour is set, once the row has met a set
// pixel past its first column. The two flags stay set for the rest of the row.
void FillRows(std::uint8_t* q, std::int32_t width, std::int32_t height) {
    for (std::int32_t y = 1; y + 1 < height; ++y) {
        std::uint8_t* row = q + static_cast<std::size_t>(y) * width;
        const std::uint8_t* above = row - width;
        bool rightSeen = false, belowSeen = false, started = false;
        for (std::int32_t x = 0; x < width; ++x) {
            if (row[x]) {
                if (x > 0) started = true;
                continue;
            }
            if (!above[x] || !started) continue;
            rightSeen = rightSeen ||
                        std::any_of(row + x, row + width, [](std::uint8_t v) { return v != 0; });
            for (std::int32_t yy = y; yy + 1 < height && !belowSeen; ++yy)
                belowSeen = q[static_cast<std::size_t>(yy) * width + x] != 0;
            if (rightSeen && belowSeen) row[x] = 1;
        }
    }
}

// Erodes w (width x height, one Erode8 and one Erode4 a round) through t.
void ErodeRound(std::uint8_t* w, std::uint8_t* t, std::int32_t width, std::int32_t height) {
    Erode8(w, width, height, t);
    Erode4(t, width, height, w);
}

void DilateRound(std::uint8_t* w, std::uint8_t* t, std::int32_t width, std::int32_t height) {
    Dilate8(w, width, height, t);
    Dilate4(t, width, height, w);
}

// The core of what is left in w: eroded k rounds and then as long as something stays, the
// largest piece of the last non-empty erosion grown back by as many rounds, pasted into the
// full window. 1 when the k rounds already empty it, else 0 or the labelling's error.
std::int32_t FindCore(std::uint8_t* w, std::uint8_t* s, std::uint8_t* t, std::int32_t width,
                      std::int32_t height, std::int32_t k, std::int32_t histogram[kRegionEntries]) {
    std::int32_t x0, y0, x1, y1;
    CropToBox(w, width, height, &x0, &y0, &x1, &y1);
    if (x0 > x1) return 1;
    const std::int32_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    const std::size_t cropped = EyePixels(cw, ch);
    for (std::int32_t i = 0; i < k; ++i) ErodeRound(w, t, cw, ch);
    if (Empty(w, cropped)) return 1;
    std::int32_t rounds = k;
    for (;;) {
        std::memcpy(s, w, cropped);
        ErodeRound(w, t, cw, ch);
        if (Empty(w, cropped)) break;
        ++rounds;
    }
    std::memcpy(w, s, cropped);
    std::int32_t pieces = 0;
    if (const std::int32_t r = LabelRegions(w, cw, ch, &pieces)) return r;
    KeepLargestRegion(w, cw, ch, pieces, histogram);
    for (std::int32_t i = 0; i < rounds; ++i) DilateRound(w, t, cw, ch);
    PasteFromBox(w, width, height, t, x0, y0, x1, y1);
    return 0;
}

}  // namespace

std::int32_t SplitRegionCores(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                              std::uint8_t* out, std::int32_t* nextLabel, std::int32_t minCore,
                              std::int32_t maxSplits, std::uint8_t* w, std::uint8_t* s,
                              std::uint8_t* t, std::int32_t region,
                              std::int32_t histogram[kRegionEntries]) {
    const std::size_t n = EyePixels(width, height);
    const auto label = static_cast<std::uint8_t>(region);
    std::int32_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = labels[i] == label ? 1 : 0;
        m += w[i];
    }
    std::int32_t r = CoreRadius(m);
    if (r < 2 * minCore) {
        WriteLabel(out, *nextLabel, labels, n, label);
        ++*nextLabel;
        return 0;
    }
    std::int32_t k = static_cast<std::int32_t>(std::max(0.2 * r, double(minCore)));
    for (std::int32_t splits = 0; splits < maxSplits;) {
        const std::int32_t found = FindCore(w, s, t, width, height, k, histogram);
        if (found == 1) return 0;  // the region contributes nothing more
        if (found != 0) return found;
        // The core's pixels of the region get the label; the rest of the region is what is left.
        std::int32_t remaining = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (labels[i] != label) continue;
            if (w[i]) {
                w[i] = 0;
                labels[i] = 0;
                if (*nextLabel <= kLastLabel) out[i] = static_cast<std::uint8_t>(*nextLabel);
            } else {
                w[i] = 1;
                ++remaining;
            }
        }
        if (remaining == m) return 0;  // an empty core would split nothing more
        ++*nextLabel;
        ++splits;
        m = remaining;
        r = CoreRadius(m);
        k = static_cast<std::int32_t>(std::max(0.2 * r, double(minCore)));
        if (r < minCore) return 0;
    }
    return 0;
}

// The cleaning proper, with the region table in place; p and q are the two masks.
static std::int32_t CleanWithTable(std::uint8_t* a, std::uint8_t* p, std::uint8_t* q,
                                   std::uint8_t* d, std::int32_t width, std::int32_t height,
                                   RegionTable* table) {
    const std::size_t n = EyePixels(width, height);
    FillIsolatedHoles(q, width, height, p);
    RemoveIsolatedPixels(p, width, height, q);
    Dilate8(q, width, height, p);
    Erode8(p, width, height, q);
    std::int32_t regions = 0;
    if (const std::int32_t r = LabelRegions(q, width, height, &regions)) return r;
    KeepCentralRegion(q, width, height, &regions, table);
    for (std::size_t i = 0; i < n; ++i) q[i] = q[i] ? 1 : 0;

    FillRows(q, width, height);
    CloseMask(q, width, height, p, 2);
    if (const std::int32_t r = LabelRegions(q, width, height, &regions)) return r;
    RemoveBorderRegions(q, width, height, 1, 1, &regions, table);

    std::memset(p, 0, n);
    std::int32_t nextLabel = 1;
    std::int32_t histogram[kRegionEntries];
    for (std::int32_t region = 1; region <= regions; ++region) {
        if (const std::int32_t r =
                SplitRegionCores(q, width, height, p, &nextLabel, kMinCore, kMaxSplits, d, d + n,
                                 d + 2 * n, region, histogram))
            return r;
    }
    std::int32_t cores = nextLabel - 1;
    RemoveBorderRegions(p, width, height, 1, 1, &cores, table);
    std::memcpy(q, p, n);
    std::int32_t found = 0;
    FilterRegionShapes(p, width, height, &cores, kShapeLimit, &found, table);
    // When no shape passes, the cores from before the shape filter are taken.
    std::uint8_t* kept = found ? p : q;
    KeepCentralRegion(kept, width, height, &cores, table);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = kept[i] == 0 ? 255 : static_cast<std::uint8_t>(kept[i] - 1);
    return 0;
}

std::int32_t CleanRedRegions(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c, std::uint8_t* d,
                             std::int32_t width, std::int32_t height) {
    const std::size_t n = EyePixels(width, height);
    std::uint8_t* p = c;
    std::uint8_t* q = c + n;
    SelectLevel(b, width, height, 1, q);
    // The binary plane is free from here on and holds the region table when it is large enough.
    const bool ownTable = n < sizeof(RegionTable);
    auto* table = ownTable ? static_cast<RegionTable*>(EyeAlloc(sizeof(RegionTable)))
                           : reinterpret_cast<RegionTable*>(b);
    if (!table) return kPupilNoMemory;
    const std::int32_t result = CleanWithTable(a, p, q, d, width, height, table);
    if (ownTable) EyeFree(table);
    return result;
}

}  // namespace irisweep
