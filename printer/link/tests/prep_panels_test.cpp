// Divided pages: the re-layout of two panels and the removal of blank panels.
#include <gtest/gtest.h>

#include <vector>

#include "prep/krv_prep.h"

using namespace qel::krv::prep;

namespace {

constexpr size_t kStride = size_t(kFrontWidth) * 3;

// Marks row y with the value v in its first byte (a row is content when not all 255).
void mark(std::vector<uint8_t>& img, int y, uint8_t v) {
    img[size_t(y) * kStride] = v;
}
uint8_t at(const std::vector<uint8_t>& img, int y) {
    return img[size_t(y) * kStride];
}

TEST(PrepPanels, ThreePanelPagesDropTheirBlankPanels) {
    struct Case {
        const char* name;
        bool c1, c2, c3;
        int height, space;
        int row1260, row0;  // expected marks at rows 1260 and 0 (255: blank)
    } cases[] = {
        {"all content", true, true, true, 3764, 0, 2, 1},
        {"third blank", true, true, false, 2504, 2, 2, 1},
        {"only first", true, false, false, 1244, 1, 255, 1},
        {"middle blank", true, false, true, 2504, 2, 3, 1},
        {"first blank", false, true, true, 2504, 2, 3, 2},
        {"only middle", false, true, false, 1244, 1, 255, 2},
        {"only last", false, false, true, 1244, 1, 255, 3},
        {"all blank", false, false, false, 3764, 0, 255, 255},
    };
    std::vector<uint8_t> img(kFrontBufferSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(img.begin(), img.end(), 255);
        if (c.c1) mark(img, 0, 1);
        if (c.c2) mark(img, 1260, 2);
        if (c.c3) mark(img, 2520, 3);
        PanelPage page;
        page.Width = kFrontWidth;
        page.Height = kFrontHeight;
        page.Size = int(kFrontBufferSize);
        page.iSeparationMode = 2;
        int size = -1, space = -1, lower = -1;
        CheckBlankPanels(page, img.data(), &size, &space, &lower);
        EXPECT_EQ(page.Height, c.height);
        EXPECT_EQ(space, c.space);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(size, c.height == kFrontHeight ? -1 : c.height * kFrontWidth * 3);
        EXPECT_EQ(at(img, 0), c.row0);
        if (c.height > 1260) {
            EXPECT_EQ(at(img, 1260), c.row1260);
        }
    }
}

TEST(PrepPanels, EqualAndUnequalTwoPanelPages) {
    std::vector<uint8_t> img(size_t(kFrontWidth) * 2504 * 3, 255);
    PanelPage page;
    page.Width = kFrontWidth;
    page.Height = 2504;
    int size = 0, space = 0, lower = 0;
    mark(img, 10, 1);  // second half blank: keep the first panel
    CheckBlankPanels(page, img.data(), &size, &space, &lower);
    EXPECT_EQ(page.Height, 1244);
    EXPECT_EQ(space, 1);
    EXPECT_EQ(size, 1244 * kFrontWidth * 3);

    std::fill(img.begin(), img.end(), 255);
    mark(img, 1260 + 5, 9);  // first half blank: the second panel moves up
    page.Height = 2504;
    CheckBlankPanels(page, img.data(), &size, &space, &lower);
    EXPECT_EQ(page.Height, 1244);
    EXPECT_EQ(at(img, 5), 9);

    // Unequal 1544 over 1244 (height 2804): content only in the lower panel.
    std::vector<uint8_t> u(size_t(kFrontWidth) * 2804 * 3, 255);
    mark(u, 1560 + 7, 4);
    page.Height = 2804;
    page.iSeparationMode = 1;
    CheckBlankPanels(page, u.data(), &size, &space, &lower);
    EXPECT_EQ(page.Height, 1244);
    EXPECT_EQ(space, 1);
    EXPECT_EQ(at(u, 7), 4);
}

TEST(PrepPanels, SwapPutsTheLongerPanelFirst) {
    std::vector<uint8_t> front(kFrontBufferSize, 255);
    mark(front, 0, 1);          // first panel, 1244 rows
    mark(front, 1244 + 16, 2);  // second panel, 1544 rows
    PanelPage page;
    page.Width = kFrontWidth;
    page.Height = 1544;
    page.iFrontWidth = kFrontWidth;
    page.iFrontHeight = 1244;
    page.pFrontBuffer = front.data();
    SwapDividedPanels(page);
    EXPECT_EQ(page.Height, 2804);
    EXPECT_EQ(at(front, 0), 2);
    EXPECT_EQ(at(front, 1544 + 16), 1);
    EXPECT_EQ(at(front, 1260), 255);
    SwapDividedPanels(page);  // 2804 matches no case: unchanged
    EXPECT_EQ(page.Height, 2804);
}

}  // namespace
