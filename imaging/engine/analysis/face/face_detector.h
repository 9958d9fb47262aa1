// The face detector: finds faces in the 8-bit luminance image whose shorter side is the target
// size T by sliding a 32 x 32 window over three scaled copies of it and their halving pyramids
// (twelve searched level images stepping by about 0.7936 from 1.0 down to 0.078). The histogram
// cascade scores windows on a 3-pixel grid (only where the skin mask has skin, when there is a
// mask), the eight neighbours of promising windows are scored in turn, windows that score high
// enough become hypotheses, overlapping hypotheses are merged and new ones verified. The search
// runs for each detector configuration (quarter turn and tilt) of the order until one confirms a
// face.
//
// Re-entrant: the level table lives in the run's own FaceSearch, the models are only read.
// Memory comes from KernelAlloc; a run that cannot get it, or meets a malformed list or an
// unknown code, writes its message, frees everything and fails.
#pragma once

#include <cstdint>
#include <functional>

#include "face/face_images.h"
#include "face/face_models.h"
#include "face/face_nodes.h"

namespace qoro {

inline constexpr std::uint8_t kDetectorOrderEnd = 255;
inline constexpr int kMaxDetectorCodes = 12;
inline constexpr int kPyramidDepth = 4;  // levels searched; two more serve the coarser reads

// The three scale indices' level sizes and scales (1/1024 units).
struct FaceDetectionLevels {
    std::int16_t size[3];
    std::int16_t scale[3];
    std::int16_t depth[3];
};
// size[0] = T, size[s] = trunc(0.7936 size[s - 1] + 0.5); scale[s] = size[s] x 1024 / T.
FaceDetectionLevels MakeFaceDetectionLevels(std::int32_t targetSize);

// The grid's step between the windows it scores, in pixels of the level image.
inline constexpr int kGridStep = 3;

// The skin-mask cell of the grid's positions 0, kGridStep, 2 kGridStep, ... along a side of
// `side` pixels that the mask divides into `cells` cells: position x (cells - 1) / (side - 1),
// truncated. It carries the quotient and remainder from one position to the next, so that no
// position divides. The grid has positions only on sides longer than a window, so side > 1.
class GridCellWalk {
  public:
    GridCellWalk(std::int32_t cells, std::int32_t side)
        : m_step(static_cast<std::uint64_t>(kGridStep) * static_cast<std::uint32_t>(cells - 1)),
          m_divisor(static_cast<std::uint32_t>(side - 1)) {}
    // The cell of the current position (the first is position 0).
    std::uint64_t Cell() const { return m_cell; }
    // On to the next position.
    void Next();

  private:
    std::uint64_t m_step, m_divisor;
    std::uint64_t m_cell = 0, m_remainder = 0;
};

struct DetectorCode {
    std::int16_t quarterTurn;
    std::int16_t tilt;  // 0, -30 or +30
};
// Codes 0..11; false for any other.
bool LookUpDetectorCode(std::uint8_t code, DetectorCode* out);
// Tilt index 0, 1, 2 of tilt 0, -30, +30.
std::uint16_t TiltIndex(std::int16_t tilt);

struct FaceSearch {
    FaceDetectionLevels levels;
    const FaceModels* models;
    // Test seam: told of every level image a configuration visits (scale index, level).
    std::function<void(int pyramid, int level)> levelVisited;
};

// The grids of one run's level images (scale index and level), which depend on the level image
// and the skin mask alone: the first configuration that searches a level image keeps a copy of
// its grid here and the others copy it back instead of filling it again. A grid that cannot be
// kept (memory, or a level beyond the searched ones) is filled again.
class FaceGrids {
  public:
    FaceGrids() = default;
    ~FaceGrids();
    FaceGrids(const FaceGrids&) = delete;
    FaceGrids& operator=(const FaceGrids&) = delete;

    // The kept grid of a level image, or null.
    const FaceCandidateList* Find(int pyramid, int level) const;
    // Keeps a copy of a level image's grid (its positions; the scores start at 0).
    void Keep(int pyramid, int level, const FaceCandidateList& grid);

  private:
    FaceCandidateList* m_grids[3][kPyramidDepth] = {};
};

// The work lists of a configuration's search: the grid's and the neighbours' candidate lists,
// with room for every pixel of the first pyramid's base level image, and the cell column of each
// grid position of a row. A configuration fills every list afresh before it reads it, so the
// configurations of a run take the same lists in turn: their pages are touched once a run, not
// once a configuration.
class FaceSearchLists {
  public:
    FaceSearchLists() = default;
    ~FaceSearchLists();
    FaceSearchLists(const FaceSearchLists&) = delete;
    FaceSearchLists& operator=(const FaceSearchLists&) = delete;

    // Makes the lists for the pyramids once; false (the message written) when memory is short.
    bool Make(UcharPyramid* const pyramids[3]);

    FaceCandidateList* grid = nullptr;
    FaceCandidateList* neighbours = nullptr;
    std::uint64_t* columnCells = nullptr;
};

// One configuration over the three pyramids; *end must be the list's end node and is kept the
// end node (also on failure, so that the caller can free the whole list from it). `grids` and
// `lists`, when given, serve every configuration of a run over the same pyramids and mask.
bool DetectFaces(const FaceSearch& search, UcharPyramid* const pyramids[3], FaceNode** end,
                 std::uint16_t tiltIndex, std::int16_t quarterTurn, const std::uint8_t* skinMask,
                 std::int32_t cols, std::int32_t rows, FaceGrids* grids = nullptr,
                 FaceSearchLists* lists = nullptr);

// The whole run over the luminance image (one channel); answers the first node of a list whose
// positions are in input-image coordinates (the caller frees it with FreeFaceNodes), or null on
// failure with nothing left allocated. imageScale: 1024 x T / input shorter side; the search's
// levels are those of T (MakeFaceDetectionLevels).
FaceNode* RunFaceDetectors(const FaceSearch& search, const UcharImage& luma,
                           std::int16_t imageScale, const std::uint8_t* order,
                           const std::uint8_t* skinMask, std::int32_t cols, std::int32_t rows);

}  // namespace qoro
