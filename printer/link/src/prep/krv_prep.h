// The print image preparation kernels: colour adjustment with sharpening, tone tables, the 3D
// density map, the smear (density) compensation with its plane split, and the unsharp mask.
//
// Images are packed 24-bit, top row first, rows without padding, three bytes a pixel in the order
// red, green, blue. The kernels are pure functions of their arguments, the built-in tables and
// the optional override files of the Windows folder; the print thread calls them in its order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linkwarden/krv_port_params.h"
#include "prep/krv_prep_tables.h"

namespace qel::krv::prep {

// The published Mersenne Twister MT19937 (624-word state, standard tempering), with the
// reference seeding routines.
class Mt19937 {
  public:
    void initGenrand(uint32_t seed);
    void initByArray(const uint32_t* key, int length);
    uint32_t next();
    // The next n words, as n calls of next() give them.
    void fill(uint32_t* out, size_t n);

    // The standard tempering of a state word into an output word.
    static uint32_t temper(uint32_t y) {
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        return y ^ (y >> 18);
    }

  private:
    void refill();
    uint32_t m_state[624] = {};
    int m_index = 625;
};

// The dither source of every smear pass: reseeded with these words at the start of every call.
void seedSmearDither(Mt19937& mt);

// The colour adjustment settings of a port: its image-processing record.
using ColorAdjustParams = ::ImagePro_Param;

// Adjusts the biWidth x biHeight image in place. Mode 0 colour + standard 3x3 sharpening, 1 colour
// + the stronger 3x3 sharpening, 2 colour + skin-aware 5x5 unsharp mask, 3 colour only, any other
// value as 0. 0 done, 1 null argument, 2 no working memory (image unchanged).
int GetColorAdjImage(const ColorAdjustParams* param, uint8_t* image, int mode);
bool NeedsColorAdjust(const ColorAdjustParams& param);

// Fills the 768-byte tone table (parts red, green, blue) for the printer kind, print mode (1 fine)
// and gamma mode, from the built-in table and the kind's optional override file.
int LoadToneTable(int gammaMode, int printerKind, uint8_t* table, int printMode);

// Fills the density map for the kind; see the implementation for the result rules.
int InitDmapTbl(uint8_t* table, int size, int printerKind, int printMode, int gammaMode);
// Map one colour through the density map; both return 1.
int Change3D(const uint8_t* table, int* red, int* green, int* blue);
int ImprovementChange3D(const uint8_t* table, int* red, int* green, int* blue);
// Every pixel of the image through the density map, as Change3D (improvement false) or
// ImprovementChange3D would map it.
void ConvertImage3D(const uint8_t* table, uint8_t* image, size_t pixels, bool improvement);

// Smear compensation. SmearControl works in place (kinds 2, 3, 4, 5, 8, 9); SmearControlNew
// (kinds 6, 7) and SmearControlFast (kinds 10, 11) write three planes blue, green, red of
// total / 3 bytes each. 0 done, 1 null or too small buffers.
int SmearControl(uint8_t* image, int width, int height, int printMode, int printerKind,
                 const uint8_t* tone);
int SmearControlNew(const uint8_t* image, int width, int height, int printMode, int printerKind,
                    const uint8_t* tone, uint8_t* planes, int total);
int SmearControlFast(const uint8_t* image, int width, int height, int printMode, int printerKind,
                     const uint8_t* tone, uint8_t* planes, int total, int16_t caSharpness);

// Interleaved pixels (bytes 0, 1, 2) into three planes of pixels bytes each, in the order of
// bytes 2, 1, 0 (blue, green, red).
void SplitPlanes(const uint8_t* image, size_t pixels, uint8_t* planes);

// The unsharp-mask settings of a port: its whole parameter record, of which the mask reads
// Color, Type, Width, Height, iRange, dRef and iWeight.
using UnsharpParams = ::Unsharp_Param;

// 0 done, 1 null argument or invalid settings (image untouched), 2 no memory.
int fnUnsharp(const UnsharpParams* param, uint8_t* image);

}  // namespace qel::krv::prep

namespace qel::krv::prep {

// Reads a 24-bit bottom-up bitmap file into packed RGB, top row first. The buffer belongs to the
// library until the next call. Null with *error 3 (unreadable, no memory) or 9 (not a 24-bit
// bitmap, or a header that does not agree with the file).
uint8_t* readBMP(int* width, int* height, const char* fileName, int* error);
// Writes packed RGB as a 24-bit bottom-up bitmap: 0 written, 3 not written.
int saveBMP(int width, int height, const char* fileName, const uint8_t* rgb);

}  // namespace qel::krv::prep

namespace qel::krv::prep {

constexpr int kFrontWidth = 2444;
constexpr int kFrontHeight = 3764;
constexpr size_t kFrontBufferSize = size_t(kFrontWidth) * kFrontHeight * 3;  // 27,597,648

// The fields of a port record that the divided-page steps read and change.
struct PanelPage {
    int Width = 0;
    int Height = 0;
    int Size = 0;
    int iFrontWidth = 0;
    int iFrontHeight = 0;
    int iSeparationMode = 0;
    uint8_t* pFrontBuffer = nullptr;  // kFrontBufferSize bytes
};

// A two-panel page whose first panel is the shorter: the second goes to the top, the first 16
// rows below it.
void SwapDividedPanels(PanelPage& page);
// Drops blank panels of a divided page (moving panels up where needed); writes both flags always
// and the new size when rows were dropped.
void CheckBlankPanels(PanelPage& page, uint8_t* image, int* size, int* bSpaceFlag, int* lowerBlank);

}  // namespace qel::krv::prep
