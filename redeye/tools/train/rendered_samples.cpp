/*
 * Draws the pictures the face detectors are trained and measured on, and writes up the measured
 * rates. Face tiles are drawn at once from the caller's generator, while negatives come in two
 * steps: a recipe takes its random numbers in sequence and returns a function that draws the
 * picture later. MakeNegativeSupply wraps such recipes in further ones that add wallpaper windows
 * and random orientations. The generators carry state from one sample to the next, so adding,
 * removing or moving a draw changes the samples after it. The remaining functions split held-out
 * windows into mosaics and put the report together.
 */
#include "train/rendered_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "train/wallpapers.h"

namespace irisweep::train {
namespace {

// The window's centre in tile coordinates: the tile is larger than the window, so faces are placed
// from the window's origin and not from the tile's corner.
constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
constexpr double kFrontalEyeDistance = 12;  // the window's upright face
// About half a million windows a mining: a cascade then stops once it keeps fewer than about
// one wallpaper window in 10,000 (set B's runs ask for more).
constexpr std::int32_t kWallpaperMineBatches = 12;

}  // namespace

std::vector<std::vector<std::uint8_t>> RenderFaceTiles(render::RenderRandom& rng, std::int32_t n,
                                                       double angle, double dx, double dy,
                                                       double turnJitter) {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::int32_t i = 0; i < n; ++i) {
        // The braces matter: an initialiser list is evaluated from left to right, so x, y, size
        // and turn take their random numbers in a fixed order. The eye distance falls between 12 *
        // 0.93 = 11.16 and 12 * 1.07 = 12.84.
        const render::FaceSpec face{kCentre + dx + rng.Uniform(-0.75, 0.75),
                                    kCentre + dy + rng.Uniform(-0.75, 0.75),
                                    kFrontalEyeDistance * rng.Uniform(0.93, 1.07),
                                    angle + rng.Uniform(-turnJitter, turnJitter),
                                    -1,
                                    -1};
        // The picture's seed is drawn after the face's own numbers; the face is passed as a span
        // of one.
        const auto picture = render::RenderPicture(rng.Next(), kTileSide, kTileSide, {&face, 1});
        tiles.push_back(render::GreyOf(picture));
    }
    return tiles;
}

// Works backwards from the renderer: it asks where a face of eye distance 1 at the origin draws
// its eyes, then scales and shifts that face until they meet the wanted points. This relies on eye
// positions growing in proportion to the eye distance.
render::FaceSpec PlaceTurnedFace(double x, double y, double angle, double yaw, double size,
                                 const render::PointTruth eyes[2]) {
    const double a = angle * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
    // Scales a point, turns it about the origin and moves it to (x, y). With y pointing down a
    // positive angle turns clockwise: at 90 degrees and size 1 the point (6, 0) lands at (x, y +
    // 6).
    auto target = [&](const render::PointTruth& p) {
        return render::PointTruth{x + size * (p.x * cs - p.y * sn),
                                  y + size * (p.x * sn + p.y * cs)};
    };
    // The face of eye distance 1 at the box centre (0, 0), already turned: where it draws its
    // eyes tells how to size and place it.
    render::FaceSpec face{0, 0, 1, angle, -1, -1, yaw};
    const render::PointTruth u0 = render::EyePoint(face, 0), u1 = render::EyePoint(face, 1);
    render::PointTruth anchor{}, drawn{};
    // A side view has one drawn eye, so there is no distance between eyes to size it by: the size
    // comes from the frontal distance and the one eye fixes the place. A positive yaw uses eye 0,
    // otherwise eye 1.
    if (std::abs(yaw) >= render::kProfileYaw) {
        const bool first = yaw > 0;
        face.eyeDistance = kFrontalEyeDistance * size;
        anchor = target(eyes[first ? 0 : 1]);
        drawn = first ? u0 : u1;
    } else {
        const render::PointTruth t0 = target(eyes[0]), t1 = target(eyes[1]);
        // Wanted distance over drawn distance at eye distance 1: targets 12 pixels apart and unit
        // eyes 0.8 apart give 15. The unit eyes must not coincide, which is why side views take
        // the other branch.
        face.eyeDistance =
            std::hypot(t1.x - t0.x, t1.y - t0.y) / std::hypot(u1.x - u0.x, u1.y - u0.y);
        // Matching the midpoints, with the distance already matched, spreads what difference in
        // direction remains evenly over both eyes.
        anchor = {(t0.x + t1.x) / 2, (t0.y + t1.y) / 2};
        drawn = {(u0.x + u1.x) / 2, (u0.y + u1.y) / 2};
    }
    // The drawn point lies eyeDistance * drawn away from the centre, so stepping back by that much
    // puts it on the anchor: an anchor at x = 20, a distance of 15 and a drawn x of 0.2 give a
    // centre at 17.
    face.centreX = anchor.x - face.eyeDistance * drawn.x;
    face.centreY = anchor.y - face.eyeDistance * drawn.y;
    return face;
}

