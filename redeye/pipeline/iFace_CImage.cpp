/*
 * Converts images between packed raw lines and a buffer of signed 32-bit samples. SetImageInfo has
 * to come first: it sizes the buffer, stores the description and picks the two converters that
 * match its sequence and bytes per sample. ImportRaw then widens raw lines into the buffer, and
 * ExportRaw clamps the samples back into raw lines, choosing another converter when the caller
 * asks for another depth. Both step through raw data by the aligned line size and through the
 * samples by samplesPerLine, so padding exists in the raw form alone.
 */
#include "iFace_CImage.h"

#include <cstring>

#include "iFace_CImage_loops.h"
#include "kernel/loops/cpu_features.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CImage.cpp");

// The clamp limit of a maximum: samples are signed 32-bit, so no limit above INT32_MAX matters.
std::int32_t LimitOf(std::uint32_t maximum) {
    // Depth 32 gives UINT32_MAX, which would become -1 as a signed limit and spoil the clamp, so
    // it is cut to INT32_MAX.
    return maximum > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(maximum);
}

std::uint32_t MaxValueOfDepth(std::uint32_t depth) {
    // Shifting a 32-bit one by 32 or more is undefined in C++, hence the separate case. Depth 12
    // gives 4096 - 1 = 4095.
    return depth >= 32 ? UINT32_MAX : (std::uint32_t{1} << depth) - 1;
}

// The cast holds only while the iFace_IObject is the first member of iFace_CImage.
void DestroyImage(iFace_IObject* object) {
    delete_iFace_CImage(reinterpret_cast<iFace_CImage*>(object));
}

const ObjectClass kClass{"iFace_CImage", 0, DestroyImage};

}  // namespace

std::uint32_t InfoBytesPerSample(const ImageInfo* info) {
    // Depth 10 gives (9 >> 3) + 1 = 2. Depth 0 wraps to a huge count that matches no converter, so
    // SetImageInfo leaves both function pointers null.
    return ((info->depth - 1) >> 3) + 1;
}

std::uint64_t CalcInfoLineBytes(const ImageInfo* info) {
    // The first factor is 64-bit, which makes the whole product 64-bit.
    const std::uint64_t bytes =
        std::uint64_t{InfoBytesPerSample(info)} * info->channels * info->width;
    const std::uint64_t align = info->alignment == 0 ? 1 : info->alignment;
    // Dividing and multiplying back works for alignments that are not powers of two. Five pixels
    // of three 8-bit channels take 15 bytes: alignment 4 gives 18 / 4 * 4 = 16, alignment 6 gives
    // 20 / 6 * 6 = 18.
    return (bytes + align - 1) / align * align;
}

// The last line counts with its padding too, so a raw buffer has to hold full aligned lines
// throughout.
std::uint64_t CalcDataSize(const ImageInfo* info) {
    return CalcInfoLineBytes(info) * info->height;
}

std::uint32_t CalcMaxValue(const ImageInfo* info) {
    return MaxValueOfDepth(info->depth);
}

void ClearImageInfo(ImageInfo* info) {
    *info = ImageInfo{};
}

iFace_CImage* new_iFace_CImage(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CImage", kFile);
    auto* image = NewEngineObject<iFace_CImage>(env, op, kClass, __LINE__);
    if (image != nullptr) {
        // One-byte converters stand in until SetImageInfo replaces them, and the byte count here
        // has to agree with them.
        image->bytesPerSample = 1;
        image->readFunc = iFace_CImage_ReadFunc_CpuDepend_1Byte;
        image->writeFunc = iFace_CImage_WriteFunc_CpuDepend_1Byte;
    }
    op.finish(__LINE__);
    return image;
}

void delete_iFace_CImage(iFace_CImage* image) {
    if (image == nullptr) return;
    MemManager* mm = image->object.memManager;
    EngineOp op(image->object.errManager, "delete_iFace_CImage", kFile);
    // The samples go before the record, because the only pointer to them lives in it.
    mm->Free(mm, image->samples);
    mm->Free(mm, image);
    op.leave(__LINE__);
}

