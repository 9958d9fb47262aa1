// Free trimming: cuts a rotated, scaled rectangle out of a source image and writes it,
// straightened, into a destination of a given size. The rectangle is named by its centre in the
// source (centreY counted from the top of the picture), a region size and an angle in tenths of
// a degree (low 16 bits, unsigned, reduced modulo 3600); the destination shows the picture
// turned counter-clockwise by the angle. One scale, the smaller of regionWidth / dstWidth and
// regionHeight / dstHeight, fills the destination from the region without distortion. Pixels
// whose source position falls outside the source take the background colour (one 16-bit value
// per channel, limited to the largest sample value). Destination row padding becomes 0.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

// 0, or the first failing check: 179 a null source, destination or background; 180 a zero size
// or a source narrower or lower than 8; 181 a zero region side; 182 a side of 16384 or more;
// 183 a centre coordinate of 16384 or more; then the type checks (129..134, 175..178). bilinear
// 0 selects the bicubic filter, any other value the bilinear one. Nothing is written on failure.
int ExecuteFreeTrimming(const void* src, std::uint32_t srcWidth, std::uint32_t srcHeight, void* dst,
                        std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t regionWidth,
                        std::uint32_t regionHeight, std::uint32_t centreX, std::uint32_t centreY,
                        QoroImageType type, int angle, int bilinear,
                        const std::uint16_t* background);

// The type part of the checks: 175 channels outside 1..4, 176 depth above 16, 177 layout not
// fitting (layout 0 takes 1 or 2 channels, 1..7 three, 16..18 four), 178 variant not 0.
int CheckFreeTrimType(QoroImageType type);

// The loop angle for an angle argument: the low 16 bits as an unsigned count, negated modulo 3600.
int FreeTrimLoopAngle(int angle);
