// Runs the cascade's stages of model set B and the evaluation at positions of set A over fuzzed
// feature tables, candidates, segment ends, enabled flags and stage types, converts what
// survives, and draws fuzzed face records: every call must end in a result, never in a read or
// write outside its buffers, an undefined operation or a hang. Feature points are kept inside
// the window at their level, as every model's are.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "face/detector_b.h"
#include "face/face_cascade.h"

namespace {

using namespace irisweep;

// Side of level 0 in samples; the three planes built from it are 64, 32 and 16 on a side.
constexpr int kSide = 64;

// Owns the arrays that the stages only point into, so it has to outlive every CascadeStage built
// from it and keep its sizes meanwhile. One feature takes 1 type, 13 record bytes, 2 thresholds
// and 128 table values.
struct Tables {
    std::vector<std::uint8_t> types, records;
    std::vector<std::int16_t> thresholds;
    std::vector<std::int8_t> luts;
};

Tables FuzzedTables(FuzzedDataProvider& in, int n) {
    Tables t{std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n * 13),
             std::vector<std::int16_t>(2 * n), std::vector<std::int8_t>(n * 128)};
    for (int f = 0; f < n; ++f) {
        t.types[f] = in.ConsumeIntegralInRange<std::uint8_t>(0, 4);
        const std::uint8_t level = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        // Coordinates run from 1 to reach, which leaves one sample free on either side of a window
        // of 32 >> level: 1 to 30 at level 0, 1 to 14 at level 1, 1 to 6 at level 2. Level 3 is
        // drawn too and gets level 2's reach.
        const int reach = (32 >> (level > 2 ? 2 : level)) - 2;
        for (int i = 0; i < 12; ++i)
            t.records[f * 13 + i] =
                static_cast<std::uint8_t>(1 + in.ConsumeIntegral<std::uint8_t>() % reach);
        t.records[f * 13 + 12] = level;
        t.thresholds[2 * f] = in.ConsumeIntegral<std::int16_t>();
        t.thresholds[2 * f + 1] = in.ConsumeIntegral<std::int16_t>();
    }
    for (auto& v : t.luts) v = static_cast<std::int8_t>(in.ConsumeIntegral<std::uint8_t>());
    return t;
}

void DrawFaces(FuzzedDataProvider& in) {
    const long width = in.ConsumeIntegralInRange<long>(1, 40);
    const long height = in.ConsumeIntegralInRange<long>(1, 40);
    std::vector<unsigned char> image(static_cast<std::size_t>(width * height * 3));
    // With no records data() may be null, passed on with a count of 0.
    std::vector<t_FaceInfo> faces(in.ConsumeIntegralInRange<int>(0, 4));
    for (auto& f : faces) {
        f.point1X = in.ConsumeIntegral<std::int32_t>();
        f.point1Y = in.ConsumeIntegral<std::int32_t>();
        f.point2X = in.ConsumeIntegral<std::int32_t>();
        f.point2Y = in.ConsumeIntegral<std::int32_t>();
        f.centreX = in.ConsumeIntegral<std::int32_t>();
        f.centreY = in.ConsumeIntegral<std::int32_t>();
        // Bounded, unlike the coordinates: up to ten times the longest image side, with zero and
        // negative sizes among the values.
        f.halfSide = in.ConsumeIntegralInRange<std::int32_t>(-2, 400);
        f.angle = in.ConsumeIntegral<std::int16_t>();
    }
    ShowFrontalFaces(image.data(), width, height, faces.data(), static_cast<long>(faces.size()));
}

}  // namespace

