/*
 * Decides how far the last trained verification row of each face group is raised, so that cuts of
 * face-free photos give few false faces. ThresholdFaceSet drives it: VerifyRows finds the rows,
 * the caller's floors cap the raises, ChooseGroupRaises searches for one share of those caps, and
 * a raised copy of the tables goes to the caller's writer. The searches are plain halvings over
 * counting callbacks. The counts read the process-wide installed models rather than an argument,
 * so a set of raises must be installed through ScratchModels before its false faces are counted.
 */
#include "train/real_thresholds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/road_scans.h"
#include "train/set_b_model.h"

namespace irisweep::train {

// A photo that cannot be read is skipped and its error dropped. An empty result is not a failure:
// ChooseGroupRaises answers it with zero raises.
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
    // The XOR keeps this stream apart from one started with the plain seed, while the same seed
    // and photos still repeat the same cuts.
    render::RenderRandom rng(seed ^ kCalibrationSeed);
    for (Picture& cut : CutPhotos(photos, kCalibrationCuts, rng))
        cuts.push_back(EvalPictureOf(std::move(cut)));
    out << "thresholds set on " << cuts.size() << " cuts of " << photos.size()
        << " held-out wallpapers" << std::endl;
    return cuts;
}

std::int32_t CountBoxes(const EvalDetector& detector, const std::vector<EvalPicture>& pictures) {
    // One slot a picture: each thread writes only the indices of its own range, so no lock is
    // needed and the sum is taken after the loop.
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

// With most 8 and 5 the least raise that passes: 4 fails (low 4), 6 passes (high 6), 5 passes
// (high 5), and the gap of 1 ends the search at 5.
std::int32_t LeastRaise(std::int32_t most, std::int32_t allowed,
                        const std::function<std::int32_t(std::int32_t)>& count,
                        std::ostream& progress) {
    auto tried = [&](std::int32_t raise) {
        const std::int32_t n = count(raise);
        progress << "  raise " << raise << ": " << n << " boxes" << std::endl;
        return n;
    };
    // These two tries set up the halving: past them, 0 is known to keep too many and most is known
    // not to, which is what low and high stand for.
    if (tried(0) <= allowed) return 0;
    if (tried(most) > allowed) return most;
    std::int32_t low = 0, high = most;  // low keeps too many, high does not
    while (high - low > 1) {
        const std::int32_t middle = low + (high - low) / 2;
        (tried(middle) <= allowed ? high : low) = middle;
    }
    return high;
}

// An entry stays empty when a table is absent, the thresholds are not int16 or the look-up table's
// size does not match the row count; ThresholdFaceSet then leaves that group's tables as they are.
std::vector<std::optional<GroupRow>> VerifyRows(const std::vector<ModelTableSource>& tables,
                                                int groups) {
    auto find = [&tables](const std::string& name) -> const ModelTableSource* {
        for (const ModelTableSource& t : tables)
            if (t.name == name) return &t;
        return nullptr;
    };
    std::vector<std::optional<GroupRow>> rows(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups; ++g) {
        const std::string prefix = "verifygroup" + std::to_string(g);
        const ModelTableSource* thresholds = find(prefix + ".thresholds");
        const ModelTableSource* luts = find(prefix + ".luts");
        if (!thresholds || !luts || thresholds->type != ModelElement::kInt16) continue;
        // A row is a pair of int16 thresholds, 4 bytes, so 48 bytes make 12 rows.
        const std::size_t n = thresholds->bytes.size() / (2 * sizeof(std::int16_t));
        if (luts->bytes.size() != n * kLutEntries) continue;
        // Walks back from the last row; testing before the decrement lets the unsigned index reach
        // 0 without wrapping, and n = 0 visits nothing.
        for (std::size_t f = n; f-- > 0;) {
            std::int16_t pair[2];
            // The table is raw bytes, so the pair is copied out rather than read through an int16
            // pointer.
            std::memcpy(pair, thresholds->bytes.data() + f * sizeof pair, sizeof pair);
            const auto lut = luts->bytes.begin() + std::ptrdiff_t(f * kLutEntries);
            // Both signs are required: a row with the lowest thresholds but a non-zero look-up
            // entry still counts as trained.
            const bool filling =
                pair[0] == INT16_MIN && pair[1] == INT16_MIN &&
                std::all_of(lut, lut + kLutEntries, [](std::uint8_t v) { return v == 0; });
            if (!filling) {
                rows[std::size_t(g)] = GroupRow{thresholds->name, f};
                break;
            }
        }
    }
    return rows;
}

// The row must come from VerifyRows on tables of the same layout, since the byte offset (row 3
// starts at byte 12) is not checked here.
void RaiseRow(std::vector<ModelTableSource>* tables, const GroupRow& row, std::int32_t raise) {
    for (ModelTableSource& t : *tables) {
        if (t.name != row.table) continue;
        std::int16_t pair[2];
        std::uint8_t* at = t.bytes.data() + row.row * sizeof pair;
        std::memcpy(pair, at, sizeof pair);
        RaiseThresholdPair(pair, raise);
        std::memcpy(at, pair, sizeof pair);
    }
}

// The sum is made in 32 bits and clamped before narrowing: 32760 raised by 20 gives 32767, where a
// bare cast would wrap to a negative threshold.
void RaiseThresholdPair(std::int16_t* pair, std::int32_t raise) {
    for (std::int16_t* v = pair; v != pair + 2; ++v)
        *v = std::int16_t(std::clamp<std::int32_t>(*v + raise,
                                                   std::numeric_limits<std::int16_t>::min(),
                                                   std::numeric_limits<std::int16_t>::max()));
}

// The mirror of LeastRaise: here the low end is the one that passes, so low is returned. With most
// 8 and faces kept enough up to 5: 4 passes, 6 fails, 5 passes, result 5.
std::int32_t MostRaiseKeeping(std::int32_t most, double floor,
                              const std::function<double(std::int32_t)>& kept) {
    // Without a floor, kept is never called.
    if (floor <= 0) return most;
    if (kept(0) < floor) return 0;
    if (kept(most) >= floor) return most;
    std::int32_t low = 0, high = most;  // low keeps enough, high does not
    while (high - low > 1) {
        const std::int32_t middle = low + (high - low) / 2;
        (kept(middle) >= floor ? low : high) = middle;
    }
    return low;
}

std::vector<std::int32_t> SharedRaises(
    const std::vector<std::int32_t>& caps, std::int32_t allowed,
    const std::function<std::int32_t(const std::vector<std::int32_t>&)>& count,
    std::ostream& progress) {
    // Share 256 gives each cap itself and share 0 gives zeros; between them the division rounds
    // down, so cap 300 at share 128 gives 150 and cap 3 at share 85 gives 0. The product is 64-bit
    // because a large cap times 256 would overflow 32 bits.
    auto raisesAt = [&caps](std::int32_t share) {
        std::vector<std::int32_t> raises;
        for (const std::int32_t cap : caps)
            raises.push_back(std::int32_t((std::int64_t(cap) * share) / kRaiseShares));
        return raises;
    };
    auto counted = [&](std::int32_t s) {
        const auto raises = raisesAt(s);
        progress << "  share " << s << "/" << kRaiseShares << " of the caps, raises";
        for (const std::int32_t r : raises) progress << " " << r;
        const std::int32_t n = count(raises);
        progress << ": " << n << " false faces" << std::endl;
        return n;
    };
    const std::int32_t none = counted(0);
    if (none <= allowed) return raisesAt(0);
    // When even the caps leave more, the floors win: the least share that does as well as they do.
    const std::int32_t capped = counted(kRaiseShares);
    if (none <= capped) return raisesAt(0);
    // With allowed 1, 9 false faces unraised and 3 at the caps, the target is 3. The returns above
    // ensure that share 0 exceeds the target and the full share meets it, so the halving starts
    // from valid ends; 256 shares take 8 more counts.
    const std::int32_t target = std::max(allowed, capped);
    std::int32_t low = 0, high = kRaiseShares;  // low keeps too many, high does not
    while (high - low > 1) {
        const std::int32_t middle = low + (high - low) / 2;
        (counted(middle) <= target ? high : low) = middle;
    }
    const std::int32_t share = high;
    return raisesAt(share);
}

// Counts with whatever models are installed at the call. The watch is built before the first scan
// and lives until the return, so it spans the work of the threads.
RoadFaces CountRoadFalseFaces(const std::vector<EvalPicture>& pictures) {
    const RoadFaceWatch watch;
    std::vector<RoadFaces> faces(pictures.size());
    ParallelFor(std::int32_t(pictures.size()), [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t i = begin; i < end; ++i) {
            const Picture& rgb = pictures[std::size_t(i)].rgb;
            faces[std::size_t(i)] = CountRoadFaces(rgb.samples.data(), rgb.width, rgb.height);
        }
    });
    RoadFaces total;
    for (const RoadFaces& n : faces) {
        total.candidates += n.candidates;
        total.setA += n.setA;
        total.setB += n.setB;
    }
    return total;
}

