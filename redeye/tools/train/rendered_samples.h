// Rendered training samples of the face detectors: faces in the tile the 32 x 32 window reads,
// and face-free backgrounds (with faces the window must not take for its own), all from one
// generator so that a seed gives the same samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "render/face_render.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {

// The turn a rendered training face varies by either way, in degrees: the directions of a set lie
// 30 degrees apart.
constexpr double kTurnJitter = 15;

// n faces at the angle (degrees, clockwise) whose box centre lies (dx, dy) pixels from the
// window centre, with a little jitter in place, size and turn (turnJitter degrees), each on a
// background of its own.
void RenderFaces(render::RenderRandom& rng, std::int32_t n, double angle, double dx, double dy,
                 SampleMosaic* out);
// The same faces as tiles.
std::vector<std::vector<std::uint8_t>> RenderFaceTiles(render::RenderRandom& rng, std::int32_t n,
                                                       double angle, double dx, double dy,
                                                       double turnJitter = kTurnJitter);

// The turned face whose drawn eyes lie on eyes[0] and eyes[1] (the renderer's eyes 0 and 1, in
// pixels from (x, y) for the face upright, turning with it about that point) at the angle
// (degrees, clockwise), the yaw and a size factor: a half profile sized so that its eyes meet both
// points; a side view, which draws one eye, with that eye on its point and the frontal faces' eye
// distance times the factor.
render::FaceSpec PlaceTurnedFace(double x, double y, double angle, double yaw, double size,
                                 const render::PointTruth eyes[2]);

// n turned faces at the angle (degrees, clockwise) and the yaw, each give or take a little turn
// (turnJitter degrees), yaw (yawJitter degrees), size and place, and each placed so that the
// eyes it draws lie where the window expects them (PlaceTurnedFace about the window centre).
std::vector<std::vector<std::uint8_t>> RenderTurnedFaceTiles(render::RenderRandom& rng,
                                                             std::int32_t n, double angle,
                                                             double yaw, double yawJitter,
                                                             const render::PointTruth eyes[2],
                                                             double turnJitter = kTurnJitter);

// A background, and in every third picture a face that the window does not hold as its own:
// at twice or half the size (another pyramid level's), or well away from its centre.
std::vector<std::uint8_t> RenderNegative(render::RenderRandom& rng, std::int32_t i);
// The same picture in two steps: what it takes from rng now, and its drawing, which may run on
// any thread.
std::function<std::vector<std::uint8_t>()> DrawNegative(render::RenderRandom& rng, std::int32_t i);

void RenderBackgrounds(render::RenderRandom& rng, std::int32_t n, SampleMosaic* out);

// Negative pictures of a run: rendered, and in turn with them windows of the installed wallpapers
// (every other wallpaper held out) when there are any; a quick run always renders only, so that
// its bytes do not depend on the machine's packages. Mining draws from a generator of its own, so
// that the held-out pictures do not depend on how many were mined.
struct NegativeSupply {
    NegativeSource train, mine, held;
    std::string what;  // where they come from, for the progress line
    // Mosaics of windows a mining may look through: rendered backgrounds are told apart before
    // one runs dry, while the wallpapers need many once the cascade rejects nearly all of them.
    // The first comes from mine, the others from mineFurther (wallpapers alone: rendering them
    // would cost most of a run) when it is set.
    std::int32_t mineBatches = 1;
    NegativeSource mineFurther;
    // The pictures of the minings' pool (see NegativePool): rendered pictures and, in turn with
    // them, training wallpaper windows, each turned and mirrored at random, from generators
    // seeded by the run's seed alone; deferred.
    NegativeSource pool;
};
// realPhotos (face-free photos, never read by a quick run) join the training wallpapers.
NegativeSupply MakeNegativeSupply(bool quick, std::uint64_t seed, render::RenderRandom& rng,
                                  std::ostream& out,
                                  const std::vector<std::filesystem::path>& realPhotos = {});

struct HeldOutRates {
    std::int32_t positives = 0, found = 0;
    std::int32_t negatives = 0, falsePositives = 0;
};

// "<what>: held-out detection rate ..., false positives per window ..., per megapixel of
// negatives ..." on one line.
void PrintRates(std::ostream& out, const char* what, const HeldOutRates& rates);

// Appends a run's section to folder/REPORT.md; 1 with a line on err when it cannot.
int AppendReport(const std::filesystem::path& folder, const std::string& section,
                 std::ostream& err);

// Held-out windows in mosaics of at most 40,000, in order, each handed to `measure`, so that
// hundreds of thousands of windows never stand in one mosaic.
void ForEachHeldMosaic(std::span<const std::vector<std::uint8_t>> windows, Arithmetic arithmetic,
                       const std::function<void(const SampleMosaic&)>& measure);

// Prints a folder's held-out lines to the report; false, with a line on err, when its set does
// not load.
using MeasureSet = std::function<bool(const std::filesystem::path& folder, std::ostream& report)>;

// A run's report: `title`, then, when `compared` names a folder, the lines of its set ("<set> of
// <folder>, the same held-out faces and <windows> windows:") and "this run's:", then the lines
// of the set written to `written`; printed after "wrote <file>" and appended to its REPORT.md.
int ReportRun(const std::string& title, const std::string& set,
              const std::filesystem::path& compared, const std::filesystem::path& written,
              const char* fileName, std::size_t windows, const MeasureSet& measure,
              std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
