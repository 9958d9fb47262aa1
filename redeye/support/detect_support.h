// Services that the red-eye detection component and the face detectors share: the error report
// and progress notification through the instance's callbacks, the check of a detection image,
// and the allocation of plane arrays, 32-bit matrices, 32-bit work images, the eye detector's
// work buffer and word tables.
//
// All are plain functions on caller-owned data and keep no state. Sizes are computed in size_t;
// a size that does not fit is treated as exhausted memory (null, or 0x15E000A where a word is
// answered). A failed call leaves nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "irisweep/redeye_records.h"

namespace irisweep {

// The longest report text passed to the text callback: a longer file name or message is cut.
constexpr std::size_t kFcomReportChars = 1023;

// Formats the module, error, file name and message of an error word and passes the text to
// SendFCOMText. Nothing happens when the instance, the file name or the message is missing.
void ReportFCOMError(const FCOMInstance* instance, FCOMError error, const char* file,
                     const char* message);
// Calls the text callback with the text and its length up to the terminating zero; nothing
// when the instance or the text is missing.
void SendFCOMText(const FCOMInstance* instance, const char* text);
// Calls the progress callback; nothing without an instance. Steps report (0, 100) when they
// begin and (100, 100) when they end.
void NotifyFCOMProgress(const FCOMInstance* instance, std::int32_t done, std::int32_t total);

// 0 for a valid detection image, else kFcomImageInvalid. Checked in this order: the record
// and a non-zero width; a non-zero height and 1..4 channels; the data pointer and data type
// 1..6; data order 1..4; colour code 1..8; a non-zero stride that holds width x bytes per
// sample (x channels for the interleaved orders 1 and 2).
FCOMError ValidateFCOMImage(const FCOMImage* image);

// One block: planes plane pointers, then planes x rows row pointers (plane by plane), then the
// rows, each width x channels bytes rounded up to a multiple of 4. Entry p of the returned
// table points at plane p's first row pointer. nullptr when memory is short or a size is not
// positive. The contents of the rows are not cleared.
std::uint8_t*** AllocImagePlanes(std::int32_t planes, std::int32_t rows, std::int32_t width,
                                 std::int32_t channels);
void FreeImagePlanes(std::uint8_t*** block);

// A table of rows row pointers and one block of rows x columns int32 (row i at i x columns);
// nullptr when either cannot be allocated (nothing is left). Not cleared.
std::int32_t** AllocInt32Matrix(std::int32_t rows, std::int32_t columns);
// Frees the data block, clears the first row pointer, frees the table; nothing for nullptr.
void FreeInt32Matrix(std::int32_t** table);

// A 32-bit work image: this header, its plane pointer table, then the samples, all in one
// zero-filled block.
struct Int32Image {
    std::int32_t** planes;  // the plane pointer table that follows the header
    std::int32_t rows;
    std::int32_t columns;
    std::int32_t stride;  // bytes: max(columns x 4, the requested stride)
    std::int32_t planeCount;
    std::int32_t planeBytes;  // stride x rows
};

// 0; kFcomImageInvalid for rows or columns below 1, a negative stride, planes below 1 or a
// null out; kFcomImageOutOfMemory when the block cannot be had (or its size does not fit),
// with *out set to nullptr.
FCOMError CreateInt32Image(Int32Image** out, std::int32_t rows, std::int32_t columns,
                           std::int32_t stride, std::int32_t planes);
// 0, or kFcomImageInvalid for nullptr.
FCOMError ReleaseInt32Image(Int32Image* image);

// The eye detector's work buffer for a search rectangle (x0, y0, x1, y1): with h = y1 - y0 and
// w = x1 - x0 + 3, an int32 array of (2h + 6) x w entries and then an int16 array of as many.
struct EyeWorkBuffer {
    std::int16_t* words;
    std::int32_t* values;
    void* user;  // left for the caller
};

// 0, or kFcomDetectionOutOfMemory (also for a rectangle whose arrays cannot be sized) with
// *out set to nullptr.
FCOMError CreateEyeWorkBuffer(EyeWorkBuffer** out, const std::int32_t rectangle[4]);
void ReleaseEyeWorkBuffer(EyeWorkBuffer* buffer);

// count x width 16-bit words, or nullptr.
std::int16_t* AllocWordTable(std::uint16_t count, std::uint16_t width);
void FreeWordTable(std::int16_t* block);

}  // namespace irisweep
