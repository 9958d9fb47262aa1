// Divided (multi-panel) pages: the re-layout of a two-panel page whose first panel is the
// shorter one, and the space check that drops blank panels.
#include <cstring>
#include <new>
#include <vector>

#include "prep/krv_prep.h"

namespace qel::krv::prep {

namespace {
// Rearranges and trims pages made of panels separated by white rows, in place, on packed rows of
// three bytes a pixel. SwapDividedPanels exchanges the two panels of the front buffer through
// copies. CheckBlankPanels matches the page size against tables of known layouts, tests row ranges
// for white, moves a remaining panel up and then lowers the height. Sizes that match no layout are
// left as they are.
constexpr int kPanelGap = 16;  // white rows between panels

bool rowBlank(const uint8_t* row, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (row[i] != 255) return false;
    return true;
}

struct Rows {
    uint8_t* image;
    size_t stride;
    uint8_t* row(int y) const { return image + size_t(y) * stride; }
    // The first printed row ends the search; an empty range (from > to) counts as blank.
    bool blank(int from, int to) const {  // rows from .. to inclusive
        for (int y = from; y <= to; ++y)
            if (!rowBlank(row(y), stride)) return false;
        return true;
    }
    // Source and target may overlap, as when rows 1260 to 3763 move to row 0, hence memmove.
    void move(int from, int count, int to) const {
        std::memmove(row(to), row(from), size_t(count) * stride);
    }
};

// Changes only the numbers, so rows must be moved separately. Height 1244 at width 2444 gives
// 9,121,008 bytes.
void setHeight(PanelPage& page, int height, int* size) {
    page.Height = height;
    page.Size = height * page.Width * 3;
    if (size) *size = page.Size;
}
}  // namespace

void SwapDividedPanels(PanelPage& page) {
    if (page.iFrontWidth != kFrontWidth || !page.pFrontBuffer) return;
    static const int kCases[4][2] = {{1244, 1544}, {1244, 1844}, {1544, 1844}, {1244, 2444}};
    for (const auto& c : kCases) {
        // On entry Height is the height of the second panel alone; it becomes the whole page
        // further down, for example 1544 + 16 + 1244 = 2804.
        if (page.iFrontHeight != c[0] || page.Height != c[1]) continue;
        const size_t stride = size_t(kFrontWidth) * 3;
        const int hF = page.iFrontHeight, hS = page.Height;
        std::vector<uint8_t> first, second;
        try {
            first.assign(page.pFrontBuffer, page.pFrontBuffer + size_t(hF) * stride);
            second.assign(page.pFrontBuffer + size_t(hF + kPanelGap) * stride,
                          page.pFrontBuffer + size_t(hF + kPanelGap + hS) * stride);
        } catch (const std::bad_alloc&) {
            return;  // the page stays as it is
        }
        // Both panels are already copied out, so the fill can whiten the new gap and everything
        // below the panels.
        std::memset(page.pFrontBuffer, 255, kFrontBufferSize);
        std::memcpy(page.pFrontBuffer, second.data(), second.size());
        std::memcpy(page.pFrontBuffer + size_t(hS + kPanelGap) * stride, first.data(),
                    first.size());
        page.Width = kFrontWidth;
        page.Height = hS + kPanelGap + hF;
        return;  // the new height matches none of the cases
    }
}

void CheckBlankPanels(PanelPage& page, uint8_t* image, int* size, int* bSpaceFlag,
                      int* lowerBlank) {
    int space = 0, lower = 0;
    const int W = page.Width, H = page.Height;
    const Rows rows{image, size_t(W > 0 ? W : 0) * 3};
    // Every return goes through here, so both flags are written even when nothing matched; each
    // pointer may be null.
    auto done = [&] {
        if (bSpaceFlag) *bSpaceFlag = space;
        if (lowerBlank) *lowerBlank = lower;
    };
    if (!image || W <= 0) return done();

    if (page.iSeparationMode == 0) {
        // Columns are width, page height and panel height: 2504 = 1244 + 16 + 1244.
        static const int kEqual[4][3] = {
            {2444, 2504, 1244}, {2444, 3104, 1544}, {2444, 3704, 1844}, {2528, 3616, 1800}};
        for (const auto& c : kEqual) {
            if (W != c[0] || H != c[1]) continue;
            const int p = c[2], half = H / 2;
            if (!rows.blank(0, half - 2)) {
                if (rows.blank(half, H - 1)) {
                    setHeight(page, p, size);
                    space = 1;
                }
            } else {
                // The lower panel is not tested here, so a wholly blank page also shrinks to one
                // panel.
                rows.move(p + kPanelGap, p, 0);
                setHeight(page, p, size);
                space = 1;
            }
            return done();
        }
    } else if (W == kFrontWidth) {
        // Columns are page height, taller panel and shorter panel: 2804 = 1544 + 16 + 1244. The
        // table does not say which panel is on top; the position of the first printed row decides
        // that below.
        static const int kUnequal[4][3] = {
            {2804, 1544, 1244}, {3104, 1844, 1244}, {3404, 1844, 1544}, {3704, 2444, 1244}};
        for (const auto& c : kUnequal) {
            if (H != c[0]) continue;
            const int hA = c[1], hB = c[2];
            int r = -1;
            for (int y = 0; y <= hA - 2 && r < 0; ++y)
                if (!rowBlank(rows.row(y), rows.stride)) r = y;
            if (r < 0) {
                rows.move(hA + kPanelGap, hB, 0);
                setHeight(page, hB, size);
                space = 1;
            } else if (r >= hB) {
                // The first print lies at or below row hB, so the shorter panel is taken to be on
                // top and blank. For 2804, rows 1260 to 2803 move to row 0.
                rows.move(hB + kPanelGap, hA, 0);
                setHeight(page, hA, size);
                space = 1;
            } else {
                bool tailBlank = true, lowerPanelBlank = true;
                for (int y = hB; y < H; ++y) {
                    if (rowBlank(rows.row(y), rows.stride)) continue;
                    if (tailBlank) {
                        tailBlank = false;
                    } else if (y >= hA) {
                        lowerPanelBlank = false;
                        break;
                    }
                }
                if (!lowerPanelBlank) {
                    // no change
                } else if (tailBlank) {
                    setHeight(page, hB, size);
                    space = 1;
                    lower = 1;
                } else {
                    // Print between hB and hA means the taller panel is on top, so hA rows stay;
                    // only lower is set and space remains 0.
                    setHeight(page, hA, size);
                    lower = 1;
                }
            }
            return done();
        }
    }

    // Three panels of 1244 rows start at rows 0, 1260 and 2520. Neither table holds height 3764,
    // so both separation modes get here. space becomes the number of panels kept, or stays 0 when
    // all three are printed or all are blank.
    if (W == kFrontWidth && H == 3764) {
        const bool c1 = !rows.blank(0, 1242), c2 = !rows.blank(1260, 2502),
                   c3 = !rows.blank(2520, 3763);
        if (c1 && c2 && !c3) {
            setHeight(page, 2504, size), space = 2;
        } else if (c1 && !c2 && !c3) {
            setHeight(page, 1244, size), space = 1;
        } else if (c1 && !c2 && c3) {
            // The third panel takes the place of the second, and the gap above row 1260 stays.
            rows.move(2520, 1244, 1260);
            setHeight(page, 2504, size), space = 2;
        } else if (!c1 && c2 && c3) {
            rows.move(1260, 3764 - 1260, 0);
            setHeight(page, 2504, size), space = 2;
        } else if (!c1 && c2 && !c3) {
            rows.move(1260, 1244, 0);
            setHeight(page, 1244, size), space = 1;
        } else if (!c1 && !c2 && c3) {
            rows.move(2520, 1244, 0);
            setHeight(page, 1244, size), space = 1;
        }
    }
    done();
}

}  // namespace qel::krv::prep
