/*
 * Prepares the picture for a face search and records the search's results. On the way in,
 * TonePositiveTable maps 16-bit samples to 8-bit levels, and ToneDensityImage runs it over a whole
 * image. On the way out, ToneMarkFaceRegions turns face centres and sizes into clipped rectangles,
 * written to the map and the result. Build must have succeeded before Convert is called, because
 * Convert reads the table without testing it.
 */
#include "film/face_marks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "film/film_buffer.h"
#include "film/film_tables.h"

namespace qoro {

namespace {

// A sample at or below the reference subtracts nothing, so it takes the highlight's own entry.
// With reference 400 and highlight 3000, sample 1000 gives d = 1000 and reads entry 2000. The
// limits keep the index in 0..4095.
std::uint8_t PositiveLevel(std::uint16_t sample, std::int32_t reference, double highlight) {
    const double d = (static_cast<double>(sample) - reference) * 10.0 / 6.0;
    const double level = highlight - (d > 0.0 ? d : 0.0);
    const double e = level > 0.0 ? std::min(level, 4095.0) : 0.0;  // NaN as 0 too
    return kFilmPositiveTable[static_cast<std::int32_t>(e)];
}

}  // namespace

bool TonePositiveTable::Build(const std::int32_t reference[3], double highlight) {
    // Each channel's 12-bit samples through one table of their levels; a sample past 12 bits
    // is computed on its own.
    m_table.reset(static_cast<std::uint8_t*>(KernelAllocArray(3 * kDensityCodes, 1)));
    if (!m_table) return false;
    // The inputs are kept as well as the table, since Convert needs them for samples that lie past
    // it.
    std::copy_n(reference, 3, m_reference);
    m_highlight = highlight;
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < kDensityCodes; ++v) {
            // The three channel tables lie end to end in one block, red first, and Convert relies
            // on this layout.
            m_table[c * kDensityCodes + v] =
                PositiveLevel(static_cast<std::uint16_t>(v), reference[c], highlight);
        }
    }
    return true;
}

void TonePositiveTable::Convert(const std::uint16_t* samples, std::size_t count,
                                std::uint8_t* out) const {
    const std::uint8_t* red = m_table.get();
    const std::uint8_t* green = red + kDensityCodes;
    const std::uint8_t* blue = green + kDensityCodes;
    const auto level = [&](const std::uint8_t* table, std::uint16_t v, int c) {
        return v < kDensityCodes ? table[v] : PositiveLevel(v, m_reference[c], m_highlight);
    };
    // Takes whole triples: a count of 7 converts 6 samples and leaves the last output byte
    // untouched.
    for (std::size_t i = 0; i + 3 <= count; i += 3) {
        out[i] = level(red, samples[i], 0);
        out[i + 1] = level(green, samples[i + 1], 1);
        out[i + 2] = level(blue, samples[i + 2], 2);
    }
}

void TonePositiveTable::Free::operator()(std::uint8_t* table) const {
    // The table comes from KernelAllocArray, so it goes back through KernelFree rather than
    // delete[].
    KernelFree(table);
}

int ToneDensityImage(const ImageRgb16& image, std::uint8_t* out, const std::int32_t reference[3],
                     double highlight) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return 0;
    TonePositiveTable table;
    if (!table.Build(reference, highlight)) return kSetupNoMemory;
    table.Convert(image.pixels, static_cast<std::size_t>(image.width) * image.height * 3, out);
    return 0;
}

void ToneMarkFaceRegions(const ImagePlane8& map, std::int32_t detectionWidth,
                         std::int32_t detectionHeight, const FaceRectList& faces,
                         FilmToneResult* result) {
    const std::int32_t W = map.width;
    const std::int32_t H = map.height;
    // The smallest of the three bounds the loop, so neither the face list nor the region table is
    // read or written past its count.
    const std::int32_t count =
        std::min<std::int32_t>({result->regionCount, faces.count, kMaxFaces});
    if (map.data && W > 0 && H > 0) {
        for (std::int32_t k = 1; k <= count; ++k) {
            const FaceRect& f = faces.entry[k - 1];
            // In 64 bits: the face's numbers are the finder's, the limits are the map's.
            const auto limit = [](std::int64_t v, std::int32_t last) {
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, last));
            };
            // With a map 300 wide, a detection width of 200, centre 80 and face width 21, left is
            // 80 + 50 - 10 = 120.
            const std::int32_t left =
                limit(std::int64_t{f.centreX} + (W - detectionWidth) / 2 - f.width / 2, W - 1);
            const std::int32_t top =
                limit(std::int64_t{f.centreY} + (H - detectionHeight) / 2 - f.height / 2, H - 1);
            // Right is counted from the limited left and is inclusive: left 120 and width 21 give
            // 140. A face starting at -7 is moved to 0 and ends at 20, keeping its width.
            const std::int32_t right = limit(std::int64_t{f.width} + left - 1, W - 1);
            const std::int32_t bottom = limit(std::int64_t{f.height} + top - 1, H - 1);
            std::int16_t* e = result->regions[k - 1];
            e[0] = static_cast<std::int16_t>(left);
            e[1] = static_cast<std::int16_t>(top);
            e[2] = static_cast<std::int16_t>(right);
            e[3] = static_cast<std::int16_t>(bottom);
            e[4] = static_cast<std::int16_t>(f.score);
            e[5] = static_cast<std::int16_t>(k);
            for (std::int32_t y = top; y <= bottom; ++y) {
                std::memset(map.data + static_cast<std::size_t>(y) * W + left,
                            static_cast<std::uint8_t>(k),
                            static_cast<std::size_t>(right - left + 1));
            }
        }
    }
    // The size is recorded even when the map has no data; the copy below needs both buffers, and
    // faceMap must have room for W x H bytes.
    result->faceMapWidth = map.width;
    result->faceMapHeight = map.height;
    if (result->faceMap && map.data && W > 0 && H > 0) {
        std::memcpy(result->faceMap, map.data, static_cast<std::size_t>(W) * H);
    }
}

}  // namespace qoro