namespace {

constexpr const char* kRoadModelFiles[] = {"irisweep-classifiers.qelm", "irisweep-faces-a.qelm",
                                           "irisweep-faces-b.qelm"};

}  // namespace

// Names are compared by content, not by pointer; fileName itself is not looked for, as the run
// makes that file.
std::string MissingRoadModel(const std::filesystem::path& folder, const char* fileName) {
    for (const char* other : kRoadModelFiles)
        if (std::string_view(other) != fileName &&
            !std::filesystem::is_regular_file(folder / other))
            return (folder / other).string();
    return {};
}

// Clears what an earlier run left in the folder. Nothing is reported here: if the folder cannot be
// made, the copies fail too, and m_missing makes each Install return false. fileName is kept as a
// pointer and must outlive the object.
ScratchModels::ScratchModels(const std::filesystem::path& beside, const char* fileName)
    : m_folder(beside / "threshold-step"), m_fileName(fileName) {
    std::error_code failed;
    std::filesystem::remove_all(m_folder, failed);
    std::filesystem::create_directories(m_folder, failed);
    const std::filesystem::path shipped = IrisweepModelFolder();
    for (const char* other : kRoadModelFiles) {
        if (std::string_view(other) == fileName) continue;
        // Without the red-eye classifiers the road finds no candidate, and so no false face.
        if (!std::filesystem::copy_file(shipped / other, m_folder / other,
                                        std::filesystem::copy_options::overwrite_existing, failed))
            m_missing = (shipped / other).string();
    }
}

