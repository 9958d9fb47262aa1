/*
 * Searches a luminance image for faces, one detector configuration after another, and gives back a
 * linked list of hypotheses. RunFaceDetectors builds three scaled pyramids once, then calls
 * DetectFaces for the codes of the order until a face is confirmed. A DetectionPass walks the
 * level images from coarse to fine: it lists grid positions, lets the cascade score them, turns
 * high scores into nodes, then does the same for the neighbours of promising windows. The node
 * list grows across configurations and is held by its end node, which has to stay current even on
 * failure. Grids and work lists are shared between the configurations.
 */
#include "face/face_detector.h"

#include <algorithm>
#include <cstdio>

#include "face/face_verify.h"
#include "face/hist_cascade.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {

namespace {

// Indexed by detector code. Quarter turn 0 is split: its tilts 0 and 30 are codes 0 and 1, while
// its tilt -30 is code 11, the last.
constexpr DetectorCode kCodes[kMaxDetectorCodes] = {
    {0, 0}, {0, 30}, {1, -30}, {1, 0}, {1, 30}, {2, -30},
    {2, 0}, {2, 30}, {3, -30}, {3, 0}, {3, 30}, {0, -30},
};
// Same order as TiltIndex answers, so that kTilts[TiltIndex(t)] gives t back for 0, -30 and 30.
constexpr std::int16_t kTilts[3] = {0, -30, 30};
constexpr std::int16_t kGridThreshold = 80;
constexpr std::int16_t kNeighbourThreshold = 90;
// Far below kGridThreshold on purpose of the two-step search: a grid window scoring 40 makes no
// node itself, but its eight neighbours are still scored and need the stricter
// kNeighbourThreshold.
constexpr std::int16_t kNeighbourSeed = 10;

// One configuration's search: the two candidate lists and the list's current end.
class DetectionPass {
  public:
    // The caller's lists are used when given, otherwise the pass's own, which are freed with it. A
    // mask without cells counts as no mask, so the whole grid is searched.
    DetectionPass(const FaceSearch& search, UcharPyramid* const pyramids[3], FaceNode* end,
                  std::int16_t tilt, std::int16_t quarterTurn, const std::uint8_t* mask,
                  std::int32_t cols, std::int32_t rows, FaceGrids* grids, FaceSearchLists* lists)
        : m_search(search),
          m_pyramids(pyramids),
          m_grids(grids),
          m_lists(lists ? *lists : m_ownLists),
          m_end(end),
          m_tilt(tilt),
          m_quarterTurn(quarterTurn),
          m_mask(cols > 0 && rows > 0 ? mask : nullptr),
          m_cols(cols),
          m_rows(rows) {}
    // m_lists may refer to the pass's own m_ownLists; a copy would keep referring to the lists of
    // the pass it was copied from.
    DetectionPass(const DetectionPass&) = delete;
    DetectionPass& operator=(const DetectionPass&) = delete;

    FaceNode* End() const { return m_end; }

    // Must succeed before Run, which writes through these pointers unchecked. The pointers are
    // borrowed: the FaceSearchLists object frees them.
    bool Allocate() {
        if (!m_lists.Make(m_pyramids)) return false;
        m_grid = m_lists.grid;
        m_neighbours = m_lists.neighbours;
        m_columnCells = m_lists.columnCells;
        return true;
    }

    // Coarse to fine; a configuration ends two level images after the first confirmation.
    bool Run() {
        int found = 0;
        for (int level = kPyramidDepth - 1; level >= 0; --level) {
            for (int s = 2; s >= 0; --s) {
                // Counts level images from the first confirmation on: found is 1 there, becomes 2
                // and 3 for the two images still searched, and 4 ends the configuration. A later
                // confirmation does not restart the count.
                if (found > 0 && ++found == 4) return true;
                bool confirmed = false;
                if (!SearchLevel(s, level, &confirmed)) return false;
                if (confirmed && found == 0) found = 1;
            }
        }
        return true;
    }

