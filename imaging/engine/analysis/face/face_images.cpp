/*
 * Supplies the pixel buffers that the face search works on and the arithmetic that fills them. A
 * colour picture passes through ResizeImage, RGBtoYYCbCr and YYCbCrToLuma, and the resulting plane
 * can be wrapped by CopyToUcharImage; AffineCrop and the pyramid then derive scaled versions from
 * such pixels. All the arithmetic is in integers except the choice of the resize factor, and its
 * shifts and divisions truncate. Whoever receives a buffer or record owns it and must release it
 * with the matching free routine, or KernelFree for a bare buffer.
 */
#include "face/face_images.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/ops/kernel_memory.h"
#include "kernel/resample/resizer.h"

namespace qoro {

namespace {

constexpr QoroImageType kRgb8 = 0x120;  // 8-bit RGB, three channels, top row first

void Complain(const char* text) {
    std::fputs(text, stderr);
}

}  // namespace

// Negative sizes are refused before the casts to size_t, which would turn them into huge counts.
// The record stores height before width, the reverse of the parameter order, so its initialiser
// must keep that order.
UcharImage* CreateUcharImage(std::int32_t width, std::int32_t height, std::int32_t channels) {
    UcharImage* image =
        width < 0 || height < 0 || channels < 0 ? nullptr : KernelNewBlock<UcharImage>();
    std::uint8_t* pixels = nullptr;
    if (image) {
        pixels = static_cast<std::uint8_t*>(KernelAllocArray(
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height), channels));
    }
    // Covers a refused size, a missing record and missing pixels alike; in the first two cases
    // image is itself null here.
    if (!pixels) {
        KernelFree(image);
        Complain("Error in CreateUcharImage: Cannot allocate memory\n");
        return nullptr;
    }
    *image = {pixels, height, width, channels};
    return image;
}

UcharImage* CopyToUcharImage(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                             std::int32_t channels) {
    UcharImage* image = CreateUcharImage(width, height, channels);
    // For a negative size this product is meaningless, but image is then null and nothing is
    // copied. With zero bytes the source pointer is not touched either.
    const std::size_t bytes = static_cast<std::size_t>(width) * height * channels;
    if (image && bytes) std::memcpy(image->pixels, source, bytes);
    return image;
}

void FreeUcharImage(UcharImage* image) {
    if (!image) return;
    // The pixels go first, since their pointer is lost with the record.
    KernelFree(image->pixels);
    KernelFree(image);
}

namespace {

// Level `into` from the level before it: truncated means of the 2 x 2 blocks.
void HalveLevel(const UcharImage& from, UcharImage* into) {
    // The target must be half the source in each direction, rounded down. From a 5 x 5 level comes
    // a 2 x 2 one, and the fifth row and column are never read; the stride still counts the fifth
    // column, because it is stored in every source row.
    const int c = from.channels;
    const std::size_t stride = static_cast<std::size_t>(from.width) * c;
    for (int j = 0; j < into->height; ++j) {
        const std::uint8_t* top = from.pixels + 2 * j * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* out = into->pixels + static_cast<std::size_t>(j) * into->width * c;
        for (int k = 0; k < into->width; ++k) {
            for (int ch = 0; ch < c; ++ch) {
                // left + c is the same channel of the next pixel, so channels do not mix. Values
                // 10, 11, 12 and 14 sum to 47 and give 11.
                const int left = 2 * k * c + ch;
                out[k * c + ch] = static_cast<std::uint8_t>(
                    (top[left] + top[left + c] + bottom[left] + bottom[left + c]) >> 2);
            }
        }
    }
}

}  // namespace

