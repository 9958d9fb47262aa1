#include "train/real_thresholds.h"

#include <algorithm>
#include <limits>

#include "render/face_render.h"

namespace irisweep::train {

std::vector<EvalPicture> CalibrationCuts(std::uint64_t seed, bool quick, std::ostream& out) {
    std::vector<EvalPicture> cuts;
    const WallpaperSplit files = SplitWallpapers(quick);
    if (quick || files.held.empty()) return cuts;
    std::vector<Picture> photos;
    for (const auto& file : files.held) {
        std::string error;
        Picture photo = ReadColourPicture(file, &error);
        if (!photo.samples.empty()) photos.push_back(std::move(photo));
    }
    if (photos.empty()) return cuts;
    constexpr std::uint64_t kCalibrationSeed = 0x4341'4c49ull;
    render::RenderRandom rng(seed ^ kCalibrationSeed);
    for (Picture& cut : CutPhotos(photos, kCalibrationCuts, rng))
        cuts.push_back(EvalPictureOf(std::move(cut)));
    out << "thresholds set on " << cuts.size() << " cuts of " << photos.size()
        << " held-out wallpapers" << std::endl;
    return cuts;
}

std::int32_t CountBoxes(const EvalDetector& detector, const std::vector<EvalPicture>& pictures) {
    std::vector<std::int32_t> boxes(pictures.size(), 0);
    ParallelFor(std::int32_t(pictures.size()), [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t i = begin; i < end; ++i)
            boxes[std::size_t(i)] =
                CountAtLeast(detector.run(pictures[std::size_t(i)]), detector.shippedThreshold);
    });
    std::int32_t total = 0;
    for (const std::int32_t n : boxes) total += n;
    return total;
}

std::int32_t LeastRaise(std::int32_t most, std::int32_t allowed,
                        const std::function<std::int32_t(std::int32_t)>& count,
                        std::ostream& progress) {
    auto tried = [&](std::int32_t raise) {
        const std::int32_t n = count(raise);
        progress << "  raise " << raise << ": " << n << " boxes" << std::endl;
        return n;
    };
    if (tried(0) <= allowed) return 0;
    if (tried(most) > allowed) return most;
    std::int32_t low = 0, high = most;  // low keeps too many, high does not
    while (high - low > 1) {
        const std::int32_t middle = low + (high - low) / 2;
        (tried(middle) <= allowed ? high : low) = middle;
    }
    return high;
}

bool WriteCalibrated(std::uint64_t seed, bool quick, const EvalDetector& detector,
                     std::int32_t most, const std::function<bool(std::int32_t)>& write,
                     std::ostream& out) {
    if (!write(0)) return false;
    const std::vector<EvalPicture> cuts = CalibrationCuts(seed, quick, out);
    if (cuts.empty()) return true;
    bool written = true;
    const std::int32_t raise = LeastRaise(
        most, kCalibrationBoxes,
        [&](std::int32_t r) {
            written &= write(r);
            return CountBoxes(detector, cuts);
        },
        out);
    if (!written || !write(raise)) return false;
    out << "last thresholds raised by " << raise << std::endl;
    return true;
}

void RaiseLastThreshold(TrainedCascade* cascade, std::int32_t raise) {
    if (cascade->thresholds.empty()) return;
    for (std::int16_t& t : cascade->thresholds.back())
        t = std::int16_t(std::clamp<std::int32_t>(t + raise,
                                                  std::numeric_limits<std::int16_t>::min(),
                                                  std::numeric_limits<std::int16_t>::max()));
}

}  // namespace irisweep::train
