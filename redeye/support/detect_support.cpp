/*
 * Passes reports and progress to an instance's callbacks, checks image records, and hands out
 * memory for planes, matrices, work images, the eye search and word tables. Apart from the matrix,
 * which takes two blocks, an allocation is one block with its header or pointer tables, if it has
 * them, in front of the data, so a single free releases it. Sizes are worked out before memory is
 * requested, and the inner pointers are then set from the block's start.
 */
#include "support/detect_support.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Adds 3 and clears the two low bits: 5 becomes 8, and 8 stays 8.
std::size_t RoundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Types 2 and 3 take two bytes and 4 to 6 take four. The range is not checked here, so
// ValidateFCOMImage does that before it calls.
std::int32_t BytesPerSample(std::int32_t dataType) {
    if (dataType == 1) return 1;
    return dataType <= 3 ? 2 : 4;
}

// Sums a list of byte counts, false on overflow.
bool AddSizes(std::size_t* total, std::initializer_list<std::size_t> parts) {
    // Summed in a local, so the caller's total keeps its value when a part overflows.
    std::size_t sum = 0;
    for (std::size_t part : parts)
        if (__builtin_add_overflow(sum, part, &sum)) return false;
    *total = sum;
    return true;
}

}  // namespace

void ReportFCOMError(const FCOMInstance* instance, FCOMError error, const char* file,
                     const char* message) {
    if (!instance || !file || !message) return;
    char text[kFcomReportChars + 1] = {};
    // The upper 16 bits of the error word are printed as the module and the lower 16 as the error,
    // so module 354 with error 10 reads 0354 and 0010. snprintf cuts a longer text to the buffer
    // and still terminates it.
    std::snprintf(text, sizeof text,
                  "\nModule ID = %04d\nError ID = %04d\nError File Name = %s\nError Message = %s\n",
                  static_cast<int>(error >> 16), static_cast<int>(error & 0xFFFF), file, message);
    SendFCOMText(instance, text);
}

void SendFCOMText(const FCOMInstance* instance, const char* text) {
    if (!instance || !text) return;
    instance->text(text, static_cast<std::int32_t>(std::strlen(text)), instance->textContext);
}

void NotifyFCOMProgress(const FCOMInstance* instance, std::int32_t done, std::int32_t total) {
    if (!instance) return;
    instance->progress(done, total, instance->progressContext);
}

FCOMError ValidateFCOMImage(const FCOMImage* image) {
    if (!image || image->width == 0) return kFcomImageInvalid;
    if (image->height == 0 || image->channels < 1 || image->channels > 4) return kFcomImageInvalid;
    if (!image->data || image->dataType < 1 || image->dataType > 6) return kFcomImageInvalid;
    if (image->dataOrder < 1 || image->dataOrder > 4) return kFcomImageInvalid;
    if (image->colorCode < 1 || image->colorCode > 8) return kFcomImageInvalid;
    if (image->stride == 0) return kFcomImageInvalid;
    // Only orders 1 and 2 keep all channels in one line: 100 pixels of three one-byte channels
    // need 300 bytes there, but 100 in orders 3 and 4. The product is taken in 64 bits so that a
    // large width cannot wrap and pass the stride test.
    const std::int64_t channels = image->dataOrder <= 2 ? image->channels : 1;
    const std::int64_t line =
        std::int64_t{image->width} * BytesPerSample(image->dataType) * channels;
    return line <= image->stride ? kFcomSuccess : kFcomImageInvalid;
}