UcharPyramid* CreateUcharPyramid(const std::uint8_t* source, std::int32_t width,
                                 std::int32_t height, std::int32_t channels, std::int32_t count) {
    UcharPyramid* pyramid = count > 0 ? KernelNewBlock<UcharPyramid>() : nullptr;
    UcharImage** levels =
        pyramid ? static_cast<UcharImage**>(KernelAllocArray(count, sizeof(UcharImage*))) : nullptr;
    // A count of 0 or less also ends here, with the same message, because no record was requested.
    if (!levels) {
        KernelFree(pyramid);
        Complain("Connot allocate memory!\n");
        return nullptr;
    }
    // Every slot is nulled before anything can fail, so that FreeUcharPyramid can walk the whole
    // array of a half-built pyramid.
    for (int i = 0; i < count; ++i) levels[i] = nullptr;
    *pyramid = {levels, count};
    levels[0] = CopyToUcharImage(source, width, height, channels);
    // Stops at the first level that could not be made, leaving the later slots null. Checking the
    // last slot afterwards is therefore enough to detect a failure at any level. A width of 416
    // with four levels gives 416, 208, 104 and 52.
    for (int i = 1; i < count && levels[i - 1]; ++i) {
        const UcharImage& before = *levels[i - 1];
        levels[i] = CreateUcharImage(before.width / 2, before.height / 2, channels);
        if (levels[i]) HalveLevel(before, levels[i]);
    }
    if (!levels[count - 1]) {
        FreeUcharPyramid(pyramid);
        return nullptr;
    }
    return pyramid;
}

void FreeUcharPyramid(UcharPyramid* pyramid) {
    if (!pyramid) return;
    for (int i = 0; i < pyramid->count; ++i) FreeUcharImage(pyramid->levels[i]);
    KernelFree(pyramid->levels);
    KernelFree(pyramid);
}

FaceCandidateList* CreateFaceCandidateList(std::int32_t capacity) {
    FaceCandidateList* list = capacity >= 0 ? KernelNewBlock<FaceCandidateList>() : nullptr;
    if (!list) return nullptr;
    // Each allocation is tried only if the one before succeeded, and otherwise its pointer is set
    // to null. A null score thus stands for any of the three failing, and the free routine never
    // meets an unset pointer. The capacity is not recorded, so the caller must keep to it.
    list->x = static_cast<std::int16_t*>(KernelAllocArray(capacity, sizeof(std::int16_t)));
    list->y = list->x ? static_cast<std::int16_t*>(KernelAllocArray(capacity, sizeof(std::int16_t)))
                      : nullptr;
    list->score = list->y
                      ? static_cast<std::int16_t*>(KernelAllocArray(capacity, sizeof(std::int16_t)))
                      : nullptr;
    if (!list->score) {
        FreeFaceCandidateList(list);
        return nullptr;
    }
    return list;
}

void FreeFaceCandidateList(FaceCandidateList* list) {
    if (!list) return;
    KernelFree(list->x);
    KernelFree(list->y);
    KernelFree(list->score);
    KernelFree(list);
}

std::int32_t ResizeFilterKind(double s) {
    // The first bound reached from the top decides, so the order of the tests matters: 0.8667
    // gives 2, any enlargement gives 1 and 0.3 gives 7. Kind 6 is never returned.
    if (s >= static_cast<double>(0.917f)) return 1;
    if (s >= static_cast<double>(0.771f)) return 2;
    if (s >= static_cast<double>(0.648f)) return 3;
    if (s >= static_cast<double>(0.545f)) return 4;
    if (s >= static_cast<double>(0.5f)) return 5;
    return 7;
}

bool ResizeImage(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                 std::int32_t* newWidth, std::int32_t* newHeight, std::uint8_t** output) {
    *output = nullptr;
    if (width <= 0 || height <= 0) return false;
    // The shorter side sets the factor, as in CalcDetectionSize: 640 x 480 with a requested height
    // of 416 gives s = 0.8667 and a width of 555.
    const double s = width > height ? static_cast<double>(*newHeight) / height
                                    : static_cast<double>(*newWidth) / width;
    const irisweep::ResizerParams params{ResizeFilterKind(s),
                                         static_cast<std::int32_t>(width * s + 0.5), 1.0};
    irisweep::ResizerContext* resizer = nullptr;
    if (irisweep::CreateResizer(kRgb8, &params, &resizer) != irisweep::kResampleOk) return false;
    std::uint32_t outW = 0, lineBytes = 0, outH = 0;
    std::uint8_t* buffer = nullptr;
    // The resizer must state its output size first, because the buffer is allocated from its line
    // length and height. outH is then passed again to the resampling call, and its value after
    // that call is the height returned.
    bool ok = irisweep::CalcResizeOutput(width, height, s, &outW, &lineBytes, &outH, resizer) ==
              irisweep::kResampleOk;
    if (ok) {
        buffer = static_cast<std::uint8_t*>(KernelAllocArray(lineBytes, outH));
        ok = buffer && irisweep::ResizeByScale(rgb, width, height, s, buffer, &outH, resizer) ==
                           irisweep::kResampleOk;
    }
    // The resizer is released before the outcome is examined, so success and failure share one
    // release.
    irisweep::DeleteResizer(&resizer);
    if (!ok) {
        KernelFree(buffer);
        return false;
    }
    *newWidth = static_cast<std::int32_t>(outW);
    *newHeight = static_cast<std::int32_t>(outH);
    *output = buffer;
    return true;
}

