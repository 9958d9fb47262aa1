// The set-up's small analysis images and the routines that make and fill them: allocation,
// window and whole-image copies, the sampling grid that brings an analysis window down to about
// 15,000 samples, and the staggered sampling into an image or into channel histograms.
//
// Pixels are 16-bit R, G, B triples (6 bytes a pixel, rows back to back, no padding) holding
// 12-bit density codes 0..4095. A record never frees its buffer: whoever allocated it frees it
// (FreeImageRgb16 and FreeImagePlane8 for buffers made here, which come from KernelAlloc).
// Nothing here keeps state, raises or writes a message; every routine may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "setuprecords/setup_error.h"

namespace qoro {

struct FilmFrameImage;  // Numeric/setup_records.h

struct ImageRgb16 {
    std::uint16_t* pixels;
    std::int16_t width;
    std::int16_t height;
};

struct ImagePlane8 {
    std::uint8_t* data;
    std::int16_t width;
    std::int16_t height;
};

// The camera set-up's analysis image: the same pixels with 32-bit sizes, built by the camera
// controller over its own buffer.
struct DscImageRgb16 {
    std::uint16_t* pixels;
    std::int32_t width;
    std::int32_t height;
};

inline constexpr int kDensityCodes = 4096;
inline constexpr int kLargestDensityCode = 4095;

// Every 4,096-entry table indexed by a sample reads the entry of min(sample, 4095), so a
// sample past 12 bits (which a 16-bit buffer can hold) never reads beyond its table; 12-bit
// samples read exactly their own entry.
constexpr unsigned DensityIndex(unsigned sample) {
    return sample > kLargestDensityCode ? kLargestDensityCode : sample;
}

// The 12-bit density to 8-bit video table: D = (v - 768) / 512, L = 10^-D limited to 1.0,
// E the BT.709 transfer of L (4.5 L below 0.018, else 1.099 L^0.45 - 0.099), entry
// floor(255 E + 0.5). Built once, on first use (thread-safe).
std::span<const std::uint8_t, kDensityCodes> Density12To8Table();
// The table's entry for one sample (index min(sample, 4095)).
std::uint8_t Density12To8(unsigned sample);

// True when no sample is above 4095. Such a sample has one of its top four bits set, so one OR
// over the samples finds it; four samples are taken at a time as one 64-bit word.
bool SamplesWithin12Bits(const std::uint16_t* samples, std::size_t count);

// Stores the sizes first, then allocates width x height pixels cleared to zero. 17 when the
// memory cannot be had (a negative side included): the pointer is then null and the sizes
// stay set. Note the order: height before width.
SetupCode AllocImageRgb16(ImageRgb16* image, std::int16_t height, std::int16_t width);
// The same for a plane of width x height bytes.
SetupCode AllocImagePlane8(ImagePlane8* plane, std::int16_t height, std::int16_t width);
// Free a buffer made above and set the pointer to null; a null pointer is accepted.
void FreeImageRgb16(ImageRgb16* image);
void FreeImagePlane8(ImagePlane8* plane);

// Copies window->width x window->height pixels of the frame, from the frame's (window x,
// window y), row by row into the window image. 97, copying nothing, when the origin is
// negative or the window does not lie inside the frame; else 0.
SetupCode CopyFrameWindow(const FilmFrameImage& frame, ImageRgb16* window);
// The same refusal for a window of width x height at the frame's window origin, copying
// nothing: 97 or 0.
SetupCode CheckFrameWindow(const FilmFrameImage& frame, int width, int height);
// The frame's window in place, for the block walks: the pixels from the window's first one,
// with the frame's width (the row length the walks step by) and the rows from the window's top.
// Only positions inside a window that passed CheckFrameWindow may be read through it.
ImageRgb16 FrameWindowRows(const FilmFrameImage& frame);

// Copies source width x source height pixels into the destination's buffer, which must be at
// least as large. Returns 0.
SetupCode CopyImageRgb16(const ImageRgb16& source, ImageRgb16* destination);

// The sampling grid of an analysis window; each sample stands for a block of step x by step y
// pixels.
struct AnalysisBlockGrid {
    std::int32_t marginX;
    std::int32_t marginY;
    std::int32_t stepX;
    std::int32_t stepY;
    std::int32_t samplesPerRow;
    std::int32_t sampledRows;
};

// Margins of margin percent of each side, then the coarsest allowed step (1, 2, 4, 6, 8, 10)
// that keeps the inner window to about 15,000 samples, both counts even, and at most one axis
// refined further (x first) when it still has more than 200 samples. 0, or 1 when the window
// needs a step above 10 (only the margins are valid then).
SetupCode CalcAnalysisBlockGrid(int width, int height, int marginXPercent, int marginYPercent,
                                AnalysisBlockGrid* grid);

// Writes samplesPerRow x sampledRows pixels into the destination, row after row. Row r lies at
// y0 + r stepY; even rows sample x0, x0 + stepX, ...; odd rows start at x0 + stepX / 2. Each
// channel is read as a signed 16-bit value and limited to 0..4095 (raw 32768 and more count
// as negative: 0). The grid must lie inside the source and fit the destination.
void SampleImageBlocks(const ImageRgb16& source, int x0, int y0, int stepX, int stepY,
                       int samplesPerRow, int sampledRows, ImageRgb16* destination);

// The positions of that walk: visit(x, y) for each sample, in the order of the samples.
template <typename Visit>
void WalkBlockGrid(int x0, int y0, int stepX, int stepY, int samplesPerRow, int sampledRows,
                   Visit visit) {
    for (int r = 0; r < sampledRows; ++r) {
        const int y = y0 + r * stepY;
        const int xStart = (r % 2 == 0) ? x0 : x0 + stepX / 2;
        for (int i = 0; i < samplesPerRow; ++i) visit(xStart + i * stepX, y);
    }
}

// Channel histograms: 4,096 bins of R, then G, then B, in one block.
inline constexpr int kChannelHistogramBins = 3 * kDensityCodes;

// The same walk; each sampled channel adds 1 to the bin of its raw (unsigned) value, a value
// above 4095 to bin 4095. The histograms are not cleared first.
void HistogramImageBlocks(const ImageRgb16& source, int x0, int y0, int stepX, int stepY,
                          int samplesPerRow, int sampledRows,
                          std::span<std::int32_t, kChannelHistogramBins> histograms);

}  // namespace qoro
