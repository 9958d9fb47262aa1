// OpenCV's white balancers as yardsticks of the evaluation (built only where OpenCV's xphoto
// module is installed; nothing the station ships links it).
#pragma once

#include <vector>

#include "setup_eval.h"

namespace tagforge::eval {

// Gray world (cv::xphoto::GrayworldWB, its default saturation threshold) and the learning-based
// balancer (cv::xphoto::LearningBasedWB with the model built into the library).
std::vector<Balancer> XphotoBalancers();

}  // namespace tagforge::eval
