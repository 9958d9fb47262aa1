// The test tool's test picture "SampleImage.bmp": a landscape 2048 x 1365 24-bit bitmap of colour
// bars over grey and colour ramps, made by fixed rules, so that every station prints the same
// sheet. qel-station-setup puts it into a station's tool folder; servicekit-sample-image writes it
// again on demand.
#pragma once

#include <string>

namespace servicekit {

inline constexpr const char* kSampleImageName = "SampleImage.bmp";
inline constexpr int kSampleImageWidth = 2048;
inline constexpr int kSampleImageHeight = 1365;

// The whole file, header and rows.
std::string SampleImageFile();

}  // namespace servicekit
