// Eye-corner suppression: a face whose red "pupils" are the reddish inner corners of its eyes,
// or a red or dark stretch running from one eye towards the other, loses both eyes. The rules
// work on the pixels of the straight line through the two eye points, in integers.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "detection/iFcomEyeMask.h"

namespace irisweep {
namespace {

// Channels are widened to signed 32 bits so that differences from a mean and products such as 13 *
// b neither wrap nor go through bytes.
struct Pixel {
    std::int32_t r, g, b;
    std::int32_t Grey() const { return (r + g + b) / 3; }
};

// The line between the eyes along its main axis: u runs over the main coordinate.
struct EyeLine {
    const std::uint8_t* data;
    std::int32_t width, height;
    bool vertical;
    // s and e are the main coordinates of the two eyes with s < e; vs is the cross coordinate at
    // s, from which CrossAt follows the slope.
    std::int32_t s, e, vs;
    double slope;

    std::int32_t CrossAt(std::int32_t u) const { return vs + std::int32_t((u - s) * slope + 0.5); }
    // With a vertical main axis u is a y coordinate, so the two arguments change places.
    // crossShift selects a parallel line beside the eye line. Positions outside the picture repeat
    // the border pixel.
    Pixel At(std::int32_t u, std::int32_t crossShift = 0) const {
        const std::int32_t c = CrossAt(u) + crossShift;
        const std::uint8_t* p = vertical ? getClampedPixel(data, width, height, c, u)
                                         : getClampedPixel(data, width, height, u, c);
        return {p[0], p[1], p[2]};
    }
    Pixel AtPoint(const std::int32_t point[2]) const {
        const std::uint8_t* p = getClampedPixel(data, width, height, point[0], point[1]);
        return {p[0], p[1], p[2]};
    }
    std::int32_t MainLimit() const { return (vertical ? height : width) - 1; }
};

// point and expect refer into the examined list item, so an Eye is usable only while that item
// stays in place.
struct Eye {
    const std::int32_t* point;  // x, y
    std::int32_t radius;
    float score;
    std::uint8_t flag;
    const std::int32_t* expect;
};

// The mean square is cut to an integer before the root and the root is cut again: 1000 over 30
// pixels gives 33, then 5. count must not be 0.
std::int32_t IntegerDeviation(std::int64_t sumSquares, std::int64_t count) {
    return std::int32_t(std::sqrt(double(sumSquares / count)));
}

// The sclera threshold, the longest closed white run and the centre test of one eye; returns
// whether its extent is to be searched.
bool EyeCentreNeedsSearch(const EyeLine& line, std::int32_t from, std::int32_t to,
                          std::int32_t runFrom, std::int32_t runTo, std::int32_t r,
                          std::int32_t runFactor, std::int32_t S, Pixel centre) {
    std::int32_t sumB = 0, sumR = 0, n = 0;
    for (std::int32_t u = from; u <= to; ++u, ++n) {
        const Pixel p = line.At(u);
        sumB += p.b;
        sumR += p.r;
    }
    // The threshold is 102 percent of the mean blue. If that is above 170 and the mean red is
    // below 5/4 of it, 70 percent of the mean red replaces it: mean blue 180 gives 183, and with
    // mean red 200 (below 228) T becomes 140.
    std::int32_t T = ((102 * sumB) / 100) / n;
    if (T > 170 && sumR / n < (5 * T) / 4) T = ((7 * sumR) / 10) / n;
    const auto white = [T](Pixel p) {
        return p.b > T && p.r < (13 * p.b) / 10 && p.r < (13 * p.g) / 10;
    };
    std::int32_t run = 0, longest = 0;
    for (std::int32_t u = runFrom; u <= runTo; ++u) {
        // A position counts as white if the eye line or either neighbouring line is white there,
        // so a one-pixel offset of the line does not break a run.
        if (white(line.At(u)) || white(line.At(u, -1)) || white(line.At(u, 1))) {
            ++run;
        } else {
            // A run is recorded only when a non-white pixel ends it; one still open at runTo does
            // not count.
            longest = std::max(longest, run);
            run = 0;
        }
    }
    // The run must miss both limits to count as short: with r 10, factor 7 and S 300 they are 14
    // and 10, so a run of 9 or less asks for the search. A centre that is not above T in blue, or
    // whose red reaches 1.3 times its blue, asks for it whatever the run.
    return (longest < (runFactor * r) / 5 && longest < S / 30) || centre.b <= T ||
           (13 * centre.b) / 10 <= centre.r;
}

// The bright run search of an eye's extent, from the eye towards the other (step +1 or -1).
std::int32_t SearchExtent(const EyeLine& line, std::int32_t origin, std::int32_t r,
                          std::int32_t step, std::int32_t threshold, std::int32_t L) {
    std::int32_t count = 0;
    for (std::int32_t i = r; i <= 3 * r; ++i) {
        const std::int32_t u = origin + step * i;
        if (u < 0 || u > line.MainLimit()) continue;
        if (line.At(u).Grey() > threshold)
            ++count;
        else
            count = 0;
        // Returns the distance just before the bright run. With r 6, L 4 and brightness from
        // distance 9 on, the count reaches 5 at 13 and the result is 8. Without such a run the
        // result is 3 * r, or r if that last position lies outside the picture.
        if (count > L) return i - count;
        if (i == 3 * r) return 3 * r;
    }
    return r;
}

// The m and sd values cover the whole stretch between the eyes, the o values only its outer parts.
// mG and sdG are grey, whereas oG is the green channel. nS and nE are mean reds around the eyes,
// maxS and maxE the highest red to green-plus-blue ratios there.
struct Statistics {
    std::int32_t mR, mB, mG, oR, oG, oB, sdR, sdB, sdG;
    double sdO;
    std::int32_t nS, nE;
    double maxS, maxE;
};

// The means and spreads between the eyes and near them; false when a range is empty.
bool BetweenEyeStatistics(const EyeLine& line, std::int32_t rS, std::int32_t rE, Statistics* st) {
    const std::int32_t from = line.s + rS + 1, to = line.e - rE - 1;
    const std::int32_t mid = (line.s + line.e) / 2, q = (line.e - line.s) / 8;
    std::int32_t n = 0, no = 0, sR = 0, sB = 0, sG = 0, oR = 0, oG = 0, oB = 0;
    // Leaves out the middle quarter of the line: for eyes at 100 and 180, mid is 140 and q is 10,
    // so 131 to 149 are not outer.
    const auto outer = [&](std::int32_t u) { return u <= mid - q || u >= mid + q; };
    for (std::int32_t u = from; u <= to; ++u) {
        const Pixel p = line.At(u);
        ++n;
        sR += p.r;
        sB += p.b;
        sG += p.Grey();
        if (outer(u)) {
            ++no;
            oR += p.r;
            oG += p.g;
            oB += p.b;
        }
    }
    if (n == 0 || no == 0) return false;
    st->mR = sR / n;
    st->mB = sB / n;
    st->mG = sG / n;
    st->oR = oR / no;
    st->oG = oG / no;
    st->oB = oB / no;
    std::int64_t dR = 0, dB = 0, dG = 0, dO = 0;
    for (std::int32_t u = from; u <= to; ++u) {
        const Pixel p = line.At(u);
        dR += std::int64_t(p.r - st->mR) * (p.r - st->mR);
        dB += std::int64_t(p.b - st->mB) * (p.b - st->mB);
        dG += std::int64_t(p.Grey() - st->mG) * (p.Grey() - st->mG);
        if (outer(u)) dO += std::int64_t(p.r - st->oR) * (p.r - st->oR);
    }
    st->sdR = IntegerDeviation(dR, n);
    st->sdB = IntegerDeviation(dB, n);
    st->sdG = IntegerDeviation(dG, n);
    st->sdO = std::sqrt(double(dO / no));
    const auto near = [&line](std::int32_t a, std::int32_t b, std::int32_t* mean, double* redness) {
        std::int32_t sum = 0, count = 0;
        *redness = 0;
        for (std::int32_t u = a; u <= b; ++u, ++count) {
            const Pixel p = line.At(u);
            sum += p.r;
            if (p.r > 100 && p.g + p.b > 0)
                *redness = std::max(*redness, double(p.r) / (p.g + p.b));
        }
        *mean = count ? sum / count : 0;
    };
    // The two windows differ: a third of the extent around the start eye, the full extent around
    // the end eye. An extent of 0 still reads the eye's own pixel.
    near(line.s - rS / 3, line.s + rS / 3, &st->nS, &st->maxS);
    near(line.e - rE, line.e + rE, &st->nE, &st->maxE);
    return true;
}

struct Limits {
    std::int32_t limR, limB, limG;
};

// Each limit is the mean less a multiple of the spread. A flagged eye lowers the multiples, which
// raises the limits and makes more pixels dark: with mean red 160 and spread 20, limR is 120
// without a flag, but 131 with a flag and a score below 2.2.
Limits DarkLimits(const Statistics& st, const Eye eyes[2], bool vertical) {
    std::int32_t aR = 2 * st.sdR, aB = 2 * st.sdB, aG = (18 * st.sdG) / 8;
    if (eyes[0].flag == 1 || eyes[1].flag == 1) {
        aR = (eyes[0].score < 2.2f || eyes[1].score < 2.2f) ? (47 * st.sdR) / 32 : (7 * st.sdR) / 4;
        aB = (st.mB < 1 || double(st.mR) / st.mB >= 1.2 || st.mR < 201) ? (6 * st.sdB) / 4
                                                                        : (7 * st.sdB) / 4;
        aG = (7 * st.sdG) / 4;
    }
    Limits l{st.mR - aR, st.mB - aB, st.mG - aG};
    l.limG = std::min(l.limG, 150);
    // A limit of 0 switches the red test off, since no channel is below 0. With limG 100, a limR
    // of 160 is dropped and 161 is kept.
    if (l.limR <= (8 * l.limG) / 5) l.limR = 0;
    if (vertical && l.limB < 50) l.limB = st.mB - (14 * st.sdB) / 8;
    return l;
}

double PointDistance(double ax, double ay, double bx, double by) {
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

// Redness is judged relative to the outer stretch. Outer means 120, 90, 70 give base 0.75, so a
// pixel 180, 60, 40 (ratio 1.8) passes the 2 * base test if it also exceeds maxS or maxE. The
// caller must keep p.g + p.b above 0. If oG and oB are both 0, every comparison with base fails
// and nothing is red.
bool IsRed(Pixel p, const Statistics& st, std::int32_t S, bool weakEye) {
    const double ratio = double(p.r) / (p.g + p.b);
    const double base = double(st.oR) / (st.oG + st.oB);
    if (p.r > st.oR && ratio > 1.45 * base && S >= 251) return true;
    bool checkC = false;
    if (p.r > std::int32_t(st.sdO) / 3 + st.oR && p.r > 200) {
        if (ratio > 1.35 * base) return true;
        checkC = true;
    } else if (p.r > (29 * st.oR) / 40 || p.r > 130) {
        checkC = true;
    }
    if (checkC && ratio > 2 * base && (ratio > st.maxE || ratio > st.maxS) && p.b > 10) return true;
    return (p.r > 192 && ratio > 1.459 * base && weakEye && st.oR > 200) ||
           (p.r > (87 * st.oR) / 160 && ratio > 2.6 * base && weakEye);
}

// Test 1 where a red stretch ended at u: true to reject.
bool RedStretchRejects(const EyeLine& line, std::int32_t u, const Eye eyes[2], float faceScore) {
    const std::int32_t c = line.CrossAt(u);
    const double px = line.vertical ? c : u, py = line.vertical ? u : c;
    const double dLeft = PointDistance(px, py, eyes[0].point[0], eyes[0].point[1]);
    const double dRight = PointDistance(px, py, eyes[1].point[0], eyes[1].point[1]);
    // The nearer eye decides, the left one on a tie; its score, flag and distance from the
    // expected position are then judged.
    const Eye& n = dRight < dLeft ? eyes[1] : eyes[0];
    const double eN = PointDistance(n.point[0], n.point[1], n.expect[0], n.expect[1]);
    const double W =
        PointDistance(eyes[0].expect[0], eyes[0].expect[1], eyes[1].expect[0], eyes[1].expect[1]);
    if (faceScore < 550.0f) return n.score < 2.2f;
    // For a face score of 550 or more, a low eye score needs support. With expected eyes 80 apart,
    // an eye scoring 2.1 without the flag is rejected only when it lies more than 20 pixels from
    // its expected place.
    return n.score < 2.2f && (n.score < 2.0f || n.flag == 1 || W * 25 / 100 < eN);
}

// The scan between the eyes; true when the face is rejected.
bool ScanBetweenEyes(const EyeLine& line, std::int32_t rS, std::int32_t rE, const Statistics& st,
                     const Limits& lim, const Eye eyes[2], const SFCOMEyeMask& item,
                     std::int32_t S) {
    const std::int32_t mid = (line.s + line.e) / 2, h = (line.e - line.s) / 4;
    const bool weakEye = eyes[0].score < 1.1f || eyes[1].score < 1.1f;
    const std::int32_t mainLeft = eyes[0].point[line.vertical ? 1 : 0];
    const std::int32_t mainRight = eyes[1].point[line.vertical ? 1 : 0];
    std::int8_t red = 0;
    std::int32_t dark = 0, bright = 0, absorbed = 0;
    for (std::int32_t u = line.s + rS + 2; u <= line.e - rE - 2; ++u) {
        // The middle half of the line is not examined and clears the dark counters, so a dark
        // stretch cannot join across it. red keeps its value, so a red stretch reaching the middle
        // is judged at the first non-red pixel beyond.
        if (mid - h < u && u < mid + h) {
            dark = bright = absorbed = 0;
            continue;
        }
        Pixel p = line.At(u);
        // Keeps the divisions by p.b and by p.g + p.b defined for black or pure red pixels.
        p.g = std::max(p.g, 1);
        p.b = std::max(p.b, 1);
        if (IsRed(p, st, S, weakEye)) {
            red = std::int8_t(std::uint8_t(red) + 1);
        } else if (red < S / 171 + 1) {
            // With S 300 a stretch needs 2 red pixels to be judged. If the judgement does not
            // reject, red is not cleared, so the test repeats at following non-red pixels, where
            // the other eye may be nearer.
            red = 0;
        } else if (RedStretchRejects(line, u, eyes, item.faceScore)) {
            return true;
        }
        const bool isDark = p.Grey() < lim.limG || p.r < lim.limR ||
                            (line.vertical ? p.b < lim.limB : p.b <= lim.limB);
        if (isDark) {
            // A short gap is bridged, and its absorbed pixels add to the length: 6 dark pixels, a
            // gap of 3 with 2 absorbed, then a dark one give 9. With S 400 a gap of more than 10
            // pixels starts the count afresh.
            dark = dark + absorbed + 1;
            bright = absorbed = 0;
        } else if (dark != 0) {
            ++bright;
            if ((p.Grey() > st.mG + st.sdG / 10 && p.r > 0.92 * st.mR) ||
                double(p.r) / p.b > 1.34 * st.mR / st.mB)
                ++absorbed;
            if (bright > S / 40 || (bright >= (5 * dark) / 2 && dark < S / 100))
                dark = bright = absorbed = 0;
        }
        if (dark >= std::int32_t(S / 30.0) && (eyes[0].score < 2.5f || eyes[1].score < 2.5f)) {
            // Distance is measured along the main axis alone here, and a tie goes to the right
            // eye.
            const Eye& n = std::abs(u - mainRight) <= std::abs(u - mainLeft) ? eyes[1] : eyes[0];
            if (n.score < 2.6f || n.flag == 1) return true;
        }
    }
    return false;
}

// Scores of -1 count as no eye in ExamineItem, so a rejected item is left alone if the list is
// processed again.
void Reject(SFCOMEyeMask* item) {
    item->eyeScore[0] = item->eyeScore[1] = -1.0f;
}

// kRejected lets the pass go on to the next item; kRejectedAtOnce also ends the whole pass.
enum class ItemVerdict { kLeft, kRejected, kRejectedAtOnce };

// Picks the main axis, settles how far each eye extends, gathers statistics between those extents
// and then scans there. It only reads the item; the caller writes the rejection. Identical centres
// must be turned away first, because they would leave the slope without a divisor.
ItemVerdict ExamineItem(const FcomImage& image, SFCOMEyeMask* item) {
    const auto noEye = [](float s) { return s == 0.0f || s == -1.0f; };
    if (item->profile != 0 || noEye(item->eyeScore[0]) || noEye(item->eyeScore[1]) ||
        (item->maskCenter[0][0] == item->maskCenter[1][0] &&
         item->maskCenter[0][1] == item->maskCenter[1][1]))
        return ItemVerdict::kLeft;
    Eye eyes[2];
    for (int k = 0; k < 2; ++k) {
        const std::int32_t r = std::abs(item->maskBox[k][2] - item->maskBox[k][0]) / 2;
        eyes[k] = {item->maskCenter[k], std::max(r, 5), item->eyeScore[k], item->patchOnly[k],
                   item->expectPos[k]};
    }
    // S is the face size to which most length limits are scaled. Scale 0.1 gives S 300, D 13 and,
    // further down, L 4 on a horizontal line or 6 on a vertical one.
    const std::int32_t S = std::int32_t(30.0 / item->scale + 0.5), D = S / 23;
    for (const Eye& eye : eyes) {
        const std::int32_t x = eye.point[0], y = eye.point[1], r = eye.radius;
        if (x - r - 1 < 0 || x + r + 1 > image.width - 1 || y - r - 1 < 0 ||
            y + r + 1 > image.height - 1)
            return ItemVerdict::kLeft;
    }
    const std::int32_t x1 = eyes[0].point[0], y1 = eyes[0].point[1];
    const std::int32_t x2 = eyes[1].point[0], y2 = eyes[1].point[1];
    EyeLine line{static_cast<const std::uint8_t*>(image.data),
                 image.width,
                 image.height,
                 std::abs(x1 - x2) < std::abs(y1 - y2),
                 0,
                 0,
                 0,
                 0};
    // The divisor is the larger of the two coordinate differences, so it is not 0 for distinct
    // centres and the slope stays within -1 and 1.
    line.slope = line.vertical ? double(x1 - x2) / (y1 - y2) : double(y1 - y2) / (x1 - x2);
    const int mainAxis = line.vertical ? 1 : 0;
    // The start eye has the smaller main coordinate; on a tie the right eye.
    const int start = eyes[0].point[mainAxis] < eyes[1].point[mainAxis] ? 0 : 1, end = 1 - start;
    line.s = eyes[start].point[mainAxis];
    line.e = eyes[end].point[mainAxis];
    line.vs = eyes[start].point[1 - mainAxis];
    std::int32_t rS = std::min(eyes[start].radius, D), rE = std::min(eyes[end].radius, D);
    // Past this check the grey range below, one pixel wider at each end, holds at least 3 pixels,
    // so n is not 0.
    if (line.s + rS + 2 > line.e - rE - 2) return ItemVerdict::kLeft;

    // Grey between the eyes.
    std::int32_t n = 0, sum = 0;
    for (std::int32_t u = line.s + rS + 1; u <= line.e - rE - 1; ++u, ++n) sum += line.At(u).Grey();
    const std::int32_t mg = sum / n;
    std::int64_t squares = 0;
    for (std::int32_t u = line.s + rS + 1; u <= line.e - rE - 1; ++u)
        squares += std::int64_t(line.At(u).Grey() - mg) * (line.At(u).Grey() - mg);
    const std::int32_t sd = IntegerDeviation(squares, n);
    const std::int32_t brightFloor = mg - (sd * 3) / 2;
    const std::int32_t L = line.vertical ? S / 50 : S / 70;

    // Each window reaches one pixel further on the side facing the other eye. An eye that needs no
    // search gets extent 0, so the later ranges start right beside its centre.
    if (EyeCentreNeedsSearch(line, line.s - rS, line.s + rS + 1, line.s - rS, line.s + rS, rS, 7, S,
                             line.AtPoint(eyes[start].point)))
        rS = SearchExtent(line, line.s, rS, 1, brightFloor, L);
    else
        rS = 0;
    if (EyeCentreNeedsSearch(line, line.e - rE - 1, line.e + rE, line.e - rE, line.e + rE, rE, 8, S,
                             line.AtPoint(eyes[end].point)))
        rE = SearchExtent(line, line.e, rE, -1, brightFloor, L);
    else
        rE = 0;
    // The search may return up to three times the radius, so the cap by D has to be applied again.
    rE = std::min(rE, D);
    rS = std::min(rS, D);

    Statistics st{};
    // Undefined means (nothing between the grown eyes): the face is left as it is.
    if (!BetweenEyeStatistics(line, rS, rE, &st)) return ItemVerdict::kLeft;
    // An eye surround more than 2.1 times as red as the stretch between rejects directly: with mR
    // 70, k is 147 and a surround of 150 is enough, provided the red varies and the outer stretch
    // is dark.
    const std::int32_t k = (21 * st.mR) / 10;
    if ((k < st.nS || k < st.nE) && st.sdR > 30 && st.oR < 80) return ItemVerdict::kRejectedAtOnce;
    const Limits lim = DarkLimits(st, eyes, line.vertical);
    return ScanBetweenEyes(line, rS, rE, st, lim, eyes, *item, S) ? ItemVerdict::kRejected
                                                                  : ItemVerdict::kLeft;
}

}  // namespace

// Expects three bytes per pixel and rows packed without padding, as no stride is taken. Width and
// height must be at least 1, since std::clamp needs an ordered range; the entry function checks
// this.
const std::uint8_t* getClampedPixel(const std::uint8_t* data, std::int32_t width,
                                    std::int32_t height, std::int32_t x, std::int32_t y) {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return data + 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
}

// Returns 1 if at least one item lost its eyes, otherwise 0, which also covers unusable input and
// an empty list.
std::int32_t SuppressCornerOfEye(const FcomImage* image, SFCOMEyeMaskList* list) {
    if (!image || !list || !image->data || image->dataOrder != kFcomOrderRgb || !list->items ||
        image->width < 1 || image->height < 1)
        return 0;
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < list->count; ++i) {
        SFCOMEyeMask* item = &list->items[i];
        const ItemVerdict verdict = ExamineItem(*image, item);
        if (verdict == ItemVerdict::kLeft) continue;
        Reject(item);
        result = 1;
        // Items after this one stay unexamined and keep their scores.
        if (verdict == ItemVerdict::kRejectedAtOnce) return 1;
    }
    return result;
}

}  // namespace irisweep
