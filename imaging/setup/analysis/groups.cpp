// Colour groups and subject selection. Integer arithmetic truncating, fractions in single
// precision.
#include "groups.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "color.h"
#include "state.h"

namespace presetta {

namespace {

// The skin cells of the 32 x 32 hue map over (Cb, Cr): row 31 - ((Cr + 128) >> 3), column
// (Cb + 128) >> 3; rows 5..15, each with its first and last skin column.
constexpr int kSkinFirstRow = 5;
// A cell's row counts down from the highest Cr. For example, Cb -20 and Cr 20 give row 31 - (148
// >> 3) = 13 and column 108 >> 3 = 13; row 13 is entry 8, {11, 15}, so the cell is skin.
constexpr int kSkinColumns[][2] = {{6, 7},  {6, 9},   {6, 10},  {7, 11},  {7, 12}, {8, 13},
                                   {9, 14}, {10, 15}, {11, 15}, {12, 15}, {13, 15}};

struct Tolerances {
    int yy, cb, cr;
};

// Limits are inclusive and compare two pixels, not a pixel with its group's mean, so a slow
// gradient can chain into one group whose ends differ by far more than the tolerances.
bool similar(const _ThumbnailData& t, const Tolerances& tol, int p, int q) {
    return std::abs(t.yy[q] - t.yy[p]) <= tol.yy && std::abs(t.ch3[q] - t.ch3[p]) <= tol.cb &&
           std::abs(t.ch1[q] - t.ch1[p]) <= tol.cr;
}

// The equivalence list of one pixel: up to four distinct labels in ascending order.
struct Equivalence {
    uint16_t label[4];
    int size = 0;

