// The two kernels around the film face finder: the 8-bit positive image that the finder
// searches, made from the frame's 16-bit negative densities above the film base and the frame's
// highlight level, and the marking of the found faces as numbered rectangles in the driver's
// region map and in the region table and face map of the tone result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "setuprecords/dsc_records.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

// out: 3 bytes a pixel (R, G, B), the image's size. Every channel value v becomes
// table[e] with d = (v - reference) x 10 / 6 (0 when not above 0) and e = x - d in 0..4095,
// truncated. Returns 0, or 17 when the work table cannot be had (nothing written).
int ToneDensityImage(const ImageRgb16& image, std::uint8_t* out, const std::int32_t reference[3],
                     double highlight);

// The same levels as a table of each channel's 12-bit samples, for a caller that converts the
// rows of a window in place.
class TonePositiveTable {
  public:
    // False when the table cannot be had.
    bool Build(const std::int32_t reference[3], double highlight);
    // count samples (R, G, B, ...) into as many bytes.
    void Convert(const std::uint16_t* samples, std::size_t count, std::uint8_t* out) const;

  private:
    struct Free {
        void operator()(std::uint8_t* table) const;
    };
    std::unique_ptr<std::uint8_t[], Free> m_table;
    std::int32_t m_reference[3] = {0, 0, 0};
    double m_highlight = 0.0;
};

// Faces 1..result.regionCount (at most the list's count) into the map (face number as a byte,
// later faces overwriting earlier ones) and the region table, centred in a map wider or taller
// than the detection image and limited to the map; then the face map gets the map's size and,
// when it has a buffer, a copy of its bytes.
void ToneMarkFaceRegions(const ImagePlane8& map, std::int32_t detectionWidth,
                         std::int32_t detectionHeight, const FaceRectList& faces,
                         FilmToneResult* result);

}  // namespace qoro
