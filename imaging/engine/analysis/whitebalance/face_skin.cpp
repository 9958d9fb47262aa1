/*
 * Finds skin samples inside the detected faces and derives the green and red gains that bring
 * their average colour onto the skin locus. The functions must run in the order MapFacesToGrid,
 * MeasureFaceSkin, ComputeFaceSkinGains: the first stores the cell boxes, the second marks skin
 * cells in faceMap by luma, and the third gathers the cells so marked. In faceMap, face f is f + 1
 * for a plain cell and f + 51 for chosen skin. Results travel in the shared work record.
 */
#include "whitebalance/face_skin.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

constexpr int kLumaBins = 4096;

// Takes 64 bits so that a position is limited before it is narrowed. last must not be negative, so
// the grid needs at least one row and one column.
std::int32_t ClampCell(std::int64_t v, std::int32_t last) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, last));
}

// Only the upper end is a real cap; negative values pass, and INT32_MIN merely protects the
// narrowing.
std::int32_t AtMost255(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, 255));
}

template <typename Fn>
void ForEachCell(const FaceCellBox& box, std::int32_t columns, Fn fn) {
    // Box edges are inclusive and cells are numbered row by row: with 10 columns, x = 2 and y = 1
    // is cell 12.
    for (std::int32_t y = box.top; y <= box.bottom; ++y)
        for (std::int32_t x = box.left; x <= box.right; ++x) fn(y * columns + x);
}

// The luma bounds of a face's skin: within the face's own range, then within its 20th and
// 90th percentile; a face of fewer than 10 cells selects nothing.
void SkinLumaBounds(const WbSamples& s, const FaceCellBox& box, int* lowerOut, int* upperOut) {
    std::vector<std::int32_t> histogram(kLumaBins, 0);
    int lo = kLumaBins, hi = -1;
    std::int64_t cells = 0;
    ForEachCell(box, s.columns, [&](std::int32_t i) {
        const int l = std::min<int>(s.luma[i], kLumaBins - 1);
        ++histogram[l];
        lo = std::min(lo, l);
        hi = std::max(hi, l);
        ++cells;
    });
    int upper = 0, lower = kLumaBins;
    if (lo <= hi) {
        // Trims the top tenth and bottom fifth of the range: luma 1000 to 2000 leaves 1200 to
        // 1900.
        upper = hi - static_cast<int>(0.1 * (hi - lo));
        lower = lo + static_cast<int>(0.2 * (hi - lo));
    }
    const std::int64_t a20 = cells * 20 / 100;
    const std::int64_t a10 = cells * 10 / 100;
    // These starting values cross, so lower ends above upper and no luma passes if the percentiles
    // are not computed. Nine cells give a10 = 0 and stay here; 50 cells give counts of 10 and 5.
    int p20 = kLumaBins, p10 = 0;
    if (a20 > 0 && a10 > 0) {
        std::int64_t sum = 0;
        for (int v = 0; v < kLumaBins; ++v) {
            sum += histogram[v];
            if (sum >= a20) {
                p20 = v;
                break;
            }
        }
        sum = 0;
        // Counting down from the brightest bin until a tenth of the cells is reached finds the
        // 90th percentile.
        for (int v = kLumaBins - 1; v >= 0; --v) {
            sum += histogram[v];
            if (sum >= a10) {
                p10 = v;
                break;
            }
        }
    }
    *lowerOut = std::max(lower, p20);
    *upperOut = std::min(upper, p10);
}

// A gain pair moved along its line through (1, 1) so that the first gain sits on the limit.
void LimitAlongLine(double& first, double& other, double limit) {
    // The other gain is computed first because it needs the old value of first, which must differ
    // from 1. For (1.5, 1.2) and limit 1.25 the result is (1.25, 1.1).
    other = (other - 1.0) * (limit - 1.0) / (first - 1.0) + 1.0;
    first = limit;
}

}  // namespace

// faceCount must not exceed kWbMaxFaces, the size of faceBox. Where faces overlap, the later one
// owns the map cell, while faceAreaSamples counts the cell for both.
void MapFacesToGrid(const FaceRectList& faces, WbWorkRecord& work, const WbSamples& s) {
    const double step = s.step;
    for (int f = 0; f < work.faceCount; ++f) {
        const FaceRect& face = faces.entry[f];
        const std::int64_t halfW = face.width / 2, halfH = face.height / 2;
        // Rounds the face's edge to the nearest cell: centre 106, width 40 and step 8 give 86 / 8
        // + 0.5 = 11.25, so cell 11, and 5 cells reach to 15.
        const std::int64_t left =
            SaturatingTrunc<std::int32_t>((face.centreX - halfW) / step + 0.5);
        const std::int64_t top = SaturatingTrunc<std::int32_t>((face.centreY - halfH) / step + 0.5);
        // A face narrower than one step still covers one cell, so the box is never empty.
        const std::int64_t cellsW = std::max<std::int64_t>(1, face.width / s.step);
        const std::int64_t cellsH = std::max<std::int64_t>(1, face.height / s.step);
        FaceCellBox box{ClampCell(left, s.columns - 1), ClampCell(top, s.rows - 1),
                        ClampCell(left + cellsW - 1, s.columns - 1),
                        ClampCell(top + cellsH - 1, s.rows - 1)};
        work.faceBox[f] = box;
        work.faceAreaSamples += (box.right - box.left + 1) * (box.bottom - box.top + 1);
        ForEachCell(box, s.columns,
                    [&](std::int32_t i) { s.faceMap[i] = static_cast<std::uint8_t>(f + 1); });
    }
}

