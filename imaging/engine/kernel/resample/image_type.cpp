/*
 * Unpacks the image type word field by field with masks and shifts, and computes padded line
 * lengths from the result. SplitImageType chains the decoders and stops at the first failure, so
 * its outputs are complete only when it returns 0. For example, 0x200128 gives 3 channels, 16
 * bits, layout 0x100, sequence 0, 4-byte alignment and top row first.
 */
#include "kernel/resample/image_type.h"

namespace irisweep {

std::uint32_t GetImageTypeChannels(QoroImageType type, std::uint16_t* channels) {
    if (!channels) return kResampleNullPointer;
    const std::uint32_t code = (type >> 4) & 0xF;
    if (code > 3) return kResampleBadChannels;
    *channels = static_cast<std::uint16_t>(code + 1);
    return 0;
}

// Codes 0..8 add to 8, so code 4 means 12 bits; code 9 breaks the pattern and must be picked out
// before the sum.
std::uint32_t GetImageTypeBits(QoroImageType type, std::uint16_t* bits) {
    if (!bits) return kResampleNullPointer;
    const std::uint32_t code = type & 0xF;
    if (code > 9) return kResampleBadDepth;
    *bits = static_cast<std::uint16_t>(code == 9 ? 32 : code + 8);
    return 0;
}

std::uint32_t GetImageTypeLayout(QoroImageType type, std::uint32_t* layout) {
    if (!layout) return kResampleNullPointer;
    *layout = type & 0xFF00;
    // The low byte is masked off, so these ranges admit only multiples of 0x100.
    const bool known = *layout <= 0x0700 || (*layout >= 0x1000 && *layout <= 0x1200);
    return known ? kResampleOk : kResampleBadLayout;
}

std::uint32_t GetImageTypeSequence(QoroImageType type, std::uint32_t* sequence) {
    if (!sequence) return kResampleNullPointer;
    *sequence = type & 0xF0000;
    return *sequence <= 0x20000 ? kResampleOk : kResampleBadSequence;
}

std::uint32_t GetImageTypeAlignment(QoroImageType type, std::uint16_t* alignment) {
    if (!alignment) return kResampleNullPointer;
    const std::uint32_t code = (type >> 20) & 0xF;
    if (code > 2) return kResampleBadAlignment;
    *alignment = static_cast<std::uint16_t>(1u << code);
    return 0;
}

std::uint32_t GetImageTypeRowOrder(QoroImageType type, std::uint32_t* rowOrder) {
    if (!rowOrder) return kResampleNullPointer;
    *rowOrder = type & 0xF000000;
    return *rowOrder == 0 || *rowOrder == kResampleBottomUp ? kResampleOk : kResampleBadRowOrder;
}

std::uint32_t SplitImageType(QoroImageType type, std::uint16_t* channels, std::uint16_t* bits,
                             std::uint32_t* layout, std::uint32_t* sequence,
                             std::uint16_t* alignment, std::uint32_t* rowOrder) {
    if (std::uint32_t rc = GetImageTypeChannels(type, channels)) return rc;
    if (std::uint32_t rc = GetImageTypeBits(type, bits)) return rc;
    if (std::uint32_t rc = GetImageTypeLayout(type, layout)) return rc;
    if (std::uint32_t rc = GetImageTypeSequence(type, sequence)) return rc;
    if (std::uint32_t rc = GetImageTypeAlignment(type, alignment)) return rc;
    return GetImageTypeRowOrder(type, rowOrder);
}

std::uint16_t BitsToBytes(std::uint16_t bits) {
    return static_cast<std::uint16_t>((bits + 7) / 8);
}

// Dividing and multiplying back rounds up for an alignment that is not a power of two as well.
// Five pixels of three 8-bit channels need 15 bytes; with alignment 4 that is (15 + 3) / 4 * 4 =
// 16. The product can wrap, so callers with large widths must test the size first, as BoxResize
// does.
std::uint32_t CalcLineBytes(std::uint32_t width, std::uint16_t channels, std::uint16_t bits,
                            std::uint16_t alignment) {
    const std::uint32_t n = width * channels * BitsToBytes(bits);
    const std::uint32_t align = alignment == 0 ? 1u : alignment;
    return (n + align - 1) / align * align;
}

}  // namespace irisweep