EngineResult iFace_CImage_SetImageInfo(iFace_CImage* image, const ImageInfo* info) {
    EngineOp op(image->object.errManager, "iFace_CImage_SetImageInfo", kFile);
    MemManager* mm = image->object.memManager;
    const std::uint64_t needed = std::uint64_t{info->channels} * info->width * info->height;
    // Capacity counts samples of four bytes each, so the limit is 1073741823 samples.
    if (needed > UINT32_MAX / 4) {
        // The buffer's byte size does not fit the manager's sizes.
        op.fail(kErrNoMemory, __LINE__);
        return op.finish(__LINE__);
    }
    // A smaller or equal image reuses the buffer: after 640 x 3 samples, a line of 320 x 3
    // allocates nothing. When the buffer does grow, the old one is freed first and its samples are
    // not carried over, so pointers from GetPixel or GetFirst are stale afterwards.
    if (needed > image->capacity) {
        mm->Free(mm, image->samples);
        image->samples = static_cast<std::int32_t*>(EngineAlloc(mm, needed * 4, kFile, __LINE__));
        image->capacity = static_cast<std::uint32_t>(needed);
        if (image->samples == nullptr) {
            // Capacity has to drop with the lost buffer. Otherwise a later, smaller image would
            // pass the size test above and be left without samples.
            image->capacity = 0;
            op.fail(kErrNoMemory, __LINE__);
            return op.finish(__LINE__);
        }
    }
    // The description changes only once the buffer is large enough, so the fields derived from it
    // never describe more samples than are held.
    image->info = *info;
    image->bytesPerSample = InfoBytesPerSample(info);
    image->samplesPerLine = info->channels * info->width;
    image->maxValue = CalcMaxValue(info);
    image->readFunc = iFace_CImage_SelectReadFunc(image, info->sequence, image->bytesPerSample);
    image->writeFunc = iFace_CImage_SelectWriteFunc(image, info->sequence, image->bytesPerSample);
    return op.finish(__LINE__);
}

void iFace_CImage_GetImageInfo(iFace_CImage* image, ImageInfo* info) {
    EngineOp op(image->object.errManager, "iFace_CImage_GetImageInfo", kFile);
    if (info != nullptr) *info = image->info;
    op.finish(__LINE__);
}

// Answers a pointer to the pixel's first channel, counted in samples and not bytes. In an image 4
// pixels wide with 3 channels, x = 2 and y = 1 lie at 1 * 12 + 2 * 3 = 18.
std::int32_t* iFace_CImage_GetPixel(iFace_CImage* image, std::uint32_t x, std::uint32_t y) {
    EngineOp op(image->object.errManager, "iFace_CImage_GetPixel", kFile);
    std::int32_t* pixel = nullptr;
    if (image->samples != nullptr && x < image->info.width && (y == 0 || y < image->info.height))
        pixel = image->samples + std::size_t{y} * image->samplesPerLine +
                std::size_t{x} * image->info.channels;
    op.finish(__LINE__);
    return pixel;
}

std::int32_t* iFace_CImage_GetFirst(iFace_CImage* image) {
    EngineOp op(image->object.errManager, "iFace_CImage_GetFirst", kFile);
    op.finish(__LINE__);
    return image->samples;
}

EngineResult iFace_CImage_ImportRaw(iFace_CImage* image, const std::uint8_t* raw) {
    EngineOp op(image->object.errManager, "iFace_CImage_ImportRaw", kFile);
    const ImageInfo& info = image->info;
    // The checks form one chain, so a single error is reported. Depths 1 to 16 need one or two
    // bytes, and both have converters, so a null readFunc in the last check comes from sequence 1
    // or 2.
    if (raw == nullptr)
        op.fail(ArgumentErrorId(2), __LINE__);
    else if (info.depth < 1 || info.depth > 16)
        op.fail(kErrImageDepth, __LINE__);
    else if (image->samples == nullptr)
        op.fail(kErrCallOrder, __LINE__);
    else if (image->readFunc == nullptr)
        op.fail(kErrImageDepth, __LINE__);
    if (op.failed()) return op.finish(__LINE__);
    const std::uint64_t lineBytes = CalcInfoLineBytes(&info);
    // Each line's start is computed anew instead of taken from the converter's return value, which
    // points at the padding when lines are aligned.
    for (std::uint32_t y = 0; y < info.height; ++y)
        image->readFunc(image, raw + lineBytes * y,
                        image->samples + std::size_t{y} * image->samplesPerLine,
                        image->samplesPerLine);
    return op.finish(__LINE__);
}

