// Container bytes of any shape read as model set C: the reader either refuses them or yields
// views whose every table lies inside the container at the counts the detector reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "face/feature_models.h"
#include "models/model_file.h"

namespace {

volatile std::uint32_t g_sum = 0;

void Touch(const void* data, std::size_t bytes) {
    if (!data) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < bytes; ++i) g_sum = g_sum + p[i];
}

template <std::size_t N>
void TouchClasses(const std::array<irisweep::CascadeData, N>& cascades,
                  const std::int32_t* counts) {
    for (std::size_t i = 0; i < N; ++i) {
        const auto n = static_cast<std::size_t>(counts[i]);
        Touch(cascades[i].types, n);
        Touch(cascades[i].records, 13 * n);
        Touch(cascades[i].thresholds, 2 * n * sizeof(std::int16_t));
        Touch(cascades[i].luts, 128 * n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace irisweep;
    if (size < 16) return 0;
    // A right checksum behind any bytes, so that the reader sees the directory.
    std::vector<std::uint8_t> bytes(data, data + size);
    std::memcpy(bytes.data(), "QELM\1\0\0\0", 8);
    const std::uint32_t crc = ModelCrc32(bytes.data(), bytes.size() - 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
    std::string error;
    const auto file = QelModelFile::Parse(bytes, &error);
    if (!file) return 0;
    FeatureModels models{};
    if (!ReadFeatureModels(*file, &models)) return 0;
    TouchClasses(models.set.frontal, kFeatureCountsFrontal);
    TouchClasses(models.set.minus45, kFeatureCountsMinus45);
    TouchClasses(models.set.plus45, kFeatureCounts45);
    Touch(models.maps.frontal, kFrontalMapTableBytes);
    Touch(models.maps.minus45, kProfileMapTableBytes);
    Touch(models.maps.plus45, kProfileMapTableBytes);
    return 0;
}