// The meaning of a saved input hangs on the order of the draws, so adding or moving one changes
// them all. A drained provider returns the lowest value of the range asked for. The samples alone
// use 5,376 bytes (64 x 64 + 32 x 32 + 16 x 16), so an input no longer than that gives one
// feature, no directions and no seeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::uint8_t> samples[3];
    PlaneRecord levels[3];
    for (int l = 0; l < 3; ++l) {
        samples[l].resize((kSide >> l) * (kSide >> l));
        for (auto& v : samples[l]) v = in.ConsumeIntegral<std::uint8_t>();
        levels[l] = {samples[l].data(), kSide >> l, kSide >> l, 1024 >> l};
    }
    // At least one feature, so that n - 1 in the evaluation at positions is not negative.
    const int n = in.ConsumeIntegralInRange<int>(1, 24);
    Tables tables = FuzzedTables(in, n);

    FaceDetectorModelFront model{};
    model.directionCount = in.ConsumeIntegralInRange<int>(0, kDirectionsB);
    for (int d = 0; d < model.directionCount; ++d) {
        // All directions share the same tables and differ only in the last four values. Two of
        // these may exceed the feature count by up to 2, to try ends past the tables. Braced
        // initialisers run left to right, which fixes the order of the four draws; function
        // arguments would not.
        const CascadeStage stage{tables.types.data(),
                                 tables.records.data(),
                                 tables.thresholds.data(),
                                 tables.luts.data(),
                                 n,
                                 in.ConsumeIntegralInRange<int>(0, n + 2),
                                 in.ConsumeIntegralInRange<int>(0, n),
                                 in.ConsumeIntegralInRange<int>(0, n + 2),
                                 in.ConsumeBool()};
        model.direction[d] = stage;
        model.verify[d] = stage;
        // The third value is 0 for directions 0 to 11, then rises by one every four: 1 for 12 to
        // 15, 2 for 16 to 19.
        model.descriptor[d] = {static_cast<std::int16_t>(d), 0,
                               static_cast<std::int16_t>(d < 12 ? 0 : (d - 12) / 4 + 1)};
    }
    std::vector<FrontCandidate> seeds(in.ConsumeIntegralInRange<int>(0, 30)), work(seeds.size());
    // Places stop at 32, the last where a 32-sample window fits the 64-sample plane: it covers 32
    // to 63.
    for (auto& c : seeds)
        c = {in.ConsumeIntegralInRange<std::int16_t>(0, 32),
             in.ConsumeIntegralInRange<std::int16_t>(0, 32), in.ConsumeIntegral<std::int16_t>(), 0,
             -1};
    FrontCandidateSet set{seeds.data(), static_cast<std::int32_t>(seeds.size()),
                          static_cast<std::int32_t>(seeds.size())};
    FrontCandidateSet scratch{work.data(), 0, static_cast<std::int32_t>(work.size())};
    const std::int32_t selector = in.ConsumeBool();
    // Rounds share set and scratch, so each one starts from what the round before left there.
    for (int k = in.ConsumeIntegralInRange<int>(0, 6); k > 0; --k)
        ApplyFaceHistNew2_Front(&model, levels, 0, selector, &set, &scratch,
                                in.ConsumeIntegralInRange<int>(-1, 5));
    std::vector<FrontFaceListItem> faces(in.ConsumeIntegralInRange<int>(0, 8));
    CandidateList list{faces.data(), sizeof(FrontFaceListItem),
                       static_cast<std::int32_t>(faces.size()), 0};
    std::int16_t hint = -1;
    AppendFaceList2_Front(&model, &set, in.ConsumeIntegralInRange<int>(1, 1024), &hint, &list);
    // A count past the capacity need not touch memory at once, so no sanitizer would report it
    // here; the check turns it into a crash before the merge walks the list.
    if (list.count > list.capacity) std::abort();
    candidates_merge_overlaps(&list, 1);

    // Set A's evaluation at positions over the same tables and the seeds' places.
    std::vector<FaceCandidate> positions;
    // set works in the storage of seeds, so these are the places the stages left there. All
    // entries are taken, whatever set now counts.
    for (const FrontCandidate& c : seeds) positions.push_back({c.x, c.y, 0, 0, 0, 0, 0, 0});
    CandidateSet atPositions{positions.data(), static_cast<std::int32_t>(positions.size()),
                             static_cast<std::int32_t>(positions.size())};
    const CascadeStage stage{tables.types.data(),
                             tables.records.data(),
                             tables.thresholds.data(),
                             tables.luts.data(),
                             n,
                             n,
                             0,
                             0,
                             1};
    ApplyFaceHistAtPositions(levels, 0, &atPositions, stage, 0, n - 1);

    DrawFaces(in);
    return 0;
}
