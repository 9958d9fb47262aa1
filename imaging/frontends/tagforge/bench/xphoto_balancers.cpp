/*
 * Wraps two OpenCV white balancers as callables that return a balanced copy of an RGB photo.
 */
#include "xphoto_balancers.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto/white_balance.hpp>

namespace tagforge::eval {

namespace {

// The photo through a balancer that works on 8-bit BGR, back as RGB.
Photo ThroughBgr(const Photo& in, cv::xphoto::WhiteBalancer& balancer) {
    // A view of the photo's own bytes; the cast only satisfies cv::Mat, as cvtColor just reads
    // them.
    cv::Mat rgb(in.height, in.width, CV_8UC3, const_cast<uint8_t*>(in.rgb.data()));
    cv::Mat bgr, balanced;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    balancer.balanceWhite(bgr, balanced);
    Photo out = in;
    // Has the size and type cvtColor needs, so the pixels land in out.rgb, not a new buffer.
    cv::Mat result(out.height, out.width, CV_8UC3, out.rgb.data());
    cv::cvtColor(balanced, result, cv::COLOR_BGR2RGB);
    return out;
}

}  // namespace

std::vector<Balancer> XphotoBalancers() {
    cv::Ptr<cv::xphoto::WhiteBalancer> grayWorld = cv::xphoto::createGrayworldWB();
    cv::Ptr<cv::xphoto::WhiteBalancer> learning = cv::xphoto::createLearningBasedWB();
    // Capturing the cv::Ptr by value keeps each balancer alive after this returns; copies share
    // it.
    return {
        {"gray world (xphoto)", [grayWorld](const Photo& p) { return ThroughBgr(p, *grayWorld); }},
        {"learning (xphoto)", [learning](const Photo& p) { return ThroughBgr(p, *learning); }}};
}

}  // namespace tagforge::eval