EngineResult iFace_CImage_ExportRaw(iFace_CImage* image, std::uint8_t* raw, std::uint32_t capacity,
                                    std::uint32_t outDepth, std::uint32_t* written) {
    EngineOp op(image->object.errManager, "iFace_CImage_ExportRaw", kFile);
    if (raw == nullptr) {
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    if (outDepth > 16) {
        op.fail(kErrImageDepth, __LINE__);
        return op.finish(__LINE__);
    }
    // Works on a copy, so exporting at another depth leaves the image's own description and
    // converters alone.
    ImageInfo out = image->info;
    ImageWriteFunc write = image->writeFunc;
    std::uint32_t maximum = image->maxValue;
    // Another depth changes the clamp and the sample size but scales nothing: at outDepth 8 the
    // maximum is 255, so a 16-bit sample of 1000 comes out as 255, not as 3.
    if (outDepth != 0) {
        out.depth = outDepth;
        maximum = MaxValueOfDepth(outDepth);
        write = iFace_CImage_SelectWriteFunc(image, out.sequence, InfoBytesPerSample(&out));
    }
    if (write == nullptr) {
        op.fail(kErrImageDepth, __LINE__);
        return op.finish(__LINE__);
    }
    const std::uint64_t dataSize = CalcDataSize(&out);
    // Checked before the first line is written. Passing it also proves that the size fits in 32
    // bits, which the cast for written relies on.
    if (dataSize > capacity) {
        op.fail(kErrImageSize, __LINE__);
        return op.finish(__LINE__);
    }
    const std::uint64_t lineBytes = CalcInfoLineBytes(&out);
    for (std::uint32_t y = 0; y < out.height; ++y)
        write(image, raw + lineBytes * y, image->samples + std::size_t{y} * image->samplesPerLine,
              maximum, image->samplesPerLine);
    if (written != nullptr) *written = static_cast<std::uint32_t>(dataSize);
    return op.finish(__LINE__);
}

ImageReadFunc iFace_CImage_SelectReadFunc(iFace_CImage*, std::uint32_t sequence,
                                          std::uint32_t bytesPerSample) {
    // The converters keep samples in the order they find them, so line and plane layouts, which
    // would need reordering, get none. Sequence values other than 1 and 2 are treated as
    // interleaved.
    if (sequence == 1 || sequence == 2) return nullptr;
    switch (bytesPerSample) {
        case 1:
            return iFace_CImage_ReadFunc_CpuDepend_1Byte;
        case 2:
            return iFace_CImage_ReadFunc_CpuDepend_2Byte;
        case 4:
            return iFace_CImage_ReadFunc_CpuDepend_4Byte;
        // Depths 17 to 24 need three bytes and end here.
        default:
            return nullptr;
    }
}

ImageWriteFunc iFace_CImage_SelectWriteFunc(iFace_CImage*, std::uint32_t sequence,
                                            std::uint32_t bytesPerSample) {
    // Has to accept the same sequences and sizes as SelectReadFunc, or an image could be imported
    // and not exported.
    if (sequence == 1 || sequence == 2) return nullptr;
    switch (bytesPerSample) {
        case 1:
            return iFace_CImage_WriteFunc_CpuDepend_1Byte;
        case 2:
            return iFace_CImage_WriteFunc_CpuDepend_2Byte;
        case 4:
            return iFace_CImage_WriteFunc_CpuDepend_4Byte;
        default:
            return nullptr;
    }
}

const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_1Byte(iFace_CImage*, const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n) {
    (HasKernelAVX2() ? WidenBytes_AVX2 : WidenBytes)(raw, samples, n);
    return raw + n;
}

const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_2Byte(iFace_CImage*, const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n) {
    (HasKernelAVX2() ? WidenWords_AVX2 : WidenWords)(raw, samples, n);
    return raw + std::size_t{n} * 2;
}

const std::uint8_t* iFace_CImage_ReadFunc_CpuDepend_4Byte(iFace_CImage*, const std::uint8_t* raw,
                                                          std::int32_t* samples, std::uint32_t n) {
    // Copies the bits as they are, whatever the alignment of raw. A value above INT32_MAX
    // therefore reads as negative, and a later export clamps it to 0.
    std::memcpy(samples, raw, std::size_t{n} * 4);
    return raw + std::size_t{n} * 4;
}

std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_1Byte(iFace_CImage*, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n) {
    (HasKernelAVX2() ? ClampToBytes_AVX2 : ClampToBytes)(samples, raw, LimitOf(maximum), n);
    return raw + n;
}

std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_2Byte(iFace_CImage*, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n) {
    (HasKernelAVX2() ? ClampToWords_AVX2 : ClampToWords)(samples, raw, LimitOf(maximum), n);
    // n counts samples, so the pointer moves on by two bytes for each.
    return raw + std::size_t{n} * 2;
}

std::uint8_t* iFace_CImage_WriteFunc_CpuDepend_4Byte(iFace_CImage*, std::uint8_t* raw,
                                                     const std::int32_t* samples,
                                                     std::uint32_t maximum, std::uint32_t n) {
    // Values are already 32 bits wide, so this step only applies the limits.
    ClampToInts(samples, raw, LimitOf(maximum), n);
    return raw + std::size_t{n} * 4;
}

}  // namespace irisweep
