// The pieces the image and file exports build their engine chains from: the byte size of a
// result buffer, the reader over a caller's buffer of either kind and the writer into a new
// buffer of either kind.
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_engine_io.h"

namespace qoro {

// CalcExportBufferSize for 8-bit RGB of the kind; a size beyond the engine's 32-bit byte counts
// cannot be allocated (2001).
uint32_t QoroExportBytes(int kind, uint32_t width, uint32_t height);

// A new block of the byte count (std::bad_alloc when it cannot be had).
std::unique_ptr<uint8_t[]> QoroNewPixelBlock(uint32_t bytes);

// Kind 1: R G B rows of width x height (CreateRgbReader, 8 bits); kind 3: a DIB of that size
// read in its own row layout (CreateDibReader, type 0x1200220).
std::unique_ptr<CQoroEngineReader> QoroBufferReader(int kind, const void* pixels, uint32_t width,
                                                    uint32_t height);
// Kind 1: CreateRawWriter; kind 3: CreateDibWriter; into the block of the byte count.
std::unique_ptr<CQoroEngineWriter> QoroBufferWriter(int kind, void* block, uint32_t bytes);

}  // namespace qoro
