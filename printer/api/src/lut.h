// The lookup-table library: 1D tone tables (generators, data files, conversion) and the 3D colour
// table (pressgate/lut3d.h), applied in place to 24-bit images.
//
// Inner operations return the library's codes; the OPERATEIMG_* layer turns them into LUT codes
// (codes.h) and never lets an error escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pressgate/lut3d.h"
#include "qel/base/global_memory.h"

namespace pressgate {

struct Lut1dParameters {
    int minRange = -20, maxRange = 20;
    double dStep = 0.05, cmyStep = 0.03;
    int brightnessRange = 7;
    int maxLinearKey = 15;
    double maxOffset = 30.0;
    int maxGammaKey = 15;
    double maxGamma = 1.3;
};
Lut1dParameters Current1dParameters();
std::string Current1dHeader();

// Density table and brightness curves (level -7 .. 7), fixed data.
double DensityAt(int i);
uint8_t BrightnessCurve(int level, int input);

// Pixel validation: the 40-byte header and pixels of a device-independent bitmap in a block of
// size bytes. On success the pixels, width and height; a top-down image (negative height) or an
// empty one is valid with nothing to convert (pixels null).
struct DibView {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};
bool ViewDib(void* block, size_t size, DibView* view);

// Inner operations.
int Read1dFile(const char* data, size_t size, uint8_t table[768]);
int Read1dFile(const std::filesystem::path& path, uint8_t table[768]);
void Convert1d(uint8_t* pixels, int width, int height, PixelLayout layout,
               const uint8_t table[768]);

}  // namespace pressgate

// The library's operations with their LUT-code results.
uint32_t OPERATEIMG_Set1DParameter(int flag, int minRange, int maxRange, double dStep,
                                   double cmyStep);
uint32_t OPERATEIMG_Set1DParameterForGammaCurve(int flag, int brightnessRange);
uint32_t OPERATEIMG_Set1DParameterForLinearAndGammaCurve(int flag, int maxLinearKey,
                                                         double maxOffset, int maxGammaKey,
                                                         double maxGamma);
uint32_t OPERATEIMG_Generate_1DLutData(uint8_t* table, int d, int c, int m, int y);
uint32_t OPERATEIMG_Generate_1DLutDataWithGammaCurve(uint8_t* table, int d, int c, int m, int y);
uint32_t OPERATEIMG_Make_1DLutDataLinear(uint8_t* table, int r, int g, int b);
uint32_t OPERATEIMG_Make_1DLutDataGammaCurve(uint8_t* table, int r, int g, int b);
uint32_t OPERATEIMG_Create_1DLutFile(const uint8_t* table, const char* path);
uint32_t OPERATEIMG_1DLutConversion(HGLOBAL image, const char* path);
uint32_t OPERATEIMG_LutConversionForPrinter(HGLOBAL image, const char* path);
// Inner 1D conversion on pixels with library codes (the exports pass images; the 3D one is
// Exec_3DLutConversion of pressgate/lut3d.h).
int Exec_1DLutConversion(uint8_t* pixels, int width, int height, pressgate::PixelLayout layout,
                         const char* path);
void OPERATEIMG_Init_3DLut();
void OPERATEIMG_Init_1DLut();
void Finish_3DLut();
void Finish_1DLut();
