// Draws fuzzed feature and icon records with the feature drawing aid, and runs the feature point
// selection (best per class, support, nearness, completion) over fuzzed point sets and fuzzed
// position maps of every tilt: every call must end without a read or write outside its buffers,
// an undefined operation or a hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "face/feature_select.h"
#include "irisweep/irisweep_faces.h"

namespace {

using namespace irisweep;

t_FaceInfo FuzzedRecord(FuzzedDataProvider& in, bool anyClass) {
    t_FaceInfo r{};
    r.centreX = in.ConsumeIntegral<std::int32_t>();
    r.centreY = in.ConsumeIntegral<std::int32_t>();
    r.halfSide = in.ConsumeIntegral<std::int32_t>();
    r.tiltOrClass = anyClass ? in.ConsumeIntegralInRange<std::int16_t>(0, 40)
                             : in.ConsumeIntegralInRange<std::int16_t>(8, 39);
    r.score = in.ConsumeIntegral<std::int32_t>();
    r.number = in.ConsumeIntegral<std::int32_t>();
    r.further = in.ConsumeIntegral<std::int32_t>();
    if (in.ConsumeBool()) {
        // Positions in and around the patch, as the detector makes them.
        r.centreX = in.ConsumeIntegralInRange<std::int32_t>(-40, 240);
        r.centreY = in.ConsumeIntegralInRange<std::int32_t>(-40, 240);
        r.number = in.ConsumeIntegralInRange<std::int32_t>(-3, 5);
    }
    return r;
}

void FillMaps(FuzzedDataProvider& in, std::vector<std::uint8_t>& maps) {
    // A few fuzzed runs of bytes in an otherwise zero table.
    const int runs = in.ConsumeIntegralInRange<int>(0, 64);
    for (int r = 0; r < runs; ++r) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, maps.size() - 1);
        const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 20000);
        const std::uint8_t value = in.ConsumeIntegral<std::uint8_t>();
        for (std::size_t i = at; i < maps.size() && i < at + length; ++i) maps[i] = value;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static std::vector<std::uint8_t> frontal(kFrontalMapTableBytes), minus45(kProfileMapTableBytes),
        plus45(kProfileMapTableBytes);
    std::fill(frontal.begin(), frontal.end(), 0);
    std::fill(minus45.begin(), minus45.end(), 0);
    std::fill(plus45.begin(), plus45.end(), 0);

    const long width = in.ConsumeIntegralInRange<long>(1, 300);
    const long height = in.ConsumeIntegralInRange<long>(1, 300);
    std::vector<unsigned char> image(static_cast<std::size_t>(width * height * 3));
    std::vector<t_FaceInfo> records(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (t_FaceInfo& r : records) r = FuzzedRecord(in, true);
    ShowFeaturesDLL(image.data(), width, height, records.data(),
                    in.ConsumeBool() ? static_cast<long>(records.size()) : -1);

    FillMaps(in, frontal);
    FillMaps(in, minus45);
    FillMaps(in, plus45);
    const FeaturePositionMaps maps{frontal.data(), minus45.data(), plus45.data()};
    SetFeaturePositionMaps(&maps);
    constexpr std::int16_t kTilts[] = {0, 45, -45, 90};
    const std::int16_t tilt = kTilts[in.ConsumeIntegralInRange<int>(0, 3)];
    const std::int32_t capacity = in.ConsumeIntegralInRange<std::int32_t>(0, 80);
    std::vector<t_FaceInfo> points(static_cast<std::size_t>(capacity));
    std::int32_t count = in.ConsumeIntegralInRange<std::int32_t>(0, capacity);
    for (std::int32_t i = 0; i < count; ++i) points[i] = FuzzedRecord(in, false);
    SelectTopPerClass(points.data(), &count, in.ConsumeIntegralInRange<std::int32_t>(0, 6), tilt);
    ScoreFeatureSupport(points.data(), &count, 5, in.ConsumeIntegralInRange<std::int32_t>(-5, 40),
                        tilt);
    KeepNearBestSupported(points.data(), &count, 1, in.ConsumeIntegralInRange<std::int32_t>(-5, 40),
                          tilt);
    CompleteMissingClasses(points.data(), &count, capacity, tilt);
    SetFeaturePositionMaps(nullptr);
    return 0;
}