  private:
    bool SearchLevel(int s, int level, bool* confirmed) {
        if (m_search.levelVisited) m_search.levelVisited(s, level);
        const UcharPyramid& pyramid = *m_pyramids[s];
        // A level image the cascade cannot read is passed over, not treated as a failure; it still
        // uses up one of Run's two remaining images after a confirmation.
        if (!HistLevelsReadable(pyramid, level)) return true;
        const UcharImage& image = *pyramid.levels[level];
        const int margin = level == kPyramidDepth - 1 ? 25 : 32;
        // The last window position on each axis. It is negative when the image is smaller than the
        // margin; the loops of FillGrid then add nothing and the list stays empty.
        const auto xmax = static_cast<std::int16_t>(image.width - margin);
        const auto ymax = static_cast<std::int16_t>(image.height - margin);
        // The level image's size relative to the target-size luminance, in 1/1024: the scale of
        // index s halved once per level, so 644 at level 3 gives 80, about 0.078.
        const auto scale = static_cast<std::int16_t>(m_search.levels.scale[s] >> level);
        if (const FaceCandidateList* kept = m_grids ? m_grids->Find(s, level) : nullptr) {
            std::copy_n(kept->x, kept->count, m_grid->x);
            std::copy_n(kept->y, kept->count, m_grid->y);
            std::fill_n(m_grid->score, kept->count, std::int16_t{0});
            m_grid->count = kept->count;
        } else {
            FillGrid(image, xmax, ymax);
            // Has to come before ApplyFaceHist, which works on the list in place: a copy taken
            // afterwards would hide from the other configurations the windows this one rejected.
            if (m_grids) m_grids->Keep(s, level, *m_grid);
        }
        if (!ApplyFaceHist(pyramid, level, m_grid, m_quarterTurn, m_tilt, 0, *m_search.models))
            return false;
        if (m_grid->count > 0) {
            // Merges the nodes found so far before new ones join them. m_end is used again right
            // after, so merging must leave the end node in place.
            MergeOverlappingFaces(FaceListHead(m_end));
            if (!AddNodes(*m_grid, scale, kGridThreshold, s, level, confirmed)) return false;
        }
        // Reads the scores the cascade left in m_grid, so it cannot move ahead of the first
        // ApplyFaceHist.
        FillNeighbours(xmax, ymax);
        if (!ApplyFaceHist(pyramid, level, m_neighbours, m_quarterTurn, m_tilt, 1,
                           *m_search.models))
            return false;
        if (m_neighbours->count > 0 &&
            !AddNodes(*m_neighbours, scale, kNeighbourThreshold, s, level, confirmed))
            return false;
        return true;
    }

    void FillGrid(const UcharImage& image, std::int16_t xmax, std::int16_t ymax) {
        m_grid->count = 0;
        if (!m_mask) {
            for (int y = 0; y <= ymax; y += kGridStep)
                for (int x = 0; x <= xmax; x += kGridStep) Push(m_grid, x, y);
            return;
        }
        const auto cols = static_cast<std::uint64_t>(m_cols),
                   rows = static_cast<std::uint64_t>(m_rows);
        // Every row's positions lie in the same columns of cells, walked once here rather than
        // once a row (the walk's carries along a row are as unpredictable as the mask).
        std::uint64_t* const columnCells = m_columnCells;
        {
            // The walk advances in step with x, so entry i holds the mask column of pixel 3 i.
            GridCellWalk column(m_cols, image.width);
            for (int x = 0, i = 0; x <= xmax; x += kGridStep, ++i, column.Next())
                columnCells[i] = column.Cell();
        }
        // Every position is written at the list's end and counted only when its cell holds
        // skin: no branch on the mask, whose cells change unpredictably along a row. The end is
        // never past the positions visited, which the list has room for.
        FaceCandidateList& grid = *m_grid;
        std::int32_t count = 0;
        GridCellWalk row(m_rows, image.height);
        for (int y = 0; y <= ymax; y += kGridStep, row.Next()) {
            const std::uint64_t my = row.Cell();
            // A row outside the mask gets no cells and so adds no positions.
            const std::uint8_t* cells = my < rows ? m_mask + my * m_cols : nullptr;
            for (int x = 0, i = 0; x <= xmax; x += kGridStep, ++i) {
                const std::uint64_t mx = columnCells[i];
                const bool skin = cells && mx < cols && cells[mx] != 0;
                grid.x[count] = static_cast<std::int16_t>(x);
                grid.y[count] = static_cast<std::int16_t>(y);
                grid.score[count] = 0;
                count += skin;
            }
        }
        grid.count = count;
    }

