// Reads fuzzed text as a light-source model file and as a confidence curve file: every read ends
// in one of the readers' codes, never in a fault or an allocation the counts do not bound; a
// model read whole holds exactly the counts it reports.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Dsc/light_models.h"
#include "camera/light_source_confidence.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::string TempFile() {
    return "/tmp/qoro-light-model-fuzz-" + std::to_string(::getpid()) + ".txt";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static const std::string path = TempFile();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    qoro::LightSourceModel model{};
    const int32_t read = qoro::ReadBoostModelFile(path.c_str(), &model);
    Require(read == 0 || read == 2 || read == 3);
    if (read == 0) {
        Require(model.termCount >= 0 && model.termCount <= qoro::kLightSourceTermCap);
        // Every value the reader stored can be read back.
        double sum = 0;
        for (int32_t t = 0; t < model.termCount; ++t)
            for (int32_t i = 0; i < model.tableLength; ++i)
                sum += model.tables[int64_t(t) * model.tableLength + i];
        (void)sum;
    }
    const int32_t curve = qoro::ReadConfidenceCurveFile(path.c_str(), &model.curveX, &model.curveY,
                                                        &model.curvePoints);
    Require(curve == 0 || curve == 2 || curve == 3 || curve == 1001);
    if (curve == 0) {
        Require(model.curvePoints >= 2);
        for (int32_t j = 1; j < model.curvePoints; ++j)
            Require(model.curveX[j] > model.curveX[j - 1]);
    }
    qoro::FreeLightSourceModel(&model);
    return 0;
}