std::vector<std::vector<std::uint8_t>> RenderTurnedFaceTiles(render::RenderRandom& rng,
                                                             std::int32_t n, double angle,
                                                             double yaw, double yawJitter,
                                                             const render::PointTruth eyes[2],
                                                             double turnJitter) {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::int32_t i = 0; i < n; ++i) {
        // The random values go into locals first because the order in which a call's arguments are
        // evaluated is not fixed; drawn inside the call, they could differ between compilers.
        const double turn = angle + rng.Uniform(-turnJitter, turnJitter);
        // The jittered yaw is what PlaceTurnedFace tests, so with a yaw close to kProfileYaw some
        // tiles of a batch can be placed as half profiles and others as side views.
        const double turnedYaw = yaw + rng.Uniform(-yawJitter, yawJitter);
        const double size = rng.Uniform(0.93, 1.07);
        const double jx = rng.Uniform(-0.75, 0.75), jy = rng.Uniform(-0.75, 0.75);
        const render::FaceSpec face =
            PlaceTurnedFace(kCentre + jx, kCentre + jy, turn, turnedYaw, size, eyes);
        const auto picture = render::RenderPicture(rng.Next(), kTileSide, kTileSide, {&face, 1});
        tiles.push_back(render::GreyOf(picture));
    }
    return tiles;
}

void RenderFaces(render::RenderRandom& rng, std::int32_t n, double angle, double dx, double dy,
                 SampleMosaic* out) {
    for (const auto& tile : RenderFaceTiles(rng, n, angle, dx, dy)) out->Add(tile.data());
}

// Draws and renders in one go, taking the same numbers from rng as DrawNegative does.
std::vector<std::uint8_t> RenderNegative(render::RenderRandom& rng, std::int32_t i) {
    return DrawNegative(rng, i)();
}

// Everything random is settled before this returns. The index i alone decides whether a face is
// added (i = 2, 5, 8 and so on), so callers count up from 0 to get the mix.
std::function<std::vector<std::uint8_t>()> DrawNegative(render::RenderRandom& rng, std::int32_t i) {
    std::vector<render::FaceSpec> faces;
    if (i % 3 == 2) {
        // Either a centred face of eye distance 24 or 6, or one of the window's own size, 12,
        // moved 12 to 20 pixels away in a random direction. The direction is drawn in both cases,
        // though a distance of 0 cancels it for the scaled face.
        const bool scaled = rng.Below(2) == 0;
        const double turn = rng.Uniform(0, 2 * 3.14159265358979);
        const double away = scaled ? 0 : rng.Uniform(12, 20);
        faces.push_back({kCentre + away * std::cos(turn), kCentre + away * std::sin(turn),
                         scaled ? (rng.Below(2) ? 24.0 : 6.0) : 12.0, rng.Uniform(-10, 10), -1,
                         -1});
    }
    const std::uint64_t seed = rng.Next();
    // Captures copies and no reference to rng, so the picture stays the same however late it is
    // drawn and whatever rng has produced since.
    return [seed, faces] {
        return render::GreyOf(render::RenderPicture(seed, kTileSide, kTileSide, faces));
    };
}

void RenderBackgrounds(render::RenderRandom& rng, std::int32_t n, SampleMosaic* out) {
    for (std::int32_t i = 0; i < n; ++i) out->Add(RenderNegative(rng, i).data());
}

