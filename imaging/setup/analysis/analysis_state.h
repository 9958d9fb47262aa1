// The analysis's results and work areas, part of the library's process state. The work areas
// have fixed sizes and are allocated once with the state: nothing is allocated during an
// analysis.
#pragma once

#include <cstdint>

namespace presetta {

constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 92;
constexpr int kThumbPixels = kThumbWidth * kThumbHeight;  // 11,776
constexpr int kMaxGroups = 5888;

// A colour group (or the subject): the sums, then the means, of Y, Cb and Cr, and its box in
// thumbnail columns (x) and rows (y).
struct GroupRecord {
    int32_t meanY, meanCb, meanCr;
    uint8_t minX, maxX, minY, maxY;
};
static_assert(sizeof(GroupRecord) == 16);

struct ChromaByY {
    int32_t cb, cr, c2;  // sums of Cb, Cr and Cb^2 + Cr^2, then their means
};

struct AnalysisWork {
    // Thumbnail statistics.
    uint16_t y_hist[256];
    ChromaByY chroma_by_y[256];
    uint16_t rgb_hist[3][256];
    // Colour groups.
    uint16_t labels[kThumbPixels];
    uint16_t equivalence[4];
    int equivalence_extra;  // entries beyond the first, 0..3; -1 when the list is empty
    GroupRecord group_records[kMaxGroups];
    uint16_t group_count[kThumbPixels];
    uint8_t group_flag[kThumbPixels];
    uint16_t remap[kThumbPixels];
    uint16_t kept_hist[256];
    uint16_t subject_hist[256];
    GroupRecord subject;
    // The thumbnail's R, G, B as the generic builders copy them (zero until one runs).
    uint8_t thumb_rgb_copy[3][kThumbPixels];
};

// The analysis's scalar results.
struct AnalysisResults {
    int yy_mn = 0, yy_mx = 0, yy_av = 0;
    int y_mn = 0, y_mx = 0;
    int cb_av = 0, cr_av = 0;
    int dif_av = 0, cb_dif = 0, cr_dif = 0;
    int toler = 0, tol_cb = 0, tol_cr = 0;
    int nextgrp = 0, allgrpno = 0;
    int yy_select = 0;
};

}  // namespace presetta
