// Right-angle rotation: turns or mirrors a whole image by one orientation code, 0 to 7. The low
// two bits count quarter turns counter-clockwise as the picture is seen; bit 2 adds a left-right
// mirror of the turned picture. Destination pixel (x, y) takes, with W x H the source size:
//   0 (x, y)            copy                       W x H
//   1 (W-1-y, x)        quarter turn ccw           H x W
//   2 (W-1-x, H-1-y)    half turn                  W x H
//   3 (y, H-1-x)        quarter turn cw            H x W
//   4 (W-1-x, y)        left-right mirror          W x H
//   5 (W-1-y, H-1-x)    turn ccw, then mirror      H x W
//   6 (x, H-1-y)        top-bottom mirror          W x H
//   7 (y, x)            turn cw, then mirror       H x W
// Both images share one type word; bottom-up images give the same picture as their top-down
// twins. Destination row padding becomes 0. The destination must not overlap the source, except
// that code 0 accepts the source buffer itself and then writes nothing.
#pragma once

#include "kernel/loops/image_type.h"

// 0, or 172 (null pointer), 173 (width or height 0 or negative), 174 (code outside 0..7), the
// type checks 175..178, or the decoder's 129..134. Nothing is written on failure.
int ExecuteRotate(const void* src, void* dst, int width, int height, QoroImageType type, int code);

// The type part of the checks: 175 channels outside 1..4, 176 depth above 16, 177 layout not
// fitting the channel count, 178 variant not 0, or the decoder's code.
int CheckRotateType(QoroImageType type);