NegativeSupply MakeNegativeSupply(bool quick, std::uint64_t seed, render::RenderRandom& rng,
                                  std::ostream& out,
                                  const std::vector<std::filesystem::path>& realPhotos) {
    WallpaperSplit files = SplitWallpapers(quick);
    // Real photos count only beside training wallpapers: a quick run or a machine without any
    // leaves them out, and photos = 0 makes the insert below add nothing.
    const std::size_t photos = quick || files.train.empty() ? 0 : realPhotos.size();
    files.train.insert(files.train.end(), realPhotos.begin(), realPhotos.begin() + photos);
    std::vector<std::string> skipped;
    auto trainWalls =
        std::make_shared<WallpaperWindows>(files.train, seed ^ kTrainWallpaperSeed, &skipped);
    auto heldWalls =
        std::make_shared<WallpaperWindows>(files.held, seed ^ kHeldWallpaperSeed, &skipped);
    for (const std::string& reason : skipped) out << "skipped wallpaper " << reason << "\n";
    // A generator together with its picture index, which DrawNegative needs to place a face in
    // every third picture.
    struct Rendered {
        render::RenderRandom rng;
        std::int32_t drawn = 0;
    };
    // These three seeds are taken from rng in this order, and before the wallpapers are looked at,
    // so the rendered pictures and the caller's later draws are the same with or without
    // wallpapers.
    auto train = std::make_shared<Rendered>(Rendered{render::RenderRandom(rng.Next())});
    auto mine = std::make_shared<Rendered>(Rendered{render::RenderRandom(rng.Next())});
    auto held = std::make_shared<Rendered>(Rendered{render::RenderRandom(rng.Next())});
    // The pool's generators are seeded by the run's seed alone, so that drawing it changes no
    // other picture.
    constexpr std::uint64_t kPoolSeed = 0x504f'4f4cull, kPoolTurnSeed = 0x5455'524eull;
    auto pool = std::make_shared<Rendered>(Rendered{render::RenderRandom(seed ^ kPoolSeed)});
    // Copies of the source share one Rendered through the pointer and so continue one sequence.
    // Calling the recipe advances that state and must happen in order; only the function it
    // returns can wait.
    auto from = [](std::shared_ptr<Rendered> r) -> NegativeSource {
        return DeferredPictures{[r] { return DrawNegative(r->rng, r->drawn++); }};
    };
    NegativeSupply supply;
    supply.train = from(train);
    supply.mine = from(mine);
    supply.held = from(held);
    supply.pool = from(pool);
    supply.what = "rendered backgrounds";
    // Every picture of the pool turned by quarter turns and mirrored at random: a set's other
    // directions are its trained ones turned and mirrored, and they must reject what their own
    // orientation of the pictures shows as well.
    auto oriented = [turns = std::make_shared<render::RenderRandom>(seed ^ kPoolTurnSeed)](
                        const NegativeSource& source) {
        // The source must hold a DeferredPictures, as its recipe is taken out and wrapped.
        auto recipe = source.target<DeferredPictures>()->recipe;
        return NegativeSource(
            DeferredPictures{[recipe, turns]() -> std::function<std::vector<std::uint8_t>()> {
                // Values 4 to 7 mirror the tile, and the remainder by 4 gives the quarter turns: 6
                // mirrors and then turns twice. Together they cover the eight orientations of a
                // square.
                const std::int32_t orientation = turns->Below(8);
                // The capture calls recipe() now, in sequence with the orientation; the drawing,
                // mirroring and turning wait until the returned function runs.
                return [draw = recipe(), orientation] {
                    std::vector<std::uint8_t> tile = draw();
                    if (orientation >= 4) tile = MirrorTile(tile);
                    for (std::int32_t q = 0; q < orientation % 4; ++q) tile = TurnTile(tile);
                    return tile;
                };
            }});
    };
    // Without wallpapers mineBatches stays 1 and mineFurther stays unset; the pool is still turned
    // and mirrored.
    if (trainWalls->empty()) {
        supply.pool = oriented(supply.pool);
        return supply;
    }
    // Wallpapers and rendered pictures in turn: the wallpapers bring photographed and drawn
    // structure, the rendered pictures the faces at another size or place that a window must not
    // take for its own, which no wallpaper shows.
    auto alternate = [](NegativeSource rendered, std::shared_ptr<WallpaperWindows> walls) {
        // Each alternated source has a counter of its own: even draws (0, 2, 4) give a wallpaper
        // window and odd ones a rendered picture.
        auto drawn = std::make_shared<std::int64_t>(0);
        const DeferredPictures* deferred = rendered.target<DeferredPictures>();
        auto recipe = deferred->recipe;
        return NegativeSource(DeferredPictures{
            [recipe, walls, drawn]() -> std::function<std::vector<std::uint8_t>()> {
                if ((*drawn)++ % 2 != 0) return recipe();
                // The window is cut here and not in the returned function, because Next advances
                // the shared walls and has to run in sequence.
                return [window = walls->Next()] { return window; };
            }});
    };
    supply.train = alternate(supply.train, trainWalls);
    supply.mine = alternate(supply.mine, trainWalls);
    // The held-out source has its own WallpaperWindows, so the number of training windows drawn
    // does not shift the held-out ones.
    supply.held = alternate(supply.held, heldWalls);
    supply.pool = oriented(alternate(supply.pool, trainWalls));
    // The photos were appended to files.train and are taken off again here: 140 files with 100
    // photos read as 40 wallpapers.
    supply.what = std::to_string(files.train.size() - photos) + " wallpapers, " +
                  std::to_string(photos) + " face-free photos and rendered backgrounds";
    supply.mineBatches = kWallpaperMineBatches;
    // The further mosaics are wallpaper windows alone: cut from pictures normalised once, a
    // deep mining costs little more than the cascade's evaluation.
    supply.mineFurther = PrenormalisedWindows{[trainWalls] { return trainWalls->NextCut(); }};
    return supply;
}

