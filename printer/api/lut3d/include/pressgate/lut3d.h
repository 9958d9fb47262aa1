// The lookup-table library's 3D colour table: the "3D" data file (the 33 x 33 x 33 grid of output
// colours), its trilinear interpolation in eighths and the conversion of 24-bit pixels in place.
// Built once as objects that every library carrying the reader links (the printer control API
// and the set-up process library).
//
// Only the smallest box that holds every pixel other than pure white is converted (the whole
// image when every pixel is white); an output of pure white is kept, any other output channel is
// capped at 254.
//
// Threads: Exec_3DLutConversion holds the library's 3D lock (one for the process's life) around
// reading the table and converting; the other calls work only on the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace pressgate {

// Library codes of the inner operations.
constexpr int LIB_OK = 0;
constexpr int LIB_BAD_ARGUMENT = 2;  // missing table or image, key out of range, refused image
constexpr int LIB_NO_MEMORY = 3;
constexpr int LIB_NOT_CREATED = 7;
constexpr int LIB_1D_NOT_READ = 17;
constexpr int LIB_3D_NOT_READ = 18;

// Pixel layouts: a device-independent bitmap's rows (blue, green, red, padded to 4 bytes), or
// tightly packed red, green, blue.
enum class PixelLayout { Dib, PackedRgb };

constexpr size_t kLut3dStorage = 33 * 33 * 33 * 3;
// Parses a "3D" file's text into table (kLut3dStorage bytes): 0, or -1 when it is no "3D" text or
// does not hold the whole grid.
int Read3dFile(const char* data, size_t size, uint8_t* table);
int Read3dFile(const std::filesystem::path& path, uint8_t* table);
void Interpolate3d(const uint8_t* table, int r, int g, int b, int out[3]);
void Convert3d(uint8_t* pixels, int width, int height, PixelLayout layout, const uint8_t* table);

}  // namespace pressgate

// Reads the whole "3D" file at path (a design path, qel::nativePath) and, only when it was read
// whole, converts the pixels in place. 0; LIB_3D_NOT_READ when the file cannot be opened, read
// or parsed (or path is null); LIB_BAD_ARGUMENT when pixels is null (the file is read first).
int Exec_3DLutConversion(uint8_t* pixels, int width, int height, pressgate::PixelLayout layout,
                         const char* path);