    // Only the first call stores a. Later calls rely on the caller passing the same a, which
    // LabelColourGroups does because labels[i] stays fixed while it visits the neighbours. Four
    // neighbours give at most four distinct labels, so a full list loses nothing.
    void add(uint16_t a, uint16_t b) {
        if (size == 0) {
            label[0] = std::min(a, b);
            label[1] = std::max(a, b);
            size = 2;
            return;
        }
        if (size == 4 || std::find(label, label + size, b) != label + size) return;
        int at = size;
        // Insertion from the end keeps the order: 5 added to {3, 9} moves 9 up and gives {3, 5,
        // 9}. The smallest label must stay first, since mergeLabels keeps that one.
        while (at > 0 && label[at - 1] > b) {
            label[at] = label[at - 1];
            --at;
        }
        label[at] = b;
        ++size;
    }
};

// Replaces the later labels of the list by the first in every pixel up to and including the
// current one.
void mergeLabels(uint16_t* labels, const Equivalence& eq, int upTo) {
    if (eq.size < 2) return;
    // Pixels after upTo have no label of this run yet, so the pass stops there. Rewriting at once
    // means that later neighbours already read the merged label.
    for (int i = 0; i <= upTo; ++i)
        if (std::find(eq.label + 1, eq.label + eq.size, labels[i]) != eq.label + eq.size)
            labels[i] = eq.label[0];
}

void widen(GroupRecord& g, int minX, int maxX, int minY, int maxY) {
    g.minX = static_cast<uint8_t>(std::min<int>(g.minX, minX));
    g.maxX = static_cast<uint8_t>(std::max<int>(g.maxX, maxX));
    g.minY = static_cast<uint8_t>(std::min<int>(g.minY, minY));
    g.maxY = static_cast<uint8_t>(std::max<int>(g.maxY, maxY));
}

// The box starts inside out, minima at the last column and row and maxima at 0, so that the first
// widen sets all four sides.
constexpr GroupRecord kEmptyBox{0, 0, 0, 127, 0, 91, 0};

int density(int level) {
    return kLevelDensity[std::clamp(level, 0, 255)];
}

// Expects a box already filled by widen, which makes both sides at least 1 and the division by the
// shorter one valid.
bool isSubjectShaped(const GroupRecord& g, int n) {
    if (g.minX == 0 || g.maxX == 127) return false;
    if ((g.minX < 4 && g.minY < 4) || (g.maxX > 123 && g.minY < 4) || (g.minX < 4 && g.maxY > 87) ||
        (g.maxX > 123 && g.maxY > 87))
        return false;
    // Each sum is twice the box's centre, so the shift by 3 gives the centre in cells of 4 pixels:
    // columns 40 and 60 give 100 >> 3 = 12, the cell of columns 48 to 51.
    const int zone = kZoneMap[(g.minY + g.maxY) >> 3][(g.minX + g.maxX) >> 3];
    if (zone == 0 || (zone == 1 && n > 500) || (zone >= 2 && n > 1280)) return false;
    if (g.meanY > 225 && n > 175) return false;
    const int w = g.maxX - g.minX + 1, h = g.maxY - g.minY + 1;
    // The ratio is truncated before the comparison: 47 by 6 gives 7 and passes, 48 by 6 gives 8
    // and is refused.
    if (std::max(w, h) > 54 || std::max(w, h) / std::min(w, h) >= 8) return false;
    // Groups that nearly fill their box are refused as too rectangular. In a 20 x 20 box the limit
    // is 340 pixels; in a 10 x 10 box, under the next rule, it is 95. Groups of 53 pixels or fewer
    // skip both tests.
    if (n >= 196 && n >= w * h * 17 / 20) return false;
    if (n > 53 && n < 196 && n >= w * h * 19 / 20) return false;
    return true;
}

// The fraction of the subject's histogram, from the top, whose level the tone curve favours.
float topFraction(int flash, int32_t bvNum, int32_t bvDen) {
    const double bv = bvDen ? static_cast<double>(bvNum) / bvDen : 0;
    // Bit 0 of flash chooses the curve. The pieces meet at their joints, so brightness causes no
    // jump: without the bit 0.61 at -1 and 0.45 at 7, with it 0.45 at 0, 0.5 at 5 and 0.4 at 10. A
    // zero denominator has a fixed value of its own.
    if (!(flash & 1)) {
        if (bvDen == 0) return 0.5f;
        if (bv < -1) return 0.61f;
        if (bv < 7) return static_cast<float>(0.59f - 0.02f * bv);
        return 0.45f;
    }
    if (bvDen == 0 || bv < 0) return 0.45f;
    if (bv < 5) return static_cast<float>(0.01f * bv + 0.45f);
    if (bv < 10) return static_cast<float>(0.6f - 0.02f * bv);
    return 0.4f;
}

}  // namespace

// Labels the thumbnail in one raster scan, merging as it goes. The tolerances must be in the
// analysis results beforehand. Merged labels leave gaps in the numbering, so nextgrp counts labels
// issued, not groups; CollectGroupStatistics closes the gaps.
void LabelColourGroups(const _ThumbnailData& t) {
    PresettaState& s = State();
    AnalysisResults& a = s.analysis;
    uint16_t* labels = s.work->labels;
    const Tolerances tol{a.toler, a.tol_cb, a.tol_cr};
    int next = 0;
    labels[0] = static_cast<uint16_t>(next++);
    for (int x = 1; x < kThumbWidth; ++x)
        labels[x] = similar(t, tol, x, x - 1) ? labels[x - 1] : static_cast<uint16_t>(next++);

    for (int y = 1; y < kThumbHeight; ++y)
        for (int x = 0; x < kThumbWidth; ++x) {
            const int i = y * kThumbWidth + x, up = i - kThumbWidth;
            // Left, up-left, up, up-right, as far as the row has them.
            int neighbours[4], count = 0;
            if (x > 0) neighbours[count++] = i - 1;
            if (x > 0) neighbours[count++] = up - 1;
            neighbours[count++] = up;
            if (x < kThumbWidth - 1) neighbours[count++] = up + 1;

            Equivalence eq;
            bool labelled = false;
            for (int k = 0; k < count; ++k) {
                const int q = neighbours[k];
                if (!similar(t, tol, i, q)) continue;
                if (!labelled) {
                    // The first similar neighbour gives the label; any other similar neighbour
                    // with a different label shows that two groups touch here and must become one.
                    labels[i] = labels[q];
                    labelled = true;
                } else if (labels[q] != labels[i]) {
                    eq.add(labels[i], labels[q]);
                }
            }
            if (labelled)
                mergeLabels(labels, eq, i);
            else
                labels[i] = static_cast<uint16_t>(next++);
        }
    a.nextgrp = next;
}

// Renumbers the labels densely in order of first appearance, then gathers sums, means and boxes.
// Returns 1 when there are too many groups, with allgrpno set but labels, counts and records not
// yet rewritten.
int CollectGroupStatistics(const _ThumbnailData& t) {
    PresettaState& s = State();
    AnalysisWork& w = *s.work;
    std::memset(w.group_flag, 0, sizeof w.group_flag);
    std::memset(w.remap, 0, sizeof w.remap);
    int groups = 0;
    for (uint16_t label : w.labels)
        if (!w.group_flag[label]) {
            // The flag marks a label as seen; remap alone could not, because 0 is a valid new
            // number.
            w.group_flag[label] = 1;
            w.remap[label] = static_cast<uint16_t>(groups++);
        }
    s.analysis.allgrpno = groups;
    if (groups > kMaxGroups) return 1;

    for (uint16_t& label : w.labels) label = w.remap[label];
    std::memset(w.group_count, 0, sizeof w.group_count);
    std::memset(w.group_records, 0, sizeof w.group_records);
    for (int i = 0; i < kThumbPixels; ++i) {
        GroupRecord& g = w.group_records[w.labels[i]];
        ++w.group_count[w.labels[i]];
        g.meanY += t.ch2[i];
        g.meanCb += t.ch3[i] - 128;
        g.meanCr += t.ch1[i] - 128;
    }
    for (int g = 0; g < groups; ++g)
        if (const int n = w.group_count[g]) {
            GroupRecord& r = w.group_records[g];
            // Division truncates toward zero, so a Cb sum of -7 over 2 pixels gives -3. The box is
            // reset to inside out here because the zeros from memset would hold every minimum at
            // 0.
            r = {r.meanY / n, r.meanCb / n, r.meanCr / n, 127, 0, 91, 0};
        }
    for (int i = 0; i < kThumbPixels; ++i) {
        const int x = i % kThumbWidth, y = i / kThumbWidth;
        widen(w.group_records[w.labels[i]], x, x, y, y);
    }
    return 0;
}

void ComputeEffectiveDensity() {
    PresettaState& s = State();
    AnalysisWork& w = *s.work;
    const int groups = std::min(s.analysis.allgrpno, kMaxGroups);
    std::memset(w.kept_hist, 0, sizeof w.kept_hist);
    std::memset(w.group_flag, 0, sizeof w.group_flag);
    // The band of densities exempt from ranking lies around the midpoint of the average and 700,
    // each side halfway to a clip level's density. With dens_av 800, mid is 750. The weights below
    // still measure distance from 700, not from mid.
    const int mid = (s.dens_av + 700) / 2;
    const int upper = (mid + density(s.bk_clp)) / 2;
    const int lower = (mid + density(s.wt_clp)) / 2;

    // The 12 heaviest groups by count x distance from mid density; of equal weights the
    // earlier group ranks higher.
    constexpr int kRanked = 12;
    long weight[kRanked] = {};
    int group[kRanked] = {};
    for (int g = 0; g < groups; ++g) {
        const int d = density(w.group_records[g].meanY);
        if (d >= lower && d <= upper) continue;
        const long wt = static_cast<long>(w.group_count[g]) * std::abs(d - 700);
        // Empty slots weigh 0, so a group of zero weight never enters, and a tie with the last
        // slot leaves the earlier group in place.
        if (wt <= weight[kRanked - 1]) continue;
        int at = kRanked - 1;
        while (at > 0 && weight[at - 1] < wt) {
            weight[at] = weight[at - 1];
            group[at] = group[at - 1];
            --at;
        }
        weight[at] = wt;
        group[at] = g;
    }
    // A slot left at weight 0 still names group 0, which must not be flagged on that account.
    for (int k = 0; k < kRanked; ++k)
        if (weight[k] != 0) w.group_flag[group[k]] = 1;

    int kept = 0;
    for (int g = 0; g < groups; ++g)
        if (!w.group_flag[g]) {
            // The whole group is counted at its mean level, not at its pixels' own levels.
            // SelectSubjectGroups falls back on this histogram and on kept_count.
            w.kept_hist[std::clamp(w.group_records[g].meanY, 0, 255)] += w.group_count[g];
            kept += w.group_count[g];
        }
    s.kept_count = kept;
    long sum = 0;
    for (int y = 0; y < 256; ++y) sum += static_cast<long>(w.kept_hist[y]) * kLevelDensity[y];
    s.dens_eff = kept ? static_cast<int>(sum / kept) : s.dens_av;
}

// Takes chroma centred on 0. Values outside -128..127, which subtracting the offsets can produce,
// fall off the map and are not skin.
bool IsSkinHue(int cb, int cr) {
    const int row = 31 - ((cr + 128) >> 3), col = (cb + 128) >> 3;
    if (row < 0 || row > 31 || col < 0 || col > 31) return false;
    const int k = row - kSkinFirstRow;
    if (k < 0 || k >= static_cast<int>(std::size(kSkinColumns))) return false;
    return col >= kSkinColumns[k][0] && col <= kSkinColumns[k][1];
}

// Walks down from the brightest level until the truncated share of sel_count is reached. With 200
// pixels and fraction 0.5 the target is 100: 60 at level 200 and 50 at level 180 give 180. Returns
// -1 if the histogram holds too few.
int LevelAtTopFraction(float fraction) {
    const PresettaState& s = State();
    const int target = static_cast<int>(static_cast<float>(s.sel_count) * fraction);
    long total = 0;
    for (int level = 255; level >= 0; --level) {
        total += s.work->subject_hist[level];
        if (total >= target) return level;
    }
    return -1;
}

// Run after ComputeEffectiveDensity, which reads the counts changed here and supplies the fallback
// histogram.
void SelectSubjectGroups() {
    PresettaState& s = State();
    AnalysisWork& w = *s.work;
    AnalysisResults& a = s.analysis;
    const int groups = std::min(a.allgrpno, kMaxGroups);
    GroupRecord& subject = w.subject;
    subject = kEmptyBox;
    std::memset(w.subject_hist, 0, sizeof w.subject_hist);
    int selected = 0;
    long sumY = 0, sumCb = 0, sumCr = 0;
    for (int g = 0; g < groups; ++g) {
        const int n = w.group_count[g];
        const GroupRecord& r = w.group_records[g];
        if (n == 0) continue;
        if (n == 1 || r.meanY < 44 || r.meanY > 252 || !isSubjectShaped(r, n) ||
            !IsSkinHue(r.meanCb - s.cb_ofs, r.meanCr - s.cr_ofs)) {
            // Clearing the count marks the group as refused, so afterwards only the subject's
            // groups have a count above 0.
            w.group_count[g] = 0;
            continue;
        }
        selected += n;
        sumY += static_cast<long>(r.meanY) * n;
        sumCb += static_cast<long>(r.meanCb) * n;
        sumCr += static_cast<long>(r.meanCr) * n;
        widen(subject, r.minX, r.maxX, r.minY, r.maxY);
        w.subject_hist[r.meanY] += static_cast<uint16_t>(n);
    }
    if (selected) {
        s.sel_count = selected;
        subject.meanY = static_cast<int32_t>(sumY / selected);
        subject.meanCb = static_cast<int32_t>(sumCb / selected);
        subject.meanCr = static_cast<int32_t>(sumCr / selected);
    } else {
        // No subject: the picture as a whole stands for it.
        s.sel_count = s.kept_count;
        // Only the means are replaced; the subject's box stays inside out, minima above maxima.
        subject.meanY = a.yy_av;
        subject.meanCb = a.cb_av;
        subject.meanCr = a.cr_av;
        std::memcpy(w.subject_hist, w.kept_hist, sizeof w.subject_hist);
    }
    long sum = 0;
    for (int y = 0; y < 256; ++y) sum += static_cast<long>(kLevelDensity[y]) * w.subject_hist[y];
    s.dens_sel = s.sel_count ? static_cast<int>(sum / s.sel_count) : s.dens_av;

    if (s.flash == 255) {
        a.yy_select = subject.meanY;
    } else {
        const float f = topFraction(s.flash, s.exif.base.BrightnessValueNumerator,
                                    s.exif.base.BrightnessValueDenominator);
        // Halfway between the histogram level and the mean: 180 and 160 give 170.
        a.yy_select = (LevelAtTopFraction(f) + subject.meanY) / 2;
    }
    // Averages the density at the chosen level with the histogram's mean density, so it must
    // follow both results.
    s.dens_sel = (density(a.yy_select) + s.dens_sel) / 2;
}

}  // namespace presetta
