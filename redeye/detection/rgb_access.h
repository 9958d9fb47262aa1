// Reading the red, green and blue samples of an 8-bit image of any of the component's orders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detection/fcom_records.h"

namespace irisweep {

struct RgbAccess {
    const std::uint8_t* r;
    const std::uint8_t* g;
    const std::uint8_t* b;
    std::size_t stride;  // bytes from one row to the next
    std::size_t step;    // bytes from one pixel to the next

    std::size_t At(std::int32_t x, std::int32_t y) const {
        return std::size_t(y) * stride + std::size_t(x) * step;
    }
};

// False unless the image has 8-bit samples, at least three channels and its data.
inline bool GetRgbAccess(const FcomImage& image, RgbAccess* access) {
    if (image.dataType != kFCOMDataTypeByte || image.channels < 3 || !image.data ||
        image.width < 1 || image.height < 1 || image.stride < 1)
        return false;
    const bool blueFirst =
        image.dataOrder == kFcomOrderBgr || image.dataOrder == kFcomOrderBgrPlanes;
    const std::uint8_t* c[3];
    if (image.dataOrder == kFcomOrderRgbPlanes || image.dataOrder == kFcomOrderBgrPlanes) {
        auto* const* planes = static_cast<const std::uint8_t* const*>(image.data);
        for (int k = 0; k < 3; ++k) c[k] = planes[k];
        access->step = 1;
    } else {
        const auto* pixels = static_cast<const std::uint8_t*>(image.data);
        for (int k = 0; k < 3; ++k) c[k] = pixels + k;
        access->step = std::size_t(image.channels);
    }
    if (!c[0] || !c[1] || !c[2]) return false;
    access->r = blueFirst ? c[2] : c[0];
    access->g = c[1];
    access->b = blueFirst ? c[0] : c[2];
    access->stride = std::size_t(image.stride);
    return true;
}

}  // namespace irisweep
