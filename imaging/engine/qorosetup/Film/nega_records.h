// The negative-film controller's own records, handed to the film tone-profile object and the
// film drivers: the stored frame image, the frame condition, the inputs of the local
// corrections and the frame grouping. In-memory records (they hold pointers); field order is
// the one the drivers read.
#pragma once

#include <cstdint>

#include "Controller/setup_face.h"
#include "Controller/setup_lumivex.h"
#include "setuprecords/film_records.h"

namespace qoro {

inline constexpr int kMaxFilmFrames = 80;  // MAX_FRAME_NUM
inline constexpr int kLastFilmFrame = kMaxFilmFrames - 1;

// A stored frame: 16-bit RGB (three samples a pixel, rows packed) with its crop rectangle.
struct NegaFrameImage {
    std::uint16_t* pixels;
    std::int16_t width;
    std::int16_t height;
    std::int16_t cropWidth;
    std::int16_t cropHeight;
    std::int16_t halfWidth;
    std::int16_t halfHeight;
    std::int16_t cropX;
    std::int16_t cropY;
    std::int32_t resolution;  // dots per metre
};

// The stored frame as the film kernels' frame image: the crop is the analysis window, its half
// sizes the extent, the resolution the lens model's radius scale.
inline FilmFrameImage KernelFrameImage(const NegaFrameImage& f) {
    return FilmFrameImage{
        f.pixels,    f.width,      f.height, f.cropWidth, f.cropHeight,
        f.halfWidth, f.halfHeight, f.cropX,  f.cropY,     static_cast<std::uint32_t>(f.resolution)};
}

// The frame condition the tone drivers read.
struct NegaFrameCondition {
    std::int32_t scan[3];
    std::int16_t gradeValue2;
    std::int16_t filmAdjust[3];
    std::int16_t adjust[3];
    std::int16_t filmAdjustRest[6];
    std::int16_t filmKey;
    std::uint8_t option1On;
    std::uint8_t option2On;
    std::int16_t option1Value;
    std::int16_t option2Value;
    std::uint8_t gradeOn;
    std::int16_t gradeValue1;
};

// The four exposure-balance tables of "NegaAwbParam.dat" (entries of 24, 200, 40 and 848 bytes).
struct NegaAwbTables {
    std::int32_t count0;
    std::uint8_t* table0;
    std::int32_t count1;
    std::uint8_t* table1;
    std::int32_t count2;
    std::uint8_t* table2;
    std::int32_t count3;
    std::uint8_t* table3;
};

// The per-frame feature vector handed to callers as search data.
inline constexpr std::size_t kFeatureVectorBytes = 81;
// The film structure record of a frame (frame code at 0, film record at 24,580).
using FilmStructRecord = FilmDensityRecord;

// The condition values the exposure driver reads (the switches copied as they are).
struct ExpCondSnapshot {
    std::uint8_t option1On;
    std::uint8_t option2On;
    std::uint8_t gradeOn;
    std::uint8_t faceSwitch;
    std::uint8_t modeSwitch;
    std::int16_t filmKey;
    std::int16_t option1Value;
    std::int16_t option2Value;
    std::int16_t gradeValue2;
    std::int16_t gradeValue1;
    std::uint8_t reserved[24];
    std::int16_t mode1;
    std::int16_t mode2;
    std::int16_t mode3;
    std::int16_t modeExtra1;
    std::int16_t modeExtra2;
};

// A frame's exposure-condition work area: the records of the alternative profile. The lens
// plane and the face mask belong to the controller.
struct ExpCondWork {
    FrameToneBlock tone;
    FilmToneProfile profile;
    std::uint8_t driverWork[24816];
    ChannelCoefSet dcmy;
    ChannelCoefSet contrastKey;
    FaceRecord face;
    LumivexRecordA lumivexA;
    LumivexRecordB lumivexB;
};

// A caller's buffer of exposure-condition or search data.
struct CallerBuffer {
    std::int32_t reserved;
    void* buffer;
    std::uint32_t size;
};

}  // namespace qoro
