/*
 * Wraps OpenCV's stock face cascades as detectors that the evaluation can run on its own pictures.
 * YardstickDetectors loads each cascade once and binds it into a callable, which passes every
 * picture to Detect. A build without OpenCV gets a stand-alone version with the same signature
 * that returns no detectors, so callers need no condition of their own.
 */
#include "train/opencv_yardstick.h"

#ifdef QEL_EVAL_WITH_OPENCV
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace irisweep::train {

#ifdef QEL_EVAL_WITH_OPENCV
namespace {

constexpr int kSmallestFace = 32;

std::vector<EvalBox> Detect(cv::CascadeClassifier& cascade, const EvalPicture& picture) {
    // detectMultiScale does not change the samples it reads.
    const cv::Mat grey(picture.grey.height, picture.grey.width, CV_8UC1,
                       const_cast<std::uint8_t*>(picture.grey.samples.data()));
    std::vector<cv::Rect> found;
    std::vector<int> neighbours;
    // Asking for 1 neighbour instead of the default 3 also returns weakly supported boxes, with
    // their window counts as scores. A box grouped from 2 windows comes back with score 2, below
    // the 4 given to the detector as its shipped threshold.
    cascade.detectMultiScale(grey, found, neighbours, 1.1, 1, 0,
                             cv::Size(kSmallestFace, kSmallestFace));
    std::vector<EvalBox> boxes;
    for (std::size_t i = 0; i < found.size(); ++i)
        boxes.push_back({double(found[i].x), double(found[i].y), double(found[i].width),
                         double(found[i].height), double(neighbours[i])});
    return boxes;
}

}  // namespace

std::vector<EvalDetector> YardstickDetectors(const std::filesystem::path& folder,
                                             std::string* absent) {
    struct Cascade {
        const char* name;
        std::filesystem::path file;
    };
    const Cascade cascades[] = {{"OpenCV LBP frontal face cascade (yardstick)",
                                 folder / "lbpcascades" / "lbpcascade_frontalface.xml"},
                                {"OpenCV LBP frontal face cascade, improved (yardstick)",
                                 folder / "lbpcascades" / "lbpcascade_frontalface_improved.xml"},
                                {"OpenCV Haar frontal face cascade (yardstick)",
                                 folder / "haarcascades" / "haarcascade_frontalface_default.xml"}};
    std::vector<EvalDetector> detectors;
    for (const Cascade& c : cascades) {
        // Shared ownership keeps the loaded cascade alive inside the callable after this function
        // returns, and copies of the callable use the same cascade.
        auto cascade = std::make_shared<cv::CascadeClassifier>();
        // A file that fails is noted in *absent and skipped; the other cascades are still used.
        if (!std::filesystem::is_regular_file(c.file) || !cascade->load(c.file.string())) {
            *absent += (absent->empty() ? "" : "; ") + c.file.string() + " does not load";
            continue;
        }
        detectors.push_back(
            {c.name, [cascade](const EvalPicture& p) { return Detect(*cascade, p); }, 4});
    }
    return detectors;
}
#else
std::vector<EvalDetector> YardstickDetectors(const std::filesystem::path&, std::string* absent) {
    *absent = "this program was built without OpenCV (scripts/install-deps.sh --bench installs it)";
    return {};
}
#endif

}  // namespace irisweep::train
