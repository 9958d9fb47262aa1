// The analysis thumbnail builders. Each block of the sampled region gives one thumbnail pixel:
// the luminance of a disk-shaped neighbourhood laid into the block's corner, and the colour of
// the neighbourhood's centre pixel.
#include "thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis_state.h"

namespace presetta {

namespace {

struct DiskRow {
    int firstStep, pixels, radius, size, bound;  // bound: the largest squared distance kept
};

constexpr DiskRow kDisks[] = {
    {1, 1, 0, 1, 0},    {5, 5, 1, 3, 1},    {7, 9, 1, 3, 2},   {12, 13, 2, 5, 4},
    {15, 21, 2, 5, 5},  {17, 25, 2, 5, 8},  {20, 29, 3, 7, 9}, {22, 37, 3, 7, 10},
    {25, 45, 3, 7, 13}, {28, 49, 3, 7, 18},
};

// The row for a step of 1 or more; steps of 28 and more share the largest disk.
const DiskRow& diskFor(int step) {
    const DiskRow* row = &kDisks[0];
    for (const DiskRow& d : kDisks)
        if (step >= d.firstStep) row = &d;
    return *row;
}

// The cells of a disk as (row, column) offsets from the corner of its square.
struct DiskCells {
    int count = 0;
    int row[49], col[49];
    explicit DiskCells(const DiskRow& d) {
        for (int i = 0; i < d.size; ++i)
            for (int j = 0; j < d.size; ++j)
                if ((i - d.radius) * (i - d.radius) + (j - d.radius) * (j - d.radius) <= d.bound) {
                    row[count] = i;
                    col[count] = j;
                    ++count;
                }
    }
};

// One picture as the builder reads it: columns are image columns, rows are counted from the top
// of the content rectangle, so that both layouts look alike.
struct PictureView {
    const uint8_t* bits;
    size_t rowBytes;
    int firstRow;  // memory row of the content's top picture row
    int rowStep;   // +1 top-down rows, -1 bottom-up rows
    int r, g, b;   // byte offsets of the channels in a pixel
    const uint8_t* at(int x, int row) const {
        const long memoryRow = firstRow + static_cast<long>(rowStep) * row;
        return bits + rowBytes * static_cast<size_t>(memoryRow) + static_cast<size_t>(x) * 3;
    }
};

uint8_t luminanceOf(const uint8_t* p, const PictureView& v) {
    return static_cast<uint8_t>((306 * p[v.r] + 601 * p[v.g] + 117 * p[v.b]) >> 10);
}

void build(const PictureView& view, const Rect& content, _ThumbnailData& thumb) {
    const int w = content.width(), h = content.height();
    const bool landscape = w >= h;
    const int across = landscape ? kThumbWidth : kThumbHeight;  // blocks across the region
    const int down = landscape ? kThumbHeight : kThumbWidth;
    const int s = std::min(w / across, h / down);
    const int x0 = content.left + (w - across * s) / 2;
    const int y0 = (h - down * s) / 2;
    const DiskRow& disk = diskFor(std::max(s, 1));
    const DiskCells cells(disk);
    const bool single = s < 5;

    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const int cy = y0 + by * s;
            // Landscape: the disk's top-left cell at the block's top-left pixel. Portrait: the
            // disk mirrored, its top-right cell at the block's top-right pixel. A region without
            // a pixel (step 0) starts at one pixel for every block; that pixel stays on the
            // picture.
            const int cx = std::max(landscape ? x0 + bx * s : x0 + bx * s + s - 1, 0);
            const int dir = landscape ? 1 : -1;
            const int index = landscape ? by * kThumbWidth + bx : (91 - bx) * kThumbWidth + by;
            const uint8_t* centre;
            if (single) {
                centre = view.at(cx, cy);
                thumb.yy[index] = luminanceOf(centre, view);
            } else {
                long sr = 0, sg = 0, sb = 0;
                for (int k = 0; k < cells.count; ++k) {
                    const uint8_t* p = view.at(cx + dir * cells.col[k], cy + cells.row[k]);
                    sr += p[view.r];
                    sg += p[view.g];
                    sb += p[view.b];
                }
                const double y = (double{0.299f} * static_cast<double>(sr) +
                                  double{0.587f} * static_cast<double>(sg) +
                                  double{0.114f} * static_cast<double>(sb)) /
                                     disk.pixels +
                                 0.5;
                thumb.yy[index] = static_cast<uint8_t>(std::trunc(y));
                centre = view.at(cx + dir * disk.radius, cy + disk.radius);
            }
            thumb.ch1[index] = centre[view.r];
            thumb.ch2[index] = centre[view.g];
            thumb.ch3[index] = centre[view.b];
        }
}

}  // namespace

DiskNeighbourhood GetDiskNeighbourhood(int step) {
    if (step < 1 || step > 32) return {0, 0, 0};
    const DiskRow& d = diskFor(step);
    return {d.pixels, d.radius, d.size};
}

void BuildThumbnailFromRgb(const uint8_t* rgb, const Rect& content, const Rect& full,
                           _ThumbnailData& thumb) {
    const PictureView view{rgb, RowBytes(full.width(), kLayoutRgb), content.top, 1, 0, 1, 2};
    build(view, content, thumb);
}

void BuildThumbnailFromDib(const uint8_t* bits, const Rect& content, const Rect& full,
                           _ThumbnailData& thumb) {
    const PictureView view{bits, RowBytes(full.width(), kLayoutBgr), content.bottom, -1, 2, 1, 0};
    build(view, content, thumb);
}

}  // namespace presetta