void PrintRates(std::ostream& out, const char* what, const HeldOutRates& r) {
    // Counts the whole tile's area for each negative, not just the window's. Multiplying as double
    // keeps large counts from overflowing.
    const double megapixels = r.negatives * double(kTileSide * kTileSide) / 1e6;
    char line[320];
    // A count of zero prints a rate of 0 instead of dividing by it. With 3 false positives in
    // 20000 negatives the rate per window reads 1.50e-04.
    std::snprintf(line, sizeof line,
                  "%s: held-out detection rate %.3f (%d of %d), false positives per window %.2e "
                  "(%d of %d), per megapixel of negatives %.3g\n",
                  what, r.positives ? double(r.found) / r.positives : 0.0, r.found, r.positives,
                  r.negatives ? double(r.falsePositives) / r.negatives : 0.0, r.falsePositives,
                  r.negatives, megapixels > 0 ? r.falsePositives / megapixels : 0.0);
    out << line;
}

int AppendReport(const std::filesystem::path& folder, const std::string& section,
                 std::ostream& err) {
    std::ofstream reportFile(folder / "REPORT.md", std::ios::app);
    // Writing to a stream that failed to open does nothing and leaves it failed, so the one test
    // below covers opening as well.
    reportFile << section << "\n";
    if (!reportFile) {
        err << "qel-train-detectors: cannot write " << (folder / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
}

void ForEachHeldMosaic(std::span<const std::vector<std::uint8_t>> windows, Arithmetic arithmetic,
                       const std::function<void(const SampleMosaic&)>& measure) {
    constexpr std::size_t kChunk = 40000;
    // 100,000 windows become mosaics of 40,000, 40,000 and 20,000; with no windows measure is not
    // called. Each mosaic is gone before the next is built, so measure must add up its own totals
    // and keep no reference.
    for (std::size_t done = 0; done < windows.size(); done += kChunk) {
        const auto chunk = windows.subspan(done, std::min(kChunk, windows.size() - done));
        SampleMosaic mosaic(static_cast<std::int32_t>(chunk.size()), arithmetic);
        mosaic.AddAll(chunk);
        measure(mosaic);
    }
}

int ReportRun(const std::string& title, const std::string& set,
              const std::filesystem::path& compared, const std::filesystem::path& written,
              const char* fileName, std::size_t windows, const MeasureSet& measure,
              std::ostream& out, std::ostream& err) {
    std::ostringstream report;
    report << title << "\n\n";
    if (!compared.empty()) {
        std::ostringstream lines;
        // The text is gathered in memory, so a set that fails to measure returns 1 with nothing
        // printed and nothing appended to the report.
        if (!measure(compared, lines)) return 1;
        report << set << " of " << compared.string() << ", the same held-out faces and " << windows
               << " windows:\n"
               << lines.str() << "\nthis run's:\n";
    }
    if (!measure(written, report)) return 1;
    out << "wrote " << (written / fileName).string() << "\n" << report.str();
    return AppendReport(written, report.str(), err);
}

}  // namespace irisweep::train
