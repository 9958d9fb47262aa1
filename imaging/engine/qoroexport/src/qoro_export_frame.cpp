/*
 * Sizes the export pixel buffers in 64-bit arithmetic and matches device class names by their
 * exact text; neither function keeps state.
 */
#include "qoro_export_frame.h"

namespace qoro {

uint64_t CalcExportBufferSize(int kind, uint32_t width, uint32_t height, int bits, int channels) {
    const uint64_t sampleBytes = static_cast<uint64_t>((bits + 7) / 8);
    const uint64_t row = uint64_t{width} * static_cast<uint64_t>(channels) * sampleBytes;
    if (kind == kZyQoroKindRaw) return row * height;
    // 17 RGB pixels of 8 bits make a 51-byte row, stored as 52.
    return uint64_t{height} * ((row + 3) / 4 * 4) + 40;
}

bool QoroIsSetupClass(const char* deviceClass) noexcept {
    return std::strcmp(deviceClass, "Dsc") == 0 || std::strcmp(deviceClass, "Scnrref") == 0;
}

}  // namespace qoro