ScratchModels::~ScratchModels() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// The file is written before the folder is installed, and a failed write leaves the installed
// models unchanged. After success, detection anywhere in the process uses these tables.
bool ScratchModels::Install(const std::vector<ModelTableSource>& tables, std::string* error) {
    if (!m_missing.empty()) {
        *error = "the threshold step needs the shipped model file " + m_missing;
        return false;
    }
    if (!WriteModel(m_folder, m_fileName, tables, error)) return false;
    InstallFolderModels(m_folder);
    return true;
}

namespace {

// The share is a fraction: 0.923 prints as "92.3 %".
std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100 * share);
    return text;
}

}  // namespace

// Works in a fixed order: caps from the rendered faces, then the shared share from the cuts, then
// a final measurement for the report. Without cuts it returns zeros and installs nothing.
std::optional<std::vector<std::int32_t>> ChooseGroupRaises(
    std::uint64_t seed, const std::vector<GroupFloor>& groups, std::int32_t most, bool setB,
    const std::function<bool(const std::vector<std::int32_t>&)>& install, std::ostream& out,
    std::string* error) {
    std::vector<std::int32_t> caps;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const GroupFloor& group = groups[g];
        caps.push_back(MostRaiseKeeping(most, group.floor, group.kept));
        out << "group " << g << ": " << Percent(group.kept(0))
            << " of its rendered calibration faces kept without a raise; floor "
            << Percent(group.floor) << ", raise at most " << caps.back() << " ("
            << Percent(group.kept(caps.back())) << " kept)" << std::endl;
    }
    const std::vector<std::int32_t> none(groups.size(), 0);
    const std::vector<EvalPicture> cuts = CalibrationCuts(seed, false, out);
    if (cuts.empty()) return none;
    // SharedRaises cannot be stopped from its callback, so one failed install is remembered here
    // while the search runs on; its counts are then discarded and nullopt is returned.
    bool installed = true;
    auto count = [&](const std::vector<std::int32_t>& raises) {
        installed &= install(raises);
        const RoadFaces found = CountRoadFalseFaces(cuts);
        return setB ? found.setB : found.setA;
    };
    const std::vector<std::int32_t> raises = SharedRaises(caps, kCalibrationBoxes, count, out);
    // The dense scan is only reported; it has no say in the raises.
    const EvalDetector dense = ShippedDetectors()[setB ? 0 : 1];
    // The search's last try need not be the share it chose, so the models are set afresh: first
    // unraised for the dense comparison, then with the chosen raises for the counts below.
    const bool atNone = installed && install(none);
    const std::int32_t denseNone = atNone ? CountBoxes(dense, cuts) : 0;
    if (!atNone || !install(raises)) {
        // A reason already given by install is kept; this text only fills an empty one.
        if (error->empty()) *error = "cannot write the threshold step's models";
        return std::nullopt;
    }
    const RoadFaces road = CountRoadFalseFaces(cuts);
    out << "raises chosen:";
    for (const std::int32_t r : raises) out << " " << r;
    out << "; " << (setB ? road.setB : road.setA) << " false faces on the road (around "
        << road.candidates << " red-eye candidates), " << CountBoxes(dense, cuts)
        << " boxes of the dense scan (" << denseNone << " without a raise)" << std::endl;
    for (std::size_t g = 0; g < groups.size(); ++g)
        out << "group " << g << ": " << Percent(groups[g].kept(raises[g]))
            << " of its rendered calibration faces kept at raise " << raises[g] << std::endl;
    return raises;
}

