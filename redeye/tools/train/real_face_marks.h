// Hand marks of the eyes of the real training crops faces/lfw-faces/face-00 .. face-44 (25 x 25
// grey): each crop's eye centres, marked on 12 times nearest-neighbour enlargements with a pixel
// grid and checked on contrast-stretched bilinear ones. Crop pixels, x from the left, y from the
// top, a pixel's centre at +0.5; "left" is the eye on the image's left (the person's right eye).
// About 0.3 px where the eye is clear; where it is not (glasses, shadow, a turned head) the best
// estimate, to about 1 px (marked so below). The crops the evaluation holds out are not marked: no
// trainer may read them.
#pragma once

#include <cstdint>
#include <iterator>

namespace irisweep::train {

struct MarkedCropEyes {
    double leftX, leftY, rightX, rightY;
};

// Indexed by the crop's number.
inline constexpr MarkedCropEyes kMarkedCropEyes[] = {
    {9.0, 8.2, 16.1, 8.2},  // face-00
    {3.9, 8.5, 13.3, 8.6},  // face-01
    {5.6, 8.1, 12.5, 7.2},  // face-02
    {6.6, 9.0, 15.2, 8.9},  // face-03
    {5.3, 8.4, 11.7, 7.7},  // face-04, best estimate
    {5.9, 9.4, 15.2, 8.2},  // face-05, best estimate
    {5.0, 9.4, 13.3, 9.3},  // face-06
    {5.9, 8.6, 14.6, 8.6},  // face-07
    {6.6, 9.4, 16.4, 9.0},  // face-08, best estimate
    {9.6, 9.0, 15.8, 8.0},  // face-09, best estimate
    {5.0, 9.2, 16.0, 8.5},  // face-10, best estimate
    {8.0, 9.4, 17.0, 9.3},  // face-11
    {6.3, 9.3, 14.0, 9.2},  // face-12, best estimate
    {5.6, 8.5, 15.0, 7.7},  // face-13, best estimate
    {4.5, 9.2, 13.0, 8.6},  // face-14
    {8.7, 8.1, 15.0, 7.9},  // face-15
    {6.0, 5.9, 15.7, 6.2},  // face-16, best estimate
    {8.2, 8.4, 14.9, 8.2},  // face-17
    {5.2, 8.7, 16.0, 8.7},  // face-18
    {5.3, 7.3, 16.0, 7.4},  // face-19
    {4.5, 8.4, 14.2, 7.9},  // face-20
    {4.0, 8.5, 11.7, 8.4},  // face-21
    {6.5, 9.1, 14.5, 8.8},  // face-22
    {7.3, 8.8, 16.2, 7.7},  // face-23
    {7.6, 8.3, 15.5, 8.3},  // face-24
    {7.5, 8.5, 16.9, 8.4},  // face-25
    {7.4, 8.5, 13.0, 7.9},  // face-26
    {5.2, 9.2, 14.9, 8.5},  // face-27
    {6.1, 7.3, 15.0, 8.0},  // face-28
    {7.4, 8.4, 15.0, 8.3},  // face-29, best estimate
    {3.0, 7.8, 10.0, 8.0},  // face-30, best estimate
    {4.0, 8.8, 13.0, 7.9},  // face-31
    {5.5, 8.4, 14.1, 8.4},  // face-32
    {5.5, 8.4, 13.0, 8.6},  // face-33
    {6.5, 8.4, 14.0, 8.5},  // face-34
    {4.1, 7.9, 12.8, 7.3},  // face-35
    {7.6, 8.3, 14.2, 8.5},  // face-36
    {7.5, 9.4, 14.9, 9.2},  // face-37
    {8.0, 8.5, 16.8, 8.5},  // face-38
    {8.3, 7.6, 14.6, 7.4},  // face-39, best estimate
    {5.6, 8.5, 13.0, 7.9},  // face-40
    {7.5, 8.3, 14.1, 7.9},  // face-41
    {6.0, 7.6, 14.0, 7.0},  // face-42
    {6.8, 9.0, 13.6, 8.9},  // face-43
    {7.7, 6.8, 15.3, 6.9},  // face-44
};
inline constexpr std::int32_t kMarkedCrops = std::int32_t(std::size(kMarkedCropEyes));

}  // namespace irisweep::train