void RGBtoYYCbCr(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                 std::uint8_t** output) {
    // Pixels are taken in pairs, so an odd last column has no partner and is left out.
    const std::int32_t even = EvenWidth(width);
    *output = height >= 0 ? static_cast<std::uint8_t*>(
                                KernelAllocArray(static_cast<std::size_t>(2) * even, height))
                          : nullptr;
    if (!*output) {
        Complain("Error in RGBtoYYCbCr: cannot allocate memory.\n");
        return;
    }
    for (int j = 0; j < height; ++j) {
        // The input row is as wide as the picture and the output row only as the even width. Each
        // row start is computed afresh, since running pointers would drift by one pixel per row
        // when the width is odd.
        const std::uint8_t* in = rgb + static_cast<std::size_t>(j) * 3 * width;
        std::uint8_t* out = *output + static_cast<std::size_t>(j) * 2 * even;
        for (int i = 0; i < even; i += 2, in += 6, out += 4) {
            // The weights add up to 256, so white stays 255 and the result fits a byte. (200, 100,
            // 50) gives 31900 >> 8 = 124.
            out[0] = static_cast<std::uint8_t>((77 * in[0] + 151 * in[1] + 28 * in[2]) >> 8);
            out[1] = static_cast<std::uint8_t>((77 * in[3] + 151 * in[4] + 28 * in[5]) >> 8);
            out[2] = 128;
            out[3] = 128;
        }
    }
}

void YYCbCrToLuma(const std::uint8_t* pairs, std::int32_t evenWidth, std::int32_t height,
                  std::uint8_t** output) {
    *output = evenWidth >= 0 && height >= 0
                  ? static_cast<std::uint8_t*>(KernelAllocArray(evenWidth, height))
                  : nullptr;
    if (!*output) {
        Complain("Error in RGBtoYYCbCr: cannot allocate memory.\n");
        return;
    }
    // The plane is treated as one run of pairs, which needs an even width so that no pair spans
    // two rows. For 4 x 2 pixels there are four pairs, and the last copies bytes 12 and 13 to 6
    // and 7.
    const std::size_t count = static_cast<std::size_t>(evenWidth) * height / 2;
    for (std::size_t k = 0; k < count; ++k) {
        (*output)[2 * k] = pairs[4 * k];
        (*output)[2 * k + 1] = pairs[4 * k + 1];
    }
}

// The widest output whose column positions AffineCrop keeps on its stack.
constexpr std::size_t kCropColumnsAtOnce = 2048;

