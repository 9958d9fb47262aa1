// The face detector's own small images: the 8-bit image record and its halving pyramid, the
// candidate window list the cascades filter, the resampling of the input to the detection size,
// the luminance plane and the scaled resampling about a point (AffineCrop).
//
// Every buffer comes from KernelAlloc. A routine that cannot get its memory writes its
// "Error in ..." line to the error stream, frees what it holds and answers a null record (or
// false); it never ends the process. Nothing here keeps state: any thread may call any of them.
#pragma once

#include <cstdint>

namespace qoro {

// Pixels row-major, top row first, channels interleaved, width x channels bytes a row.
struct UcharImage {
    std::uint8_t* pixels;
    std::int32_t height;
    std::int32_t width;
    std::int32_t channels;
};

// Level i is (width of level i - 1) / 2 by (height of level i - 1) / 2; owns every level.
struct UcharPyramid {
    UcharImage** levels;
    std::int32_t count;
};

// Entry i: the window whose top-left pixel is (x[i], y[i]) in the level image being searched,
// with its running cascade score.
struct FaceCandidateList {
    std::int16_t* x;
    std::int16_t* y;
    std::int16_t* score;
    std::int32_t count;
};

// A new image of width x height x channels bytes (contents undefined); null, after
// "Error in CreateUcharImage: Cannot allocate memory\n", when memory is short or a size is
// negative.
UcharImage* CreateUcharImage(std::int32_t width, std::int32_t height, std::int32_t channels);
// The same holding a copy of the source bytes.
UcharImage* CopyToUcharImage(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                             std::int32_t channels);
// Frees the pixels and the record; null is accepted.
void FreeUcharImage(UcharImage* image);

// count levels, level 0 a copy of the source, each further level the truncated mean of the 2 x 2
// blocks of the one before (a trailing odd row or column dropped). Null when memory is short
// ("Connot allocate memory!\n" for the level array or the record).
UcharPyramid* CreateUcharPyramid(const std::uint8_t* source, std::int32_t width,
                                 std::int32_t height, std::int32_t channels, std::int32_t count);
// Frees every level, the level array and the record; null is accepted.
void FreeUcharPyramid(UcharPyramid* pyramid);

// Where a cascade's run over a candidate list stands: the windows taken so far and how many of
// them stay (at the front of the list, in order).
struct CandidateRun {
    std::int32_t done, kept;
};

// A candidate list with room for capacity entries, count 0; null when memory is short.
FaceCandidateList* CreateFaceCandidateList(std::int32_t capacity);
void FreeFaceCandidateList(FaceCandidateList* list);

// The resampler's filter kind for the factor s: 1 from 0.917, 2 from 0.771, 3 from 0.648, 4 from
// 0.545, 5 from 0.5, else 7. The bounds are the single-precision numbers, compared in double.
std::int32_t ResizeFilterKind(double s);

// Resamples packed 8-bit RGB rows by the factor that brings the shorter side to its requested
// size (the other requested side is not used). On return *newWidth and *newHeight hold the
// size produced and *output a buffer of it that the caller frees with KernelFree. False when a
// side is not positive, memory is short or the resampler fails: *output is then null and nothing
// stays allocated.
bool ResizeImage(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                 std::int32_t* newWidth, std::int32_t* newHeight, std::uint8_t** output);

// The width of the luminance plane: width with its last column dropped when odd.
constexpr std::int32_t EvenWidth(std::int32_t width) {
    return width > 0 ? width & ~1 : 0;
}

// One 4-byte record per pixel pair of each row: the two luminances Y = (77 R + 151 G + 28 B) >> 8,
// then two neutral chroma bytes that nothing reads. Output rows are 2 x EvenWidth(width) bytes.
// *output is null, after "Error in RGBtoYYCbCr: cannot allocate memory.\n", when memory is short.
void RGBtoYYCbCr(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                 std::uint8_t** output);
// The luminance bytes of the pair records as a plane of evenWidth x height bytes.
void YYCbCrToLuma(const std::uint8_t* pairs, std::int32_t evenWidth, std::int32_t height,
                  std::uint8_t** output);

// Fills output (which must hold its own pixels) with the one-channel source scaled by
// scale / 1024 about the source point (centreX, centreY) in 1/16 pixel, bilinear in 1/1024,
// 0 where the source point falls outside or on the last column or row. False, after
// "Error in AffineCrop: Invalid Input.\n", when the output has no pixels or scale is not
// positive.
bool AffineCrop(const UcharImage* source, std::int16_t scale, std::int32_t centreX,
                std::int32_t centreY, std::int32_t outputWidth, std::int32_t outputHeight,
                UcharImage* output);

}  // namespace qoro