std::uint8_t*** AllocImagePlanes(std::int32_t planes, std::int32_t rows, std::int32_t width,
                                 std::int32_t channels) {
    if (planes < 1 || rows < 1 || width < 1 || channels < 1) return nullptr;
    std::size_t rowBytes = 0, rowCount = 0, rowArea = 0, total = 0;
    // The area counts rounded rows. For 2 planes of 3 rows, 5 bytes wide, with 8-byte pointers,
    // that is 16 bytes of plane pointers, 48 of row pointers and 6 x 8 = 48 of samples.
    if (!DetectMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(channels),
                        &rowBytes) ||
        !DetectMultiply(static_cast<std::size_t>(planes), static_cast<std::size_t>(rows),
                        &rowCount) ||
        !DetectMultiply(rowCount, RoundUp4(rowBytes), &rowArea) ||
        !AddSizes(&total, {static_cast<std::size_t>(planes) * sizeof(void*),
                           rowCount * sizeof(void*), rowArea}))
        return nullptr;
    auto* block = static_cast<std::uint8_t*>(DetectAlloc(total));
    if (!block) return nullptr;
    // The pointer tables lead the block, where malloc's alignment suits them; the byte rows behind
    // them need none.
    auto** table = reinterpret_cast<std::uint8_t***>(block);
    auto** rowPointers = reinterpret_cast<std::uint8_t**>(table + planes);
    std::uint8_t* row = reinterpret_cast<std::uint8_t*>(rowPointers + rowCount);
    for (std::int32_t p = 0; p < planes; ++p) {
        table[p] = rowPointers + static_cast<std::size_t>(p) * rows;
        // The row pointer is not reset between planes, so plane p + 1 starts right after the last
        // row of plane p.
        for (std::int32_t r = 0; r < rows; ++r, row += RoundUp4(rowBytes)) table[p][r] = row;
    }
    return table;
}

void FreeImagePlanes(std::uint8_t*** block) {
    // The plane table is the start of the block, so this frees the row pointers and samples too.
    DetectFree(block);
}

std::int32_t** AllocInt32Matrix(std::int32_t rows, std::int32_t columns) {
    if (rows < 1 || columns < 1) return nullptr;
    std::size_t samples = 0;
    if (!DetectMultiply(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns),
                        &samples))
        return nullptr;
    auto** table = static_cast<std::int32_t**>(DetectAllocArray(rows, sizeof(std::int32_t*)));
    if (!table) return nullptr;
    auto* data = static_cast<std::int32_t*>(DetectAllocArray(samples, sizeof(std::int32_t)));
    if (!data) {
        // The table is already held at this point and would leak if only nullptr were returned.
        DetectFree(table);
        return nullptr;
    }
    // Entry 0 is the start of the data block, and FreeInt32Matrix frees the data through it, so
    // callers must leave table[0] in place.
    for (std::int32_t i = 0; i < rows; ++i) table[i] = data + static_cast<std::size_t>(i) * columns;
    return table;
}

void FreeInt32Matrix(std::int32_t** table) {
    if (!table) return;
    // The data pointer is read out of the table, so the table has to be freed last.
    DetectFree(table[0]);
    table[0] = nullptr;
    DetectFree(table);
}