bool AffineCrop(const UcharImage* source, std::int16_t scale, std::int32_t centreX,
                std::int32_t centreY, std::int32_t outputWidth, std::int32_t outputHeight,
                UcharImage* output) {
    // scale is a divisor, and its positive sign is also what makes source positions rise with the
    // output column. The size fields of output are not read: its pixels must hold outputWidth x
    // outputHeight bytes.
    if (!output || !output->pixels || scale <= 0) {
        Complain("Error in AffineCrop: Invalid Input.\n");
        return false;
    }
    const std::int64_t w = source->width, h = source->height;
    // The middle of the output in sixteenths of a pixel, measured between the centres of the first
    // and last pixels: a width of 20 gives 152, or 9.5 pixels.
    const std::int64_t ox = (16 * static_cast<std::int64_t>(outputWidth) - 16) / 2;
    const std::int64_t oy = (16 * static_cast<std::int64_t>(outputHeight) - 16) / 2;
    const std::uint8_t* p = source->pixels;
    // Maps an output column to a source position in sixteenths. With width 20, scale 2048 and
    // centreX 800, column 0 lands on -76 + 800 = 724, which is source column 45 and a fraction of
    // 4/16, or 256/1024.
    auto columnAt = [&](std::int32_t j) { return ((16 * j - ox) * 1024) / scale + centreX; };
    auto rowAt = [&](std::int32_t i) { return ((16 * i - oy) * 1024) / scale + centreY; };
    if (outputWidth <= static_cast<std::int32_t>(kCropColumnsAtOnce)) {
        // A column's source position is the same on every row: the columns of a detection
        // level have theirs worked out once (a division each): their source column and their
        // fraction where they fall inside. A pixel's interpolation then fits 32 bits
        // (255 x 1024 x 1024 at most).
        struct Column {
            std::int32_t ix, fx;
        };
        // Left uninitialised; only the entries from from up to to are filled and read.
        std::array<Column, kCropColumnsAtOnce> columns;
        // The columns inside, from and to: the source position never falls as the column grows
        // (a truncated quotient of a rising numerator), so they form one run.
        std::int32_t from = outputWidth, to = outputWidth;
        for (std::int32_t j = 0; j < outputWidth; ++j) {
            const std::int64_t sx = columnAt(j);
            // The upper limit leaves a right-hand neighbour to read: for w = 100 it is 1568,
            // column 98, which blends with column 99. Negative positions must be refused before
            // the division, which truncates towards zero and would put -8 in column 0.
            const bool inside = sx >= 0 && sx <= 16 * w - 32;
            if (!inside) continue;
            columns[j] = {static_cast<std::int32_t>(sx / 16),
                          static_cast<std::int32_t>(64 * (sx % 16))};
            from = std::min(from, j);
            to = j + 1;
        }
        for (std::int32_t i = 0; i < outputHeight; ++i) {
            const std::int64_t sy = rowAt(i);
            std::uint8_t* out = output->pixels + static_cast<std::size_t>(i) * outputWidth;
            // The same limit for rows guarantees that the row below exists.
            if (sy < 0 || sy > 16 * h - 32) {
                std::fill(out, out + outputWidth, 0);
                continue;
            }
            const std::int32_t fy = static_cast<std::int32_t>(64 * (sy % 16));
            const std::uint8_t* const upper = p + (sy / 16) * w;
            const std::uint8_t* const lower = upper + w;
            // If no column is inside, from and to both still equal outputWidth, so this fill
            // clears the whole row and the later one does nothing.
            std::fill(out, out + from, 0);
            for (std::int32_t j = from; j < to; ++j) {
                const Column c = columns[j];
                const std::int32_t top = upper[c.ix] * (1024 - c.fx) + upper[c.ix + 1] * c.fx;
                const std::int32_t bottom = lower[c.ix] * (1024 - c.fx) + lower[c.ix + 1] * c.fx;
                // Both weights are in 1/1024, so the shift by 20 removes their product. Neighbours
                // 100 and 200 with fx = 256 and fy = 0 give 128000 x 1024 >> 20 = 125.
                out[j] = static_cast<std::uint8_t>((top * (1024 - fy) + bottom * fy) >> 20);
            }
            std::fill(out + to, out + outputWidth, 0);
        }
        return true;
    }
    // Wider outputs column by column.
    for (std::int32_t i = 0; i < outputHeight; ++i) {
        // The same mapping, limits and blend as above, with the column position recomputed for
        // each pixel. A change to either path must be made in both, or results would depend on the
        // output width.
        const std::int64_t sy = rowAt(i);
        std::uint8_t* out = output->pixels + static_cast<std::size_t>(i) * outputWidth;
        for (std::int32_t j = 0; j < outputWidth; ++j) {
            const std::int64_t sx = columnAt(j);
            if (sx < 0 || sy < 0 || sx > 16 * w - 32 || sy > 16 * h - 32) {
                out[j] = 0;
                continue;
            }
            const std::int64_t ix = sx / 16, iy = sy / 16;
            const std::int64_t fx = 64 * (sx - 16 * ix), fy = 64 * (sy - 16 * iy);
            const std::uint8_t* a = p + iy * w + ix;
            const std::uint8_t* b = a + w;
            const std::int64_t top = a[0] * (1024 - fx) + a[1] * fx;
            const std::int64_t bottom = b[0] * (1024 - fx) + b[1] * fx;
            out[j] = static_cast<std::uint8_t>((top * (1024 - fy) + bottom * fy) >> 20);
        }
    }
    return true;
}

}  // namespace qoro
