// The resampler's decoding of the QoroImageType word (the packed 32-bit image layout word) and
// the byte length of one image line.
//
//   bits 0-3   depth code 0..9: 0..8 give 8..16 bits a sample, 9 gives 32 bits        (12)
//   bits 4-7   channel code 0..3: 1..4 channels                                       (13)
//   bits 8-15  colour layout 0, 0x100..0x700, 0x1000..0x1200, handed out masked      (14)
//   bits 16-19 sample sequence 0, 0x10000, 0x20000, handed out masked                (15)
//   bits 20-23 line alignment code 0..2: lines padded to 1, 2 or 4 bytes              (16)
//   bits 24-27 row order 0 (top row first) or 0x1000000 (bottom row first), masked    (17)
//   bits 28-31 ignored.
//
// Every decoder answers kResampleNullPointer (3) when its out pointer is null, before anything
// else, and otherwise 0 or the field's code above: kResampleBadDepth (12), kResampleBadChannels
// (13), kResampleBadLayout (14), kResampleBadSequence (15), kResampleBadAlignment (16),
// kResampleBadRowOrder (17). The channel, depth and alignment decoders write nothing when they
// fail; the layout, sequence and row-order decoders store the masked value first, so it is
// there even when they answer their code. No decoder checks one field against another.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"
#include "kernel/resample/resample_error.h"

namespace irisweep {

using ::QoroImageType;

constexpr std::uint32_t kResampleBottomUp = 0x1000000;

std::uint32_t GetImageTypeChannels(QoroImageType type, std::uint16_t* channels);
std::uint32_t GetImageTypeBits(QoroImageType type, std::uint16_t* bits);
std::uint32_t GetImageTypeLayout(QoroImageType type, std::uint32_t* layout);
std::uint32_t GetImageTypeSequence(QoroImageType type, std::uint32_t* sequence);
std::uint32_t GetImageTypeAlignment(QoroImageType type, std::uint16_t* alignment);
std::uint32_t GetImageTypeRowOrder(QoroImageType type, std::uint32_t* rowOrder);

// The six decoders in the order channels, bits, layout, sequence, alignment, row order; the
// first failing code is returned at once, with the fields before it already written.
std::uint32_t SplitImageType(QoroImageType type, std::uint16_t* channels, std::uint16_t* bits,
                             std::uint32_t* layout, std::uint32_t* sequence,
                             std::uint16_t* alignment, std::uint32_t* rowOrder);

// (bits + 7) / 8: 1 for 8 bits, 2 for 9..16, 4 for 32.
std::uint16_t BitsToBytes(std::uint16_t bits);

// width x channels x BitsToBytes(bits) in 32-bit unsigned arithmetic, made up to a multiple of
// the alignment (0 counts as 1).
std::uint32_t CalcLineBytes(std::uint32_t width, std::uint16_t channels, std::uint16_t bits,
                            std::uint16_t alignment);

}  // namespace irisweep
