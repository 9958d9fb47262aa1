// Labels text of any shape: a parse either refuses it with a line number and no faces, or
// yields faces whose fields keep the format's limits (pictures that stay inside their folder,
// boxes with area, numbers in range, landmark classes in range).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "train/labels.h"

namespace {

// Checked another way than the parser does: the path, made lexically normal, stays below the
// folder it is read from.
bool InsideFolder(const std::string& picture) {
    const std::filesystem::path path(picture);
    if (picture.empty() || path.is_absolute()) return false;
    const std::filesystem::path normal = path.lexically_normal();
    return !normal.empty() && *normal.begin() != ".." && normal != ".";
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