// floors must return one GroupFloor a group, in group order, because the raises made from them are
// indexed by the rows' group number.
bool ThresholdFaceSet(const std::filesystem::path& folder, const char* fileName, int groups,
                      std::uint64_t seed, std::int32_t most, bool setB,
                      const std::vector<ModelTableSource>& tables,
                      const std::function<std::optional<std::vector<GroupFloor>>(
                          const std::vector<std::optional<GroupRow>>&)>& floors,
                      const std::function<bool(const std::vector<ModelTableSource>&)>& write,
                      std::ostream& out, std::string* error) {
    const auto rows = VerifyRows(tables, groups);
    // Each try starts from a copy of the unraised tables, so raises do not add up: trying 40 and
    // then 20 leaves the row 20 higher, not 60.
    auto raised = [&](const std::vector<std::int32_t>& raises) {
        std::vector<ModelTableSource> t = tables;
        for (std::size_t g = 0; g < rows.size(); ++g)
            if (rows[g]) RaiseRow(&t, *rows[g], raises[g]);
        return t;
    };
    ScratchModels scratch(folder, fileName);
    // The unraised tables are installed first because floors reads the installed set.
    if (!scratch.Install(tables, error)) return false;
    const auto groupFloors = floors(rows);
    if (!groupFloors) {
        *error = std::string("the threshold step's ") + fileName + " does not load";
        return false;
    }
    const auto chosen = ChooseGroupRaises(
        seed, *groupFloors, most, setB,
        [&](const std::vector<std::int32_t>& raises) {
            return scratch.Install(raised(raises), error);
        },
        out, error);
    // write runs only when raises were chosen, and its own result becomes the step's.
    return chosen && write(raised(*chosen));
}

}  // namespace irisweep::train