FCOMError CreateInt32Image(Int32Image** out, std::int32_t rows, std::int32_t columns,
                           std::int32_t stride, std::int32_t planes) {
    // An invalid argument returns before *out is written, so the caller's old pointer stays; the
    // later failures leave nullptr there.
    if (rows < 1 || columns < 1 || stride < 0 || planes < 1 || !out) return kFcomImageInvalid;
    *out = nullptr;
    const std::int64_t packed = std::int64_t{columns} * 4;
    // Five columns with a requested stride of 8 give 20 bytes; two columns with a requested 64
    // give 64.
    const std::int64_t lineBytes = packed > stride ? packed : stride;
    std::size_t samples = 0, total = 0;
    // The header keeps the stride and the plane size in 32-bit words.
    if (lineBytes > INT32_MAX) return kFcomImageOutOfMemory;
    // Both factors are at most INT32_MAX here, so the 64-bit product cannot overflow before it is
    // compared.
    const std::int64_t planeBytes = lineBytes * rows;
    if (planeBytes > INT32_MAX ||
        !DetectMultiply(static_cast<std::size_t>(planeBytes), static_cast<std::size_t>(planes),
                        &samples) ||
        !AddSizes(&total,
                  {sizeof(Int32Image), static_cast<std::size_t>(planes) * sizeof(void*), samples}))
        return kFcomImageOutOfMemory;
    auto* block = static_cast<std::uint8_t*>(DetectAllocZero(total));
    if (!block) return kFcomImageOutOfMemory;
    auto* image = reinterpret_cast<Int32Image*>(block);
    image->planes = reinterpret_cast<std::int32_t**>(block + sizeof(Int32Image));
    image->rows = rows;
    image->columns = columns;
    image->stride = static_cast<std::int32_t>(lineBytes);
    image->planeCount = planes;
    image->planeBytes = static_cast<std::int32_t>(planeBytes);
    // The samples begin right behind the last plane pointer, and plane k lies k x planeBytes
    // further on.
    std::uint8_t* area = reinterpret_cast<std::uint8_t*>(image->planes + planes);
    for (std::int32_t k = 0; k < planes; ++k)
        image->planes[k] = reinterpret_cast<std::int32_t*>(
            area + static_cast<std::size_t>(k) * static_cast<std::size_t>(planeBytes));
    *out = image;
    return kFcomSuccess;
}

FCOMError ReleaseInt32Image(Int32Image* image) {
    if (!image) return kFcomImageInvalid;
    DetectFree(image);
    return kFcomSuccess;
}

FCOMError CreateEyeWorkBuffer(EyeWorkBuffer** out, const std::int32_t rectangle[4]) {
    if (!out) return kFcomDetectionOutOfMemory;
    *out = nullptr;
    // Widened before subtracting, since the difference of two 32-bit coordinates may not fit 32
    // bits.
    const std::int64_t h = std::int64_t{rectangle[3]} - rectangle[1];
    const std::int64_t w = std::int64_t{rectangle[2]} - rectangle[0] + 3;
    const std::int64_t rowsNeeded = 2 * h + 6;
    // Negative sizes must go before the casts to size_t turn them into huge values. Zero passes: h
    // = -3 gives 0 rows and a buffer whose two arrays are empty.
    if (rowsNeeded < 0 || w < 0) return kFcomDetectionOutOfMemory;
    std::size_t entries = 0, total = 0;
    // The bound on entries keeps the two products with the element sizes from wrapping before
    // AddSizes sees them.
    if (!DetectMultiply(static_cast<std::size_t>(rowsNeeded), static_cast<std::size_t>(w),
                        &entries) ||
        entries > SIZE_MAX / 8 ||
        !AddSizes(&total, {sizeof(EyeWorkBuffer), entries * sizeof(std::int32_t),
                           entries * sizeof(std::int16_t)}))
        return kFcomDetectionOutOfMemory;
    auto* block = static_cast<std::uint8_t*>(DetectAlloc(total));
    if (!block) return kFcomDetectionOutOfMemory;
    auto* buffer = reinterpret_cast<EyeWorkBuffer*>(block);
    // The int32 array comes before the int16 one, so both are aligned without padding. Neither is
    // cleared, so callers must write entries before reading them.
    buffer->values = reinterpret_cast<std::int32_t*>(block + sizeof(EyeWorkBuffer));
    buffer->words = reinterpret_cast<std::int16_t*>(buffer->values + entries);
    buffer->user = nullptr;
    *out = buffer;
    return kFcomSuccess;
}

void ReleaseEyeWorkBuffer(EyeWorkBuffer* buffer) {
    DetectFree(buffer);
}

std::int16_t* AllocWordTable(std::uint16_t count, std::uint16_t width) {
    // Widening count first matters: two 16-bit operands would be multiplied as int, and 65535 x
    // 65535 does not fit a 32-bit int.
    return static_cast<std::int16_t*>(
        DetectAllocArray(std::size_t{count} * width, sizeof(std::int16_t)));
}

void FreeWordTable(std::int16_t* block) {
    DetectFree(block);
}

}  // namespace irisweep
