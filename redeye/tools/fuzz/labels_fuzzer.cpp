// Labels text of any shape: a parse either refuses it with a line number or yields faces whose
// fields keep the format's limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "train/labels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace irisweep::train;
    std::vector<LabelledFace> faces;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ParseLabels(text, &faces, &error)) {
        if (error.rfind("line ", 0) != 0 || !faces.empty()) std::abort();
        return 0;
    }
    auto inRange = [](double v) { return std::isfinite(v) && v >= 0 && v <= 65535; };
    for (const LabelledFace& face : faces) {
        if (face.picture.empty() || face.picture.front() == '/' ||
            face.picture.find("..") != std::string::npos &&
                (face.picture == ".." || face.picture.rfind("../", 0) == 0 ||
                 face.picture.find("/../") != std::string::npos))
            std::abort();
        if (!(face.boxWidth > 0) || !(face.boxHeight > 0) || !inRange(face.boxX) ||
            !inRange(face.rightEye.x) || !inRange(face.leftEye.y))
            std::abort();
        for (const LabelLandmark& m : face.landmarks)
            if (m.featureClass < 0 || m.featureClass > kMaxLandmarkClass || !inRange(m.point.x))
                std::abort();
    }
    return 0;
}