    // Neighbours lie one pixel from a grid position and grid positions three apart, so no position
    // is listed twice and none is a grid position: seeds at x = 3 and 6 give columns 2 to 4 and 5
    // to 7. The list therefore never needs more places than the level image has pixels.
    void FillNeighbours(std::int16_t xmax, std::int16_t ymax) {
        static constexpr int kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                             {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
        m_neighbours->count = 0;
        for (std::int32_t i = 0; i < m_grid->count; ++i) {
            if (m_grid->score[i] < kNeighbourSeed) continue;
            for (const auto& d : kSteps) {
                const int x = m_grid->x[i] + d[0], y = m_grid->y[i] + d[1];
                if (x >= 0 && x <= xmax && y >= 0 && y <= ymax) Push(m_neighbours, x, y);
            }
        }
    }

    // Does not check the capacity; the lists have room because their positions are distinct pixels
    // of the level image.
    static void Push(FaceCandidateList* list, int x, int y) {
        list->x[list->count] = static_cast<std::int16_t>(x);
        list->y[list->count] = static_cast<std::int16_t>(y);
        list->score[list->count++] = 0;
    }

    // Appends the windows above threshold, merges and verifies the new hypotheses.
    bool AddNodes(const FaceCandidateList& list, std::int16_t scale, std::int16_t threshold, int s,
                  int level, bool* confirmed) {
        FaceNode* end =
            AppendFaceCandidates(list, m_end, scale, m_tilt, m_quarterTurn, threshold, s, level);
        // The append may have stopped after adding some nodes, so the end is looked up again;
        // End() must answer the real end for the caller to free the whole list.
        if (!end) {
            m_end = FaceListTail(m_end);
            return false;
        }
        m_end = end;
        FaceNode* first = MergeOverlappingFaces(FaceListHead(m_end));
        const std::int32_t count = VerifyFaceNodes(m_pyramids, first, m_search.models->wavelet);
        if (count < 0) return false;
        // Only ever set, so that a neighbour step without a confirmation does not undo that of the
        // grid step.
        if (count > 0) *confirmed = true;
        return true;
    }

    const FaceSearch& m_search;
    UcharPyramid* const* m_pyramids;
    FaceGrids* m_grids;
    FaceSearchLists m_ownLists;  // when the caller gives none
    FaceSearchLists& m_lists;
    FaceNode* m_end;
    std::int16_t m_tilt, m_quarterTurn;
    const std::uint8_t* m_mask;
    std::int32_t m_cols, m_rows;
    FaceCandidateList* m_grid = nullptr;
    FaceCandidateList* m_neighbours = nullptr;
    std::uint64_t* m_columnCells = nullptr;  // the cell column of each grid position of a row
};

// The level image of scale index s: the luminance itself, or its AffineCrop to the shorter side
// size[s] about its centre.
UcharPyramid* MakeScalePyramid(const FaceDetectionLevels& levels, const UcharImage& luma, int s) {
    const int depth = levels.depth[s] + 2;
    if (s == 0) return CreateUcharPyramid(luma.pixels, luma.width, luma.height, 1, depth);
    const int shorter = luma.width < luma.height ? luma.width : luma.height;
    const int longer = luma.width < luma.height ? luma.height : luma.width;
    const int side = levels.size[s];
    // Keeps the aspect ratio, truncated; the product is taken in 64 bits. For 556 x 416 and side
    // 330 the longer side becomes 556 x 330 / 416 = 441.
    const int other = static_cast<int>(static_cast<std::int64_t>(longer) * side / shorter);
    const int w = luma.width < luma.height ? side : other;
    const int h = luma.width < luma.height ? other : side;
    UcharImage* image = CreateUcharImage(w, h, 1);
    if (!image) return nullptr;
    UcharPyramid* pyramid = nullptr;
    if (AffineCrop(&luma, levels.scale[s], (16 * luma.width - 16) / 2, (16 * luma.height - 16) / 2,
                   w, h, image))
        pyramid = CreateUcharPyramid(image->pixels, w, h, 1, depth);
    // Freed whether or not the crop succeeded. The pyramid outlives this image, so it must not
    // rely on the image's pixels.
    FreeUcharImage(image);
    return pyramid;
}

}  // namespace

// With 206 cells over 556 pixels the step is 3 x 205 = 615 and the divisor 555: the second
// position is cell 1 with remainder 60, the third cell 2 with remainder 120. It takes a loop
// because on a small level image one step can cross several cells: with 69 pixels the divisor is
// 68 and the first step moves 9 cells.
void GridCellWalk::Next() {
    m_remainder += m_step;
    while (m_remainder >= m_divisor) {
        m_remainder -= m_divisor;
        ++m_cell;
    }
}

FaceSearchLists::~FaceSearchLists() {
    FreeFaceCandidateList(grid);
    FreeFaceCandidateList(neighbours);
    KernelFree(columnCells);
}

bool FaceSearchLists::Make(UcharPyramid* const pyramids[3]) {
    // columnCells is allocated last, so when it is set the other two lists exist as well. Later
    // calls keep the first call's sizes, which is why the pyramids must be the same.
    if (columnCells) return true;
    const UcharImage& base = *pyramids[0]->levels[0];
    const std::int32_t capacity = base.width * base.height;
    grid = CreateFaceCandidateList(capacity);
    neighbours = grid ? CreateFaceCandidateList(capacity) : nullptr;
    // A row of the grid has a position every kGridStep pixels of the widest level image.
    std::int32_t widest = 0;
    for (int s = 0; s < 3; ++s) widest = std::max(widest, pyramids[s]->levels[0]->width);
    columnCells =
        neighbours ? static_cast<std::uint64_t*>(KernelAllocArray(
                         static_cast<std::size_t>(widest / kGridStep + 1), sizeof(std::uint64_t)))
                   : nullptr;
    if (columnCells) return true;
    FreeFaceCandidateList(grid);
    FreeFaceCandidateList(neighbours);
    // Cleared so that the destructor does not free the lists a second time and a later call can
    // start afresh.
    grid = neighbours = nullptr;
    std::fputs("Error in DetectFaces: malloc error.\n", stderr);
    return false;
}

FaceGrids::~FaceGrids() {
    for (auto& lists : m_grids)
        for (FaceCandidateList* list : lists) FreeFaceCandidateList(list);
}

const FaceCandidateList* FaceGrids::Find(int pyramid, int level) const {
    if (pyramid < 0 || pyramid >= 3 || level < 0 || level >= kPyramidDepth) return nullptr;
    return m_grids[pyramid][level];
}

void FaceGrids::Keep(int pyramid, int level, const FaceCandidateList& grid) {
    if (pyramid < 0 || pyramid >= 3 || level < 0 || level >= kPyramidDepth ||
        m_grids[pyramid][level])
        return;
    // At least one place, so that an empty grid is kept too: Find then answers a list with count 0
    // rather than null, and the mask is not walked again.
    FaceCandidateList* copy = CreateFaceCandidateList(std::max(grid.count, 1));
    if (!copy) return;
    std::copy_n(grid.x, grid.count, copy->x);
    std::copy_n(grid.y, grid.count, copy->y);
    std::fill_n(copy->score, grid.count, std::int16_t{0});
    copy->count = grid.count;
    m_grids[pyramid][level] = copy;
}

// For T = 416 the sizes are 416, 330 and 262 and the scales 1024, 812 and 644. T is a divisor, so
// it must not be 0, and it has to fit 16 bits.
FaceDetectionLevels MakeFaceDetectionLevels(std::int32_t targetSize) {
    FaceDetectionLevels levels{};
    levels.size[0] = static_cast<std::int16_t>(targetSize);
    for (int s = 1; s < 3; ++s)
        levels.size[s] = static_cast<std::int16_t>(0.7936 * levels.size[s - 1] + 0.5);
    for (int s = 0; s < 3; ++s) {
        levels.scale[s] =
            static_cast<std::int16_t>(s == 0 ? 1024 : levels.size[s] * 1024 / targetSize);
        levels.depth[s] = kPyramidDepth;
    }
    return levels;
}

bool LookUpDetectorCode(std::uint8_t code, DetectorCode* out) {
    if (code >= kMaxDetectorCodes) return false;
    *out = kCodes[code];
    return true;
}

// Any tilt other than 0 and -30 gives 2, not just 30.
std::uint16_t TiltIndex(std::int16_t tilt) {
    return tilt == 0 ? 0 : tilt == -30 ? 1 : 2;
}

bool DetectFaces(const FaceSearch& search, UcharPyramid* const pyramids[3], FaceNode** end,
                 std::uint16_t tiltIndex, std::int16_t quarterTurn, const std::uint8_t* skinMask,
                 std::int32_t cols, std::int32_t rows, FaceGrids* grids, FaceSearchLists* lists) {
    // Nodes are appended behind *end, so it must really be the last; a tilt index above 2 would
    // read past kTilts.
    if (!*end || (*end)->next || tiltIndex > 2) {
        std::fputs("Error: invalid in_pCurrList.\n", stderr);
        return false;
    }
    DetectionPass pass(search, pyramids, *end, kTilts[tiltIndex], quarterTurn, skinMask, cols, rows,
                       grids, lists);
    const bool ok = pass.Allocate() && pass.Run();
    *end = pass.End();
    return ok;
}

FaceNode* RunFaceDetectors(const FaceSearch& search, const UcharImage& luma,
                           std::int16_t imageScale, const std::uint8_t* order,
                           const std::uint8_t* skinMask, std::int32_t cols, std::int32_t rows) {
    FaceNode* end = NewFaceNode();
    UcharPyramid* pyramids[3] = {};
    bool ok = end != nullptr;
    for (int s = 0; s < 3 && ok; ++s) ok = (pyramids[s] = MakeScalePyramid(search.levels, luma, s));
    // Declared outside the loop so that the configurations share them; this holds because the
    // pyramids and the mask stay the same for the whole run.
    FaceGrids grids;
    FaceSearchLists lists;
    for (int i = 0; i < kMaxDetectorCodes && ok && order[i] != kDetectorOrderEnd; ++i) {
        // Checked before a configuration starts, so one that confirms a face runs to its own end
        // and the remaining codes are dropped.
        if (CountConfirmedFaces(FaceListHead(end)) != 0) break;
        DetectorCode code{};
        if (!LookUpDetectorCode(order[i], &code)) {
            std::fputs("Error in RunFaceDetectors: unknown detector code.\n", stderr);
            ok = false;
            break;
        }
        ok = DetectFaces(search, pyramids, &end, TiltIndex(code.tilt), code.quarterTurn, skinMask,
                         cols, rows, &grids, &lists);
    }
    for (UcharPyramid* p : pyramids) FreeUcharPyramid(p);
    FaceNode* first = FaceListHead(end);
    if (!ok) {
        FreeFaceNodes(first);
        return nullptr;
    }
    RescaleFaceNodes(first, imageScale);
    // Answers the merge's result, not first, since merging may change which node leads the list.
    return MergeOverlappingFaces(first);
}

}  // namespace qoro