void MeasureFaceSkin(const FaceRectList&, WbWorkRecord& work, const AwbView& params,
                     const WbSamples& s) {
    double lumaSum = 0;
    double sumR = 0, sumB = 0;
    std::int64_t scoreSum = 0;
    std::int32_t count = 0;
    for (int f = 0; f < work.faceCount; ++f) {
        int lower, upper;
        SkinLumaBounds(s, work.faceBox[f], &lower, &upper);
        std::int64_t faceScore = 0;
        ForEachCell(work.faceBox[f], s.columns, [&](std::int32_t i) {
            const int luma = s.luma[i];
            // Crossed bounds, as for a tiny face, reject every cell here.
            if (luma < lower || luma > upper) return;
            s.faceMap[i] = static_cast<std::uint8_t>(f + 1 + kFaceSkinMark);
            lumaSum += luma / 4095.0;
            const double* v = s.linear + 3 * static_cast<std::size_t>(i);
            const double sum = v[0] + v[1] + v[2];
            // A positive sum is needed by both the shares below and SkinLikelihood.
            if (!(sum > 0)) return;
            ++work.faceSkinCount[f];
            faceScore += params.SkinLikelihood(v[0], v[1], v[2]);
            sumR += v[0] / sum;
            sumB += v[2] / sum;
        });
        work.faceSkinScore[f] =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(faceScore, INT32_MIN, INT32_MAX));
        count += work.faceSkinCount[f];
        scoreSum += work.faceSkinScore[f];
    }
    work.skinSampleCount = count;
    if (count > 0) {
        work.skinScore = AtMost255(scoreSum / count);
        work.skinBrightness = lumaSum / count;
        work.meanR = sumR / count;
        work.meanB = sumB / count;
    } else {
        work.skinScore = 0;
        work.skinBrightness = 0;
        work.meanR = kDefaultSkinR;
        work.meanB = kDefaultSkinB;
    }
}

void ComputeFaceSkinGains(const AwbView& params, WbWorkRecord& work, const WbSamples& s) {
    double weighted[3] = {0, 0, 0};
    std::int64_t weightSum[kWbMaxFaces] = {};
    std::int64_t samples = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        // Undoes the mark: 52 is face 1. Plain face cells and cells outside faces come out
        // negative and are skipped.
        const int f = s.faceMap[i] - kFaceSkinMark - 1;
        if (f < 0 || f >= work.faceCount) continue;
        const double* v = s.linear + 3 * static_cast<std::size_t>(i);
        // Repeated here because MeasureFaceSkin marks a cell before it tests the colour sum.
        if (!(v[0] + v[1] + v[2] > 0)) continue;
        const std::int32_t w = params.SkinLikelihood(v[0], v[1], v[2]);
        weightSum[f] += w;
        for (int c = 0; c < 3; ++c) weighted[c] += w * v[c];
        ++samples;
    }
    std::int64_t total = 0;
    for (int f = 0; f < work.faceCount; ++f) {
        work.faceSkinWeight[f] =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(weightSum[f], INT32_MIN, INT32_MAX));
        total += work.faceSkinWeight[f];
    }
    work.skinWeightSum =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
    work.skinLikelihood = samples ? AtMost255(total / samples) : 0;
    // Without weight there is no average colour. Clearing faceCount makes loops over the faces do
    // nothing, and the gains keep their previous values.
    if (work.skinWeightSum < 1) {
        work.faceCount = 0;
        return;
    }
    work.skinRed = weighted[0] / work.skinWeightSum;
    work.skinGreen = weighted[1] / work.skinWeightSum;
    work.skinBlue = weighted[2] / work.skinWeightSum;
    const double sum = work.skinRed + work.skinGreen + work.skinBlue;
    if (!(sum > 0)) {
        work.faceCount = 0;
        return;
    }
    work.skinR = work.skinRed / sum;
    work.skinB = work.skinBlue / sum;

    // The reference is the locus point with the skin's own blue share, so 0.2095 looks up index
    // 209. Outside the range a fixed end point is used.
    if (work.skinB >= 0.0011 && work.skinB <= kSkinLocusHighB) {
        work.referenceR = params.SkinLocus(BIndex(work.skinB));
        work.referenceB = work.skinB;
    } else if (work.skinB > kSkinLocusHighB) {
        work.referenceR = 0.379378;
        work.referenceB = 0.336642;
    } else {
        work.referenceR = 0.845786;
        work.referenceB = 0.0011;
    }
    double green = 1.0, red = 1.0;
    if (work.skinRed > 0 && work.skinGreen > 0 && work.referenceB > 0) {
        // Blue is held and the other channels are scaled to the reference ratios. Skin (0.5, 0.3,
        // 0.2) with reference red 0.48 and blue 0.2 gives red 0.96 and green 0.32 / 0.3 = 1.067.
        red = (work.referenceR * work.skinBlue / work.referenceB) / work.skinRed;
        green = (work.skinBlue * (1.0 - work.referenceR - work.referenceB) / work.referenceB) /
                work.skinGreen;
    }
    work.rawFaceGainGreen = green;
    work.rawFaceGainRed = red;
    // Limiting pulls both gains towards 1, so the red step cannot push green back out. Green 1.5
    // and red 1.4 become 1.25 and 1.2, then 1.225 and 1.18.
    if (green > 1.25) {
        LimitAlongLine(green, red, 1.25);
    } else if (green > 0 && green < 0.77) {
        LimitAlongLine(green, red, 0.77);
    }
    if (red > 1.18) {
        LimitAlongLine(red, green, 1.18);
    } else if (red > 0 && red < 0.83) {
        LimitAlongLine(red, green, 0.83);
    }
    if (green < 0 || red < 0) green = red = 1.0;
    work.faceGainGreen = green;
    work.faceGainRed = red;
}

}  // namespace qoro
