// Labels text of any shape: a parse either refuses it with a line number and no faces, or
// yields faces whose fields keep the format's limits (pictures that stay inside their folder,
// boxes with area, numbers in range, landmark classes in range).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "train/labels.h"

namespace {

bool InsideFolder(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool InRange(double v) {
    return std::isfinite(v) && v >= 0 && v <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace irisweep::train;
    std::vector<LabelledFace> faces;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ParseLabels(text, &faces, &error)) {
        if (error.rfind("line ", 0) != 0 || !faces.empty()) std::abort();
        return 0;
    }
    for (const LabelledFace& face : faces) {
        if (!InsideFolder(face.picture)) std::abort();
        const double values[] = {face.boxX,       face.boxY,       face.boxWidth,  face.boxHeight,
                                 face.rightEye.x, face.rightEye.y, face.leftEye.x, face.leftEye.y};
        for (const double v : values)
            if (!InRange(v)) std::abort();
        if (!(face.boxWidth > 0) || !(face.boxHeight > 0)) std::abort();
        for (const LabelLandmark& m : face.landmarks)
            if (m.featureClass < 0 || m.featureClass > kMaxLandmarkClass || !InRange(m.point.x) ||
                !InRange(m.point.y))
                std::abort();
    }
    return 0;
}
