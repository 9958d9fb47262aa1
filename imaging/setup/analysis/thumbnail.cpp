// The analysis thumbnail builders. Each block of the sampled region gives one thumbnail pixel:
// the luminance of a disk-shaped neighbourhood laid into the block's corner, and the colour of
// the neighbourhood's centre pixel.
#include "thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis_state.h"
#include "state.h"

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

// The disk cells of a radius and size: the table row that has them.
const DiskRow& diskOf(int pixels, int radius, int size) {
    for (const DiskRow& d : kDisks)
        if (d.pixels == pixels && d.radius == radius && d.size == size) return d;
    return kDisks[0];
}

// The disk of a generic member's step: one pixel for step 0, the largest above 32.
DiskNeighbourhood genericDisk(int step) {
    return GetDiskNeighbourhood(std::clamp(step, 1, 32));
}

// The region of a generic member, centred in the picture: its step, origin and orientation.
struct Region {
    bool landscape;
    int step, x0, y0;
};

Region regionOf(int width, int height) {
    Region r{width >= height, 0, 0, 0};
    const int across = r.landscape ? kThumbWidth : kThumbHeight;
    const int down = r.landscape ? kThumbHeight : kThumbWidth;
    r.step = std::min(width / across, height / down);
    r.x0 = (width - across * r.step) / 2;
    r.y0 = (height - down * r.step) / 2;
    return r;
}

// Calls op(block column, block row, thumbnail index) for every block of the region.
template <class Op>
void forBlocks(const Region& r, Op op) {
    const int across = r.landscape ? kThumbWidth : kThumbHeight;
    const int down = r.landscape ? kThumbHeight : kThumbWidth;
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx)
            op(bx, by, r.landscape ? by * kThumbWidth + bx : (91 - bx) * kThumbWidth + by);
}

void copyRgb(const _ThumbnailData& thumb) {
    AnalysisWork* w = State().work.get();
    if (!w) return;
    std::memcpy(w->thumb_rgb_copy[0], thumb.ch1, kThumbPixels);
    std::memcpy(w->thumb_rgb_copy[1], thumb.ch2, kThumbPixels);
    std::memcpy(w->thumb_rgb_copy[2], thumb.ch3, kThumbPixels);
}

uint8_t clampLevel(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// A generic member over rows of bytesPerPixel pixels; rowStep is +stride for top-down rows and
// -stride for bottom-up rows read from the last one.
void buildGeneric(const uint8_t* first, int width, int height, long rowStep, int bytesPerPixel,
                  bool bgr, _ThumbnailData& thumb) {
    const Region region = regionOf(width, height);
    const DiskNeighbourhood d = genericDisk(region.step);
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    forBlocks(region, [&](int bx, int by, int index) {
        const uint8_t* corner = first + rowStep * (region.y0 + by * region.step) +
                                static_cast<long>(region.x0 + bx * region.step) * bytesPerPixel;
        thumb.yy[index] = clampLevel(SumDiskLuminance(
            corner, static_cast<int>(rowStep < 0 ? -rowStep : rowStep), bgr, bytesPerPixel,
            d.pixels, d.radius, d.size, d.pixels * 10000 / 2, d.pixels * 10000));
        const uint8_t* centre = corner + rowStep * d.radius + d.radius * bytesPerPixel;
        thumb.ch1[index] = centre[r];
        thumb.ch2[index] = centre[1];
        thumb.ch3[index] = centre[b];
    });
    copyRgb(thumb);
}

}  // namespace

int SumDiskLuminance(const uint8_t* corner, int stride, int bgr, int bytesPerPixel, int pixels,
                     int radius, int size, int addend, int divisor) {
    const DiskCells cells(diskOf(pixels, radius, size));
    const long rowStep = bgr ? -static_cast<long>(stride) : stride;
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    long sum = 0;
    for (int k = 0; k < cells.count; ++k) {
        const uint8_t* p = corner + rowStep * cells.row[k] + cells.col[k] * bytesPerPixel;
        sum += 2990L * p[r] + 5870L * p[1] + 1140L * p[b];
    }
    return divisor ? static_cast<int>((sum + addend) / divisor) : 0;
}

int SumDiskPlane(const uint8_t* corner, int stride, int pixels, int radius, int size) {
    const DiskCells cells(diskOf(pixels, radius, size));
    long sum = 0;
    for (int k = 0; k < cells.count; ++k) sum += corner[long{stride} * cells.row[k] + cells.col[k]];
    return pixels ? static_cast<int>(sum / pixels) : 0;
}

void BuildThumbnailGeneric(const uint8_t* bits, int width, int height, int stride,
                           int bytesPerPixel, int bottomUp, _ThumbnailData& thumb) {
    if (bottomUp == 1) {
        BuildThumbnailBottomUp(bits, width, height, stride, bytesPerPixel, thumb);
        return;
    }
    buildGeneric(bits, width, height, stride, bytesPerPixel, false, thumb);
}

void BuildThumbnailBottomUp(const uint8_t* bits, int width, int height, int stride,
                            int bytesPerPixel, _ThumbnailData& thumb) {
    buildGeneric(bits + static_cast<long>(stride) * (height - 1), width, height, -long{stride},
                 bytesPerPixel, true, thumb);
}

void BuildThumbnailFromYcc(const YccPicture& p, int width, int height, _ThumbnailData& thumb) {
    Region region = regionOf(width, height);
    region.x0 &= ~1;  // the chroma origin must fall on a sample
    region.y0 &= ~1;
    const DiskNeighbourhood d = genericDisk(region.step);
    const int cx0 = region.x0 / p.hFactor, cy0 = region.y0 / p.vFactor;
    forBlocks(region, [&](int bx, int by, int index) {
        const int x = bx * region.step, y = by * region.step;  // within the region
        const uint8_t* corner = p.y + long{p.yStride} * (region.y0 + y) + region.x0 + x;
        thumb.yy[index] = clampLevel(SumDiskPlane(corner, p.yStride, d.pixels, d.radius, d.size));
        const int Y = corner[long{p.yStride} * d.radius + d.radius];
        const long crow = cy0 + y / p.vFactor + d.radius, ccol = cx0 + x / p.hFactor + d.radius;
        const int cb = p.cb[crow * p.cbStride + ccol] - 128,
                  cr = p.cr[crow * p.crStride + ccol] - 128;
        thumb.ch1[index] = clampLevel(Y + cr * 140200 / 100000);
        thumb.ch2[index] = clampLevel(Y + (cr * -71414 + cb * -34414) / 100000);
        thumb.ch3[index] = clampLevel(Y + cb * 177200 / 100000);
    });
    copyRgb(thumb);
}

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
