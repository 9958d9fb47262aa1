// The model loaders over fuzzed bytes, then a detection with what they accepted; FindFaces on a
// fuzzed small image and mask; with a fuzzed allocation failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "face/face_finding.h"
#include "face/face_models.h"
#include "kernel/ops/kernel_memory.h"

// The first eight bytes choose sizes, the target, the failing allocation and the model length;
// what follows supplies the model bytes and then the pixels.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qoro;
    if (size < 8) return 0;
    const int width = 8 + data[0] % 90, height = 8 + data[1] % 90;
    const int cols = data[2] % 24, rows = data[3] % 24;
    const int target = 16 + data[4] % 120;
    const int failAt = data[5] % 64;
    // Steps of 64 can still hit whole features: data[6] = 57 gives 3648 bytes, or 32 histogram
    // features, and 133 gives 8512, or 16 wavelet features. Input shorter than this is used as it
    // is, so other lengths occur too.
    const std::size_t modelBytes = static_cast<std::size_t>(data[6]) * 64;
    std::span<const std::uint8_t> rest(data + 8, size - 8);

    auto models = std::make_shared<FaceModels>();
    const std::span<const std::uint8_t> model = rest.first(std::min(modelBytes, rest.size()));
    LoadFaceHistModel(model, &models->frontal);
    LoadFaceHistModel(model, &models->tilted);
    LoadWaveletPairModel(model, &models->wavelet);
    rest = rest.subspan(model.size());

    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // Repeats the remaining bytes over the image; the empty case must be caught before the modulo.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = rest.empty() ? 0 : rest[i % rest.size()];
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(cols) * rows);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = rgb[i % rgb.size()] & 1;

    SetFaceModels(models);
    FaceRectList faces{};
    KernelFailAllocationAfter(failAt);
    FindFaces(rgb.data(), width, height, target, FilmDetectorOrder().data(), mask.data(), cols,
              rows, &faces);
    KernelFailAllocationAfter(0);
    FindFaces(rgb.data(), width, height, target, CameraDetectorOrder().data(), nullptr, 0, 0,
              &faces);
    FilmFindFaces(rgb.data(), width, height, &faces, target);
    // Drops the installed set so that the next input does not start with this one's models.
    SetFaceModels(nullptr);
    return 0;
}
